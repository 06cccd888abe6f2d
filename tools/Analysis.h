#pragma once
// Both M² methods computed on a record as the window computes them after it opens a file, for
// zeltool's commands and its PDF report: the codes of each axis, the record each ISO axis was
// fitted on, and whether the record holds a Rayleigh run at all.
#include "record/DocumentData.h"
#include "record/ResultsJson.h"

#include <cstdint>

namespace zel {

// "computed", "a result is not a finite number", ... for a fit code.
const char* CodeMeaning(std::int32_t code);

// Both axes gave results (codes 1 or -1).
bool Succeeded(const std::int32_t codes[2]);

} // namespace zel
