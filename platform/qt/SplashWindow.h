#pragma once
// The splash window: a borderless picture centred on the screen while the program starts. It
// runs on a thread of its own with its own connection to the X server, so it paints and keeps
// its timing while the main thread is busy opening ports and connecting to the profiler (Qt's
// widgets live on the main thread only, which is why the window is drawn with xcb). Its only
// look at the rest of the program is the flag that the main window exists; when it closes, a
// callback runs on the GUI thread (to bring the main window to the front).
//
// When to close is the timing's business (the program's SplashTiming): StartSplashWindow below
// adapts it, so the program makes one call.
#include "platform/qt/SplashPicture.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zel {

// What the window asks of the timing, on its own thread.
struct SplashBehaviour {
    // The window appeared at `nowMs`: the delay of the first tick, or none (no timer).
    std::function<std::optional<std::uint32_t>(std::uint32_t nowMs)> start;
    // At a tick: true closes the window, false ticks again after `pollMs`.
    std::function<bool(std::uint32_t nowMs, bool mainWindowExists)> closeAtTick;
    std::uint32_t pollMs = 100;
    // A key or mouse-button press on the window closes it.
    bool closesOnInput = false;
};

class SplashWindow {
public:
    enum class CloseReason { None, Tick, Input, Stopped, ServerGone };

    // Shows `picture` centred on the screen of `display` (empty: $DISPLAY) and returns once it
    // is on the screen; null when there is no X server to show it on. `onClosed` (may be empty)
    // runs on the GUI thread after the window has gone; it needs a running QCoreApplication.
    static std::unique_ptr<SplashWindow> Start(const QImage& picture, SplashBehaviour behaviour,
                                               std::function<void()> onClosed = {},
                                               const std::string& display = {});
    // Closes the window if it is still open and waits for its thread.
    ~SplashWindow();
    SplashWindow(const SplashWindow&) = delete;
    SplashWindow& operator=(const SplashWindow&) = delete;

    // The program's main window exists now (any thread).
    void SetMainWindowExists() { m_mainWindowExists = true; }
    bool Closed() const { return m_closed; }
    // Waits at most `timeoutMs` for the window to close; true when it has.
    bool WaitClosed(int timeoutMs);
    CloseReason Reason() const;
    // The X window's id (for tests).
    std::uint32_t WindowId() const { return m_windowId; }

private:
    SplashWindow() = default;
    void Run(QImage picture, std::string display);
    void Finish(CloseReason reason);

    SplashBehaviour m_behaviour;
    std::function<void()> m_onClosed;
    std::atomic<bool> m_mainWindowExists{false};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_stop{false};
    int m_wake[2] = {-1, -1}; // a pipe that wakes the thread to stop
    std::uint32_t m_windowId = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false; // the thread has shown the window or given up
    bool m_shown = false;
    CloseReason m_reason = CloseReason::None;
    std::thread m_thread;
};

// The one call of the program: shows the splash picture when `show` (the program's decision for
// this start) with `timing`, an object like the program's SplashTiming (Start, OnTimer,
// ClosesOnInput, kPollMs). Null when not shown.
template <typename Timing>
std::unique_ptr<SplashWindow> StartSplashWindow(bool show, const Timing& timing,
                                                std::function<void()> onClosed = {});

template <typename Timing>
std::unique_ptr<SplashWindow> StartSplashWindow(bool show, const Timing& timing,
                                                std::function<void()> onClosed)
{
    if (!show) {
        return nullptr;
    }
    auto shared = std::make_shared<Timing>(timing);
    SplashBehaviour behaviour;
    behaviour.start = [shared](std::uint32_t now) { return shared->Start(now); };
    behaviour.closeAtTick = [shared](std::uint32_t now, bool exists) {
        return shared->OnTimer(now, exists) == Timing::Tick::Close;
    };
    behaviour.pollMs = Timing::kPollMs;
    behaviour.closesOnInput = shared->ClosesOnInput();
    return SplashWindow::Start(SplashPicture(), std::move(behaviour), std::move(onClosed));
}

} // namespace zel
