#include "platform/dbus/ReplySpin.h"

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace zel {

namespace {

// How often a thread reads the count of runnable threads again.
constexpr std::chrono::milliseconds kBusyRefresh(20);

int ProcessorsOfThisThread()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

// The threads ready to run on the machine now (the first number of /proc/loadavg's fourth
// field, the reader included); -1 when it cannot be read.
int RunnableThreads()
{
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return -1;
    }
    text[n] = '\0';
    return ParseRunnableThreads(text);
}

} // namespace

int ParseRunnableThreads(const char* loadavg)
{
    // "0.52 0.58 0.59 3/467 12345": three averages, then runnable/existing.
    const char* field = loadavg;
    for (int spaces = 0; spaces < 3; ++field) {
        if (*field == '\0') {
            return -1;
        }
        if (*field == ' ') {
            ++spaces;
        }
    }
    char* end = nullptr;
    const long runnable = std::strtol(field, &end, 10);
    return end != field && *end == '/' && runnable > 0 ? static_cast<int>(runnable) : -1;
}

bool MachineIsBusy()
{
    thread_local std::chrono::steady_clock::time_point next{};
    thread_local bool busy = false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) {
        // Read once per thread: a thread's affinity is set when it starts, seldom after.
        thread_local const int processors = ProcessorsOfThisThread();
        const int runnable = RunnableThreads();
        busy = processors <= 1 || runnable > processors;
        next = now + kBusyRefresh;
    }
    return busy;
}

std::chrono::microseconds ReplySpin::Window()
{
    if (std::chrono::steady_clock::now() < m_restUntil || MachineIsBusy()) {
        return std::chrono::microseconds(0);
    }
    return kWindow;
}

void ReplySpin::Answered(bool withinWindow)
{
    m_misses = withinWindow ? 0 : m_misses + 1;
    if (m_misses >= kMisses) {
        m_misses = 0;
        m_restUntil = std::chrono::steady_clock::now() + kRest;
    }
}

} // namespace zel
