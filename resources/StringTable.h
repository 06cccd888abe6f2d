#pragma once
// The string table of the measurement program: texts by numeric id, UTF-8. Plain data, no
// dependencies; the lens names, window title, status text, home-reason messages and button
// captions come from here.
#include <cstdint>
#include <optional>
#include <string>

namespace zel {

enum StringId : std::uint32_t {
    kStringDocumentTemplate = 128, // newline-separated fields of the document template
    kStringShowProfiler = 132,     // "Show OB"
    kStringHideProfiler = 133,     // "Hide OB"
    kStringFirstLens = 1500,       // "User Defined"; 1501 to 1513 are the catalogue lenses
    kStringLastLens = 1513,
    kStringAppTitle = 57344,        // "Lorvane"
    kStringIdleStatus = 57345,      // "Ready..."
    kStringBeamNotFound = 57347,    // home reason 1
    kStringWaistOutOfLimits = 57349 // home reason 3
};

// The text of string `id`, or nothing when the table has no such string.
std::optional<std::string> LoadString(std::uint32_t id);

} // namespace zel
