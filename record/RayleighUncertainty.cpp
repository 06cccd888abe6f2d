#include "record/RayleighUncertainty.h"

#include "record/Dual.h"
#include "record/FitUncertainty.h"
#include "record/LensTransform.h"
#include "record/StageSteps.h"
#include "record/WaistLocation.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace zel {

namespace {

using Dual = DualOf<kRayleighInputCount>;

const double kPi = 4.0 * std::atan(1.0);

// The analysis's Rayleigh formulas (M², D0, Z0, Θ, zR), in double, from the inputs.
std::array<Dual, 5> Quantities(const RayleighInputs& inputs, const CParameters& p)
{
    std::array<Dual, kRayleighInputCount> in;
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = Dual::Input(inputs.value[i], i);
    const Dual& w0 = in[0];
    const Dual& thetaF = in[1];
    const Dual h = (in[2] - in[3]) * 0.5 + in[4];
    const Dual sPrime = (in[2] + in[3]) * 0.5 + in[5] + inputs.waistFromMidpoint;
    const RayleighLaserBeam<Dual> laser = RayleighThroughLens<Dual>(
        sPrime, h, w0, thetaF, Dual(p.m_fFocalLength), Dual(p.m_fLaserLensDistance));
    const Dual m2 = (w0 * w0 * kPi) / (4.0 * static_cast<double>(p.m_fWavelength) * h);
    return {m2, laser.d0, laser.z0, thetaF, laser.d0 / thetaF};
}

// An uncertainty of Z0 beyond a hundred times the set-up's distances says nothing a number
// could: Z0 is then not determined.
bool BeyondSetUp(const CParameters& p, double z0Uncertainty)
{
    const double scale = std::fmax(std::fabs(static_cast<double>(p.m_fLaserLensDistance)),
                                   std::fabs(static_cast<double>(p.m_fFocalLength)));
    return !(z0Uncertainty <= 100.0 * scale);
}

// The waist-grid rule, for a record without the run's readings.
void JudgeZ0ByGrid(const CParameters& p, int axis, RayleighUncertainty& u)
{
    u.z0Rule = Z0Rule::waistGrid;
    const double spread = RayleighZ0Uncertainty(p, axis);
    if (std::isnan(spread))
        return; // no Z0 to judge
    u.poorlyDetermined = RayleighZ0PoorlyDetermined(p, axis);
    if (std::isinf(spread) || BeyondSetUp(p, spread)) {
        u.poorlyDetermined = true;
        u.z0NotDetermined = true;
        u.z0Reason = std::isinf(spread) ? kWaistWithinGridText : kZ0BeyondSetUpText;
        return;
    }
    u.z0Uncertainty = spread;
}

// The expected relative shortfall of the refined waist width, which the target is √2 times: the
// refinement keeps the least of the widths it read around the waist on its grid, and the least
// of a few noisy readings falls short of their true widths, by more than their excess over the
// true minimum (half a grid step off at most) makes up for. Each reading's relative deviation is
// `relative`; the waist lies anywhere between two grid points; the readings two grid steps
// either side of it compete. Signed: negative when the target reads low.
double RefinedWaistShortfall(double gridOverRayleigh, double relative)
{
    if (!(relative > 0.0) || !std::isfinite(gridOverRayleigh))
        return 0.0;
    constexpr int kOffsets = 10, kPoints = 5;
    constexpr double kStep = 0.02; // of a deviation, for the integral
    const auto probability = [](double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); };
    double sum = 0.0;
    for (int o = 0; o < kOffsets; ++o) {
        const double u = (o + 0.5) / kOffsets - 0.5; // the waist's offset, in grid steps
        double mu[kPoints];
        double least = std::numeric_limits<double>::infinity();
        for (int j = 0; j < kPoints; ++j) {
            const double v = (u + j - kPoints / 2) * gridOverRayleigh;
            mu[j] = 0.5 * v * v / relative; // the excess width, in deviations
            least = std::fmin(least, mu[j]);
        }
        // E[min] = lo + ∫ P(min > x) dx from lo, the least reading almost surely above lo.
        const double lo = -8.0, hi = least + 8.0;
        double expected = lo;
        for (double x = lo + 0.5 * kStep; x < hi; x += kStep) {
            double above = 1.0;
            for (const double m : mu)
                above *= 1.0 - probability(x - m);
            expected += above * kStep;
        }
        sum += expected;
    }
    return relative * sum / kOffsets;
}

RayleighQuantities ToQuantities(const double v[5])
{
    return {v[0], v[1], v[2], v[3], v[4]};
}

} // namespace

void ReadingNoise::Add(double mean, double deviation, int readings)
{
    if (readings < 2 || !(mean > 0.0) || !std::isfinite(deviation))
        return;
    const double relative = deviation / mean;
    relativeSquares += (readings - 1) * relative * relative;
    degreesOfFreedom += readings - 1;
}

double ReadingNoise::Relative() const
{
    return degreesOfFreedom > 0 ? std::sqrt(relativeSquares / degreesOfFreedom) : 0.0;
}

bool ReadingsBelongTo(const RayleighReadings& r, const CParameters& p, int axis)
{
    return r.measured && r.count > 1 && r.focalDivergence == p.m_fFocalDivergence[axis] &&
           r.waistWidth == p.m_fRayWaistWidth[axis] && r.zPlus == p.m_fRayZPlus[axis] &&
           r.zMinus == p.m_fRayZMinus[axis];
}

RayleighQuantities RayleighQuantitiesWithGradient(const RayleighInputs& inputs,
                                                  const CParameters& record,
                                                  double gradient[5][kRayleighInputCount])
{
    const std::array<Dual, 5> q = Quantities(inputs, record);
    double v[5];
    for (std::size_t k = 0; k < 5; ++k) {
        v[k] = q[k].v;
        for (std::size_t i = 0; i < kRayleighInputCount; ++i)
            gradient[k][i] = q[k].d[i];
    }
    return ToQuantities(v);
}

RayleighUncertainty EstimateRayleighUncertainty(const CParameters& p, int axis,
                                                const RayleighReadings* readings)
{
    RayleighUncertainty u;
    const int a = axis == 0 ? 0 : 1;
    JudgeZ0ByGrid(p, a, u);
    if (!readings || !ReadingsBelongTo(*readings, p, a))
        return u;
    // At δ = 0 the imaging relation is 0/0: the analysis gives the front focal plane, but no
    // derivative exists there.
    if (p.m_fRayWaistPosition[a] + p.m_fLensScanHeadDistance == p.m_fFocalLength) {
        u.noEstimateReason = kWaistInFocalPlaneText;
        return u;
    }

    RayleighInputs in;
    const double w0 = p.m_fRayWaistWidth[a];
    const double h = 0.5 * (static_cast<double>(p.m_fRayZPlus[a]) - p.m_fRayZMinus[a]);
    const double count = readings->count;
    in.value[0] = w0;
    in.value[1] = p.m_fFocalDivergence[a];
    in.value[2] = p.m_fRayZPlus[a];
    in.value[3] = p.m_fRayZMinus[a];
    // The reading noise is itself estimated, from the run's pooled degrees of freedom.
    const double student = StudentScale(readings->degreesOfFreedom);
    if (student == 0.0) {
        u.noEstimateReason = kTooFewReadingsText;
        return u;
    }
    // The mean of `count` readings.
    const double waistRelative = student * readings->relativeNoise / std::sqrt(count);
    in.sigma[0] = waistRelative * w0;
    in.sigma[1] = waistRelative * in.value[1];
    // At one Rayleigh length from the waist d(ln w)/dz = 1 / (2·zR'): a relative width error ε
    // there is a position error 2·zR'·ε. A √2 position's width carries the readings' noise;
    // its known distance from the target (within the ±0.5 % band it was accepted in, or none
    // for a crossing interpolated between two points) is a shift of that position, outward when
    // the width is above the target.
    const double crossing = 2.0 * h * waistRelative;
    in.sigma[2] = crossing;
    in.sigma[3] = crossing;
    const double target = readings->targetWidth;
    const double bandPlus = target > 0.0 ? readings->plusWidth / target - 1.0 : 0.0;
    const double bandMinus = target > 0.0 ? readings->minusWidth / target - 1.0 : 0.0;
    // The target, √2 times the refined waist's width, carries that width's noise and its
    // excess over the true minimum: the refinement's grid leaves the waist up to half a step
    // off, where the width is larger by about u² / (2·zR'²) (rms over u uniform in ±step/2:
    // step² / (2·zR'²·√80)). Both √2 positions move out together.
    const double grid =
        kRayleighRefineGridMm * kRayleighRefineGridMm / (2.0 * h * h * std::sqrt(80.0));
    in.sigma[4] = 2.0 * h * std::sqrt(waistRelative * waistRelative + grid * grid);
    in.value[5] = 0.0;
    in.sigma[5] = 0.0;
    in.waistFromMidpoint =
        static_cast<double>(p.m_fRayWaistPosition[a] + p.m_fLensScanHeadDistance) -
        0.5 * (static_cast<double>(p.m_fRayZPlus[a]) + p.m_fRayZMinus[a]);

    double gradient[5][kRayleighInputCount];
    u.values = RayleighQuantitiesWithGradient(in, p, gradient);
    // The known shifts of both √2 positions (the midpoint's own step offset only moves where
    // the waist width is read, a second-order change) are carried to first order and added in
    // quadrature: the results stay those of the recorded values.
    // The recorded positions minus where the crossings truly lie: the band's shift, and the
    // stage standing short of the position.
    const double offsetPlus =
        2.0 * h * bandPlus + p.m_fRayZPlus[a] - StageStandsAt(p.m_fRayZPlus[a]);
    const double offsetMinus =
        -2.0 * h * bandMinus + p.m_fRayZMinus[a] - StageStandsAt(p.m_fRayZMinus[a]);
    // The target's expected shortfall narrows the pair by twice it, relative, times zR'.
    const double targetOffset =
        2.0 * h * RefinedWaistShortfall(kRayleighRefineGridMm / h, waistRelative);
    double stepShift[5];
    double sigma[5], shift[5];
    for (std::size_t k = 0; k < 5; ++k) {
        double variance = 0.0;
        for (std::size_t i = 0; i < kRayleighInputCount; ++i)
            variance += gradient[k][i] * gradient[k][i] * in.sigma[i] * in.sigma[i];
        shift[k] = gradient[k][2] * offsetPlus + gradient[k][3] * offsetMinus +
                   gradient[k][4] * targetOffset;
        stepShift[k] = gradient[k][2] * (p.m_fRayZPlus[a] - StageStandsAt(p.m_fRayZPlus[a])) +
                       gradient[k][3] * (p.m_fRayZMinus[a] - StageStandsAt(p.m_fRayZMinus[a]));
        sigma[k] = std::sqrt(variance + shift[k] * shift[k]);
        if (!std::isfinite(sigma[k]))
            return u;
    }
    for (const double v : {u.values.m2, u.values.d0, u.values.z0, u.values.theta, u.values.zr})
        if (!std::isfinite(v))
            return u;
    u.sigma = ToQuantities(sigma);
    u.stepShift = ToQuantities(stepShift);
    u.estimated = true;
    u.z0Rule = Z0Rule::sigma;
    u.z0NotDetermined = false;
    u.z0Reason = "";
    u.z0Uncertainty = u.sigma.z0;
    const double lensToWaist = std::fabs(static_cast<double>(p.m_fLaserLensDistance) - u.values.z0);
    u.poorlyDetermined =
        2.0 * u.sigma.z0 >
        std::fmax(std::fabs(static_cast<double>(p.m_fLaserLensDistance)), lensToWaist);
    if (BeyondSetUp(p, u.sigma.z0)) {
        u.z0NotDetermined = true;
        u.z0Reason = kZ0BeyondSetUpText;
        u.z0Uncertainty = std::numeric_limits<double>::quiet_NaN();
    }
    return u;
}

std::string RayleighZ0Note(const RayleighUncertainty& u)
{
    const std::string rule = u.z0Rule == Z0Rule::sigma ? "" : " (waist-grid rule, no sigma)";
    if (u.z0NotDetermined)
        return "Z0 not determined: " + std::string(u.z0Reason) + rule;
    if (!u.poorlyDetermined)
        return "";
    char number[32];
    if (u.z0Rule == Z0Rule::sigma) {
        std::snprintf(number, sizeof number, "%.0f", 2.0 * u.z0Uncertainty);
        return std::string("Z0 ") + kPoorlyDeterminedText + ": 2σ = " + number +
               " mm reaches beyond the laser and the lens";
    }
    std::snprintf(number, sizeof number, "%.0f", u.z0Uncertainty);
    return std::string("Z0 ") + kPoorlyDeterminedText + ": ±" + number +
           " mm from the waist's 1 mm grid (no sigma)";
}

} // namespace zel
