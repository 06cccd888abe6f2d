#pragma once
// A clock for motion-link tests: time moves only when the link sleeps or the fake port spends
// its time-outs, so waits of seconds take none.
#include "instruments/motion/TickClock.h"

#include <cstdint>

namespace zel::test {

class FakeTickClock final : public TickClock {
public:
    std::uint64_t TickCount() override { return now; }
    void Sleep(std::uint32_t milliseconds) override
    {
        now += milliseconds;
        slept += milliseconds;
    }
    void Advance(std::uint64_t milliseconds) { now += milliseconds; }

    std::uint64_t now = 1000;
    std::uint64_t slept = 0;
};

} // namespace zel::test
