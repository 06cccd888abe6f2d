#include "instruments/motion/MotionCtrl.h"

#include "instruments/motion/MotionProtocol.h"

#include <cstring>
#include <string_view>

namespace zel {

namespace {

constexpr std::uint64_t kReplyWaitMs = 10000;
constexpr std::uint32_t kRetryPauseMs = 100;
constexpr std::uint32_t kSettleMs = 100;
constexpr std::size_t kReplyBufferSize = 100;
// One less than the buffer, because ReadReply adds a zero byte: 99 bytes fill indexes 0 to 98 and
// the terminator takes 99.
constexpr std::size_t kReplyBytes = 99;
constexpr std::size_t kCompletionReplyBytes = 20;
constexpr int kUserBitAttempts = 3;

constexpr const char* kTextNoReply = "the motion controller did not answer";
constexpr const char* kTextWrongReply = "the motion controller's reply was not the expected one";
constexpr const char* kTextFaultBit = "the motion controller reports a fault (user bit 0)";
constexpr const char* kTextClosed = "the link to the motion controller is closed";
constexpr const char* kTextNoCompletion =
    "the stage did not report the end of its move within the reply wait";

} // namespace

CMotionCtrl::CMotionCtrl(std::unique_ptr<BytePort> port, TickClock& clock)
    : m_port(std::move(port)), m_clock(clock), m_trace(DefaultMotionTrace())
{
}

CMotionCtrl::~CMotionCtrl()
{
    if (m_bPortOpen) {
        m_port->Close();
    }
}

void CMotionCtrl::Trace(const std::string& text)
{
    if (m_trace) {
        m_trace(text);
    }
}

void CMotionCtrl::Fail(std::int32_t state, const char* text, std::string failure)
{
    // Closing comes first because CloseMotionCtrl clears MotionState and m_failure, which would
    // wipe out a reason set earlier. The disconnect hook therefore runs with the port closed and
    // MotionState 0; the state is set after it returns.
    CloseMotionCtrl();
    m_failure = std::move(failure);
    if (m_profilerDisconnect) {
        m_profilerDisconnect();
    }
    MotionState = state;
    Trace(text);
}

bool CMotionCtrl::ApplyTimeouts(const PortTimeouts& t)
{
    return SetTimeouts(m_readInterval, t.readTotalMultiplier, t.readTotalConstant,
                       t.writeTotalMultiplier, t.writeTotalConstant);
}

bool CMotionCtrl::OpenMotionCtrl(const std::string& portName)
{
    // A port still held from an earlier open is let go first; opening the device a second time
    // would fail on the exclusive open and leave the old one behind.
    if (m_bPortOpen) {
        m_port->Close();
        m_bPortOpen = false;
    }
    m_bOpen = false;
    MotionState = 0;
    m_failure.clear();
    // Kept even when the open fails below, so ReopenIfClosed can try the same name again.
    m_portName = portName;

    // The port's own Open applies the line settings: 9600 baud, 8N1, output flow control on CTS.
    if (m_port == nullptr || !m_port->Open(portName)) {
        SetFailure("cannot open the port " + portName +
                   (m_port ? ": " + m_port->LastError() : std::string()));
        MotionState = 4;
        Trace("OpenMotionCtrl return FALSE (1)");
        return false;
    }
    m_port->Purge();
    if (!m_port->IsOpen()) {
        m_port->Close();
        SetFailure("the port " + portName + " closed while it was set up");
        MotionState = 4;
        Trace("OpenMotionCtrl return FALSE (2)");
        return false;
    }
    // Must precede the calls below: SetTimeouts, WriteCommand and ReadReply refuse to work while
    // it is false.
    m_bPortOpen = true;
    // Every reply the controller sends is one line: with a read interval, a read ends at its
    // carriage return. The interval stays the bound for a reply that is cut in chunks or lacks
    // its line end, and interval 0 keeps the whole waits.
    m_port->SetReplyEnd(m_readInterval != 0 ? std::optional<char>(kReplyEnd) : std::nullopt);
    ApplyTimeouts(kNormalTimeouts);

    // Zero has two meanings. With MotionState 0 the controller answered with the value 0, so a
    // text is set and the port stays held; otherwise CheckUserBits has already recorded the
    // failure and closed the link.
    if (CheckUserBits() == 0) {
        if (MotionState == 0) {
            SetFailure("the motion controller on " + portName + " reports no user bits");
        }
        return false;
    }
    // False covers both a stage away from home and a failed query. AutoStart clears the state on
    // entry, so the MotionState tested after it belongs to the homing run.
    if (!CheckHome()) {
        AutoStart();
        if (MotionState != 0) {
            Trace("OpenMotionCtrl return FALSE (3)");
            return false;
        }
    }
    SetSpeed(kSpeedAfterOpen.r, kSpeedAfterOpen.s, kSpeedAfterOpen.f);
    m_bOpen = true;
    return true;
}

bool CMotionCtrl::PortVanished() const
{
    return m_bPortOpen && m_port && m_port->HasVanished();
}

bool CMotionCtrl::ReopenIfClosed()
{
    if (PortVanished()) {
        Trace("the port's device has gone away: opened again");
        CloseMotionCtrl();
    }
    if (m_bOpen) {
        // Nothing to do, and nothing failed: a home check that found the stage away (state 3)
        // leaves the link open and usable, so its state does not outlive it here.
        MotionState = 0;
        m_failure.clear();
        return true;
    }
    if (m_portName.empty()) {
        MotionState = 4;
        SetFailure("no port is configured for the motion controller");
        return false;
    }
    const std::string name = m_portName;
    return OpenMotionCtrl(name);
}

bool CMotionCtrl::CloseMotionCtrl()
{
    MotionState = 0;
    m_failure.clear();
    if (m_bPortOpen) {
        m_port->Close();
        m_bPortOpen = false;
    }
    m_bOpen = false;
    return true;
}

void CMotionCtrl::DiscardStaleReply()
{
    char stale[kReplyBufferSize] = {};
    ReadReply(stale, kReplyBytes, false);
}

// Sends program 1220 up to three times until a reply starts with 'B' and carries a full
// five-character field. "B 00002\r" is accepted at once and gives 2; "B 2\r" holds only the
// two-character field "2\r", so the line is drained and the program sent again. Since 0 can also
// be a real value, callers tell a failure by MotionState.
std::uint8_t CMotionCtrl::CheckUserBits()
{
    MotionState = 0;
    m_failure.clear();
    if (!m_bPortOpen) {
        SetFailure(kTextClosed);
        MotionState = 4;
        Trace("CheckUserBits return 0 (1)");
        return 0;
    }

    char reply[kReplyBufferSize];
    int got = 0;
    bool failed = false;
    for (int attempt = 0; attempt < kUserBitAttempts; ++attempt) {
        std::memset(reply, 0, sizeof reply);
        if (!WriteCommand(FormatRunProgram(kProgramUserBits))) {
            failed = true;
            break;
        }
        got = ReadReply(reply, kReplyBytes, true);
        // No retry here: ReadReply has already waited its full time or met a port error, so only
        // wrong or short replies get another attempt.
        if (got == 0) {
            failed = true;
            break;
        }
        if (reply[0] != 'B') {
            continue;
        }
        if (got < 3) {
            DiscardStaleReply();
            continue;
        }
        if (UserBitField({reply, static_cast<std::size_t>(got)}).size() == kUserBitDigits) {
            break;
        }
        DiscardStaleReply();
    }

    // After three incomplete 'B' replies the last one's field is read as it stands.
    if (!failed && reply[0] == 'B') {
        return ParseUserBits({reply, static_cast<std::size_t>(got)});
    }
    Fail(1, "CheckUserBits return 0 (2)", failed ? kTextNoReply : kTextWrongReply);
    return 0;
}

std::string CMotionCtrl::Execute(std::int32_t code)
{
    MotionState = 0;
    m_failure.clear();
    if (!m_bPortOpen) {
        SetFailure(kTextClosed);
        MotionState = 4;
        Trace("Execute return  (1)");
        return {};
    }

    // A code without an acknowledgement letter is never acknowledged.
    const std::optional<char> expected = ExpectedAcknowledgement(code);
    // A code without a letter gets one attempt, and whatever reply it draws counts as wrong and
    // closes the link.
    const int attempts = AcknowledgementAttempts(code);
    char reply[kReplyBufferSize];
    for (int attempt = 1;; ++attempt) {
        std::memset(reply, 0, sizeof reply);
        WriteCommand(FormatRunProgram(code));
        if (ReadReply(reply, kReplyBytes, true) == 0) {
            Fail(1, "Execute return  (2)", kTextNoReply);
            return {};
        }
        if (expected && reply[0] == *expected) {
            break;
        }
        if (attempt >= attempts) {
            Fail(1, "Execute return  (2)", kTextWrongReply);
            return {};
        }
    }
    std::string text(reply);

    // A failed query here leaves MotionState 1 and the reply is still returned.
    if ((CheckUserBits() & 0x01) != 0) {
        Fail(2, "Execute return  (3)", kTextFaultBit);
        return {};
    }
    return text;
}

bool CMotionCtrl::CheckHome()
{
    MotionState = 0;
    m_failure.clear();
    if (!m_bPortOpen) {
        SetFailure(kTextClosed);
        MotionState = 4;
        Trace("CheckHome return FALSE (1)");
        return false;
    }
    // Only the resulting state matters; the bits are queried again below because Execute returns
    // just the reply text.
    Execute(kProgramHomeCheck);
    if (MotionState != 0) {
        Trace("CheckHome return FALSE (2)");
        return false;
    }
    const std::uint8_t bits = CheckUserBits();
    if (MotionState != 0) {
        return false;
    }
    // The fault bit is tested first: a value of 3 closes the link as a fault, while 2 means only
    // not at home and leaves the port open for AutoStart. A value of 4 passes as home.
    if ((bits & 0x01) != 0) {
        Fail(2, "CheckHome return FALSE (3)", kTextFaultBit);
        return false;
    }
    if ((bits & 0x02) != 0) {
        MotionState = 3;
        SetFailure("the stage does not report that it is at home");
        Trace("CheckHome return FALSE (4)");
        return false;
    }
    return true;
}

bool CMotionCtrl::AutoStart()
{
    MotionState = 0;
    m_failure.clear();
    // Written directly because Execute would reject program 3, which has no acknowledgement
    // letter. On a closed port nothing is sent and CheckUserBits below sets state 4.
    WriteCommand(FormatRunProgram(kProgramHoming));
    WaitMotionEnd();
    const std::uint8_t bits = CheckUserBits();
    if (MotionState != 0) {
        return false;
    }
    if ((bits & 0x01) != 0) {
        Fail(2, "AutoStart return FALSE", kTextFaultBit);
        return false;
    }
    return true;
}

bool CMotionCtrl::GoPosition(std::int32_t target, std::int32_t preset)
{
    MotionState = 0;
    m_failure.clear();
    if (!m_bPortOpen) {
        SetFailure(kTextClosed);
        MotionState = 4;
        Trace("GoPosition return FALSE (1)");
        return false;
    }
    if (preset == -1) {
        return true;
    }
    const std::optional<SpeedProfile> profile = PresetProfile(preset);
    if (!profile) {
        SetFailure("speed preset " + std::to_string(preset) + " does not exist");
        Trace("GoPosition return FALSE (2)");
        return false;
    }
    StartMove(target, *profile);
    return FinishMove(true);
}

bool CMotionCtrl::StartMove(std::int32_t target, const SpeedProfile& profile)
{
    SetSpeed(profile.r, profile.s, profile.f);
    return WriteCommand(FormatMove(target));
}

bool CMotionCtrl::FinishMove(bool settle, bool restoreProfile)
{
    // A completion that never comes is no end of the move: the stage may still be travelling,
    // and a late answer would be taken for the next reply.
    if (!WaitMotionEnd(settle)) {
        Fail(1, "GoPosition return FALSE (5)", kTextNoCompletion);
        return false;
    }

    const std::uint8_t bits = CheckUserBits();
    if (MotionState != 0) {
        Trace("GoPosition return FALSE (3)");
        return false;
    }
    if ((bits & 0x01) != 0) {
        Fail(2, "GoPosition return FALSE (4)", kTextFaultBit);
        return false;
    }
    if (restoreProfile) {
        SetSpeed(kSpeedAfterMove.r, kSpeedAfterMove.s, kSpeedAfterMove.f);
    }
    return true;
}

void CMotionCtrl::SetSpeed(std::uint8_t r, std::uint8_t s, std::uint8_t f)
{
    WriteCommand(FormatProfile(r, s, f));
}

bool CMotionCtrl::WaitMotionEnd(bool settle)
{
    if (settle) {
        m_clock.Sleep(kSettleMs);
    }
    ApplyTimeouts(kCompletionTimeouts);
    // With CTS flow control the controller may hold this write back until the stage stops.
    WriteCommand(CompletionQuery());
    char reply[kCompletionReplyBytes + 1] = {};
    const int got = ReadReply(reply, kCompletionReplyBytes, true);
    ApplyTimeouts(kNormalTimeouts);
    return got > 0;
}

bool CMotionCtrl::WriteCommand(const std::string& text)
{
    if (!m_bPortOpen) {
        return false;
    }
    if (!m_port->Write(text.data(), text.size())) {
        return false;
    }
    Trace("Wrote:\"" + text + "\"\n");
    return true;
}

int CMotionCtrl::ReadReply(char* buffer, std::size_t count, bool retry)
{
    if (!m_bPortOpen) {
        return 0;
    }
    const std::uint64_t start = m_clock.TickCount();
    long got = 0;
    int retries = 0;
    // Elapsed time is checked only between reads, so a read under way can run past the limit.
    // Without retry the first result ends the loop, even 0 bytes.
    while (m_clock.TickCount() - start < kReplyWaitMs) {
        got = m_port->Read(buffer, count);
        if (got < 0) {
            // The device has gone (unplugged adapter, closed pseudo-terminal): nothing more
            // will come, so this is a reply that never arrives.
            Trace("Read error: " + m_port->LastError() + "\n");
            // Zero in place of the negative count keeps the terminator's index below valid.
            got = 0;
            break;
        }
        if (got > 0 || !retry) {
            break;
        }
        m_clock.Sleep(kRetryPauseMs);
        ++retries;
    }
    if (static_cast<std::size_t>(got) > count) {
        got = static_cast<long>(count);
    }
    buffer[got] = '\0';
    Trace("Read:\"" + std::string(buffer) + "\", dRead = " + std::to_string(got) +
          ", retry = " + std::to_string(retries) + "\n");
    return static_cast<int>(got);
}

bool CMotionCtrl::SetTimeouts(std::uint32_t readInterval, std::uint32_t readTotalMultiplier,
                              std::uint32_t readTotalConstant, std::uint32_t writeTotalMultiplier,
                              std::uint32_t writeTotalConstant)
{
    if (!m_bPortOpen) {
        return false;
    }
    return m_port->SetTimeouts({readInterval, readTotalMultiplier, readTotalConstant,
                                writeTotalMultiplier, writeTotalConstant});
}

} // namespace zel
