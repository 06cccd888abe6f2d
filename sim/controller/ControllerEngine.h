#pragma once
// The motion controller's command interpreter as a pure byte-in / byte-out engine: it takes the
// bytes a client wrote, cut anywhere, runs the commands on a Stage and queues the reply bytes.
// It knows nothing of terminals or threads; the front end feeds it, polls it when the stage's
// motion ends and writes what it produced.
//
// Commands end with a carriage return (line feeds and surrounding blanks are ignored):
//   "Y n" selects program n, "X" runs it; "P n" starts an absolute move to step n; "R n",
//   "S n", "F n" set the motion profile bytes (0 to 255); "? P" is the completion query.
// Replies, each ended by a carriage return:
//   programs 200, 220, 240: "P";  300 to 560 in steps of 20 and 1200: "N";
//   program 1220: "B=" and the user bits as five decimal characters, right-aligned with leading
//   blanks ("B=    4\r");  program 3 starts the homing run and answers nothing;
//   any other program, or "X" with no program selected: "E".
//   "? P" answers the position in steps ("12345\r"), but only once the stage has stopped; the
//   commands after it wait behind it, as on the real controller.
// Moves, profile commands and unknown or malformed lines answer nothing.
//
// User bits: bit 0 fault (a move ran into the end of the rail, or the fault switch), bit 1 not
// at home (moving, away from step 0, or never homed), bit 2 ready, always set while the
// controller is powered. A healthy controller at home therefore reports 4.
#include "sim/controller/Stage.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Ways to make the controller misbehave on purpose; any of them may change at any time.
struct ControllerFaults {
    bool silent = false;               // commands still act, but no byte is ever answered
    bool wrongLetter = false;          // acknowledgements carry the wrong letter (P<->N, B->P)
    bool faultBit = false;             // user bit 0 stays set
    bool stuckNotHome = false;         // user bit 1 stays set, even after homing
    bool completionUnanswered = false; // the completion query is swallowed without an answer
    bool garbage = false;              // every reply is preceded by a few bytes of line noise
};

// The switches by name: "silent", "wrong-letter", "fault-bit", "stuck-not-home",
// "no-completion", "garbage". False for a name that is none of them.
bool SetControllerFault(ControllerFaults& faults, std::string_view name, bool on);
bool ControllerFaultIsSet(const ControllerFaults& faults, std::string_view name, bool& on);
const std::vector<std::string_view>& ControllerFaultNames();

class ControllerEngine {
public:
    static constexpr unsigned kBitFault = 0x01;
    static constexpr unsigned kBitNotHome = 0x02;
    static constexpr unsigned kBitReady = 0x04;
    // The bytes sent ahead of each reply while the garbage fault is on.
    static constexpr std::string_view kGarbage = "\x7f#~";
    // Longest command line kept; longer ones are dropped up to their carriage return.
    static constexpr std::size_t kMaxLine = 64;

    explicit ControllerEngine(Stage& stage);

    // Takes bytes written by the client and runs every complete command that is not held back.
    void Feed(std::string_view bytes);
    // Lets time-dependent work finish: answers a held completion query once the stage stopped
    // and runs the commands queued behind it.
    void Poll();
    // Forgets a command line that was cut off (its client went away before the carriage
    // return); whole commands already taken still run.
    void DiscardPartialInput();
    // The reply bytes produced so far; the engine forgets them.
    std::string TakeOutput();

    // True while a completion query (and whatever came after it) waits for the stage.
    bool WaitsForStage() const { return m_waiting; }
    // True while the stage moves or homes: the client's writes may be held back meanwhile.
    bool StageMoving() const { return m_stage.IsMoving(); }
    // Clock time at which Poll has something to do, if anything waits.
    std::optional<double> WakeTime() const;

    unsigned UserBits() const;
    void SetFaults(const ControllerFaults& faults) { m_faults = faults; }
    const ControllerFaults& Faults() const { return m_faults; }

    // Receives one escaped line per command taken and per reply given ("in: \"P 100\\r\"",
    // "out: \"P\\r\""), for debug logs.
    void SetTrace(std::function<void(const std::string&)> trace) { m_trace = std::move(trace); }

    Stage& GetStage() { return m_stage; }
    const Stage& GetStage() const { return m_stage; }

private:
    void RunQueued();
    void Run(const std::string& line);
    void RunProgram();
    void AnswerCompletion();
    void Reply(std::string text);
    void Trace(std::string_view direction, std::string_view bytes);

    Stage& m_stage;
    ControllerFaults m_faults;
    std::string m_partial;
    bool m_discarding = false;
    std::deque<std::string> m_lines;
    bool m_waiting = false;
    std::optional<long> m_program;
    std::string m_output;
    std::function<void(const std::string&)> m_trace;
};

// C-style escaping of bytes for traces: \r, \n, \t, \\, \" and \xNN for other non-printables.
std::string EscapeBytes(std::string_view bytes);

} // namespace zel
