/*
 * Describes a beam as an incoherent sum of Hermite-Gauss and Laguerre-Gauss modes: reads and
 * writes the list as text, and gives its M², its intensity and its profile behind a slit. Powers
 * are relative, since the sums are divided by the total, so a list must not be empty when it is
 * evaluated. SlitShape integrates the intensity along the slit by Gauss–Hermite quadrature and
 * stores a normalised table; Density then only interpolates in it.
 */
#include "sim/optics/ModeBeam.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace zel {

namespace {

// Exact below degree 80. With indices up to 9 the highest degree along the slit is 54, from the
// Laguerre-Gauss mode 9,9: 2 · (2 · 9 + 9).
constexpr int kQuadratureNodes = 40;

// Nodes and weights of Gauss–Hermite quadrature, ∫ e^(−x²) f(x) dx ≈ Σ wᵢ f(xᵢ), exact for
// polynomials below degree 2n; Newton's method on the orthonormal Hermite recurrence.
struct Quadrature {
    std::vector<double> x;
    std::vector<double> w;
};

// The roots lie symmetrically about 0, so only half are searched, from the largest inwards, and
// mirrored. The starting guesses for Newton's method build on roots already found, so the order of
// the loop matters.
Quadrature GaussHermite(int n)
{
    Quadrature q;
    q.x.resize(static_cast<std::size_t>(n));
    q.w.resize(static_cast<std::size_t>(n));
    const double piToMinusQuarter = 1.0 / std::sqrt(std::sqrt(std::numbers::pi));
    // Lives outside the loop because a guess starts from the root before it.
    double z = 0.0;
    for (int i = 0; i < (n + 1) / 2; ++i) {
        const auto at = [&q](int k) { return q.x[static_cast<std::size_t>(k)]; };
        if (i == 0) {
            z = std::sqrt(2.0 * n + 1.0) - 1.85575 * std::pow(2.0 * n + 1.0, -0.16667);
        } else if (i == 1) {
            z -= 1.14 * std::pow(static_cast<double>(n), 0.426) / z;
        } else if (i == 2) {
            z = 1.86 * z - 0.86 * at(0);
        } else if (i == 3) {
            z = 1.91 * z - 0.91 * at(1);
        } else {
            z = 2.0 * z - at(i - 2);
        }
        double derivative = 1.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            // Starts from the orthonormal polynomial of degree 0. After the loop p1 holds degree n
            // and p2 degree n − 1, which the derivative needs.
            double p1 = piToMinusQuarter, p2 = 0.0;
            for (int j = 0; j < n; ++j) {
                const double p3 = p2;
                p2 = p1;
                p1 = z * std::sqrt(2.0 / (j + 1.0)) * p2 - std::sqrt(j / (j + 1.0)) * p3;
            }
            derivative = std::sqrt(2.0 * n) * p2;
            const double step = p1 / derivative;
            z -= step;
            if (std::fabs(step) <= 1e-14) {
                break;
            }
        }
        const auto lo = static_cast<std::size_t>(i), hi = static_cast<std::size_t>(n - 1 - i);
        q.x[lo] = z;
        q.x[hi] = -z;
        // The weight comes from the derivative at the root, taken from the last Newton step.
        q.w[lo] = q.w[hi] = 2.0 / (derivative * derivative);
    }
    return q;
}

const Quadrature& Nodes()
{
    // Computed on first use; the language makes concurrent first calls wait for one
    // initialisation.
    static const Quadrature q = GaussHermite(kQuadratureNodes);
    return q;
}

// Physicists' Hermite polynomial H_n(x).
double Hermite(int n, double x)
{
    // Climbs by H(k+1) = 2x H(k) − 2k H(k−1). For n = 2 and x = 1 that is 2 · 2 − 2 · 1 = 2.
    double h0 = 1.0, h1 = 2.0 * x;
    if (n == 0) {
        return h0;
    }
    for (int k = 1; k < n; ++k) {
        const double h2 = 2.0 * x * h1 - 2.0 * k * h0;
        h0 = h1;
        h1 = h2;
    }
    return h1;
}

// Generalised Laguerre polynomial L_p^l(x).
double Laguerre(int p, int l, double x)
{
    // Climbs by the three-term recurrence in p. For p = 2, l = 0 and x = 1 the start values are 1
    // and 0, and the result is −0.5.
    double l0 = 1.0, l1 = 1.0 + l - x;
    if (p == 0) {
        return l0;
    }
    for (int k = 1; k < p; ++k) {
        const double l2 = ((2.0 * k + 1.0 + l - x) * l1 - (k + l) * l0) / (k + 1.0);
        l0 = l1;
        l1 = l2;
    }
    return l1;
}

double Factorial(int n)
{
    // A double, as p + l can reach 18 and 18! does not fit a 32-bit integer. Both 0 and 1 give 1.
    double f = 1.0;
    for (int k = 2; k <= n; ++k) {
        f *= k;
    }
    return f;
}

double TotalPower(const std::vector<BeamMode>& modes)
{
    double sum = 0.0;
    for (const BeamMode& m : modes) {
        sum += m.power;
    }
    return sum;
}

// The mode's intensity (unit power) without the common factor exp(−2u²/wu² − 2v²/wv²).
double ModePolynomial(const BeamMode& mode, double u, double v, double wu, double wv)
{
    if (mode.family == BeamMode::Family::hermiteGauss) {
        const double hu = Hermite(mode.first, std::numbers::sqrt2 * u / wu);
        const double hv = Hermite(mode.second, std::numbers::sqrt2 * v / wv);
        // Divides by 2^(m+n) m! n!, the growth of the Hermite polynomials, so that modes of
        // different order carry the same unit power.
        const double norm =
            (2.0 / std::numbers::pi) / (wu * wv * std::ldexp(1.0, mode.first + mode.second) *
                                        Factorial(mode.first) * Factorial(mode.second));
        return norm * hu * hu * hv * hv;
    }
    // The sign of l turns only the phase, so the intensity needs just its size.
    const int p = mode.first, l = std::abs(mode.second);
    const double rho = 2.0 * (u * u / (wu * wu) + v * v / (wv * wv));
    const double lag = Laguerre(p, l, rho);
    const double norm = 2.0 * Factorial(p) / (std::numbers::pi * Factorial(p + l) * wu * wv);
    // At the centre rho is 0; std::pow(0, 0) is 1, so modes with l = 0 keep their central peak
    // while the others vanish there.
    return norm * std::pow(rho, l) * lag * lag;
}

} // namespace

// Reads items such as "10:0.3, LG01:1" separated by commas. The result is gathered in `parsed` and
// handed over only at the end, so `modes` is unchanged on failure.
bool ParseModes(std::string_view text, std::vector<BeamMode>& modes, std::string& error)
{
    std::vector<BeamMode> parsed;
    std::size_t from = 0;
    // Equality is let in so that an empty text, or the nothing after a trailing comma, passes
    // through once as an empty item and is refused.
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        std::string item(text.substr(from, comma - from));
        // A blank item has no such character: npos erases it whole, and in the next line npos + 1
        // wraps to 0, which is harmless on the empty string.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        from = comma + 1;
        BeamMode mode;
        std::size_t at = 0;
        if (item.size() >= 2 &&
            (item[0] == 'L' || item[0] == 'l' || item[0] == 'H' || item[0] == 'h')) {
            const char f = static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])));
            const char g = static_cast<char>(std::toupper(static_cast<unsigned char>(item[1])));
            if ((f == 'L' || f == 'H') && g == 'G') {
                mode.family =
                    f == 'L' ? BeamMode::Family::laguerreGauss : BeamMode::Family::hermiteGauss;
                at = 2;
            }
        }
        const std::size_t colon = item.find(':');
        // The colon's place is tested first; it proves that both index characters exist before
        // they are read.
        const bool digits = colon == at + 2 && std::isdigit(static_cast<unsigned char>(item[at])) &&
                            std::isdigit(static_cast<unsigned char>(item[at + 1]));
        if (!digits) {
            error = "'" + item +
                    "' is not a mode: two index digits (HG or LG before them), ':' "
                    "and its relative power, as 10:0.3";
            return false;
        }
        mode.first = item[at] - '0';
        mode.second = item[at + 1] - '0';
        const std::string power = item.substr(colon + 1);
        char* end = nullptr;
        errno = 0;
        mode.power = std::strtod(power.c_str(), &end);
        // The end pointer catches trailing characters as in "0.3x", errno a number out of range,
        // and the finite test the words inf and nan that strtod accepts.
        if (power.empty() || errno != 0 || end != power.c_str() + power.size() ||
            !std::isfinite(mode.power) || mode.power <= 0.0) {
            error = "'" + item + "': the relative power must be a positive number";
            return false;
        }
        parsed.push_back(mode);
        if (comma == text.size()) {
            break;
        }
    }
    modes = std::move(parsed);
    return true;
}

// Hermite-Gauss modes go without a prefix, as ParseModes takes that family by default. Powers keep
// six significant digits, so a list read back may differ slightly.
std::string ModesToText(const std::vector<BeamMode>& modes)
{
    std::string text;
    for (const BeamMode& m : modes) {
        char item[64];
        std::snprintf(item, sizeof item, "%s%s%d%d:%.6g", text.empty() ? "" : ",",
                      m.family == BeamMode::Family::laguerreGauss ? "LG" : "", m.first, m.second,
                      m.power);
        text += item;
    }
    return text;
}

double ModeSumM2(const std::vector<BeamMode>& modes, int beamAxis)
{
    double sum = 0.0;
    for (const BeamMode& m : modes) {
        // A Hermite-Gauss mode has 2m + 1 on its own axis, a Laguerre-Gauss mode 2p + |l| + 1 on
        // both. Modes 00 and 10 of equal power give (1 + 3) / 2 = 2 on axis 0 and 1 on axis 1.
        const int order = m.family == BeamMode::Family::hermiteGauss
                              ? 2 * (beamAxis == 0 ? m.first : m.second)
                              : 2 * m.first + std::abs(m.second);
        sum += m.power * (order + 1.0);
    }
    return sum / TotalPower(modes);
}

double ModeSumIntensity(const std::vector<BeamMode>& modes, double u, double v, double wu,
                        double wv)
{
    double sum = 0.0;
    for (const BeamMode& m : modes) {
        sum += m.power * ModePolynomial(m, u, v, wu, wv);
    }
    // The modes share their radii, so the exponential is a common factor and is applied once after
    // the sum.
    return sum / TotalPower(modes) * std::exp(-2.0 * (u * u / (wu * wu) + v * v / (wv * wv)));
}

void HeadAxisOnBeam(int headAxis, double rotationRad, double& pu, double& pv)
{
    // Head x = u cos α − v sin α, head y = u sin α + v cos α.
    pu = headAxis == 0 ? std::cos(rotationRad) : std::sin(rotationRad);
    pv = headAxis == 0 ? -std::sin(rotationRad) : std::cos(rotationRad);
}

SlitShape::SlitShape(const std::vector<BeamMode>& modes, int headAxis, double rotationRad,
                     double radiusRatio)
{
    double pu = 0.0, pv = 0.0;
    HeadAxisOnBeam(headAxis, rotationRad, pu, pv);
    const double qu = -pv, qv = pu; // along the slit
    const double wu = 1.0, wv = radiusRatio;
    // The variances on the two beam axes add, weighted by the squared projections; a fundamental
    // of radius w has σ = w / 2. Only the ratio of the radii counts, as the table is in units of
    // σ.
    const double sigma = 0.5 * std::sqrt(pu * pu * ModeSumM2(modes, 0) * wu * wu +
                                         pv * pv * ModeSumM2(modes, 1) * wv * wv);
    // Along the slit the integrand is a polynomial times exp(−(a t² + b t + c)).
    const double a = 2.0 * (qu * qu / (wu * wu) + qv * qv / (wv * wv));
    const Quadrature& q = Nodes();
    m_table.assign(kPoints, 0.0);
    const double step = 2.0 * kSpan / (kPoints - 1);
    // The intensity is even in (u, v), so the profile is even in s.
    for (int j = kPoints / 2; j < kPoints; ++j) {
        const double s = (-kSpan + j * step) * sigma;
        const double b = 4.0 * s * (pu * qu / (wu * wu) + pv * qv / (wv * wv));
        // Completing the square puts the nodes around the maximum of the Gaussian along this line,
        // which lies off t = 0 when the beam is turned and its radii differ.
        const double t0 = -b / (2.0 * a);
        double sum = 0.0;
        for (std::size_t i = 0; i < q.x.size(); ++i) {
            const double t = t0 + q.x[i] / std::sqrt(a);
            const double u = pu * s + qu * t, v = pv * s + qv * t;
            // The quadrature weights already contain e^(−x²), while the intensity brings its own
            // exponential; the factor e^(x²) takes the doubled one out again.
            sum += q.w[i] * std::exp(q.x[i] * q.x[i]) * ModeSumIntensity(modes, u, v, wu, wv);
        }
        // Dividing by √a undoes the substitution for t, and σ turns a density per length into one
        // per unit of σ. The value is written to both mirrored places; with an odd kPoints the
        // middle one is its own mirror.
        m_table[static_cast<std::size_t>(j)] = m_table[static_cast<std::size_t>(kPoints - 1 - j)] =
            sum / std::sqrt(a) * sigma;
    }
    // The trapezoid sum is the exact area under the straight lines that Density draws between
    // points, so the interpolated profile integrates to 1 over the table's span, the cut-off tails
    // included in the scaling.
    double area = 0.0;
    for (int j = 0; j + 1 < kPoints; ++j) {
        area += 0.5 *
                (m_table[static_cast<std::size_t>(j)] + m_table[static_cast<std::size_t>(j + 1)]) *
                step;
    }
    for (double& v : m_table) {
        v /= area;
    }
    // Searched over the table because the maximum need not be central: a lone 10 mode has a dark
    // line at the centre of its own axis.
    m_peak = *std::max_element(m_table.begin(), m_table.end());
}

double SlitShape::Density(double t) const
{
    if (m_table.empty()) {
        return m_peak * std::exp(-0.5 * t * t);
    }
    // Written as a negation so that NaN also ends here, before it is turned into an index.
    if (!(std::fabs(t) < kSpan)) {
        return 0.0;
    }
    const double step = 2.0 * kSpan / (kPoints - 1);
    const double u = (t + kSpan) / step;
    // Rounding just inside the upper end may give the last point's index; holding k one below
    // keeps k + 1 within the table.
    const auto k = std::min(static_cast<std::size_t>(u), static_cast<std::size_t>(kPoints - 2));
    const double f = u - static_cast<double>(k);
    return m_table[k] + f * (m_table[k + 1] - m_table[k]);
}

} // namespace zel
