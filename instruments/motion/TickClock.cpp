/*
 * Implements real time on the standard library's steady clock, which a change of the system time
 * does not move, with one shared instance built on first use.
 */
#include "instruments/motion/TickClock.h"

#include <chrono>
#include <thread>

namespace zel {

std::uint64_t SteadyTickClock::TickCount()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyTickClock::Sleep(std::uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

SteadyTickClock& SteadyTickClock::Instance()
{
    static SteadyTickClock clock;
    return clock;
}

} // namespace zel
