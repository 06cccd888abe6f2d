#pragma once
// The motion controller's command texts and the parsing of its replies, apart from any port:
// program runs, absolute moves, motion profiles, the completion query, the acknowledgement
// letters and the user-bit field. Relies only on the port time-out set of the byte-port seam.
#include "platform/serial/BytePort.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// Controller programs that the link runs.
inline constexpr std::int32_t kProgramHoming = 3;
inline constexpr std::int32_t kProgramHomeCheck = 200;
inline constexpr std::int32_t kProgramUserBits = 1220;

// The read interval that ends a read whose reply came without its line end. A read normally
// ends at the reply's carriage return (kReplyEnd); the interval bounds the wait when it does
// not. At 9600 baud the controller sends a byte about every 1.04 ms, but a USB serial adapter
// hands received bytes on in chunks, when its latency timer runs out: up to 16 ms apart (the
// common default), plus up to 1 ms of USB frame. 20 ms lies above that with room for the host's
// scheduling, so a reply cut into chunks still reads whole, and a reply cut short all the same
// is caught by the link's checks (a short user-bit field is read again). Interval 0 makes every
// read wait out its total, for a controller that pauses inside a reply.
inline constexpr std::uint32_t kReplyIntervalMs = 20;
// The last byte of each of the controller's replies.
inline constexpr char kReplyEnd = '\r';

// Port time-outs while commands and replies go back and forth, and while the completion query
// may be held back by the controller until the stage stops (write limit 160 s).
inline constexpr PortTimeouts kNormalTimeouts{kReplyIntervalMs, 5, 50, 50, 200};
inline constexpr PortTimeouts kCompletionTimeouts{kReplyIntervalMs, 5, 50, 50, 160000};

// `timeouts` with another read interval (ms).
constexpr PortTimeouts WithReadInterval(PortTimeouts timeouts, std::uint32_t interval)
{
    timeouts.readInterval = interval;
    return timeouts;
}

// Values of the R, S and F commands.
struct SpeedProfile {
    std::uint8_t r = 0;
    std::uint8_t s = 0;
    std::uint8_t f = 0;
};

inline constexpr SpeedProfile kSpeedAfterOpen{200, 200, 15};
inline constexpr SpeedProfile kSpeedAfterMove{255, 200, 160};

// "Y <code>\rX\r"
std::string FormatRunProgram(std::int32_t code);
// "P <steps>\r"
std::string FormatMove(std::int32_t steps);
// "R <r>\rS <s>\rF <f>\r"
std::string FormatProfile(std::uint8_t r, std::uint8_t s, std::uint8_t f);
// "? P\r"
std::string CompletionQuery();

// The first byte the controller answers a program with; none for a code the link never sends.
std::optional<char> ExpectedAcknowledgement(std::int32_t code);
// How often a program is sent before a wrong acknowledgement counts as a failure.
int AcknowledgementAttempts(std::int32_t code);

// The profile of a move's speed preset 0 (longest moves) to 3 (shortest); none for any other
// preset, including -1 (no move).
std::optional<SpeedProfile> PresetProfile(std::int32_t preset);

// Number of value characters in a complete user-bit reply.
inline constexpr std::size_t kUserBitDigits = 5;

// The user-bit field of a reply to program 1220: the characters at positions 2 to 6, fewer when
// the reply is shorter or holds a zero byte there.
std::string_view UserBitField(std::string_view reply);
// The field read as a decimal integer the way the C library's atoi does (leading white space and
// one sign allowed, stops at the first non-digit, no digits give 0), keeping its low 8 bits.
std::uint8_t ParseUserBits(std::string_view reply);

} // namespace zel
