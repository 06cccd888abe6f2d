/*
 * Checks the conversions between UTF-8, UTF-16 and Windows-1252, where input that cannot be
 * converted becomes question marks instead of raising an error.
 */
#include "platform/archive/CodePage.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(CodePage, Utf8ToWindows1252)
{
    struct Case {
        std::string utf8;
        std::string cp1252;
    };
    // A valid character with no counterpart gives one question mark however long its encoding is,
    // so the four bytes of U+1F600 become a single one. Invalid UTF-8 gives one for each bad byte:
    // the cut sequence E2 82 becomes two.
    const Case cases[] = {
        {"plain ASCII\t\r\n", "plain ASCII\t\r\n"},
        {"M\u00B2", "M\xB2"},
        {"\u00B5m", "\xB5m"},
        {"\u20AC", "\x80"},
        {"\u2013\u201C\u2122\u0178\u017E", "\x96\x93\x99\x9F\x9E"},
        {"\u00E9\u00FF\u00A0", "\xE9\xFF\xA0"},
        {"\u2192 \u4E2D \U0001F600", "? ? ?"}, // no Windows-1252 form
        {"\u0080", "?"},                       // C1 control with a defined 1252 byte
        {"\u0081\u008D", "\x81\x8D"},          // bytes 1252 leaves undefined
        // Invalid UTF-8: stray continuation, cut sequence, overlong, surrogate, too large.
        {"a\x80z", "a?z"},
        {"a\xE2\x82", "a??"},
        {"\xC0\xAF", "??"},
        {"\xED\xA0\x80", "???"},
        {"\xF4\x90\x80\x80", "????"},
        {"\xFF", "?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.cp1252) << c.utf8;
    }
}

TEST(CodePage, EveryByteSurvivesTheWayInAndOut)
{
    std::string all;
    // Zero is left out; the other 255 values must come back unchanged, including those
    // Windows-1252 leaves undefined.
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const std::string utf8 = Windows1252ToUtf8(all);
    EXPECT_EQ(Utf8ToWindows1252(utf8), all);
    EXPECT_EQ(Windows1252ToUtf8("\x80\xB2\xB5"), "\u20AC\u00B2\u00B5");
}

TEST(CodePage, Utf16ToWindows1252)
{
    EXPECT_EQ(Utf16ToWindows1252(u"M\u00B2\u20AC"), "M\xB2\x80");
    EXPECT_EQ(Utf16ToWindows1252(u"\U0001F600x"), "?x");
    // An unpaired half is replaced alone: the 'a' after D800 must not be swallowed as its partner.
    const char16_t lone[] = {0xD800, u'a', 0xDC00, 0};
    EXPECT_EQ(Utf16ToWindows1252(lone), "?a?");
}

} // namespace
} // namespace zel
