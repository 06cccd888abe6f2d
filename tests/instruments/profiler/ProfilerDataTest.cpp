// The scan window, the sizing of the live buffers, and the live profiles, widths and centroids.
#include "instruments/profiler/ScanWindow.h"
#include "tests/instruments/profiler/ProfilerFixture.h"

#include <gtest/gtest.h>

namespace zel::test {
namespace {

using ScanWindowTest = ProfilerTest;

// With ROIs in use and exactly one on each axis, the shorter window is widened about its own
// centre to the length of the longer one, then cut to the aperture. A missing, doubled or refused
// ROI on either axis sends both axes back to their full apertures.
TEST_F(ScanWindowTest, WindowsComeFromTheAperturesOrTheRoisMadeEquallyLong)
{
    struct Case {
        const char* what;
        std::uint16_t mode;
        std::int16_t roiCount[2];
        const char* refused;
        float roiStart[2];
        float roiEnd[2];
        float start[2];
        float end[2];
    };
    // "X shorter": X spans 2000 and Y 4000, so X grows about its centre 2000 to 0..4000. "Y
    // shorter": the centre 700 and length 4000 give -1300..2700, and the start is cut to 0 without
    // moving the end, so the windows may finish unequal. "X shorter, its end past the aperture":
    // 7500 plus or minus 3000 gives 4500..10500, cut to 9000.
    const Case cases[] = {
        {"alignment ignores the ROIs",
         1,
         {1, 1},
         "",
         {1000, 500},
         {3000, 4500},
         {0, 0},
         {9000, 9000}},
        {"X shorter", 2, {1, 1}, "", {1000, 500}, {3000, 4500}, {0, 500}, {4000, 4500}},
        {"Y shorter, its start below 0",
         3,
         {1, 1},
         "",
         {500, 200},
         {4500, 1200},
         {500, 0},
         {4500, 2700}},
        {"X shorter, its end past the aperture",
         2,
         {1, 1},
         "",
         {7000, 0},
         {8000, 6000},
         {4500, 0},
         {9000, 6000}},
        {"equal windows stay",
         2,
         {1, 1},
         "",
         {1000, 2000},
         {3000, 4000},
         {1000, 2000},
         {3000, 4000}},
        {"no ROI on Y", 2, {1, 0}, "", {1000, 500}, {3000, 4500}, {0, 0}, {9000, 9000}},
        {"two ROIs on X", 2, {2, 1}, "", {1000, 500}, {3000, 4500}, {0, 0}, {9000, 9000}},
        {"ROI count refused",
         2,
         {1, 1},
         "ObAsGetNumberOfROIs",
         {1000, 500},
         {3000, 4500},
         {0, 0},
         {9000, 9000}},
        // Both axes fall back to their apertures.
        {"ROI read refused",
         2,
         {1, 1},
         "ObAsGetROI",
         {1000, 500},
         {3000, 4500},
         {0, 0},
         {9000, 9000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeProfiler& p = Connect();
        data.m_wCurrentMode = k.mode;
        for (int axis = 0; axis < 2; ++axis) {
            p.roiCount[axis] = k.roiCount[axis];
            p.roiStart[axis] = k.roiStart[axis];
            p.roiEnd[axis] = k.roiEnd[axis];
        }
        if (*k.refused) {
            p.refused = {k.refused};
        }
        // TRUE is expected for the rows with a refused call too: losing the ROIs is a fallback,
        // not a failure.
        EXPECT_TRUE(Link().ReadApertureLimits());
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_EQ(state.m_fScanStart[axis], k.start[axis]) << "axis " << axis;
            EXPECT_EQ(state.m_fScanEnd[axis], k.end[axis]) << "axis " << axis;
        }
        // The fallback to the apertures is silent, whereas a refused aperture read is reported to
        // the user.
        EXPECT_TRUE(messages.entries.empty());
        // Ends this connection so that the next Connect() makes a new fake, without this row's
        // ROIs and refusals.
        Link().DisconnectProfiler();
    }
}

// The two kinds of failure are told apart by their message. A refused call is reported with the
// client's own text and an error icon; a raised automation error is shown with the text it carries
// and plain MB_OK.
TEST_F(ScanWindowTest, ARefusedApertureOrAnAutomationErrorGivesFalse)
{
    FakeProfiler& p = Connect();
    p.refused = {"ObAsGetApertureLimits"};
    EXPECT_FALSE(Link().ReadApertureLimits());
    // A fatal check, because the lines below index the first entry.
    ASSERT_EQ(messages.entries.size(), 1u);
    EXPECT_EQ(messages.entries[0].text, "Cannot get the aperture limits!");
    EXPECT_EQ(messages.entries[0].type, MB_ICONERROR);

    messages.entries.clear();
    p.refused.clear();
    p.raising = {"ObAsGetNumberOfROIs"};
    // A mode that uses the ROIs, so that the raising call is reached at all.
    data.m_wCurrentMode = 2;
    EXPECT_FALSE(Link().ReadApertureLimits());
    ASSERT_EQ(messages.entries.size(), 1u);
    EXPECT_EQ(messages.entries[0].text, "Simulated failure in ObAsGetNumberOfROIs");
    EXPECT_EQ(messages.entries[0].type, MB_OK);
    EXPECT_TRUE(state.m_pProfiler) << "this read does not disconnect";
}

// The step is the sample count divided by 1000, rounded down and held within 1..65535. So 5500
// gives 5, 1999 still gives 1 and keeps all its samples, and 100000000 would give 100000 but is
// capped at the largest 16-bit value.
TEST(ScanWindow, StepKeepsProfilesNearAThousandSamples)
{
    const std::pair<std::size_t, std::uint16_t> cases[] = {
        {0, 1}, {999, 1}, {1000, 1}, {1999, 1}, {2000, 2}, {5500, 5}, {100000000, 65535}};
    for (const auto& [samples, step] : cases) {
        EXPECT_EQ(ProfileStepFor(samples), step) << samples;
    }
}

using BufferTest = ProfilerTest;

// Each axis is read twice: at step 1 to learn its full sample count, then at the step derived from
// that count to learn the size its buffers need. X goes first and both axes store their step in
// the same field, so Y's is the one left for the live reads. In the last row X uses 5500 / 1000 =
// 5 and gets 1100 samples, Y uses 2 and gets 1000, and 2 is kept.
TEST_F(BufferTest, SizingReadsAtFullResolutionThenAtTheChosenStep)
{
    struct Case {
        int full[2];
        std::uint16_t step; // the one kept: Y's
        std::uint32_t samples[2];
        int xStep;
    };
    const Case cases[] = {
        {{999, 999}, 1, {999, 999}, 1},     {{1000, 1000}, 1, {1000, 1000}, 1},
        {{2000, 2000}, 2, {1000, 1000}, 2}, {{5500, 5500}, 5, {1100, 1100}, 5},
        {{5500, 2000}, 2, {1100, 1000}, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.full[0]);
        FakeProfiler& p = Connect();
        p.fullSamples[0] = k.full[0];
        p.fullSamples[1] = k.full[1];
        Link().SizeProfileBuffers();
        EXPECT_EQ(state.m_wProfileStep, k.step);
        // Connect() clears the reads made while connecting, so these four belong to this call, in
        // the order X full, X stepped, Y full, Y stepped.
        ASSERT_EQ(p.profileReads.size(), 4u);
        EXPECT_EQ(p.profileReads[0].step, 1);
        EXPECT_EQ(p.profileReads[1].step, k.xStep);
        EXPECT_EQ(p.profileReads[2].step, 1);
        EXPECT_EQ(p.profileReads[3].step, k.step);
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_EQ(data.m_nProfileSamples[axis], k.samples[axis]);
            ASSERT_TRUE(data.m_pfProfileData[axis]);
            ASSERT_TRUE(data.m_pfProfilePositions[axis]);
            // The last element is the one that shows the whole length was allocated. Sizing leaves
            // zeros in the buffers; the samples it read are used for their count only.
            EXPECT_EQ(data.m_pfProfileData[axis][k.samples[axis] - 1], 0.0f) << "zero-filled";
            // Reads 0 and 2 are the full-resolution ones of X and Y; both must cover the scan
            // window of their own axis.
            EXPECT_EQ(p.profileReads[2 * axis].start, state.m_fScanStart[axis]);
            EXPECT_EQ(p.profileReads[2 * axis].end, state.m_fScanEnd[axis]);
        }
        Link().DisconnectProfiler();
    }
}

// Mismatched arrays cost only the axis concerned, with a warning. A refused or raised call ends
// the whole sizing after one message, leaving the buffers as they were and the profiler connected.
TEST_F(BufferTest, SizingStopsOrSkipsAnAxisOnItsFailures)
{
    FakeProfiler& p = Connect();
    // Connecting has already sized the buffers, which gives the failures below something to
    // preserve.
    ASSERT_EQ(data.m_nProfileSamples[0], 1000u);

    // Mismatched arrays on X: X keeps its buffers, Y is sized.
    p.positionShortfall[0] = 3;
    p.fullSamples[0] = 3000;
    p.fullSamples[1] = 1500;
    Link().SizeProfileBuffers();
    ASSERT_EQ(messages.entries.size(), 1u);
    EXPECT_EQ(messages.entries[0].text, "Data array and Positions array are different!");
    EXPECT_EQ(messages.entries[0].type, MB_ICONWARNING);
    EXPECT_EQ(data.m_nProfileSamples[0], 1000u);
    // 1500 samples give step 1, so Y keeps every one of them.
    EXPECT_EQ(data.m_nProfileSamples[1], 1500u);

    // `reads` counts the profile reads attempted before sizing gives up: 1 when the first read
    // itself fails, 0 when the aperture limits, which are fetched earlier, are refused.
    struct Case {
        const char* refused;
        const char* raising;
        std::string message;
        unsigned type;
        std::size_t reads;
    };
    const Case cases[] = {
        {"ObAsReadProfile", "", "Cannot read data!", MB_ICONERROR, 1},
        {"ObAsGetApertureLimits", "", "Cannot get the aperture limits!", MB_ICONERROR, 0},
        {"", "ObAsReadProfile", "Simulated failure in ObAsReadProfile", MB_OK, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        // All rows share one fake, so the settings of the previous row, and the mismatch set up
        // above, have to be undone first; otherwise their messages would mix with this row's.
        p.positionShortfall[0] = 0;
        p.refused.clear();
        p.raising.clear();
        if (*k.refused) {
            p.refused.insert(k.refused);
        }
        if (*k.raising) {
            p.raising.insert(k.raising);
        }
        p.profileReads.clear();
        p.calls.clear();
        messages.entries.clear();
        Link().SizeProfileBuffers();
        ASSERT_EQ(messages.entries.size(), 1u);
        EXPECT_EQ(messages.entries[0].text, k.message);
        EXPECT_EQ(messages.entries[0].type, k.type);
        EXPECT_EQ(p.CallCount("ObAsReadProfile"), int(k.reads));
        EXPECT_EQ(data.m_nProfileSamples[0], 1000u) << "buffers untouched";
        EXPECT_TRUE(state.m_pProfiler);
    }
}

using LiveDataTest = ProfilerTest;

// One acquisition reads the profile, widths and centroid of X, then those of Y, and notifies the
// views once at the end.
TEST_F(LiveDataTest, ProfilesWidthsAndCentroidsArriveWithOneHint)
{
    struct Case {
        std::int32_t method;
        float width[2];
        std::vector<float> clipLevels;
    };
    // Method 1 takes the current width from the 4-sigma read, so the only clip level requested is
    // 50, once per axis. Method 0 asks for the width at 13.5 and then at 50 on each axis, which
    // gives four requests with X's pair first.
    const Case cases[] = {
        {1, {1400.0f, 1401.0f}, {50.0f, 50.0f}},
        {0, {1350.0f, 1351.0f}, {13.5f, 50.0f, 13.5f, 50.0f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        FakeProfiler& p = Connect();
        data.m_params.m_nBeamWidthMethod = k.method;
        EXPECT_TRUE(Link().AcquireProfiles());
        EXPECT_EQ(view.hints, (std::vector<long>{HINT_NEW_PROFILES}));
        EXPECT_EQ(p.clipLevels, k.clipLevels);
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_EQ(data.m_fCurrentWidth[axis], k.width[axis]);
            EXPECT_EQ(data.m_fWidth50[axis], p.width50[axis]);
            EXPECT_EQ(data.m_fCurrentCentroid[axis], p.centroid[axis]);
            const std::uint32_t n = data.m_nProfileSamples[axis];
            // Fatal, since the checks below index the buffers with n - 1.
            ASSERT_EQ(n, 1000u);
            EXPECT_EQ(data.m_pfProfileData[axis][0], FakeProfiler::Amplitude(axis, 0));
            EXPECT_EQ(data.m_pfProfileData[axis][n - 1], FakeProfiler::Amplitude(axis, n - 1));
            // Positions advance by the profile step: with step 4 the last of 1000 samples lies at
            // the window's start + 999 * 4 = start + 3996.
            EXPECT_EQ(data.m_pfProfilePositions[axis][n - 1],
                      state.m_fScanStart[axis] + float(n - 1) * state.m_wProfileStep);
        }
        // A live read needs one call per axis, at the step chosen when the buffers were sized; the
        // full-resolution pass is not repeated.
        EXPECT_EQ(p.profileReads.size(), 2u);
        EXPECT_EQ(p.profileReads[0].step, state.m_wProfileStep);
        Link().DisconnectProfiler();
    }
}

TEST_F(LiveDataTest, ANewSampleCountReallocatesAndOddPositionArraysAreNeverOverrun)
{
    // One connection serves all rows, so every row starts from the buffers the row before it left.
    // Y goes from 1000 samples to 500, 1500, 1500, 1000 and 1000, while the step stays at 4.
    FakeProfiler& p = Connect();
    struct Case {
        const char* what;
        int full;
        int shortfall;
        std::uint32_t samples;
        std::uint32_t positions; // positions copied; the rest are 0
    };
    // Step 4: 4000 samples at full resolution give 1000.
    const Case cases[] = {
        {"fewer samples", 2000, 0, 500, 500},      {"more samples", 6000, 0, 1500, 1500},
        {"positions short", 6000, 10, 1500, 1490}, {"positions long", 4000, -7, 1000, 1000},
        {"no positions", 4000, 1000, 1000, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        view.hints.clear();
        p.fullSamples[1] = k.full;
        p.positionShortfall[1] = k.shortfall;
        EXPECT_TRUE(Link().AcquireProfiles());
        EXPECT_EQ(view.hints.size(), 1u);
        // Only Y's count was changed, so X must keep its size.
        EXPECT_EQ(data.m_nProfileSamples[0], 1000u);
        ASSERT_EQ(data.m_nProfileSamples[1], k.samples);
        const float* positions = data.m_pfProfilePositions[1].get();
        // Without this guard the unsigned k.positions - 1 would wrap round when no position was
        // delivered.
        if (k.positions > 0) {
            EXPECT_EQ(positions[k.positions - 1],
                      state.m_fScanStart[1] + float(k.positions - 1) * state.m_wProfileStep);
        }
        // The "positions short" and "no positions" rows keep the sample count of the row before,
        // so their tails would still show its positions if the buffer were not cleared.
        for (std::uint32_t i = k.positions; i < k.samples; ++i) {
            EXPECT_EQ(positions[i], 0.0f) << i;
        }
    }
    // Unlike the sizing, a live read accepts arrays of different length without a warning.
    EXPECT_TRUE(messages.entries.empty());
}

// With tracking off the gain and filter stay as last read, here gain 4 although the profiler now
// has 9. With tracking on, each is read once per axis during every acquisition.
TEST_F(LiveDataTest, TrackedGainAndFilterAreReadWithEachProfile)
{
    FakeProfiler& p = Connect();
    p.gain[0] = 9;
    p.filter[1] = 0.125f;
    EXPECT_TRUE(Link().AcquireProfiles());
    EXPECT_EQ(p.CallCount("ObAsGetGain") + p.CallCount("ObAsGetFilter"), 0);
    EXPECT_EQ(state.m_wCurrentGain[0], 4);

    state.m_bTrackGain = TRUE;
    state.m_bTrackFilter = TRUE;
    EXPECT_TRUE(Link().AcquireProfiles());
    EXPECT_EQ(p.CallCount("ObAsGetGain"), 2);
    EXPECT_EQ(p.CallCount("ObAsGetFilter"), 2);
    EXPECT_EQ(state.m_wCurrentGain[0], 9);
    EXPECT_EQ(state.m_fCurrentFilter[1], 0.125f);

    // A refused tracking read is ignored.
    p.refused = {"ObAsGetGain"};
    p.gain[0] = 11;
    EXPECT_TRUE(Link().AcquireProfiles());
    // The last value read survives the refusal: neither the new 11 nor an error value is stored.
    EXPECT_EQ(state.m_wCurrentGain[0], 9);
}

// The width, the width at 50 and the centroid are read in that order. The first refusal zeroes its
// own value and ends the sequence, so values before it are new and values after it are stale. With
// the width at 50 refused, X holds 77, 0 and the old 12.
TEST_F(LiveDataTest, ARefusedValueIsZeroedAndTheOthersKeepTheirLastValues)
{
    struct Case {
        const char* refused;
        float width;
        float width50;
        float centroid;
    };
    // Last values on X: 1400, 500, 12; the profiler now answers 77 to every read that it
    // does not refuse. The reads after a refused one are not made.
    const Case cases[] = {
        {"ObAsGetBeamWidth4Sigma", 0.0f, 500.0f, 12.0f},
        {"ObAsGetBeamWidth", 77.0f, 0.0f, 12.0f},
        {"ObAsGetCentroidPosition", 77.0f, 77.0f, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.refused);
        FakeProfiler& p = Connect();
        // Stores the real last values, which the stale ones are compared with below.
        ASSERT_TRUE(Link().AcquireProfiles());
        p.refused = {k.refused};
        // 77 differs from zero and from every last value, so each result shows whether it was read
        // anew, zeroed or left alone.
        p.width4Sigma[0] = p.width50[0] = p.centroid[0] = 77.0f;
        EXPECT_FALSE(Link().ReadBeamWidths(0));
        EXPECT_EQ(data.m_fCurrentWidth[0], k.width);
        EXPECT_EQ(data.m_fWidth50[0], k.width50);
        EXPECT_EQ(data.m_fCurrentCentroid[0], k.centroid);
        // A profile read still succeeds and tells the views.
        view.hints.clear();
        // The refusal is still in force here: a missing width makes ReadBeamWidths return FALSE
        // but does not fail the acquisition.
        EXPECT_TRUE(Link().AcquireProfiles());
        EXPECT_EQ(view.hints.size(), 1u);
        EXPECT_TRUE(messages.entries.empty());
        Link().DisconnectProfiler();
    }
}

// Failing to get the profile itself, unlike a refused width, fails the acquisition: one message,
// no hint to the views, and the reaction left to the caller.
TEST_F(LiveDataTest, ReadFailuresGiveFalseWithoutAHint)
{
    struct Case {
        const char* refused;
        const char* raising;
        std::string message;
        unsigned type;
    };
    const Case cases[] = {
        {"ObAsReadProfile", "", "Cannot read data!", MB_ICONERROR},
        {"ObAsGetApertureLimits", "", "Cannot get the aperture limits!", MB_ICONERROR},
        {"", "ObAsReadProfile", "Simulated failure in ObAsReadProfile", MB_OK},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        FakeProfiler& p = Connect();
        // Acquisition has to be on for the check below to show that the failed read does not
        // switch it off.
        ASSERT_TRUE(Link().SetAcquisition(TRUE));
        if (*k.refused) {
            p.refused = {k.refused};
        }
        if (*k.raising) {
            p.raising = {k.raising};
        }
        // Drops whatever was shown before the read, so that the count below covers this read
        // alone.
        messages.entries.clear();
        EXPECT_FALSE(Link().AcquireProfiles());
        EXPECT_TRUE(view.hints.empty());
        ASSERT_EQ(messages.entries.size(), 1u);
        EXPECT_EQ(messages.entries[0].text, k.message);
        EXPECT_EQ(messages.entries[0].type, k.type);
        // The callers react to FALSE; the read itself changes no state.
        EXPECT_TRUE(state.m_pProfiler);
        EXPECT_EQ(state.m_bAcquisitionOn, TRUE);
        Link().DisconnectProfiler();
    }
}

// An automation error in a width read escalates: while acquisition is on it is only switched off,
// and an error with acquisition already off drops the connection. The raising call stays set for
// both steps.
TEST_F(LiveDataTest, AnAutomationErrorInAWidthReadSwitchesOffOrDisconnects)
{
    // Acquisition on: the first error switches it off, the second (Y) disconnects.
    FakeProfiler& p = Connect();
    ASSERT_TRUE(Link().SetAcquisition(TRUE));
    p.raising = {"ObAsGetCentroidPosition"};
    EXPECT_FALSE(Link().ReadBeamWidths(0));
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{"Simulated failure in ObAsGetCentroidPosition"}));
    EXPECT_EQ(state.m_bAcquisitionOn, FALSE);
    // The switch-off is also written to the profiler, not just noted in the state.
    EXPECT_EQ(p.properties["ObAsDataAcquisition"], Variant::Bool(FALSE));
    EXPECT_TRUE(state.m_pProfiler);

    // Acquisition off: the profile read stops at the disconnection instead of going on with Y.
    messages.entries.clear();
    EXPECT_FALSE(Link().AcquireProfiles());
    EXPECT_FALSE(state.m_pProfiler);
    EXPECT_EQ(messages.entries.size(), 1u);
    EXPECT_EQ(messages.entries[0].type, MB_OK);
    EXPECT_TRUE(view.hints.empty());
    // Only X's profile was read before the connection went. The fake can still be inspected
    // because the fixture's `created` list shares ownership of it.
    EXPECT_EQ(p.profileReads.size(), 1u);

    // Having no profiler counts as success with nothing to do: TRUE, but no hint, since no new
    // data arrived.
    EXPECT_TRUE(Link().AcquireProfiles()) << "without a profiler";
    EXPECT_TRUE(view.hints.empty());
}

// Valid axes are 0 and 1. Any other index is turned down before a call goes out, with a result
// that marks the failure: 0xFFFF for a gain, -1 for a filter or resolution, FALSE for the rest.
TEST_F(LiveDataTest, AnAxisOutsideXAndYIsRefusedWithoutAsking)
{
    FakeProfiler& p = Connect();
    ProfilerConnection link = Link();
    EXPECT_FALSE(link.ReadBeamWidths(2));
    EXPECT_EQ(link.ReadGain(2), 0xFFFF);
    EXPECT_EQ(link.ReadFilter(7), -1.0f);
    EXPECT_EQ(link.ReadSamplingResolution(2), -1.0f);
    EXPECT_FALSE(link.ApplyGain(2, 1));
    EXPECT_FALSE(link.ApplyFilter(65535, 1.0f));
    EXPECT_TRUE(p.calls.empty());
}

} // namespace
} // namespace zel::test
