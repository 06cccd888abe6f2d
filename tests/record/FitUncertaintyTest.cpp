#include "record/FitUncertainty.h"
#include "RecordTestData.h"
#include "record/DocumentData.h"

#include <gtest/gtest.h>

#include <cmath>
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
    for (int t = 0; t < kTrials; ++t) {
        doc.m_params.m_lstPosition.clear();
        doc.m_params.m_lstWidth[0].clear();
        for (const double z : kDesign) {
            const double d = 1000.0 * std::sqrt(d0 * d0 + theta * theta * (z - z0) * (z - z0));
            const double measured =
                c.relative ? d * (1.0 + c.level * noise(random)) : d + c.level * noise(random);
            doc.m_params.m_lstPosition.push_back(
                static_cast<float>(z - doc.m_params.m_fLensScanHeadDistance));
            doc.m_params.m_lstWidth[0].push_back(static_cast<float>(measured));
        }
        doc.m_params.m_lstWidth[1] = doc.m_params.m_lstWidth[0];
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
        }
        // The estimate's own fit is the analysis's fit.
        EXPECT_NEAR(u.values.m2, r.fM2, 1e-5 * r.fM2);
    }
    static const char* const kNames[5] = {"M²", "D0", "Z0", "Theta", "Zr"};
    for (int k = 0; k < 5; ++k) {
        const double mean = sum[k] / kTrials;
        const double spread = std::sqrt((sumSquares[k] - kTrials * mean * mean) / (kTrials - 1));
        const double ratio = (predicted[k] / kTrials) / spread;
        // M² within 0.8–1.25; the others, whose spread depends more on the far locations'
        // variances, within 0.75–1.33.
        const double low = k == 0 ? 0.8 : 0.75, high = k == 0 ? 1.25 : 1.33;
        EXPECT_GT(ratio, low) << kNames[k] << " spread " << spread;
        EXPECT_LT(ratio, high) << kNames[k] << " spread " << spread;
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
    EXPECT_LT(u.sigma.m2, 1e-4); // exact widths leave only rounding in the residuals
    EXPECT_NEAR(u.values.m2, 1.5, 1e-5);

    doc.m_params.m_lstWidth[1][4] = -1.0f; // a location not measured
    EXPECT_FALSE(EstimateIsoUncertainty(doc.m_params, 1, true).estimated);
    doc.m_params.m_lstWidth[1].pop_back();
    EXPECT_FALSE(EstimateIsoUncertainty(doc.m_params, 1, true).estimated);
}

} // namespace
} // namespace zel
