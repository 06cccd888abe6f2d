#pragma once
// The arithmetic of a port's five time-outs (see PortTimeouts in BytePort.h), kept apart from
// the I/O so it can be checked on its own. All results are in milliseconds.
#include "platform/serial/BytePort.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zel {

// A read interval of this value with zero totals makes a read return at once with whatever
// has already arrived, as on Windows.
inline constexpr std::uint32_t kReadReturnsAtOnce = 0xFFFFFFFFu;

// multiplier x requested + constant, or empty when both are zero (no total limit). Saturates
// instead of overflowing.
std::optional<std::uint64_t> ReadTotalLimit(const PortTimeouts& timeouts, std::size_t requested);
std::optional<std::uint64_t> WriteTotalLimit(const PortTimeouts& timeouts, std::size_t length);

bool ReadReturnsAtOnce(const PortTimeouts& timeouts);

} // namespace zel
