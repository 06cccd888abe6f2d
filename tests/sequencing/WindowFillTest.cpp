// The fill of the head's window judged from the profile on the in-process bench: a Gaussian beam
// grown from a third of the window to beyond it, read as a run reads it.
#include "record/WindowVerdict.h"
#include "sequencing/IsoRun.h"
#include "sequencing/RunSteps.h"
#include "tests/sequencing/BenchRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zel {
namespace {

using test::BenchRig;
using test::RigSettings;

// The width reads low as the beam fills the window; the judgement from the whole window's
// profile finds the beam's true fill, and the shortfall at that fill restores its diameter. The
// width alone, inverted, comes close while the width still grows with the beam.
TEST(WindowFillTest, TheProfileJudgesTheFillWhereTheWidthReadsLow)
{
    const RigSettings settings = test::WideBeamBehindShortLens();
    const double window = settings.head.apertureEndUm[0] - settings.head.apertureStartUm[0];
    for (const int method : {0, 1})
        for (const double fill : {0.3, 0.6, 0.8, 1.05}) {
            BenchRig rig(settings);
            rig.data.SetBeamWidthMethod(method);
            ASSERT_TRUE(PrepareInstruments(rig.run, true, true));
            ASSERT_TRUE(MoveInRun(
                rig.run, static_cast<float>(test::StageForDiameterMm(rig.optics, fill * window))));
            ASSERT_TRUE(AutoFindBeam(rig.run));
            float widths[2] = {0.0f, 0.0f};
            ASSERT_TRUE(AverageBothWidths(rig.run, 3, widths));
            const double truth = rig.optics.DiameterAtStageUm(0, rig.StageMm()) / window;
            StoredAxisProfile profile;
            const std::size_t n = rig.data.m_nProfileSamples[0];
            profile.positions.assign(rig.data.m_pfProfilePositions[0].get(),
                                     rig.data.m_pfProfilePositions[0].get() + n);
            profile.amplitudes.assign(rig.data.m_pfProfileData[0].get(),
                                      rig.data.m_pfProfileData[0].get() + n);
            const FillJudgement judged = JudgeFill(widths[0], window, method, &profile);
            const std::string what =
                "method " + std::to_string(method) + ", fill " + std::to_string(truth);
            EXPECT_NEAR(judged.fraction, truth, 0.01 * truth) << what;
            EXPECT_NEAR(widths[0] / (1.0 + judged.shortfall) / window, truth, 0.01 * truth) << what;
            if (fill > 1.0) {
                EXPECT_LT(widths[0] / window, 0.8 * truth) << what; // what the width says
            }
            if (fill < 0.9) {
                EXPECT_NEAR(FillOfReadWidth(widths[0] / window, method), truth, 0.02 * truth)
                    << what;
            }
        }
}

// An ISO run whose farthest locations fill 75 % of the window and more: the programs' σ (the
// widths' shortfall carried into it) holds the truth of M² and D0 within 2σ, the fit's own
// σ does not, and the results are the same.
TEST(WindowFillTest, TheShortfallIsCarriedIntoSigma)
{
    RigSettings settings;
    settings.optics.wavelengthNm = 1064.0;
    settings.optics.focalLengthMm = 200.0;
    settings.optics.laserLensDistanceMm = 100.0;
    settings.optics.lensScanHeadDistanceMm = 30.0;
    // The waist in the lens's front focal plane: the focus lies 170 mm along the stage.
    settings.optics.axis[0] = {5.0, 5000.0, -100.0};
    settings.optics.axis[1] = {5.0, 5000.0, -100.0};
    BenchRig rig(settings);
    const AxisTruth truth = rig.optics.GetTruth().axis[0];
    const double w = truth.focusStageMm, r = truth.focusRayleighMm;
    rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = kModeIso;
    rig.data.SetBeamWidthMethod(1);
    for (const double u : {-6.0, -3.0, -0.8, -0.5, -0.15, 0.15, 0.5, 0.8, 3.0, 6.0})
        rig.data.m_params.m_lstPosition.push_back(static_cast<float>(w + u * r));
    for (const double fill : {0.75, 0.85})
        rig.data.m_params.m_lstPosition.push_back(
            static_cast<float>(test::StageForDiameterMm(rig.optics, fill * 9000.0)));
    ASSERT_TRUE(MeasureIso(rig.run));
    ASSERT_EQ(rig.data.FitAxis(0, false), FitCode{1});
    const IsoAxisQuality shown = AssessIsoAxisInWindow(rig.data, rig.data.m_params, 0, false);
    const IsoAxisQuality alone = AssessIsoAxis(rig.data.m_params, 0, false);
    ASSERT_TRUE(shown.uncertainty.estimated && alone.uncertainty.estimated);
    EXPECT_EQ(shown.uncertainty.fillingLocations, 2);
    EXPECT_EQ(shown.uncertainty.values.m2, alone.uncertainty.values.m2);
    const double m2 = rig.data.m_iso[0].fM2, d0 = rig.data.m_iso[0].fD0;
    EXPECT_LT(std::fabs(m2 - truth.m2), 2.0 * shown.uncertainty.sigma.m2);
    EXPECT_LT(std::fabs(d0 - truth.d0Um / 1000.0), 2.0 * shown.uncertainty.sigma.d0);
    EXPECT_GT(std::fabs(m2 - truth.m2), 2.0 * alone.uncertainty.sigma.m2);
    // The window's verdict counts the beam as the profiles show it, not as its widths read.
    const WindowCheck check = CheckIsoWindow(rig.data, 0);
    EXPECT_EQ(check.overfills, 2);
    EXPECT_NEAR(check.largestFraction, 0.85, 0.01);
}

} // namespace
} // namespace zel
