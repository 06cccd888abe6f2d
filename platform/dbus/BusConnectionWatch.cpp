#include "platform/dbus/BusConnectionWatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include <ctime>
#include <poll.h>

namespace zel {

namespace {

std::uint64_t MonotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
}

// Whether sd-bus has work that needs no read from the socket: messages read already, a
// connection that is closing, or a deadline that has come.
bool WorkDue(sd_bus* bus)
{
    std::uint64_t deadline = UINT64_MAX;
    return sd_bus_get_timeout(bus, &deadline) > 0 && deadline <= MonotonicMicroseconds();
}

} // namespace

struct BusConnectionWatch::Impl {
    sd_bus* bus = nullptr;
    std::function<void()> after;
    std::function<void()> closed;
    std::unique_ptr<QSocketNotifier> reader;
    std::unique_ptr<QSocketNotifier> writer;
    QTimer timer;
    std::uint64_t armedFor = UINT64_MAX; // the deadline the timer runs for
    bool ended = false;
    // Set once a read on the running connection has found the socket empty. Until then sd-bus
    // may hold bytes read in one go with the authentication (the first messages, whole).
    bool exactReads = false;
};

BusConnectionWatch::BusConnectionWatch(sd_bus* bus, std::function<void()> after,
                                       std::function<void()> closed)
    : m_impl(std::make_unique<Impl>())
{
    Impl& impl = *m_impl;
    impl.bus = bus;
    impl.after = std::move(after);
    impl.closed = std::move(closed);
    const int fd = sd_bus_get_fd(bus);
    impl.reader = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    impl.writer = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // A socket is nearly always writable, so this notifier would fire without pause if it stayed
    // on while nothing waits to be sent.
    impl.writer->setEnabled(false);
    QObject::connect(impl.reader.get(), &QSocketNotifier::activated, [this] { Process(); });
    QObject::connect(impl.writer.get(), &QSocketNotifier::activated, [this] { Process(); });
    impl.timer.setSingleShot(true);
    QObject::connect(&impl.timer, &QTimer::timeout, [this] { Process(); });
    // Whatever arrived before the watch existed (replies read while setting up).
    QTimer::singleShot(0, impl.reader.get(), [this] { Process(); });
}

BusConnectionWatch::~BusConnectionWatch() = default;

void BusConnectionWatch::Process()
{
    Impl& impl = *m_impl;
    if (impl.ended) {
        return;
    }
    for (;;) {
        const int r = sd_bus_process(impl.bus, nullptr);
        if (r == 0 && sd_bus_is_ready(impl.bus) > 0) {
            impl.exactReads = true;
        }
        // Once sd-bus reads each message exactly, nothing of the next one can be buffered
        // inside it: when it has nothing queued and no deadline due, it stops here instead of
        // asking the socket once more for a message that has not come. One that has come wakes
        // the read notifier again.
        if (r <= 0 || (impl.exactReads && !WorkDue(impl.bus))) {
            break;
        }
    }
    if (impl.after) {
        impl.after();
    }
    Update();
}

void BusConnectionWatch::Update()
{
    Impl& impl = *m_impl;
    if (impl.ended) {
        return;
    }
    if (sd_bus_is_open(impl.bus) <= 0) {
        // Set before the callback runs, so that a nested Process or Update does nothing and the
        // end is reported once.
        impl.ended = true;
        impl.reader->setEnabled(false);
        impl.writer->setEnabled(false);
        impl.timer.stop();
        if (impl.closed) {
            impl.closed();
        }
        return;
    }
    const int events = sd_bus_get_events(impl.bus);
    impl.writer->setEnabled(events > 0 && (events & POLLOUT) != 0);
    std::uint64_t deadline = UINT64_MAX;
    if (sd_bus_get_timeout(impl.bus, &deadline) < 0) {
        deadline = UINT64_MAX;
    }
    // Most rounds change nothing: the timer is touched only for a new deadline.
    if (deadline == impl.armedFor && (deadline == UINT64_MAX || impl.timer.isActive())) {
        return;
    }
    impl.armedFor = deadline;
    if (deadline != UINT64_MAX) {
        const std::uint64_t now = MonotonicMicroseconds();
        // Rounded up so the timer does not fire early: 1500 microseconds give 2 ms, and a past
        // deadline gives 0. The wait is capped at one hour; when a capped timer expires it is
        // inactive, so the next Update arms it again for the same deadline.
        const std::uint64_t waitMs = deadline > now ? (deadline - now + 999) / 1000 : 0;
        impl.timer.start(static_cast<int>(std::min<std::uint64_t>(waitMs, 3600000)));
    } else {
        impl.timer.stop();
    }
}

} // namespace zel
