/*
 * Cuts the client's bytes into lines at carriage returns, queues them and runs them in order on
 * the stage, collecting replies in a buffer that the front end takes away. A completion query that
 * meets a moving stage raises the waiting flag, which stops the queue until Poll finds the stage
 * at rest. Feed and Poll both end by running whatever the flag lets through. Replies all leave
 * through one function, where the silent and garbage faults act. Nothing here locks, so the caller
 * has to serialise its calls.
 */
#include "sim/controller/ControllerEngine.h"

#include <cctype>
#include <climits>
#include <cstdio>

namespace zel {

namespace {

std::string Trim(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

// A whole signed decimal number with optional blanks in front; nothing may follow it.
std::optional<long> ParseNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Blanks or a sign alone are no number, so "P" and "P -" are both refused.
    if (i == text.size()) {
        return std::nullopt;
    }
    long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. The limit applies to
        // the magnitude, so the most negative long is refused as well.
        if (value > (LONG_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// Blanks around the letter are optional: "?P" and "? P" both match, while "? P 1" does not.
bool IsCompletionQuery(std::string_view line)
{
    if (line.empty() || line[0] != '?') {
        return false;
    }
    return Trim(line.substr(1)) == "P";
}

// The acknowledgement letter of a program, 0 for the homing run, 'E' for codes it does not know.
// The client's table of the same letters (instruments/motion/MotionProtocol) is written again here
// on purpose: the bench stands for the controller, so it must not share the client's protocol
// code, or a mistake in that table would pass every test against the bench.
char AcknowledgementOf(long code)
{
    if (code == 3) {
        return 0;
    }
    if (code == 200 || code == 220 || code == 240) {
        return 'P';
    }
    // Inside the range only multiples of 20 count: 320 gives 'N', but 310 falls through to 'E'.
    if ((code >= 300 && code <= 560 && code % 20 == 0) || code == 1200) {
        return 'N';
    }
    if (code == 1220) {
        return 'B';
    }
    return 'E';
}

// An 'E' stays as it is even with the wrong-letter fault on.
char WrongLetterFor(char letter)
{
    switch (letter) {
    case 'P':
        return 'N';
    case 'N':
    case 'B':
        return 'P';
    default:
        return letter;
    }
}

struct FaultName {
    std::string_view name;
    bool ControllerFaults::*flag;
};

// The lookup, the query and the name list all walk this table, so a switch added here is known to
// all three.
const FaultName kFaultNames[] = {
    {"silent", &ControllerFaults::silent},
    {"wrong-letter", &ControllerFaults::wrongLetter},
    {"fault-bit", &ControllerFaults::faultBit},
    {"stuck-not-home", &ControllerFaults::stuckNotHome},
    {"no-completion", &ControllerFaults::completionUnanswered},
    {"garbage", &ControllerFaults::garbage},
};

} // namespace

bool SetControllerFault(ControllerFaults& faults, std::string_view name, bool on)
{
    for (const FaultName& f : kFaultNames) {
        if (f.name == name) {
            faults.*f.flag = on;
            return true;
        }
    }
    return false;
}

bool ControllerFaultIsSet(const ControllerFaults& faults, std::string_view name, bool& on)
{
    for (const FaultName& f : kFaultNames) {
        if (f.name == name) {
            on = faults.*f.flag;
            return true;
        }
    }
    return false;
}

const std::vector<std::string_view>& ControllerFaultNames()
{
    // Built once, on the first call; the views point at string literals and stay valid for the
    // whole run.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> list;
        for (const FaultName& f : kFaultNames) {
            list.push_back(f.name);
        }
        return list;
    }();
    return names;
}

std::string EscapeBytes(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        default:
            // The cast matters: isprint is undefined for negative values, which bytes from 0x80 up
            // become where char is signed.
            if (std::isprint(static_cast<unsigned char>(c))) {
                out += c;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                out += hex;
            }
        }
    }
    return out;
}

ControllerEngine::ControllerEngine(Stage& stage) : m_stage(stage) {}

void ControllerEngine::Feed(std::string_view bytes)
{
    for (const char c : bytes) {
        if (c == '\r') {
            // This carriage return ends an overlong line, whose start is already gone, so nothing
            // is queued for it.
            if (m_discarding) {
                m_discarding = false;
            } else {
                m_lines.push_back(m_partial);
            }
            m_partial.clear();
        } else if (c == '\n' || m_discarding) {
            // Line feeds vanish wherever they stand, so "\r\n" endings do not yield an extra line.
            continue;
        } else if (m_partial.size() >= kMaxLine) {
            // A line of exactly 64 bytes still passes; the 65th byte throws away the whole line,
            // so a truncated command can never run.
            Trace("drop", "overlong command line");
            m_partial.clear();
            m_discarding = true;
        } else {
            m_partial += c;
        }
    }
    RunQueued();
}

void ControllerEngine::Poll()
{
    if (m_waiting && !m_stage.IsMoving()) {
        // Cleared before the queue runs, or the commands behind the query would stay held. A later
        // query in the queue can set it again.
        m_waiting = false;
        AnswerCompletion();
    }
    RunQueued();
}

void ControllerEngine::AnswerCompletion()
{
    // Only the answer is lost: the hold is over by now, so the commands behind the query still
    // run.
    if (m_faults.completionUnanswered) {
        Trace("swallow", "? P\r");
    } else {
        Reply(std::to_string(m_stage.Steps()) + "\r");
    }
}

void ControllerEngine::DiscardPartialInput()
{
    m_partial.clear();
    m_discarding = false;
}

std::string ControllerEngine::TakeOutput()
{
    std::string out;
    out.swap(m_output);
    return out;
}

std::optional<double> ControllerEngine::WakeTime() const
{
    // Reported for any motion, not just for a held query, so that the front end also wakes to
    // release the client's writes when the stage stops.
    if (!m_stage.IsMoving()) {
        return std::nullopt;
    }
    return m_stage.MotionEndTime();
}

unsigned ControllerEngine::UserBits() const
{
    // The bits add up: a healthy controller away from home reports 4 + 2 = 6, and with a fault 7.
    unsigned bits = kBitReady;
    if (m_faults.faultBit || m_stage.TravelFault()) {
        bits |= kBitFault;
    }
    if (m_faults.stuckNotHome || !m_stage.AtHome()) {
        bits |= kBitNotHome;
    }
    return bits;
}

void ControllerEngine::RunQueued()
{
    // The flag is tested again for each line, since a completion query just run may have raised
    // it.
    while (!m_waiting && !m_lines.empty()) {
        const std::string line = Trim(m_lines.front());
        m_lines.pop_front();
        if (!line.empty()) {
            Trace("in", line + "\r");
            Run(line);
        }
    }
}

void ControllerEngine::Run(const std::string& line)
{
    if (IsCompletionQuery(line)) {
        if (m_stage.IsMoving()) {
            m_waiting = true;
        } else {
            AnswerCompletion();
        }
        return;
    }
    const char command = line[0];
    const std::string_view rest = std::string_view(line).substr(1);
    // Only a bare "X" runs the program. "X 5" goes on to the number parser and ends up ignored in
    // the switch.
    if (command == 'X' && Trim(rest).empty()) {
        RunProgram();
        return;
    }
    const std::optional<long> value = ParseNumber(rest);
    if (!value) {
        Trace("ignore", line);
        return;
    }
    switch (command) {
    case 'Y':
        m_program = *value;
        break;
    case 'P':
        m_stage.MoveTo(*value);
        break;
    case 'R':
    case 'S':
    case 'F': {
        // Checked before the cast, which would otherwise wrap 256 to 0.
        if (*value < 0 || *value > 255) {
            Trace("ignore", line);
            break;
        }
        // Each command changes one byte, so the current profile is read first and the other two
        // are written back unchanged.
        MotionProfile profile = m_stage.Profile();
        const auto byte = static_cast<std::uint8_t>(*value);
        (command == 'R' ? profile.r : command == 'S' ? profile.s : profile.f) = byte;
        m_stage.SetProfile(profile);
        break;
    }
    default:
        Trace("ignore", line);
    }
}

void ControllerEngine::RunProgram()
{
    // The selection survives a run, so repeated "X" commands run the same program again.
    if (!m_program) {
        Reply("E\r");
        return;
    }
    char letter = AcknowledgementOf(*m_program);
    // Homing sends no acknowledgement, so it leaves before the wrong-letter fault can apply.
    if (letter == 0) {
        m_stage.Home();
        return;
    }
    if (m_faults.wrongLetter) {
        letter = WrongLetterFor(letter);
    }
    // Decided by the program, not by the letter: with the wrong-letter fault the reply keeps its
    // form and reads "P=    4" instead of "B=    4".
    if (*m_program == 1220) {
        char text[16];
        std::snprintf(text, sizeof text, "%c=%5u\r", letter, UserBits());
        Reply(text);
    } else {
        Reply(std::string(1, letter) + "\r");
    }
}

void ControllerEngine::Reply(std::string text)
{
    // Tested ahead of the garbage fault, so with both set not even the noise is sent. The command
    // itself has already acted.
    if (m_faults.silent) {
        Trace("silent", text);
        return;
    }
    if (m_faults.garbage) {
        text.insert(0, kGarbage);
    }
    Trace("out", text);
    m_output += text;
}

void ControllerEngine::Trace(std::string_view direction, std::string_view bytes)
{
    if (m_trace) {
        m_trace(std::string(direction) + ": \"" + EscapeBytes(bytes) + "\"");
    }
}

} // namespace zel
