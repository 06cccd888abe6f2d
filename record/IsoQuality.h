#pragma once
// What the ISO results of one axis are worth: their uncertainties (FitUncertainty) and where the
// locations lie against the fitted caustic (Placement), with the short texts the programs show
// for them. Computed on demand from the record; nothing is stored.
#include "record/FitUncertainty.h"
#include "record/Placement.h"

#include <string>

namespace zel {

struct IsoAxisQuality {
    IsoUncertainty uncertainty;
    PlacementCheck placement;
};

// Both for `axis` (0 X, 1 Y) of the record, fitted as FitAxis fits it. Without a fit the
// placement counts only the locations and fails with "no fit".
IsoAxisQuality AssessIsoAxis(const CParameters& record, int axis, bool weighted);

inline constexpr const char* kNoEstimateText = "no estimate";

// "1.503 ± 0.012", or "1.503 (no estimate)" when `estimated` is false; `decimals` at least,
// more when the uncertainty needs them for two significant digits.
std::string ValueWithSigma(double value, double sigma, bool estimated, int decimals);

// One line per axis for a status line: "X: M² 1.503 ± 0.012, meets ISO 11146 placement (13
// locations: 7 within zR', 6 beyond 2·zR')".
std::string IsoAxisSummary(const IsoAxisQuality& quality, float m2, int axis);

} // namespace zel
