// The document's profiler side against the virtual bench's profiler object, in process: a real
// beam seen by a simulated scan head, and the bench's own fault switches.
#include "sim/profiler/BenchProfiler.h"
#include "tests/instruments/profiler/ProfilerFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zel::test {
namespace {

// Runs the link against a bench object made on demand: the registered factory builds a new
// BenchProfiler whenever the link creates the class. The list shares ownership, so a test can
// still reach a bench after the link lets go of it.
class BenchProfilerTest : public ProfilerHostFixture {
protected:
    // The factory reads options and configure when it runs, not here, so a test must set them
    // before EnsureProfiler. configure acts on the object before the link gets it, which lets even
    // the first initialisation call fail.
    BenchProfilerTest()
        : m_optics(OpticsSettings{}), m_registration(kOrbelant, [this](const std::string&) {
              auto object = std::make_shared<BenchProfiler>(
                  m_optics, [this] { return stageMm; }, options);
              if (configure) {
                  configure(*object);
              }
              benches.push_back(object);
              return std::shared_ptr<IDispatch>(object);
          })
    {
    }

    // The newest bench. The list is empty until the link has created an object, and back() would
    // then be undefined.
    BenchProfiler& Bench() { return *benches.back(); }
    double DiameterUm(int axis) const { return m_optics.DiameterAtStageUm(axis, stageMm); }

    double stageMm = 100.0;
    BenchProfilerOptions options;
    std::function<void(BenchProfiler&)> configure;
    std::vector<std::shared_ptr<BenchProfiler>> benches;

private:
    BeamOptics m_optics;
    ClassFactoryRegistration m_registration;
};

TEST_F(BenchProfilerTest, LiveProfilesAndWidthsFollowTheBeam)
{
    ASSERT_TRUE(Link().EnsureProfiler());
    // The streamed text is evaluated only when the assertion fails, so entries[0] exists whenever
    // it is read.
    ASSERT_TRUE(messages.entries.empty()) << messages.entries[0].text;
    const float* frequencies = nullptr;
    std::uint16_t count = 0;
    ASSERT_TRUE(Link().GetRotationFrequencies(&frequencies, &count));
    EXPECT_EQ(std::vector<float>(frequencies, frequencies + count),
              options.head.rotationFrequenciesHz);

    // Both modes go through the same checks on one connection. The buffers are sized again after
    // each change of mode, before acquisition, because the sample count depends on the window.
    for (std::uint16_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        data.m_wCurrentMode = mode;
        // The step is chosen for the window of the mode (the ROI is much shorter).
        Link().SizeProfileBuffers();
        ASSERT_TRUE(Link().SetAcquisition(TRUE));
        ASSERT_TRUE(Link().AcquireProfiles());
        EXPECT_EQ(view.hints.back(), HINT_NEW_PROFILES);
        for (int axis = 0; axis < 2; ++axis) {
            const std::uint32_t n = data.m_nProfileSamples[axis];
            EXPECT_GE(n, 500u);
            EXPECT_LE(n, 2000u);
            const float* positions = data.m_pfProfilePositions[axis].get();
            // Positions must rise and stay inside the scan window of the mode, or the profile
            // would be drawn against the wrong range.
            EXPECT_LT(positions[0], positions[n - 1]);
            EXPECT_GE(positions[0], state.m_fScanStart[axis]);
            EXPECT_LE(positions[n - 1], state.m_fScanEnd[axis]);
            // 4-sigma width and the 50 % width of a Gaussian (1/e² diameter × 0.589).
            EXPECT_NEAR(data.m_fCurrentWidth[axis], DiameterUm(axis), 0.05 * DiameterUm(axis));
            // A Gaussian is 2.3548 sigma wide at half height and 4 sigma wide at 1/e², so the
            // ratio is 2.3548 / 4 = 0.5887. The tolerance is 5 % of the full diameter, not of this
            // smaller width.
            EXPECT_NEAR(data.m_fWidth50[axis], 0.5887 * DiameterUm(axis), 0.05 * DiameterUm(axis));
            EXPECT_NEAR(data.m_fCurrentCentroid[axis], 4500.0, 20.0);
        }
        if (mode == 2) {
            // The ROI windows are equally long and hold the beam.
            EXPECT_FLOAT_EQ(state.m_fScanEnd[0] - state.m_fScanStart[0],
                            state.m_fScanEnd[1] - state.m_fScanStart[1]);
            EXPECT_LT(state.m_fScanEnd[0] - state.m_fScanStart[0], 9000.0f);
        }
    }
    EXPECT_TRUE(messages.entries.empty());
}

TEST_F(BenchProfilerTest, SeveralHeadsNeedTheConfiguredSerialNumber)
{
    struct Case {
        std::vector<std::uint32_t> heads;
        std::uint32_t configured;
        bool connects;
        int selected;
    };
    // One head needs no configured number. With three heads, 0 fails with one message, 41003
    // selects index 2, and the unmatched 99 still connects, on index 0.
    const Case cases[] = {
        {{41001}, 0, true, 0},
        {{41001, 41002, 41003}, 0, false, 0},
        {{41001, 41002, 41003}, 41003, true, 2},
        {{41001, 41002, 41003}, 99, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.configured);
        options.serialNumbers = k.heads;
        scanHeadSN = k.configured;
        ClearRecords();
        EXPECT_EQ(Link().EnsureProfiler(), k.connects ? TRUE : FALSE);
        EXPECT_EQ(Bench().SelectedHead(), k.selected);
        EXPECT_EQ(messages.entries.size(), k.connects ? 0u : 1u);
        // Dropping the connection makes the next round create a new bench, which takes the changed
        // list of heads.
        Link().DisconnectProfiler();
    }
}

TEST_F(BenchProfilerTest, RefusalsAndAutomationErrorsOfTheBench)
{
    // A refused initialisation step: its status as the message, no connection.
    configure = [](BenchProfiler& b) { b.RefuseOperation("ObAsSetSamplingResolution", 9); };
    EXPECT_FALSE(Link().EnsureProfiler());
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{DescribeHResult(9)}));

    // An automation error in a live read: its text; acquisition goes off at the width read.
    configure = nullptr;
    ClearRecords();
    ASSERT_TRUE(Link().EnsureProfiler());
    ASSERT_TRUE(Link().SetAcquisition(TRUE));
    Bench().RaiseOnOperation("ObAsGetBeamWidth4Sigma", E_FAIL, 1);
    // The call still returns TRUE after the error: the text is reported and acquisition goes off,
    // but the connection stays.
    EXPECT_TRUE(Link().AcquireProfiles());
    ASSERT_EQ(messages.entries.size(), 1u);
    EXPECT_NE(messages.entries[0].text.find("ObAsGetBeamWidth4Sigma"), std::string::npos)
        << messages.entries[0].text;
    EXPECT_EQ(messages.entries[0].type, MB_OK);
    EXPECT_EQ(state.m_bAcquisitionOn, FALSE);
    EXPECT_TRUE(state.m_pProfiler);

    // A refused profile read.
    ClearRecords();
    Bench().RefuseOperation("ObAsReadProfile", 5, 1);
    EXPECT_FALSE(Link().AcquireProfiles());
    // Here the message is a fixed text and the status 5 does not appear in it, unlike the refused
    // initialisation step above, where the status itself is described.
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Cannot read data!"}));
}

TEST_F(BenchProfilerTest, MismatchedArraysAreReportedWhenSizingAndNeverOverrun)
{
    ASSERT_TRUE(Link().EnsureProfiler());
    const std::uint32_t before = data.m_nProfileSamples[0];
    ASSERT_GT(before, 0u);
    ClearRecords();
    // The positions array now comes back five elements shorter than the data array.
    Bench().SetPositionCountMismatch(-5);
    Link().SizeProfileBuffers();
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{"Data array and Positions array are different!",
                                        "Data array and Positions array are different!"}));
    // One message per axis, and the sample count from the earlier sizing stays in force.
    EXPECT_EQ(data.m_nProfileSamples[0], before);

    ASSERT_TRUE(Link().AcquireProfiles());
    for (int axis = 0; axis < 2; ++axis) {
        const std::uint32_t n = data.m_nProfileSamples[axis];
        // The read itself succeeds. The last five slots have no position and must hold 0, while n
        // - 6 is the last one filled.
        for (std::uint32_t i = n - 5; i < n; ++i) {
            EXPECT_EQ(data.m_pfProfilePositions[axis][i], 0.0f);
        }
        EXPECT_GT(data.m_pfProfilePositions[axis][n - 6], 0.0f);
    }

    // Now there are five positions more than samples, so the link has to limit its copy to the
    // buffer it sized.
    Bench().SetPositionCountMismatch(+5);
    EXPECT_TRUE(Link().AcquireProfiles());
}

TEST_F(BenchProfilerTest, PulsedModeBringsTheRotationFrequencyDown)
{
    ASSERT_TRUE(Link().EnsureProfiler());
    ASSERT_TRUE(Link().ApplyRotationFrequency(20.0f));
    EXPECT_EQ(data.m_params.m_fRotationFrequency, 20.0f);
    // Taken before pulsed mode, which lowers the rotation frequency and may change the resolution
    // with it. The later check lets the value stay or grow, with 1 % of slack for rounding.
    const float resolutionAt20 = state.m_fCurrentSamplingResolution;

    ASSERT_TRUE(Link().ApplyPulsedMode(TRUE));
    EXPECT_EQ(data.m_params.m_bPulsed, TRUE);
    EXPECT_LE(data.m_params.m_fRotationFrequency, options.head.maxPulsedRotationHz);
    EXPECT_GE(state.m_fCurrentSamplingResolution, resolutionAt20 * 0.99f);
    EXPECT_EQ(popups.alive, 0);

    EXPECT_FALSE(Link().ApplyRotationFrequency(20.0f)) << "refused in pulsed mode";
    // A refused frequency must not cost the connection, as the next call still needs it.
    EXPECT_TRUE(state.m_pProfiler);
    EXPECT_TRUE(Link().ApplyPulseFrequency(25.0f));
    EXPECT_EQ(data.m_params.m_fRepRate, 25.0f);
}

} // namespace
} // namespace zel::test
