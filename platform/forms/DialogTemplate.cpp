/*
 * Turns dialog units into pixels and looks up a template's controls by id.
 */
#include "platform/forms/DialogTemplate.h"

namespace zel {

PixelRect DialogRectToPixels(const DialogRect& rect, int baseX, int baseY)
{
    // Rounded as the window system's MulDiv rounds: half away from zero.
    const auto scale = [](int v, int base, int divisor) {
        // Widened before multiplying so that the product cannot overflow int.
        const long long p = static_cast<long long>(v) * base;
        const long long half = divisor / 2;
        // With baseX 6, x = 5 gives 30, and (30 + 2) / 4 = 8 for 7.5; x = -5 gives -8.
        return static_cast<int>(p >= 0 ? (p + half) / divisor : -((-p + half) / divisor));
    };
    return PixelRect{scale(rect.x, baseX, 4), scale(rect.y, baseY, 8), scale(rect.cx, baseX, 4),
                     scale(rect.cy, baseY, 8)};
}

const ControlTemplate* DialogTemplate::Find(int controlId) const
{
    if (controlId == kUnnamedControl) {
        return nullptr;
    }
    for (const ControlTemplate& c : controls) {
        if (c.id == controlId) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace zel
