#include "record/ImageWidths.h"
#include "sim/optics/ModeBeam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace zel {
namespace {

// Intensity at (u, v) in the beam's own axes, µm, for a mode of radius w (1/e² of the base mode).
using Mode = std::function<double(double u, double v)>;

// The bench's sum of modes with fundamental radii wu, wv (µm) along the beam's own axes.
Mode Modes(std::vector<BeamMode> modes, double wu, double wv)
{
    return [=](double u, double v) { return ModeSumIntensity(modes, u, v, wu, wv); };
}

using F = BeamMode::Family;

Mode Gauss(double wu, double wv)
{
    return Modes({{F::hermiteGauss, 0, 0, 1.0}}, wu, wv);
}

struct Painted {
    int width = 0, height = 0;
    double pixelUm = 0.0;
    std::vector<double> clean; // the beam alone, peak 1
    std::vector<std::uint16_t> counts;
    std::vector<double> numbers;
};

struct Spot {
    int width = 1280, height = 1024;
    double pixelUm = 5.5;
    double centreXPx = 640, centreYPx = 512;
    double azimuthRad = 0.0;
    Mode mode;
};

// The beam painted at pixel centres, rotated by the azimuth, then as a camera would read it:
// `peak` counts, a background offset and Gaussian noise (fixed seed), clipped to 12 bits.
Painted Paint(const Spot& s, double peak, double background, double noise, unsigned seed = 7)
{
    Painted p;
    p.width = s.width;
    p.height = s.height;
    p.pixelUm = s.pixelUm;
    const std::size_t n = static_cast<std::size_t>(s.width) * s.height;
    p.clean.resize(n);
    const double c = std::cos(s.azimuthRad), sn = std::sin(s.azimuthRad);
    double top = 0.0;
    for (int j = 0; j < s.height; ++j) {
        for (int i = 0; i < s.width; ++i) {
            const double x = (i - s.centreXPx) * s.pixelUm, y = (j - s.centreYPx) * s.pixelUm;
            const double v = s.mode(x * c + y * sn, -x * sn + y * c);
            p.clean[static_cast<std::size_t>(j) * s.width + i] = v;
            top = std::max(top, v);
        }
    }
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    p.counts.resize(n);
    p.numbers.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        p.clean[k] /= top;
        const double reading = peak * p.clean[k] + background + noise * gauss(random);
        p.numbers[k] = reading;
        p.counts[k] = static_cast<std::uint16_t>(std::clamp(std::lround(reading), 0L, 4095L));
    }
    return p;
}

ImageFrame FrameOf(const Painted& p, bool counts)
{
    ImageFrame f;
    f.width = p.width;
    f.height = p.height;
    f.pixelUm = p.pixelUm;
    if (counts) {
        f.pixels = std::span<const std::uint16_t>(p.counts);
        f.fullScale = FullScaleOfBits(12);
    } else {
        f.pixels = std::span<const double>(p.numbers);
    }
    return f;
}

// The second moments of the clean beam over the whole frame, and ISO 11146-1's diameters from
// them, computed here on their own.
struct Truth {
    double dx, dy, dMajor, dMinor, cx, cy;
};

Truth TrueWidths(const Painted& p)
{
    double s = 0, sx = 0, sy = 0;
    for (int j = 0; j < p.height; ++j) {
        for (int i = 0; i < p.width; ++i) {
            const double v = p.clean[static_cast<std::size_t>(j) * p.width + i];
            s += v;
            sx += v * i;
            sy += v * j;
        }
    }
    const double cx = sx / s, cy = sy / s;
    double xx = 0, yy = 0, xy = 0;
    for (int j = 0; j < p.height; ++j) {
        for (int i = 0; i < p.width; ++i) {
            const double v = p.clean[static_cast<std::size_t>(j) * p.width + i];
            xx += v * (i - cx) * (i - cx);
            yy += v * (j - cy) * (j - cy);
            xy += v * (i - cx) * (j - cy);
        }
    }
    const double px2 = p.pixelUm * p.pixelUm;
    xx *= px2 / s;
    yy *= px2 / s;
    xy *= px2 / s;
    // The eigenvalues of the moment matrix are the principal σ².
    const double mean = 0.5 * (xx + yy), half = std::sqrt(0.25 * (xx - yy) * (xx - yy) + xy * xy);
    return {4 * std::sqrt(xx),          4 * std::sqrt(yy), 4 * std::sqrt(mean + half),
            4 * std::sqrt(mean - half), cx * p.pixelUm,    cy * p.pixelUm};
}

struct WidthCase {
    const char* name;
    Spot spot;
    double peak, background, noise;
    double expectAzimuthRad; // NaN: round, not checked
};

constexpr double kRound = std::numeric_limits<double>::quiet_NaN();

const WidthCase kWidthCases[] = {
    {"gaussian", {.mode = Gauss(400, 400)}, 3000, 0, 0, kRound},
    {"gaussian with noise and offset", {.mode = Gauss(400, 400)}, 3000, 120, 4, kRound},
    {"elliptic", {.mode = Gauss(600, 250)}, 3500, 60, 3, 0.0},
    {"elliptic rotated 30°",
     {.centreXPx = 640.3, .centreYPx = 512.6, .azimuthRad = 0.5236, .mode = Gauss(600, 250)},
     3500,
     60,
     3,
     0.5236},
    {"elliptic rotated −40°",
     {.azimuthRad = -0.6981, .mode = Gauss(500, 200)},
     3000,
     200,
     5,
     -0.6981},
    {"elliptic rotated 70° (x' is the short axis)",
     {.azimuthRad = 1.2217, .mode = Gauss(500, 220)},
     3000,
     80,
     3,
     1.2217 - std::numbers::pi / 2},
    {"HG mixture",
     {.mode = Modes({{F::hermiteGauss, 0, 0, 1.0},
                     {F::hermiteGauss, 1, 0, 0.6},
                     {F::hermiteGauss, 2, 1, 0.3}},
                    300, 300)},
     3000,
     100,
     3,
     0.0},
    {"HG mixture rotated",
     {.azimuthRad = 0.35,
      .mode = Modes({{F::hermiteGauss, 1, 0, 1.0}, {F::hermiteGauss, 3, 0, 0.5}}, 280, 280)},
     3000,
     100,
     3,
     0.35},
    {"LG donut", {.mode = Modes({{F::laguerreGauss, 0, 1, 1.0}}, 320, 320)}, 3000, 100, 3, kRound},
    {"LG mixture",
     {.mode = Modes({{F::laguerreGauss, 0, 0, 1.0},
                     {F::laguerreGauss, 1, 0, 0.4},
                     {F::laguerreGauss, 0, 2, 0.4}},
                    300, 300)},
     3000,
     100,
     3,
     kRound},
    {"small spot, off centre",
     {.centreXPx = 100.4, .centreYPx = 400.8, .mode = Gauss(60, 45)},
     3800,
     50,
     2,
     0.0},
    {"small spot, clean",
     {.centreXPx = 100.4, .centreYPx = 400.8, .mode = Gauss(60, 45)},
     3800,
     0,
     0,
     0.0},
};

template <class Case> std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char ch : std::string(info.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name += ch;
        }
    }
    return name;
}

class ImageWidthsTable : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ImageWidthsTable, WidthsAgreeWithTheSecondMomentsOfTheCleanBeam)
{
    const WidthCase& c = GetParam();
    const Painted painted = Paint(c.spot, c.peak, c.background, c.noise);
    const Truth truth = TrueWidths(painted);
    for (const bool counts : {true, false}) {
        SCOPED_TRACE(counts ? "counts" : "numbers");
        const ImageWidthsResult r = IsoImageWidths(FrameOf(painted, counts));
        ASSERT_TRUE(r.ok) << r.refusal;
        EXPECT_NEAR(r.diameterXUm, truth.dx, 1e-3 * truth.dx);
        EXPECT_NEAR(r.diameterYUm, truth.dy, 1e-3 * truth.dy);
        const double major = std::max(r.diameterPrincipalXUm, r.diameterPrincipalYUm);
        const double minor = std::min(r.diameterPrincipalXUm, r.diameterPrincipalYUm);
        EXPECT_NEAR(major, truth.dMajor, 1e-3 * truth.dMajor);
        EXPECT_NEAR(minor, truth.dMinor, 1e-3 * truth.dMinor);
        EXPECT_NEAR(r.ellipticity, truth.dMinor / truth.dMajor, 2e-3);
        EXPECT_NEAR(r.centroidXUm, truth.cx, 1e-3 * truth.dx);
        EXPECT_NEAR(r.centroidYUm, truth.cy, 1e-3 * truth.dy);
        EXPECT_NEAR(r.background, c.background, 0.5 + 0.2 * c.noise);
        if (!std::isnan(c.expectAzimuthRad)) {
            EXPECT_NEAR(r.azimuthRad, c.expectAzimuthRad, 5e-3);
        }
        EXPECT_GT(r.azimuthRad, -std::numbers::pi / 4);
        EXPECT_LE(r.azimuthRad, std::numbers::pi / 4);
        EXPECT_TRUE(r.area.onSensor);
        EXPECT_LE(r.iterations, kMaxImageIterations);
    }
}

INSTANTIATE_TEST_SUITE_P(Painted, ImageWidthsTable, ::testing::ValuesIn(kWidthCases),
                         CaseName<WidthCase>);

// A dark frame stands in for the corners: a beam whose wings reach the corners still gives its
// widths when the background comes from a frame without it, pixel by pixel.
TEST(ImageWidths, DarkFrameReplacesTheCorners)
{
    Spot big{
        .width = 400, .height = 320, .centreXPx = 200, .centreYPx = 160, .mode = Gauss(200, 200)};
    // A background that varies across the sensor, which no corner mean would remove.
    Painted image = Paint(big, 3000, 0, 1, 11);
    Painted darkFrame = Paint(big, 0, 0, 1, 12);
    for (int j = 0; j < image.height; ++j) {
        for (int i = 0; i < image.width; ++i) {
            const std::size_t k = static_cast<std::size_t>(j) * image.width + i;
            const double level = 80.0 + 0.2 * i + 0.1 * j;
            image.numbers[k] += level;
            darkFrame.numbers[k] += level;
        }
    }
    const Truth truth = TrueWidths(image);
    const ImageFrame frame = FrameOf(image, false), dark = FrameOf(darkFrame, false);
    const ImageWidthsResult r = IsoImageWidths(frame, &dark);
    ASSERT_TRUE(r.ok) << r.refusal;
    EXPECT_NEAR(r.diameterXUm, truth.dx, 1e-3 * truth.dx);
    EXPECT_NEAR(r.diameterYUm, truth.dy, 1e-3 * truth.dy);
    // The noise of what is left: the image's and the dark frame's together.
    EXPECT_NEAR(r.noise, std::numbers::sqrt2, 0.1);

    // Without the dark frame the tilted background is read as part of the beam.
    const ImageWidthsResult tilted = IsoImageWidths(frame);
    EXPECT_FALSE(tilted.ok && std::fabs(tilted.diameterXUm - truth.dx) < 1e-2 * truth.dx);
}

// Negative values after subtracting the background are kept: clipping them at zero would add
// about 0.4 noise deviations to every pixel of the area and widen this beam many times beyond
// its own scatter from the noise (about 0.25 % here).
TEST(ImageWidths, NegativeValuesAfterTheBackgroundAreKept)
{
    const Painted noisy = Paint({.mode = Gauss(350, 350)}, 1000, 100, 5, 3);
    const Truth truth = TrueWidths(noisy);
    const ImageWidthsResult r = IsoImageWidths(FrameOf(noisy, false));
    ASSERT_TRUE(r.ok) << r.refusal;
    EXPECT_NEAR(r.diameterXUm, truth.dx, 1e-2 * truth.dx);
    EXPECT_NEAR(r.diameterYUm, truth.dy, 1e-2 * truth.dy);
}

struct RefusalCase {
    const char* name;
    Spot spot;
    double peak;
    ImageRefusal kind;
    const char* says;
};

const RefusalCase kRefusals[] = {
    {"saturated",
     {.mode = Gauss(400, 400)},
     5000,
     ImageRefusal::saturated,
     "the frame is saturated ("},
    {"no beam", {.mode = Gauss(400, 400)}, 0, ImageRefusal::noBeam, "no beam above its background"},
    {"too few pixels",
     {.mode = Gauss(12, 12)},
     3000,
     ImageRefusal::tooFewPixels,
     "the beam covers only "},
    {"area leaves the sensor",
     {.centreXPx = 100, .mode = Gauss(300, 300)},
     3000,
     ImageRefusal::areaLeavesSensor,
     "reaches beyond the sensor"},
};

class ImageRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ImageRefusals, SayWhy)
{
    const RefusalCase& c = GetParam();
    const Painted painted = Paint(c.spot, c.peak, 100, 3);
    const ImageWidthsResult r = IsoImageWidths(FrameOf(painted, true));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.refusalKind, c.kind) << r.refusal;
    EXPECT_NE(r.refusal.find(c.says), std::string::npos) << r.refusal;
}

INSTANTIATE_TEST_SUITE_P(Painted, ImageRefusals, ::testing::ValuesIn(kRefusals),
                         CaseName<RefusalCase>);

TEST(ImageWidths, RefusalsNameTheCounts)
{
    const Painted bright = Paint({.mode = Gauss(400, 400)}, 5000, 100, 0);
    std::size_t atFullScale = 0;
    for (const std::uint16_t v : bright.counts) {
        atFullScale += v >= 4095;
    }
    const ImageWidthsResult saturated = IsoImageWidths(FrameOf(bright, true));
    EXPECT_EQ(saturated.refusal,
              "the frame is saturated (" + std::to_string(atFullScale) + " pixels at full scale)");

    // A D4σ of 2 w = 24 µm on 5.5 µm pixels is 4.4 pixels across; π/4 · 4.4² ≈ 15 pixels.
    const Painted tiny = Paint({.mode = Gauss(12, 12)}, 3000, 100, 0);
    const ImageWidthsResult few = IsoImageWidths(FrameOf(tiny, true));
    EXPECT_EQ(few.refusal,
              "the beam covers only 15 pixels (4.4 across its narrow axis, at least 10 needed)");

    // Wings falling as r^−2.09: the second moment within an area grows nearly as fast as the
    // area, which creeps outwards round after round and is still on the sensor after 20.
    const Painted halo =
        Paint({.mode = [](double u,
                          double v) { return std::pow(1.0 + (u * u + v * v) / 100.0, -1.045); }},
              3000, 0, 0);
    const ImageWidthsResult creeping = IsoImageWidths(FrameOf(halo, false));
    EXPECT_EQ(creeping.refusalKind, ImageRefusal::notSettled) << creeping.refusal;
    EXPECT_EQ(creeping.refusal, "the widths do not settle within 20 iterations");
    EXPECT_EQ(creeping.iterations, 20);
}

// The pixels of `p` in the region [left, left + width) × [top, top + height), as a camera with
// that region of interest reads them.
struct Region {
    std::vector<std::uint16_t> counts;
    ImageFrame frame;
};
Region RegionOf(const Painted& p, int left, int top, int width, int height)
{
    Region r;
    for (int j = top; j < top + height; ++j) {
        for (int i = left; i < left + width; ++i) {
            r.counts.push_back(p.counts[static_cast<std::size_t>(j) * p.width + i]);
        }
    }
    r.frame.width = width;
    r.frame.height = height;
    r.frame.pixelUm = p.pixelUm;
    r.frame.left = left;
    r.frame.top = top;
    r.frame.sensorWidth = p.width;
    r.frame.sensorHeight = p.height;
    r.frame.pixels = std::span<const std::uint16_t>(r.counts);
    r.frame.fullScale = FullScaleOfBits(12);
    return r;
}

TEST(ImageWidths, ARegionOfTheSensorGivesTheWidthsInTheSensorsCoordinates)
{
    // An elliptic, turned beam off the sensor's middle: D4σ about 400 × 240 µm, its integration
    // area some 220 × 130 pixels about (300, 700).
    const Painted p =
        Paint({.centreXPx = 300, .centreYPx = 700, .azimuthRad = 0.3, .mode = Gauss(200, 120)},
              3000, 100, 3);
    const ImageWidthsResult whole = IsoImageWidths(FrameOf(p, true));
    ASSERT_TRUE(whole.ok) << whole.refusal;

    const Region around = RegionOf(p, 100, 560, 400, 300);
    const ImageWidthsResult r = IsoImageWidths(around.frame);
    ASSERT_TRUE(r.ok) << r.refusal;
    EXPECT_NEAR(r.centroidXUm, whole.centroidXUm, 0.05);
    EXPECT_NEAR(r.centroidYUm, whole.centroidYUm, 0.05);
    EXPECT_NEAR(r.centroidXUm, 300 * 5.5, 1.0);
    EXPECT_NEAR(r.centroidYUm, 700 * 5.5, 1.0);
    EXPECT_NEAR(r.diameterPrincipalXUm, whole.diameterPrincipalXUm,
                1e-3 * whole.diameterPrincipalXUm);
    EXPECT_NEAR(r.diameterPrincipalYUm, whole.diameterPrincipalYUm,
                1e-3 * whole.diameterPrincipalYUm);
    EXPECT_EQ(r.area.left, whole.area.left);
    EXPECT_EQ(r.area.top, whole.area.top);
    EXPECT_EQ(r.area.cropWidth, whole.area.cropWidth);
    EXPECT_EQ(r.area.cropHeight, whole.area.cropHeight);
    EXPECT_NEAR(r.area.centreXPx, whole.area.centreXPx, 1e-9);
    EXPECT_TRUE(r.area.onSensor && r.area.insideFrame);

    // A region that cuts the integration area is refused as such, though the area is on the
    // sensor; one at the sensor's edge does not hide that the area leaves the sensor.
    const ImageWidthsResult cut = IsoImageWidths(RegionOf(p, 200, 600, 200, 200).frame);
    EXPECT_EQ(cut.refusalKind, ImageRefusal::areaLeavesRegion) << cut.refusal;
    EXPECT_TRUE(cut.area.onSensor);
    const Painted edge = Paint({.centreXPx = 100, .mode = Gauss(300, 300)}, 3000, 100, 3);
    const ImageWidthsResult leaves = IsoImageWidths(RegionOf(edge, 0, 300, 500, 424).frame);
    EXPECT_EQ(leaves.refusalKind, ImageRefusal::areaLeavesSensor) << leaves.refusal;

    // A region that does not lie on its sensor is no frame.
    Region off = RegionOf(p, 100, 560, 400, 300);
    off.frame.left = 1000;
    EXPECT_EQ(IsoImageWidths(off.frame).refusalKind, ImageRefusal::badFrame);
}

TEST(ImageWidths, BadFramesAreRefused)
{
    const std::vector<std::uint16_t> pixels(64 * 48, 10);
    const std::vector<std::uint16_t> other(32 * 48, 10);
    ImageFrame f;
    f.width = 64;
    f.height = 48;
    f.pixelUm = 5.5;
    f.pixels = std::span<const std::uint16_t>(pixels.data(), pixels.size() - 1);
    EXPECT_EQ(IsoImageWidths(f).refusalKind, ImageRefusal::badFrame);
    f.pixels = std::span<const std::uint16_t>(pixels);
    f.pixelUm = 0.0;
    EXPECT_EQ(IsoImageWidths(f).refusalKind, ImageRefusal::badFrame);
    f.pixelUm = 5.5;
    ImageFrame dark = f;
    dark.width = 32;
    dark.pixels = std::span<const std::uint16_t>(other);
    EXPECT_EQ(IsoImageWidths(f, &dark).refusalKind, ImageRefusal::badFrame);
    const std::vector<double> withNan(64 * 48, std::numeric_limits<double>::quiet_NaN());
    f.pixels = std::span<const double>(withNan);
    EXPECT_EQ(IsoImageWidths(f).refusalKind, ImageRefusal::badFrame);
}

} // namespace
} // namespace zel
