#include "record/FitUncertainty.h"
#include "RecordTestData.h"
#include "record/DocumentData.h"
#include "record/StageSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace zel {
namespace {

const double kPi = 4.0 * std::atan(1.0);

// The coefficients of d² = A + B·z + C·z² of a beam with waist diameter d0 mm at z0 mm behind
// the lens and far-field full divergence theta (rad).
void Coefficients(double d0, double z0, double theta, double& A, double& B, double& C)
{
    C = theta * theta;
    B = -2.0 * C * z0;
    A = d0 * d0 + C * z0 * z0;
}

TEST(IsoGradient, MatchesCentralDifferences)
{
    const IsoSetup setup{633.0, 200.0, 10.0};
    // Two beams: the waist behind the focal point, and one in front of it.
    const double beams[2][3] = {{0.1, 250.0, 0.0121}, {0.06, 160.0, 0.02}};
    for (const auto& beam : beams) {
        double coeff[3];
        Coefficients(beam[0], beam[1], beam[2], coeff[0], coeff[1], coeff[2]);
        std::array<std::array<double, 3>, kIsoQuantityCount> d{};
        const IsoQuantities q = IsoQuantitiesWithGradient(coeff[0], coeff[1], coeff[2], setup, d);
        const IsoQuantities plain = IsoQuantitiesOf(coeff[0], coeff[1], coeff[2], setup);
        EXPECT_DOUBLE_EQ(q.m2, plain.m2);
        EXPECT_DOUBLE_EQ(q.zr, plain.zr);
        EXPECT_NEAR(q.waistBehindLens, beam[1], 1e-9);
        for (int j = 0; j < 3; ++j) {
            const double h = 1e-8 * std::fabs(coeff[j]);
            double up[3] = {coeff[0], coeff[1], coeff[2]};
            double down[3] = {coeff[0], coeff[1], coeff[2]};
            up[j] += h;
            down[j] -= h;
            const IsoQuantities u = IsoQuantitiesOf(up[0], up[1], up[2], setup);
            const IsoQuantities w = IsoQuantitiesOf(down[0], down[1], down[2], setup);
            const double fd[kIsoQuantityCount] = {u.m2 - w.m2,
                                                  u.d0 - w.d0,
                                                  u.z0 - w.z0,
                                                  u.theta - w.theta,
                                                  u.zr - w.zr,
                                                  u.waistBehindLens - w.waistBehindLens,
                                                  u.rayleighBehindLens - w.rayleighBehindLens,
                                                  u.waistDiameterBehindLens -
                                                      w.waistDiameterBehindLens};
            for (int k = 0; k < kIsoQuantityCount; ++k) {
                const double numeric = fd[k] / (2.0 * h);
                const double exact = d[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
                EXPECT_NEAR(exact, numeric, 1e-5 * std::fabs(exact) + 1e-9)
                    << "quantity " << k << " by coefficient " << j;
            }
        }
    }
}

// The distances behind the lens of an ISO-balanced design around a waist at 250 mm with
// zR' ≈ 8.27 mm: 7 within zR', 6 beyond 2·zR'.
const double kDesign[] = {218, 225, 232, 242.5, 245, 247.5, 250, 252.5, 255, 257.5, 268, 275, 282};

struct NoiseCase {
    const char* name;
    bool weighted;
    bool relative;
    double level; // relative: fraction of the width; absolute: µm
};

class UncertaintyMonteCarlo : public ::testing::TestWithParam<NoiseCase> {};

// The predicted σ, averaged over simulated measurements with known width noise, against the
// spread of the results over the same measurements.
TEST_P(UncertaintyMonteCarlo, PredictsTheObservedSpread)
{
    const NoiseCase c = GetParam();
    constexpr int kTrials = 1500;
    const double d0 = 0.1, z0 = 250.0, m2 = 1.5;
    DocumentData doc;
    doc.m_wCurrentMode = 2;
    const double theta = 4.0 * m2 * doc.m_params.m_fWavelength * 1e-6 / (kPi * d0);
    std::mt19937 random(12);
    std::normal_distribution<double> noise(0.0, 1.0);

    double sum[5] = {}, sumSquares[5] = {}, predicted[5] = {};
    double truth[5] = {}, squaredRatio[5] = {};
    int within2[5] = {};
    for (int t = 0; t < kTrials; ++t) {
        doc.m_params.m_lstPosition.clear();
        doc.m_params.m_lstWidth[0].clear();
        doc.m_params.m_lstWidth[1].clear();
        for (const double z : kDesign) {
            const double d = 1000.0 * std::sqrt(d0 * d0 + theta * theta * (z - z0) * (z - z0));
            doc.m_params.m_lstPosition.push_back(
                static_cast<float>(z - doc.m_params.m_fLensScanHeadDistance));
            // Both axes the same beam, each with noise of its own.
            for (auto& widths : doc.m_params.m_lstWidth) {
                const double measured =
                    c.relative ? d * (1.0 + c.level * noise(random)) : d + c.level * noise(random);
                widths.push_back(static_cast<float>(measured));
            }
        }
        if (t == 0) {
            // The noise-free results.
            CParameters exact = doc.m_params;
            for (auto& widths : exact.m_lstWidth) {
                widths.clear();
                for (const double z : kDesign)
                    widths.push_back(static_cast<float>(
                        1000.0 * std::sqrt(d0 * d0 + theta * theta * (z - z0) * (z - z0))));
            }
            const IsoQuantities q = EstimateIsoUncertainty(exact, 0, c.weighted).values;
            const double values[5] = {q.m2, q.d0, q.z0, q.theta, q.zr};
            std::copy(values, values + 5, truth);
        }
        ASSERT_GE(doc.FitAxis(0, c.weighted), -1);
        const IsoUncertainty u = EstimateIsoUncertainty(doc.m_params, 0, c.weighted);
        ASSERT_TRUE(u.estimated);
        const IsoResult& r = doc.m_iso[0];
        const double values[5] = {r.fM2, r.fD0, r.fZ0, r.fTheta, r.fZr};
        const double sigmas[5] = {u.sigma.m2, u.sigma.d0, u.sigma.z0, u.sigma.theta, u.sigma.zr};
        for (int k = 0; k < 5; ++k) {
            sum[k] += values[k];
            sumSquares[k] += values[k] * values[k];
            predicted[k] += sigmas[k];
            const double ratio = (values[k] - truth[k]) / sigmas[k];
            squaredRatio[k] += ratio * ratio;
            within2[k] += std::fabs(ratio) <= 2.0 ? 1 : 0;
        }
        // The estimate's own fit is the analysis's fit.
        EXPECT_NEAR(u.values.m2, r.fM2, 1e-5 * r.fM2);
    }
    static const char* const kNames[5] = {"M²", "D0", "Z0", "Theta", "Zr"};
    for (int k = 0; k < 5; ++k) {
        const double mean = sum[k] / kTrials;
        const double spread = std::sqrt((sumSquares[k] - kTrials * mean * mean) / (kTrials - 1));
        const double ratio = (predicted[k] / kTrials) / spread;
        const double rms = std::sqrt(squaredRatio[k] / kTrials);
        const double covered = static_cast<double>(within2[k]) / kTrials;
        std::printf("%-5s mean σ / spread %.3f, rms error/σ %.3f, within 2σ %.1f %%\n", kNames[k],
                    ratio, rms, 100.0 * covered);
        // σ is scaled for the degrees of freedom it rests on: above the plain spread, by as much
        // as a t of few degrees of freedom asks, so that the error over σ has an rms near 1 and
        // ±2σ holds the truth about 95 % of the time.
        EXPECT_GT(ratio, 0.9) << kNames[k] << " spread " << spread;
        EXPECT_LT(ratio, 1.45) << kNames[k] << " spread " << spread;
        EXPECT_GT(rms, 0.85) << kNames[k];
        EXPECT_LT(rms, 1.15) << kNames[k];
        EXPECT_GT(covered, 0.92) << kNames[k];
        EXPECT_LT(covered, 0.985) << kNames[k];
    }
}

INSTANTIATE_TEST_SUITE_P(NoiseKinds, UncertaintyMonteCarlo,
                         ::testing::Values(NoiseCase{"UnweightedRelative", false, true, 0.01},
                                           NoiseCase{"WeightedRelative", true, true, 0.01},
                                           NoiseCase{"UnweightedAbsolute", false, false, 3.0},
                                           NoiseCase{"WeightedAbsolute", true, false, 3.0}),
                         [](const ::testing::TestParamInfo<NoiseCase>& p) {
                             return std::string(p.param.name);
                         });

// The two axes share one noise law, so each σ rests on the residuals of both, unless one axis's
// residuals are far larger than the other's: that axis then keeps its own law. With both an
// absolute and a relative part, the results rest on them unevenly (D0 on the widths near the
// waist, Θ on the far ones), each with degrees of freedom of its own.
TEST(IsoUncertainty, DegreesOfFreedomFollowTheResidualsEachResultRestsOn)
{
    const double d0 = 0.1, z0 = 250.0, m2 = 1.5;
    DocumentData doc;
    const double theta = 4.0 * m2 * doc.m_params.m_fWavelength * 1e-6 / (kPi * d0);
    const double residualDegrees = static_cast<double>(std::size(kDesign)) - 3.0;
    struct Case {
        const char* name;
        double absoluteY; // µm; X has 2 µm and 1 % in quadrature, Y the same relative part
        bool shared;
    };
    for (const Case c : {Case{"alike", 2.0, true}, Case{"Y far noisier", 30.0, false}}) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 1.0);
        doc.m_params.m_lstPosition.clear();
        doc.m_params.m_lstWidth[0].clear();
        doc.m_params.m_lstWidth[1].clear();
        const auto measured = [&](double d, double absolute) {
            return static_cast<float>(d + std::hypot(absolute, 0.01 * d) * noise(random));
        };
        for (const double z : kDesign) {
            const double d = 1000.0 * std::sqrt(d0 * d0 + theta * theta * (z - z0) * (z - z0));
            doc.m_params.m_lstPosition.push_back(
                static_cast<float>(z - doc.m_params.m_fLensScanHeadDistance));
            doc.m_params.m_lstWidth[0].push_back(measured(d, 2.0));
            doc.m_params.m_lstWidth[1].push_back(measured(d, c.absoluteY));
        }
        const IsoUncertainty y = EstimateIsoUncertainty(doc.m_params, 1, false);
        ASSERT_TRUE(y.estimated);
        const IsoSigmas& nu = y.degreesOfFreedom;
        for (const double v : {nu.m2, nu.d0, nu.z0, nu.theta, nu.zr}) {
            EXPECT_GE(v, kLeastDegreesOfFreedom);
            EXPECT_LE(v, c.shared ? 2.0 * residualDegrees : residualDegrees);
        }
        if (c.shared) {
            EXPECT_GT(std::max(nu.m2, nu.d0), residualDegrees);
            EXPECT_NE(nu.d0, nu.theta);
        }
    }
}

// Without a lens in the beam each result and its σ are those of the measured beam itself.
TEST(IsoUncertainty, WithoutALensIsTheMeasuredBeamsOwn)
{
    DocumentData doc;
    doc.m_params.m_fLensScanHeadDistance = 0.0f;
    test::FillIdealBeam(doc);
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 3.0);
    for (float& w : doc.m_params.m_lstWidth[0])
        w += static_cast<float>(noise(random));
    doc.m_params.m_bWithoutLens = true;
    const IsoUncertainty u = EstimateIsoUncertainty(doc.m_params, 0, false);
    ASSERT_TRUE(u.estimated);
    EXPECT_EQ(u.values.d0, u.values.waistDiameterBehindLens);
    EXPECT_EQ(u.values.z0, u.values.waistBehindLens);
    EXPECT_EQ(u.values.zr, u.values.rayleighBehindLens);
    EXPECT_NEAR(u.values.theta, 1000.0 * u.values.d0 / u.values.zr, 1e-9 * u.values.theta);
    EXPECT_NEAR(u.sigma.d0, u.sigma.waistDiameterBehindLens, 1e-12);
    EXPECT_NEAR(u.sigma.z0, u.sigma.waistBehindLens, 1e-9);
    EXPECT_NEAR(u.sigma.zr, u.sigma.rayleighBehindLens, 1e-9);
    EXPECT_GT(u.sigma.z0, 0.0);
    // Through the lens the same widths give the laser's beam, far from the measured one.
    doc.m_params.m_bWithoutLens = false;
    EXPECT_GT(std::fabs(EstimateIsoUncertainty(doc.m_params, 0, false).values.z0 - u.values.z0),
              100.0);
}

TEST(IsoUncertainty, NeedsFourDistinctLocationsAndMeasuredWidths)
{
    DocumentData doc;
    test::FillIdealBeam(doc);
    // Ten locations at three distances: the fit exists, the residuals have no freedom.
    std::vector<float>& positions = doc.m_params.m_lstPosition;
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = 170.0f + 20.0f * static_cast<float>(i % 3);
    doc.m_params.m_lstWidth[0][3] *= 1.01f;
    IsoUncertainty u = EstimateIsoUncertainty(doc.m_params, 0, false);
    EXPECT_EQ(u.distinctLocations, 3);
    EXPECT_FALSE(u.estimated);

    test::FillIdealBeam(doc);
    u = EstimateIsoUncertainty(doc.m_params, 1, true);
    EXPECT_TRUE(u.estimated);
    EXPECT_EQ(u.distinctLocations, 10);
    // Exact widths leave only rounding in the residuals besides the stage steps' shift.
    EXPECT_LT(std::sqrt(u.sigma.m2 * u.sigma.m2 - u.stepShift.m2 * u.stepShift.m2), 1e-4);
    EXPECT_NEAR(u.values.m2, 1.5, 1e-5);

    doc.m_params.m_lstWidth[1][4] = -1.0f; // a location not measured
    EXPECT_FALSE(EstimateIsoUncertainty(doc.m_params, 1, true).estimated);
    doc.m_params.m_lstWidth[1].pop_back();
    EXPECT_FALSE(EstimateIsoUncertainty(doc.m_params, 1, true).estimated);
}

// Noise-free widths of short-focus beams taken where the stage really stands (whole motor steps
// short of each recorded position): the fit on the recorded positions is off by the steps alone,
// and the stated σ, which carries their shift, covers that error for every result.
TEST(IsoUncertainty, CoversTheStageStepsOfNoiseFreeBeams)
{
    struct Beam {
        double d0, z0, m2; // mm behind the lens, mm behind the lens, M²
    };
    const Beam beams[] = {{0.02, 52.0, 1.0}, {0.03, 101.5, 1.2}, {0.05, 200.3, 1.5}};
    for (const Beam& beam : beams) {
        DocumentData doc;
        doc.m_wCurrentMode = 2;
        CParameters& p = doc.m_params;
        p.m_fFocalLength = static_cast<float>(beam.z0 - 2.0);
        const double theta = 4.0 * beam.m2 * p.m_fWavelength * 1e-6 / (kPi * beam.d0);
        const double zr = beam.d0 / theta;
        // ISO-placed: seven within zR', six beyond 2·zR', odd stage positions (0.01 mm).
        const double k[] = {-3.1, -2.6, -2.2, -0.83, -0.52, -0.21, 0.07,
                            0.33, 0.61, 0.9,  2.3,   2.7,   3.2};
        for (const double ki : k) {
            const float stage =
                std::round((beam.z0 + ki * zr - p.m_fLensScanHeadDistance) * 100.0f) / 100.0f;
            const double z = StageStandsAt(stage) + p.m_fLensScanHeadDistance;
            const double d = 1000.0 * std::sqrt(beam.d0 * beam.d0 +
                                                theta * theta * (z - beam.z0) * (z - beam.z0));
            p.m_lstPosition.push_back(stage);
            p.m_lstWidth[0].push_back(static_cast<float>(d));
        }
        p.m_lstWidth[1] = p.m_lstWidth[0];
        const IsoSetup setup{p.m_fWavelength, p.m_fFocalLength, p.m_fLaserLensDistance};
        double A, B, C;
        Coefficients(beam.d0, beam.z0, theta, A, B, C);
        const IsoQuantities exact = IsoQuantitiesOf(A, B, C, setup);
        const IsoUncertainty u = EstimateIsoUncertainty(p, 0, false);
        ASSERT_TRUE(u.estimated) << beam.z0;
        const double values[] = {u.values.m2, u.values.d0, u.values.z0, u.values.theta,
                                 u.values.zr};
        const double truths[] = {exact.m2, exact.d0, exact.z0, exact.theta, exact.zr};
        const double sigmas[] = {u.sigma.m2, u.sigma.d0, u.sigma.z0, u.sigma.theta, u.sigma.zr};
        const double shifts[] = {u.stepShift.m2, u.stepShift.d0, u.stepShift.z0, u.stepShift.theta,
                                 u.stepShift.zr};
        for (int q = 0; q < 5; ++q) {
            const double error = values[q] - truths[q];
            EXPECT_LE(std::fabs(error), sigmas[q]) << "beam at " << beam.z0 << ", quantity " << q;
            // The shift is the error itself, to first order.
            EXPECT_NEAR(shifts[q], error, 0.2 * std::fabs(error) + 1e-3 * sigmas[q])
                << "beam at " << beam.z0 << ", quantity " << q;
        }
    }
}

} // namespace
} // namespace zel
