/*
 * Checks how a Stage moves, homes and reports faults, on a bench clock that each test advances by
 * hand. A test gives a command, reads the planned duration at once, advances the clock and then
 * asks the stage where it stands. No background work is waited for: position and state are read as
 * functions of the clock. The profile's bytes are ramp up, ramp down and speed, and the expected
 * figures follow from 500 steps/s² per ramp unit and 100 steps/s per speed unit.
 */
#include "sim/controller/Stage.h"
#include "tests/sim/controller/FakeBenchClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace zel {
namespace {

// The longest reply wait of the client's completion query: a move must end well within it.
constexpr double kReplyWaitSeconds = 10.0;

// Gives the time still left, not the whole duration: it shrinks as the clock advances, so a test
// that needs the full length must call it right after MoveTo or Home.
double MoveSeconds(const test::FakeBenchClock& clock, const Stage& stage)
{
    return stage.MotionEndTime() - clock.Seconds();
}

TEST(Stage, FastPresetCrossesTheRailWithARampedProfile)
{
    test::FakeBenchClock clock;
    Stage stage(clock);
    stage.SetProfile({255, 200, 160});
    stage.MoveTo(Stage::kTravelSteps);
    // 16000 steps/s after a 0.125 s ramp up, 0.16 s ramp down.
    const double expected = 16000.0 / 127500.0 + 16000.0 / 100000.0 +
                            (62992.0 - 0.5 * 16000.0 * (16000.0 / 127500.0 + 0.16)) / 16000.0;
    // The two ramps take 0.285 s and cover about 2284 steps. The other 60708 run at full speed in
    // 3.794 s, so the rail takes about 4.08 s.
    EXPECT_NEAR(MoveSeconds(clock, stage), expected, 1e-9);

    double previous = stage.PositionSteps();
    for (int i = 0; i < 50; ++i) {
        // Fifty such steps reach 99.9 % of the move, so the last sample still finds the stage
        // moving.
        clock.Advance(expected / 50.0 * 0.999);
        EXPECT_TRUE(stage.IsMoving());
        EXPECT_GT(stage.PositionSteps(), previous);
        previous = stage.PositionSteps();
    }
    clock.Advance(expected);
    EXPECT_FALSE(stage.IsMoving());
    EXPECT_EQ(stage.Steps(), Stage::kTravelSteps);
    EXPECT_NEAR(stage.PositionMm(), 500.0, 0.01);
    EXPECT_FALSE(stage.TravelFault());
}

TEST(Stage, MidMoveThePositionIsHalfWayAtHalfTimeOfASymmetricProfile)
{
    test::FakeBenchClock clock;
    Stage stage(clock);
    stage.SetProfile({100, 100, 50});
    stage.MoveTo(20000);
    const double seconds = MoveSeconds(clock, stage);
    // Both ramps are 50000 steps/s², so the speed curve mirrors about its middle: 0.1 s of ramp
    // gives 250 steps, then 1.95 s at 5000 steps/s gives 9750, together 10000 at 2.05 s. Unequal
    // ramps would shift this point.
    clock.Advance(seconds / 2.0);
    EXPECT_NEAR(stage.PositionSteps(), 10000.0, 1e-6);
}

// Every move a run makes picks its preset from its length; each must end within the reply wait.
struct PresetCase {
    const char* name;
    MotionProfile profile;
    long longestMove; // steps
};

TEST(Stage, EveryPresetsLongestMoveEndsWithinTheReplyWait)
{
    // The short moves have no ramps: 629 steps at 5000 steps/s take 0.126 s, 50 at 500 and 10 at
    // 100 take 0.1 s each, all above the 0.05 s floor.
    const PresetCase cases[] = {
        {"preset 0", {255, 200, 160}, Stage::kTravelSteps},
        {"preset 1", {0, 0, 50}, 629},
        {"preset 2", {0, 0, 5}, 50},
        {"preset 3", {0, 0, 1}, 10},
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeBenchClock clock;
        Stage stage(clock);
        stage.SetProfile(c.profile);
        stage.MoveTo(c.longestMove);
        EXPECT_GT(MoveSeconds(clock, stage), 0.05);
        EXPECT_LT(MoveSeconds(clock, stage), kReplyWaitSeconds / 2.0);
    }
    test::FakeBenchClock clock;
    // Starting at the far end makes the way home as long as it can be.
    Stage stage(clock, {1.0, Stage::kTravelSteps, false});
    stage.Home();
    EXPECT_LT(MoveSeconds(clock, stage), kReplyWaitSeconds / 2.0);
}

TEST(Stage, SlowerPresetsTakeLongerForTheSameMove)
{
    const MotionProfile presets[] = {{255, 200, 160}, {0, 0, 50}, {0, 0, 5}, {0, 0, 1}};
    double previous = 0.0;
    // The order of the presets matters, as each is compared with the one before: about 0.46, 1, 10
    // and 50 s for 5000 steps.
    for (const MotionProfile& p : presets) {
        test::FakeBenchClock clock;
        Stage stage(clock);
        stage.SetProfile(p);
        stage.MoveTo(5000);
        EXPECT_GT(MoveSeconds(clock, stage), previous);
        previous = MoveSeconds(clock, stage);
    }
}

TEST(Stage, TimeScaleShortensMovesAndHoming)
{
    test::FakeBenchClock clock;
    Stage normal(clock);
    Stage fast(clock, {20.0});
    for (Stage* s : {&normal, &fast}) {
        s->SetProfile({255, 200, 160});
        s->MoveTo(30000);
    }
    EXPECT_NEAR(MoveSeconds(clock, fast) * 20.0, MoveSeconds(clock, normal), 1e-9);
    clock.Advance(MoveSeconds(clock, fast));
    EXPECT_EQ(fast.Steps(), 30000);
    EXPECT_TRUE(normal.IsMoving());
    // Lets the slower stage arrive too, so that both homing runs start at rest from step 30000.
    clock.Advance(MoveSeconds(clock, normal));

    fast.Home();
    normal.Home();
    EXPECT_NEAR(MoveSeconds(clock, fast) * 20.0, MoveSeconds(clock, normal), 1e-9);
}

TEST(Stage, ZeroSpeedByteStillMoves)
{
    test::FakeBenchClock clock;
    Stage stage(clock);
    stage.SetProfile({0, 0, 0});
    stage.MoveTo(100);
    EXPECT_NEAR(MoveSeconds(clock, stage), 1.0, 1e-9); // taken as 100 steps/s
}

TEST(Stage, MoveOffTheRailStopsAtTheEndAndLatchesTheFaultUntilHomed)
{
    const long targets[] = {Stage::kTravelSteps + 1, 100000, -1, -50000};
    // The fault latches, so each target needs a fresh stage. It starts inside the rail, and the
    // targets include one step past either end, the smallest overrun.
    for (const long target : targets) {
        SCOPED_TRACE(target);
        test::FakeBenchClock clock;
        Stage stage(clock, {1.0, 30000});
        stage.SetProfile({255, 200, 160});
        stage.MoveTo(target);
        EXPECT_FALSE(stage.TravelFault()); // not yet at the limit switch
        clock.Advance(MoveSeconds(clock, stage));
        EXPECT_EQ(stage.Steps(), target < 0 ? 0 : Stage::kTravelSteps);
        EXPECT_TRUE(stage.TravelFault());

        stage.MoveTo(1000); // the fault stays through ordinary moves
        clock.Advance(MoveSeconds(clock, stage));
        EXPECT_TRUE(stage.TravelFault());

        stage.Home();
        EXPECT_TRUE(stage.TravelFault()); // cleared only when homing ends
        clock.Advance(MoveSeconds(clock, stage));
        EXPECT_FALSE(stage.TravelFault());
        EXPECT_TRUE(stage.AtHome());
    }
}

TEST(Stage, MoveToTheRailEndsIsNoFault)
{
    test::FakeBenchClock clock;
    Stage stage(clock, {1.0, 100});
    // The end positions themselves are allowed; the fault begins one step beyond.
    for (const long target : {0L, Stage::kTravelSteps}) {
        stage.MoveTo(target);
        clock.Advance(MoveSeconds(clock, stage));
        EXPECT_FALSE(stage.TravelFault());
    }
}

TEST(Stage, HomingTakesTimeEndsAtZeroAndReferences)
{
    test::FakeBenchClock clock;
    Stage stage(clock, {1.0, 5000, false});
    EXPECT_FALSE(stage.AtHome());
    EXPECT_FALSE(stage.Referenced());
    stage.Home();
    EXPECT_TRUE(stage.IsHoming());
    EXPECT_GE(MoveSeconds(clock, stage), Stage::kReferenceSeconds);
    // Back at zero before the reference search is done: still not at home.
    clock.Advance(MoveSeconds(clock, stage) - Stage::kReferenceSeconds / 2.0);
    EXPECT_EQ(stage.Steps(), 0);
    EXPECT_FALSE(stage.AtHome());
    clock.Advance(Stage::kReferenceSeconds);
    EXPECT_TRUE(stage.AtHome());
    EXPECT_TRUE(stage.Referenced());
    EXPECT_FALSE(stage.IsMoving());

    // Homing at home still runs the reference search.
    stage.Home();
    EXPECT_NEAR(MoveSeconds(clock, stage), Stage::kReferenceSeconds, 1e-9);
}

TEST(Stage, AReferencedStageAwayFromZeroIsNotAtHome)
{
    test::FakeBenchClock clock;
    Stage stage(clock);
    EXPECT_TRUE(stage.AtHome());
    stage.MoveTo(1);
    // Holds before the clock has advanced, while the carriage still stands at zero: a started move
    // is enough to leave home.
    EXPECT_FALSE(stage.AtHome());
    clock.Advance(MoveSeconds(clock, stage));
    EXPECT_FALSE(stage.AtHome());
    stage.MoveTo(0);
    clock.Advance(MoveSeconds(clock, stage));
    EXPECT_TRUE(stage.AtHome());
}

TEST(Stage, ANewMoveStartsFromWhereTheCarriageIs)
{
    test::FakeBenchClock clock;
    Stage stage(clock);
    stage.SetProfile({0, 0, 50}); // 5000 steps/s, no ramps
    const double t0 = clock.Seconds();
    stage.MoveTo(10000);
    clock.Advance(0.5);
    EXPECT_NEAR(stage.PositionSteps(), 2500.0, 1e-6);
    stage.MoveTo(0);
    // The way back counts from the 2500 steps reached, not from the abandoned target: 2500 at 5000
    // steps/s is 0.5 s.
    EXPECT_NEAR(MoveSeconds(clock, stage), 0.5, 1e-9);
    clock.Advance(0.25);
    EXPECT_NEAR(stage.PositionSteps(), 1250.0, 1e-6);

    // A homing run cut short leaves the stage unreferenced.
    stage.Home();
    clock.Advance(0.01);
    // Replaces the homing run before its reference search ends. The stage still reaches step 0,
    // but position alone does not make it home.
    stage.MoveTo(0);
    clock.Advance(MoveSeconds(clock, stage));
    EXPECT_EQ(stage.Steps(), 0);
    EXPECT_FALSE(stage.Referenced());
    EXPECT_FALSE(stage.AtHome());

    // The stage remembers where it stood: the abandoned move up to its abandoning, the move
    // back after it, and before the first move where that one began.
    for (const auto& [t, steps] : std::vector<std::pair<double, double>>{
             {-1.0, 0.0}, {0.25, 1250.0}, {0.5, 2500.0}, {0.625, 1875.0}, {0.75, 1250.0}}) {
        EXPECT_NEAR(steps, stage.PositionStepsAt(t0 + t), 1e-6) << t;
    }
    // A time later than the clock's, after the last move has ended, gives the resting position.
    EXPECT_NEAR(0.0, stage.PositionMmAt(clock.Seconds() + 1.0), 1e-9);
}

TEST(Stage, StartPositionIsClampedToTheRailAndBadTimeScalesAreRefused)
{
    test::FakeBenchClock clock;
    EXPECT_EQ(Stage(clock, {1.0, -5}).Steps(), 0);
    EXPECT_EQ(Stage(clock, {1.0, 99999}).Steps(), Stage::kTravelSteps);
    // NaN needs its own case because every ordered comparison with it is false, so a plain test
    // for scale <= 0 would let it through.
    for (const double scale : {0.0, -1.0, std::nan(""), double(INFINITY)}) {
        EXPECT_THROW(Stage(clock, {scale}), std::invalid_argument);
    }
}

} // namespace
} // namespace zel
