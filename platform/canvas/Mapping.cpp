/*
 * Converts between logical and device coordinates one axis at a time: the public methods pass an
 * axis's origins and extents to Forward or Backward, which work in double so that fractions
 * survive until ToDevice rounds.
 */
#include "platform/canvas/CanvasTypes.h"

#include <cmath>

namespace zel {

namespace {

// With window origin 0 and extent 1000, viewport origin 50 and extent -200, v = 250 gives 250 *
// -200 / 1000 + 50 = 0.
double Forward(double v, int worg, int wext, int vorg, int vext)
{
    if (wext == 0) {
        return vorg;
    }
    return (v - worg) * vext / wext + vorg;
}

double Backward(double d, int worg, int wext, int vorg, int vext)
{
    // A zero viewport extent puts the whole axis on one pixel, which has no inverse; the window
    // origin stands in and the division by zero is avoided.
    if (vext == 0) {
        return worg;
    }
    return (d - vorg) * wext / vext + worg;
}

} // namespace

double Mapping::ToDeviceX(double x) const
{
    return Forward(x, windowOrg.x, windowExt.cx, viewportOrg.x, viewportExt.cx);
}

double Mapping::ToDeviceY(double y) const
{
    return Forward(y, windowOrg.y, windowExt.cy, viewportOrg.y, viewportExt.cy);
}

double Mapping::ToLogicalX(double x) const
{
    return Backward(x, windowOrg.x, windowExt.cx, viewportOrg.x, viewportExt.cx);
}

double Mapping::ToLogicalY(double y) const
{
    return Backward(y, windowOrg.y, windowExt.cy, viewportOrg.y, viewportExt.cy);
}

Point Mapping::ToDevice(Point logical) const
{
    return Point{static_cast<int>(std::lround(ToDeviceX(logical.x))),
                 static_cast<int>(std::lround(ToDeviceY(logical.y)))};
}

double Mapping::LengthToDeviceX(double length) const
{
    // Origins cancel out of a length, and fabs keeps it positive on a flipped axis.
    return windowExt.cx == 0 ? 0.0 : std::fabs(length * viewportExt.cx / windowExt.cx);
}

double Mapping::LengthToDeviceY(double length) const
{
    return windowExt.cy == 0 ? 0.0 : std::fabs(length * viewportExt.cy / windowExt.cy);
}

} // namespace zel
