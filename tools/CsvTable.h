#pragma once
// Reads hand-taken beam data: CSV rows of position (mm) and the X and Y widths (µm). A header
// line, when present, names the columns (position_mm, width_x_um, width_y_um, in any order;
// other columns are ignored); without one the three values come in that order. Lines that
// start with '#' and blank lines are skipped. Every value is checked; every bad row is reported
// with its line number and nothing is returned.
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
    // Doubts that do not refuse the data (all widths look like another unit), one line each.
    std::vector<std::string> warnings;
};

// Parses the whole text. On failure returns false and sets `error` to one line per refused row,
// in line order, such as "line 4: width_x_um is not a number". Positions must lie within
// 0-500 mm and be distinct; widths must be finite and above 0 (a width not measured has no
// place in hand-taken data). Rows are returned sorted by position. The duplicate check sorts,
// so a table of n rows costs O(n log n).
bool ParseCsvWidthTable(const std::string& text, CsvWidthTable& table, std::string& error);

// A warning when the wavelength (nm) looks like another unit: below 150 nm or above 20 µm.
// Empty when it looks right.
std::string WavelengthUnitWarning(float wavelengthNm);

} // namespace zel
