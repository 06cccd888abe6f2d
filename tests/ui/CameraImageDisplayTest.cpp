// The camera's picture on the Alignment tab: false colour, the part of the sensor shown, and the
// fitted ellipse, its principal axes and the centroid drawn where the painted beam lies.
#include "ui/CameraImageDisplay.h"

#include "platform/canvas/RecordingCanvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zel {
namespace {

using Op = RecordingCanvas::Op;

constexpr int kArea = 7;
constexpr Size kAreaSize{414, 380};
constexpr double kPitchUm = 5.5;

// A Gaussian beam of 1/e² radii `wu`, `wv` (pixels) turned by `turnDeg` (from x towards the rows
// below), centred at (`cx`, `cy`) pixels, over a flat background of 100 counts.
AveragedImage Painted(int w, int h, double cx, double cy, double wu, double wv, double turnDeg)
{
    AveragedImage image;
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(h);
    image.fullScale = 4095;
    image.frames = 1;
    image.counts.resize(static_cast<std::size_t>(w) * h);
    const double t = turnDeg * std::numbers::pi / 180.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double u = dx * std::cos(t) + dy * std::sin(t);
            const double v = -dx * std::sin(t) + dy * std::cos(t);
            image.counts[static_cast<std::size_t>(y) * w + x] =
                100.0 + 3000.0 * std::exp(-2.0 * (u * u / (wu * wu) + v * v / (wv * wv)));
        }
    }
    return image;
}

ImageWidthsResult Widths(const AveragedImage& image)
{
    ImageFrame frame;
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    frame.pixelUm = kPitchUm;
    frame.pixels = std::span<const double>(image.counts);
    frame.fullScale = image.fullScale;
    return IsoImageWidths(frame);
}

TEST(CameraImageDisplayTest, FalseColourRunsFromBlackThroughBlueToRed)
{
    const struct {
        double fraction;
        Colour colour;
    } cases[] = {{0.0, Rgb(0, 0, 0)},     {0.2, Rgb(0, 0, 255)},   {0.4, Rgb(0, 255, 255)},
                 {0.5, Rgb(0, 255, 128)}, {0.8, Rgb(255, 255, 0)}, {1.0, Rgb(255, 0, 0)},
                 {-0.5, Rgb(0, 0, 0)},    {3.0, Rgb(255, 0, 0)},   {std::nan(""), Rgb(0, 0, 0)}};
    for (const auto& c : cases) {
        EXPECT_EQ(FalseColour(c.fraction), c.colour) << c.fraction;
    }
}

TEST(CameraImageDisplayTest, EllipseAxesAndCentroidLieOnThePaintedBeam)
{
    const struct {
        const char* name;
        double cx, cy, wu, wv, turnDeg;
    } cases[] = {
        {"round, centred", 100.0, 80.0, 12.0, 12.0, 0.0},
        {"elliptic, turned down", 90.0, 70.0, 18.0, 9.0, 20.0},
        {"elliptic, turned up", 110.0, 85.0, 16.0, 8.0, -30.0},
        {"near the corner", 30.0, 26.0, 8.0, 6.0, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AveragedImage image = Painted(200, 160, c.cx, c.cy, c.wu, c.wv, c.turnDeg);
        const ImageWidthsResult widths = Widths(image);
        ASSERT_TRUE(widths.ok) << widths.refusal;
        RecordingCanvas canvas;
        canvas.SetAreaSize(kArea, kAreaSize);
        DrawCameraImage(canvas, kArea, image, widths, kPitchUm);
        const ImageViewport v = ViewportOf(image, widths, kAreaSize);
        EXPECT_GE(v.left, 0);
        EXPECT_GE(v.top, 0);
        EXPECT_LE(v.right, 200);
        EXPECT_LE(v.bottom, 160);

        const auto lines = canvas.Calls(Op::LineTo, kArea);
        ASSERT_EQ(lines.size(), 72u + 2u + 2u);
        // The first principal axis: along the painted turn, as long as the D4σ diameter.
        const Point from = lines[72].logical[0], to = lines[72].logical[1];
        const double angle = std::atan2(to.y - from.y, to.x - from.x) * 180.0 / std::numbers::pi;
        if (c.wu != c.wv) {
            EXPECT_NEAR(angle, c.turnDeg, 1.5);
        }
        const double length = std::hypot(to.x - from.x, to.y - from.y) / v.scale;
        EXPECT_NEAR(length, 2.0 * c.wu, 0.03 * 2.0 * c.wu);
        // Every ellipse point stands where the painted beam falls to 1/e².
        const double t = c.turnDeg * std::numbers::pi / 180.0;
        for (std::size_t i = 0; i < 72; ++i) {
            const Point p = lines[i].logical[1];
            const double dx = (p.x - v.offsetX) / v.scale + v.left - 0.5 - c.cx;
            const double dy = (p.y - v.offsetY) / v.scale + v.top - 0.5 - c.cy;
            const double u = dx * std::cos(t) + dy * std::sin(t);
            const double w = -dx * std::sin(t) + dy * std::cos(t);
            EXPECT_NEAR(std::hypot(u / c.wu, w / c.wv), 1.0, 0.05) << i;
        }
        // The centroid cross at the painted centre, on a red cell.
        const Point cross{lines[75].logical[1].x, lines[74].logical[1].y};
        EXPECT_NEAR(cross.x, v.DeviceX(c.cx + 0.5), 1.0);
        EXPECT_NEAR(cross.y, v.DeviceY(c.cy + 0.5), 1.0);
        bool onRed = false;
        for (const auto& f : canvas.Calls(Op::FillRect, kArea)) {
            const Point a = f.logical[0], b = f.logical[1];
            EXPECT_TRUE(a.x >= 0 && a.y >= 0 && b.x <= kAreaSize.cx && b.y <= kAreaSize.cy);
            if (f.logical[0].x == 0 && f.logical[1].x == kAreaSize.cx) {
                continue; // the black ground
            }
            if (cross.x >= a.x && cross.x < b.x && cross.y >= a.y && cross.y < b.y) {
                onRed = f.fill.r == 255 && f.fill.b == 0 && f.fill.g < 128;
            }
        }
        EXPECT_TRUE(onRed);
    }
}

TEST(CameraImageDisplayTest, SaturatedCellsShowAndARefusedImageHasNoOverlay)
{
    AveragedImage image = Painted(64, 48, 32.0, 24.0, 6.0, 6.0, 0.0);
    image.counts[24 * 64 + 32] = 4095.0;
    const ImageWidthsResult widths = Widths(image);
    ASSERT_FALSE(widths.ok);
    ASSERT_EQ(widths.refusalKind, ImageRefusal::saturated);
    RecordingCanvas canvas;
    canvas.SetAreaSize(kArea, kAreaSize);
    DrawCameraImage(canvas, kArea, image, widths, kPitchUm);
    int saturated = 0;
    for (const auto& f : canvas.Calls(Op::FillRect, kArea)) {
        saturated += f.fill == kImageSaturatedColour ? 1 : 0;
    }
    EXPECT_EQ(saturated, 1);

    // A frame without a beam: the picture alone, no ellipse from a centroid that does not exist.
    AveragedImage flat = Painted(64, 48, 32.0, 24.0, 6.0, 6.0, 0.0);
    std::fill(flat.counts.begin(), flat.counts.end(), 100.0);
    canvas.Clear();
    DrawCameraImage(canvas, kArea, flat, Widths(flat), kPitchUm);
    EXPECT_TRUE(canvas.Calls(Op::LineTo, kArea).empty());
    EXPECT_EQ(canvas.CallsOutsideSurface(), 0);
}

} // namespace
} // namespace zel
