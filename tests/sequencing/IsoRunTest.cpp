// The ISO run and the waist measurement on the in-process bench.
#include "sequencing/IsoRun.h"

#include "platform/automation/ClassFactories.h"
#include "sequencing/RunSteps.h"
#include "sequencing/WaistMeasurement.h"
#include "sim/profiler/BenchProfiler.h"
#include "tests/sequencing/BenchRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace zel {
namespace {

using test::BenchRig;

// A connected bench with ten locations, 100 to 280 mm in steps of 20 mm. The counts of 10 and the
// positions expected in the tests follow from this list.
class IsoRunTest : public ::testing::Test {
protected:
    IsoRunTest()
    {
        rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
        for (int i = 0; i < 10; ++i) {
            rig.data.m_params.m_lstPosition.push_back(100.0f + 20.0f * static_cast<float>(i));
        }
    }
    std::vector<std::string> Messages() const { return rig.services.MessageTexts(); }
    bool ProfilerAcquiring()
    {
        // Starts as true so that the tests, which expect false, fail if the callback does not run.
        bool on = true;
        rig.Profiler().WithHead([&](ScanHead& h) { on = h.Acquisition(); });
        return on;
    }

    BenchRig rig;
};

TEST_F(IsoRunTest, MeasuresEveryLocationAndEndsHome)
{
    ASSERT_TRUE(MeasureIso(rig.run));
    const CParameters& p = rig.data.m_params;
    ASSERT_EQ(10u, p.m_lstWidth[0].size());
    ASSERT_EQ(10u, p.m_lstWidth[1].size());
    for (std::size_t i = 0; i < 10; ++i) {
        // The stage stands on whole motor steps, 1600 for 12.7 mm, so the true diameter is taken
        // where the rounded step count puts it and not at the requested position.
        const double stage = static_cast<double>(MmToSteps(p.m_lstPosition[i])) / (1600.0 / 12.7);
        for (int a = 0; a < 2; ++a) {
            const double truth = rig.optics.DiameterAtStageUm(a, stage);
            EXPECT_NEAR(truth, p.m_lstWidth[a][i], truth * 0.02) << i << " axis " << a;
        }
    }
    EXPECT_EQ(10u, p.m_lstSettings.size());
    // Each location keeps what the profiler chose there: the last one what it holds now, the
    // sampling resolution as reported for Y.
    rig.Profiler().WithHead([&](ScanHead& h) {
        const ScanHeadSettings& last = p.m_lstSettings.back();
        for (int a = 0; a < 2; ++a) {
            EXPECT_EQ(static_cast<std::uint16_t>(h.Gain(a)), last.wGain[a]) << a;
            EXPECT_EQ(h.Filter(a), last.fFilter[a]) << a;
        }
        EXPECT_EQ(h.SamplingResolution(1), last.fSamplingResolution);
    });
    EXPECT_EQ(10, rig.services.view.Count(HINT_LOCATION_DONE));
    EXPECT_FALSE(rig.services.view.senderSeen || rig.services.view.objectSeen);

    const auto& texts = rig.services.status.texts;
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ("Moving to position # 1", texts[0]);
    EXPECT_EQ("Measuring position # 1", texts[1]);
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), "Measuring position # 10"));
    // The run clears the status line when it is done, so the last text is empty.
    EXPECT_EQ("", texts.back());

    // The record keeps the last location's profile and centroid.
    for (int a = 0; a < 2; ++a) {
        // The profile on display and the one in the record must agree in length before their bytes
        // are compared below; a length of zero would make that comparison pass without data.
        ASSERT_EQ(rig.data.m_nProfileSamples[a], p.m_nProfilePoints[a]);
        ASSERT_GT(p.m_nProfilePoints[a], 0u);
        EXPECT_EQ(0,
                  std::memcmp(rig.data.m_pfProfileData[a].get(), p.m_pfProfileAmplitude[a].data(),
                              p.m_nProfilePoints[a] * sizeof(float)));
        EXPECT_EQ(rig.data.m_fCurrentCentroid[a], p.m_fCentroid[a]);
    }
    // The carriage itself and the position the run keeps for it are separate values; both must be
    // back at zero.
    EXPECT_EQ(0, rig.stage.Steps());
    EXPECT_EQ(0, rig.run.state.m_nStagePosition);
    EXPECT_FALSE(ProfilerAcquiring());
    // Homing the stage at the end is no controller failure.
    EXPECT_TRUE(Messages().empty());
}

TEST_F(IsoRunTest, ReappliesPreviousSettingsWithoutBeamFinding)
{
    ASSERT_TRUE(MeasureIso(rig.run));
    // Copied out because the loop below shortens the document's own list and refills it for each
    // pass.
    const std::vector<ScanHeadSettings> settings = rig.data.m_params.m_lstSettings;

    // Shorten the list: the locations without a setting find the beam instead.
    for (const std::size_t kept : {std::size_t{10}, std::size_t{6}}) {
        SCOPED_TRACE(kept);
        CParameters& p = rig.data.m_params;
        p.m_bUsePreviousSettings = TRUE;
        p.m_lstSettings.assign(settings.begin(), settings.begin() + kept);
        // The count carries on from the first run and from the pass before, so only the difference
        // belongs to this run. With 6 settings kept, locations 7 to 10 must find the beam: 10 - 6
        // = 4 calls.
        const int finds = rig.Profiler().CallCount("ObAsAutoFindForZel");
        std::vector<std::uint32_t> sleeps;
        // Records every wait of the run. A location that reapplies its settings waits 200 ms once,
        // so the number of 200 ms sleeps counts those locations, 10 in the first pass and 6 in the
        // second.
        rig.services.clock.onSleep = [&](std::uint32_t ms) { sleeps.push_back(ms); };
        ASSERT_TRUE(MeasureIso(rig.run));
        // The handler holds a reference to `sleeps`, which ends with this pass of the loop.
        rig.services.clock.onSleep = nullptr;

        EXPECT_EQ(static_cast<int>(10 - kept),
                  rig.Profiler().CallCount("ObAsAutoFindForZel") - finds);
        EXPECT_EQ(kept, static_cast<std::size_t>(std::count(sleeps.begin(), sleeps.end(), 200u)));
        // Locations that had to find the beam add no setting to the list: it stays at 6 in the
        // second pass, although ten widths are stored.
        EXPECT_EQ(kept, p.m_lstSettings.size());
        EXPECT_EQ(10u, p.m_lstWidth[0].size());
        // A location without a result would hold -1, so the smallest width being positive covers
        // all ten.
        EXPECT_GT(*std::min_element(p.m_lstWidth[1].begin(), p.m_lstWidth[1].end()), 0.0f);
        EXPECT_FALSE(ProfilerAcquiring());
    }
}

TEST_F(IsoRunTest, CancelDuringALocationIsHonouredBeforeTheNextMove)
{
    // The click arrives while location 3 is measured; the check before location 4 sees it.
    rig.services.pump.clickAtCall = 4;
    rig.data.m_params.m_bUsePreviousSettings = FALSE;
    EXPECT_FALSE(MeasureIso(rig.run));
    const CParameters& p = rig.data.m_params;
    // A cancelled run leaves one -1 for each location rather than an empty list, and drops the
    // widths it had already measured. The settings list, in contrast, is emptied.
    EXPECT_EQ(std::vector<float>(10, -1.0f), p.m_lstWidth[0]);
    EXPECT_EQ(std::vector<float>(10, -1.0f), p.m_lstWidth[1]);
    EXPECT_TRUE(p.m_lstSettings.empty());
    EXPECT_EQ(3, rig.services.view.Count(HINT_LOCATION_DONE));
    // Location 3 is at 100 + 2 * 20 = 140 mm. The last hint was recorded there, so the move to 160
    // mm had not been made.
    EXPECT_EQ(MmToSteps(140.0f), rig.services.view.records.back().stageSteps);
    EXPECT_EQ(0, rig.stage.Steps());
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(ProfilerAcquiring());
}

TEST_F(IsoRunTest, FailedBeamFindingReportsAfterTheReset)
{
    rig.Profiler().RefuseOperation("ObAsAutoFindForZel");
    EXPECT_FALSE(MeasureIso(rig.run));
    // Nothing was measured before this fault at the first location, so no message about discarded
    // widths follows, unlike in the test with a fault at location 4.
    EXPECT_EQ(
        (std::vector<std::string>{"AutoFind Failed", "Could not find the beam! Align the laser."}),
        Messages());
    EXPECT_EQ(unsigned{MB_ICONWARNING}, rig.services.messages.entries.back().type);
    // The failing run sends this hint once although no location has a width, so the hint alone
    // does not prove a measurement.
    EXPECT_EQ(1, rig.services.view.Count(HINT_LOCATION_DONE));
    EXPECT_EQ(std::vector<float>(10, -1.0f), rig.data.m_params.m_lstWidth[0]);
    EXPECT_EQ(0, rig.stage.Steps());
}

// A fault at the fourth location ends the run: the message names the real cause (a profiler
// that raised is no beam to align), and one more says that the three widths measured before it
// were discarded with the reset.
TEST_F(IsoRunTest, AFaultMidRunNamesItsCauseAndTheDiscardedWidths)
{
    const std::string discarded = "The measurement stopped at position # 4 of 10: the widths of "
                                  "the 3 positions measured before it were discarded.";
    const struct {
        const char* name;
        std::function<void(BenchProfiler&)> fault;
        // An empty list means that the text comes from the automation error; the test then looks
        // only for the operation's name in it.
        std::vector<std::string> expected; // the messages before the one about the widths
        bool beamNotFound;
    } cases[] = {
        {"the profiler raises in its beam finding",
         [](BenchProfiler& p) { p.RaiseOnOperation("ObAsAutoFindForZel"); },
         {},
         false},
        {"the profiler finds no beam",
         [](BenchProfiler& p) { p.RefuseOperation("ObAsAutoFindForZel"); },
         {"AutoFind Failed", "Could not find the beam! Align the laser."},
         true},
        {"the profiler gives no width",
         [](BenchProfiler& p) { p.RefuseOperation("ObAsGetBeamWidth"); },
         {"Profiler Failed !\nNo beam width was read at position # 4."},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, because a fault stays set on the profiler it was given to. The
        // fixture's rig only lends its position list.
        BenchRig local;
        local.data.m_wCurrentMode = local.data.m_params.m_wMode = 2;
        local.data.m_params.m_lstPosition = rig.data.m_params.m_lstPosition;
        // Reapplied settings would skip the beam finding, and the faults placed in it would not
        // show.
        local.data.m_params.m_bUsePreviousSettings = FALSE;
        local.services.view.onHint = [&](long hint) {
            // The count already includes the hint being handled, so the fault is set right after
            // location 3 and strikes at location 4. The equality also keeps it from being set
            // again by a later hint.
            if (hint == HINT_LOCATION_DONE && local.services.view.Count(HINT_LOCATION_DONE) == 3) {
                c.fault(local.Profiler());
            }
        };
        EXPECT_FALSE(MeasureIso(local.run));
        std::vector<std::string> messages = local.services.MessageTexts();
        ASSERT_FALSE(messages.empty());
        // The message about the discarded widths comes last, after the cause. It is taken off here
        // so that the remaining messages can be compared with the case's own.
        EXPECT_EQ(messages.back(), discarded);
        messages.pop_back();
        const bool saysBeam =
            std::find(messages.begin(), messages.end(),
                      "Could not find the beam! Align the laser.") != messages.end();
        // A profiler that raises and one that finds no beam fail in the same operation; only the
        // second may tell the user to align the laser.
        EXPECT_EQ(saysBeam, c.beamNotFound);
        if (!c.expected.empty()) {
            EXPECT_EQ(messages, c.expected);
        } else {
            ASSERT_EQ(messages.size(), 1u) << "the automation error alone";
            EXPECT_NE(messages[0].find("ObAsAutoFindForZel"), std::string::npos) << messages[0];
        }
        EXPECT_EQ(std::vector<float>(10, -1.0f), local.data.m_params.m_lstWidth[0]);
    }
}

// A run measures only with both instruments: a closed link is opened again and a lost profiler
// connected again at its start; when that fails, or the stage cannot move, the run ends with a
// message naming the instrument and the reason, and no width stands for a location.
TEST_F(IsoRunTest, RunsOnlyWithBothInstrumentsAndSaysWhichOneFailed)
{
    const struct {
        const char* name;
        std::function<void(BenchRig&)> arrange;
        bool result;
        const char* message;
    } cases[] = {
        {"link closed, controller answers", [](BenchRig& r) { r.motion.CloseMotionCtrl(); }, true,
         nullptr},
        {"profiler lost, profiler answers", [](BenchRig& r) { r.connection.DisconnectProfiler(); },
         true, nullptr},
        {"link closed, controller silent",
         [](BenchRig& r) {
             // The link must be closed first: the run then has to open it again, and it is this
             // opening that the silent controller fails.
             r.motion.CloseMotionCtrl();
             ControllerFaults f;
             f.silent = true;
             r.engine.SetFaults(f);
         },
         false,
         "Motion Controller Failed !\nOpening the motion controller on COM7: the motion "
         "controller did not answer."},
        {"profiler lost, not to be created again",
         [](BenchRig& r) {
             // Without the factory the run cannot create a new profiler. If it were left
             // registered, this case would reconnect and succeed like the second one.
             RevokeClassFactory("Tamrel-Orbelant");
             r.connection.DisconnectProfiler();
         },
         false, "Profiler Failed !\nThe profiler (Tamrel-Orbelant) cannot be connected."},
        {"completion never answered",
         [](BenchRig& r) {
             // The link stays open here, so the run gets past its start and fails in the first
             // move, to the 100 mm of the first location.
             ControllerFaults f;
             f.completionUnanswered = true;
             r.engine.SetFaults(f);
         },
         false,
         "Motion Controller Failed !\nMoving to 100 mm: the stage did not report the end of its "
         "move within the reply wait."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new rig registers the profiler's factory again after the case that revoked it, and
        // starts without the controller faults of the case before.
        BenchRig r;
        r.data.m_wCurrentMode = r.data.m_params.m_wMode = 2;
        r.data.m_params.m_lstPosition = {100.0f, 140.0f, 180.0f};
        c.arrange(r);

        EXPECT_EQ(c.result ? TRUE : FALSE, MeasureIso(r.run));

        const std::vector<std::string> messages = r.services.MessageTexts();
        if (c.result) {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(3u, r.data.m_params.m_lstWidth[0].size());
            // The third width must be positive because a list of the right size could also hold -1
            // for locations without a result.
            EXPECT_GT(r.data.m_params.m_lstWidth[0][2], 0.0f);
            continue;
        }
        ASSERT_FALSE(messages.empty());
        // Only the last message is compared, so others may come before it.
        EXPECT_EQ(c.message, messages.back());
        for (int a = 0; a < 2; ++a) {
            // The run may leave the list empty or filled with -1; both mean that no location has a
            // width.
            for (const float w : r.data.m_params.m_lstWidth[a]) {
                EXPECT_EQ(-1.0f, w);
            }
        }
    }
}

TEST_F(IsoRunTest, HomingFailureAtTheEndIsReportedButTheRunSucceeds)
{
    ControllerFaults faults;
    faults.stuckNotHome = true;
    rig.engine.SetFaults(faults);
    // The controller's failure text, then what failed and where the stage was left.
    const auto expectHomingFailure = [this] {
        const std::vector<std::string> messages = Messages();
        ASSERT_EQ(1u, messages.size());
        const std::string& text = messages[0];
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The text between this part and the one checked below is left open.
        EXPECT_EQ(0u, text.rfind("Motion Controller Failed !\nHoming after the run: the stage "
                                 "does not report that it is at home.",
                                 0))
            << text;
        // The last location of the run.
        EXPECT_NE(std::string::npos,
                  text.find(" The stage did not reach home: it was left between home and "
                            "279.995 mm, where the run last sent it."))
            << text;
    };
    EXPECT_TRUE(MeasureIso(rig.run));
    expectHomingFailure();
    // The measurement itself succeeded and its widths are kept, so the homing failure is shown as
    // information and not as a warning.
    EXPECT_EQ(unsigned{MB_ICONINFORMATION}, rig.services.messages.entries[0].type);
    // The run's own position is set to home even though the stage did not report that it arrived.
    EXPECT_EQ(0, rig.run.state.m_nStagePosition);

    // The link stays open with the home check's state 3; the next run measures as the first
    // did, and homes again at its end.
    ASSERT_EQ(3, rig.motion.MotionState);
    // The check accepts exactly one message, so the one from the first run has to go.
    rig.services.messages.entries.clear();
    EXPECT_TRUE(MeasureIso(rig.run));
    expectHomingFailure();
    EXPECT_EQ(10u, rig.data.m_params.m_lstWidth[0].size());
    // Location 10 is the last before homing; a positive width there shows that the second run went
    // through the whole list.
    EXPECT_GT(rig.data.m_params.m_lstWidth[0][9], 0.0f);
}

TEST_F(IsoRunTest, AnEmptyListMeasuresNothing)
{
    rig.data.m_params.m_lstPosition.clear();
    // No locations is a success and not a failure: the result is true, the width list is empty and
    // the user gets no message.
    EXPECT_TRUE(MeasureIso(rig.run));
    EXPECT_EQ(0, rig.services.view.Count(HINT_LOCATION_DONE));
    EXPECT_TRUE(rig.data.m_params.m_lstWidth[0].empty());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(IsoRunTest, WaistMeasurementOrderFollowsTheFittedWaists)
{
    const struct {
        float x;
        float y;
        // The axis whose waist has the smaller position comes first, 1 being Y: with X at 250 and
        // Y at 240 it is Y. Equal positions go to Y as well.
        int first;
    } cases[] = {{250.0f, 240.0f, 1}, {240.0f, 250.0f, 0}, {245.0f, 245.0f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y);
        rig.data.m_fFitWaistPosition[0] = c.x;
        rig.data.m_fFitWaistPosition[1] = c.y;
        rig.data.ClearProfiles();
        int first = -1;
        rig.services.view.onHint = [&](long hint) {
            if (hint == HINT_PROGRESS_STEP && first < 0) {
                // At the first progress hint only one waist has been measured, so a positive X
                // width means that X was first. An X width left from an earlier case would be read
                // the same way and make the third case fail.
                first = rig.data.m_params.m_fWaistWidth[0] > 0.0f ? 0 : 1;
            }
        };
        ASSERT_TRUE(MeasureWaist(rig.run));
        // The handler refers to `first`, which ends with this case.
        rig.services.view.onHint = nullptr;
        EXPECT_EQ(c.first, first);
    }
    // Three cases with two waists each give six hints.
    EXPECT_EQ(6, rig.services.view.Count(HINT_PROGRESS_STEP));
}

TEST_F(IsoRunTest, WaistMeasurementStoresWidthProfileAndSettings)
{
    ASSERT_TRUE(MeasureIso(rig.run));
    const Truth truth = rig.optics.GetTruth();
    for (int a = 0; a < 2; ++a) {
        // The known focus of the optics stands in for a fitted waist, so the measured width can be
        // compared with the true focus diameter without the error of a fit.
        rig.data.m_fFitWaistPosition[a] = static_cast<float>(truth.axis[a].focusDistanceMm);
    }
    ASSERT_TRUE(MeasureWaist(rig.run));
    const CParameters& p = rig.data.m_params;
    for (int a = 0; a < 2; ++a) {
        const double focus = truth.axis[a].focusDiameterUm;
        EXPECT_NEAR(focus, p.m_fWaistWidth[a], focus * 0.03) << a;
        EXPECT_GT(p.m_nProfilePoints[a], 0u);
        EXPECT_EQ(rig.profiler.m_wCurrentGain[a], p.m_wGain[a]);
        EXPECT_EQ(rig.profiler.m_fCurrentFilter[a], p.m_fFilter[a]);
    }
    EXPECT_GT(p.m_fSamplingResolution, 0.0f);
    // Measuring the waist adds to the record and leaves the widths of the ISO run in place.
    EXPECT_EQ(10u, p.m_lstWidth[0].size());
    EXPECT_EQ(0, rig.stage.Steps());
    EXPECT_EQ("", rig.services.status.texts.back());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(IsoRunTest, WaistOffTheRailOrCancelledEndsTheMeasurement)
{
    ASSERT_TRUE(MeasureIso(rig.run));
    // Kept as a copy to show that the refused measurement below changes none of them.
    const std::vector<float> widths = rig.data.m_params.m_lstWidth[0];
    // A waist in front of the scan head's home position: reported, results kept.
    rig.data.m_fFitWaistPosition[0] = rig.data.m_fFitWaistPosition[1] = 20.0f;
    EXPECT_FALSE(MeasureWaist(rig.run));
    EXPECT_EQ((std::vector<std::string>{"Waist is out of the measurement limits."}), Messages());
    EXPECT_EQ(widths, rig.data.m_params.m_lstWidth[0]);

    // A cancel resets like any other cancelled run.
    rig.data.m_fFitWaistPosition[0] = rig.data.m_fFitWaistPosition[1] = 230.0f;
    // The pump has counted calls since the rig was built, including those of the ISO run, so the
    // click is set relative to that count: at the second check from here.
    rig.services.pump.clickAtCall = rig.services.pump.calls + 2;
    EXPECT_FALSE(MeasureWaist(rig.run));
    // Unlike the waist out of limits above, a cancel also discards the widths of the completed ISO
    // run, one -1 for each of the ten locations, and sets the waist widths to zero.
    EXPECT_EQ(std::vector<float>(10, -1.0f), rig.data.m_params.m_lstWidth[0]);
    EXPECT_EQ(0.0f, rig.data.m_params.m_fWaistWidth[0] + rig.data.m_params.m_fWaistWidth[1]);
    EXPECT_EQ(0, rig.stage.Steps());
}

} // namespace
} // namespace zel
