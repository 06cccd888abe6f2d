/*
 * Finds a text by scanning a constant table for its number and returns a copy of it, or an empty
 * optional for an unknown number.
 */
#include "resources/StringTable.h"

namespace zel {

namespace {

struct StringEntry {
    std::uint32_t id;
    const char* text;
};

// The ids have gaps, such as 57346 and 57348, so an id cannot serve as an index. An id must appear
// once: the scan stops at the first match and a second entry would stay hidden.
constexpr StringEntry kStrings[] = {
    {128, "Lorvane\n\nZel\nZel Files (*.zel)\n.zel\nZel.Document\nZel Document"},
    {132, "Show OB"},
    {133, "Hide OB"},
    {1500, "User Defined"},
    {1501, "UV  200mm LN-0101"},
    {1502, "UV  400mm LN-0102"},
    {1503, "10.6um 7.5-in LN-0103"},
    {1504, "VIS 100mm LN-0104"},
    {1505, "NIR 100mm LN-0105"},
    {1506, "LIR 100mm LN-0106"},
    {1507, "2um 400mm LN-0107"},
    {1508, "VIS 200mm LN-0108"},
    {1509, "VIS 400mm LN-0109"},
    {1510, "NIR 200mm LN-0110"},
    {1511, "NIR 400mm LN-0111"},
    {1512, "LIR 200mm LN-0112"},
    {1513, "LIR 400mm LN-0113"},
    {57344, "Lorvane"},
    {57345, "Ready..."},
    {57347, "Could not find the beam! Align the laser."},
    {57349, "Waist is out of the measurement limits."},
};

} // namespace

std::optional<std::string> LoadString(std::uint32_t id)
{
    for (const StringEntry& s : kStrings) {
        if (s.id == id) {
            return std::string(s.text);
        }
    }
    return std::nullopt;
}

} // namespace zel
