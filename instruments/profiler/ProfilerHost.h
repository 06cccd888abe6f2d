#pragma once
// What the profiler side of the document needs from the application's main window: the
// acquisition timer, the wait cursor, the busy popup (dialog 135), the keyboard focus, a blocking
// sleep and the fatal-error exit. The application implements these over its window; tests record
// the calls.
#include <memory>
#include <string>

namespace zel {

// The main window's acquisition timer: identifier 1, period 10 ms; and its reconnection timer.
class AcquisitionTimer {
public:
    virtual ~AcquisitionTimer() = default;
    // Arms (or re-arms) the timer; returns its id, 0 when it could not be armed.
    virtual unsigned Arm() = 0;
    // Drops every timer tick already queued for the main window; the timer itself keeps running.
    virtual void DiscardQueuedTicks() = 0;
    // The reconnection timer (identifier 2, once a second), which runs only while the live view
    // waits for a lost profiler. False when it could not be armed; a host without one (a
    // document without a window) leaves the way back to Find Beam and Measure.
    virtual bool ArmReconnect() { return false; }
    virtual void StopReconnect() {}
};

class WaitCursor {
public:
    virtual ~WaitCursor() = default;
    virtual void Begin() = 0;
    virtual void End() = 0;
};

// The busy popup: a borderless, centred popup with one centred static text. Destroying the object
// destroys its window.
class BusyPopup {
public:
    virtual ~BusyPopup() = default;
    virtual void Show() = 0;
    virtual void SetItemText(int controlId, const std::string& text) = 0;
};

class BusyPopupFactory {
public:
    virtual ~BusyPopupFactory() = default;
    // Creates the popup modeless, with the main window as parent; null when it cannot be made.
    virtual std::unique_ptr<BusyPopup> Create() = 0;
};

inline constexpr int kBusyPopupDialogId = 135;
inline constexpr int kBusyPopupTextId = 1086;

// Everything else the main window does for the profiler side.
class ProfilerWindow {
public:
    virtual ~ProfilerWindow() = default;
    virtual void FocusMainWindow() = 0;
    // Blocks the calling (user-interface) thread.
    virtual void Sleep(unsigned milliseconds) = 0;
    // Ends the program at once after telling the user. Implementations do not return; callers
    // still leave their state consistent in case a test double does.
    virtual void FatalExit(const std::string& text) = 0;
};

} // namespace zel
