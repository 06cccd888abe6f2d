/*
 * Drives the simulated motion controller with raw command bytes and compares its replies byte for
 * byte. Input enters through Feed, and replies collect until TakeOutput fetches them. Time stands
 * still unless a test advances the fake clock, and the engine then needs a Poll to release what it
 * held back for a moving stage. The engine works on a stage that the tests can also read directly,
 * so they can tell what the controller says from what the stage does.
 */
#include "sim/controller/ControllerEngine.h"
#include "tests/sim/controller/FakeBenchClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zel {
namespace {

class ControllerEngineTest : public ::testing::Test {
protected:
    // Gives the replies that are ready at once. An answer held for a move is missing here and has
    // to be fetched with TakeOutput after FinishMotion.
    std::string Send(std::string_view bytes)
    {
        engine.Feed(bytes);
        return engine.TakeOutput();
    }
    void FinishMotion()
    {
        // Jumps straight to the end of the move; the engine learns of it through the Poll that
        // follows.
        clock.Advance(stage.MotionEndTime() - clock.Seconds());
        engine.Poll();
    }
    // The client's reading of a user-bit reply: the characters at positions 2 to 6 as a
    // decimal number.
    static long ClientUserBits(const std::string& reply)
    {
        // The field ends at position 6, so a usable reply has at least seven characters. An empty
        // or different reply gives -1, which no set of bits equals.
        if (reply.size() < 7 || reply[0] != 'B') {
            return -1;
        }
        // In "B=    4\r" the five characters are four blanks and the digit; strtol skips the
        // blanks and returns 4.
        return std::strtol(reply.substr(2, 5).c_str(), nullptr, 10);
    }

    // Members are constructed in this order, which matters: the stage is built on the clock and
    // the engine on the stage.
    test::FakeBenchClock clock;
    Stage stage{clock};
    ControllerEngine engine{stage};
};

TEST_F(ControllerEngineTest, ProgramsAnswerTheirAcknowledgementLetter)
{
    struct Case {
        long code;
        const char* reply;
    };
    // Codes that aren't programs, including zero, negative and very large ones, answer E. Program
    // 3 gives no reply at all, as it starts the homing run.
    const Case cases[] = {
        {200, "P\r"}, {220, "P\r"},  {240, "P\r"},        {300, "N\r"}, {320, "N\r"}, {540, "N\r"},
        {560, "N\r"}, {1200, "N\r"}, {1220, "B=    4\r"}, {310, "E\r"}, {580, "E\r"}, {280, "E\r"},
        {0, "E\r"},   {-200, "E\r"}, {99999, "E\r"},      {3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Send("Y " + std::to_string(c.code) + "\rX\r"), c.reply);
        // Lets a homing run finish before the output is checked once more, so a late reply would
        // be noticed.
        FinishMotion();
        EXPECT_EQ(engine.TakeOutput(), "");
    }
}

TEST_F(ControllerEngineTest, RunWithoutASelectedProgramIsAnError)
{
    EXPECT_EQ(Send("X\r"), "E\r");
    // The selection stays for later runs.
    EXPECT_EQ(Send("Y 200\rX\rX\r"), "P\rP\r");
}

TEST_F(ControllerEngineTest, UserBitsFollowTheStageAndTheFaultSwitches)
{
    struct Case {
        const char* name;
        long startSteps;
        bool referenced;
        ControllerFaults faults;
        unsigned bits;
    };
    // The value is a sum: 4 is present in all cases, 2 is added when the stage isn't at home and 1
    // for a fault. Away from home with the fault switch gives 4 + 2 + 1 = 7. A stage that was
    // never homed counts as not at home even at step 0.
    const Case cases[] = {
        {"at home", 0, true, {}, 4},
        {"away", 1000, true, {}, 6},
        {"never homed", 0, false, {}, 6},
        {"fault switch", 0, true, {.faultBit = true}, 5},
        {"stuck not home", 0, true, {.stuckNotHome = true}, 6},
        {"both switches away", 1000, true, {.faultBit = true, .stuckNotHome = true}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A clock and stage of its own let each case begin at its own position and reference
        // state.
        test::FakeBenchClock localClock;
        Stage localStage(localClock, {1.0, c.startSteps, c.referenced});
        ControllerEngine local(localStage);
        local.SetFaults(c.faults);
        EXPECT_EQ(local.UserBits(), c.bits);
        local.Feed("Y 1220\rX\r");
        const std::string reply = local.TakeOutput();
        // Two characters for "B=", a field five wide and the carriage return.
        ASSERT_EQ(reply.size(), 8u);
        EXPECT_EQ(reply.substr(0, 2), "B=");
        EXPECT_EQ(reply.back(), '\r');
        EXPECT_EQ(ClientUserBits(reply), static_cast<long>(c.bits));
    }
}

TEST_F(ControllerEngineTest, MovingStageReportsNotHomeAndATravelFaultSetsBitZero)
{
    // The target lies beyond the stage's travel. The fault appears only when the motion has ended:
    // 6 on the way, then 7.
    Send("R 255\rS 200\rF 160\rP 70000\r");
    EXPECT_EQ(ClientUserBits(Send("Y 1220\rX\r")), 6);
    FinishMotion();
    EXPECT_EQ(ClientUserBits(Send("Y 1220\rX\r")), 7);
    // Homing clears the fault as well as the not-home bit, which leaves 4.
    Send("Y 3\rX\r");
    FinishMotion();
    EXPECT_EQ(ClientUserBits(Send("Y 1220\rX\r")), 4);
}

TEST_F(ControllerEngineTest, CompletionQueryIsHeldUntilTheMoveEndsAndLaterCommandsWait)
{
    EXPECT_EQ(Send("R 0\rS 0\rF 50\rP 5000\r"), "");
    EXPECT_TRUE(engine.StageMoving());
    ASSERT_TRUE(engine.WakeTime().has_value());
    // With this profile 5000 steps take one second, and the engine asks to be woken just then.
    EXPECT_NEAR(*engine.WakeTime() - clock.Seconds(), 1.0, 1e-9);

    // The user-bit program stands behind the held query and must not overtake it, or the client
    // would take its reply for the completion.
    EXPECT_EQ(Send("? P\rY 1220\rX\r"), "");
    EXPECT_TRUE(engine.WaitsForStage());
    // Half of the second has passed: a poll before the end releases nothing.
    clock.Advance(0.5);
    engine.Poll();
    EXPECT_EQ(engine.TakeOutput(), "");
    clock.Advance(0.5);
    engine.Poll();
    EXPECT_FALSE(engine.WaitsForStage());
    EXPECT_FALSE(engine.WakeTime().has_value());
    // Both answers come in the order of the commands, and the bits are read after the move: 4 + 2
    // at step 5000.
    EXPECT_EQ(engine.TakeOutput(), "5000\rB=    6\r");

    // At rest the query is answered at once.
    EXPECT_EQ(Send("? P\r"), "5000\r");
}

TEST_F(ControllerEngineTest, HomingIsAwaitedLikeAMove)
{
    // Moves away from home first, so that homing has a distance to travel.
    Send("F 160\rP 20000\r");
    FinishMotion();
    // The homing program itself gives no reply; the query after it is what tells the client that
    // the stage has arrived.
    EXPECT_EQ(Send("Y 3\rX\r? P\r"), "");
    EXPECT_TRUE(stage.IsHoming());
    FinishMotion();
    EXPECT_EQ(engine.TakeOutput(), "0\r");
    EXPECT_TRUE(stage.AtHome());
}

TEST_F(ControllerEngineTest, ProfileCommandsSetTheBytesAndBadValuesAreIgnored)
{
    Send("R 255\rS 200\rF 160\r");
    EXPECT_EQ(stage.Profile().r, 255);
    EXPECT_EQ(stage.Profile().s, 200);
    EXPECT_EQ(stage.Profile().f, 160);
    // In turn: above a byte, below zero, not a number, two numbers, and no value. Each line is
    // dropped without a reply, and the earlier values stay.
    EXPECT_EQ(Send("R 256\rS -1\rF x\rF 16 0\rF\r"), "");
    EXPECT_EQ(stage.Profile().r, 255);
    EXPECT_EQ(stage.Profile().s, 200);
    EXPECT_EQ(stage.Profile().f, 160);
}

TEST_F(ControllerEngineTest, MalformedAndOverlongLinesAreDroppedWithoutLosingTheNext)
{
    // The limit is taken from the engine, so the line stays too long if the limit changes.
    const std::string overlong(ControllerEngine::kMaxLine + 10, '7');
    // An unknown command, a move without a target, a number too big for 64 bits and an overlong
    // selection. The single E belongs to the final X: it was understood, but no program had been
    // selected.
    EXPECT_EQ(Send("Q 5\rP\rP 99999999999999999999\r" + std::string("Y ") + overlong + "\rX\r"),
              "E\r");
    EXPECT_FALSE(engine.StageMoving());
    // Line feeds, surrounding blanks and empty lines are skipped, so a client that ends its lines
    // with CR LF is understood too.
    EXPECT_EQ(Send("\n\r  Y 200 \r\nX\r\r"), "P\r");
}

TEST_F(ControllerEngineTest, DiscardedPartialInputDoesNotSpoilTheNextCommand)
{
    EXPECT_EQ(Send("Y 12"), "");
    // Without this the next bytes would join the fragment to "Y 12Y 200", and the run would answer
    // E instead of P.
    engine.DiscardPartialInput();
    EXPECT_EQ(Send("Y 200\rX\r"), "P\r");
    // Whole commands taken before are not lost.
    engine.Feed("Y 220\rX\rY 1");
    // Removes only the unfinished "Y 1"; the reply to the finished run is still waiting.
    engine.DiscardPartialInput();
    EXPECT_EQ(engine.TakeOutput(), "P\r");
}

// The client's open, a move and its check, as one transcript.
const char* const kSession = "Y 1220\rX\rY 200\rX\rY 1220\rX\rR 200\rS 200\rF 15\r"
                             "R 255\rS 200\rF 160\rP 1000\r? P\rY 1220\rX\r";

TEST_F(ControllerEngineTest, TranscriptGivesTheSameRepliesHoweverTheInputIsCut)
{
    // The uncut session is the reference. Its last query is held by the move, so the final two
    // replies come only after FinishMotion.
    std::string whole = Send(kSession);
    FinishMotion();
    whole += engine.TakeOutput();
    EXPECT_EQ(whole, "B=    4\rP\rB=    4\r1000\rB=    6\r");

    const std::string session = kSession;
    std::vector<std::vector<std::size_t>> cuts;
    // First one cut at each possible place, which splits every command at every byte.
    for (std::size_t at = 1; at < session.size(); ++at) {
        cuts.push_back({at});
    }
    // Then regular pieces of 1 to 7 bytes: a size of 3 cuts at 3, 6, 9 and so on. This leaves
    // fragments spread over several calls.
    for (std::size_t chunk = 1; chunk <= 7; ++chunk) {
        std::vector<std::size_t> every;
        for (std::size_t at = chunk; at < session.size(); at += chunk) {
            every.push_back(at);
        }
        cuts.push_back(every);
    }
    for (const auto& points : cuts) {
        test::FakeBenchClock localClock;
        Stage localStage(localClock);
        ControllerEngine local(localStage);
        std::string out;
        std::size_t from = 0;
        // One pass more than there are cuts, because n cuts make n + 1 pieces; the last one runs
        // to the end of the session.
        for (std::size_t i = 0; i <= points.size(); ++i) {
            const std::size_t to = i < points.size() ? points[i] : session.size();
            local.Feed(std::string_view(session).substr(from, to - from));
            out += local.TakeOutput();
            from = to;
        }
        // The clock stood still during the feeding, so the whole move is still ahead, just as in
        // the reference run.
        localClock.Advance(localStage.MotionEndTime() - localClock.Seconds());
        local.Poll();
        out += local.TakeOutput();
        EXPECT_EQ(out, whole) << "first cut at " << points.front() << " of " << points.size();
    }
}

TEST_F(ControllerEngineTest, SilentControllerStillActsButNeverAnswers)
{
    // Silence affects the replies alone: the commands are still carried out, and the stage ends at
    // 3000.
    engine.SetFaults({.silent = true});
    EXPECT_EQ(Send("Y 200\rX\rY 1220\rX\rF 160\rP 3000\r? P\r"), "");
    EXPECT_TRUE(stage.IsMoving());
    FinishMotion();
    EXPECT_EQ(engine.TakeOutput(), "");
    EXPECT_EQ(stage.Steps(), 3000);
    engine.SetFaults({});
    // Nothing was saved up while silent; only the new query is answered.
    EXPECT_EQ(Send("? P\r"), "3000\r");
}

TEST_F(ControllerEngineTest, WrongLetterAndGarbageSpoilTheFirstByte)
{
    struct Case {
        const char* name;
        ControllerFaults faults;
        const char* replies; // to programs 200, 1200, 1220 and a completion query
    };
    // The wrong letter swaps P and N and turns B into P, but leaves the bare number of the
    // completion query alone. Garbage puts three bytes in front of each reply, the number
    // included, and leaves the rest intact.
    const Case cases[] = {
        {"wrong letter", {.wrongLetter = true}, "N\rP\rP=    4\r0\r"},
        {"garbage", {.garbage = true}, "\x7f#~P\r\x7f#~N\r\x7f#~B=    4\r\x7f#~0\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.SetFaults(c.faults);
        EXPECT_EQ(Send("Y 200\rX\rY 1200\rX\rY 1220\rX\r? P\r"), c.replies);
    }
}

TEST_F(ControllerEngineTest, UnansweredCompletionSwallowsTheQueryOnly)
{
    engine.SetFaults({.completionUnanswered = true});
    Send("F 160\rP 2000\r");
    // The query gets no answer but still holds back the commands behind it until the stage stops.
    EXPECT_EQ(Send("? P\rY 200\rX\r"), "");
    FinishMotion();
    EXPECT_EQ(engine.TakeOutput(), "P\r");
    // The query stays unanswered with the stage at rest, too.
    EXPECT_EQ(Send("? P\r"), "");
}

TEST_F(ControllerEngineTest, StuckNotHomeOutlastsHoming)
{
    engine.SetFaults({.stuckNotHome = true});
    Send("Y 3\rX\r");
    FinishMotion();
    // The stage really is at home; the switch changes just the report, which adds 2 to the 4.
    EXPECT_TRUE(stage.AtHome());
    EXPECT_EQ(Send("Y 1220\rX\r"), "B=    6\r");
}

TEST_F(ControllerEngineTest, TraceShowsEscapedCommandsAndReplies)
{
    std::vector<std::string> lines;
    engine.SetTrace([&](const std::string& line) { lines.push_back(line); });
    // The last line holds a quote and a control character, to show that the trace escapes both and
    // stays on one printable line.
    Send("Y 200\rX\rbad\"\x01\r");
    // Incoming lines are shown with their carriage return, ignored ones without it. The selection
    // "Y 200" has no output line, since only the run is answered.
    const std::vector<std::string> expected = {
        "in: \"Y 200\\r\"",         "in: \"X\\r\"", "out: \"P\\r\"", "in: \"bad\\\"\\x01\\r\"",
        "ignore: \"bad\\\"\\x01\"",
    };
    EXPECT_EQ(lines, expected);
}

TEST(ControllerFaultNames, EachNameSwitchesItsOwnFaultAndNoOther)
{
    const auto& names = ControllerFaultNames();
    ASSERT_EQ(names.size(), 6u);
    for (const std::string_view name : names) {
        ControllerFaults faults;
        ASSERT_TRUE(SetControllerFault(faults, name, true)) << name;
        // Checks each name against the full list, so two names that shared one switch would be
        // found out.
        for (const std::string_view other : names) {
            bool on = false;
            ASSERT_TRUE(ControllerFaultIsSet(faults, other, on));
            EXPECT_EQ(on, other == name) << name << " / " << other;
        }
        ASSERT_TRUE(SetControllerFault(faults, name, false));
        // Starts as true, so the check below passes only if the lookup really wrote false.
        bool on = true;
        ControllerFaultIsSet(faults, name, on);
        EXPECT_FALSE(on);
    }
    ControllerFaults faults;
    bool on = false;
    // Names must match in case, and an unknown or empty name is reported by the return value.
    EXPECT_FALSE(SetControllerFault(faults, "Silent", true));
    EXPECT_FALSE(ControllerFaultIsSet(faults, "", on));
}

} // namespace
} // namespace zel
