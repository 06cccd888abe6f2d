#include "record/FitUncertainty.h"

#include "record/Dual.h"
#include "record/LensTransform.h"
#include "record/StageSteps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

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
    const IsoLaserBeam<T> laser = IsoLaserBeamOf<T>(waist, zR, d0, Sqrt(C), T(s.focalLength),
                                                    T(s.laserLensDistance), s.withoutLens);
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

double StudentScale(double degreesOfFreedom)
{
    if (!(degreesOfFreedom > 2.0))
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

namespace {

// The locations as the analysis takes them: distances z behind the lens (mm, float sum),
// diameters w (mm, float division) and the fit's weights g.
struct Samples {
    std::vector<double> z, w, g;
};

// Fills `u.locations`, `u.distinctLocations` and `u.distances` as far as the record allows;
// false when the record has no fit (lists of another length, a width not above 0, fewer than
// three distinct distances).
bool TakeSamples(const CParameters& record, int axis, bool weighted, IsoUncertainty& u, Samples& s)
{
    const std::vector<float>& positions = record.m_lstPosition;
    const std::vector<float>& widths = record.m_lstWidth[axis == 0 ? 0 : 1];
    if (positions.size() != widths.size() || positions.empty())
        return false;
    const std::size_t n = positions.size();
    u.locations = static_cast<int>(n);
    s.z.resize(n);
    s.w.resize(n);
    s.g.resize(n);
    std::vector<float> sorted(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float zf = positions[i] + record.m_fLensScanHeadDistance;
        s.z[i] = zf;
        sorted[i] = zf;
        s.w[i] = static_cast<float>(widths[i] / 1000.0f);
        if (!(s.w[i] > 0.0))
            return false;
        s.g[i] = weighted ? 1.0 / (s.w[i] * s.w[i]) : 1.0;
    }
    const std::size_t distinct = DistinctCount(sorted);
    u.distinctLocations = static_cast<int>(distinct);
    u.distances = s.z;
    return distinct >= 3;
}

// The fit of w² in the centred and scaled variable v = (z - centre) / scale, which keeps the
// normal matrix well conditioned; the coefficients of z follow linearly.
struct CentredFit {
    double centre = 0.0;
    double scale = 0.0;
    std::vector<std::array<double, 3>> x; // 1, v, v² per location
    Matrix3 inverse{};                    // of the normal matrix
    std::array<double, 3> beta{};         // w² = beta · x
};

// False for a singular normal matrix.
bool FitCentred(const Samples& s, CentredFit& f)
{
    const std::size_t n = s.z.size();
    for (const double zi : s.z)
        f.centre += zi;
    f.centre /= static_cast<double>(n);
    for (const double zi : s.z)
        f.scale = std::max(f.scale, std::fabs(zi - f.centre));
    Matrix3 normal{};
    std::array<double, 3> right{};
    f.x.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = (s.z[i] - f.centre) / f.scale;
        f.x[i] = {1.0, v, v * v};
        for (std::size_t r = 0; r < 3; ++r) {
            right[r] += s.g[i] * f.x[i][r] * s.w[i] * s.w[i];
            for (std::size_t c = 0; c < 3; ++c)
                normal[r][c] += s.g[i] * f.x[i][r] * f.x[i][c];
        }
    }
    if (!Invert(normal, f.inverse))
        return false;
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            f.beta[r] += f.inverse[r][c] * right[c];
    return true;
}

// What the squared residuals say of the width noise, modelled as an absolute and a relative
// part, var(w) = sa² + sr²·w². The two parameters are fitted to the squared residuals by what
// they lead one to expect: E[e∘e] = (P∘P)·s with P = I − H the residual maker of the weighted
// fit, so the leverage of the far locations, which carry the largest widths, does not bias
// them. (The plain HC2 and HC3 estimates, one variance per location, come out 25–30 % low for
// Θ and Z0 and up to 30 % high for M² on ISO designs.)
struct NoiseModel {
    std::vector<double> squared;                        // g·r², r the residual of w²
    std::vector<double> absolutePart, relativePart;     // g·var(w²) per unit of sa² and of sr²
    std::vector<double> expectAbsolute, expectRelative; // E[g·r²] per unit of sa² and of sr²
    bool estimable = true;
    double sa2 = 0.0, sr2 = 0.0;
    // The covariance of (sa², sr²) that the squared residuals' own spread gives them: a squared
    // residual of expectation E has a variance of about 2·E².
    double parameterCovariance[2][2] = {};
};

// The parts of each location's variance and their expectations; the residuals of the
// diameters go to `residuals`.
void ModelNoise(const Samples& s, const CentredFit& f, NoiseModel& m,
                std::vector<double>& residuals)
{
    const std::size_t n = s.z.size();
    residuals.resize(n);
    m.squared.resize(n);
    m.absolutePart.resize(n);
    m.relativePart.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double fitted = f.beta[0] + f.beta[1] * f.x[i][1] + f.beta[2] * f.x[i][2];
        const double r = s.w[i] * s.w[i] - fitted;
        const double modelled = fitted > 0.0 ? std::sqrt(fitted) : s.w[i];
        residuals[i] = s.w[i] - modelled;
        m.squared[i] = s.g[i] * r * r;
        // d(w²) = 2w·dw: the variance of a squared diameter, per unit of sa² and of sr².
        m.absolutePart[i] = s.g[i] * 4.0 * modelled * modelled;
        m.relativePart[i] = m.absolutePart[i] * modelled * modelled;
    }
    // With the hat matrix h_ij = √(g_i·g_j)·x_iᵀ·M·x_j (M the normal matrix's inverse), the
    // expectation Σ_j p_ij²·a_j is a_i·(1 − h_ii)² plus the off-diagonal sum
    // Σ_{j≠i} h_ij²·a_j = g_i·(M·x_i)ᵀ·S_a·(M·x_i) − h_ii²·a_i, where S_a = Σ_j g_j·a_j·x_j·x_jᵀ
    // is a moment sum: linear in the number of locations.
    Matrix3 momentsAbsolute{}, momentsRelative{};
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b) {
                const double xx = s.g[j] * f.x[j][a] * f.x[j][b];
                momentsAbsolute[a][b] += xx * m.absolutePart[j];
                momentsRelative[a][b] += xx * m.relativePart[j];
            }
    m.expectAbsolute.assign(n, 0.0);
    m.expectRelative.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        std::array<double, 3> mx{};
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                mx[a] += f.inverse[a][b] * f.x[i][b];
        double leverage = 0.0, quadAbsolute = 0.0, quadRelative = 0.0;
        for (std::size_t a = 0; a < 3; ++a) {
            leverage += f.x[i][a] * mx[a];
            for (std::size_t b = 0; b < 3; ++b) {
                quadAbsolute += mx[a] * momentsAbsolute[a][b] * mx[b];
                quadRelative += mx[a] * momentsRelative[a][b] * mx[b];
            }
        }
        const double h = s.g[i] * leverage;
        const double p = 1.0 - h;
        // The off-diagonal sums cannot be negative; rounding alone would make them so.
        m.expectAbsolute[i] = p * p * m.absolutePart[i] +
                              std::max(s.g[i] * quadAbsolute - h * h * m.absolutePart[i], 0.0);
        m.expectRelative[i] = p * p * m.relativePart[i] +
                              std::max(s.g[i] * quadRelative - h * h * m.relativePart[i], 0.0);
        if (m.expectAbsolute[i] + m.expectRelative[i] <= 0.0)
            m.estimable = false; // a location that alone fixes the fit
    }
}

// The covariance of sa² and sr² as FitNoise solved for them (weights `w`; one kind alone or
// both), with each squared residual's variance 2·E², E its expectation under the fitted model.
void NoiseParameterCovariance(NoiseModel& m, const std::vector<double>& w, bool onlyOneKind)
{
    const std::size_t n = m.squared.size();
    const double unitA = m.expectAbsolute[0], unitR = m.expectRelative[0];
    double normal[2][2] = {}, meat[2][2] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const double x[2] = {m.expectAbsolute[i] / unitA, m.expectRelative[i] / unitR};
        const double expected = m.sa2 * m.expectAbsolute[i] + m.sr2 * m.expectRelative[i];
        const double spread = 2.0 * expected * expected;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                normal[r][c] += w[i] * x[r] * x[c];
                meat[r][c] += w[i] * w[i] * spread * x[r] * x[c];
            }
    }
    double cov[2][2] = {};
    if (onlyOneKind) {
        const int k = m.sr2 > 0.0 ? 1 : 0;
        if (normal[k][k] > 0.0)
            cov[k][k] = meat[k][k] / (normal[k][k] * normal[k][k]);
    } else {
        const double det = normal[0][0] * normal[1][1] - normal[0][1] * normal[1][0];
        if (!(det > 0.0))
            return;
        const double inv[2][2] = {{normal[1][1] / det, -normal[0][1] / det},
                                  {-normal[1][0] / det, normal[0][0] / det}};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 2; ++k)
                    for (int l = 0; l < 2; ++l)
                        cov[r][c] += inv[r][k] * meat[k][l] * inv[l][c];
    }
    const double unit[2] = {unitA, unitR};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            m.parameterCovariance[r][c] = cov[r][c] / (unit[r] * unit[c]);
}

// sa² and sr²: least squares of the two parameters, then once again weighted by the inverse
// square of the expectation (the spread of a squared residual grows with its expectation).
void FitNoise(NoiseModel& m)
{
    const std::size_t n = m.squared.size();
    std::vector<double> weight(n, 1.0);
    std::vector<double> solvedWith;
    bool onlyOneKind = false;
    for (int pass = 0; pass < 2 && m.estimable; ++pass) {
        solvedWith = weight;
        double aa = 0, ar = 0, rr = 0, ay = 0, ry = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double sa = m.expectAbsolute[i] / m.expectAbsolute[0];
            const double sr = m.expectRelative[i] / m.expectRelative[0];
            aa += weight[i] * sa * sa;
            ar += weight[i] * sa * sr;
            rr += weight[i] * sr * sr;
            ay += weight[i] * sa * m.squared[i];
            ry += weight[i] * sr * m.squared[i];
        }
        const double det = aa * rr - ar * ar;
        double a = det > 0.0 ? (ay * rr - ry * ar) / det : -1.0;
        double b = det > 0.0 ? (ry * aa - ay * ar) / det : -1.0;
        if (a < 0.0 || b < 0.0) {
            // One kind alone: the better of the two by the weighted sum of squares.
            const double onlyA = std::max(ay / aa, 0.0), onlyR = std::max(ry / rr, 0.0);
            double costA = 0.0, costR = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double sa = m.expectAbsolute[i] / m.expectAbsolute[0];
                const double sr = m.expectRelative[i] / m.expectRelative[0];
                costA += weight[i] * std::pow(m.squared[i] - onlyA * sa, 2.0);
                costR += weight[i] * std::pow(m.squared[i] - onlyR * sr, 2.0);
            }
            a = costA <= costR ? onlyA : 0.0;
            b = costA <= costR ? 0.0 : onlyR;
            onlyOneKind = true;
        } else {
            onlyOneKind = false;
        }
        m.sa2 = a / m.expectAbsolute[0];
        m.sr2 = b / m.expectRelative[0];
        for (std::size_t i = 0; i < n; ++i) {
            const double expected = m.sa2 * m.expectAbsolute[i] + m.sr2 * m.expectRelative[i];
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
    if (m.estimable && !solvedWith.empty())
        NoiseParameterCovariance(m, solvedWith, onlyOneKind);
}

// The stage stands a little short of each recorded position (whole motor steps): the widths
// belong to the positions it stood at. The coefficients' shift from those known offsets, to
// first order: the fit of the fitted caustic's slope times each offset.
std::array<double, 3> StepShift(const std::vector<float>& positions, const Samples& s,
                                const CentredFit& f)
{
    std::array<double, 3> shift{};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const double offset = StageStandsAt(positions[i]) - static_cast<double>(positions[i]);
        const double slope = (f.beta[1] + 2.0 * f.beta[2] * f.x[i][1]) / f.scale; // d(w²)/dz
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c)
                shift[r] += f.inverse[r][c] * s.g[i] * f.x[i][c] * slope * offset;
    }
    return shift;
}

// The coefficients of z (A, B, C) from those of the centred and scaled variable.
template <typename T> std::array<T, 3> CoefficientsOfZ(const CentredFit& f, T a, T b, T c)
{
    const T C = c / (f.scale * f.scale);
    const T B = b / f.scale - 2.0 * f.centre * C;
    const T A = a - b * (f.centre / f.scale) + C * (f.centre * f.centre);
    return {A, B, C};
}

// The results of the widths corrected for their shortfall in the window, less those of the widths
// as read (in IsoQuantities' order): the fit redone on w / (1 + s). False when the corrected
// widths give no finite results. Counts the locations with a shortfall in `u.fillingLocations`.
bool FillShift(const Samples& s, const CentredFit& f, const std::vector<double>& shortfall,
               bool weighted, const IsoSetup& setup, IsoUncertainty& u,
               std::array<double, kIsoQuantityCount>& shift)
{
    shift.fill(0.0);
    Samples corrected = s;
    for (std::size_t i = 0; i < s.w.size() && i < shortfall.size(); ++i) {
        const double fraction = shortfall[i];
        if (!(fraction < 0.0) || !(fraction > -1.0))
            continue;
        ++u.fillingLocations;
        corrected.w[i] = s.w[i] / (1.0 + fraction);
        corrected.g[i] = weighted ? 1.0 / (corrected.w[i] * corrected.w[i]) : 1.0;
    }
    if (u.fillingLocations == 0)
        return true;
    CentredFit refit;
    if (!FitCentred(corrected, refit))
        return false;
    const auto read = CoefficientsOfZ(f, f.beta[0], f.beta[1], f.beta[2]);
    const auto fixed = CoefficientsOfZ(refit, refit.beta[0], refit.beta[1], refit.beta[2]);
    const auto before = Quantities<double>(read[0], read[1], read[2], setup);
    const auto after = Quantities<double>(fixed[0], fixed[1], fixed[2], setup);
    if (!AllFinite(ToQuantities(after)))
        return false;
    for (std::size_t k = 0; k < shift.size(); ++k)
        shift[k] = after[k] - before[k];
    return true;
}

// The fields of `s` in IsoQuantities' order.
std::array<double*, kIsoQuantityCount> Fields(IsoSigmas& s)
{
    return {&s.m2,
            &s.d0,
            &s.z0,
            &s.theta,
            &s.zr,
            &s.waistBehindLens,
            &s.rayleighBehindLens,
            &s.waistDiameterBehindLens};
}

// The covariance of the centred coefficients: the sandwich of the normal matrix's inverse
// around the modelled variances of the squared diameters.
Matrix3 CentredCovariance(const Samples& s, const CentredFit& f, const NoiseModel& m)
{
    Matrix3 meat{};
    for (std::size_t i = 0; i < s.z.size(); ++i) {
        const double variance = m.sa2 * m.absolutePart[i] + m.sr2 * m.relativePart[i]; // g·var(w²)
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                meat[a][b] += s.g[i] * variance * f.x[i][a] * f.x[i][b];
    }
    Matrix3 covariance{};
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b)
            for (std::size_t k = 0; k < 3; ++k)
                for (std::size_t l = 0; l < 3; ++l)
                    covariance[a][b] += f.inverse[a][k] * meat[k][l] * f.inverse[l][b];
    return covariance;
}

// The noise's covariance of the centred coefficients per unit of sa² and of sr², and the
// covariance of those two as estimated: what each quantity's variance rests on.
struct NoiseParts {
    Matrix3 absolute{}, relative{};
    double parameters[2][2] = {};
    double residualDegrees = 0.0; // n − 3
};

// The degrees of freedom behind a variance a·sa² + b·sr² (Welch–Satterthwaite: twice its square
// over its own variance), at most the residuals' n − 3 and at least kLeastDegreesOfFreedom. A
// quantity that rests on a few locations, as D0 on those near the waist, gets fewer than one
// that all of them fix.
double EffectiveDegrees(double a, double b, const NoiseModel& m, const NoiseParts& parts)
{
    const double variance = a * m.sa2 + b * m.sr2;
    const double spread = a * a * parts.parameters[0][0] + 2.0 * a * b * parts.parameters[0][1] +
                          b * b * parts.parameters[1][1];
    if (!(spread > 0.0) || !(variance > 0.0))
        return parts.residualDegrees;
    return std::clamp(2.0 * variance * variance / spread, kLeastDegreesOfFreedom,
                      std::max(parts.residualDegrees, kLeastDegreesOfFreedom));
}

double Quadratic(const std::array<double, 3>& d, const Matrix3& m)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            sum += d[i] * m[i][j] * d[j];
    return sum;
}

// One standard deviation and the steps' shift of each quantity, from their gradients with
// respect to the centred coefficients, the noise's part scaled by StudentScale for the degrees
// of freedom it was estimated with, the window's shortfall `fill` added; false when one is not
// finite.
bool PropagateSigmas(const std::array<Dual, kIsoQuantityCount>& q, const NoiseModel& noise,
                     const NoiseParts& parts, const std::array<double, 3>& stepShift,
                     const std::array<double, kIsoQuantityCount>& fill, IsoUncertainty& u)
{
    const auto degrees = Fields(u.degreesOfFreedom);
    const auto sigmas = Fields(u.sigma);
    const auto shifts = Fields(u.stepShift);
    const auto fills = Fields(u.fillShift);
    for (std::size_t k = 0; k < q.size(); ++k) {
        double shift = 0.0;
        for (std::size_t i = 0; i < 3; ++i)
            shift += q[k].d[i] * stepShift[i];
        const double perAbsolute = Quadratic(q[k].d, parts.absolute);
        const double perRelative = Quadratic(q[k].d, parts.relative);
        const double variance = perAbsolute * noise.sa2 + perRelative * noise.sr2;
        *degrees[k] = EffectiveDegrees(perAbsolute, perRelative, noise, parts);
        const double student = StudentScale(*degrees[k]);
        *shifts[k] = shift;
        *fills[k] = fill[k];
        // The results stay those of the recorded positions; the steps' shift, a systematic
        // error of known size but left uncorrected, is added to the noise's variance, which
        // alone is estimated and so scaled for its degrees of freedom.
        // The window's shortfall, when given, is one more such error.
        *sigmas[k] = std::sqrt(std::max(variance, 0.0) * student * student + shift * shift +
                               fill[k] * fill[k]);
        if (!std::isfinite(*sigmas[k]))
            return false;
    }
    return true;
}

// Two axes of one noise law at 13 locations each exceed this ratio of their residuals in 1 % of
// records (median 1.06, 95 % below 3.6, over 400 simulated records); an axis whose widths are
// several times noisier than the other's exceeds it by far.
constexpr double kLawsApart = 6.0;

// The other axis's squared residuals and their expectations (appended to `m`), and the degrees
// of freedom they add; 0 when that axis gives no fit its noise could come from.
int AppendOtherAxis(const CParameters& record, int axis, bool weighted, NoiseModel& m)
{
    IsoUncertainty u;
    Samples s;
    CentredFit f;
    if (!TakeSamples(record, axis, weighted, u, s) || !FitCentred(s, f) ||
        u.distinctLocations < kMinimumLocationsForEstimate || StudentScale(u.locations - 3) == 0.0)
        return 0;
    NoiseModel other;
    std::vector<double> residuals;
    ModelNoise(s, f, other, residuals);
    if (!other.estimable)
        return 0;
    for (auto [to, from] :
         {std::pair{&m.squared, &other.squared}, std::pair{&m.absolutePart, &other.absolutePart},
          std::pair{&m.relativePart, &other.relativePart},
          std::pair{&m.expectAbsolute, &other.expectAbsolute},
          std::pair{&m.expectRelative, &other.expectRelative}})
        to->insert(to->end(), from->begin(), from->end());
    return u.locations - 3;
}

// Fits the noise law of `own` (the axis's squared residuals, first in the model) and returns the
// degrees of freedom behind it. Both axes are read by the same detector and converter, so their
// widths follow one noise law, and fitting it to the residuals of both doubles the degrees of
// freedom the σ rests on. Unless the axis's own residuals are larger than the other's beyond
// what chance gives (the ratio of the two axes' mean ratios of squared residual to expectation
// under the shared law above kLawsApart): the axis then keeps a law of its own.
double ShareNoiseLaw(const CParameters& record, int axis, bool weighted, NoiseModel& own)
{
    const std::size_t count = own.squared.size();
    const double ownDegrees = static_cast<double>(count) - 3.0;
    NoiseModel shared = own;
    const int added =
        own.estimable ? AppendOtherAxis(record, axis == 0 ? 1 : 0, weighted, shared) : 0;
    if (added > 0) {
        FitNoise(shared);
        // The mean ratio of each axis's squared residuals to their expectation under the shared
        // law (about 1 each, with a variance of 2 over the count, when the law is theirs).
        double ratio[2] = {}, counted[2] = {};
        for (std::size_t i = 0; i < shared.squared.size(); ++i) {
            const double expected =
                shared.sa2 * shared.expectAbsolute[i] + shared.sr2 * shared.expectRelative[i];
            const int side = i < count ? 0 : 1;
            ratio[side] += expected > 0.0 ? shared.squared[i] / expected : 0.0;
            counted[side] += 1.0;
        }
        const double excess = (ratio[0] / counted[0]) / (ratio[1] / counted[1]);
        if (shared.estimable && excess <= kLawsApart) {
            own.sa2 = shared.sa2;
            own.sr2 = shared.sr2;
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 2; ++c)
                    own.parameterCovariance[r][c] = shared.parameterCovariance[r][c];
            return ownDegrees + added;
        }
    }
    FitNoise(own);
    return ownDegrees;
}

} // namespace

IsoUncertainty EstimateIsoUncertainty(const CParameters& record, int axis, bool weighted,
                                      const std::vector<double>* shortfall)
{
    IsoUncertainty u;
    Samples samples;
    CentredFit fit;
    if (!TakeSamples(record, axis, weighted, u, samples) || !FitCentred(samples, fit))
        return u;
    NoiseModel noise;
    // The noise's variance comes from the residuals' n − 3 degrees of freedom.
    const double student = StudentScale(u.locations - 3);
    noise.estimable = u.distinctLocations >= kMinimumLocationsForEstimate && // noise from fit
                      student > 0.0;
    ModelNoise(samples, fit, noise, u.residuals);
    const double pooledDegrees = ShareNoiseLaw(record, axis, weighted, noise);
    const std::array<double, 3> stepShift = StepShift(record.m_lstPosition, samples, fit);
    const Matrix3 covariance = CentredCovariance(samples, fit, noise);
    NoiseParts parts;
    {
        NoiseModel unit = noise;
        unit.sa2 = 1.0;
        unit.sr2 = 0.0;
        parts.absolute = CentredCovariance(samples, fit, unit);
        unit.sa2 = 0.0;
        unit.sr2 = 1.0;
        parts.relative = CentredCovariance(samples, fit, unit);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                parts.parameters[r][c] = noise.parameterCovariance[r][c];
        parts.residualDegrees = pooledDegrees;
    }

    // Back to the coefficients of z, differentiated with respect to those of v.
    const Dual a = Dual::Input(fit.beta[0], 0);
    const Dual b = Dual::Input(fit.beta[1], 1);
    const Dual c = Dual::Input(fit.beta[2], 2);
    const auto [A, B, C] = CoefficientsOfZ(fit, a, b, c);
    const IsoSetup setup{record.m_fWavelength, record.m_fFocalLength, record.m_fLaserLensDistance,
                         record.m_bWithoutLens};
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
    if (!u.fitted || !noise.estimable)
        return u;
    // A shortfall whose correction leaves no fit makes the results worth nothing: no estimate.
    std::array<double, kIsoQuantityCount> fill{};
    if (shortfall && !FillShift(samples, fit, *shortfall, weighted, setup, u, fill))
        return u;
    u.estimated = PropagateSigmas(q, noise, parts, stepShift, fill, u);
    return u;
}

} // namespace zel
