// Mode sums against their closed-form second moments: the profile the head samples must have the
// 4σ diameter the bench's truth gives, and the truth the M² of the modes.
#include "sim/optics/ModeBeam.h"
#include "sim/optics/BeamOptics.h"
#include "sim/profiler/ScanHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zel {
namespace {

std::vector<BeamMode> Modes(const char* text)
{
    std::vector<BeamMode> modes;
    std::string error;
    EXPECT_TRUE(ParseModes(text, modes, error)) << error;
    return modes;
}

// Moments of a shape's density over t = offset / σ: area, mean and variance (1, 0, 1).
void ShapeMoments(const SlitShape& shape, double& area, double& mean, double& variance)
{
    constexpr int n = 32000;
    const double step = 2.0 * SlitShape::kSpan / n;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    for (int i = 0; i <= n; ++i) {
        const double t = -SlitShape::kSpan + i * step;
        const double g = shape.Density(t) * ((i == 0 || i == n) ? 0.5 : 1.0) * step;
        s0 += g;
        s1 += g * t;
        s2 += g * t * t;
    }
    area = s0;
    mean = s1 / s0;
    variance = s2 / s0 - mean * mean;
}

TEST(ModeBeam, SecondMomentsOfModeSumsMatchTheirAnalyticM2)
{
    struct Case {
        const char* modes;
        double rotationDeg;
        double m2x, m2y; // analytic, on the head's axes
    };
    // For a turned beam with equal waists on both axes, M² on a head axis is the projection's
    // weighted mean: cos² α M²u + sin² α M²v.
    const double c2 = 0.75, s2 = 0.25; // 30°
    const Case cases[] = {
        {"00:1", 0.0, 1.0, 1.0},
        {"10:1", 0.0, 3.0, 1.0},
        {"00:0.6,01:0.4", 0.0, 1.0, 1.8},
        {"LG01:1", 0.0, 2.0, 2.0},
        {"LG10:0.5,00:0.5", 0.0, 2.0, 2.0},
        // Σ p = 45; along x the powers 24, 15, 6 have m = 0, 1, 2, along y 18, 15, 12.
        {"00:9,01:8,02:7,10:6,11:5,12:4,20:3,21:2,22:1", 0.0, (24 + 3 * 15 + 5 * 6) / 45.0,
         (18 + 3 * 15 + 5 * 12) / 45.0},
        {"10:0.7,00:0.3", 30.0, c2 * 2.4 + s2 * 1.0, s2 * 2.4 + c2 * 1.0},
        // M²u = (5 + 2) / 2, M²v = (1 + 2) / 2, the axes swapped.
        {"20:0.5,LG01:0.5", 90.0, 1.5, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modes);
        OpticsSettings o;
        o.modes = Modes(c.modes);
        o.rotationDeg = c.rotationDeg;
        o.axis[0] = {1.0, 800.0, 0.0};
        o.axis[1] = {1.0, 800.0, 0.0};
        const BeamOptics optics(o);
        const Truth truth = optics.GetTruth();
        const double m2[2] = {c.m2x, c.m2y};
        for (int a = 0; a < 2; ++a) {
            SCOPED_TRACE(a);
            EXPECT_NEAR(m2[a], truth.axis[a].m2, 1e-9 * m2[a]);
            // The waist's 4σ diameter is the fundamental's times √M².
            EXPECT_NEAR(800.0 * std::sqrt(m2[a]), truth.axis[a].d0Um, 1e-6);
            // The sampled shape has unit area and variance about its centre.
            const double focus = truth.axis[a].focusStageMm;
            for (const double z : {focus, focus + 3.0 * truth.axis[a].focusRayleighMm}) {
                double area = 0, mean = 0, variance = 0;
                ShapeMoments(optics.ShapeAtStage(a, z), area, mean, variance);
                EXPECT_NEAR(1.0, area, 1e-6);
                EXPECT_NEAR(0.0, mean, 1e-9);
                EXPECT_NEAR(1.0, variance, 2e-4);
            }
        }
    }
}

TEST(ModeBeam, TheHeadSamplesTheTrueSecondMomentDiameter)
{
    // An elliptic, turned, astigmatic mix: its shape on the head's axes changes along the beam.
    OpticsSettings o;
    o.modes = Modes("00:0.5,10:0.3,LG01:0.2");
    o.rotationDeg = 25.0;
    o.axis[0] = {1.0, 900.0, 0.0};
    o.axis[1] = {1.0, 1400.0, -150.0};
    const BeamOptics optics(o);
    const Truth truth = optics.GetTruth();
    double stage = 0.0;
    ScanHeadOptions quiet;
    quiet.noiseLevel = 0.0;
    quiet.adc16Bit = true;
    ScanHead head(
        optics, [&] { return stage; }, quiet);
    for (int a = 0; a < 2; ++a) {
        const AxisTruth& t = truth.axis[a];
        for (const double k : {-2.0, 0.0, 0.7, 3.0}) {
            stage = t.focusStageMm + k * t.focusRayleighMm;
            ASSERT_TRUE(head.AutoFind());
            const double d = optics.DiameterAtStageUm(a, stage);
            EXPECT_NEAR(d, head.SecondMomentWidth(a, 0), 0.003 * d) << a << " at " << k;
            // The slit's clip width is no second moment here.
            EXPECT_GT(std::fabs(head.ClipWidth(a, 0, 13.5) / d - 1.0), 0.01) << a << " at " << k;
        }
    }
}

TEST(ModeBeam, ModeListsParseOrSayWhatIsWrong)
{
    std::vector<BeamMode> modes;
    std::string error;
    ASSERT_TRUE(ParseModes("00:0.6, 10:0.3,LG01:0.1", modes, error));
    ASSERT_EQ(3u, modes.size());
    EXPECT_EQ(BeamMode::Family::laguerreGauss, modes[2].family);
    EXPECT_EQ("00:0.6,10:0.3,LG01:0.1", ModesToText(modes));
    for (const char* bad : {"", "0:1", "000:1", "10", "10:", "10:-1", "10:x", "XG10:1", "10:1,"}) {
        EXPECT_FALSE(ParseModes(bad, modes, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace zel
