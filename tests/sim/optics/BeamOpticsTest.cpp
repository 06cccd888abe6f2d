/*
 * Checks the beam model from the laser to the stage, first against closed formulas and then
 * through the analysis that works the other way. OpticsSettings describe the laser beam per axis
 * and the distances; BeamOptics turns them into the laser beam, the focus behind the lens and the
 * diameter at a stage position. The round trip samples those diameters into a DocumentData, lets
 * FitAxis work back to the laser beam and compares the result with GetTruth. The remaining tests
 * cover refused settings and the JSON form of the truth. Lengths change unit on the way: waist
 * diameters are in µm in the settings and the truth, but in mm in GaussianBeam.
 */
#include "sim/optics/BeamOptics.h"

#include "record/DocumentData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace zel {
namespace {

// The two axes differ in beam quality, waist size and waist position, so code that mixes them up
// or uses one for both fails the tests. Each axis lists M², the waist diameter in µm and the waist
// position in mm.
OpticsSettings Astigmatic()
{
    OpticsSettings s;
    s.wavelengthNm = 1064.0;
    s.axis[0] = {1.3, 800.0, -150.0};
    s.axis[1] = {2.1, 1200.0, 40.0};
    s.focalLengthMm = 250.0;
    s.laserLensDistanceMm = 300.0;
    s.lensScanHeadDistanceMm = 50.0;
    return s;
}

TEST(BeamOptics, LaserBeamFollowsTheEmbeddedGaussianLaw)
{
    const BeamOptics optics(Astigmatic());
    for (int axis = 0; axis < 2; ++axis) {
        const AxisBeam& in = optics.Settings().axis[axis];
        const GaussianBeam& b = optics.LaserBeam(axis);
        const double w0 = in.d0Um * 1e-3 / 2;
        // 1064e-6 is the wavelength in mm, to match w0. For axis 0, w0 is 0.4 mm and zR comes to
        // about 363.4 mm.
        const double zR = std::numbers::pi * w0 * w0 / (in.m2 * 1064e-6);
        EXPECT_NEAR(b.rayleighMm, zR, 1e-12 * zR);
        EXPECT_DOUBLE_EQ(b.DiameterAt(in.z0Mm), in.d0Um * 1e-3);
        EXPECT_DOUBLE_EQ(b.DiameterAt(in.z0Mm + zR), std::sqrt(2.0) * in.d0Um * 1e-3);
        for (double dz : {0.3, 7.0, 120.0, 5000.0})
            EXPECT_DOUBLE_EQ(b.DiameterAt(in.z0Mm + dz), b.DiameterAt(in.z0Mm - dz)) << dz;
        // Far field: the diameter grows by the full divergence per mm.
        const double far = 1e6 * zR;
        // At a million Rayleigh lengths the waist adds only about 5 parts in 10^13 to the
        // diameter, far below the tolerance, so the quotient is the divergence in radians. For
        // axis 0 that is 0.8 / 363.4, about 2.2 mrad.
        EXPECT_NEAR(b.DiameterAt(in.z0Mm + far) / far, b.FullDivergence(), 1e-9);
        EXPECT_NEAR(b.FullDivergence(), 4 * in.m2 * 1064e-6 / (std::numbers::pi * 2 * w0), 1e-15);
    }
}

TEST(BeamOptics, FocusedBeamHasItsWaistAtTheNarrowestStagePosition)
{
    const BeamOptics optics(Astigmatic());
    const Truth truth = optics.GetTruth();
    for (int axis = 0; axis < 2; ++axis) {
        const AxisTruth& t = truth.axis[axis];
        EXPECT_NEAR(optics.DiameterAtStageUm(axis, t.focusStageMm), t.focusDiameterUm, 1e-9);
        EXPECT_NEAR(optics.DiameterAtStageUm(axis, t.focusStageMm + t.focusRayleighMm),
                    std::sqrt(2.0) * t.focusDiameterUm, 1e-9);
        for (double dz : {0.5, 3.0, 40.0}) {
            // Equal diameters on both sides show that the stage position in the truth is the real
            // centre of the focus, and not just a place where the diameter happens to match.
            const double before = optics.DiameterAtStageUm(axis, t.focusStageMm - dz);
            const double after = optics.DiameterAtStageUm(axis, t.focusStageMm + dz);
            EXPECT_NEAR(before, after, 1e-9 * after);
            EXPECT_GT(after, t.focusDiameterUm);
        }
        // Imaging keeps the beam quality: zR' = π w0'² / (M² λ).
        EXPECT_NEAR(t.focusRayleighMm,
                    RayleighLengthMm(t.focusDiameterUm * 1e-3, t.m2, truth.wavelengthNm),
                    1e-9 * t.focusRayleighMm);
    }
    // The axes are independent: X and Y focus at different places with different sizes.
    EXPECT_GT(std::abs(truth.axis[0].focusStageMm - truth.axis[1].focusStageMm), 1.0);
    EXPECT_GT(std::abs(truth.axis[0].focusDiameterUm - truth.axis[1].focusDiameterUm), 1.0);
    OpticsSettings changedY = Astigmatic();
    // Only Y changes, so X must give exactly the same diameter at an arbitrary stage position.
    changedY.axis[1] = {1.0, 300.0, 0.0};
    const BeamOptics other(changedY);
    EXPECT_DOUBLE_EQ(other.DiameterAtStageUm(0, 123.0), optics.DiameterAtStageUm(0, 123.0));
}

TEST(BeamOptics, ThinLensImagingMatchesKnownCases)
{
    // A waist in the front focal plane is imaged into the back focal plane.
    const GaussianBeam atFocus{0.5, -100.0, 300.0};
    // The waist lies at -100 and the lens at 100, so they are 200 mm apart, one focal length. The
    // image position counts from the lens, hence 200 and not 300. With the waist in the focal
    // plane, the magnification is the focal length over the Rayleigh length, 200 / 300.
    const GaussianBeam image = ImageThroughThinLens(atFocus, 100.0, 200.0);
    EXPECT_NEAR(image.waistPositionMm, 200.0, 1e-12);
    EXPECT_NEAR(image.waistDiameterMm, 0.5 * 200.0 / 300.0, 1e-12);

    // The focused beam of a known measurement: d0' = 0.1 mm at 250 mm behind a 200 mm lens,
    // M² = 1.5 at 633 nm, comes from a laser waist of 0.39464 mm at -968.69 mm (laser-lens 10 mm),
    // with a laser Rayleigh length of 128.82 mm and a full divergence of 3.0634 mrad.
    OpticsSettings s;
    // Only the axes are set here; wavelength, focal length and distances come from the defaults of
    // OpticsSettings, and changing those defaults breaks the figures below.
    s.axis[0] = {1.5, 394.64, -968.69};
    s.axis[1] = s.axis[0];
    const Truth t = BeamOptics(s).GetTruth();
    // The waist is 978.69 mm before the lens, 778.69 mm beyond the focal length. The squared
    // magnification is 200² / (778.69² + 128.82²) = 0.0642, which puts the focus at 200 + 0.0642 *
    // 778.69 = 250 mm and shrinks 394.64 µm to 100 µm.
    EXPECT_NEAR(t.axis[0].focusDistanceMm, 250.0, 0.02);
    // The stage counts from the scan head, 30 mm behind the lens, so 250 mm becomes 220.
    EXPECT_NEAR(t.axis[0].focusStageMm, 220.0, 0.02);
    EXPECT_NEAR(t.axis[0].focusDiameterUm, 100.0, 0.01);
    EXPECT_NEAR(t.axis[0].focusRayleighMm, 8.2717, 0.001);
    EXPECT_NEAR(t.axis[0].rayleighMm, 128.82, 0.01);
    EXPECT_NEAR(t.axis[0].divergenceMrad, 3.0634, 0.0001);
}

TEST(BeamOptics, WidthsSampledAlongTheStageFitBackToTheLaserBeam)
{
    struct Case {
        double wavelengthNm, m2, d0Um, z0Mm, f, laserLens, lensHead;
    };
    const Case cases[] = {
        {633.0, 1.5, 394.64, -968.69, 200.0, 10.0, 30.0},
        {633.0, 1.0, 1000.0, 0.0, 200.0, 100.0, 30.0},
        {1064.0, 4.0, 2500.0, 350.0, 300.0, 500.0, 40.0}, // waist beyond the lens
        {532.0, 1.2, 600.0, -50.0, 150.0, 20.0, 60.0},
    };
    for (const Case& c : cases) {
        OpticsSettings s;
        s.wavelengthNm = c.wavelengthNm;
        s.axis[0] = {c.m2, c.d0Um, c.z0Mm};
        // Y is derived from X but differs in all three values, so each case also fits a second,
        // astigmatic beam: the first one gives M² 2.1, 315.7 µm and -943.69 mm.
        s.axis[1] = {c.m2 * 1.4, c.d0Um * 0.8, c.z0Mm + 25.0};
        s.focalLengthMm = c.f;
        s.laserLensDistanceMm = c.laserLens;
        s.lensScanHeadDistanceMm = c.lensHead;
        const BeamOptics optics(s);
        const Truth truth = optics.GetTruth();
        for (int axis = 0; axis < 2; ++axis) {
            const AxisTruth& t = truth.axis[axis];
            // The product's own analysis, on exact widths at ISO-like spacing around the focus.
            DocumentData doc;
            CParameters& record = doc.m_params;
            record.m_fWavelength = static_cast<float>(c.wavelengthNm);
            record.m_fFocalLength = static_cast<float>(c.f);
            record.m_fLaserLensDistance = static_cast<float>(c.laserLens);
            record.m_fLensScanHeadDistance = static_cast<float>(c.lensHead);
            doc.m_wCurrentMode = 2;
            record.m_wMode = 2;
            for (int i = -5; i <= 5; ++i) {
                // Eleven positions from -3 to +3 Rayleigh lengths of the focus, which covers both
                // the waist and the far field. They are centred on the axis being fitted.
                const double stage = t.focusStageMm + 0.6 * i * t.focusRayleighMm;
                record.m_lstPosition.push_back(static_cast<float>(stage));
                record.m_lstWidth[axis].push_back(
                    static_cast<float>(optics.DiameterAtStageUm(axis, stage)));
                // The other axis gets its own widths at the same positions, which keeps both width
                // lists as long as the position list.
                record.m_lstWidth[1 - axis].push_back(
                    static_cast<float>(optics.DiameterAtStageUm(1 - axis, stage)));
            }
            SCOPED_TRACE(testing::Message() << "M² " << c.m2 << " axis " << axis);
            ASSERT_GE(doc.FitAxis(static_cast<std::uint16_t>(axis), false), -1);
            const IsoResult& fit = doc.m_iso[axis];
            // Single-precision widths and analysis: agreement to a few parts in 10^4.
            constexpr double kRel = 5e-4;
            EXPECT_NEAR(fit.fM2, t.m2, kRel * t.m2);
            // The fit gives the waist diameter in mm, the truth in µm.
            EXPECT_NEAR(fit.fD0 * 1e3, t.d0Um, kRel * t.d0Um);
            // The waist position can be 0, as in the second case, where a purely relative
            // tolerance would vanish. Scaling with the distances as well leaves 5e-4 * (0 + 100 +
            // 200) = 0.15 mm there.
            EXPECT_NEAR(fit.fZ0, t.z0Mm, kRel * (std::abs(t.z0Mm) + c.laserLens + c.f));
            EXPECT_NEAR(fit.fZr, t.rayleighMm, kRel * t.rayleighMm);
            EXPECT_NEAR(fit.fTheta, t.divergenceMrad, kRel * t.divergenceMrad);
        }
    }
}

TEST(BeamOptics, RejectsSettingsThatDescribeNoBeam)
{
    struct Case {
        const char* what;
        void (*spoil)(OpticsSettings&);
    };
    // Each case spoils a single value of fresh settings. Infinity and NaN stand beside the zeros
    // because infinity is greater than 0 and NaN fails every ordered comparison, so a simple sign
    // check does not catch both.
    const Case cases[] = {
        {"wavelength 0", [](OpticsSettings& s) { s.wavelengthNm = 0.0; }},
        {"M² negative", [](OpticsSettings& s) { s.axis[1].m2 = -1.0; }},
        {"waist 0", [](OpticsSettings& s) { s.axis[0].d0Um = 0.0; }},
        {"focal length 0", [](OpticsSettings& s) { s.focalLengthMm = 0.0; }},
        {"focal length infinite", [](OpticsSettings& s) { s.focalLengthMm = 1.0 / 0.0; }},
        {"distance NaN", [](OpticsSettings& s) { s.lensScanHeadDistanceMm = std::nan(""); }},
    };
    for (const Case& c : cases) {
        OpticsSettings s;
        c.spoil(s);
        // The braces matter: BeamOptics(s) as a statement would declare a new variable named s
        // instead of building a beam from the settings.
        EXPECT_THROW(BeamOptics{s}, std::invalid_argument) << c.what;
    }
}

TEST(BeamOptics, TruthJsonCarriesEveryValueAtFullPrecision)
{
    Truth t;
    t.wavelengthNm = 633.0;
    t.focalLengthMm = 200.0;
    t.axis[0].m2 = 1.5;
    t.axis[1].focusStageMm = 0.1;
    // JSON has no NaN, so this value must come out as null.
    t.axis[1].z0Mm = std::nan("");
    const std::string json = TruthToJson(t);
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.back(), '}');
    // The comma belongs to the search text: it proves that the number ends there, so 633.5 would
    // not match.
    EXPECT_NE(json.find("\"wavelength_nm\":633,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"x\":{\"m2\":1.5,\"d0_um\":0,"), std::string::npos) << json;
    // Seventeen significant digits are what a double needs to survive the way through text and
    // back, which is why 0.1 shows its rounding error.
    EXPECT_NE(json.find("\"focus_stage_mm\":0.10000000000000001,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"y\":{\"m2\":0,\"d0_um\":0,\"z0_mm\":null,"), std::string::npos) << json;
    // The two closing braces pin this field as the last one of the Y axis, and Y as the last
    // member of the whole object.
    EXPECT_NE(json.find("\"focus_rayleigh_mm\":0}}"), std::string::npos) << json;
}

} // namespace
} // namespace zel
