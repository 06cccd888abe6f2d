#pragma once
// The "Symbol" font places Greek letters on the Latin letter codes ("q" shows as θ). Window
// implementations use this to show such text with an ordinary Unicode font.
#include <string>

namespace zel {

inline constexpr const char* kSymbolFace = "Symbol";

// `text` as the Symbol font shows it: each ASCII letter replaced by its Greek counterpart
// (UTF-8); every other character kept.
std::string SymbolFontText(const std::string& text);

} // namespace zel
