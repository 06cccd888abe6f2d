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
// placement counts only the locations and fails with "no fit". `shortfall` as for
// EstimateIsoUncertainty.
IsoAxisQuality AssessIsoAxis(const CParameters& record, int axis, bool weighted,
                             const std::vector<double>* shortfall = nullptr);

// Both axes of the record's first fit as the planner takes them (waist as a stage position,
// zR' behind the lens). False, with `failedAxis` 0 or 1, when an axis gives no fit.
bool BeamsToPlan(const CParameters& record, bool weighted, std::vector<PlannedBeam>& beams,
                 int& failedAxis);

inline constexpr const char* kNoEstimateText = "no estimate";

// "1.503 ± 0.012", or "1.503 (no estimate)" when `estimated` is false; `decimals` at least,
// more when the uncertainty needs them for two significant digits.
std::string ValueWithSigma(double value, double sigma, bool estimated, int decimals);

// One line per axis for a status line: "X: M² 1.503 ± 0.012, meets ISO 11146 placement (13
// locations: 7 within zR', 6 beyond 2·zR')".
std::string IsoAxisSummary(const IsoAxisQuality& quality, float m2, int axis);

} // namespace zel
