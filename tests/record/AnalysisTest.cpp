/*
 * Checks DocumentData::FitAxis against beams whose results are known beforehand, and pins what
 * each of its return codes leaves behind. The ISO tests fit a parabola to squared widths over
 * position; the Rayleigh tests set m_wCurrentMode to 3 and start from values that FillRayleigh
 * computes by imaging a laser beam through the lens. A return of 1 is success and -1 an M² below
 * one whose results stay. A list of the wrong length gives -2, a result that is not finite -3 and
 * positions or weights that fix no parabola -4. The failures differ in what they clear, so several
 * tests plant values first and look for them afterwards.
 */
#include "RecordTestData.h"
#include "record/DocumentData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zel {
namespace {

using test::FillIdealBeam;

// Within `steps` single-precision steps of `expected`.
::testing::AssertionResult NearInFloatSteps(float actual, float expected, int steps)
{
    // The size of a step grows with the value: at 1.5 it is 2^-23, about 1.19e-7, so four steps
    // allow about 4.8e-7. A NaN fails the comparison below and so is reported as a failure.
    const float step = std::nextafter(std::fabs(expected), std::numeric_limits<float>::max()) -
                       std::fabs(expected);
    if (std::fabs(actual - expected) <= steps * step) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << actual << " is more than " << steps << " float steps from " << expected;
}

// The parameter is handed to FitAxis as its weighted flag; exact widths must give the same beam
// either way.
class IdealBeamFit : public ::testing::TestWithParam<bool> {};

TEST_P(IdealBeamFit, GivesTheBeamBeforeTheLens)
{
    DocumentData doc;
    doc.m_wCurrentMode = 2;
    FillIdealBeam(doc);
    for (const std::uint16_t axis : {0, 1}) {
        ASSERT_EQ(doc.FitAxis(axis, GetParam()), 1);
        const IsoResult& r = doc.m_iso[axis];
        EXPECT_TRUE(NearInFloatSteps(r.fM2, 1.5f, 4)) << r.fM2;
        EXPECT_NEAR(doc.m_fFitWaistPosition[axis], 250.0f, 1e-3f);
        // Worked by hand with f = 200, the laser 10 mm from the lens, and d0' = 0.1 and zR' =
        // 8.2717 behind it. The waist lies 50 mm past the focus, so the magnification back to the
        // laser is 200 / sqrt(50² + 8.2717²) = 3.9463. That gives D0 = 0.39464, zR = 8.2717 ·
        // 3.9463² = 128.82 and Z0 = 10 - (200 + 50 · 3.9463²) = -968.69.
        EXPECT_NEAR(r.fD0, 0.39464f, 5e-6f);
        EXPECT_NEAR(r.fZ0, -968.69f, 5e-3f);
        EXPECT_NEAR(r.fZr, 128.82f, 5e-3f);
        EXPECT_NEAR(r.fTheta, 3.0634f, 5e-5f);
        // D0 = d0' / V and zR = zR' / V²: V and zR' follow from the stored results.
        const double V = 0.1 / r.fD0;
        EXPECT_NEAR(V, 0.25340, 5e-6);
        EXPECT_NEAR(r.fZr * V * V, 8.2717, 5e-4);
    }
}

// Widths taken with no lens in the beam: the results are the measured beam's own, and the set-up's
// focal length and laser-lens distance, which would move every one of them, take no part.
TEST_P(IdealBeamFit, WithoutALensGivesTheMeasuredBeamItself)
{
    DocumentData doc;
    doc.m_wCurrentMode = 2;
    doc.m_params.m_fLensScanHeadDistance = 0.0f;
    FillIdealBeam(doc);
    doc.m_params.m_bWithoutLens = true;
    doc.m_params.m_fFocalLength = 0.0f;
    doc.m_params.m_fLaserLensDistance = 1234.0f;
    // Full divergence 4·M²·λ / (π·d0) with λ in mm: about 0.01209 rad, hence a Rayleigh length of
    // 0.1 / 0.01209 = 8.27 mm.
    const double theta = 4.0 * 1.5 * 633e-6 / (4.0 * std::atan(1.0) * 0.1); // rad
    for (const std::uint16_t axis : {0, 1}) {
        ASSERT_EQ(doc.FitAxis(axis, GetParam()), 1);
        const IsoResult& r = doc.m_iso[axis];
        EXPECT_TRUE(NearInFloatSteps(r.fM2, 1.5f, 4)) << r.fM2;
        EXPECT_NEAR(r.fD0, 0.1f, 5e-6f);
        EXPECT_NEAR(r.fZ0, 250.0f, 1e-3f);
        EXPECT_NEAR(r.fZr, 0.1 / theta, 5e-4);
        EXPECT_NEAR(r.fTheta, theta * 1000.0, 5e-5);
        // With no lens to image through, both fields hold the same number, so they are compared
        // exactly.
        EXPECT_EQ(doc.m_fFitWaistPosition[axis], r.fZ0);
    }
}

INSTANTIATE_TEST_SUITE_P(WeightedAndNot, IdealBeamFit, ::testing::Bool());

// Pins the rounding of the unweighted fit: 1.49999988f is the float just below 1.5. Reordering the
// sums or changing their precision can move this result even when the formulas stay equivalent.
TEST(IsoFit, UnweightedIdealBeamLandsOneFloatStepBelow)
{
    DocumentData doc;
    FillIdealBeam(doc);
    ASSERT_EQ(doc.FitAxis(0, false), 1);
    EXPECT_EQ(doc.m_iso[0].fM2, 1.49999988f);
}

TEST(IsoFit, MSquaredBelowOneIsReportedButKept)
{
    DocumentData doc;
    FillIdealBeam(doc, 0.9);
    EXPECT_EQ(doc.FitAxis(0, false), -1);
    EXPECT_NEAR(doc.m_iso[0].fM2, 0.9f, 1e-4f);
    EXPECT_NEAR(doc.m_fFitWaistPosition[0], 250.0f, 1e-3f);
    // A nonzero diameter shows that -1, unlike -2 and -3, does not clear the results.
    EXPECT_NE(doc.m_iso[0].fD0, 0.0f);
}

TEST(IsoFit, WidthListOfOtherLengthClearsResults)
{
    DocumentData doc;
    doc.m_wCurrentMode = 2;
    FillIdealBeam(doc);
    // Only axis 1 loses a width, yet the checks below expect both width lists back at ten entries
    // of -1, the mark of a location not measured, and axis 0's result cleared too.
    doc.m_params.m_lstWidth[1].pop_back();
    doc.m_iso[0].fM2 = 2.0f;
    doc.m_fFitWaistPosition[1] = 5.0f;
    EXPECT_EQ(doc.FitAxis(1, false), -2);
    EXPECT_EQ(doc.m_params.m_lstWidth[0], std::vector<float>(10, -1.0f));
    EXPECT_EQ(doc.m_params.m_lstWidth[1], std::vector<float>(10, -1.0f));
    EXPECT_EQ(doc.m_iso[0].fM2, 0.0f);
    EXPECT_EQ(doc.m_fFitWaistPosition[1], 0.0f);
}

// Lists that cannot fix a parabola leave the axis's earlier results in place.
TEST(IsoFit, NoUsableFitGivesMinusFourAndKeepsResults)
{
    struct Case {
        const char* name;
        std::vector<float> positions;
        std::vector<float> widths;
        bool weighted;
    };
    const Case cases[] = {
        {"empty list", {}, {}, false},
        {"ten at one position", std::vector<float>(10, 200.0f), std::vector<float>(10, 300.0f),
         false},
        // Without the distinct-distance check these would end in -3 or -4 by rounding.
        {"two positions", {170, 170, 170, 270, 270}, {1200, 1210, 1190, 610, 600}, false},
        {"two positions weighted", {170, 270, 170, 270}, {1200, 610, 1190, 600}, true},
        // Three distances, but weights so small that the determinant underflows.
        {"vanishing weights", {170, 220, 270}, {1e30f, 2e30f, 3e30f}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentData doc;
        doc.m_params.m_lstPosition = c.positions;
        doc.m_params.m_lstWidth[0] = c.widths;
        // These planted values show whether the fit wrote anything: 1.1 lands in fM2 and 5.5 in
        // fZ0.
        doc.m_iso[0] = {1.1f, 2.2f, 3.3f, 4.4f, 5.5f};
        doc.m_fFitWaistPosition[0] = 99.0f;
        EXPECT_EQ(doc.FitAxis(0, c.weighted), -4);
        EXPECT_EQ(doc.m_iso[0].fM2, 1.1f);
        EXPECT_EQ(doc.m_iso[0].fZ0, 5.5f);
        // The fitted waist position is the exception: it goes to zero although m_iso keeps its
        // earlier values.
        EXPECT_EQ(doc.m_fFitWaistPosition[0], 0.0f);
        EXPECT_EQ(doc.m_params.m_lstWidth[0], c.widths);
    }
}

TEST(IsoFit, ThreeDistinctDistancesAreEnough)
{
    DocumentData doc;
    FillIdealBeam(doc);
    auto& p = doc.m_params;
    // Four entries at three distances, since the first is doubled. Positions and widths must pick
    // the same indices 0, 0, 4 and 9 to stay paired. The braces copy the floats before the
    // assignment replaces the list they come from.
    p.m_lstPosition = {p.m_lstPosition[0], p.m_lstPosition[0], p.m_lstPosition[4],
                       p.m_lstPosition[9]};
    p.m_lstWidth[0] = {p.m_lstWidth[0][0], p.m_lstWidth[0][0], p.m_lstWidth[0][4],
                       p.m_lstWidth[0][9]};
    EXPECT_EQ(doc.FitAxis(0, false), 1);
    EXPECT_NEAR(doc.m_iso[0].fM2, 1.5f, 1e-3f);
}

TEST(IsoFit, NonFiniteResultZeroesBothAxes)
{
    DocumentData doc;
    FillIdealBeam(doc);
    // A squared diameter that opens downwards: C < 0, no real waist.
    for (std::size_t i = 0; i < doc.m_params.m_lstPosition.size(); ++i) {
        // Distance from the waist: 30 mm leads from the scan head's zero to the lens, and the
        // waist is 250 mm behind the lens.
        const double z = doc.m_params.m_lstPosition[i] + 30.0 - 250.0;
        // C is -1e-4, and the root is real only within 100 mm of the centre. At z = 50 the width
        // is sqrt(0.75) mm, stored as 866 µm.
        doc.m_params.m_lstWidth[0][i] = static_cast<float>(std::sqrt(1.0 - 1e-4 * z * z) * 1000);
    }
    // Axis 1 is not the one being fitted; its values are planted to show that -3 on axis 0 wipes
    // them as well.
    doc.m_iso[1] = {1.1f, 2.2f, 3.3f, 4.4f, 5.5f};
    EXPECT_EQ(doc.FitAxis(0, false), -3);
    EXPECT_EQ(doc.m_iso[0].fM2, 0.0f);
    EXPECT_EQ(doc.m_iso[1].fM2, 0.0f);
    EXPECT_EQ(doc.m_iso[1].fZ0, 0.0f);
    EXPECT_EQ(doc.m_fFitWaistPosition[0], 0.0f);
}

TEST(IsoFit, UnmeasuredWidthsTakePart)
{
    DocumentData doc;
    FillIdealBeam(doc);
    const std::int32_t clean = doc.FitAxis(0, false);
    // Taken now because the second fit overwrites it.
    const float m2 = doc.m_iso[0].fM2;
    doc.m_params.m_lstWidth[0][3] = -1.0f;
    const std::int32_t code = doc.FitAxis(0, false);
    EXPECT_EQ(clean, 1);
    // The lists keep their lengths and distances, so -2 and -4 are ruled out; which of the other
    // codes comes depends on how far the -1 bends the parabola.
    EXPECT_TRUE(code == 1 || code == -1 || code == -3);
    EXPECT_NE(doc.m_iso[0].fM2, m2);
}

// A Rayleigh measurement built from a known laser beam imaged through the thin lens: the
// formulas must give that beam back.
struct LaserBeam {
    double m2;
    double d0; // mm
    double z0; // mm from the laser
};

void FillRayleigh(DocumentData& doc, int axis, const LaserBeam& beam)
{
    CParameters& p = doc.m_params;
    const double pi = 4.0 * std::atan(1.0);
    const double lambda = p.m_fWavelength * 1e-6;
    const double f = p.m_fFocalLength;
    const double zR = pi * beam.d0 * beam.d0 / (4.0 * beam.m2 * lambda);
    const double s = p.m_fLaserLensDistance - beam.z0; // waist in front of the lens
    const double m = f / std::sqrt((s - f) * (s - f) + zR * zR);
    const double sPrime = f + (s - f) * m * m;
    const double zRPrime = m * m * zR;
    const double d0Prime = m * beam.d0;
    const double waist = sPrime - p.m_fLensScanHeadDistance;
    p.m_fRayWaistPosition[axis] = static_cast<float>(waist);
    p.m_fRayWaistWidth[axis] = static_cast<float>(d0Prime * 1000.0);
    p.m_fRayZPlus[axis] = static_cast<float>(waist + zRPrime);
    p.m_fRayZMinus[axis] = static_cast<float>(waist - zRPrime);
    // Width at the focal plane over f: the laser's full divergence D0 / zR, in mrad.
    p.m_fFocalDivergence[axis] = static_cast<float>(1000.0 * beam.d0 / zR);
}

TEST(RayleighMethod, GivesTheLaserBeamBack)
{
    const LaserBeam beams[] = {{1.2, 0.5, -500.0}, {1.0, 1.0, 0.0}, {3.0, 0.8, -1500.0}};
    for (const LaserBeam& beam : beams) {
        SCOPED_TRACE(beam.z0);
        DocumentData doc;
        doc.m_wCurrentMode = 3;
        FillRayleigh(doc, 1, beam);
        ASSERT_EQ(doc.FitAxis(1, true), 1);
        const RayleighResult& r = doc.m_ray[1];
        EXPECT_NEAR(r.fM2, beam.m2, 1e-3 * beam.m2);
        // The Rayleigh result gives D0 in µm, while the ISO result gives it in mm.
        EXPECT_NEAR(r.fD0, beam.d0 * 1000.0, 1e-3 * beam.d0 * 1000.0);
        EXPECT_NEAR(r.fZ0, beam.z0, 0.5);
        // The divergence and both Rayleigh positions are passed through unchanged, hence the exact
        // comparisons.
        EXPECT_EQ(r.fTheta, doc.m_params.m_fFocalDivergence[1]);
        EXPECT_EQ(r.fZPlus, doc.m_params.m_fRayZPlus[1]);
        EXPECT_EQ(r.fZMinus, doc.m_params.m_fRayZMinus[1]);
    }
}

TEST(RayleighMethod, WaistInTheBackFocalPlaneMeansWaistInTheFrontOne)
{
    DocumentData doc;
    doc.m_wCurrentMode = 3;
    // A laser waist at the front focal plane (z0 = 10 - 200) images to the back focal plane.
    FillRayleigh(doc, 0, {1.3, 0.6, -190.0});
    // With s = 10 + 190 = f the image waist falls on the focus, 170 on the scan head's scale. No
    // offset from the focus remains to be magnified, so Z0 is exactly 10 - 200.
    doc.m_params.m_fRayWaistPosition[0] = 200.0f - 30.0f;
    ASSERT_EQ(doc.FitAxis(0, false), 1);
    EXPECT_EQ(doc.m_ray[0].fZ0, -190.0f);
    EXPECT_NEAR(doc.m_ray[0].fM2, 1.3f, 1e-3f);
    EXPECT_NEAR(doc.m_ray[0].fD0, 600.0f, 0.5f);
}

TEST(RayleighMethod, FailureZeroesResultsButKeepsTheMeasuredValues)
{
    DocumentData doc;
    doc.m_wCurrentMode = 3;
    doc.m_params.m_wMode = 3;
    FillRayleigh(doc, 0, {1.2, 0.5, -500.0});
    FillRayleigh(doc, 1, {1.2, 0.5, -500.0});
    // Axis 0 must succeed first, so that there are good results for axis 1's failure to clear.
    ASSERT_EQ(doc.FitAxis(0, false), 1);
    doc.m_params.m_fFocalDivergence[1] = 0.0f;
    doc.m_fCurrentWidth[0] = 300.0f;
    const float zPlus = doc.m_params.m_fRayZPlus[1];
    EXPECT_EQ(doc.FitAxis(1, false), -3);
    EXPECT_EQ(doc.m_ray[0].fM2, 0.0f);
    EXPECT_EQ(doc.m_ray[0].fZPlus, 0.0f);
    EXPECT_EQ(doc.m_ray[1].fD0, 0.0f);
    EXPECT_EQ(doc.m_params.m_fRayZPlus[1], zPlus);
    EXPECT_NE(doc.m_params.m_fRayWaistWidth[0], 0.0f);
    EXPECT_EQ(doc.m_fCurrentWidth[0], 300.0f);
}

TEST(RayleighMethod, HasNoTestOfMSquaredBelowOne)
{
    DocumentData doc;
    doc.m_wCurrentMode = 3;
    FillRayleigh(doc, 0, {0.8, 0.5, -500.0});
    // The ISO fit answers -1 to an M² of 0.9; here 0.8 still counts as success.
    EXPECT_EQ(doc.FitAxis(0, false), 1);
    EXPECT_NEAR(doc.m_ray[0].fM2, 0.8f, 1e-3f);
}

TEST(FitAxis, AxisAboveOneThrows)
{
    DocumentData doc;
    // An axis outside 0 and 1 is reported by an exception, not by a negative code.
    EXPECT_THROW(doc.FitAxis(2, false), std::out_of_range);
}

} // namespace
} // namespace zel
