/*
 * Estimates how far one grid step in the focused waist's position would move the computed location
 * of the laser's waist, and compares that with the distances on either side of the lens.
 */
#include "record/WaistLocation.h"

#include <cmath>
#include <limits>

namespace zel {

double RayleighZ0Uncertainty(const CParameters& p, int axis)
{
    const double f = p.m_fFocalLength;
    const double ratio = static_cast<double>(p.m_fRayWaistWidth[axis]) /
                         static_cast<double>(p.m_fFocalDivergence[axis]);
    const double q = f * f - ratio * ratio;
    const double delta =
        static_cast<double>(p.m_fRayWaistPosition[axis] + p.m_fLensScanHeadDistance) - f;
    if (!std::isfinite(q) || !std::isfinite(delta)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // Within one step of zero the shifted denominators below could reach or cross zero, so there
    // is no finite bound to return.
    if (std::fabs(delta) <= kWaistGridMm) {
        return std::numeric_limits<double>::infinity();
    }
    // With q = 30000 and delta = 10, s is 3000; a step gives 2727 or 3333, and the larger change,
    // 333, is returned.
    const double s = q / delta;
    return std::fmax(std::fabs(q / (delta + kWaistGridMm) - s),
                     std::fabs(q / (delta - kWaistGridMm) - s));
}

bool RayleighZ0PoorlyDetermined(const CParameters& p, int axis)
{
    const double uncertainty = RayleighZ0Uncertainty(p, axis);
    if (std::isnan(uncertainty)) {
        return false;
    }
    if (std::isinf(uncertainty)) {
        return true;
    }
    const double f = p.m_fFocalLength;
    const double ratio = static_cast<double>(p.m_fRayWaistWidth[axis]) /
                         static_cast<double>(p.m_fFocalDivergence[axis]);
    const double delta =
        static_cast<double>(p.m_fRayWaistPosition[axis] + p.m_fLensScanHeadDistance) - f;
    // delta cannot be zero here, because a delta within one step gave infinity above.
    const double lensToWaist = std::fabs((f * f - ratio * ratio) / delta + f);
    return uncertainty >
           std::fmax(std::fabs(static_cast<double>(p.m_fLaserLensDistance)), lensToWaist);
}

} // namespace zel
