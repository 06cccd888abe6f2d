#include "record/FitUncertainty.h"

#include "record/Dual.h"
#include "record/LensTransform.h"
#include "record/StageSteps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zel {

namespace {

using Dual = DualOf<3>;

const double kPi = 4.0 * std::atan(1.0);

// The analysis's formulas, for plain numbers and for duals.
template <typename T> std::array<T, kIsoQuantityCount> Quantities(T A, T B, T C, const IsoSetup& s)
{
    const T Q = A * C - 0.25 * B * B;
    const T rootQ = Sqrt(Q);
    const T m2 = T(kPi / (4.0 * s.wavelength * 1e-6)) * rootQ;
    const T waist = (-0.5 * B) / C;
    const T zR = rootQ / C;
    const T d0 = Sqrt(A - 0.25 * B * B / C);
    const IsoLaserBeam<T> laser =
        IsoThroughLens<T>(waist, zR, d0, Sqrt(C), T(s.focalLength), T(s.laserLensDistance));
    return {m2, laser.d0, laser.z0, laser.theta, laser.zr, waist, zR, d0};
}

template <typename T> IsoQuantities ToQuantities(const std::array<T, kIsoQuantityCount>& q)
{
    IsoQuantities r;
    r.m2 = Value(q[0]);
    r.d0 = Value(q[1]);
    r.z0 = Value(q[2]);
    r.theta = Value(q[3]);
    r.zr = Value(q[4]);
    r.waistBehindLens = Value(q[5]);
    r.rayleighBehindLens = Value(q[6]);
    r.waistDiameterBehindLens = Value(q[7]);
    return r;
}

bool AllFinite(const IsoQuantities& q)
{
    for (const double v : {q.m2, q.d0, q.z0, q.theta, q.zr, q.waistBehindLens, q.rayleighBehindLens,
                           q.waistDiameterBehindLens})
        if (!std::isfinite(v))
            return false;
    return true;
}

using Matrix3 = std::array<std::array<double, 3>, 3>;

// Inverse of a symmetric 3 × 3 matrix by cofactors; false when it is singular.
bool Invert(const Matrix3& m, Matrix3& inv)
{
    inv[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    inv[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
    inv[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
    inv[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    inv[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
    inv[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
    inv[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    inv[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
    inv[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const double det = m[0][0] * inv[0][0] + m[0][1] * inv[1][0] + m[0][2] * inv[2][0];
    if (!std::isfinite(det) || std::fabs(det) < 1e-300)
        return false;
    for (auto& row : inv)
        for (double& v : row)
            v /= det;
    return true;
}

// The number of distinct values, by sorting (`values` is reordered). Values that are not numbers
// equal nothing, not even each other, so each counts once.
std::size_t DistinctCount(std::vector<float>& values)
{
    const auto numbers =
        std::partition(values.begin(), values.end(), [](float v) { return !std::isnan(v); });
    std::sort(values.begin(), numbers);
    const auto last = std::unique(values.begin(), numbers);
    return static_cast<std::size_t>(last - values.begin()) +
           static_cast<std::size_t>(values.end() - numbers);
}

} // namespace

double StudentScale(int degreesOfFreedom)
{
    if (degreesOfFreedom <= 2)
        return 0.0;
    const double nu = degreesOfFreedom;
    return std::sqrt(nu / (nu - 2.0));
}

IsoQuantities IsoQuantitiesOf(double A, double B, double C, const IsoSetup& setup)
{
    return ToQuantities(Quantities<double>(A, B, C, setup));
}

IsoQuantities IsoQuantitiesWithGradient(double A, double B, double C, const IsoSetup& setup,
                                        std::array<std::array<double, 3>, kIsoQuantityCount>& d)
{
    const auto q = Quantities<Dual>(Dual::Input(A, 0), Dual::Input(B, 1), Dual::Input(C, 2), setup);
    for (std::size_t i = 0; i < q.size(); ++i)
        d[i] = q[i].d;
    return ToQuantities(q);
}

IsoUncertainty EstimateIsoUncertainty(const CParameters& record, int axis, bool weighted)
{
    IsoUncertainty u;
    const std::vector<float>& positions = record.m_lstPosition;
    const std::vector<float>& widths = record.m_lstWidth[axis == 0 ? 0 : 1];
    if (positions.size() != widths.size() || positions.empty())
        return u;
    const std::size_t n = positions.size();
    u.locations = static_cast<int>(n);

    // Distances and diameters as the analysis takes them (float sum and division).
    std::vector<double> z(n), w(n), g(n);
    std::vector<float> sorted(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float zf = positions[i] + record.m_fLensScanHeadDistance;
        z[i] = zf;
        sorted[i] = zf;
        w[i] = static_cast<float>(widths[i] / 1000.0f);
        if (!(w[i] > 0.0))
            return u;
        g[i] = weighted ? 1.0 / (w[i] * w[i]) : 1.0;
    }
    const std::size_t distinct = DistinctCount(sorted);
    u.distinctLocations = static_cast<int>(distinct);
    u.distances = z;
    if (distinct < 3)
        return u;

    // The fit in the centred and scaled variable v = (z - centre) / scale keeps the normal
    // matrix well conditioned; the coefficients of z follow linearly.
    double centre = 0.0;
    for (const double zi : z)
        centre += zi;
    centre /= static_cast<double>(n);
    double scale = 0.0;
    for (const double zi : z)
        scale = std::max(scale, std::fabs(zi - centre));
    Matrix3 normal{};
    std::array<double, 3> right{};
    std::vector<std::array<double, 3>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = (z[i] - centre) / scale;
        x[i] = {1.0, v, v * v};
        for (std::size_t r = 0; r < 3; ++r) {
            right[r] += g[i] * x[i][r] * w[i] * w[i];
            for (std::size_t c = 0; c < 3; ++c)
                normal[r][c] += g[i] * x[i][r] * x[i][c];
        }
    }
    Matrix3 inverse;
    if (!Invert(normal, inverse))
        return u;
    std::array<double, 3> beta{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            beta[r] += inverse[r][c] * right[c];

    // The sandwich of the normal matrix's inverse around the variances of the squared
    // diameters. The variances come from a model of the width noise, an absolute and a relative
    // part, var(w) = sa² + sr²·w², whose two parameters are fitted to the squared residuals by
    // what they lead one to expect: E[e∘e] = (P∘P)·s with P = I − H the residual maker of the
    // weighted fit, so the leverage of the far locations, which carry the largest widths, does
    // not bias them. (The plain HC2 and HC3 estimates, one variance per location, come out
    // 25–30 % low for Θ and Z0 and up to 30 % high for M² on ISO designs.)
    // The noise's variance comes from the residuals' n − 3 degrees of freedom.
    const double student = StudentScale(static_cast<int>(n) - 3);
    bool estimable =
        distinct >= static_cast<std::size_t>(kMinimumLocationsForEstimate) && student > 0.0;
    u.residuals.resize(n);
    std::vector<double> squared(n), absolutePart(n), relativePart(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double fitted = beta[0] + beta[1] * x[i][1] + beta[2] * x[i][2];
        const double r = w[i] * w[i] - fitted;
        const double modelled = fitted > 0.0 ? std::sqrt(fitted) : w[i];
        u.residuals[i] = w[i] - modelled;
        squared[i] = g[i] * r * r;
        // d(w²) = 2w·dw: the variance of a squared diameter, per unit of sa² and of sr².
        absolutePart[i] = g[i] * 4.0 * modelled * modelled;
        relativePart[i] = absolutePart[i] * modelled * modelled;
    }
    // With the hat matrix h_ij = √(g_i·g_j)·x_iᵀ·M·x_j (M the normal matrix's inverse), the
    // expectation Σ_j p_ij²·a_j is a_i·(1 − h_ii)² plus the off-diagonal sum
    // Σ_{j≠i} h_ij²·a_j = g_i·(M·x_i)ᵀ·S_a·(M·x_i) − h_ii²·a_i, where S_a = Σ_j g_j·a_j·x_j·x_jᵀ
    // is a moment sum: linear in the number of locations.
    Matrix3 momentsAbsolute{}, momentsRelative{};
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b) {
                const double xx = g[j] * x[j][a] * x[j][b];
                momentsAbsolute[a][b] += xx * absolutePart[j];
                momentsRelative[a][b] += xx * relativePart[j];
            }
    std::vector<double> expectAbsolute(n, 0.0), expectRelative(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        std::array<double, 3> mx{};
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                mx[a] += inverse[a][b] * x[i][b];
        double leverage = 0.0, quadAbsolute = 0.0, quadRelative = 0.0;
        for (std::size_t a = 0; a < 3; ++a) {
            leverage += x[i][a] * mx[a];
            for (std::size_t b = 0; b < 3; ++b) {
                quadAbsolute += mx[a] * momentsAbsolute[a][b] * mx[b];
                quadRelative += mx[a] * momentsRelative[a][b] * mx[b];
            }
        }
        const double h = g[i] * leverage;
        const double p = 1.0 - h;
        // The off-diagonal sums cannot be negative; rounding alone would make them so.
        expectAbsolute[i] =
            p * p * absolutePart[i] + std::max(g[i] * quadAbsolute - h * h * absolutePart[i], 0.0);
        expectRelative[i] =
            p * p * relativePart[i] + std::max(g[i] * quadRelative - h * h * relativePart[i], 0.0);
        if (expectAbsolute[i] + expectRelative[i] <= 0.0)
            estimable = false; // a location that alone fixes the fit
    }
    double sa2 = 0.0, sr2 = 0.0;
    std::vector<double> weight(n, 1.0);
    // Least squares of the two parameters, then once again weighted by the inverse square of
    // the expectation (the spread of a squared residual grows with its expectation).
    for (int pass = 0; pass < 2 && estimable; ++pass) {
        double aa = 0, ar = 0, rr = 0, ay = 0, ry = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double sa = expectAbsolute[i] / expectAbsolute[0];
            const double sr = expectRelative[i] / expectRelative[0];
            aa += weight[i] * sa * sa;
            ar += weight[i] * sa * sr;
            rr += weight[i] * sr * sr;
            ay += weight[i] * sa * squared[i];
            ry += weight[i] * sr * squared[i];
        }
        const double det = aa * rr - ar * ar;
        double a = det > 0.0 ? (ay * rr - ry * ar) / det : -1.0;
        double b = det > 0.0 ? (ry * aa - ay * ar) / det : -1.0;
        if (a < 0.0 || b < 0.0) {
            // One kind alone: the better of the two by the weighted sum of squares.
            const double onlyA = std::max(ay / aa, 0.0), onlyR = std::max(ry / rr, 0.0);
            double costA = 0.0, costR = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double sa = expectAbsolute[i] / expectAbsolute[0];
                const double sr = expectRelative[i] / expectRelative[0];
                costA += weight[i] * std::pow(squared[i] - onlyA * sa, 2.0);
                costR += weight[i] * std::pow(squared[i] - onlyR * sr, 2.0);
            }
            a = costA <= costR ? onlyA : 0.0;
            b = costA <= costR ? 0.0 : onlyR;
        }
        sa2 = a / expectAbsolute[0];
        sr2 = b / expectRelative[0];
        for (std::size_t i = 0; i < n; ++i) {
            const double expected = sa2 * expectAbsolute[i] + sr2 * expectRelative[i];
            weight[i] = expected > 0.0 ? 1.0 / (expected * expected) : 0.0;
        }
        // Keep the weights of order one.
        double largest = 0.0;
        for (const double wi : weight)
            largest = std::max(largest, wi);
        if (largest <= 0.0)
            break;
        for (double& wi : weight)
            wi /= largest;
    }
    // The stage stands a little short of each recorded position (whole motor steps): the
    // widths belong to the positions it stood at. The coefficients' shift from those known
    // offsets, to first order: the fit of the fitted caustic's slope times each offset.
    std::array<double, 3> stepShift{};
    for (std::size_t i = 0; i < n; ++i) {
        const double offset = StageStandsAt(positions[i]) - static_cast<double>(positions[i]);
        const double slope = (beta[1] + 2.0 * beta[2] * x[i][1]) / scale; // d(w²)/dz
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c)
                stepShift[r] += inverse[r][c] * g[i] * x[i][c] * slope * offset;
    }
    Matrix3 meat{};
    for (std::size_t i = 0; i < n; ++i) {
        const double variance = sa2 * absolutePart[i] + sr2 * relativePart[i]; // g·var(w²)
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                meat[a][b] += g[i] * variance * x[i][a] * x[i][b];
    }
    Matrix3 covariance{};
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b)
            for (std::size_t k = 0; k < 3; ++k)
                for (std::size_t l = 0; l < 3; ++l)
                    covariance[a][b] += inverse[a][k] * meat[k][l] * inverse[l][b];

    // Back to the coefficients of z, differentiated with respect to those of v.
    const Dual a = Dual::Input(beta[0], 0);
    const Dual b = Dual::Input(beta[1], 1);
    const Dual c = Dual::Input(beta[2], 2);
    const Dual C = c / (scale * scale);
    const Dual B = b / scale - 2.0 * centre * C;
    const Dual A = a - b * (centre / scale) + C * (centre * centre);
    const IsoSetup setup{record.m_fWavelength, record.m_fFocalLength, record.m_fLaserLensDistance};
    const auto q = Quantities<Dual>(A, B, C, setup);
    u.coefficients[0] = A.v;
    u.coefficients[1] = B.v;
    u.coefficients[2] = C.v;
    const Dual* abc[3] = {&A, &B, &C};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 3; ++k)
                for (std::size_t l = 0; l < 3; ++l)
                    u.covariance[i][j] += abc[i]->d[k] * covariance[k][l] * abc[j]->d[l];
    u.values = ToQuantities(q);
    u.fitted = AllFinite(u.values);
    if (!u.fitted || !estimable)
        return u;

    double* const sigmas[kIsoQuantityCount] = {&u.sigma.m2,
                                               &u.sigma.d0,
                                               &u.sigma.z0,
                                               &u.sigma.theta,
                                               &u.sigma.zr,
                                               &u.sigma.waistBehindLens,
                                               &u.sigma.rayleighBehindLens,
                                               &u.sigma.waistDiameterBehindLens};
    double* const shifts[kIsoQuantityCount] = {&u.stepShift.m2,
                                               &u.stepShift.d0,
                                               &u.stepShift.z0,
                                               &u.stepShift.theta,
                                               &u.stepShift.zr,
                                               &u.stepShift.waistBehindLens,
                                               &u.stepShift.rayleighBehindLens,
                                               &u.stepShift.waistDiameterBehindLens};
    for (std::size_t k = 0; k < q.size(); ++k) {
        double variance = 0.0;
        double shift = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
            shift += q[k].d[i] * stepShift[i];
            for (std::size_t j = 0; j < 3; ++j)
                variance += q[k].d[i] * covariance[i][j] * q[k].d[j];
        }
        *shifts[k] = shift;
        // The results stay those of the recorded positions; the steps' shift, a systematic
        // error of known size but left uncorrected, is added to the noise's variance, which
        // alone is estimated and so scaled for its degrees of freedom.
        *sigmas[k] = std::sqrt(std::max(variance, 0.0) * student * student + shift * shift);
        if (!std::isfinite(*sigmas[k]))
            return u;
    }
    u.estimated = true;
    return u;
}

} // namespace zel
