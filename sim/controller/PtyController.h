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
// All public members are safe to call from any thread.
#include "sim/controller/BenchClock.h"
#include "sim/controller/ControllerEngine.h"
#include "sim/controller/PseudoTerminal.h"
#include "sim/controller/Stage.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zel {

class PtyController {
public:
    // Creates the terminal; throws std::system_error when that fails. The clock must outlive
    // the controller.
    PtyController(const BenchClock& clock, StageSettings stage = {}, ControllerFaults faults = {});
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

    ControllerFaults Faults() const;
    void SetFaults(const ControllerFaults& faults);

    // Receives the engine's trace lines, on the controller's thread. Set before Start().
    void SetTrace(std::function<void(const std::string&)> trace);
    // Makes the thread look at the clock now; for clocks that jump (tests).
    void Wake();
    // True while the client's output is held back.
    bool HoldsClientOutput() const { return m_holding.load(); }

private:
    void Serve();
    void Hold(bool on);
    void WatchClients();
    // Feeds what the client wrote; false when nothing was there.
    bool ReadClient();
    void FlushOutput();

    PseudoTerminal m_terminal;
    const BenchClock& m_clock;
    mutable std::mutex m_mutex;
    Stage m_stage;
    ControllerEngine m_engine;
    std::string m_pendingOutput; // serve thread only
    int m_wakeFd = -1;
    int m_watchFd = -1;
    int m_clients = 0; // serve thread only
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_holding{false};
    std::thread m_thread;
};

} // namespace zel
