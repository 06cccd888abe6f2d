/*
 * Checks the simulated camera against the optics that feed it and against the statistics a real
 * sensor would show. The noise-free path takes ExpectedCounts through IsoImageWidths and compares
 * diameters, centroid and total charge with BeamOptics and the settings. The noisy path calls
 * Render, decodes its bytes with Mono16 and compares mean and variance with the expected counts.
 * Render draws new noise at each call, so two sensors agree only with the same seed and the same
 * calls before.
 */
#include "sim/camera/CameraSensor.h"
#include "record/ImageWidths.h"
#include "sim/bench/BenchSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace zel {
namespace {

// The frame only views counts, so the vector must live until the widths are computed. No full
// scale is set, as expected counts carry no clipping to detect.
ImageWidthsResult WidthsOf(const std::vector<double>& counts, const CameraSensorSettings& s,
                           int width, int height)
{
    ImageFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixelUm = s.pixelUm;
    frame.pixels = std::span<const double>(counts);
    return IsoImageWidths(frame);
}

// Joins byte pairs with the low byte first: 0x34, 0x12 becomes 0x1234.
std::vector<std::uint16_t> Mono16(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint16_t> counts(bytes.size() / 2);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        counts[k] = static_cast<std::uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
    }
    return counts;
}

struct SpotCase {
    const char* name;
    const char* modes; // "" for the demo's embedded-Gaussian beam
    double rotationDeg;
    double stageMm;
};

// The drawn beam's second moments are the optics' diameters on the head's axes, for the
// embedded-Gaussian beam and for a turned mode sum, at the focus and away from it.
TEST(CameraSensor, TheDrawnBeamHasTheOpticsDiameters)
{
    const SpotCase cases[] = {
        {"demo at its focus", "", 0.0, 166.0},
        {"demo 60 mm before it", "", 0.0, 106.0},
        {"demo far out", "", 0.0, 320.0},
        {"modes turned 25°", "00:0.5,10:0.3,LG01:0.2", 25.0, 150.0},
        {"HG20 beyond its focus", "00:0.4,20:0.6", 0.0, 230.0},
    };
    for (const SpotCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpticsSettings o = BenchSettings::DemoOptics();
        std::string error;
        // An empty string leaves the modes of the demo optics in place.
        if (*c.modes) {
            ASSERT_TRUE(ParseModes(c.modes, o.modes, error)) << error;
        }
        o.rotationDeg = c.rotationDeg;
        const BeamOptics optics(o);
        const CameraSensor sensor(optics, {});
        const auto& s = sensor.Settings();
        const std::vector<double> counts = sensor.ExpectedCounts(c.stageMm, sensor.Whole(), 200, 0);
        const ImageWidthsResult r = WidthsOf(counts, s, s.width, s.height);
        ASSERT_TRUE(r.ok) << r.refusal;
        EXPECT_NEAR(r.diameterXUm, optics.DiameterAtStageUm(0, c.stageMm), 1e-3 * r.diameterXUm);
        EXPECT_NEAR(r.diameterYUm, optics.DiameterAtStageUm(1, c.stageMm), 1e-3 * r.diameterYUm);
        // Pixel centres count from 0, so the middle of 1280 pixels lies at 639.5, not 640.
        EXPECT_NEAR(r.centroidXUm, 0.5 * (s.width - 1) * s.pixelUm, 0.01 * s.pixelUm);
        EXPECT_NEAR(r.centroidYUm, 0.5 * (s.height - 1) * s.pixelUm, 0.01 * s.pixelUm);
        // The whole beam's electrons land on the sensor.
        double electrons = 0.0;
        for (const double v : counts) {
            // Taking off the black level and dividing by the gain turns counts back into
            // electrons. Their sum must be the rate times the 200 µs exposure, which would fail if
            // part of the beam missed the sensor.
            electrons += (v - s.blackLevelCounts) / sensor.CountsPerElectron(0);
        }
        EXPECT_NEAR(electrons, s.electronsPerUs * 200, 1e-3 * s.electronsPerUs * 200);
    }
}

TEST(CameraSensor, CountsFollowExposureAndGain)
{
    const BeamOptics optics(BenchSettings::DemoOptics());
    const CameraSensor sensor(optics, {});
    const double black = sensor.Settings().blackLevelCounts;
    const SensorRegion centre{600, 480, 80, 64};
    // The black level is subtracted first, because only the light scales with exposure and gain.
    const auto peak = [&](double exposureUs, double gainDb) {
        double top = 0.0;
        for (const double v : sensor.ExpectedCounts(200.0, centre, exposureUs, gainDb)) {
            top = std::max(top, v - black);
        }
        return top;
    };
    const double base = peak(100, 0);
    // Without a real signal the ratios below would hold trivially, as 0 equals 3 times 0.
    EXPECT_GT(base, 10.0);
    EXPECT_NEAR(peak(300, 0), 3.0 * base, 1e-9 * base);
    // Gain is in decibels of amplitude, 20 to a factor of ten, so 6 dB multiplies the signal by
    // about 1.995.
    EXPECT_NEAR(peak(100, 6.0), std::pow(10.0, 6.0 / 20.0) * base, 1e-9 * base);
    EXPECT_NEAR(sensor.CountsPerElectron(0), 4095.0 / 10000.0, 1e-12);
}

// A frame's noise: read noise where the beam is not, shot noise on the beam, whole counts cut
// at the full scale; Mono8 is Mono16's top 8 bits of the same draw.
TEST(CameraSensor, FramesHaveShotAndReadNoiseAndSaturate)
{
    const BeamOptics optics(BenchSettings::DemoOptics());
    CameraSensorSettings settings;
    settings.seed = 5;
    CameraSensor sensor(optics, settings);
    const double perElectron = sensor.CountsPerElectron(0);
    const double stage = 200.0;

    // A dark corner: the black level and the read noise.
    const SensorRegion corner{0, 0, 100, 100};
    std::vector<std::uint8_t> bytes(2 * 100 * 100);
    sensor.Render(stage, corner, 1000, 0, CameraPixelFormat::mono16, bytes);
    double sum = 0.0, squares = 0.0;
    for (const std::uint16_t v : Mono16(bytes)) {
        sum += v;
        squares += double(v) * v;
    }
    // The 10000 pixels serve as 10000 draws of the same noise; the spread is the root of the mean
    // square less the squared mean.
    const double mean = sum / 1e4, sd = std::sqrt(squares / 1e4 - mean * mean);
    EXPECT_NEAR(mean, settings.blackLevelCounts, 0.1);
    EXPECT_NEAR(sd, settings.readNoiseElectrons * perElectron, 0.15);

    // The centre pixel over many frames: the variance of shot and read noise.
    const SensorRegion pixel{640, 512, 1, 1};
    const double expected = sensor.ExpectedCounts(stage, pixel, 150, 0)[0];
    const double electrons = (expected - settings.blackLevelCounts) / perElectron;
    // The pixel needs enough electrons for shot noise to dominate, yet must stay below 4095
    // counts, where clipping would shrink the variance.
    ASSERT_GT(electrons, 2000.0);
    ASSERT_LT(expected, 4000.0);
    sum = squares = 0.0;
    std::vector<std::uint8_t> two(2);
    for (int k = 0; k < 2000; ++k) {
        sensor.Render(stage, pixel, 150, 0, CameraPixelFormat::mono16, two);
        const double v = two[0] | two[1] << 8;
        sum += v;
        squares += v * v;
    }
    const double pixelMean = sum / 2000, variance = squares / 2000 - pixelMean * pixelMean;
    EXPECT_NEAR(pixelMean, expected, 0.5);
    // Shot noise has a variance equal to the electron count, and the independent read noise adds
    // its square. The squared gain converts to counts: 2500 electrons at 0.4095 give about 419
    // from shot noise alone, a deviation near 20 counts.
    const double shotAndRead =
        (electrons + settings.readNoiseElectrons * settings.readNoiseElectrons) * perElectron *
        perElectron;
    // A variance estimated from 2000 draws scatters by about 3 %, so 10 % leaves room without
    // hiding a wrong noise model.
    EXPECT_NEAR(variance, shotAndRead, 0.1 * shotAndRead);

    // Ten times that exposure saturates the middle; the widths refuse the frame.
    const SensorRegion whole = sensor.Whole();
    std::vector<std::uint8_t> frame(2 * 1280 * 1024);
    // Over 2000 electrons at 150 µs means over 819 counts, so ten times the exposure would pass
    // 8190 and must be cut at 4095.
    sensor.Render(stage, whole, 1500, 0, CameraPixelFormat::mono16, frame);
    const std::vector<std::uint16_t> counts = Mono16(frame);
    EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 4095);
    ImageFrame image;
    image.width = 1280;
    image.height = 1024;
    image.pixelUm = 5.5;
    image.pixels = std::span<const std::uint16_t>(counts);
    // The widths need the full scale to recognise clipped pixels.
    image.fullScale = sensor.FullScale();
    EXPECT_EQ(IsoImageWidths(image).refusalKind, ImageRefusal::saturated);

    // The same draw in Mono8.
    CameraSensor twin16(optics, settings), twin8(optics, settings);
    const SensorRegion middle{560, 440, 160, 140};
    std::vector<std::uint8_t> wide(2 * 160 * 140), narrow(160 * 140);
    twin16.Render(stage, middle, 150, 3, CameraPixelFormat::mono16, wide);
    twin8.Render(stage, middle, 150, 3, CameraPixelFormat::mono8, narrow);
    const std::vector<std::uint16_t> deep = Mono16(wide);
    for (std::size_t k = 0; k < narrow.size(); ++k) {
        // Dropping the low 4 of 12 bits maps 4095 to 255.
        ASSERT_EQ(narrow[k], deep[k] >> 4) << k;
    }
}

// Each case starts from the defaults again and spoils one field, so a throw can come only from
// that field. A depth of 17 bits would not fit a 16-bit pixel.
TEST(CameraSensor, SettingsThatDescribeNoSensorAreRefused)
{
    const BeamOptics optics(BenchSettings::DemoOptics());
    CameraSensorSettings s;
    s.bits = 17;
    EXPECT_THROW(CameraSensor(optics, s), std::invalid_argument);
    s = {};
    s.pixelUm = 0.0;
    EXPECT_THROW(CameraSensor(optics, s), std::invalid_argument);
    s = {};
    s.fullWellElectrons = -1.0;
    EXPECT_THROW(CameraSensor(optics, s), std::invalid_argument);
}

} // namespace
} // namespace zel
