#pragma once
// The tab-separated ASCII report of a measurement: the laser set-up, the results of both
// methods as they stand, the ISO waist data and the measured widths. Numbers always use a
// decimal point whatever the locale; the date follows the user's locale.
#include <string>

namespace zel {

class DocumentData;
class COleDateTime;

// The report's date text: empty for a null date; for an invalid one or one with no calendar form
// the string table's invalid-date text, or "Invalid DateTime" when the table has none; otherwise
// the date and time as the locale shows them.
std::string ReportDateText(const COleDateTime& date);

// The report as UTF-8 text with "\n" line breaks (it begins with an empty line).
std::string AsciiReportText(const DocumentData& doc);

// Writes the report to `path` in Windows-1252 with CR LF line breaks, atomically. Raises
// CFileException (with the system's error text) when the file cannot be written; the old file
// is then unchanged.
void ExportAscii(const DocumentData& doc, const std::string& path);

} // namespace zel
