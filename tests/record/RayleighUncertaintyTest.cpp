#include "record/RayleighUncertainty.h"
#include "record/DocumentData.h"
#include "record/WaistLocation.h"
#include "tests/fakes/RayleighReadingsOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zel {
namespace {

// The record of a Rayleigh run: waist width w0 (µm) midway between z− and z+ (stage mm), the
// focal-plane divergence (mrad).
void FillRayleigh(CParameters& p, int axis, float w0, float zMinus, float zPlus, float thetaF)
{
    p.m_fRayWaistWidth[axis] = w0;
    p.m_fRayZMinus[axis] = zMinus;
    p.m_fRayZPlus[axis] = zPlus;
    p.m_fRayWaistPosition[axis] = (zMinus + zPlus) * 0.5f;
    p.m_fFocalDivergence[axis] = thetaF;
}

using test::ReadingsOf;

TEST(RayleighGradient, MatchesCentralDifferences)
{
    DocumentData doc;
    CParameters& p = doc.m_params;
    p.m_fFocalLength = 200.0f;
    p.m_fLaserLensDistance = 100.0f;
    p.m_fLensScanHeadDistance = 30.0f;
    // The focused waist behind and in front of the back focal plane, with the common widening
    // and shift away from 0 so every input's derivative is taken at a general point.
    const double cases[2][kRayleighInputCount] = {{95.0, 1.1, 250.0, 168.0, 0.3, 0.02},
                                                  {60.0, 2.4, 168.0, 152.0, -0.1, 0.01}};
    for (const auto& values : cases) {
        RayleighInputs in;
        for (int i = 0; i < kRayleighInputCount; ++i)
            in.value[i] = values[i];
        double gradient[5][kRayleighInputCount];
        const RayleighQuantities q = RayleighQuantitiesWithGradient(in, p, gradient);
        ASSERT_TRUE(std::isfinite(q.z0));
        for (int i = 0; i < kRayleighInputCount; ++i) {
            const double h = 1e-6 * std::fmax(std::fabs(values[i]), 1.0);
            RayleighInputs up = in, down = in;
            up.value[i] += h;
            down.value[i] -= h;
            double unused[5][kRayleighInputCount];
            const RayleighQuantities u = RayleighQuantitiesWithGradient(up, p, unused);
            const RayleighQuantities d = RayleighQuantitiesWithGradient(down, p, unused);
            const double numeric[5] = {(u.m2 - d.m2) / (2 * h), (u.d0 - d.d0) / (2 * h),
                                       (u.z0 - d.z0) / (2 * h), (u.theta - d.theta) / (2 * h),
                                       (u.zr - d.zr) / (2 * h)};
            for (int k = 0; k < 5; ++k) {
                EXPECT_NEAR(gradient[k][i], numeric[k], 1e-5 * std::fabs(numeric[k]) + 1e-8)
                    << "quantity " << k << " by input " << i;
            }
        }
    }
}

// The values of the estimate are the analysis's, and it exists only with the run's readings for
// the very values in the record.
TEST(RayleighUncertainty, NeedsTheRunsReadingsForTheRecordsValues)
{
    DocumentData doc;
    doc.m_wCurrentMode = 3;
    CParameters& p = doc.m_params;
    p.m_fFocalLength = 200.0f;
    p.m_fLaserLensDistance = 100.0f;
    p.m_fLensScanHeadDistance = 30.0f;
    FillRayleigh(p, 0, 209.0f, 124.15f, 207.15f, 1.0508f);
    ASSERT_EQ(doc.FitAxis(0, false), 1);
    const RayleighReadings readings = ReadingsOf(p, 0, 0.0035);

    const RayleighUncertainty u = EstimateRayleighUncertainty(p, 0, &readings);
    ASSERT_TRUE(u.estimated);
    EXPECT_NEAR(u.values.m2, doc.m_ray[0].fM2, 1e-5 * u.values.m2);
    EXPECT_NEAR(u.values.d0, doc.m_ray[0].fD0, 1e-4 * u.values.d0);
    EXPECT_NEAR(u.values.z0, doc.m_ray[0].fZ0, 1e-3);
    EXPECT_GT(u.sigma.z0, 0.0);

    EXPECT_FALSE(EstimateRayleighUncertainty(p, 0, nullptr).estimated);
    p.m_fRayZPlus[0] += 1.0f; // another run's values, or edited since
    EXPECT_FALSE(EstimateRayleighUncertainty(p, 0, &readings).estimated);
}

// One rule judges Z0. With the run's readings: poorly determined when twice its σ reaches
// beyond both the laser-to-lens distance and the lens-to-waist distance. The waist near the back
// focal plane makes Z0 = L − q/δ − f swing with the waist width's noise; far from it the same
// noise is harmless. Without readings the waist grid's spread stands in, labelled as such; and
// where no number can stand for the uncertainty, Z0 is "not determined" with the reason.
TEST(RayleighUncertainty, OneRuleJudgesZ0)
{
    enum Rule { sigma, grid };
    struct Case {
        float zMinus, zPlus; // stage mm; the back focal plane is at 170
        double noise;        // relative reading noise; 0: no readings (a record from a file)
        Rule rule;
        bool estimated, poorly, notDetermined;
        const char* note; // how the line begins; "" none
    };
    const Case cases[] = {
        // δ = −4.35 mm, a demo-like axis: 2σ ≈ 130 mm against a reach of 100 mm.
        {124.15f, 207.15f, 0.006, sigma, true, true, false, "Z0 poorly determined: 2σ = "},
        {124.15f, 207.15f, 1e-6, sigma, true, false, false, ""}, // the steps alone
        {124.15f, 207.15f, 0.0, grid, false, false, false, ""},  // one grid step: ±30 mm
        {158.0f, 241.0f, 0.006, sigma, true, false, false, ""},  // δ = +29.5 mm
        // δ = −2 mm without readings: one grid step moves Z0 by 220 mm.
        {126.5f, 209.5f, 0.0, grid, false, true, false, "Z0 poorly determined: ±220 mm"},
        // δ = +0.5 mm: within a grid step, yet the readings give a σ of some hundred mm.
        {129.0f, 212.0f, 0.006, sigma, true, true, false, "Z0 poorly determined: 2σ = "},
        {129.0f, 212.0f, 0.0, grid, false, true, true, "Z0 not determined: the focused waist"},
        // δ = 0: no derivative exists, with readings or without.
        {128.5f, 211.5f, 0.006, grid, false, true, true, "Z0 not determined: the focused waist"},
        {128.5f, 211.5f, 0.0, grid, false, true, true, "Z0 not determined: the focused waist"},
        // δ = +0.01 mm: a σ of kilometres is no number to print.
        {128.51f, 211.51f, 0.006, sigma, true, true, true, "Z0 not determined: its uncertainty"},
    };
    for (const Case& c : cases) {
        CParameters p;
        p.m_fFocalLength = 200.0f;
        p.m_fLaserLensDistance = 100.0f;
        p.m_fLensScanHeadDistance = 30.0f;
        FillRayleigh(p, 0, 209.0f, c.zMinus, c.zPlus, 1.0508f);
        const RayleighReadings r = ReadingsOf(p, 0, c.noise);
        const RayleighUncertainty u =
            EstimateRayleighUncertainty(p, 0, c.noise > 0.0 ? &r : nullptr);
        const std::string note = RayleighZ0Note(u);
        SCOPED_TRACE(std::to_string(c.zMinus) + " noise " + std::to_string(c.noise) + ": " + note +
                     " σ " + std::to_string(u.sigma.z0));
        EXPECT_EQ(u.estimated, c.estimated);
        EXPECT_EQ(u.z0Rule, c.rule == sigma ? Z0Rule::sigma : Z0Rule::waistGrid);
        EXPECT_EQ(u.poorlyDetermined, c.poorly);
        EXPECT_EQ(u.z0NotDetermined, c.notDetermined);
        EXPECT_EQ(note.rfind(c.note, 0), 0u);
        EXPECT_EQ(note.empty(), *c.note == '\0');
        // Nothing infinite or absurd is ever printed, and the grid rule says it is one.
        EXPECT_EQ(note.find("inf"), std::string::npos);
        EXPECT_EQ(note.find("no sigma") != std::string::npos, c.rule == grid && !note.empty());
        if (c.estimated && !c.notDetermined) {
            const double reach = std::fmax(100.0, std::fabs(100.0 - u.values.z0));
            EXPECT_EQ(2.0 * u.sigma.z0 > reach, c.poorly);
        }
    }
}

} // namespace
} // namespace zel
