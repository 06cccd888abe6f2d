#include "ui/CameraImageDisplay.h"

#include "ui/PictureDigest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zel {

namespace {

// Cells of the picture: at most this many along the longer side, so a full sensor draws in a
// bounded number of fills; each cell shows the mean of the pixels it covers.
constexpr int kMaxCells = 160;
constexpr int kEllipseSegments = 72;

int Round(double v)
{
    return static_cast<int>(std::lround(v));
}

bool HasOverlay(const ImageWidthsResult& w)
{
    return w.diameterPrincipalXUm > 0.0 && w.diameterPrincipalYUm > 0.0 &&
           std::isfinite(w.centroidXUm) && std::isfinite(w.centroidYUm);
}

} // namespace

Colour FalseColour(double fraction)
{
    static constexpr std::array<Colour, 6> stops{Rgb(0, 0, 0),   Rgb(0, 0, 255),   Rgb(0, 255, 255),
                                                 Rgb(0, 255, 0), Rgb(255, 255, 0), Rgb(255, 0, 0)};
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    const double at = f * (stops.size() - 1);
    const auto i = std::min(static_cast<std::size_t>(at), stops.size() - 2);
    const double t = at - static_cast<double>(i);
    const auto mix = [t](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
    };
    const Colour a = stops[i], b = stops[i + 1];
    return Rgb(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
}

ImageViewport ViewportOf(const AveragedImage& image, const ImageWidthsResult& widths, Size area)
{
    ImageViewport v;
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    v.right = w;
    v.bottom = h;
    const IntegrationArea& ia = widths.area;
    if (ia.cropWidth > 0 && ia.cropHeight > 0) {
        // The area stands in the sensor's pixels, the image may be a region of it.
        const int left = ia.left - image.left, top = ia.top - image.top;
        const int mx = (ia.cropWidth + 1) / 2, my = (ia.cropHeight + 1) / 2;
        v.left = std::clamp(left - mx, 0, w);
        v.top = std::clamp(top - my, 0, h);
        v.right = std::clamp(left + ia.cropWidth + mx, v.left, w);
        v.bottom = std::clamp(top + ia.cropHeight + my, v.top, h);
    }
    const int cols = std::max(1, v.right - v.left), rows = std::max(1, v.bottom - v.top);
    v.scale = std::min(static_cast<double>(area.cx) / cols, static_cast<double>(area.cy) / rows);
    v.offsetX = (area.cx - cols * v.scale) / 2.0;
    v.offsetY = (area.cy - rows * v.scale) / 2.0;
    return v;
}

void DrawCameraImage(Canvas& canvas, int areaId, const AveragedImage& image,
                     const ImageWidthsResult& widths, double pixelUm)
{
    const Size size = canvas.AreaSize(areaId);
    canvas.BeginSurface(areaId, size);
    canvas.FillRect(Rect{0, 0, size.cx, size.cy}, kBlack);
    if (image.width == 0 || image.height == 0 ||
        image.counts.size() != static_cast<std::size_t>(image.width) * image.height) {
        canvas.EndSurface();
        return;
    }
    const ImageViewport v = ViewportOf(image, widths, size);
    const int cols = v.right - v.left, rows = v.bottom - v.top;
    const int step = std::max(1, (std::max(cols, rows) + kMaxCells - 1) / kMaxCells);
    const auto at = [&](int x, int y) {
        return image.counts[static_cast<std::size_t>(y) * image.width + x];
    };

    // The range shown: from the lowest to the highest cell, so the background is black and the
    // peak red whatever the exposure; a cell holding a saturated pixel shows as such.
    struct Cell {
        double mean;
        bool saturated;
    };
    std::vector<Cell> cells;
    double lo = 0.0, hi = 0.0;
    for (int y = v.top; y < v.bottom; y += step) {
        for (int x = v.left; x < v.right; x += step) {
            double sum = 0.0;
            bool saturated = false;
            int n = 0;
            for (int yy = y; yy < std::min(y + step, v.bottom); ++yy) {
                for (int xx = x; xx < std::min(x + step, v.right); ++xx) {
                    const double c = at(xx, yy);
                    sum += c;
                    saturated = saturated || (image.fullScale > 0 && c >= image.fullScale);
                    ++n;
                }
            }
            const double mean = sum / n;
            lo = cells.empty() ? mean : std::min(lo, mean);
            hi = cells.empty() ? mean : std::max(hi, mean);
            cells.push_back(Cell{mean, saturated});
        }
    }
    const double range = hi > lo ? hi - lo : 1.0;
    std::size_t k = 0;
    for (int y = v.top; y < v.bottom; y += step) {
        for (int x = v.left; x < v.right; x += step, ++k) {
            const Cell& c = cells[k];
            const Rect r{Round(v.DeviceX(x)), Round(v.DeviceY(y)),
                         Round(v.DeviceX(std::min(x + step, v.right))),
                         Round(v.DeviceY(std::min(y + step, v.bottom)))};
            canvas.FillRect(r, c.saturated ? kImageSaturatedColour
                                           : FalseColour((c.mean - lo) / range));
        }
    }

    if (HasOverlay(widths) && pixelUm > 0.0) {
        // Pixel centres stand at whole pixel numbers; the picture's cell of pixel i spans
        // [i, i + 1), so a centre is drawn half a pixel in.
        const double cx = widths.centroidXUm / pixelUm - image.left + 0.5;
        const double cy = widths.centroidYUm / pixelUm - image.top + 0.5;
        const double a = widths.diameterPrincipalXUm / pixelUm / 2.0;
        const double b = widths.diameterPrincipalYUm / pixelUm / 2.0;
        const double c = std::cos(widths.azimuthRad), s = std::sin(widths.azimuthRad);
        // A point (u, w) in the principal frame, onto the area.
        const auto dx = [&](double u, double w) { return Round(v.DeviceX(cx + u * c - w * s)); };
        const auto dy = [&](double u, double w) { return Round(v.DeviceY(cy + u * s + w * c)); };
        canvas.SelectPen(Pen{kImageOverlayColour, 0, PenStyle::Solid});
        canvas.MoveTo(dx(a, 0.0), dy(a, 0.0));
        for (int i = 1; i <= kEllipseSegments; ++i) {
            const double t = 2.0 * std::numbers::pi * i / kEllipseSegments;
            const double u = a * std::cos(t), w = b * std::sin(t);
            canvas.LineTo(dx(u, w), dy(u, w));
        }
        canvas.MoveTo(dx(-a, 0.0), dy(-a, 0.0));
        canvas.LineTo(dx(a, 0.0), dy(a, 0.0));
        canvas.MoveTo(dx(0.0, -b), dy(0.0, -b));
        canvas.LineTo(dx(0.0, b), dy(0.0, b));
        // The centroid: a small upright cross, whatever the turn of the axes.
        const int px = Round(v.DeviceX(cx)), py = Round(v.DeviceY(cy));
        constexpr int kCross = 6;
        canvas.SelectPen(Pen{kImageSaturatedColour, 0, PenStyle::Solid});
        canvas.MoveTo(px - kCross, py);
        canvas.LineTo(px + kCross + 1, py);
        canvas.MoveTo(px, py - kCross);
        canvas.LineTo(px, py + kCross + 1);
    }
    canvas.EndSurface();
}

std::uint64_t CameraImageDigest(const AveragedImage& image, const ImageWidthsResult& widths)
{
    PictureDigest digest;
    digest.Add(image.width);
    digest.Add(image.height);
    digest.Add(image.frames);
    digest.Add(image.firstStampNs);
    digest.Add(image.lastStampNs);
    digest.Add(image.counts.size());
    if (!image.counts.empty()) {
        // The stamps tell frames apart; a few samples guard against a camera without them.
        for (std::size_t i = 0; i < image.counts.size(); i += image.counts.size() / 64 + 1) {
            digest.Add(image.counts[i]);
        }
    }
    for (double d : {widths.centroidXUm, widths.centroidYUm, widths.diameterPrincipalXUm,
                     widths.diameterPrincipalYUm, widths.azimuthRad}) {
        digest.Add(d);
    }
    return digest.Value();
}

} // namespace zel
