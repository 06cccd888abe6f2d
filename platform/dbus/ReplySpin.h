#pragma once
// Whether the caller of a call on a peer connection checks for its reply without sleeping, and
// for how long: the rule that both clients of the document's peer socket follow (the C++
// dispatch client and the Python package, through its compiled module). Plain C++: no sd-bus.
#include <chrono>

namespace zel {

// Whether a thread that spins would take a processor that another thread needs: the calling
// thread may run on one processor only, or more threads are ready to run on the machine than
// it has processors. Looked up again at most every 20 ms (per thread); cheap in between.
bool MachineIsBusy();

// The count of threads ready to run in the text of /proc/loadavg ("0.52 0.58 0.59 3/467
// 12345" gives 3); -1 when the text is not of that form.
int ParseRunnableThreads(const char* loadavg);

// A server that is awake answers a short call within kWindow, and a caller that checks for the
// reply that long without sleeping then never goes to sleep and is never woken (a wake-up of a
// sleeping thread costs tens of microseconds on a virtual machine, more than the call itself).
// A longer call costs at most this much CPU before the wait blocks as it would without it. On
// a busy machine the caller waits in the kernel at once: spinning there takes the processor
// that the server needs to answer. After kMisses spins in a row that ended without their reply
// (long calls: a run, a file), the calls wait in the kernel at once for kRest; then spinning is
// tried again. One per connection; not for several threads at once.
class ReplySpin {
public:
    static constexpr std::chrono::microseconds kWindow{50};
    static constexpr int kMisses = 3;
    static constexpr std::chrono::milliseconds kRest{200};

    // How long the next call checks for its reply before it blocks: kWindow, or zero.
    std::chrono::microseconds Window();
    // After a call that was given a window: whether its reply came within it.
    void Answered(bool withinWindow);

private:
    int m_misses = 0;
    std::chrono::steady_clock::time_point m_restUntil{};
};

} // namespace zel
