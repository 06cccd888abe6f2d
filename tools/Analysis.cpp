/*
 * Turns M² fit codes into words for output and reduces the codes of two axes to one verdict.
 */
#include "tools/Analysis.h"

#include "tools/CausticPlot.h"

#include <utility>

namespace zel {

const char* CodeMeaning(std::int32_t code)
{
    switch (code) {
    case kFitComputed:
        return "computed";
    case kFitBelowOne:
        return "computed, M² below 1";
    case kFitWidthCount:
        return "the widths do not match the locations";
    case kFitNotFinite:
        return "a result is not a finite number";
    case kFitTooFewPositions:
        return "too few distinct positions or singular fit";
    // A code without a case of its own also reads as "not computed".
    default:
        return "not computed";
    }
}

bool Succeeded(const std::int32_t codes[2])
{
    return !FitFailed(codes[0]) && !FitFailed(codes[1]);
}

} // namespace zel
