#pragma once
// The bench's motion controller on a pseudo-terminal: one thread reads what the client writes to
// the terminal, feeds the protocol engine and writes its replies back. A pseudo-terminal has no
// CTS line, so while the stage moves the bench stops the terminal's output towards it
// (tcflow on its own slave descriptor), which holds the client's writes as a lowered CTS would;
// the engine also holds its answer to the completion query until the move ends, so either way
// the client learns of the end only when the stage stopped.
//
// The client's exclusive open (TIOCEXCL) would outlive its close, because the terminal stays
// open on the bench's side; the bench watches the slave device for opens and closes and lifts
// the exclusive mode when the last client has gone, so the port can be opened again; a command
// line that client left unfinished is forgotten with it.
//
// The line keeps the hardware's time: every byte, either way, takes 10 bit times at 9600 baud
// (divided by the time scale) and reaches the other side only when it has crossed the line.
// The controller keeps the bench's busy account (BusyAccount.h): its moves, homing runs and
// bytes; the profiler's revolutions are added by whoever wires the head to it.
//
// All public members are safe to call from any thread.
#include "sim/controller/BenchClock.h"
#include "sim/controller/BusyAccount.h"
#include "sim/controller/ControllerEngine.h"
#include "sim/controller/PseudoTerminal.h"
#include "sim/controller/Stage.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zel {

class PtyController {
public:
    // How bytes cross the line: in 9600-baud time, or at once (for clocks that stand still).
    enum class LineTiming { paced, instant };

    // Creates the terminal; throws std::system_error when that fails. The clock must outlive
    // the controller.
    PtyController(const BenchClock& clock, StageSettings stage = {}, ControllerFaults faults = {},
                  LineTiming line = LineTiming::paced);
    ~PtyController();
    PtyController(const PtyController&) = delete;
    PtyController& operator=(const PtyController&) = delete;

    // Starts serving the terminal; throws std::system_error when the watch cannot be set up.
    void Start();
    // Stops serving and releases any hold on the client's output. Idempotent.
    void Stop();

    const std::string& TerminalPath() const { return m_terminal.SlavePath(); }

    double PositionMm() const;
    long PositionSteps() const;
    bool StageMoving() const;
    unsigned UserBits() const;
    // A thread-safe reader of the carriage position in mm, for the profiler model.
    std::function<double()> PositionSource() const;
    // A thread-safe reader of where the carriage stood (mm) at a clock time (seconds).
    std::function<double(double)> PositionHistory() const;

    ControllerFaults Faults() const;
    void SetFaults(const ControllerFaults& faults);

    // Receives the engine's trace lines, on the controller's thread. Set before Start().
    void SetTrace(std::function<void(const std::string&)> trace);
    // Makes the thread look at the clock now; for clocks that jump (tests).
    void Wake();
    // True while the client's output is held back.
    bool HoldsClientOutput() const { return m_holding.load(); }

    // The hardware's busy time so far.
    BusyAccount& Account() { return m_account; }
    double TimeScale() const { return m_timeScale; }
    // Real seconds one byte takes on the line.
    double ByteSeconds() const { return m_byteSeconds; }

private:
    void Serve();
    void Hold(bool on);
    void WatchClients();
    // Puts what the client wrote on the line; false when nothing was there.
    bool ReadClient();
    // Feeds the engine the client's bytes that have crossed the line by now.
    void FeedArrived(double now);
    // Puts the engine's new output on the line.
    void SendReply(const std::string& bytes, double now);
    // Hands the client the reply bytes that have crossed the line by now.
    void FlushOutput(double now);
    // The line time of one more byte after `lineFree`, from `now`, booked in the account.
    double NextByteDue(double& lineFree, double now);

    PseudoTerminal m_terminal;
    const BenchClock& m_clock;
    mutable std::mutex m_mutex;
    Stage m_stage;
    ControllerEngine m_engine;
    BusyAccount m_account;
    double m_timeScale = 1.0;
    double m_byteSeconds = 0.0;
    // Bytes on the line, with the clock time at which each has crossed it; serve thread only.
    struct LineByte {
        double due;
        char byte;
    };
    std::deque<LineByte> m_input;
    std::deque<LineByte> m_output;
    double m_inputLineFree = 0.0;
    double m_outputLineFree = 0.0;
    int m_wakeFd = -1;
    int m_watchFd = -1;
    int m_clients = 0; // serve thread only
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_holding{false};
    std::thread m_thread;
};

} // namespace zel
