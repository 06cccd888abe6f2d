/*
 * Reads the standard steady clock as fractional seconds, unaffected by wall-clock adjustments.
 */
#include "sim/controller/BenchClock.h"

#include <chrono>

namespace zel {

double SteadyBenchClock::Seconds() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace zel
