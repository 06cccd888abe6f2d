#include "tools/Analysis.h"

#include "tools/CausticPlot.h"

#include <utility>

namespace zel {

const char* CodeMeaning(std::int32_t code)
{
    switch (code) {
    case 1:
        return "computed";
    case -1:
        return "computed, M² below 1";
    case -2:
        return "the widths do not match the locations";
    case -3:
        return "a result is not a finite number";
    case -4:
        return "too few distinct positions or singular fit";
    default:
        return "not computed";
    }
}

bool Succeeded(const std::int32_t codes[2])
{
    return codes[0] >= -1 && codes[1] >= -1;
}

} // namespace zel
