#pragma once
// Reads hand-taken beam data: CSV rows of `position_mm,width_x_um,width_y_um`, an optional
// header line first. Every value is checked; a bad row is reported with its line number and
// nothing is returned.
#include <string>
#include <vector>

namespace zel {

struct CsvWidthRow {
    float position = 0.0f; // stage position, mm
    float widthX = 0.0f;   // µm
    float widthY = 0.0f;   // µm
};

struct CsvWidthTable {
    std::vector<CsvWidthRow> rows; // in ascending position order
};

// Parses the whole text. On failure returns false and sets `error` to one line such as
// "line 4: width_x_um is not a number". Positions must lie within 0-500 mm and be distinct;
// widths must be finite. Rows are returned sorted by position.
bool ParseCsvWidthTable(const std::string& text, CsvWidthTable& table, std::string& error);

} // namespace zel
