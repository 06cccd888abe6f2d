#pragma once
// The main frame's logic: its one status pane, its 10 ms timer that drives the live acquisition
// of the active document and its 1 s timer that connects a lost profiler again, and the services
// the document's profiler side and runs need from the main window (timer, wait cursor, busy popup,
// sleeps, the fatal exit, the one-message pump). What is drawn and how time passes is the
// FrameWindow's business: a real window, the headless stand-in of the program, or a test double.
#include "instruments/profiler/ProfilerHost.h"
#include "platform/core/StatusLine.h"
#include "sequencing/RunContext.h"

#include <functional>
#include <memory>
#include <string>

namespace zel {

class CZelDoc;

// The platform's side of the main window.
class FrameWindow {
public:
    virtual ~FrameWindow() = default;
    // False when the status bar cannot be made.
    virtual bool CreateStatusBar() = 0;
    // Pane 0's text, repainted at once.
    virtual void SetPaneText(const std::string& text) = 0;
    // Starts (or restarts) a periodic timer that calls `onTick` with the id from the event loop;
    // false when the system has no timer left.
    virtual bool SetTimer(unsigned id, unsigned periodMs, std::function<void(unsigned)> onTick) = 0;
    virtual void KillTimer(unsigned id) = 0;
    virtual void DiscardQueuedTicks() = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() const = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // Null when the popup cannot be made.
    virtual std::unique_ptr<BusyPopup> CreateBusyPopup() = 0;
    virtual void Focus() = 0;
    virtual void Sleep(unsigned milliseconds) = 0;
    // Dispatches at most one queued message for control `controlId` of the form.
    virtual void PumpOneFor(int controlId) = 0;
};

class CMainFrame final : public StatusLine,
                         public AcquisitionTimer,
                         public WaitCursor,
                         public BusyPopupFactory,
                         public ProfilerWindow,
                         public CancelPump {
public:
    using FatalExitFunction = std::function<void(const std::string& text)>;
    static constexpr unsigned kTimerId = 1;
    static constexpr unsigned kTimerPeriodMs = 10;
    static constexpr unsigned kReconnectTimerId = 2;
    static constexpr unsigned kReconnectPeriodMs = 1000;
    static constexpr unsigned kReconnectLongestPeriodMs = 60000;

    // The window must outlive the frame. The default fatal exit is the platform's.
    explicit CMainFrame(FrameWindow& window, FatalExitFunction fatalExit = {});

    // Status bar with the idle text, then timer 1 every 10 ms, stopped again until acquisition
    // arms it. -1 when the status bar cannot be made; without a timer the program ends through
    // the fatal exit "No timers available !".
    int OnCreate();
    void OnDestroy();
    // Timer 1: the acquisition tick of the active document while its acquisition is on; a tick
    // that finds it off stops the timer. Timer 2: one quiet attempt to connect the lost
    // profiler again (the document stops the timer when nothing is waited for). An attempt that
    // had to wait (a profiler application that holds its name on the bus but does not answer)
    // leaves the window its time: the next comes after ten times as long, at most a minute
    // later, and a quick one sets the second again.
    void OnTimer(unsigned id);

    void SetActiveDocument(CZelDoc* doc) { m_pActiveDocument = doc; }
    CZelDoc* GetActiveDocument() const { return m_pActiveDocument; }
    FrameWindow& Window() { return m_window; }

    // The last text written to pane 0.
    const std::string& StatusText() const { return m_strStatus; }

    void SetStatusText(int pane, const std::string& text) override;
    unsigned Arm() override;
    // Acquisition went off: the queued ticks are dropped and the timer stops.
    void DiscardQueuedTicks() override;
    bool ArmReconnect() override;
    void StopReconnect() override { m_window.KillTimer(kReconnectTimerId); }
    void Begin() override { m_window.BeginWaitCursor(); }
    void End() override { m_window.EndWaitCursor(); }
    std::unique_ptr<BusyPopup> Create() override { return m_window.CreateBusyPopup(); }
    void FocusMainWindow() override { m_window.Focus(); }
    void Sleep(unsigned milliseconds) override { m_window.Sleep(milliseconds); }
    void FatalExit(const std::string& text) override { m_fatalExit(text); }
    // Lets one click on the form's Cancel Measurement button through.
    void PumpCancel() override;

private:
    FrameWindow& m_window;
    FatalExitFunction m_fatalExit;
    void OnReconnectTimer();

    CZelDoc* m_pActiveDocument = nullptr;
    std::string m_strStatus;
    unsigned m_nReconnectPeriodMs = kReconnectPeriodMs;
};

} // namespace zel
