// The shared steps of the runs: step conversion, move classes, rail guard, return home,
// cancellation, averaging, beam finding, modes, manual moves and the tick.
#include "sequencing/RunSteps.h"

#include "record/StageSteps.h"
#include "sequencing/RunTexts.h"
#include "sim/profiler/BenchProfiler.h"
#include "tests/sequencing/BenchRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zel {
namespace {

using test::BenchRig;
using test::LightRun;

// A record in the ISO mode with measured widths and results, the stage away from home.
void PrepareIsoRecord(BenchRig& rig)
{
    // The current mode and the record's own mode are two fields; both get the same value so that
    // neither contradicts the other.
    rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
    rig.data.m_params.m_lstPosition = {100.0f, 150.0f, 200.0f};
    // The widths are held per axis, then per location, so each inner list needs as many entries as
    // m_lstPosition, three here.
    rig.data.m_params.m_lstWidth[0] = {110.0f, 120.0f, 130.0f};
    rig.data.m_params.m_lstWidth[1] = {210.0f, 220.0f, 230.0f};
    rig.data.m_iso[0].fM2 = 1.5f;
    // ASSERT_TRUE leaves only this helper when it fails; the calling test would run on, with the
    // failure recorded.
    ASSERT_TRUE(rig.motion.GoPosition(5000, 0));
    // The run keeps its own copy of the stage position. The move above goes straight to the motion
    // object, so the copy is set by hand to agree with it.
    rig.run.state.m_nStagePosition = 5000;
}

TEST(MmToSteps, TruncatesASinglePrecisionProduct)
{
    // The first case gives the scale: 1600 steps over 12.7 mm is about 125.98 steps per mm. So 1
    // mm gives 125 and not 126, and -1 mm gives -125 because the cut goes towards zero. NaN
    // becomes 0 and a value too large for the type stops at its maximum, since a plain cast of
    // either would be undefined.
    const struct {
        float mm;
        std::int32_t steps;
    } cases[] = {{12.7f, 1600},
                 {0.0f, 0},
                 {500.0f, 62992},
                 {1.0f, 125},
                 {-1.0f, -125},
                 {std::numeric_limits<float>::quiet_NaN(), 0},
                 {1e30f, std::numeric_limits<std::int32_t>::max()}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.steps, MmToSteps(c.mm)) << c.mm;
    }
}

TEST(MoveClass, ClassesByDistanceInEitherDirection)
{
    // The cases sit on both sides of each border: 0 is no move (-1), 1 to 10 steps are class 3, 11
    // to 50 class 2, 51 to 629 class 1, and from 630 on class 0. At about 125.98 steps per mm, 5
    // mm is 629.9 steps, so the last border lies at 5 mm.
    const struct {
        std::int32_t distance;
        int moveClass;
    } cases[] = {{0, -1}, {1, 3},   {10, 3},  {11, 2},   {50, 2},
                 {51, 1}, {629, 1}, {630, 0}, {62992, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.moveClass, MoveClass(1000 + c.distance, 1000)) << c.distance;
        EXPECT_EQ(c.moveClass, MoveClass(1000 - c.distance, 1000)) << -c.distance;
    }
    // The overload that takes a run measures from the position in the run's state: 2000 to 2000 is
    // no move, and 2000 to 0 is far beyond 630 steps.
    LightRun light;
    light.services.state.m_nStagePosition = 2000;
    EXPECT_EQ(-1, MoveClass(light.run, 2000));
    EXPECT_EQ(0, MoveClass(light.run, 0));
}

TEST(CheckRailPosition, RefusesOffTheRailWithHomeResetAndReady)
{
    // Both ends of the rail, 0 and 500 mm, belong to it. NaN has its own case because each ordered
    // comparison with it is false, so a test for "below 0 or above 500" alone would let it
    // through.
    const struct {
        float mm;
        bool passes;
    } cases[] = {{0.0f, true},
                 {500.0f, true},
                 {-0.1f, false},
                 {500.1f, false},
                 {std::numeric_limits<float>::quiet_NaN(), false},
                 {std::numeric_limits<float>::infinity(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mm);
        BenchRig rig;
        PrepareIsoRecord(rig);
        auto& s = rig.services;
        EXPECT_EQ(c.passes ? TRUE : FALSE, CheckRailPosition(rig.run, c.mm));
        // A position on the rail must have no side effects: no message, the stage still at 5000
        // steps and the measured widths untouched.
        if (c.passes) {
            EXPECT_TRUE(s.messages.entries.empty());
            EXPECT_EQ(5000, rig.stage.Steps());
            EXPECT_EQ(130.0f, rig.data.m_params.m_lstWidth[0][2]);
            continue;
        }
        ASSERT_EQ(1u, s.messages.entries.size());
        EXPECT_EQ(kTextOutsideRail, s.messages.entries[0].text);
        EXPECT_EQ(unsigned{MB_ICONERROR}, s.messages.entries[0].type);
        // The position in the state and the bench's real carriage are checked apart, since one
        // could be zeroed without the other moving.
        EXPECT_EQ(0, rig.run.state.m_nStagePosition);
        EXPECT_EQ(0, rig.stage.Steps());
        // The reset marks each width as not measured with -1 but keeps the list at three entries,
        // one per location, while the M2 result goes back to 0.
        EXPECT_EQ(std::vector<float>(3, -1.0f), rig.data.m_params.m_lstWidth[0]);
        EXPECT_EQ(0.0f, rig.data.m_iso[0].fM2);
        EXPECT_EQ(1, s.view.Count(HINT_CLEAR_PROFILES));
        EXPECT_EQ("Ready...", s.status.texts.back());
    }
}

TEST(ReturnHome, ReasonsChooseMessageAndReset)
{
    // Only kHomeWaistOutside keeps the measured data. Reason 2 stands for a value without a
    // message of its own: it stays silent and still resets.
    const struct {
        short reason;
        const char* message;
        bool reset;
    } cases[] = {{kHomeCancel, nullptr, true},
                 {kHomeBeamNotFound, "Could not find the beam! Align the laser.", true},
                 {kHomeWaistOutside, "Waist is out of the measurement limits.", false},
                 {2, nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        BenchRig rig;
        PrepareIsoRecord(rig);
        auto& s = rig.services;
        ReturnHome(rig.run, c.reason);

        EXPECT_EQ(0, rig.run.state.m_nStagePosition);
        EXPECT_EQ(0, rig.stage.Steps());
        // The status line is written twice, the text for the way home and then an empty one, so
        // that it does not stay on display after the stage has arrived.
        EXPECT_EQ((std::vector<std::string>{"Back to Home", ""}), s.status.texts);
        if (c.message) {
            ASSERT_EQ(1u, s.messages.entries.size());
            EXPECT_EQ(c.message, s.messages.entries[0].text);
            EXPECT_EQ(unsigned{MB_ICONWARNING}, s.messages.entries[0].type);
        } else {
            EXPECT_TRUE(s.messages.entries.empty());
        }
        // Without a reset the widths must be exactly those from PrepareIsoRecord; with one, each
        // of the three is -1.
        const std::vector<float> widths =
            c.reset ? std::vector<float>(3, -1.0f) : std::vector<float>{110.0f, 120.0f, 130.0f};
        EXPECT_EQ(widths, rig.data.m_params.m_lstWidth[0]);
        EXPECT_EQ(c.reset ? 0.0f : 1.5f, rig.data.m_iso[0].fM2);
    }
}

TEST(CheckCancel, PumpsTheCancelButtonAndClearsTheRequestOnce)
{
    LightRun light;
    auto& s = light.services;
    EXPECT_FALSE(CheckCancel(light.run));
    // The click is only queued here. CheckCancel has to run the pump before it looks at the
    // request, otherwise it would miss this click until a later check.
    s.pump.queuedClicks = 1;
    EXPECT_TRUE(CheckCancel(light.run));
    // The check that reports a cancel also takes the request away, so one click cannot end the
    // next run as well.
    EXPECT_FALSE(s.state.m_cancel.IsRequested());
    EXPECT_FALSE(CheckCancel(light.run));
    // A request made while nobody checks waits for the next check.
    s.state.m_cancel.Request();
    EXPECT_TRUE(CheckCancel(light.run));
    EXPECT_EQ(s.pump.calls, 4) << "one pump per check";
}

TEST(AverageWidth, AveragesOneAxisOverRevolutionsWithAcquisitionOnlyMeanwhile)
{
    BenchRig rig;
    ASSERT_TRUE(rig.motion.GoPosition(MmToSteps(170.0f), 0));
    // The true width is taken where the carriage really stands, not at 170 mm, because the
    // conversion to whole steps cuts off a fraction.
    const double truth = rig.optics.DiameterAtStageUm(1, rig.StageMm());
    // -7 is a value no average can give, so finding it again afterwards proves that the axis not
    // asked for was left alone.
    float widths[2] = {-7.0f, -7.0f};
    const std::uint64_t before = rig.services.clock.TickCount();
    ASSERT_TRUE(AverageWidth(rig.run, 1, 5, widths));
    // Five revolutions at 100 ms each, which is 10 Hz, take 500 ms on the bench's clock.
    EXPECT_EQ(500u, rig.services.clock.TickCount() - before);
    EXPECT_EQ(-7.0f, widths[0]);
    EXPECT_NEAR(truth, widths[1], truth * 0.01);
    // Starts as true so that the check below can pass only if the head was really asked. The
    // head's state and the flag in m_bAcquisitionOn are both checked, as they must agree.
    bool acquiring = true;
    rig.Profiler().WithHead([&](ScanHead& h) { acquiring = h.Acquisition(); });
    EXPECT_FALSE(acquiring);
    EXPECT_FALSE(rig.profiler.m_bAcquisitionOn);

    // A refused width ends the average at once, with the acquisition off again.
    rig.Profiler().RefuseOperation("ObAsGetBeamWidth4Sigma");
    EXPECT_FALSE(AverageWidth(rig.run, 0, 5, widths));
    rig.Profiler().WithHead([&](ScanHead& h) { acquiring = h.Acquisition(); });
    EXPECT_FALSE(acquiring);

    // A LightRun gives no widths, so averaging reports failure here, whereas AutoFindBeam on a
    // LightRun reports success.
    LightRun light;
    EXPECT_FALSE(AverageWidth(light.run, 0, 5, widths));
}

TEST(AverageWidth, BothAxesFromTheSameRevolutionsReadAsManyWidthsPerAxis)
{
    // Against one averaging per axis: the same widths read per axis and the same results
    // within the head's noise, in half the revolutions.
    BenchRig rig;
    ASSERT_TRUE(rig.motion.GoPosition(MmToSteps(170.0f), 0));
    BenchProfiler& profiler = rig.Profiler();
    float apart[2] = {0.0f, 0.0f};
    std::uint64_t before = rig.services.clock.TickCount();
    ASSERT_TRUE(AverageWidth(rig.run, 0, 5, apart));
    ASSERT_TRUE(AverageWidth(rig.run, 1, 5, apart));
    // Two averages of five revolutions one after the other, so the shared one must take half of
    // this time.
    const std::uint64_t apartMs = rig.services.clock.TickCount() - before;
    const int apartReads = profiler.CallCount("ObAsGetCentroidPosition");

    float shared[2] = {-7.0f, -7.0f};
    before = rig.services.clock.TickCount();
    ASSERT_TRUE(AverageBothWidths(rig.run, 5, shared));
    EXPECT_EQ(apartMs / 2, rig.services.clock.TickCount() - before);
    // The call count runs on through the whole test, so the reads of the separate averages are
    // subtracted before the two are compared.
    EXPECT_EQ(apartReads, profiler.CallCount("ObAsGetCentroidPosition") - apartReads);
    for (int a = 0; a < 2; ++a) {
        const double truth = rig.optics.DiameterAtStageUm(a, rig.StageMm());
        EXPECT_NEAR(truth, shared[a], truth * 0.01) << a;
    }
    bool acquiring = true;
    profiler.WithHead([&](ScanHead& h) { acquiring = h.Acquisition(); });
    EXPECT_FALSE(acquiring);

    // One refused width, as noise gives it now and then, is read again from the next
    // revolution; one refused on every retry ends the averaging at once for both, with the
    // acquisition off again.
    profiler.RefuseOperation("ObAsGetBeamWidth4Sigma", kStatusRefused, 1);
    before = rig.services.clock.TickCount();
    EXPECT_TRUE(AverageBothWidths(rig.run, 5, shared));
    // apartMs covers ten revolutions: half of it is the five of a normal average and a tenth is
    // the one revolution more that the repeated reading costs.
    EXPECT_EQ(apartMs / 2 + apartMs / 10, rig.services.clock.TickCount() - before);
    const int reads = profiler.CallCount("ObAsGetCentroidPosition");
    // The first try and each of its retries are refused, which uses up the retries on the first
    // reading. The centroid count then stays where it was, showing that nothing was read past the
    // refused width.
    profiler.RefuseOperation("ObAsGetBeamWidth4Sigma", kStatusRefused, 1 + kNoisyReadingRetries);
    EXPECT_FALSE(AverageBothWidths(rig.run, 5, shared));
    EXPECT_EQ(reads, profiler.CallCount("ObAsGetCentroidPosition"));
    profiler.WithHead([&](ScanHead& h) { acquiring = h.Acquisition(); });
    EXPECT_FALSE(acquiring);
    LightRun light;
    EXPECT_FALSE(AverageBothWidths(light.run, 5, shared));
}

TEST(AutoFindBeam, FindsAndReadsTheChosenSettings)
{
    BenchRig rig;
    ASSERT_TRUE(rig.motion.GoPosition(MmToSteps(100.0f), 0));
    // 999 is put in beforehand so that equal values below prove that AutoFindBeam wrote them.
    rig.profiler.m_wCurrentGain[0] = rig.profiler.m_wCurrentGain[1] = 999;
    ASSERT_TRUE(AutoFindBeam(rig.run));
    std::int16_t gain[2] = {0, 0};
    float filter[2] = {0, 0};
    // The expected values come from the head itself, not from the profiler record that is being
    // checked.
    rig.Profiler().WithHead([&](ScanHead& h) {
        for (int a = 0; a < 2; ++a) {
            gain[a] = h.Gain(a);
            filter[a] = h.Filter(a);
        }
    });
    for (int a = 0; a < 2; ++a) {
        EXPECT_EQ(static_cast<std::uint16_t>(gain[a]), rig.profiler.m_wCurrentGain[a]);
        EXPECT_EQ(filter[a], rig.profiler.m_fCurrentFilter[a]);
    }
    EXPECT_GT(rig.data.m_nProfileSamples[0], 0u);
    EXPECT_TRUE(rig.services.messages.entries.empty());

    LightRun light;
    EXPECT_TRUE(AutoFindBeam(light.run));
    EXPECT_TRUE(light.services.messages.entries.empty());
}

TEST(AutoFindBeam, FailuresReportAndReact)
{
    {
        // When the beam finding itself is refused, there is one error message and the profiler
        // stays connected, unlike a failed read afterwards.
        BenchRig rig;
        rig.Profiler().RefuseOperation("ObAsAutoFindForZel");
        EXPECT_FALSE(AutoFindBeam(rig.run));
        ASSERT_EQ(1u, rig.services.messages.entries.size());
        EXPECT_EQ("AutoFind Failed", rig.services.messages.entries[0].text);
        EXPECT_EQ(unsigned{MB_ICONERROR}, rig.services.messages.entries[0].type);
        EXPECT_TRUE(rig.profiler.m_pProfiler);
    }
    // A failed read after the beam finding is an automation error: its text, then acquisition
    // off when it was on, otherwise the profiler disconnected.
    for (const bool acquisitionOn : {false, true}) {
        SCOPED_TRACE(acquisitionOn);
        BenchRig rig;
        if (acquisitionOn) {
            ASSERT_TRUE(rig.connection.SetAcquisition(TRUE));
        }
        rig.Profiler().RefuseOperation("ObAsReadProfile");
        EXPECT_FALSE(AutoFindBeam(rig.run));
        const auto& entries = rig.services.messages.entries;
        // Only the last message is compared, so others may come before it.
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(DescribeHResult(OLE_E_CANT_BINDTOSOURCE), entries.back().text);
        EXPECT_EQ(unsigned{MB_OK}, entries.back().type);
        EXPECT_EQ(acquisitionOn, rig.profiler.m_pProfiler != nullptr);
        EXPECT_FALSE(rig.profiler.m_bAcquisitionOn);
    }
}

TEST(SetMode, AlignmentAcquiresAndTracksOtherModesStopAndPark)
{
    {
        BenchRig rig;
        // Tracking is asked for in the run's state first; entering mode 1 then switches on
        // tracking of both gain and filter in the profiler.
        rig.run.state.m_bTracking = TRUE;
        SetMode(rig.run, 1);
        EXPECT_EQ(1, rig.data.m_wCurrentMode);
        EXPECT_EQ(1, rig.data.m_params.m_wMode);
        EXPECT_TRUE(rig.profiler.m_bAcquisitionOn);
        EXPECT_TRUE(rig.profiler.m_bTrackGain);
        EXPECT_TRUE(rig.profiler.m_bTrackFilter);

        // The stage is moved away first, otherwise the check that mode 3 parks it at home would
        // pass without a move.
        ASSERT_TRUE(rig.motion.GoPosition(3000, 0));
        rig.run.state.m_nStagePosition = 3000;
        SetMode(rig.run, 3);
        EXPECT_EQ(3, rig.data.m_params.m_wMode);
        EXPECT_FALSE(rig.profiler.m_bAcquisitionOn);
        EXPECT_FALSE(rig.profiler.m_bTrackGain);
        EXPECT_EQ(0, rig.stage.Steps());
        EXPECT_EQ(0, rig.run.state.m_nStagePosition);
        EXPECT_TRUE(rig.services.messages.entries.empty());
    }
    {
        // The mode is recorded even where acquisition does not come on.
        LightRun light;
        SetMode(light.run, 1);
        EXPECT_FALSE(light.profiler.m_bAcquisitionOn);
        EXPECT_EQ(1, light.data.m_params.m_wMode);
    }
    {
        // A controller that never reports home.
        BenchRig rig;
        ControllerFaults faults;
        faults.stuckNotHome = true;
        rig.engine.SetFaults(faults);
        rig.run.state.m_nStagePosition = 3000;
        SetMode(rig.run, 2);
        ASSERT_EQ(1u, rig.services.messages.entries.size());
        EXPECT_EQ("Motion Controller Failed !", rig.services.messages.entries[0].text);
        EXPECT_EQ(unsigned{MB_ICONINFORMATION}, rig.services.messages.entries[0].type);
        // The position in the state is 0 on this path too, although the controller never confirmed
        // home.
        EXPECT_EQ(0, rig.run.state.m_nStagePosition);
    }
}

// While a manual move runs, the place shown is computed from the move and the controller's
// speeds; the bench's carriage, on the same clock, stands there too.
TEST(MoveStageTo, ShowsWhereTheStageStandsWhileItMoves)
{
    BenchRig rig;
    rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 1;
    struct Seen {
        double shownMm;
        double carriageMm;
    };
    std::vector<Seen> seen;
    // Both places are taken inside the same hint, thus at the same clock time, which makes them
    // comparable.
    rig.services.view.onHint = [&](long hint) {
        if (hint == HINT_STAGE_MOVING) {
            seen.push_back({rig.run.state.m_dStageMovingMm, rig.StageMm()});
        }
    };
    // A long move out, a long move back and a short one. 20 mm is step 2519 and 20.5 mm is step
    // 2582, so the last covers 63 steps, class 1 by MoveClass, while the others are class 0.
    for (const float to : {150.0f, 20.0f, 20.5f}) {
        seen.clear();
        // Has to be read before the move, which overwrites the position in the state.
        const double from = StepsToMm(rig.run.state.m_nStagePosition);
        MoveStageTo(rig.run, to);
        SCOPED_TRACE(to);
        ASSERT_EQ(MmToSteps(to), rig.run.state.m_nStagePosition);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_NEAR(seen.front().shownMm, from, 1e-9);
        // The last place shown is the target in whole steps turned back into mm, which can lie a
        // little short of the mm asked for.
        EXPECT_DOUBLE_EQ(seen.back().shownMm, StepsToMm(MmToSteps(to)));
        for (std::size_t i = 1; i < seen.size(); ++i) {
            // Always on the way from the start to the target, never back.
            EXPECT_GE((seen[i].shownMm - seen[i - 1].shownMm) * (to - from), 0.0);
        }
        for (const Seen& s : seen) {
            EXPECT_NEAR(s.shownMm, s.carriageMm, 0.5);
        }
    }
    // A move to where the stage stands shows nothing.
    seen.clear();
    MoveStageTo(rig.run, 20.5f);
    EXPECT_TRUE(seen.empty());
}

TEST(MoveStageTo, MovesWithAcquisitionOnAfterwardsUnlessAlreadyThere)
{
    BenchRig rig;
    rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
    // The stage already stands at 0, so the call returns without a move and acquisition stays off.
    MoveStageTo(rig.run, 0.0f);
    EXPECT_FALSE(rig.profiler.m_bAcquisitionOn);

    MoveStageTo(rig.run, 123.4f);
    EXPECT_EQ(MmToSteps(123.4f), rig.stage.Steps());
    EXPECT_EQ(MmToSteps(123.4f), rig.run.state.m_nStagePosition);
    EXPECT_TRUE(rig.profiler.m_bAcquisitionOn);
    // Each wait cursor that was set must be taken back by the end of the move, leaving the depth
    // at 0.
    EXPECT_EQ(0, rig.services.cursor.depth);

    // The same target as the first call, but now it is a real move, so acquisition is on
    // afterwards.
    MoveStageTo(rig.run, 0.0f);
    EXPECT_EQ(0, rig.stage.Steps());
    EXPECT_TRUE(rig.profiler.m_bAcquisitionOn);
    EXPECT_TRUE(rig.services.messages.entries.empty());
}

TEST(AcquisitionTick, AFailedReadSwitchesAcquisitionOff)
{
    BenchRig rig;
    ASSERT_TRUE(rig.connection.SetAcquisition(TRUE));
    EXPECT_TRUE(AcquisitionTick(rig.run));
    EXPECT_TRUE(rig.profiler.m_bAcquisitionOn);
    EXPECT_EQ(1, rig.services.view.Count(HINT_NEW_PROFILES));

    rig.Profiler().RefuseOperation("ObAsReadProfile");
    // Without this advance the next tick could come too soon after the first read, skip its own
    // read and never meet the refusal.
    rig.services.clock.Advance(100); // a revolution at 10 Hz
    EXPECT_FALSE(AcquisitionTick(rig.run));
    EXPECT_FALSE(rig.profiler.m_bAcquisitionOn);
    EXPECT_TRUE(rig.profiler.m_pProfiler);
}

// The 10 ms ticks read the profiles at most a revolution of the head apart (so every revolution
// is read) and at most a tick sooner; without a frequency every tick reads.
TEST(AcquisitionTick, ReadsAtTheHeadsPace)
{
    struct Case {
        float hertz;
        int readsPerSecond;
    };
    // The gap between reads is the revolution rounded down to whole ticks. At 15 Hz a revolution
    // is 66.7 ms, so reads come every 60 ms, at ticks 0, 6 up to 96, which makes 17. At 30 Hz,
    // 33.3 ms becomes 30 ms and gives 34.
    for (const Case c : {Case{10.0f, 10}, Case{15.0f, 17}, Case{20.0f, 20}, Case{30.0f, 34},
                         Case{100.0f, 100}, Case{0.0f, 100}}) {
        SCOPED_TRACE(c.hertz);
        BenchRig rig;
        rig.data.m_params.m_fRotationFrequency = c.hertz;
        ASSERT_TRUE(rig.connection.SetAcquisition(TRUE));
        // A hundred ticks of 10 ms make the one second that readsPerSecond counts over.
        for (int tick = 0; tick < 100; ++tick) {
            // A tick that skips its read must also return TRUE; at 10 Hz that is 90 of the 100.
            EXPECT_TRUE(AcquisitionTick(rig.run));
            rig.services.clock.Advance(kAcquisitionTickMs);
        }
        EXPECT_EQ(rig.services.view.Count(HINT_NEW_PROFILES), c.readsPerSecond);
    }
}

} // namespace
} // namespace zel
