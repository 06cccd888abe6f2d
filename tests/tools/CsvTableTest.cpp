#include "tools/CsvTable.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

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
         "line 2: expected 3 values (position_mm,width_x_um,width_y_um), found 2"},
        {"170,400,400,1\n",
         "line 1: expected 3 values (position_mm,width_x_um,width_y_um), found 4"},
        {"170,400,400,\n",
         "line 1: expected 3 values (position_mm,width_x_um,width_y_um), found 4"},
        {"500.5,400,400\n", "line 1: position 500.5 mm is outside the stage travel 0-500 mm"},
        {"-1,400,400\n", "line 1: position -1 mm is outside the stage travel 0-500 mm"},
        {"170,400,400\n170.0,410,410\n", "line 2: position 170.0 mm appears twice"},
        {"position_mm,width_x_um,width_y_um\n", "no data rows"},
        {"", "no data rows"},
    };
    for (const Case& c : cases) {
        CsvWidthTable table;
        table.rows.push_back({1.0f, 2.0f, 3.0f});
        std::string error;
        EXPECT_FALSE(ParseCsvWidthTable(c.text, table, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(table.rows.size(), 1u) << "the table is left as it was";
    }
}

TEST(CsvTable, AcceptsTheTravelEnds)
{
    CsvWidthTable table;
    std::string error;
    ASSERT_TRUE(ParseCsvWidthTable("0,400,400\n500,410,410\n", table, error)) << error;
    EXPECT_EQ(table.rows.size(), 2u);
}

} // namespace
} // namespace zel
