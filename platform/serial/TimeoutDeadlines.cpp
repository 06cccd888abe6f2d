/*
 * Turns the multiplier and constant pairs of a port's time-outs into one total limit for a read or
 * a write. Both directions go through the same saturating helper.
 */
#include "platform/serial/TimeoutDeadlines.h"

#include <limits>

namespace zel {

namespace {

std::optional<std::uint64_t> TotalLimit(std::uint32_t multiplier, std::uint32_t constant,
                                        std::size_t count)
{
    if (multiplier == 0 && constant == 0) {
        return std::nullopt;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t n = static_cast<std::uint64_t>(count);
    // Dividing first keeps the test itself from wrapping. With multiplier 10 and constant 5, a
    // count above (kMax - 5) / 10 gives kMax, and for smaller counts the sum below cannot
    // overflow.
    if (multiplier != 0 && n > (kMax - constant) / multiplier) {
        return kMax;
    }
    return multiplier * n + constant;
}

} // namespace

std::optional<std::uint64_t> ReadTotalLimit(const PortTimeouts& timeouts, std::size_t requested)
{
    return TotalLimit(timeouts.readTotalMultiplier, timeouts.readTotalConstant, requested);
}

std::optional<std::uint64_t> WriteTotalLimit(const PortTimeouts& timeouts, std::size_t length)
{
    return TotalLimit(timeouts.writeTotalMultiplier, timeouts.writeTotalConstant, length);
}

bool ReadReturnsAtOnce(const PortTimeouts& timeouts)
{
    return timeouts.readInterval == kReadReturnsAtOnce && timeouts.readTotalMultiplier == 0 &&
           timeouts.readTotalConstant == 0;
}

} // namespace zel
