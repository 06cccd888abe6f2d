/*
 * Builds the controller's command texts and interprets its replies as pure functions, with no port
 * and no stored state. The link judges a reply's first byte by the expected acknowledgement
 * letter, and measures user-bit replies with UserBitField before ParseUserBits turns them into a
 * number.
 */
#include "instruments/motion/MotionProtocol.h"

namespace zel {

std::string FormatRunProgram(std::int32_t code)
{
    return "Y " + std::to_string(code) + "\rX\r";
}

std::string FormatMove(std::int32_t steps)
{
    return "P " + std::to_string(steps) + "\r";
}

std::string FormatProfile(std::uint8_t r, std::uint8_t s, std::uint8_t f)
{
    // to_string takes the bytes as int, so 200 is written as the digits "200" and not as a single
    // character.
    return "R " + std::to_string(r) + "\rS " + std::to_string(s) + "\rF " + std::to_string(f) +
           "\r";
}

std::string CompletionQuery()
{
    return "? P\r";
}

std::optional<char> ExpectedAcknowledgement(std::int32_t code)
{
    if (code == 200 || code == 220 || code == 240) {
        return 'P';
    }
    // Only multiples of 20 match in this range: 340 expects 'N', while 350 falls through to no
    // letter.
    if ((code >= 300 && code <= 560 && code % 20 == 0) || code == 1200) {
        return 'N';
    }
    if (code == 1220) {
        return 'B';
    }
    return std::nullopt;
}

int AcknowledgementAttempts(std::int32_t code)
{
    return (code == 1200 || code == 1220) ? 3 : 1;
}

std::optional<SpeedProfile> PresetProfile(std::int32_t preset)
{
    switch (preset) {
    case 0:
        return SpeedProfile{255, 200, 160};
    case 1:
        return SpeedProfile{0, 0, 50};
    case 2:
        return SpeedProfile{0, 0, 5};
    case 3:
        return SpeedProfile{0, 0, 1};
    default:
        return std::nullopt;
    }
}

std::string_view UserBitField(std::string_view reply)
{
    // Guards substr, which throws when the start lies beyond the end. A reply that ends inside the
    // field is merely clipped: "B 12" gives "12".
    if (reply.size() <= 2) {
        return {};
    }
    std::string_view field = reply.substr(2, kUserBitDigits);
    const std::size_t zero = field.find('\0');
    return zero == std::string_view::npos ? field : field.substr(0, zero);
}

std::uint8_t ParseUserBits(std::string_view reply)
{
    const std::string_view field = UserBitField(reply);
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    // At most five characters: the value cannot overflow.
    int value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
    }
    if (negative) {
        value = -value;
    }
    // Keeps the value modulo 256: "00258" gives 2 and "-0001" gives 255.
    return static_cast<std::uint8_t>(static_cast<unsigned>(value) & 0xFFu);
}

} // namespace zel
