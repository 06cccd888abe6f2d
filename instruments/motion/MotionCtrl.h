#pragma once
// CMotionCtrl, the one link to the stage's motion controller: opens and configures its serial
// port, checks that the controller answers, homes the stage, moves it to absolute step positions
// with a speed preset, and reports every failure as a result plus MotionState. It talks to the
// device only through the byte-port seam, waits through a TickClock, and hands its diagnostic
// lines to a trace hook.
#include "instruments/motion/MotionProtocol.h"
#include "instruments/motion/MotionTrace.h"
#include "instruments/motion/TickClock.h"
#include "platform/serial/BytePort.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zel {

class CMotionCtrl {
public:
    // Called when the link closes itself after a state-1 or state-2 failure; the application
    // makes its active document disconnect from the profiler if it is connected.
    using ProfilerDisconnect = std::function<void()>;

    // The link owns `port` for its whole life and opens and closes it; a null port makes every
    // open fail. `clock` must outlive the link.
    explicit CMotionCtrl(std::unique_ptr<BytePort> port,
                         TickClock& clock = SteadyTickClock::Instance());
    ~CMotionCtrl();
    CMotionCtrl(const CMotionCtrl&) = delete;
    CMotionCtrl& operator=(const CMotionCtrl&) = delete;

    // Opens `portName` ("COM3" or a device path), purges it, applies the normal time-outs,
    // queries the user bits and homes the stage when it is not at home. A user-bit value of 0
    // ends the open with false and leaves the port held.
    bool OpenMotionCtrl(const std::string& portName);
    // Always true.
    bool CloseMotionCtrl();
    // Opens the link again with the port name of the last OpenMotionCtrl when it is closed or
    // its device has gone away (PortVanished: a controller plugged in again, a bench started
    // again); true at once, with MotionState 0 and no command sent, when it is open (also after
    // a home check that left state 3). False when no port was ever configured or the open fails
    // (then FailureText says why).
    bool ReopenIfClosed();

    // The controller's user bits; 0 on failure (then MotionState is 1 or 4).
    std::uint8_t CheckUserBits();
    // Runs program `code` and returns its reply text; empty on failure.
    std::string Execute(std::int32_t code);
    // True when the stage is at home; MotionState 3 when the controller says it is not.
    bool CheckHome();
    // Runs the homing program and waits for it to end.
    bool AutoStart();
    // Moves to `target` steps from home with speed preset 0 (fastest) to 3 (slowest); preset -1
    // succeeds without a move. A move whose end the controller does not confirm within the reply
    // wait fails with MotionState 1 and closes the link: the stage may still be moving.
    bool GoPosition(std::int32_t target, std::int32_t preset);
    // GoPosition in two halves, for a caller that works while the stage moves: StartMove sends
    // the profile and the move (false when a write fails); FinishMove waits for the end (after
    // the settle time when `settle`) and checks it as GoPosition does, with the same failures.
    // Without `restoreProfile` the profile is not set back to preset 0 after the move: for a
    // caller whose next move sends a profile of its own at once (the sweep's stretches), so that
    // its bytes do not hold up the next move.
    bool StartMove(std::int32_t target, const SpeedProfile& profile);
    bool FinishMove(bool settle, bool restoreProfile = true);
    void SetSpeed(std::uint8_t r, std::uint8_t s, std::uint8_t f);
    // Sends the completion query and waits for its answer (after the settle time when `settle`);
    // true when any reply byte came.
    bool WaitMotionEnd(bool settle = true);
    // False when the port is not held or the write fails (also when the time-out cuts it short).
    bool WriteCommand(const std::string& text);
    // Reads up to `count` bytes into `buffer`, which must hold `count + 1`; the bytes read are
    // followed by a zero byte. With `retry` the read is repeated every 100 ms for up to 10 s
    // until a byte comes. Returns the number of bytes read; a port that has vanished counts as
    // silence.
    int ReadReply(char* buffer, std::size_t count, bool retry);
    // The five port time-outs in ms; false when the port is not held.
    bool SetTimeouts(std::uint32_t readInterval, std::uint32_t readTotalMultiplier,
                     std::uint32_t readTotalConstant, std::uint32_t writeTotalMultiplier,
                     std::uint32_t writeTotalConstant);

    // The open flag: true after a successful OpenMotionCtrl until the link closes.
    bool IsOpen() const { return m_bOpen; }
    // True when the link is open but its device has gone away; asks the port without waiting.
    bool PortVanished() const;
    // True while the link holds its port open, also after an open that failed late.
    bool IsPortOpen() const { return m_bPortOpen; }

    // The read interval of both time-out sets (ms), applied from the next time-out change on;
    // kReplyIntervalMs by default, 0 for reads that wait out their whole total.
    void SetReadInterval(std::uint32_t milliseconds) { m_readInterval = milliseconds; }
    std::uint32_t ReadInterval() const { return m_readInterval; }

    void SetTrace(MotionTraceHook trace) { m_trace = std::move(trace); }
    void SetProfilerDisconnect(ProfilerDisconnect disconnect)
    {
        m_profilerDisconnect = std::move(disconnect);
    }

    // What went wrong in the last failed operation, for the user's message ("" after a success
    // or before any failure): names the port, the missing or wrong reply, the fault bit.
    const std::string& FailureText() const { return m_failure; }
    // The port name of the last OpenMotionCtrl ("" before the first).
    const std::string& PortName() const { return m_portName; }

    // Result of the last operation: 0 success, 1 no or wrong reply (link closed), 2 controller
    // fault bit (link closed), 3 stage not at home (port stays open), 4 port not open.
    std::int32_t MotionState = 0;

private:
    void Trace(const std::string& text);
    // Closes the link, disconnects the profiler, then sets MotionState and traces `text`.
    void Fail(std::int32_t state, const char* text, std::string failure);
    void SetFailure(std::string failure) { m_failure = std::move(failure); }
    // Applies `timeouts` with the link's read interval in place of theirs.
    bool ApplyTimeouts(const PortTimeouts& timeouts);
    // A read without retry whose bytes are thrown away.
    void DiscardStaleReply();

    std::unique_ptr<BytePort> m_port;
    TickClock& m_clock;
    MotionTraceHook m_trace;
    ProfilerDisconnect m_profilerDisconnect;
    std::string m_portName;
    std::string m_failure;
    bool m_bPortOpen = false;
    bool m_bOpen = false;
    std::uint32_t m_readInterval = kReplyIntervalMs;
};

} // namespace zel
