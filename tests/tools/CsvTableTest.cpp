/*
 * Feeds CSV texts to the width table parser and checks either the rows it returns or the exact
 * error text. Good input must come back sorted by position, with columns found by header name,
 * while bad input must leave the caller's table untouched. A third outcome sits between the two:
 * the parse succeeds but the table carries a warning about a likely unit mix-up. The wavelength
 * check is a separate function that returns its warning as text, empty when there is none.
 */
#include "tools/CsvTable.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(CsvTable, ReadsRowsWithHeaderAndSortsThemByPosition)
{
    CsvWidthTable table;
    std::string error;
    // The text mixes a CRLF header with LF rows, blanks around 410.5 and an empty line, and all of
    // these must be tolerated. The 180 row comes first in the text but must end up as rows[1].
    ASSERT_TRUE(ParseCsvWidthTable("position_mm,width_x_um,width_y_um\r\n"
                                   "180, 410.5 ,420\n"
                                   "\n"
                                   "170,400,401.25\n",
                                   table, error))
        << error;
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
    const Case cases[] = {
        {"170,400,400\n180,,410\n", "line 2: width_x_um is missing"},
        {"170,400,abc\n", "line 1: width_y_um is not a number"},
        {"170,nan,400\n", "line 1: width_x_um is not a finite number"},
        {"170,inf,400\n", "line 1: width_x_um is not a finite number"},
        {"170,1e39,400\n", "line 1: width_x_um is not a finite number"},
        {"x,y,z\n170,400\n",
         "line 1: the header names no column position_mm (expected position_mm, width_x_um, "
         "width_y_um)"},
        {"170,400,400\n180,400\n",
         "line 2: expected 3 values (position_mm,width_x_um,width_y_um), found 2"},
        {"170,400,400,1\n",
         "line 1: expected 3 values (position_mm,width_x_um,width_y_um), found 4"},
        {"170,400,400,\n",
         "line 1: expected 3 values (position_mm,width_x_um,width_y_um), found 4"},
        {"500.5,400,400\n", "line 1: position 500.5 mm is outside the stage travel 0-500 mm"},
        {"-1,400,400\n", "line 1: position -1 mm is outside the stage travel 0-500 mm"},
        {"170,400,400\n170.0,410,410\n", "line 2: position 170.0 mm appears twice"},
        {"170,0,400\n", "line 1: width_x_um 0 µm is not a measured width (must be above 0)"},
        {"170,400,-1\n", "line 1: width_y_um -1 µm is not a measured width (must be above 0)"},
        {"position_mm,width_x_um\n170,400\n",
         "line 1: the header names no column width_y_um (expected position_mm, width_x_um, "
         "width_y_um)"},
        {"width_x_um,position_mm,width_y_um,note\n400,170,400\n",
         "line 2: expected 4 values as the header names, found 3"},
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
        // A row put in beforehand shows both ways of breaking the promise: clearing the table
        // first would leave 0 rows, keeping the good rows before the bad one would leave more than
        // 1.
        table.rows.push_back({1.0f, 2.0f, 3.0f});
        std::string error;
        EXPECT_FALSE(ParseCsvWidthTable(c.text, table, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(table.rows.size(), 1u) << "the table is left as it was";
    }
}

TEST(CsvTable, ReadsColumnsByHeaderNameAndSkipsComments)
{
    CsvWidthTable table;
    std::string error;
    // Names match whatever their case, and the text in the extra note column is not parsed as a
    // number. In the 170 row the first value, 310, is therefore widthY and the last, 110, widthX.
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
    EXPECT_TRUE(table.warnings.empty());
}

TEST(CsvTable, WarnsOfWidthsAndWavelengthsInAnotherUnit)
{
    struct Case {
        const char* text;
        const char* warning; // empty: none
    };
    // A warning needs every width of both axes beyond the limit: X widths of 8 and 9 µm pass
    // because Y has 400 and 520, and 60000 µm in X passes because Y has 400.
    const Case cases[] = {
        {"170,0.4,0.41\n180,0.5,0.52\n", "all widths are below 10 µm"},
        {"170,400000,410000\n180,500000,520000\n", "all widths are above 50 mm"},
        {"170,8,400\n180,9,520\n", ""},
        {"170,60000,400\n", ""},
    };
    for (const Case& c : cases) {
        CsvWidthTable table;
        std::string error;
        ASSERT_TRUE(ParseCsvWidthTable(c.text, table, error)) << error;
        if (*c.warning == '\0') {
            EXPECT_TRUE(table.warnings.empty()) << c.text;
        } else {
            ASSERT_EQ(table.warnings.size(), 1u) << c.text;
            EXPECT_NE(table.warnings[0].find(c.warning), std::string::npos) << table.warnings[0];
        }
    }
    // 0.633 is what 633 nm looks like in µm. Both limits are inclusive, so 150 and 20000 nm
    // themselves give no warning.
    EXPECT_NE(WavelengthUnitWarning(0.633f).find("below 150 nm"), std::string::npos);
    EXPECT_NE(WavelengthUnitWarning(633000.0f).find("above 20 µm"), std::string::npos);
    for (float nm : {150.0f, 633.0f, 10600.0f, 20000.0f})
        EXPECT_EQ(WavelengthUnitWarning(nm), "") << nm;
}

// The travel of 0 to 500 mm includes both ends, the counterpart of the refused -1 and 500.5.
TEST(CsvTable, AcceptsTheTravelEnds)
{
    CsvWidthTable table;
    std::string error;
    ASSERT_TRUE(ParseCsvWidthTable("0,400,400\n500,410,410\n", table, error)) << error;
    EXPECT_EQ(table.rows.size(), 2u);
}

} // namespace
} // namespace zel
