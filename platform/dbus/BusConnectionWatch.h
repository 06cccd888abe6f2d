#pragma once
// Serves one sd-bus connection from the Qt event loop of the thread that creates the watch:
// socket notifiers for reading and (while sd-bus has bytes waiting to go out) writing, and a
// timer for sd-bus's own deadlines. Every wake-up processes what has arrived (without a last read
// that would find the socket empty: more that comes wakes it again), then runs the owner's
// `after` step. No Qt types in this header.
#include <systemd/sd-bus.h>

#include <functional>
#include <memory>

namespace zel {

class BusConnectionWatch {
public:
    // `bus` must outlive the watch. `closed` runs once, from the event loop, when the connection
    // has ended; the watch may be destroyed only after it has returned (post the destruction).
    BusConnectionWatch(sd_bus* bus, std::function<void()> after, std::function<void()> closed);
    ~BusConnectionWatch();
    BusConnectionWatch(const BusConnectionWatch&) = delete;
    BusConnectionWatch& operator=(const BusConnectionWatch&) = delete;

    // Processes what has arrived without waiting, then runs `after` and re-arms.
    void Process();
    // Re-arms the write notifier and the timer after messages were queued outside Process.
    void Update();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zel
