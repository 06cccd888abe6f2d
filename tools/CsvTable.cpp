#include "tools/CsvTable.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string_view>

namespace zel {
namespace {

constexpr const char* kColumns[3] = {"position_mm", "width_x_um", "width_y_um"};
constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

// Removes a carriage return as well, so text with Windows line ends parses the same way.
std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::string Lower(std::string s)
{
    // The cast matters: tolower is undefined for negative values, which bytes above 127 can be
    // when char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The separator of a file, from its first line: a tab, else a semicolon, else a comma.
char DetectSeparator(const std::string& line)
{
    for (const char c : {'\t', ';'})
        if (line.find(c) != std::string::npos)
            return c;
    return ',';
}

// The fields of a line as spreadsheets write them: a field may be quoted ("400,5" or
// "a ""b"""), and a separator or a decimal comma inside the quotes belongs to the field. False
// when a quote is not closed on the line.
bool SplitFields(const std::string& line, char separator, std::vector<std::string>& fields)
{
    fields.clear();
    std::string field;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        field.clear();
        while (i < n && (line[i] == ' ' || (line[i] == '\t' && separator != '\t')))
            ++i;
        if (i < n && line[i] == '"') {
            for (++i;; ++i) {
                if (i >= n)
                    return false;
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i];
            }
            // What follows the closing quote up to the separator (spaces, a line end) is kept,
            // so that a stray character still makes the field fail as a number.
        }
        while (i < n && line[i] != separator)
            field += line[i++];
        field = Trim(field);
        // A decimal comma, as spreadsheets in many languages write it with these separators (and
        // inside quotes with a comma as the separator).
        if (separator != ',' || field.find('.') == std::string::npos)
            std::replace(field.begin(), field.end(), ',', '.');
        fields.push_back(field);
        if (i >= n)
            return true;
        ++i; // the separator
    }
}

enum class NumberCheck { ok, empty, notNumber, notFinite };

// The value is written only when the result is ok. The whole text must be consumed, so "12abc" is
// not a number, while "inf" and "nan" are numbers to strtod and are reported as not finite.
NumberCheck ParseNumber(const std::string& text, float& value)
{
    if (text.empty())
        return NumberCheck::empty;
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0')
        return NumberCheck::notNumber;
    // 3.0e38 lies just below the largest float, so the cast that follows cannot overflow.
    if (!std::isfinite(d) || errno == ERANGE || std::fabs(d) > 3.0e38)
        return NumberCheck::notFinite;
    value = static_cast<float>(d);
    return NumberCheck::ok;
}

// A first field such as "12 mm" is not a number but starts with a digit, so the line is treated as
// data and gets an error. "nan" starts with a letter but parses as a number, so it is no header
// either.
bool LooksLikeHeader(const std::vector<std::string>& fields)
{
    float ignored = 0.0f;
    return !fields.empty() && !fields[0].empty() &&
           ParseNumber(fields[0], ignored) == NumberCheck::notNumber &&
           std::isalpha(static_cast<unsigned char>(fields[0][0]));
}

struct LineError {
    int line = 0;
    std::string text;
};

std::string AtLine(int line, const std::string& text)
{
    return "line " + std::to_string(line) + ": " + text;
}

// Where each of the three values stands in a row, and how many fields a row has.
struct ColumnMap {
    size_t index[3] = {0, 1, 2};
    size_t fieldCount = 3;
    bool fromHeader = false;
};

// The columns a header names. False with the problem when a column is missing or named twice.
bool MapHeader(const std::vector<std::string>& fields, ColumnMap& map, std::string& problem)
{
    // Columns may come in any order, and unknown ones are ignored but still counted. The header
    // "width_y_um,position_mm,note,width_x_um" gives the indexes 1, 3, 0 and a field count of 4.
    bool found[3] = {false, false, false};
    for (size_t f = 0; f < fields.size(); ++f) {
        const std::string name = Lower(fields[f]);
        for (int c = 0; c < 3; ++c) {
            if (name != kColumns[c])
                continue;
            if (found[c]) {
                problem = std::string("column ") + kColumns[c] + " is named twice";
                return false;
            }
            found[c] = true;
            map.index[c] = f;
        }
    }
    for (int c = 0; c < 3; ++c) {
        if (!found[c]) {
            problem = std::string("the header names no column ") + kColumns[c] +
                      " (expected position_mm, width_x_um, width_y_um)";
            return false;
        }
    }
    map.fieldCount = fields.size();
    map.fromHeader = true;
    return true;
}

// The text as UTF-8. A UTF-16 text with its byte-order mark (either order) is converted into
// `converted` and viewed there; a UTF-8 mark is skipped. False with the problem when a UTF-16
// text is cut inside a character or holds a lone surrogate.
bool DecodeText(std::string_view raw, std::string& converted, std::string_view& text,
                std::string& problem)
{
    const bool little = raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE';
    const bool big = raw.size() >= 2 && raw[0] == '\xFE' && raw[1] == '\xFF';
    if (!little && !big) {
        text = raw.substr(raw.rfind(kByteOrderMark, 0) == 0 ? 3 : 0);
        return true;
    }
    if (raw.size() % 2 != 0) {
        problem = "the UTF-16 text ends inside a character";
        return false;
    }
    converted.clear();
    converted.reserve(raw.size() / 2);
    const auto unit = [&](std::size_t at) {
        const auto a = static_cast<unsigned char>(raw[at]);
        const auto b = static_cast<unsigned char>(raw[at + 1]);
        return little ? unsigned(a) | unsigned(b) << 8 : unsigned(b) | unsigned(a) << 8;
    };
    for (std::size_t at = 2; at < raw.size(); at += 2) {
        unsigned c = unit(at);
        if (c >= 0xD800 && c <= 0xDBFF && at + 3 < raw.size() && unit(at + 2) >= 0xDC00 &&
            unit(at + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
            at += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            problem = "the UTF-16 text holds a broken surrogate pair";
            return false;
        }
        if (c < 0x80) {
            converted += static_cast<char>(c);
        } else if (c < 0x800) {
            converted += static_cast<char>(0xC0 | c >> 6);
            converted += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            converted += static_cast<char>(0xE0 | c >> 12);
            converted += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            converted += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            converted += static_cast<char>(0xF0 | c >> 18);
            converted += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            converted += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            converted += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    text = converted;
    return true;
}

struct ParsedRow {
    CsvWidthRow row;
    int line = 0;
    std::string positionText;
};

} // namespace

bool ParseCsvWidthTable(std::string_view raw, CsvWidthTable& table, std::string& error)
{
    std::string converted;
    std::string_view rest;
    if (!DecodeText(raw, converted, rest, error))
        return false;
    std::vector<ParsedRow> parsed;
    std::vector<LineError> errors;
    ColumnMap columns;
    std::string line;
    std::vector<std::string> fields;
    int lineNumber = 0;
    bool firstContent = true;
    char separator = ',';
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view view = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ++lineNumber;
        // A line is looked at only when it is short enough to be one of values: the memory a
        // line costs stays bounded, however long the line.
        if (view.size() > kCsvLongestLine) {
            errors.push_back(
                {lineNumber, AtLine(lineNumber, "longer than " + std::to_string(kCsvLongestLine) +
                                                    " bytes; not a row of values")});
            continue;
        }
        if (view.find('\0') != std::string_view::npos) {
            errors.push_back(
                {lineNumber, AtLine(lineNumber, "holds a NUL byte: the file is not plain text (a "
                                                "UTF-16 file needs its byte-order mark)")});
            continue;
        }
        line.assign(view);
        // Only spaces are trimmed first: a tab may be the separator of an empty first field.
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        if (firstContent)
            separator = DetectSeparator(trimmed);
        if (!SplitFields(line, separator, fields)) {
            errors.push_back(
                {lineNumber, AtLine(lineNumber, "a quoted field is not closed on its line")});
            firstContent = false;
            continue;
        }
        if (firstContent) {
            firstContent = false;
            if (LooksLikeHeader(fields)) {
                std::string problem;
                if (!MapHeader(fields, columns, problem)) {
                    error = AtLine(lineNumber, problem);
                    return false;
                }
                continue;
            }
        }
        if (fields.size() != columns.fieldCount) {
            const std::string name(separator == '\t'  ? "tab"
                                   : separator == ';' ? "semicolon"
                                                      : "comma");
            const std::string expected =
                columns.fromHeader
                    ? std::to_string(columns.fieldCount) + " values as the header names"
                    : std::string("3 values (") + kColumns[0] + "," + kColumns[1] + "," +
                          kColumns[2] + ")";
            errors.push_back({lineNumber, AtLine(lineNumber, "expected " + expected + ", found " +
                                                                 std::to_string(fields.size()) +
                                                                 " separated by " + name + "s")});
            continue;
        }
        float values[3] = {};
        bool rowOk = true;
        int emptyWidths = 0;
        for (int c = 0; c < 3 && rowOk; ++c) {
            const std::string& field = fields[columns.index[c]];
            const char* problem = nullptr;
            switch (ParseNumber(field, values[c])) {
            case NumberCheck::ok:
                break;
            case NumberCheck::empty:
                if (c > 0 && ++emptyWidths == 1) {
                    // One axis not measured at this location: the other keeps it.
                    values[c] = std::numeric_limits<float>::quiet_NaN();
                    continue;
                }
                problem = c > 0 ? "is missing (a row needs at least one width)" : "is missing";
                break;
            case NumberCheck::notNumber:
                problem = "is not a number";
                break;
            case NumberCheck::notFinite:
                problem = "is not a finite number";
                break;
            }
            if (problem != nullptr) {
                errors.push_back(
                    {lineNumber, AtLine(lineNumber, std::string(kColumns[c]) + " " + problem)});
                rowOk = false;
            } else if (c > 0 && !(values[c] > 0.0f)) {
                errors.push_back(
                    {lineNumber, AtLine(lineNumber, std::string(kColumns[c]) + " " + field +
                                                        " µm is not a measured width (must be "
                                                        "above 0)")});
                rowOk = false;
            }
        }
        if (!rowOk)
            continue;
        const std::string& positionText = fields[columns.index[0]];
        if (values[0] < 0.0f || values[0] > 500.0f) {
            errors.push_back({lineNumber, AtLine(lineNumber, "position " + positionText +
                                                                 " mm is outside the stage "
                                                                 "travel 0-500 mm")});
            continue;
        }
        parsed.push_back({{values[0], values[1], values[2]}, lineNumber, positionText});
    }

    // Duplicates: sorted by position (then line), equal neighbours; the later line is refused.
    std::vector<size_t> order(parsed.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&parsed](size_t a, size_t b) {
        if (parsed[a].row.position != parsed[b].row.position)
            return parsed[a].row.position < parsed[b].row.position;
        return parsed[a].line < parsed[b].line;
    });
    for (size_t k = 1; k < order.size(); ++k) {
        const ParsedRow& previous = parsed[order[k - 1]];
        const ParsedRow& current = parsed[order[k]];
        if (current.row.position == previous.row.position)
            errors.push_back(
                {current.line,
                 AtLine(current.line, "position " + current.positionText + " mm appears twice")});
    }

    if (!errors.empty()) {
        std::stable_sort(errors.begin(), errors.end(),
                         [](const LineError& a, const LineError& b) { return a.line < b.line; });
        error.clear();
        for (const LineError& e : errors)
            error += (error.empty() ? "" : "\n") + e.text;
        return false;
    }
    if (parsed.empty()) {
        error = "no data rows";
        return false;
    }

    CsvWidthTable result;
    result.rows.reserve(parsed.size());
    for (size_t k : order)
        result.rows.push_back(parsed[k].row);
    table = std::move(result);
    return true;
}

} // namespace zel
