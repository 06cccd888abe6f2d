#pragma once
// The arithmetic of the scan window in which live profiles are read: the sample step that keeps a
// profile near a thousand samples, and the equalisation that makes the X and Y windows equally
// long. Pure functions in single precision, with no profiler behind them.
#include <cstddef>
#include <cstdint>

namespace zel {

// Sample step for a profile that has `samples` samples at step 1: samples / 1000 in integer
// division, at least 1 (and at most 65535, the range of the step).
std::uint16_t ProfileStepFor(std::size_t samples);

// Makes the X and Y windows (index 0 and 1) equally long by widening the shorter one
// symmetrically by half the difference. A start that would fall below 0 becomes the axis's
// aperture start; an end never passes the aperture end. The longer window stays as it was.
void EqualiseScanWindows(float scanStart[2], float scanEnd[2], const float apertureStart[2],
                         const float apertureEnd[2]);

} // namespace zel
