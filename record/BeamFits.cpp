// The M² analysis of one axis: the ISO second-order fit of the squared diameter against the
// distance behind the lens, transformed through the thin lens to the laser's beam, and the
// Rayleigh method's closed formulas. The single- and double-precision steps are deliberate:
// they decide the last digits of the stored floats.
#include "record/DocumentData.h"
#include "record/LensTransform.h"

#include <cmath>
#include <stdexcept>

namespace zel {

namespace {

// The smallest normal single-precision number, the threshold of a singular system.
constexpr double kSingular = 1.1754943508222875e-38;

double Pi()
{
    return 4.0 * std::atan(1.0);
}

// No real beam has an M² much below 1 (a Gaussian beam has exactly 1); a fit below this floor,
// or one that is not a number, comes from widths that are no beam caustic (stale or invented
// widths, a stage that did not move) and counts as a failed fit. Between the floor and 1 the fit
// is reported with its "M² below 1" code.
constexpr float kM2Floor = 0.5f;

bool PlausibleM2(float m2)
{
    return std::isfinite(m2) && m2 >= kM2Floor;
}

} // namespace

FitCode DocumentData::FitAxis(std::uint16_t axis, bool weighted)
{
    if (axis > 1) {
        throw std::out_of_range("axis index above 1");
    }
    return m_wCurrentMode == kModeRayleigh ? FitRayleigh(axis) : FitIso(axis, weighted);
}

FitCode DocumentData::FitIso(int axis, bool weighted)
{
    m_fFitWaistPosition[axis] = 0.0f;
    const std::vector<float>& positions = m_params.m_lstPosition;
    const std::vector<float>& widths = m_params.m_lstWidth[axis];
    if (positions.size() != widths.size()) {
        ClearResults();
        return kFitWidthCount;
    }

    const float offset = m_params.m_fLensScanHeadDistance;
    // Fewer than three distinct distances cannot fix a parabola; left to the sums, such a list
    // would end in -3 or -4 by rounding alone.
    {
        float distinct[2] = {0.0f, 0.0f};
        int found = 0;
        for (const float p : positions) {
            const float z = p + offset;
            if (found == 0 || (z != distinct[0] && (found == 1 || z != distinct[1]))) {
                if (found == 2) {
                    found = 3;
                    break;
                }
                distinct[found++] = z;
            }
        }
        if (found < 3) {
            return kFitTooFewPositions;
        }
    }

    double S0 = 0, S1 = 0, S2 = 0, S3 = 0, S4 = 0, T0 = 0, T1 = 0, T2 = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const double z = static_cast<float>(positions[i] + offset);
        const double w = static_cast<float>(widths[i] / 1000.0f);
        const double g = weighted ? std::pow(1.0 / w, 2.0) : 1.0;
        const double z2 = z * z;
        const double z3 = z2 * z;
        const double z4 = z2 * z2;
        const double w2 = w * w;
        S0 += g;
        S1 += g * z;
        S2 += g * z2;
        S3 += g * z3;
        S4 += g * z4;
        T0 += g * w2;
        T1 += g * w2 * z;
        T2 += g * w2 * z2;
    }

    const double k = S2 * S4 - S3 * S3;
    const double e = T1 * S4 - T2 * S3;
    const double g1 = S1 * S4 - S2 * S3;
    const double D = g1 * (S3 * S2) - (S2 * S2) * k - g1 * (S4 * S1) + (k * S4) * S0;
    if (std::fabs(D) < kSingular) {
        return kFitTooFewPositions;
    }
    const double N = (T0 * S4) * k - e * (S4 * S1) - (T2 * S2) * k + e * (S3 * S2);
    const double A = N / D;
    if (std::fabs(k) < kSingular) {
        return kFitTooFewPositions;
    }
    const double B = (e - A * g1) / k;
    if (std::fabs(S4) < kSingular) {
        return kFitTooFewPositions;
    }
    const double C = (T2 - B * S3 - A * S2) / S4;

    // The focused beam behind the lens.
    IsoResult& r = m_iso[axis];
    const double Q = A * C - 0.25 * B * B;
    const double lambda4 = 4.0f * m_params.m_fWavelength;
    r.fM2 = static_cast<float>(Pi() / (lambda4 * 1e-6) * std::sqrt(Q));
    const float z0 = static_cast<float>((-0.5 * B) / C);
    const float zR = static_cast<float>(std::sqrt(Q) / C);
    const double d0 = std::sqrt(A - 0.25 * B * B / C);

    // Back through the lens to the laser's beam.
    const IsoLaserBeam<float> laser = IsoLaserBeamOf<float>(
        z0, zR, static_cast<float>(d0), static_cast<float>(std::sqrt(C)), m_params.m_fFocalLength,
        m_params.m_fLaserLensDistance, m_params.m_bWithoutLens);
    r.fD0 = laser.d0;
    r.fZ0 = laser.z0;
    r.fZr = laser.zr;
    r.fTheta = laser.theta;

    if (PlausibleM2(r.fM2) && std::isfinite(r.fD0) && std::isfinite(r.fZ0) &&
        std::isfinite(r.fZr) && std::isfinite(r.fTheta)) {
        m_fFitWaistPosition[axis] = z0;
        return r.fM2 < 1.0f ? kFitBelowOne : kFitComputed;
    }
    m_iso[0] = IsoResult{};
    m_iso[1] = IsoResult{};
    return kFitNotFinite;
}

FitCode DocumentData::FitRayleigh(int axis)
{
    const CParameters& p = m_params;
    RayleighResult& r = m_ray[axis];
    const float f = p.m_fFocalLength;
    const float w0 = p.m_fRayWaistWidth[axis];
    const float thetaF = p.m_fFocalDivergence[axis];

    r.fZPlus = p.m_fRayZPlus[axis];
    r.fZMinus = p.m_fRayZMinus[axis];
    const float h = (p.m_fRayZPlus[axis] - p.m_fRayZMinus[axis]) * 0.5f;
    const float sPrime = p.m_fRayWaistPosition[axis] + p.m_fLensScanHeadDistance;
    const RayleighLaserBeam<float> laser =
        RayleighThroughLens<float>(sPrime, h, w0, thetaF, f, p.m_fLaserLensDistance);
    r.fD0 = laser.d0;
    r.fZ0 = laser.z0;
    r.fTheta = thetaF;

    const double w0Squared = static_cast<double>(w0) * static_cast<double>(w0);
    const float denominator = 4.0f * p.m_fWavelength * h;
    r.fM2 = static_cast<float>((w0Squared * Pi()) / static_cast<double>(denominator));

    if (PlausibleM2(r.fM2) && std::isfinite(r.fD0) && std::isfinite(r.fZ0) &&
        std::isfinite(r.fD0 / r.fTheta) && std::isfinite(r.fTheta)) {
        return kFitComputed;
    }
    // The record's measured Rayleigh values stay, so the measurement can still be saved.
    m_ray[0] = RayleighResult{};
    m_ray[1] = RayleighResult{};
    return kFitNotFinite;
}

float DocumentData::ComputeEllipticity()
{
    const float a = m_fCurrentWidth[0];
    const float b = m_fCurrentWidth[1];
    float e = a > b ? b / a : a / b;
    if (!std::isfinite(e)) {
        e = 0.0f;
    }
    m_fEllipticity = e;
    return e;
}

} // namespace zel
