// The Rayleigh run on the in-process bench: its refusals, cancels and failures, and a
// successful run's end.
#include "sequencing/RayleighRun.h"

#include "sequencing/RunSteps.h"
#include "sim/profiler/BenchProfiler.h"
#include "tests/sequencing/BenchRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zel {
namespace {

using test::BenchRig;
using test::ExactBeamPoints;
using test::GaussianWidth;

class RayleighRunTest : public ::testing::Test {
protected:
    RayleighRunTest() { rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 3; }
    std::vector<std::string> Messages() const { return rig.services.MessageTexts(); }
    BenchRig rig;
};

TEST_F(RayleighRunTest, SucceedsAndEndsHomeWithTheSearchListFilled)
{
    ASSERT_TRUE(MeasureRayleigh(rig.run));
    const CParameters& p = rig.data.m_params;
    const auto& list = rig.data.m_lstWidthSearch;
    ASSERT_GT(list.size(), 10u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const structWidthSearch& a, const structWidthSearch& b) {
                                   return a.fPosition < b.fPosition;
                               }));
    for (int a = 0; a < 2; ++a) {
        EXPECT_GT(p.m_fFocalDivergence[a], 0.0f);
        EXPECT_GT(p.m_fRayDivergence[a], 0.0f);
        EXPECT_GT(p.m_fRayWaistWidth[a], 0.0f);
        EXPECT_FLOAT_EQ((p.m_fRayZMinus[a] + p.m_fRayZPlus[a]) * 0.5f, p.m_fRayWaistPosition[a]);
    }
    EXPECT_EQ("Back to Home", rig.services.status.texts.back());
    EXPECT_EQ(0, rig.stage.Steps());
    EXPECT_EQ(0, rig.run.state.m_nStagePosition);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(0, rig.services.view.Count(HINT_CLEAR_PROFILES));
}

TEST_F(RayleighRunTest, RefusesAStartOffTheRail)
{
    // Focal length 20 mm with the scan head 30 mm behind the lens: the start is -10 mm.
    rig.data.m_params.m_fFocalLength = 20.0f;
    EXPECT_FALSE(MeasureRayleigh(rig.run));
    EXPECT_EQ((std::vector<std::string>{
                  "Position outside the rail travel length.\nCheck laser parameters!"}),
              Messages());
    EXPECT_EQ(0, rig.stage.Steps());
    EXPECT_EQ(1, rig.services.view.Count(HINT_CLEAR_PROFILES));
    EXPECT_EQ("Ready...", rig.services.status.texts.back());
}

TEST_F(RayleighRunTest, CancelInsideTheCoarseSearchTellsNothing)
{
    // Pump calls: the run's first check, its check after the first look, then the coarse
    // search's; the click comes within the search's walk.
    rig.data.m_params.m_fRayZPlus[0] = 5.0f;
    rig.services.pump.clickAtCall = 6;
    EXPECT_FALSE(MeasureRayleigh(rig.run));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(0, rig.stage.Steps());
    EXPECT_EQ(1, rig.services.view.Count(HINT_CLEAR_PROFILES));
    EXPECT_EQ(0.0f, rig.data.m_params.m_fRayZPlus[0]);
    EXPECT_EQ(0.0f, rig.data.m_params.m_fFocalDivergence[0]);
}

TEST_F(RayleighRunTest, ACancelDuringTheAveragingIsSeenAtTheNextCheck)
{
    // Revolutions slept while the profiler acquires: those of the averages.
    int revolutions = 0;
    rig.services.clock.onSleep = [&](std::uint32_t) {
        bool averaging = false;
        rig.Profiler().WithHead([&](ScanHead& h) { averaging = h.Acquisition(); });
        if (averaging && ++revolutions == 3) {
            ++rig.services.pump.queuedClicks;
        }
    };
    EXPECT_FALSE(MeasureRayleigh(rig.run));
    // The first look averages both axes to the end; the check after it takes the click.
    EXPECT_EQ(10, revolutions);
    EXPECT_EQ(2, rig.services.pump.deliveredAtCall);
    EXPECT_TRUE(rig.data.m_lstWidthSearch.empty());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(0, rig.stage.Steps());
}

TEST_F(RayleighRunTest, FarWidthBelowTheWaistWidthCannotGiveZr)
{
    // The phases see a 200 µm waist at 120 mm; 50 mm beyond it the bench's beam is focused to
    // about 80 µm.
    rig.data.m_params.m_fFocalLength = 150.0f;
    ExactBeamPoints points(GaussianWidth(200, 120, 10), GaussianWidth(200, 120, 10));
    RayleighRun rayleigh(rig.run, points);
    EXPECT_FALSE(rayleigh.MeasureRayleigh());
    ASSERT_EQ(1u, rig.services.messages.entries.size());
    EXPECT_EQ("Cannot compute Zr!\n", rig.services.messages.entries[0].text);
    EXPECT_EQ(unsigned{MB_ICONERROR}, rig.services.messages.entries[0].type);
    EXPECT_EQ(1, rig.services.view.Count(HINT_CLEAR_PROFILES));
    EXPECT_EQ("Ready...", rig.services.status.texts.back());
    EXPECT_EQ(0, rig.stage.Steps());
}

TEST_F(RayleighRunTest, APhaseThatFailsIsARunFailure)
{
    // A width below the first look's that only ever falls: the coarse search gives up after its
    // point bound.
    ExactBeamPoints points([](double z) { return 50.0 - z / 100.0; },
                           [](double z) { return 50.0 - z / 100.0; });
    RayleighRun rayleigh(rig.run, points);
    EXPECT_FALSE(rayleigh.MeasureRayleigh());
    EXPECT_EQ((std::vector<std::string>{"Could not find the beam! Align the laser."}), Messages());
    EXPECT_EQ(1, rig.services.view.Count(HINT_CLEAR_PROFILES));
    EXPECT_EQ(static_cast<std::size_t>(kMaxSearchPoints), points.visits.size());
    EXPECT_EQ(0, rig.stage.Steps());
}

TEST_F(RayleighRunTest, AFailedMoveOfTheRunItselfEndsItWithoutHomeOrMessage)
{
    // The controller reports a fault from now on: the move to the first look fails.
    ControllerFaults faults;
    faults.faultBit = true;
    rig.engine.SetFaults(faults);
    rig.data.m_params.m_fRayZPlus[0] = 5.0f;
    EXPECT_FALSE(MeasureRayleigh(rig.run));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(0, rig.services.view.Count(HINT_CLEAR_PROFILES));
    EXPECT_EQ("Automated Rayleigh Measurement. Please wait...", rig.services.status.texts.back());
    // No return home: nothing was reset.
    EXPECT_EQ(5.0f, rig.data.m_params.m_fRayZPlus[0]);
}

TEST_F(RayleighRunTest, FailedBeamFindingAtTheFirstLookIsARunFailure)
{
    rig.Profiler().RefuseOperation("ObAsAutoFindForZel");
    EXPECT_FALSE(MeasureRayleigh(rig.run));
    EXPECT_EQ(
        (std::vector<std::string>{"AutoFind Failed", "Could not find the beam! Align the laser."}),
        Messages());
    EXPECT_EQ(1, rig.services.view.Count(HINT_CLEAR_PROFILES));
}

} // namespace
} // namespace zel
