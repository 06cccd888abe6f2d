#pragma once
// How well the Rayleigh method locates the laser's waist. Its location Z0 comes from the waist
// behind the lens through s = q / δ + f, where δ is the focused waist's distance from the back
// focal plane; the waist is found on the refinement's 1 mm grid, and where δ is only a few mm
// that grid alone moves Z0 by hundreds of mm. The form and zeltool show such a Z0 as "poorly
// determined".
#include "record/Parameters.h"

namespace zel {

// The text shown beside a Z0 that is poorly determined.
inline constexpr const char* kPoorlyDeterminedText = "poorly determined";

// The resolution of the waist position behind the lens, mm: the refinement's grid.
inline constexpr double kWaistGridMm = 1.0;

// The largest change of Z0 (mm) when the waist position of `axis` (0 = X, 1 = Y) moves by one
// grid step either way, from the record's Rayleigh values as the analysis uses them; +infinity
// when such a step reaches the back focal plane (Z0 could then be anywhere), NaN when the values
// give no Z0.
double RayleighZ0Uncertainty(const CParameters& params, int axis);

// True when RayleighZ0Uncertainty is larger than both the laser-to-lens distance and the
// distance from the lens to the laser's waist as computed: then not even the side of the laser
// the waist lies on is known. False when the uncertainty is NaN (there is no Z0 to judge).
bool RayleighZ0PoorlyDetermined(const CParameters& params, int axis);

} // namespace zel
