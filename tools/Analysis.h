#pragma once
// Both M² methods computed on a record as the window computes them after it opens a file, for
// zeltool's commands and its PDF report: the codes of each axis, the record each ISO axis was
// fitted on, and whether the record holds a Rayleigh run at all.
#include "record/DocumentData.h"

#include <cstdint>

namespace zel {

// The Rayleigh method from the stored Rayleigh values, the ISO method from the widths. Each ISO
// axis is fitted over the locations where it has a measured width; the others are left out
// (counted in `leftOut`) rather than fitted as the -1 that marks them.
struct AnalysisCodes {
    std::int32_t iso[2] = {0, 0};
    std::int32_t rayleigh[2] = {0, 0};
    int leftOut[2] = {0, 0};
    CParameters isoRecord[2];      // the record each ISO axis was fitted on
    bool rayleighMeasured = false; // the record holds a Rayleigh run
};

// True when any of the record's Rayleigh values is set.
bool HoldsRayleighRun(const CParameters& p);

// Computes both methods into `doc` (its m_iso and m_ray); the record's mode is kept.
AnalysisCodes ComputeBothMethods(DocumentData& doc, bool weighted);

// "computed", "a result is not a finite number", ... for a fit code.
const char* CodeMeaning(std::int32_t code);

// Both axes gave results (codes 1 or -1).
bool Succeeded(const std::int32_t codes[2]);

} // namespace zel
