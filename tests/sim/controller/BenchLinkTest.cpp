// The bench's controller as the program sees it: registered as a COM port, opened through the
// serial layer and driven by the motion link, with its real time-outs.
#include "instruments/motion/MotionCtrl.h"
#include "platform/serial/SerialPort.h"
#include "platform/serial/SerialPortMap.h"
#include "sim/controller/ComPortEntry.h"
#include "sim/controller/PtyController.h"

#include "tests/platform/registry/TempRegistryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>

namespace zel {
namespace {

class BenchLinkTest : public ::testing::Test {
protected:
    test::TempRegistryFolder registry;

    static std::unique_ptr<CMotionCtrl> NewLink()
    {
        return std::make_unique<CMotionCtrl>(std::make_unique<SerialPort>());
    }

    SteadyBenchClock clock;
};

TEST_F(BenchLinkTest, TerminalIsRegisteredAsAComPortWhileTheEntryLives)
{
    PtyController controller(clock);
    std::string name;
    {
        ComPortEntry entry;
        ASSERT_TRUE(entry.Register(controller.TerminalPath())) << "registry";
        name = entry.Name();
        EXPECT_EQ(name.rfind("COM", 0), 0u);
        EXPECT_EQ("COM" + std::to_string(entry.Number()), name);
        std::string device;
        ASSERT_TRUE(ResolvePortName(name, device));
        EXPECT_EQ(device, controller.TerminalPath());
    }
    std::string device;
    EXPECT_EQ(ResolvePortName(name, device).status, RegistryStatus::NotFound);
}

TEST_F(BenchLinkTest, MotionLinkOpensMovesAndHomesThroughTheComName)
{
    PtyController controller(clock, {.timeScale = 50.0});
    controller.Start();
    ComPortEntry entry;
    ASSERT_TRUE(entry.Register(controller.TerminalPath()));

    auto link = NewLink();
    ASSERT_TRUE(link->OpenMotionCtrl(entry.Name())) << "state " << link->MotionState;
    // The link returns from a move only once the bench has let the completion query through.
    ASSERT_TRUE(link->GoPosition(31496, 0)) << "state " << link->MotionState;
    EXPECT_FALSE(controller.StageMoving());
    EXPECT_EQ(controller.PositionSteps(), 31496);
    EXPECT_FALSE(link->CheckHome());
    EXPECT_EQ(link->MotionState, 3);

    ASSERT_TRUE(link->GoPosition(0, 0));
    EXPECT_TRUE(link->CheckHome());
    link->CloseMotionCtrl();

    // The port can be opened again after the link let it go.
    auto again = NewLink();
    EXPECT_TRUE(again->OpenMotionCtrl(entry.Name())) << "state " << again->MotionState;
}

// Each case opens a link on its own terminal, so the cases run as separate tests: every open
// waits out the real reply time-outs, and the test runner can take them side by side.
struct ControllerCase {
    const char* name;
    StageSettings stage;
    ControllerFaults faults;
    bool opens;
    int state;
    bool homedAfterOpen;
};

// Test names show the case, not the bytes of the structure.
void PrintTo(const ControllerCase& c, std::ostream* out)
{
    *out << c.name;
}

class BenchLinkStateTest : public BenchLinkTest,
                           public ::testing::WithParamInterface<ControllerCase> {};

TEST_P(BenchLinkStateTest, ControllerStatesAndFaultsReachTheLinkAsItsStates)
{
    const ControllerCase& c = GetParam();
    PtyController controller(clock, c.stage, c.faults);
    controller.Start();
    auto link = NewLink();
    EXPECT_EQ(link->OpenMotionCtrl(controller.TerminalPath()), c.opens);
    EXPECT_EQ(link->MotionState, c.state);
    EXPECT_EQ(controller.PositionSteps() == 0, c.homedAfterOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchLinkStateTest,
    ::testing::Values(
        // A stage that was never homed is homed by the open.
        ControllerCase{"NeverHomed", {50.0, 12000, false}, {}, true, 0, true},
        // The home check closes the link on the fault; the homing run then finds it closed.
        ControllerCase{"FaultBit", {50.0}, {.faultBit = true}, false, 4, true},
        ControllerCase{"StuckNotAtHome", {50.0}, {.stuckNotHome = true}, true, 0, true},
        ControllerCase{"WrongLetter", {50.0}, {.wrongLetter = true}, false, 1, true},
        ControllerCase{"LineNoise", {50.0}, {.garbage = true}, false, 1, true}),
    [](const ::testing::TestParamInfo<ControllerCase>& caseInfo) { return caseInfo.param.name; });

} // namespace
} // namespace zel
