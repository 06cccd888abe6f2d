#include "platform/canvas/SymbolFont.h"

namespace zel {

namespace {

// Greek letters on the codes 'a' to 'z' and 'A' to 'Z' of the Symbol font.
constexpr const char* kLower[26] = {"α", "β", "χ", "δ", "ε", "φ", "γ", "η", "ι",
                                    "ϕ", "κ", "λ", "μ", "ν", "ο", "π", "θ", "ρ",
                                    "σ", "τ", "υ", "ϖ", "ω", "ξ", "ψ", "ζ"};
constexpr const char* kUpper[26] = {"Α", "Β", "Χ", "Δ", "Ε", "Φ", "Γ", "Η", "Ι",
                                    "ϑ", "Κ", "Λ", "Μ", "Ν", "Ο", "Π", "Θ", "Ρ",
                                    "Σ", "Τ", "Υ", "ς", "Ω", "Ξ", "Ψ", "Ζ"};

} // namespace

std::string SymbolFontText(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (c >= 'a' && c <= 'z') {
            out += kLower[c - 'a'];
        } else if (c >= 'A' && c <= 'Z') {
            out += kUpper[c - 'A'];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace zel
