/*
 * Works out the sample step for live profiles and evens out the lengths of the X and Y scan
 * windows, using nothing but its arguments.
 */
#include "instruments/profiler/ScanWindow.h"

#include <algorithm>
#include <limits>

namespace zel {

std::uint16_t ProfileStepFor(std::size_t samples)
{
    // For example, 2999 samples give step 2, while 500 give 0, which is raised to 1.
    const std::size_t step = samples / 1000;
    if (step < 1) {
        return 1;
    }
    return static_cast<std::uint16_t>(
        std::min<std::size_t>(step, std::numeric_limits<std::uint16_t>::max()));
}

void EqualiseScanWindows(float scanStart[2], float scanEnd[2], const float apertureStart[2],
                         const float apertureEnd[2])
{
    const float x0 = scanStart[0];
    const float x1 = scanEnd[0];
    const float y0 = scanStart[1];
    const float y1 = scanEnd[1];
    // The sign of d picks the shorter window. With X 100 to 300 and Y 150 to 250, d is 100 and h
    // is 50, so Y becomes 100 to 300.
    const float d = (x1 - x0) - (y1 - y0);
    const float h = d * 0.5f;
    if (d < 0.0f) {
        // h is negative: the X window grows by |h| on each side.
        const float start = x0 + h;
        scanStart[0] = start < 0.0f ? apertureStart[0] : start;
        scanEnd[0] = std::min(apertureEnd[0], x1 - h);
    } else {
        const float start = y0 - h;
        // Each end is limited on its own: length cut off at one side is not added to the other, so
        // a clipped window can stay shorter.
        scanStart[1] = start < 0.0f ? apertureStart[1] : start;
        scanEnd[1] = std::min(apertureEnd[1], y1 + h);
    }
}

} // namespace zel
