/*
 * Pins how text tables of beam widths are parsed and how values in a likely wrong unit are worded.
 * The parser tests hand ParseCsvWidthTable a whole text in memory and compare either the sorted
 * rows or the exact error string, so a changed message has to be changed here too. Tables and
 * errors are built anew for each case, so the tests run in any order. A width left empty reads as
 * NaN, while the width check takes -1 as not measured.
 */
#include "tools/CsvTable.h"
#include "tools/Plausibility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace zel {
namespace {

// The text mixes CRLF and LF endings, spaces around a value and an empty line. Its rows stand as
// 180 then 170, so finding 170 in rows[0] shows the sort.
TEST(CsvTable, ReadsRowsWithHeaderAndSortsThemByPosition)
{
    CsvWidthTable table;
    std::string error;
    ASSERT_TRUE(ParseCsvWidthTable("position_mm,width_x_um,width_y_um\r\n"
                                   "180, 410.5 ,420\n"
                                   "\n"
                                   "170,400,401.25\n",
                                   table, error))
        << error;
    // An ASSERT, since the lines below index two rows and would read past a shorter vector.
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_FLOAT_EQ(table.rows[0].position, 170.0f);
    EXPECT_FLOAT_EQ(table.rows[0].widthY, 401.25f);
    EXPECT_FLOAT_EQ(table.rows[1].widthX, 410.5f);
}

TEST(CsvTable, RefusesBadRowsWithTheirLineNumber)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // A trailing comma opens another, empty field, so "170,400,400," has four values. Duplicates
    // are compared as numbers, with the later row's spelling quoted: 170.0 repeats 170. 1e39 is
    // beyond the range of a float and is refused like inf. Under a header the expected count is
    // the header's own, four once a note column is named.
    const Case cases[] = {
        {"170,400,400\n180,,\n", "line 2: width_y_um is missing (a row needs at least one width)"},
        {"170,400,400\n,400,410\n", "line 2: position_mm is missing"},
        {"170,400,abc\n", "line 1: width_y_um is not a number"},
        {"170,nan,400\n", "line 1: width_x_um is not a finite number"},
        {"170,inf,400\n", "line 1: width_x_um is not a finite number"},
        {"170,1e39,400\n", "line 1: width_x_um is not a finite number"},
        {"x,y,z\n170,400\n",
         "line 1: the header names no column position_mm (expected position_mm, width_x_um, "
         "width_y_um)"},
        {"170,400,400\n180,400\n", "line 2: expected 3 values (position_mm,width_x_um,width_y_um), "
                                   "found 2 separated by commas"},
        {"170,400,400,1\n", "line 1: expected 3 values (position_mm,width_x_um,width_y_um), found "
                            "4 separated by commas"},
        {"170,400,400,\n", "line 1: expected 3 values (position_mm,width_x_um,width_y_um), found 4 "
                           "separated by commas"},
        {"500.5,400,400\n", "line 1: position 500.5 mm is outside the stage travel 0-500 mm"},
        {"-1,400,400\n", "line 1: position -1 mm is outside the stage travel 0-500 mm"},
        {"170,400,400\n170.0,410,410\n", "line 2: position 170.0 mm appears twice"},
        {"170,0,400\n", "line 1: width_x_um 0 µm is not a measured width (must be above 0)"},
        {"170,400,-1\n", "line 1: width_y_um -1 µm is not a measured width (must be above 0)"},
        {"position_mm,width_x_um\n170,400\n",
         "line 1: the header names no column width_y_um (expected position_mm, width_x_um, "
         "width_y_um)"},
        {"width_x_um,position_mm,width_y_um,note\n400,170,400\n",
         "line 2: expected 4 values as the header names, found 3 separated by commas"},
        // Every refused row is named, in line order, duplicates included.
        {"# stage scan\n170,400,400\n\n180,abc,400\n170,410,410\n190,400,0\n",
         "line 4: width_x_um is not a number\n"
         "line 5: position 170 mm appears twice\n"
         "line 6: width_y_um 0 µm is not a measured width (must be above 0)"},
        {"position_mm,width_x_um,width_y_um\n", "no data rows"},
        {"", "no data rows"},
    };
    for (const Case& c : cases) {
        CsvWidthTable table;
        // A row put in beforehand shows that a refused text neither clears the table nor adds to
        // it.
        table.rows.push_back({1.0f, 2.0f, 3.0f});
        std::string error;
        EXPECT_FALSE(ParseCsvWidthTable(c.text, table, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(table.rows.size(), 1u) << "the table is left as it was";
    }
}

// The columns stand as Y, position, note, X and in mixed case, so "310, 170, far, 110" must give
// position 170, X 110 and Y 310. The first comment line holds a comma itself and still must not be
// taken for the header.
TEST(CsvTable, ReadsColumnsByHeaderNameAndSkipsComments)
{
    CsvWidthTable table;
    std::string error;
    ASSERT_TRUE(ParseCsvWidthTable("# taken by hand, 2026-12-18\n"
                                   "Width_Y_um, position_mm, note, width_x_um\n"
                                   "\n"
                                   "# the focus\n"
                                   "300, 180, near, 100\n"
                                   "310, 170, far, 110\n",
                                   table, error))
        << error;
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_FLOAT_EQ(table.rows[0].position, 170.0f);
    EXPECT_FLOAT_EQ(table.rows[0].widthX, 110.0f);
    EXPECT_FLOAT_EQ(table.rows[0].widthY, 310.0f);
}

// What spreadsheets write: a byte-order mark, semicolons or tabs with decimal commas, a width
// left empty on one axis.
// The text in UTF-16 with its byte-order mark, little- or big-endian (ASCII text only).
std::string Utf16(const std::string& ascii, bool little)
{
    // Neither mark holds a zero byte, so a plain literal carries it whole.
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : ascii) {
        // ASCII fits the low byte of a UTF-16 unit and the other byte is zero: '1' becomes 31 00
        // in little-endian and 00 31 in big-endian.
        out += little ? c : '\0';
        out += little ? '\0' : c;
    }
    return out;
}

TEST(CsvTable, ReadsWhatSpreadsheetsWrite)
{
    struct Case {
        // A std::string, because the UTF-16 texts hold zero bytes at which a const char* would
        // end.
        std::string text;
        float widthX, widthY; // of the row at 170 mm; NaN: left empty
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With semicolons or tabs a comma is the decimal sign, so "170;400,5;401" is three values and
    // X is 400.5; between commas the same number has to be quoted. One mark is split from the
    // "170" after it because a hex escape would swallow the digits that follow.
    const Case cases[] = {
        {"\xEF\xBB\xBFposition_mm,width_x_um,width_y_um\r\n170,400,401\r\n180,410,411\r\n", 400.0f,
         401.0f},
        {"position_mm;width_x_um;width_y_um\n170;400,5;401\n180;410;411\n", 400.5f, 401.0f},
        {"\xEF\xBB\xBF"
         "170;400,5;401,25\n180;410;411\n",
         400.5f, 401.25f},
        {"position_mm\twidth_x_um\twidth_y_um\n170\t400,5\t\n180\t410\t411\n", 400.5f, nan},
        {"170,,401\n180,410,411\n", nan, 401.0f},
        {"position_mm,width_x_um,width_y_um\n170,400,\n180,410,411\n", 400.0f, nan},
        // Every field quoted, a quoted decimal comma, a quoted empty width.
        {"\"position_mm\",\"width_x_um\",\"width_y_um\"\r\n\"170\",\"400\",\"401\"\r\n"
         "\"180\",\"410\",\"411\"\r\n",
         400.0f, 401.0f},
        {"position_mm,width_x_um,width_y_um\n170, \"400,5\" ,\"\"\n180,410,411\n", 400.5f, nan},
        {"\"position_mm\";\"width_x_um\";\"width_y_um\"\n\"170\";\"400,5\";\"401\"\n180;410;411\n",
         400.5f, 401.0f},
        {Utf16("position_mm,width_x_um,width_y_um\r\n170,400,401\r\n180,410,411\r\n", true), 400.0f,
         401.0f},
        {Utf16("170;400,5;401\n180;410;411\n", false), 400.5f, 401.0f},
    };
    for (const Case& c : cases) {
        CsvWidthTable table;
        std::string error;
        ASSERT_TRUE(ParseCsvWidthTable(c.text, table, error)) << c.text << ": " << error;
        ASSERT_EQ(table.rows.size(), 2u) << c.text;
        EXPECT_FLOAT_EQ(table.rows[0].position, 170.0f) << c.text;
        for (const auto& [got, want] : {std::pair{table.rows[0].widthX, c.widthX},
                                        std::pair{table.rows[0].widthY, c.widthY}}) {
            // NaN compares unequal to itself, so an empty width needs its own check.
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(got)) << c.text;
            else
                EXPECT_FLOAT_EQ(got, want) << c.text;
        }
    }
    // A separator other than the first line's gets a hint of which one was read.
    CsvWidthTable table;
    std::string error;
    // The first line settles on semicolons, so the second, which has none, counts as a single
    // value.
    EXPECT_FALSE(ParseCsvWidthTable("170;400;400\n180,400,400\n", table, error));
    EXPECT_EQ(error, "line 2: expected 3 values (position_mm,width_x_um,width_y_um), found 1 "
                     "separated by semicolons");
}

// What cannot be a row of values is refused by its line without being split: a NUL byte (UTF-16
// without its mark, a binary file), a line beyond the longest one read, a quote left open, and
// a UTF-16 text that is cut or broken.
TEST(CsvTable, RefusesWhatIsNotTextOfValues)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        const char* error;
    };
    // The s suffix keeps the zero bytes in the string's length. Literals are split after \0 where
    // a digit follows, since "\000" would be read as one character. One byte after the UTF-16 mark
    // is half a unit; the last case is a high surrogate followed by an ordinary '1'.
    const Case cases[] = {
        {"170,400,400\n180,4\0"s
         "00,400\n",
         "line 2: holds a NUL byte: the file is not plain text (a UTF-16 file needs its "
         "byte-order mark)"},
        {"1\0"s
         "7\0"s
         "0\0"s
         ",\0"s
         "4\0"s
         ",\0"s
         "4\0"s,
         "line 1: holds a NUL byte: the file is not plain text (a UTF-16 file needs its "
         "byte-order mark)"},
        {"170,400,400\n" + std::string(kCsvLongestLine + 1, '1') + "\n180,400,400\n",
         "line 2: longer than 4096 bytes; not a row of values"},
        {"170,\"400,400\n180,400,400\n", "line 1: a quoted field is not closed on its line"},
        {"170,\"400\"x,400\n", "line 1: width_x_um is not a number"},
        {"\xFF\xFE"s
         "1",
         "the UTF-16 text ends inside a character"},
        {"\xFF\xFE"s
         "\x00\xD8"s
         "1\0"s,
         "the UTF-16 text holds a broken surrogate pair"},
    };
    for (const Case& c : cases) {
        CsvWidthTable table;
        std::string error;
        // The first 40 bytes name the case without printing the line of more than 4096 characters.
        EXPECT_FALSE(ParseCsvWidthTable(c.text, table, error)) << c.text.substr(0, 40);
        EXPECT_EQ(error, c.error) << c.text.substr(0, 40);
    }
}

TEST(Plausibility, RefusesValuesInAnotherUnitWithTheLikelyOne)
{
    struct Case {
        // An absent value is not checked: 10600 nm passes with no focal length given.
        std::optional<float> wavelength, focal;
        const char* problem; // empty: plausible
    };
    // The limits themselves are plausible: 150 nm, 20000 nm (20 µm) and 1 mm give no message.
    const Case cases[] = {
        {0.633f, 200.0f, "0.633 nm is below 150 nm: was it written in µm?"},
        {633000.0f, 200.0f, "above 20 µm: was it written in pm"},
        {633.0f, 0.2f, "the focal length 0.2 mm is below 1 mm: was it written in metres?"},
        {150.0f, 1.0f, ""},
        {20000.0f, 1000.0f, ""},
        {10600.0f, std::nullopt, ""},
        {std::nullopt, 0.05f, "below 1 mm"},
    };
    for (const Case& c : cases) {
        const std::string problem = ImplausibleSetUp(c.wavelength, c.focal);
        // Searching for an empty string succeeds in any text, so a plausible case has to be
        // compared for equality.
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    EXPECT_NE(
        ImplausibleWidths({400.0f, 0.4f, 0.2f}).find("2 widths are below 10 µm (smallest 0.2)"),
        std::string::npos);
    EXPECT_NE(ImplausibleWidths({400000.0f}).find("1 width is above 50 mm (largest 400000)"),
              std::string::npos);
    // Both limits are inclusive: 10 µm and 50000 µm (50 mm) pass.
    EXPECT_EQ(ImplausibleWidths({10.0f, 50000.0f, -1.0f, 400.0f}), "") << "-1: not measured";
}

// Both ends of the 0-500 mm travel are valid positions; -1 and 500.5 are refused above.
TEST(CsvTable, AcceptsTheTravelEnds)
{
    CsvWidthTable table;
    std::string error;
    ASSERT_TRUE(ParseCsvWidthTable("0,400,400\n500,410,410\n", table, error)) << error;
    EXPECT_EQ(table.rows.size(), 2u);
}

} // namespace
} // namespace zel
