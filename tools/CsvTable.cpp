#include "tools/CsvTable.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace zel {
namespace {

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ','))
        fields.push_back(Trim(field));
    if (!line.empty() && line.back() == ',')
        fields.emplace_back();
    return fields;
}

enum class NumberCheck { ok, empty, notNumber, notFinite };

NumberCheck ParseNumber(const std::string& text, float& value)
{
    if (text.empty())
        return NumberCheck::empty;
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0')
        return NumberCheck::notNumber;
    if (!std::isfinite(d) || errno == ERANGE || std::fabs(d) > 3.0e38)
        return NumberCheck::notFinite;
    value = static_cast<float>(d);
    return NumberCheck::ok;
}

bool LooksLikeHeader(const std::vector<std::string>& fields)
{
    float ignored = 0.0f;
    return !fields.empty() && ParseNumber(fields[0], ignored) == NumberCheck::notNumber &&
           std::isalpha(static_cast<unsigned char>(fields[0][0]));
}

} // namespace

bool ParseCsvWidthTable(const std::string& text, CsvWidthTable& table, std::string& error)
{
    static const char* const kColumns[3] = {"position_mm", "width_x_um", "width_y_um"};
    CsvWidthTable parsed;
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    bool firstContent = true;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string trimmed = Trim(line);
        if (trimmed.empty())
            continue;
        const std::vector<std::string> fields = SplitFields(trimmed);
        if (firstContent) {
            firstContent = false;
            if (LooksLikeHeader(fields))
                continue;
        }
        if (fields.size() != 3) {
            error = "line " + std::to_string(lineNumber) + ": expected 3 values (" + kColumns[0] +
                    "," + kColumns[1] + "," + kColumns[2] + "), found " +
                    std::to_string(fields.size());
            return false;
        }
        float values[3] = {};
        for (int i = 0; i < 3; ++i) {
            const char* problem = nullptr;
            switch (ParseNumber(fields[static_cast<size_t>(i)], values[i])) {
            case NumberCheck::ok:
                break;
            case NumberCheck::empty:
                problem = "is missing";
                break;
            case NumberCheck::notNumber:
                problem = "is not a number";
                break;
            case NumberCheck::notFinite:
                problem = "is not a finite number";
                break;
            }
            if (problem != nullptr) {
                error = "line " + std::to_string(lineNumber) + ": " + kColumns[i] + " " + problem;
                return false;
            }
        }
        if (values[0] < 0.0f || values[0] > 500.0f) {
            error = "line " + std::to_string(lineNumber) + ": position " + fields[0] +
                    " mm is outside the stage travel 0-500 mm";
            return false;
        }
        for (const CsvWidthRow& row : parsed.rows) {
            if (row.position == values[0]) {
                error = "line " + std::to_string(lineNumber) + ": position " + fields[0] +
                        " mm appears twice";
                return false;
            }
        }
        parsed.rows.push_back({values[0], values[1], values[2]});
    }
    if (parsed.rows.empty()) {
        error = "no data rows";
        return false;
    }
    std::sort(parsed.rows.begin(), parsed.rows.end(),
              [](const CsvWidthRow& a, const CsvWidthRow& b) { return a.position < b.position; });
    table = std::move(parsed);
    return true;
}

} // namespace zel
