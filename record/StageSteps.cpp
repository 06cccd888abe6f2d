/*
 * Turns a position in mm into whole motor steps, held at the int32 limits, and back into the
 * position the stage reaches.
 */
#include "record/StageSteps.h"

#include <cmath>
#include <limits>

namespace zel {

std::int32_t StageSteps(float mm)
{
    const float steps = mm * kStageStepsPerTurn / kStageMmPerTurn;
    // NaN would pass both limit tests, and casting it is undefined.
    if (std::isnan(steps)) {
        return 0;
    }
    constexpr float kHigh = 2147483520.0f; // the largest float below 2^31
    if (steps >= kHigh) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (steps <= -kHigh) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(steps);
}

double StageStandsAt(float mm)
{
    // 10 mm is 1259.8 steps, cut to 1259, which stands at 9.9933 mm.
    return static_cast<double>(StageSteps(mm)) * static_cast<double>(kStageMmPerTurn) /
           static_cast<double>(kStageStepsPerTurn);
}

} // namespace zel
