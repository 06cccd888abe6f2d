/*
 * Drives CMotionCtrl against a scripted serial port on a fake clock, so the bytes it sends, its
 * failure states and its waits are checked without a controller. A script lists the writes
 * expected in order, each with the replies handed back for it. The port logs its opens, time-out
 * sets and writes, while the link's trace and disconnect callbacks collect failure texts and count
 * disconnects. Tests usually open the link through a healthy script, clear the records, script the
 * exchanges under test, then compare result, MotionState, log and trace. A script left partly
 * unplayed fails the test at teardown.
 */
#include "instruments/motion/MotionCtrl.h"

#include "FakeTickClock.h"
#include "TranscriptPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {
namespace {

using test::FakeTickClock;
using test::TranscriptPort;
using test::TranscriptStep;
using Steps = std::vector<TranscriptStep>;

// Each program run is two CR-ended commands in one write, `Y <code>` and then `X`. The link must
// send both together, because a transcript step matches the whole text.
const std::string kUserBitQuery = "Y 1220\rX\r";
const std::string kHomeCheck = "Y 200\rX\r";
const std::string kHoming = "Y 3\rX\r";
const std::string kCompletion = "? P\r";
const std::string kOpenProfile = "R 200\rS 200\rF 15\r";
const std::string kAfterMoveProfile = "R 255\rS 200\rF 160\r";
// The fields are the read interval, the read time per byte, the read constant, the write time per
// byte and the write constant, in ms. A 99-byte read that stays silent therefore ends after 5 * 99
// + 50 = 545 ms.
const std::string kNormal = "timeouts 20,5,50,50,200";
// Differs from the normal set only in the write constant, raised from 200 ms to 160 s, because the
// controller can hold back the completion query while the stage travels.
const std::string kCompletionWait = "timeouts 20,5,50,50,160000";

// A healthy controller reports some bit; 0 at open is taken as no controller.
constexpr int kReady = 4;
constexpr int kFault = 257; // low byte 1: the fault bit
// 4 | 2 = 6. Bit 2 is what makes a home check report the stage as away; a plain user-bit query
// returns the 6 as an ordinary value.
constexpr int kAway = kReady | 2;

// Builds a complete user-bit reply: the letter, a space, five zero-padded digits and CR. Bits(4)
// gives "B 00004\r", 8 bytes, the count the trace shows as dRead.
std::string Bits(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "B %05d\r", value);
    return text;
}

// One query answered by one complete reply. In a step's reply list each string serves one read, an
// empty string is a silent read, and an empty list means the controller never answers.
TranscriptStep UserBits(int value)
{
    return {kUserBitQuery, {Bits(value)}};
}

// The exchanges of an open on a controller whose stage is at home.
Steps HealthyOpen()
{
    // The three queries have different callers. The first decides whether a controller is there,
    // the second is Execute's fault check after the acknowledged home program, and the third is
    // CheckHome's own, which looks at the home bit. The profile write gets no reply.
    return {UserBits(kReady),
            {kHomeCheck, {"P\r"}},
            UserBits(kReady),
            UserBits(kReady),
            {kOpenProfile, {}}};
}

// Holds one link, its scripted port and everything the link reports through its callbacks. The
// counters and the trace run on until a test resets them, so a test that loops over cases has to
// clear what it compares.
class MotionCtrlTest : public testing::Test {
protected:
    MotionCtrlTest()
    {
        auto owned = std::make_unique<TranscriptPort>(clock);
        // The link takes ownership of the port, so this raw pointer is kept for scripting and
        // inspection. Moving the unique_ptr leaves the object where it is, and the port stays
        // usable after the link has closed it.
        port = owned.get();
        link = std::make_unique<CMotionCtrl>(std::move(owned), clock);
        link->SetTrace([this](const std::string& text) { trace.push_back(text); });
        link->SetProfilerDisconnect([this] { ++disconnects; });
    }

    // Without this check a link that stops too early, for example one that skips the profile write
    // at the end of a move, could still return the expected result.
    void TearDown() override { EXPECT_TRUE(port->ScriptDone()) << "transcript not played out"; }

    // Brings the link to an open state and then drops the log, the read count and the trace of the
    // opening, so later checks see only the test's own traffic. The disconnect count is not reset.
    // ASSERT_TRUE leaves only this helper, not the calling test.
    void OpenHealthy()
    {
        port->Script(HealthyOpen());
        ASSERT_TRUE(link->OpenMotionCtrl("COM3"));
        port->log.clear();
        port->reads = 0;
        trace.clear();
    }

    // The trace texts that are not "Wrote:" or "Read:" lines.
    std::vector<std::string> Failures() const
    {
        std::vector<std::string> failures;
        for (const auto& text : trace) {
            // rfind with position 0 can match only at the start, so this is a prefix test. "Read
            // error: device vanished" has no colon after "Read" and so counts as a failure.
            if (text.rfind("Wrote:", 0) != 0 && text.rfind("Read:", 0) != 0) {
                failures.push_back(text);
            }
        }
        return failures;
    }

    // Compares the whole text. The "Wrote:" and "Read:" lines end in a line feed and the "return"
    // failure texts do not, so the argument must follow suit.
    bool Traced(const std::string& text) const
    {
        return std::find(trace.begin(), trace.end(), text) != trace.end();
    }

    // Shared by the port and the link, so time spent in reads and time slept between them add up
    // on one clock. Declared before the link, it is also destroyed after it.
    FakeTickClock clock;
    TranscriptPort* port = nullptr;
    std::unique_ptr<CMotionCtrl> link;
    std::vector<std::string> trace;
    int disconnects = 0;
};

TEST_F(MotionCtrlTest, OpenSendsTheOpeningSequenceByteForByte)
{
    port->Script(HealthyOpen());

    EXPECT_TRUE(link->OpenMotionCtrl("COM3"));

    const std::vector<std::string> expected = {
        "open COM3",
        "purge",
        kNormal,
        "write " + kUserBitQuery,
        "write " + kHomeCheck,
        "write " + kUserBitQuery,
        "write " + kUserBitQuery,
        "write " + kOpenProfile,
    };
    // The time-outs must be set after the port is opened and before the first query. Comparing the
    // whole log also rules out extra writes between the expected ones.
    EXPECT_EQ(expected, port->log);
    EXPECT_EQ(0, link->MotionState);
    EXPECT_TRUE(link->IsOpen());
    EXPECT_TRUE(Failures().empty());
    EXPECT_TRUE(Traced("Wrote:\"Y 1220\rX\r\"\n"));
    EXPECT_TRUE(Traced("Read:\"B 00004\r\", dRead = 8, retry = 0\n"));
}

// One way an open can end. The result and the fate of the port are separate columns because an
// open can fail and still hold the port.
struct OpenCase {
    const char* name;
    bool portOpens;
    Steps script;
    bool result;
    // Expected MotionState: 0 is no failure, 1 a missing or wrong reply, 2 the fault bit, 3 a
    // stage away from home, 4 an operation without an open port.
    int state;
    bool portHeld;
    int disconnects;
    // The failure texts in the order they are traced. A failure deep in the call chain comes
    // first, followed by those of the callers that pass it on.
    std::vector<std::string> failures;
};

class MotionCtrlOpenTest : public MotionCtrlTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(MotionCtrlOpenTest, EndsWithResultStateAndPort)
{
    const OpenCase& c = GetParam();
    port->openAccepted = c.portOpens;
    port->Script(c.script);

    EXPECT_EQ(c.result, link->OpenMotionCtrl("COM3"));

    EXPECT_EQ(c.state, link->MotionState);
    // IsOpen follows the result of the open, while IsPortOpen follows the port itself. With user
    // bits of 0 the first is false and the second true.
    EXPECT_EQ(c.result, link->IsOpen());
    EXPECT_EQ(c.portHeld, link->IsPortOpen());
    EXPECT_EQ(c.portHeld, port->IsOpen());
    EXPECT_EQ(c.disconnects, disconnects);
    EXPECT_EQ(c.failures, Failures());
}

// In NotAtHomeIsHomed the bits are 6, so CheckHome fails with (4) and the link runs the homing
// program, asks for its completion and reads the bits again. At 4 it writes the profile and
// succeeds, yet the failed home check stays in the trace. A refused port triggers no disconnect,
// whereas silence or a fault on an opened port triggers one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotionCtrlOpenTest,
    testing::Values(
        OpenCase{"PortRefused", false, {}, false, 4, false, 0, {"OpenMotionCtrl return FALSE (1)"}},
        OpenCase{"UserBitsZeroKeepsPort", true, {UserBits(0)}, false, 0, true, 0, {}},
        OpenCase{"Silence",
                 true,
                 {{kUserBitQuery, {}}},
                 false,
                 1,
                 false,
                 1,
                 {"CheckUserBits return 0 (2)"}},
        OpenCase{"NotAtHomeIsHomed",
                 true,
                 {UserBits(kAway),
                  {kHomeCheck, {"P\r"}},
                  UserBits(kAway),
                  UserBits(kAway),
                  {kHoming, {}},
                  {kCompletion, {"P 0\r"}},
                  UserBits(kReady),
                  {kOpenProfile, {}}},
                 true,
                 0,
                 true,
                 0,
                 {"CheckHome return FALSE (4)"}},
        OpenCase{"HomingReportsFault",
                 true,
                 {UserBits(kAway),
                  {kHomeCheck, {"P\r"}},
                  UserBits(kAway),
                  UserBits(kAway),
                  {kHoming, {}},
                  {kCompletion, {"P 0\r"}},
                  UserBits(kFault)},
                 false,
                 2,
                 false,
                 1,
                 {"CheckHome return FALSE (4)", "AutoStart return FALSE",
                  "OpenMotionCtrl return FALSE (3)"}},
        // The fault closes the link inside the home check; the homing that follows finds the
        // port closed.
        OpenCase{"FaultDuringHomeCheck",
                 true,
                 {UserBits(kReady), {kHomeCheck, {"P\r"}}, UserBits(kFault)},
                 false,
                 4,
                 false,
                 1,
                 {"Execute return  (3)", "CheckHome return FALSE (2)", "CheckUserBits return 0 (1)",
                  "OpenMotionCtrl return FALSE (3)"}}),
    [](const testing::TestParamInfo<OpenCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(MotionCtrlTest, ReopenLetsGoOfThePortHeldByAFailedOpen)
{
    // User bits of 0 make the open fail with state 0 and the port still held, which is the
    // situation a second open has to clear up.
    port->Script({UserBits(0)});
    ASSERT_FALSE(link->OpenMotionCtrl("COM3"));
    ASSERT_TRUE(link->IsPortOpen());
    port->Script(HealthyOpen());

    EXPECT_TRUE(link->OpenMotionCtrl("COM3"));

    const auto close = std::find(port->log.begin(), port->log.end(), "close");
    ASSERT_NE(port->log.end(), close);
    // The log still contains the first open, so the search starts from "close". The entry right
    // after it must be the new open, which shows that the old handle is released before the port
    // is requested again.
    EXPECT_EQ("open COM3", *(close + 1));
}

// A home check that finds the stage away leaves state 3 on an open link. Reopening then has
// nothing to do and reports success with a clean state, without touching the port; a link that
// a state-1 failure closed is opened again with the whole opening sequence.
TEST_F(MotionCtrlTest, ReopenAfterAFailedHomeCheck)
{
    OpenHealthy();
    // The two user-bit replies belong to Execute's fault check and to CheckHome's own query. Both
    // carry 6: the fault bit is clear, so the link stays open, and bit 2 is set, so the state
    // becomes 3.
    port->Script({{kHomeCheck, {"P\r"}}, UserBits(kAway), UserBits(kAway)});
    ASSERT_FALSE(link->CheckHome());
    ASSERT_EQ(3, link->MotionState);
    port->log.clear();

    EXPECT_TRUE(link->ReopenIfClosed());
    EXPECT_EQ(0, link->MotionState);
    EXPECT_TRUE(link->FailureText().empty());
    EXPECT_TRUE(link->IsOpen());
    EXPECT_TRUE(port->log.empty());

    // The home check expects the letter P. A wrong letter is final for this program, so one "B"
    // gives state 1 and closes the link without a resend.
    port->Script({{kHomeCheck, {"B\r"}}});
    ASSERT_FALSE(link->CheckHome());
    ASSERT_EQ(1, link->MotionState);
    ASSERT_FALSE(link->IsOpen());
    port->Script(HealthyOpen());

    EXPECT_TRUE(link->ReopenIfClosed());
    EXPECT_EQ(0, link->MotionState);
    EXPECT_TRUE(link->IsOpen());
    // ReopenIfClosed takes no port name, so the link has to remember the one from the earlier
    // open. The log was cleared after that open, so this entry can only come from the reopening.
    EXPECT_NE(port->log.end(), std::find(port->log.begin(), port->log.end(), "open COM3"));
}

// Closing is harmless before any open: it reports success, does not touch the port and does not
// call the disconnect callback.
TEST_F(MotionCtrlTest, CloseOnANeverOpenedLinkChangesNothing)
{
    EXPECT_TRUE(link->CloseMotionCtrl());

    EXPECT_TRUE(port->log.empty());
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(0, disconnects);
    EXPECT_EQ(0, link->MotionState);
    EXPECT_FALSE(link->IsOpen());
}

TEST_F(MotionCtrlTest, MoveSequenceByteForByte)
{
    OpenHealthy();
    port->Script({{"R 0\rS 0\rF 50\r", {}},
                  {"P 1234\r", {}},
                  {kCompletion, {"P 1234\r"}},
                  UserBits(kReady),
                  {kAfterMoveProfile, {}}});
    const std::uint64_t sleptBefore = clock.slept;

    EXPECT_TRUE(link->GoPosition(1234, 1));

    // The long write time-out is set just before the completion query and taken back before the
    // user-bit query, so only the wait for the end of the move may last minutes. The fast profile
    // is written last, once the bits show no fault.
    const std::vector<std::string> expected = {
        "write R 0\rS 0\rF 50\r",     "write P 1234\r", kCompletionWait,
        "write " + kCompletion,       kNormal,          "write " + kUserBitQuery,
        "write " + kAfterMoveProfile,
    };
    EXPECT_EQ(expected, port->log);
    EXPECT_EQ(0, link->MotionState);
    // The move has to sleep at least 100 ms on the clock in addition to any time spent in reads.
    // The bound is a minimum, so longer pauses also pass.
    EXPECT_GE(clock.slept - sleptBefore, 100u);
}

TEST_F(MotionCtrlTest, TheReadIntervalChangesOnlyTheTimeOutsOfTheTraffic)
{
    // The same open and move with the default interval and with interval 0 (reads that wait out
    // their total): the same bytes in the same order, only the interval of the sets differs.
    auto play = [this](std::uint32_t interval) {
        link->SetReadInterval(interval);
        port->log.clear();
        Steps steps = HealthyOpen();
        // The move's exchanges are appended to those of the open, so a single script covers both
        // and any change in their order shows up.
        steps.insert(steps.end(), {{"R 0\rS 0\rF 50\r", {}},
                                   {"P 1234\r", {}},
                                   {kCompletion, {"P 1234\r"}},
                                   UserBits(kReady),
                                   {kAfterMoveProfile, {}}});
        port->Script(steps);
        EXPECT_TRUE(link->OpenMotionCtrl("COM3"));
        EXPECT_TRUE(link->GoPosition(1234, 1));
        EXPECT_EQ(0, link->MotionState);
        link->CloseMotionCtrl();
        // The lambda returns by value, so the caller gets a copy that survives the clearing of the
        // log in the next run. The link is closed first so that it can be opened again with the
        // other interval.
        return port->log;
    };
    const std::vector<std::string> fast = play(kReplyIntervalMs);
    // With an interval a read ends at the reply's line end; interval 0 keeps the whole waits.
    EXPECT_EQ(port->replyEnd, std::optional<char>('\r'));
    std::vector<std::string> waiting = play(0);
    EXPECT_EQ(port->replyEnd, std::nullopt);
    // The loop indexes both logs with the same counter, so the test has to stop here if their
    // lengths differ.
    ASSERT_EQ(fast.size(), waiting.size());
    int sets = 0;
    for (std::size_t i = 0; i < fast.size(); ++i) {
        if (waiting[i].rfind("timeouts 0,", 0) == 0) {
            ++sets;
            // "timeouts 0," is 11 characters long. Replacing it with the default interval makes
            // the entries equal unless some other field differs.
            waiting[i].replace(0, 11, "timeouts 20,");
        }
        EXPECT_EQ(fast[i], waiting[i]) << i;
    }
    // One set belongs to the open, the other two surround the completion query: the long write
    // time-out and the return to the normal one.
    EXPECT_EQ(3, sets);
}

TEST_F(MotionCtrlTest, MoveSendsTheProfileOfItsPreset)
{
    OpenHealthy();
    // Preset 0 uses the same profile that is restored after a move, so its bytes go out twice.
    // Presets 1 to 3 differ only in F, from 50 down to 1. The target of -7 also shows that a
    // negative position is sent with its sign.
    const struct {
        int preset;
        std::string profile;
    } cases[] = {
        {0, "R 255\rS 200\rF 160\r"},
        {1, "R 0\rS 0\rF 50\r"},
        {2, "R 0\rS 0\rF 5\r"},
        {3, "R 0\rS 0\rF 1\r"},
    };
    for (const auto& c : cases) {
        port->log.clear();
        port->Script({{c.profile, {}},
                      {"P -7\r", {}},
                      {kCompletion, {"P -7\r"}},
                      UserBits(kReady),
                      {kAfterMoveProfile, {}}});
        EXPECT_TRUE(link->GoPosition(-7, c.preset)) << "preset " << c.preset;
        EXPECT_EQ("write " + c.profile, port->log.front()) << "preset " << c.preset;
    }
}

TEST_F(MotionCtrlTest, MoveWithoutValidPresetSendsNothing)
{
    OpenHealthy();
    // Preset -1 counts as success although nothing moves. Other values outside 0 to 3 are refused
    // with a trace text, but they leave the state at 0 and the link open, because the controller
    // did nothing wrong.
    const struct {
        int preset;
        bool result;
        std::vector<std::string> failures;
    } cases[] = {
        {-1, true, {}},
        {4, false, {"GoPosition return FALSE (2)"}},
        {-2, false, {"GoPosition return FALSE (2)"}},
    };
    for (const auto& c : cases) {
        trace.clear();
        EXPECT_EQ(c.result, link->GoPosition(500, c.preset)) << "preset " << c.preset;
        EXPECT_EQ(0, link->MotionState) << "preset " << c.preset;
        EXPECT_EQ(c.failures, Failures()) << "preset " << c.preset;
    }
    EXPECT_TRUE(port->log.empty());
    EXPECT_TRUE(link->IsOpen());
}

TEST_F(MotionCtrlTest, MoveReportingTheFaultBitClosesTheLink)
{
    OpenHealthy();
    // The script ends at the user bits: with the fault bit set, the link closes without writing
    // the after-move profile. The first step is that same text only because it is also the profile
    // of preset 0.
    port->Script(
        {{kAfterMoveProfile, {}}, {"P 5000\r", {}}, {kCompletion, {"P 5000\r"}}, UserBits(kFault)});

    EXPECT_FALSE(link->GoPosition(5000, 0));

    EXPECT_EQ(2, link->MotionState);
    EXPECT_FALSE(link->IsOpen());
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(1, disconnects);
    EXPECT_EQ(std::vector<std::string>{"GoPosition return FALSE (4)"}, Failures());
}

// The controller holds the completion query back past the 160 s write limit; the move then
// ends as the user bits say.
// A move whose end the controller never confirms is no move: the stage may still travel, so the
// move fails, the link closes (a late answer would pass for the next reply) and no user-bit query
// follows; the failure names the unconfirmed end.
TEST_F(MotionCtrlTest, AMoveWhoseEndIsNotConfirmedFailsAndClosesTheLink)
{
    const struct {
        const char* name;
        bool writeAccepted;
        // Lower bound for the time on the clock. A query held back uses up the 160 s write
        // time-out and then the 10 s reply wait; a query that is written but not answered costs
        // only the reply wait.
        std::uint64_t atLeastMs;
    } cases[] = {{"QueryHeldBeyondTheWriteTimeOut", false, 160000u + 10000u},
                 {"QueryNeverAnswered", true, 10000u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenHealthy();
        // The first case has already raised the count and closed the link. OpenHealthy opens it
        // again but leaves the counter alone, so it is reset here.
        disconnects = 0;
        TranscriptStep completion{kCompletion, {}};
        completion.writeAccepted = c.writeAccepted;
        port->Script({{"R 0\rS 0\rF 1\r", {}}, {"P 3\r", {}}, completion});
        const std::uint64_t start = clock.now;

        EXPECT_FALSE(link->GoPosition(3, 3));

        EXPECT_EQ(1, link->MotionState);
        EXPECT_FALSE(link->IsPortOpen());
        EXPECT_EQ(1, disconnects);
        EXPECT_GE(clock.now - start, c.atLeastMs);
        EXPECT_TRUE(Traced("GoPosition return FALSE (5)"));
        EXPECT_NE(std::string::npos, link->FailureText().find("end of its move"));
        // OpenHealthy cleared the log after the opening queries, so any user-bit query found here
        // would have been sent after the unconfirmed move.
        EXPECT_EQ(port->log.end(),
                  std::find(port->log.begin(), port->log.end(), "write " + kUserBitQuery));
    }
}

TEST_F(MotionCtrlTest, SilenceEndsTheReplyWaitAfterTenSeconds)
{
    OpenHealthy();
    port->Script({{kUserBitQuery, {}}});
    const std::uint64_t start = clock.now;

    EXPECT_EQ(0, link->CheckUserBits());

    // Each silent read costs 50 + 5 * 99 ms, each retry pauses 100 ms.
    EXPECT_EQ(10320u, clock.now - start);
    EXPECT_EQ(16, port->reads);
    EXPECT_TRUE(Traced("Read:\"\", dRead = 0, retry = 16\n"));
    EXPECT_EQ(1, link->MotionState);
    EXPECT_FALSE(link->IsPortOpen());
    EXPECT_EQ(1, disconnects);
}

TEST_F(MotionCtrlTest, ReplyAfterSomeSilentReadsIsTaken)
{
    OpenHealthy();
    // The two empty strings are two silent reads, so the reply arrives on the third and the trace
    // shows retry = 2. The query itself is written once; only the read is repeated.
    port->Script({{kUserBitQuery, {"", "", Bits(kReady)}}});

    EXPECT_EQ(kReady, link->CheckUserBits());

    EXPECT_TRUE(Traced("Read:\"B 00004\r\", dRead = 8, retry = 2\n"));
    EXPECT_EQ(0, link->MotionState);
}

// One user-bit query with all its attempts. The value is what CheckUserBits returns, which is the
// low byte of the reported number.
struct UserBitCase {
    const char* name;
    Steps script;
    int value;
    int state;
};

class MotionCtrlUserBitTest : public MotionCtrlTest,
                              public testing::WithParamInterface<UserBitCase> {};

TEST_P(MotionCtrlUserBitTest, QueryEndsWithValueAndState)
{
    const UserBitCase& c = GetParam();
    OpenHealthy();
    port->Script(c.script);

    EXPECT_EQ(c.value, link->CheckUserBits());

    EXPECT_EQ(c.state, link->MotionState);
    // Every state other than 0 in these cases closes the port and disconnects the profiler exactly
    // once, however many attempts came before.
    EXPECT_EQ(c.state == 0, link->IsPortOpen());
    EXPECT_EQ(c.state == 0 ? 0 : 1, disconnects);
    if (c.state != 0) {
        EXPECT_EQ(std::vector<std::string>{"CheckUserBits return 0 (2)"}, Failures());
    }
}

// A query whose write the port does not accept. It has no replies, and the script allows no second
// attempt, so the link must give up at once.
TranscriptStep RefusedWrite()
{
    TranscriptStep step{kUserBitQuery, {}};
    step.writeAccepted = false;
    return step;
}

// A wrong letter or a short reply is retried up to three attempts, but silence or a refused write
// ends the query immediately. LowByteOf257 returns 257 - 256 = 1 with state 0: the query does not
// judge the fault bit, its callers do.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotionCtrlUserBitTest,
    testing::Values(
        UserBitCase{"Complete", {UserBits(6)}, 6, 0},
        UserBitCase{"LowByteOf257", {UserBits(257)}, 1, 0},
        UserBitCase{"WrongLetterRetried", {{kUserBitQuery, {"Z 00000\r"}}, UserBits(6)}, 6, 0},
        UserBitCase{"ThreeWrongLetters",
                    {{kUserBitQuery, {"N\r"}}, {kUserBitQuery, {"P\r"}}, {kUserBitQuery, {"Z\r"}}},
                    0,
                    1},
        // A reply cut short: its rest arrives as stale bytes, read and dropped before the
        // next attempt.
        UserBitCase{
            "TooShortThenComplete", {{kUserBitQuery, {"B", " 00006\r"}}, UserBits(2)}, 2, 0},
        UserBitCase{
            "FourDigitsThenComplete", {{kUserBitQuery, {"B 0025", "7\r"}}, UserBits(257)}, 1, 0},
        // Three incomplete replies: the last one's field is read as it stands.
        UserBitCase{
            "ThreeIncomplete",
            {{kUserBitQuery, {"B 12\r"}}, {kUserBitQuery, {"B 12\r"}}, {kUserBitQuery, {"B 12\r"}}},
            12,
            0},
        UserBitCase{
            "NoReplyOnSecondAttempt", {{kUserBitQuery, {"X\r"}}, {kUserBitQuery, {}}}, 0, 1},
        UserBitCase{"WriteRefused", {RefusedWrite()}, 0, 1}),
    [](const testing::TestParamInfo<UserBitCase>& caseInfo) { return caseInfo.param.name; });

// One run of a controller program. An empty reply stands for failure, but a non-empty one does not
// prove success, so the state is listed separately.
struct ExecuteCase {
    const char* name;
    int code;
    Steps script;
    std::string reply;
    int state;
    // How often the program itself must be sent. This tells programs that are resent after a wrong
    // letter from those that get a single attempt.
    int programWrites;
};

class MotionCtrlExecuteTest : public MotionCtrlTest,
                              public testing::WithParamInterface<ExecuteCase> {};

TEST_P(MotionCtrlExecuteTest, ProgramEndsWithReplyAndState)
{
    const ExecuteCase& c = GetParam();
    OpenHealthy();
    port->Script(c.script);

    EXPECT_EQ(c.reply, link->Execute(c.code));

    EXPECT_EQ(c.state, link->MotionState);
    EXPECT_EQ(c.state == 0, link->IsPortOpen());
    EXPECT_EQ(c.state == 0 ? 0 : 1, disconnects);
    const auto writes = port->Writes();
    EXPECT_EQ(c.programWrites,
              std::count(writes.begin(), writes.end(), "Y " + std::to_string(c.code) + "\rX\r"));
}

// The expected letter depends on the code: N for 300 and 1200, P for 200. Program 1200 is sent up
// to three times, while 200 fails on its first wrong letter. UserBitQueryFails returns "P\r"
// although the link has closed with state 1, so a caller must look at MotionState as well as the
// reply.
INSTANTIATE_TEST_SUITE_P(
    Cases, MotionCtrlExecuteTest,
    testing::Values(
        ExecuteCase{
            "Acknowledged", 300, {{"Y 300\rX\r", {"N 300\r"}}, UserBits(kReady)}, "N 300\r", 0, 1},
        ExecuteCase{"WrongLetterOnceIsFinal", 200, {{kHomeCheck, {"N\r"}}}, "", 1, 1},
        ExecuteCase{"NoReply", 240, {{"Y 240\rX\r", {}}}, "", 1, 1},
        ExecuteCase{"ResentUntilAcknowledged",
                    1200,
                    {{"Y 1200\rX\r", {"P\r"}},
                     {"Y 1200\rX\r", {"B\r"}},
                     {"Y 1200\rX\r", {"N\r"}},
                     UserBits(kReady)},
                    "N\r",
                    0,
                    3},
        ExecuteCase{"ThreeWrongLetters",
                    1200,
                    {{"Y 1200\rX\r", {"P\r"}}, {"Y 1200\rX\r", {"P\r"}}, {"Y 1200\rX\r", {"P\r"}}},
                    "",
                    1,
                    3},
        ExecuteCase{"FaultBitAfterward", 200, {{kHomeCheck, {"P\r"}}, UserBits(kFault)}, "", 2, 1},
        // The user-bit query fails after a good acknowledgement: the reply still comes back.
        ExecuteCase{
            "UserBitQueryFails", 200, {{kHomeCheck, {"P\r"}}, {kUserBitQuery, {}}}, "P\r", 1, 1},
        ExecuteCase{"CodeWithoutLetter", 3, {{kHoming, {"P\r"}}}, "", 1, 1}),
    [](const testing::TestParamInfo<ExecuteCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(MotionCtrlTest, HomeCheck)
{
    const struct {
        const char* name;
        Steps script;
        bool result;
        int state;
        bool portHeld;
        std::vector<std::string> failures;
    } cases[] = {
        {"AtHome", {{kHomeCheck, {"P\r"}}, UserBits(kReady), UserBits(kReady)}, true, 0, true, {}},
        {"NotAtHome",
         {{kHomeCheck, {"P\r"}}, UserBits(kAway), UserBits(kAway)},
         false,
         3,
         true,
         {"CheckHome return FALSE (4)"}},
        {"FaultOnSecondQuery",
         {{kHomeCheck, {"P\r"}}, UserBits(kReady), UserBits(kFault)},
         false,
         2,
         false,
         {"CheckHome return FALSE (3)"}},
        {"WrongAcknowledgement",
         {{kHomeCheck, {"B\r"}}},
         false,
         1,
         false,
         {"Execute return  (2)", "CheckHome return FALSE (2)"}},
        {"SecondQuerySilent",
         {{kHomeCheck, {"P\r"}}, UserBits(kReady), {kUserBitQuery, {}}},
         false,
         1,
         false,
         {"CheckUserBits return 0 (2)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one link, and a case that ends in state 1 or 2 closes it. Only then is
        // it opened again; after state 3 the port is still held and the next case goes on with it.
        if (!link->IsPortOpen()) {
            port->Script(HealthyOpen());
            ASSERT_TRUE(link->OpenMotionCtrl("COM3"));
        }
        trace.clear();
        port->Script(c.script);

        EXPECT_EQ(c.result, link->CheckHome());

        EXPECT_EQ(c.state, link->MotionState);
        EXPECT_EQ(c.portHeld, link->IsPortOpen());
        EXPECT_EQ(c.failures, Failures());
        // Checked for each case, because the teardown sees only the state after the last one.
        EXPECT_TRUE(port->ScriptDone());
    }
}

TEST_F(MotionCtrlTest, OperationsOnAClosedLinkTouchNoPort)
{
    CMotionCtrl& m = *link;
    const struct {
        const char* name;
        // Returns true when the operation reports failure in its own way: 0, an empty string or
        // false.
        std::function<bool()> fails;
        const char* failure;
    } cases[] = {
        {"CheckUserBits", [&] { return m.CheckUserBits() == 0; }, "CheckUserBits return 0 (1)"},
        {"Execute", [&] { return m.Execute(200).empty(); }, "Execute return  (1)"},
        {"CheckHome", [&] { return !m.CheckHome(); }, "CheckHome return FALSE (1)"},
        {"GoPosition", [&] { return !m.GoPosition(100, -1); }, "GoPosition return FALSE (1)"},
        // The homing run has no port check of its own: the user-bit query reports it.
        {"AutoStart", [&] { return !m.AutoStart(); }, "CheckUserBits return 0 (1)"},
    };
    for (const auto& c : cases) {
        trace.clear();
        EXPECT_TRUE(c.fails()) << c.name;
        EXPECT_EQ(4, m.MotionState) << c.name;
        // The trace must hold exactly this one text, so there is neither a "Wrote:" line nor a
        // second failure from a caller.
        EXPECT_EQ(std::vector<std::string>{c.failure}, trace) << c.name;
    }
    char buffer[100] = {};
    // The lower-level calls have to refuse by themselves too, since the operations above are built
    // from writes, time-out sets and reads.
    EXPECT_FALSE(m.WriteCommand("P 1\r"));
    EXPECT_FALSE(m.SetTimeouts(0, 5, 50, 50, 200));
    EXPECT_FALSE(m.WaitMotionEnd());
    EXPECT_EQ(0, m.ReadReply(buffer, 99, true));
    EXPECT_TRUE(port->log.empty());
    EXPECT_EQ(0, disconnects);
}

TEST_F(MotionCtrlTest, AutoStartHomesAndWaits)
{
    OpenHealthy();
    // The homing program is given no reply because its start is not acknowledged. Its end is
    // learned from the completion query, as with a move, and the user bits then decide the result.
    port->Script({{kHoming, {}}, {kCompletion, {"P 0\r"}}, UserBits(kReady)});

    EXPECT_TRUE(link->AutoStart());

    const std::vector<std::string> expected = {"write " + kHoming, kCompletionWait,
                                               "write " + kCompletion, kNormal,
                                               "write " + kUserBitQuery};
    EXPECT_EQ(expected, port->log);
    EXPECT_EQ(0, link->MotionState);
}

// A device that disappears is a controller that does not answer: the link closes and the
// profiler is disconnected, without waiting out the reply time.
TEST_F(MotionCtrlTest, VanishedPortIsNoReply)
{
    const struct {
        const char* name;
        bool vanishBefore;
        Steps script;
        const char* failure;
    } cases[] = {
        {"DuringReplyWait", false, {{kHomeCheck, {}, true, true}}, "Execute return  (2)"},
        {"BeforeMove", true, {}, "GoPosition return FALSE (5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new port and link, wired as in the fixture's constructor, so a vanished
        // device does not carry over into the next one. The raw pointer has to be replaced
        // together with the link that owns the port.
        auto owned = std::make_unique<TranscriptPort>(clock);
        port = owned.get();
        link = std::make_unique<CMotionCtrl>(std::move(owned), clock);
        link->SetTrace([this](const std::string& text) { trace.push_back(text); });
        link->SetProfilerDisconnect([this] { ++disconnects; });
        disconnects = 0;
        OpenHealthy();
        port->Script(c.script);
        if (c.vanishBefore) {
            port->Vanish();
        }
        const std::uint64_t start = clock.now;

        if (c.vanishBefore) {
            EXPECT_FALSE(link->GoPosition(800, 0));
        } else {
            EXPECT_EQ("", link->Execute(200));
        }

        EXPECT_EQ(1, link->MotionState);
        EXPECT_FALSE(link->IsPortOpen());
        EXPECT_FALSE(port->IsOpen());
        EXPECT_EQ(1, disconnects);
        EXPECT_TRUE(Traced(c.failure));
        EXPECT_TRUE(Traced("Read error: device vanished\n"));
        // Ten seconds is the normal reply wait, so staying below it shows that the link gives up
        // on the read error instead of retrying until the time runs out.
        EXPECT_LT(clock.now - start, 10000u);
    }
}

TEST_F(MotionCtrlTest, FailureWithoutProfilerDisconnectIsHarmless)
{
    OpenHealthy();
    // Clears the callback, so the failure path has to cope with having nothing to call. The three
    // wrong letters below use up the attempts and lead into that path with state 1.
    link->SetProfilerDisconnect(nullptr);
    port->Script({{kUserBitQuery, {"Q\r"}}, {kUserBitQuery, {"Q\r"}}, {kUserBitQuery, {"Q\r"}}});

    EXPECT_EQ(0, link->CheckUserBits());
    EXPECT_EQ(1, link->MotionState);
    EXPECT_EQ(0, disconnects);
}

} // namespace
} // namespace zel
