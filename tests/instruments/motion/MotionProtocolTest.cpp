/*
 * Pins the controller's text protocol with tables of literal cases: the commands sent out, the
 * acknowledgement letter and attempt count per program code, the speed presets, and the bits read
 * from a reply. Each test walks its own table and checks with EXPECT, so one bad row does not hide
 * the rows after it. The functions are called directly, with no port or clock, so rows do not
 * depend on each other.
 */
#include "instruments/motion/MotionProtocol.h"
#include "instruments/motion/MotionTrace.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

TEST(MotionProtocol, CommandTexts)
{
    const struct {
        std::string actual;
        std::string expected;
    } cases[] = {
        {FormatRunProgram(1220), "Y 1220\rX\r"},
        {FormatRunProgram(3), "Y 3\rX\r"},
        {FormatMove(0), "P 0\r"},
        {FormatMove(62992), "P 62992\r"},
        {FormatMove(-125), "P -125\r"},
        {FormatProfile(255, 200, 160), "R 255\rS 200\rF 160\r"},
        {FormatProfile(0, 0, 1), "R 0\rS 0\rF 1\r"},
        {CompletionQuery(), "? P\r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, c.actual);
    }
}

TEST(MotionProtocol, AcknowledgementLetterAndAttemptsPerProgram)
{
    // No letter does not mean no attempt: code 3 gives nullopt but still 1. In this table just
    // 1200 and 1220 get three attempts, and their letters differ, N and B.
    const struct {
        std::int32_t code;
        std::optional<char> letter;
        int attempts;
    } cases[] = {
        {200, 'P', 1},           {220, 'P', 1},          {240, 'P', 1},
        {300, 'N', 1},           {320, 'N', 1},          {560, 'N', 1},
        {1200, 'N', 3},          {1220, 'B', 3},         {3, std::nullopt, 1},
        {280, std::nullopt, 1},  {310, std::nullopt, 1}, {580, std::nullopt, 1},
        {1240, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.letter, ExpectedAcknowledgement(c.code)) << "code " << c.code;
        EXPECT_EQ(c.attempts, AcknowledgementAttempts(c.code)) << "code " << c.code;
    }
}

TEST(MotionProtocol, SpeedPresets)
{
    const struct {
        std::int32_t preset;
        std::string command; // empty: no profile
    } cases[] = {
        {0, "R 255\rS 200\rF 160\r"},
        {1, "R 0\rS 0\rF 50\r"},
        {2, "R 0\rS 0\rF 5\r"},
        {3, "R 0\rS 0\rF 1\r"},
        {-1, ""},
        {4, ""},
        {-2, ""},
    };
    for (const auto& c : cases) {
        const auto profile = PresetProfile(c.preset);
        EXPECT_EQ(!c.command.empty(), profile.has_value()) << "preset " << c.preset;
        // The check keeps a missing profile a failed expectation; reading an empty optional would
        // be undefined.
        if (profile) {
            EXPECT_EQ(c.command, FormatProfile(profile->r, profile->s, profile->f));
        }
    }
}

TEST(MotionProtocol, UserBitsFromRepliesWholeCutAndPadded)
{
    using namespace std::string_literals;
    // The field is up to five characters after the first two, whatever those two are. Its number
    // is cut to 8 bits: 257 is 0x101 and gives 1, 99999 is 0x1869F and gives 0x9F, -1 gives 0xFF.
    // The s suffix keeps the length of a literal, so a zero byte does not shorten the input
    // itself.
    const struct {
        std::string reply;
        std::string field;
        int bits;
    } cases[] = {
        {"B 00004\r", "00004", 4},
        {"B 00257\r", "00257", 1}, // only the low 8 bits count
        {"B 99999", "99999", 99999 & 0xFF},
        {"B=00002garbage\r\n", "00002", 2}, // bytes after the field are ignored
        {"B   12\r", "  12\r", 12},         // leading blanks
        {"B +0003", "+0003", 3},
        {"B -0001", "-0001", 0xFF},
        {"B 12x45", "12x45", 12}, // stops at the first non-digit
        {"B 0025", "0025", 25},   // cut short
        {"B 0", "0", 0},
        {"B ", "", 0},
        {"B", "", 0},
        {"", "", 0},
        {"B \t\r", "\t\r", 0}, // no digits at all
        {"B 00\0"
         "99"s,
         "00", 0}, // a zero byte ends the text
        {"\x01\x02"
         "00006"s,
         "00006", 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.field, UserBitField(c.reply)) << EscapeControlCharacters(c.reply);
        EXPECT_EQ(c.bits, ParseUserBits(c.reply)) << EscapeControlCharacters(c.reply);
    }
}

} // namespace
} // namespace zel
