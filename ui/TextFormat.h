#pragma once
// printf-style formatting and number scanning that always use the "C" locale's decimal point,
// whatever locale the process runs in (a window toolkit may set the user's locale at start-up).
#include <string>

namespace zel {

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// strtod in the "C" locale, on text that is already known to be a decimal number.
double ParseDecimal(const std::string& text);

} // namespace zel
