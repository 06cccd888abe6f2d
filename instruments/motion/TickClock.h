#pragma once
// The motion link's sense of time: a millisecond tick count and a blocking sleep. The program
// uses the steady clock of the standard library; tests hand in a clock that advances at once.
#include <cstdint>

namespace zel {

class TickClock {
public:
    virtual ~TickClock() = default;
    // Milliseconds since an arbitrary start; never goes backwards.
    virtual std::uint64_t TickCount() = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

// Real time: std::chrono::steady_clock and std::this_thread::sleep_for.
class SteadyTickClock final : public TickClock {
public:
    std::uint64_t TickCount() override;
    void Sleep(std::uint32_t milliseconds) override;

    // One shared instance for links that are given no clock of their own.
    static SteadyTickClock& Instance();
};

} // namespace zel
