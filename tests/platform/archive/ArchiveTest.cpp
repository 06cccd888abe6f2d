/*
 * Checks the archive's byte format in both directions: values are stored and compared with literal
 * bytes, then those bytes are loaded through a second archive and compared with the values. An
 * archive made without arguments stores, one made from bytes loads, and using the wrong direction
 * raises an error. The literal bytes matter because a round trip alone would also pass if writer
 * and reader shared the same mistake. Loading tests mostly end by checking that nothing remains,
 * which shows that the reader consumed exactly what the writer produced.
 */
#include "platform/archive/Archive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zel {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// The caller must make sure that n does not exceed the size, since the end iterator is not
// checked.
ByteVector Prefix(const ByteVector& bytes, std::size_t n)
{
    return ByteVector(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(Archive, ScalarsAreLittleEndian)
{
    CArchive ar;
    // The type of each operand chooses the overload and so the number of bytes: 1, 2, 2, 4, 4, 4
    // and 8, 25 in all.
    ar << std::uint8_t{0xAB} << std::int16_t{-2} << std::uint16_t{0x1234} << std::int32_t{-1000}
       << std::uint32_t{0xDEADBEEF} << 633.0f << 1.5;
    // For example, -1000 is 0xFFFFFC18 and is stored as 18 FC FF FF; 633.0f is 0x441E4000 and is
    // stored as 00 40 1E 44.
    const ByteVector expected = {0xAB, 0xFE, 0xFF, 0x34, 0x12, 0x18, 0xFC, 0xFF, 0xFF,
                                 0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x40, 0x1E, 0x44, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F};
    EXPECT_EQ(ar.GetBuffer(), expected);

    CArchive in(expected);
    std::uint8_t u8 = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    float f = 0;
    double d = 0;
    in >> u8 >> i16 >> u16 >> i32 >> u32 >> f >> d;
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(i32, -1000);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(f, 633.0f);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(in.GetRemaining(), 0u);
}

TEST(Archive, NotANumberKeepsItsBits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CArchive ar;
    ar << nan << -0.0f;
    const ByteVector bytes = ar.TakeBuffer();
    CArchive in(bytes);
    float a = 0;
    // Starting from 1 means that a negative sign can only have come from the archive. The sign bit
    // is tested because -0.0f compares equal to 0.0f, just as isnan is needed because NaN equals
    // nothing.
    float b = 1;
    in >> a >> b;
    EXPECT_TRUE(std::isnan(a));
    EXPECT_TRUE(std::signbit(b));
}

TEST(Archive, CountEncodings)
{
    struct Case {
        std::uint32_t count;
        ByteVector bytes;
    };
    // Counts below 0xFFFF take two bytes. 0xFFFF is the mark for a longer form, so that count
    // itself already needs four more bytes. 70000 is 0x11170, stored after the mark as 70 11 01
    // 00.
    const Case cases[] = {
        {0, {0x00, 0x00}},
        {0xFFFE, {0xFE, 0xFF}},
        {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        CArchive ar;
        ar.WriteCount(c.count);
        EXPECT_EQ(ar.GetBuffer(), c.bytes) << c.count;
        CArchive in(c.bytes);
        EXPECT_EQ(in.ReadCount(), c.count);
    }
}

TEST(Archive, StringLengthPrefixes)
{
    struct Case {
        std::size_t length;
        ByteVector prefix;
    };
    // Lengths up to 254 fit in one byte, and FF announces a two-byte length, as in 300 = 0x012C.
    // That form stops at 0xFFFD, because FF FE FF begins the wide string marker; from 0xFFFE on,
    // FF FF FF leads to a four-byte length.
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {300, {0xFF, 0x2C, 0x01}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        CArchive ar;
        ar.WriteString(text);
        const ByteVector& bytes = ar.GetBuffer();
        // A mismatch ends the test here, which also keeps Prefix within the buffer.
        ASSERT_EQ(bytes.size(), c.prefix.size() + c.length);
        EXPECT_EQ(Prefix(bytes, c.prefix.size()), c.prefix);
        CArchive in(bytes);
        EXPECT_EQ(in.ReadString(), text);
        EXPECT_EQ(in.GetRemaining(), 0u);
    }
}

TEST(Archive, StringsAreWindows1252InTheFile)
{
    CArchive ar;
    ar.WriteString("M\u00B2 \u00B5m \u20AC \u2192");
    // The length of 9 counts Windows-1252 bytes, not the 15 bytes of the UTF-8 text. The arrow has
    // no such byte and becomes a question mark, which reading cannot undo.
    const ByteVector expected = {0x09, 'M', 0xB2, ' ', 0xB5, 'm', ' ', 0x80, ' ', '?'};
    EXPECT_EQ(ar.GetBuffer(), expected);
    CArchive in(expected);
    EXPECT_EQ(in.ReadString(), "M\u00B2 \u00B5m \u20AC ?");
}

TEST(Archive, WideStringMarkerOnReading)
{
    struct Case {
        const char* name;
        ByteVector bytes;
        std::string text;
    };
    // After FF FE FF the length counts UTF-16 units, not characters: the surrogate pair and the
    // 'a' are 3 units but come out as "?a".
    const Case cases[] = {
        {"short", {0xFF, 0xFE, 0xFF, 0x03, 'M', 0, 0xB2, 0, 'x', 0}, "M\u00B2x"},
        {"euro and arrow", {0xFF, 0xFE, 0xFF, 0x02, 0xAC, 0x20, 0x92, 0x21}, "\u20AC?"},
        {"surrogate pair", {0xFF, 0xFE, 0xFF, 0x03, 0x3D, 0xD8, 0x00, 0xDE, 'a', 0}, "?a"},
        {"empty", {0xFF, 0xFE, 0xFF, 0x00}, ""},
        {"two-byte length",
         [] {
             // The length after the marker follows the same escape as a narrow one: FF, then 2C 01
             // for 300.
             ByteVector b = {0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01};
             for (int i = 0; i < 300; ++i) {
                 b.push_back('w');
                 b.push_back(0);
             }
             return b;
         }(),
         std::string(300, 'w')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CArchive in(c.bytes);
        EXPECT_EQ(in.ReadString(), c.text);
        EXPECT_EQ(in.GetRemaining(), 0u);
    }
}

TEST(Archive, ShortReadsRaiseEndOfFile)
{
    struct Case {
        const char* name;
        ByteVector bytes;
        void (*read)(CArchive&);
    };
    // Each input promises more than it holds. The huge string announces 0x7FFFFFFF bytes with one
    // present, and it must still end as end of file; an allocation failure would not be caught
    // below.
    const Case cases[] = {
        {"float",
         {0x00, 0x40, 0x1E},
         [](CArchive& a) {
             float f;
             a >> f;
         }},
        {"long count", {0xFF, 0xFF, 0x01}, [](CArchive& a) { a.ReadCount(); }},
        {"string body", {0x05, 'a', 'b'}, [](CArchive& a) { a.ReadString(); }},
        {"huge string",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'},
         [](CArchive& a) { a.ReadString(); }},
        {"wide string body",
         {0xFF, 0xFE, 0xFF, 0x02, 'a', 0, 'b'},
         [](CArchive& a) { a.ReadString(); }},
        {"class name",
         {0xFF, 0xFF, 0x07, 0x00, 0x0B, 0x00, 'C', 'P'},
         [](CArchive& a) { a.ReadNewClass("CParameters"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CArchive in(c.bytes);
        try {
            c.read(in);
            ADD_FAILURE() << "no error";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
            EXPECT_NE(std::string(e.what()).find("end of file"), std::string::npos) << e.what();
        }
    }
}

TEST(Archive, ClassRecord)
{
    CArchive ar;
    ar.WriteNewClass("CParameters", 7);
    // FF FF marks a new class, followed by the schema 7, the name's length 11 as two bytes, and
    // the name without a terminator.
    const ByteVector expected = {0xFF, 0xFF, 0x07, 0x00, 0x0B, 0x00, 'C', 'P', 'a',
                                 'r',  'a',  'm',  'e',  't',  'e',  'r', 's'};
    EXPECT_EQ(ar.GetBuffer(), expected);

    CArchive in(expected);
    EXPECT_EQ(in.ReadNewClass("CParameters"), 7);
    EXPECT_EQ(in.GetObjectSchema(), 7);

    // The schema is valid and the name is not the one asked for. The error text must give the name
    // found in the file.
    CArchive wrong(expected);
    try {
        wrong.ReadNewClass("CLens");
        ADD_FAILURE() << "no error";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::badClass);
        EXPECT_NE(std::string(e.what()).find("CParameters"), std::string::npos);
    }
}

TEST(Archive, DirectionIsEnforced)
{
    CArchive out;
    std::uint8_t b = 0;
    EXPECT_THROW(out >> b, CArchiveException);
    const ByteVector bytes = {1};
    CArchive in(bytes);
    EXPECT_THROW(in << b, CArchiveException);
    EXPECT_TRUE(out.IsStoring());
    EXPECT_TRUE(in.IsLoading());
}

} // namespace
} // namespace zel
