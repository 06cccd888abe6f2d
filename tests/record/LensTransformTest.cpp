// The lens transform is written once, over the number type; its float instance must keep the
// analysis's results to the last bit. The expected bits are those of the analysis as it stood
// with the transform written out in single and double precision step by step.
#include "record/DocumentData.h"
#include "tests/record/RecordTestData.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

namespace zel {
namespace {

// A little deterministic scatter on X, so the fit is no exact parabola.
void Scatter(std::vector<float>& widths)
{
    // The factor repeats every five points: 0.994, 1.000, 1.006, 0.997, 1.003. Its mean is 1, so
    // the widths are disturbed without being scaled as a whole.
    for (std::size_t i = 0; i < widths.size(); ++i)
        widths[i] *= 1.0f + 0.003f * static_cast<float>((static_cast<int>(i) * 7) % 5 - 2);
}

// Compares bit patterns instead of values, so a difference in the last place fails, and so does +0
// against -0. Both arrays must hold the quantities in the order of kNames.
void ExpectBits(const float (&got)[5], const std::uint32_t (&want)[5])
{
    static const char* const kNames[5] = {"M2", "D0", "Z0", "Theta", "Zr"};
    // EXPECT lets the loop go on after a mismatch, so one run reports each quantity that moved, in
    // decimal and in hex.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k]), want[k])
            << kNames[k] << " " << got[k] << " = 0x" << std::hex
            << std::bit_cast<std::uint32_t>(got[k]);
}

// Runs the whole path from widths through the fit to the lens transform. A change in the fit, in
// the ideal beam or in Scatter therefore moves these bits too, even if the transform is untouched.
TEST(LensTransform, IsoResultsKeepTheirBits)
{
    struct Case {
        double m2, d0, z0; // the focused beam: M², waist diameter (mm), waist behind the lens
        float focal, laserLens, lensHead, wavelength;
        bool weighted;
        std::uint32_t bits[5]; // M², D0, Z0, Θ, Zr
    };
    // The cases come in pairs, the same beam without and with weighting. The first M², 0x3fc48b01,
    // is about 1.5355 against the nominal 1.5, the gap coming from the scatter. The choice matters
    // most for the 1.1 beam: unweighted it gives 0x3fe43dd8, about 1.783, and weighted 0x3f901f97,
    // about 1.126.
    const Case cases[] = {
        {1.5,
         0.1,
         250.0,
         200.0f,
         10.0f,
         30.0f,
         633.0f,
         false,
         {0x3fc48b01u, 0x3ecf6d1au, 0xc472351bu, 0x4043801eu, 0x4304a007u}},
        {1.5,
         0.1,
         250.0,
         200.0f,
         10.0f,
         30.0f,
         633.0f,
         true,
         {0x3fc06d25u, 0x3ecab7d0u, 0xc47244aau, 0x4043d9e1u, 0x430161fbu}},
        {3.2,
         0.23,
         205.5,
         200.0f,
         150.0f,
         30.0f,
         1064.0f,
         false,
         {0x404f384eu, 0x405b149au, 0xc4a44845u, 0x3fa4046bu, 0x4526f6eau}},
        {3.2,
         0.23,
         205.5,
         200.0f,
         150.0f,
         30.0f,
         1064.0f,
         true,
         {0x404c88e6u, 0x405bf8b8u, 0xc4a0d26eu, 0x3fa13c72u, 0x452a8908u}},
        {1.1,
         0.05,
         180.0,
         200.0f,
         40.0f,
         30.0f,
         355.0f,
         false,
         {0x3fe43dd8u, 0x3f46a204u, 0x44ca5bdbu, 0x3f84f5d8u, 0x443abda0u}},
        {1.1,
         0.05,
         180.0,
         200.0f,
         40.0f,
         30.0f,
         355.0f,
         true,
         {0x3f901f97u, 0x3efeb0b9u, 0x44d7b887u, 0x3f82f521u, 0x43f31a99u}},
        {7.9,
         0.61,
         262.0,
         250.0f,
         500.0f,
         12.5f,
         10600.0f,
         false,
         {0x41210de4u, 0x4173b6b0u, 0xc5870dc3u, 0x410eb391u, 0x44d57b6cu}},
        {7.9,
         0.61,
         262.0,
         250.0f,
         500.0f,
         12.5f,
         10600.0f,
         true,
         {0x40fe43a0u, 0x4144c7b3u, 0xc58e5b02u, 0x410b82f2u, 0x44b04fccu}},
    };
    for (const Case& c : cases) {
        DocumentData doc;
        // With mode 2 the results of FitAxis are read from m_iso; the Rayleigh test below sets 3
        // and reads m_ray.
        doc.m_wCurrentMode = 2;
        doc.m_params.m_fFocalLength = c.focal;
        doc.m_params.m_fLaserLensDistance = c.laserLens;
        doc.m_params.m_fLensScanHeadDistance = c.lensHead;
        doc.m_params.m_fWavelength = c.wavelength;
        test::FillIdealBeam(doc, c.m2, c.d0, c.z0);
        // Must follow FillIdealBeam, which supplies the widths, and precede the fit. Index 0 is
        // the axis fitted below.
        Scatter(doc.m_params.m_lstWidth[0]);
        SCOPED_TRACE(std::to_string(c.m2) + (c.weighted ? " weighted" : ""));
        // A failed fit ends the whole test, so stale or default results are not compared and later
        // cases don't run.
        ASSERT_EQ(doc.FitAxis(0, c.weighted), 1);
        const IsoResult& r = doc.m_iso[0];
        ExpectBits({r.fM2, r.fD0, r.fZ0, r.fTheta, r.fZr}, c.bits);
    }
}

// No curve is fitted here: the waist, the divergence and the two Rayleigh positions are set
// directly as parameters, so the expected bits depend on these inputs and the arithmetic that
// follows.
TEST(LensTransform, RayleighResultsKeepTheirBits)
{
    struct Case {
        float w0, thetaF, waist, zPlus, zMinus, focal, laserLens, lensHead, wavelength;
        std::uint32_t bits[5]; // M², D0, Z0, Θ, Zr = D0 / Θ
    };
    // Waist plus lensHead gives the waist's distance behind the lens, and δ is its excess over the
    // focal length: 220 + 30 - 200 = 50 in the first case, 170 + 30 - 200 = 0 in the second, 150 +
    // 40 - 250 = -60 in the third. At δ = 0 the Z0 bits are exactly -190, which is 10 - 200. zPlus
    // and zMinus lie equally far from the waist, 11.5 in the first case. The Θ bits are those of
    // the divergence put in, 2.1 being 0x40066666.
    const Case cases[] = {
        {120.0f,
         2.1f,
         220.0f,
         231.5f,
         208.5f,
         200.0f,
         10.0f,
         30.0f,
         633.0f,
         {0x3fc6ddbau, 0x43e9e4acu, 0xc4672c69u, 0x40066666u, 0x435ec168u}},
        {95.0f,
         0.48f,
         170.0f,
         178.25f,
         161.75f,
         200.0f,
         10.0f,
         30.0f,
         1064.0f,
         {0x3f4eb832u, 0x450ff07cu, 0xc33e0000u, 0x3ef5c28fu, 0x4595efd7u}}, // δ = 0
        {900.0f,
         3.3f,
         150.0f,
         190.0f,
         110.0f,
         250.0f,
         300.0f,
         40.0f,
         10600.0f,
         {0x3fc00d55u, 0x45430305u, 0xc31400b0u, 0x40533333u, 0x446c60c0u}}, // δ < 0
        {41.0f,
         0.9f,
         171.0f,
         173.0f,
         169.0f,
         200.0f,
         75.0f,
         30.0f,
         355.0f,
         {0x3fee0487u, 0x4565326cu, 0xc714a1b1u, 0x3f666666u, 0x457ea9ceu}},
    };
    for (const Case& c : cases) {
        DocumentData doc;
        doc.m_wCurrentMode = 3;
        CParameters& p = doc.m_params;
        p.m_fFocalLength = c.focal;
        p.m_fLaserLensDistance = c.laserLens;
        p.m_fLensScanHeadDistance = c.lensHead;
        p.m_fWavelength = c.wavelength;
        p.m_fRayWaistWidth[0] = c.w0;
        p.m_fFocalDivergence[0] = c.thetaF;
        p.m_fRayWaistPosition[0] = c.waist;
        p.m_fRayZPlus[0] = c.zPlus;
        p.m_fRayZMinus[0] = c.zMinus;
        SCOPED_TRACE(c.waist);
        ASSERT_EQ(doc.FitAxis(0, false), 1);
        const RayleighResult& r = doc.m_ray[0];
        // Zr is formed here as the float quotient D0 / Θ, so its bits also depend on this division
        // being done in single precision.
        ExpectBits({r.fM2, r.fD0, r.fZ0, r.fTheta, r.fD0 / r.fTheta}, c.bits);
    }
}

} // namespace
} // namespace zel
