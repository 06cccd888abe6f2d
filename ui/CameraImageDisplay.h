#pragma once
// The camera's picture on the Alignment tab: the last averaged image in false colour where the
// target stands, with the fitted D4σ ellipse, its principal axes and the centroid. The X and Y
// profiles through the centroid show in the lower display as any live profile does.
#include "instruments/camera/CameraHead.h"
#include "platform/canvas/Canvas.h"
#include "record/ImageWidths.h"

#include <cstdint>

namespace zel {

inline constexpr Colour kImageOverlayColour = Rgb(255, 255, 255);
inline constexpr Colour kImageSaturatedColour = Rgb(255, 0, 255);

// The false colour of `fraction` of the picture's range (clamped to 0–1): black, blue, cyan,
// green, yellow, red, evenly spaced.
Colour FalseColour(double fraction);

// The part of the sensor the picture shows, in pixels (left, top inclusive; right, bottom
// exclusive), and how a pixel maps onto the area: device = offset + (pixel − first) × scale,
// the same scale along both axes, centred in the area.
struct ImageViewport {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    double scale = 1.0;
    double offsetX = 0.0;
    double offsetY = 0.0;

    double DeviceX(double pixelX) const { return offsetX + (pixelX - left) * scale; }
    double DeviceY(double pixelY) const { return offsetY + (pixelY - top) * scale; }
};

// The whole sensor when the widths have no integration area, else the area's crop widened by
// half its sides each way (kept on the sensor), fitted into `area`.
ImageViewport ViewportOf(const AveragedImage& image, const ImageWidthsResult& widths, Size area);

// Draws `image` into the target area `areaId` with the overlay of `widths` (nothing of it when
// the widths were refused before they had a centroid); `pixelUm` converts the widths' µm.
void DrawCameraImage(Canvas& canvas, int areaId, const AveragedImage& image,
                     const ImageWidthsResult& widths, double pixelUm);

// Equal digests, equal pictures: the image's time stamps and size, and the widths drawn.
std::uint64_t CameraImageDigest(const AveragedImage& image, const ImageWidthsResult& widths);

} // namespace zel
