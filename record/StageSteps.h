#pragma once
// Where the stage stands for a position in mm: a move goes to whole motor steps (1600 steps per
// 12.7 mm turn of the lead screw), the position's step count truncated toward zero, so the
// carriage stands up to one step (7.9 µm) short of the position recorded.
#include <cstdint>

namespace zel {

inline constexpr float kStageStepsPerTurn = 1600.0f;
inline constexpr float kStageMmPerTurn = 12.7f;

// The motor steps of a position in mm (truncated; 0 for a position that is not a number, the
// int32 limits beyond them).
std::int32_t StageSteps(float mm);

// The position in mm of `steps` motor steps from home.
inline double StepsToMm(std::int32_t steps)
{
    return static_cast<double>(steps) * kStageMmPerTurn / kStageStepsPerTurn;
}

// The position in mm at which the stage stands when sent to `mm`.
double StageStandsAt(float mm);

} // namespace zel
