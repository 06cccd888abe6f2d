// The link against the bench's controller emulator, in process: a byte port feeds the emulator
// what the link writes and hands back what it answers, on one fake clock for both.
#include "instruments/motion/MotionCtrl.h"
#include "sim/controller/ControllerEngine.h"
#include "sim/controller/Stage.h"
#include "tests/fakes/InProcessController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace zel {
namespace {

using test::EnginePort;
using test::SharedFakeClock;

TEST(MotionCtrlOnBenchController, HomesAtOpenMovesAndReportsFault)
{
    SharedFakeClock clock;
    StageSettings settings;
    settings.referenced = false;
    settings.startSteps = 20000;
    Stage stage(clock, settings);
    ControllerEngine engine(stage);
    CMotionCtrl link(std::make_unique<EnginePort>(engine, clock), clock);
    int disconnects = 0;
    link.SetProfilerDisconnect([&] { ++disconnects; });

    // An unreferenced stage away from home is homed by the open.
    ASSERT_TRUE(link.OpenMotionCtrl("COM7"));
    EXPECT_EQ(0, stage.Steps());
    EXPECT_TRUE(stage.Referenced());
    EXPECT_EQ(0, link.MotionState);

    // The whole rail at the fastest preset, then home again.
    EXPECT_TRUE(link.GoPosition(62992, 0));
    EXPECT_EQ(62992, stage.Steps());
    EXPECT_FALSE(link.CheckHome());
    EXPECT_EQ(3, link.MotionState);
    EXPECT_TRUE(link.IsPortOpen());
    EXPECT_TRUE(link.GoPosition(0, 0));
    EXPECT_TRUE(link.CheckHome());

    // A short move at the slowest preset leaves the fast profile set afterwards.
    EXPECT_TRUE(link.GoPosition(7, 3));
    EXPECT_EQ(7, stage.Steps());
    EXPECT_EQ(255, stage.Profile().r);
    EXPECT_EQ(160, stage.Profile().f);

    ControllerFaults faults;
    faults.faultBit = true;
    engine.SetFaults(faults);
    EXPECT_FALSE(link.GoPosition(100, 2));
    EXPECT_EQ(2, link.MotionState);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(1, disconnects);
}

} // namespace
} // namespace zel
