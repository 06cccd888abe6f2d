#pragma once
// Reads hand-taken beam data: CSV rows of position (mm) and the X and Y widths (µm), as
// spreadsheets write them. A header line, when present, names the columns (position_mm,
// width_x_um, width_y_um, in any order; other columns are ignored); without one the three values
// come in that order. The separator is a tab, a semicolon or a comma, whichever the first line
// holds (in that order of preference); with a tab or a semicolon a decimal comma is read as a
// point. A field may be quoted, as spreadsheets write it ("400,5"; "" for a quote inside), and
// then holds separators as its own. A UTF-8 byte-order mark is skipped; a UTF-16 text with its
// byte-order mark is read as well. Lines that start with '#' and blank lines are skipped. Every
// value is checked; every bad row is reported with its line number and nothing is returned. A
// line longer than kCsvLongestLine bytes or holding a NUL byte is refused without being split,
// so the memory one line costs is bounded however long it is.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

inline constexpr std::size_t kCsvLongestLine = 4096;

struct CsvWidthRow {
    float position = 0.0f; // stage position, mm
    float widthX = 0.0f;   // µm; NaN when the row leaves it empty
    float widthY = 0.0f;   // µm; NaN when the row leaves it empty
};

struct CsvWidthTable {
    std::vector<CsvWidthRow> rows; // in ascending position order
};

// Parses the whole text. On failure returns false and sets `error` to one line per refused row,
// in line order, such as "line 4: width_x_um is not a number". Positions must lie within
// 0-500 mm and be distinct; widths must be finite and above 0, and a row may leave one of its
// two widths empty (that axis was not measured there) but not both. Rows are returned sorted by
// position. The duplicate check sorts, so a table of n rows costs O(n log n).
bool ParseCsvWidthTable(std::string_view text, CsvWidthTable& table, std::string& error);

} // namespace zel
