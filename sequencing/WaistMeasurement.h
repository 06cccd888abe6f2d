#pragma once
// The waist measurement after an ISO run and its fit: the stage goes to the fitted waist of each
// axis and the profile, width, centroid and profiler settings there are stored in the record.
#include "sequencing/RunContext.h"

#include <cstdint>

namespace zel {

// Both axes, the one with the nearer fitted waist first (Y on a tie), then home. FALSE when an
// axis was not measured; the stage is then already home.
BOOL MeasureWaist(RunContext& run);

// One axis at m_fFitWaistPosition − m_fLensScanHeadDistance. A waist off the rail returns home
// with reason 3 (results kept); a cancel returns home with reason 0. Sends HINT_PROGRESS_STEP.
BOOL MeasureAxisWaist(RunContext& run, std::uint16_t axis);

} // namespace zel
