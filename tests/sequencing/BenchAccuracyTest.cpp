// Whole runs on bench beams of known M², stigmatic and astigmatic, with short and long Rayleigh
// lengths behind the lens: the ISO run with its fit, and the Rayleigh run with its computation,
// compared with the bench's truth.
#include "record/WaistLocation.h"
#include "record/WindowVerdict.h"
#include "sequencing/IsoRun.h"
#include "sequencing/RayleighRun.h"
#include "tests/sequencing/BenchRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace zel {
namespace {

using test::BenchRig;
using test::RigSettings;

struct BeamCase {
    const char* name;
    AxisBeam x;
    AxisBeam y;
    // Lens to scan head, mm (moves the focus along the stage).
    double lensScanHeadMm;
};

// Focused Rayleigh lengths (f = 200 mm, 633 nm) from about 1.5 mm to about 32 mm.
const BeamCase kBeams[] = {
    {"M2 1.0 long", {1.0, 1000.0, 0.0}, {1.0, 1000.0, 0.0}, 30.0},
    {"M2 1.0 short", {1.0, 2000.0, 0.0}, {1.0, 2000.0, 0.0}, 30.0},
    {"M2 1.0 short waist 172.4", {1.0, 2000.0, 0.0}, {1.0, 2000.0, 0.0}, 27.29},
    {"M2 1.5 short", {1.5, 3000.0, -100.0}, {1.5, 3000.0, -100.0}, 30.0},
    {"M2 1.2 very short", {1.2, 5000.0, 0.0}, {1.2, 5000.0, 0.0}, 30.0},
    {"M2 1.0 2.6 mm", {1.0, 3500.0, 0.0}, {1.0, 3500.0, 0.0}, 30.0},
    {"M2 2.0 4 mm", {2.0, 4000.0, -150.0}, {2.0, 4000.0, -150.0}, 31.5},
    {"astigmatic 2 / 3", {2.0, 1500.0, -200.0}, {3.0, 2500.0, 100.0}, 30.0},
    {"astigmatic 3 / 1.3 short", {3.0, 4000.0, 0.0}, {1.3, 2500.0, 50.0}, 30.0},
    {"astigmatic 3 / 1.5 very short", {3.0, 6000.0, 0.0}, {1.5, 3000.0, 80.0}, 30.0},
};

// Allowed relative M² error of the Rayleigh method: the side searches end within a fraction of
// a millimetre of the √2 crossings, which is a larger share of a short Rayleigh length.
double RayleighTolerance(double focusRayleighMm)
{
    return focusRayleighMm >= 5.0 ? 0.03 : 0.06;
}

RigSettings SettingsFor(const BeamCase& beam)
{
    RigSettings settings;
    settings.optics.axis[0] = beam.x;
    settings.optics.axis[1] = beam.y;
    settings.optics.lensScanHeadDistanceMm = beam.lensScanHeadMm;
    return settings;
}

double RelativeError(double measured, double truth)
{
    return std::fabs(measured - truth) / std::fabs(truth);
}

// ISO 11146 placement: half the locations within one Rayleigh length of the waist, half
// beyond two, for the axis with the longer Rayleigh length so both axes are covered.
std::vector<float> IsoLocations(const Truth& truth)
{
    std::vector<float> locations;
    for (int a = 0; a < 2; ++a) {
        const double zf = truth.axis[a].focusStageMm;
        const double zr = truth.axis[a].focusRayleighMm;
        for (const double k : {-1.0, -0.5, 0.0, 0.5, 1.0, -3.0, -2.5, -2.0, 2.0, 2.5, 3.0}) {
            const double z = zf + k * zr;
            if (z >= 0.0 && z <= 500.0) {
                locations.push_back(static_cast<float>(z));
            }
        }
        if (a == 0 &&
            std::fabs(truth.axis[0].focusStageMm - truth.axis[1].focusStageMm) <
                0.2 * std::min(truth.axis[0].focusRayleighMm, truth.axis[1].focusRayleighMm) &&
            std::fabs(truth.axis[0].focusRayleighMm / truth.axis[1].focusRayleighMm - 1.0) < 0.2) {
            break; // one set serves both axes
        }
    }
    std::sort(locations.begin(), locations.end());
    return locations;
}

TEST(BenchAccuracy, IsoRunAndFitWithinOnePercent)
{
    for (const BeamCase& beam : kBeams) {
        SCOPED_TRACE(beam.name);
        BenchRig rig(SettingsFor(beam));
        const Truth truth = rig.optics.GetTruth();
        rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
        rig.data.m_params.m_lstPosition = IsoLocations(truth);
        ASSERT_TRUE(MeasureIso(rig.run));
        for (std::uint16_t a = 0; a < 2; ++a) {
            const std::int32_t code = rig.data.FitAxis(a, false);
            EXPECT_GE(code, -1);
            const IsoResult& r = rig.data.m_iso[a];
            const AxisTruth& t = truth.axis[a];
            std::printf("ISO %-26s %c  M2 %.3f / %.3f  D0 %.1f / %.1f um  Z0 %.1f / %.1f mm  "
                        "theta %.4f / %.4f mrad  (%zu locations, zR' %.1f mm)\n",
                        beam.name, "XY"[a], r.fM2, t.m2, r.fD0 * 1000.0, t.d0Um, r.fZ0, t.z0Mm,
                        r.fTheta, t.divergenceMrad, rig.data.m_params.m_lstPosition.size(),
                        t.focusRayleighMm);
            EXPECT_LT(RelativeError(r.fM2, t.m2), 0.01) << "axis " << a;
        }
    }
}

TEST(BenchAccuracy, RayleighRunKeepsItsSidesAndComputesM2)
{
    for (const BeamCase& beam : kBeams) {
        SCOPED_TRACE(beam.name);
        BenchRig rig(SettingsFor(beam));
        const Truth truth = rig.optics.GetTruth();
        rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 3;
        StagePoint points(rig.run);
        RayleighRun rayleigh(rig.run, points);
        const BOOL ok = rayleigh.MeasureRayleigh();
        ASSERT_TRUE(ok) << rig.services.MessageTexts().size();
        const CParameters& p = rig.data.m_params;
        for (std::uint16_t a = 0; a < 2; ++a) {
            EXPECT_LT(p.m_fRayZMinus[a], p.m_fRayWaistPosition[a]);
            EXPECT_GT(p.m_fRayZPlus[a], p.m_fRayWaistPosition[a]);
            const std::int32_t code = rig.data.FitAxis(a, false);
            EXPECT_EQ(1, code);
            const RayleighResult& r = rig.data.m_ray[a];
            const AxisTruth& t = truth.axis[a];
            std::printf(
                "RAY %-26s %c  M2 %.3f / %.3f  D0 %.1f / %.1f um  Z0 %.1f / %.1f mm  "
                "theta %.4f / %.4f mrad  zR' %.2f / %.2f mm  waist %.2f / %.2f  (%d points)\n",
                beam.name, "XY"[a], r.fM2, t.m2, r.fD0, t.d0Um, r.fZ0, t.z0Mm, r.fTheta,
                t.divergenceMrad, (p.m_fRayZPlus[a] - p.m_fRayZMinus[a]) * 0.5, t.focusRayleighMm,
                p.m_fRayWaistPosition[a], t.focusStageMm, rayleigh.PointsMeasured());
            EXPECT_LT(RelativeError(r.fM2, t.m2), RayleighTolerance(t.focusRayleighMm))
                << "axis " << a;
        }
    }
}

TEST(BenchAccuracy, RayleighZ0IsFlaggedWhereTheWaistLiesNearTheBackFocalPlane)
{
    struct Case {
        const char* name;
        AxisBeam beam;
        double laserLensMm;
        double lensScanHeadMm;
        bool poorlyDetermined;
    };
    // A laser waist 10 mm before the lens is imaged a fraction of a mm (d0 2 mm) or some 5 mm
    // (d0 1 mm) behind the back focal plane; one 1 m before it, with a short Rayleigh length,
    // some 40 mm beyond.
    const Case cases[] = {
        {"near the back focal plane", {1.0, 2000.0, 0.0}, 10.0, 30.0, true},
        {"a few mm from it", {1.0, 1000.0, 0.0}, 10.0, 30.0, true},
        {"well away from it", {1.0, 600.0, 0.0}, 1000.0, 30.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigSettings settings;
        settings.optics.axis[0] = settings.optics.axis[1] = c.beam;
        settings.optics.laserLensDistanceMm = c.laserLensMm;
        settings.optics.lensScanHeadDistanceMm = c.lensScanHeadMm;
        BenchRig rig(settings);
        const Truth truth = rig.optics.GetTruth();
        rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 3;
        ASSERT_TRUE(MeasureRayleigh(rig.run));
        for (std::uint16_t a = 0; a < 2; ++a) {
            ASSERT_EQ(1, rig.data.FitAxis(a, false));
            const double uncertainty = RayleighZ0Uncertainty(rig.data.m_params, a);
            std::printf("Z0 %-26s %c  %.1f / %.1f mm  uncertainty %.1f mm\n", c.name, "XY"[a],
                        rig.data.m_ray[a].fZ0, truth.axis[a].z0Mm, uncertainty);
            EXPECT_EQ(c.poorlyDetermined, RayleighZ0PoorlyDetermined(rig.data.m_params, a));
            if (!c.poorlyDetermined) {
                EXPECT_NEAR(truth.axis[a].z0Mm, rig.data.m_ray[a].fZ0, uncertainty);
            }
        }
    }
}

// Beams that fit the head's 9 mm window, fill it and overfill it, each measured by an ISO run at
// three locations where its diameter is near the given fraction of the window: the verdicts
// follow, and where the beam overfills the window the widths do read low.
TEST(BenchAccuracy, WindowVerdictsFollowTheBeamAgainstTheWindow)
{
    struct Case {
        double fraction; // the true diameter against the window
        WindowFit verdict;
        const char* text;
    };
    const Case cases[] = {
        {0.25, WindowFit::fits, "the beam stays within "},
        {0.45, WindowFit::fills, "3 locations: the beam fills 4"},
        // The fraction is the beam's as its profiles show it, not the width's that reads low.
        {0.70, WindowFit::overfills, "3 locations: the beam overfills the head's window (70 %)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        RigSettings settings;
        settings.optics.axis[0] = settings.optics.axis[1] = {1.0, 3000.0, 0.0};
        settings.optics.focalLengthMm = 50.0;
        settings.optics.laserLensDistanceMm = 100.0;
        BenchRig rig(settings);
        const double window = settings.head.apertureEndUm[0] - settings.head.apertureStartUm[0];
        // Far behind the focus the diameter grows by about 60 µm per mm.
        const double lo = test::StageForDiameterMm(rig.optics, c.fraction * window);
        rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
        for (const double dz : {-0.5, 0.0, 0.5})
            rig.data.m_params.m_lstPosition.push_back(
                static_cast<float>(std::round((lo + dz) * 100.0) / 100.0));
        ASSERT_TRUE(MeasureIso(rig.run));
        for (int a = 0; a < 2; ++a) {
            const WindowCheck check = CheckIsoWindow(rig.data, a);
            EXPECT_STREQ(check.source, "the head's window during the run");
            EXPECT_NEAR(check.windowUm, window, 1e-3);
            EXPECT_EQ(check.worst, c.verdict) << WindowVerdictText(check);
            EXPECT_EQ(check.perWidth, std::vector<WindowFit>(3, c.verdict));
            EXPECT_NE(WindowVerdictText(check).find(c.text), std::string::npos)
                << WindowVerdictText(check);
        }
        const double truth = rig.optics.DiameterAtStageUm(0, rig.data.m_params.m_lstPosition[1]);
        const double error = rig.data.m_params.m_lstWidth[0][1] / truth - 1.0;
        if (c.verdict == WindowFit::overfills)
            EXPECT_LT(error, -0.03);
        else
            EXPECT_GT(error, -0.006);
    }
}

// At 2 % reading noise a present beam is found and measured by both methods (a reading the
// noise spoiled is taken again), while a beam outside the head's aperture is still reported as
// not found: the retries do not turn an absent beam into a measurement.
TEST(BenchAccuracy, NoisyBeamsAreFoundAndAbsentOnesAreNot)
{
    struct Case {
        int mode; // 2 ISO, 3 Rayleigh
        bool present;
    };
    for (const Case c : {Case{2, true}, Case{3, true}, Case{2, false}, Case{3, false}}) {
        for (std::uint64_t seed = 1; seed <= (c.present ? 3u : 1u); ++seed) {
            SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.present ? " present" : " absent") +
                         " seed " + std::to_string(seed));
            RigSettings settings;
            settings.optics.wavelengthNm = 1064.0;
            settings.optics.axis[0] = {1.3, 2000.0, 0.0};
            settings.optics.axis[1] = {1.3, 2000.0, 0.0};
            settings.head.noiseLevel = 0.02;
            settings.head.seed = seed;
            if (!c.present)
                settings.head.beamCentreOffsetUm = {20000.0, 20000.0};
            BenchRig rig(settings);
            rig.data.m_wCurrentMode = rig.data.m_params.m_wMode =
                static_cast<std::uint16_t>(c.mode);
            const Truth truth = rig.optics.GetTruth();
            const double zf = truth.axis[0].focusStageMm, zr = truth.axis[0].focusRayleighMm;
            rig.data.m_params.m_lstPosition.clear();
            for (const double k : {-3.0, -2.5, -2.2, -0.8, -0.4, 0.0, 0.4, 0.8, 2.2, 2.5, 3.0})
                rig.data.m_params.m_lstPosition.push_back(static_cast<float>(zf + k * zr));
            const BOOL ok = c.mode == 2 ? MeasureIso(rig.run) : MeasureRayleigh(rig.run);
            const std::vector<std::string> messages = rig.services.MessageTexts();
            EXPECT_EQ(ok != FALSE, c.present)
                << (messages.empty() ? std::string() : messages.back());
            if (c.present)
                continue;
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.back(), "Could not find the beam! Align the laser.");
        }
    }
}

} // namespace
} // namespace zel
