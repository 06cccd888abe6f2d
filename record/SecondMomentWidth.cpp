#include "record/SecondMomentWidth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

namespace zel {

namespace {

constexpr int kMaxIterations = 60;
constexpr double kTolerance = 1e-5;        // of the width, for width and centroid
constexpr std::size_t kMinWingSamples = 8; // outside the window, for the dark level
constexpr std::size_t kMinBeamSamples = 10;

SecondMomentWidthResult Refuse(std::string why, int iterations = 0)
{
    SecondMomentWidthResult r;
    r.refusal = std::move(why);
    r.iterations = iterations;
    return r;
}

struct Moments {
    double sum = 0.0;
    double centroid = 0.0;
    double variance = 0.0;
};

Moments Within(std::span<const float> x, std::span<const float> y, std::size_t first,
               std::size_t last, double baseline)
{
    Moments m;
    double s1 = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        const double v = y[i] - baseline;
        m.sum += v;
        s1 += v * x[i];
    }
    if (!(m.sum > 0.0)) {
        return m;
    }
    m.centroid = s1 / m.sum;
    double s2 = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        const double dx = x[i] - m.centroid;
        s2 += (y[i] - baseline) * dx * dx;
    }
    m.variance = s2 / m.sum;
    return m;
}

// The relative standard deviation of 4σ within [first, last) about `centroid` with `variance`,
// for independent noise of each sample with the spread of the wings about `baseline`. The
// variance estimate V = Σ v·d² / Σ v moves by Σ n·(d² − V) / Σ v for noise n in the window, and
// by −b·Σ (d² − V) / Σ v for an error b of the dark level, whose own variance is the wings'
// spread over their count.
double RelativeWidthSigma(std::span<const float> x, std::span<const float> y, std::size_t first,
                          std::size_t last, double baseline, const Moments& m)
{
    const std::size_t n = x.size();
    double wingSquares = 0.0;
    std::size_t wings = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i >= first && i < last) {
            continue;
        }
        const double v = y[i] - baseline;
        wingSquares += v * v;
        ++wings;
    }
    if (wings < 2 || !(m.sum > 0.0) || !(m.variance > 0.0)) {
        return 0.0;
    }
    const double noise = wingSquares / static_cast<double>(wings - 1);
    double fourth = 0.0, second = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        const double dx = x[i] - m.centroid;
        const double e = dx * dx - m.variance;
        fourth += e * e;
        second += e;
    }
    const double varianceOfVariance =
        noise * (fourth + second * second / static_cast<double>(wings)) / (m.sum * m.sum);
    // Values near the float range's ends can overflow the sums: no precision is then known.
    const double relative = 0.5 * std::sqrt(varianceOfVariance) / m.variance;
    return std::isnan(relative) ? std::numeric_limits<double>::infinity() : relative;
}

} // namespace

namespace {

// The procedure on one profile as it stands.
SecondMomentWidthResult MomentsOfProfile(std::span<const float> positions,
                                         std::span<const float> amplitudes)
{
    const std::size_t n = std::min(positions.size(), amplitudes.size());
    if (n < kMinProfileSamples) {
        char text[96];
        std::snprintf(text, sizeof text, "the profile is too short (%zu samples, at least %zu)", n,
                      kMinProfileSamples);
        return Refuse(text);
    }
    const auto x = positions.first(n);
    const auto y = amplitudes.first(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || (i > 0 && !(x[i] > x[i - 1]))) {
            return Refuse("the profile's positions do not ascend or a value is not a number");
        }
    }
    // The first dark level from the outer 5 % of the darker end (a cut beam lights the other),
    // the first window the whole profile.
    const std::size_t edge = std::max<std::size_t>(2, n / 20);
    double left = 0.0, right = 0.0;
    for (std::size_t i = 0; i < edge; ++i) {
        left += y[i];
        right += y[n - 1 - i];
    }
    double baseline = std::min(left, right) / static_cast<double>(edge);
    // Over the whole aperture the noise would swamp the second moment: the first window is
    // twice the span where the profile, smoothed over five samples, exceeds 10 % of its peak.
    std::vector<double> smooth(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = i < 2 ? 0 : i - 2, b = std::min(n, i + 3);
        double sum = 0.0;
        for (std::size_t k = a; k < b; ++k) {
            sum += y[k];
        }
        smooth[i] = sum / static_cast<double>(b - a) - baseline;
    }
    const double peak = *std::max_element(smooth.begin(), smooth.end());
    if (!(peak > 0.0)) {
        return Refuse("the profile holds no beam above its dark level");
    }
    std::size_t first = 0, last = n;
    {
        std::size_t lo = 0, hi = n - 1;
        while (smooth[lo] < 0.1 * peak) {
            ++lo;
        }
        while (smooth[hi] < 0.1 * peak) {
            --hi;
        }
        const double mid = 0.5 * (x[lo] + x[hi]), half = std::max(x[hi] - x[lo], x[1] - x[0]);
        first =
            static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), mid - half) - x.begin());
        last =
            static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), mid + half) - x.begin());
    }
    // The iteration maps a window to the next (its dark level comes from the window's wings), so
    // it ends in a fixed window or, with noise, in a cycle of a few windows whose edges swap
    // samples; a cycle's results are averaged.
    struct Round {
        std::size_t first, last;
        double width, centroid, baseline;
    };
    std::vector<Round> rounds;
    for (int iteration = 1; iteration <= kMaxIterations; ++iteration) {
        const Moments m = Within(x, y, first, last, baseline);
        if (!(m.sum > 0.0) || !(m.variance > 0.0)) {
            return Refuse("the profile holds no beam above its dark level", iteration);
        }
        const double width = 4.0 * std::sqrt(m.variance);
        const bool still = !rounds.empty() &&
                           std::fabs(width - rounds.back().width) <= kTolerance * width &&
                           std::fabs(m.centroid - rounds.back().centroid) <= kTolerance * width;
        rounds.push_back({first, last, width, m.centroid, baseline});
        // The window of three widths about the centroid; the dark level from outside it.
        const double lo = m.centroid - 1.5 * width, hi = m.centroid + 1.5 * width;
        const bool cut = lo < x[0] || hi > x[n - 1];
        first = static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), lo) - x.begin());
        last = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), hi) - x.begin());
        const std::size_t wings = first + (n - last);
        // A window met before, with its dark level from its wings (from the second round on).
        std::size_t cycleStart = rounds.size();
        for (std::size_t k = 1; k < rounds.size(); ++k) {
            if (rounds[k].first == first && rounds[k].last == last) {
                cycleStart = k;
                break;
            }
        }
        if (still) {
            cycleStart = rounds.size() - 1;
        }
        if (cycleStart < rounds.size()) {
            if (cut || wings < kMinWingSamples) {
                return Refuse("the integration window (three widths about the centroid) reaches "
                              "beyond the profile: the beam is cut",
                              iteration);
            }
            if (last - first < kMinBeamSamples) {
                return Refuse("too few samples across the beam", iteration);
            }
            SecondMomentWidthResult r;
            r.ok = true;
            const double count = static_cast<double>(rounds.size() - cycleStart);
            for (std::size_t k = cycleStart; k < rounds.size(); ++k) {
                r.diameter += rounds[k].width / count;
                r.centroid += rounds[k].centroid / count;
                r.baseline += rounds[k].baseline / count;
            }
            r.iterations = iteration;
            r.relativeSigma = RelativeWidthSigma(x, y, first, last, r.baseline, m);
            return r;
        }
        if (last - first < 3) {
            return Refuse("too few samples across the beam", iteration);
        }
        if (wings >= kMinWingSamples) {
            double sum = 0.0;
            for (std::size_t i = 0; i < first; ++i) {
                sum += y[i];
            }
            for (std::size_t i = last; i < n; ++i) {
                sum += y[i];
            }
            baseline = sum / static_cast<double>(wings);
        }
    }
    return Refuse("the width does not converge", kMaxIterations);
}

// The counts cannot fall below 0: where the dark level lies within a few noise deviations of
// 0, the lowest readings are held at 0 and every sample reads high on average by what the
// floor holds back. Far from the beam that excess raises the dark level taken from the wings,
// while in the beam it fades as the beam's light lifts the readings off the floor: the beam's
// outer parts then read low against the dark level, and so does the width (by 0.5 % at a noise
// of 1 % of full scale over a dark level of 1 %, the same size as the width's noise). The
// expected reading of a true level μ under noise s is F(μ) = μ·Φ(μ/s) + s·φ(μ/s), whatever the
// number of revolutions averaged; each sample's excess F(μ) − μ is taken off, μ from the
// profile smoothed over a tenth of the width (at least the dark level).
struct Floor {
    double level = 0.0; // the true dark level
    double noise = 0.0; // of one reading
};

double NormalDensity(double t)
{
    return std::exp(-0.5 * t * t) / std::sqrt(2.0 * std::numbers::pi);
}

double NormalProbability(double t)
{
    return 0.5 * std::erfc(-t / std::sqrt(2.0));
}

double HeldMean(double mu, double s)
{
    const double t = mu / s;
    return mu * NormalProbability(t) + s * NormalDensity(t);
}

double HeldVariance(double mu, double s)
{
    const double t = mu / s;
    const double mean = HeldMean(mu, s);
    return (mu * mu + s * s) * NormalProbability(t) + mu * s * NormalDensity(t) - mean * mean;
}

// Beyond this many noise deviations above 0 the floor holds back nothing a width could show.
constexpr double kFloorReach = 6.0;

// The true dark level and the noise of one reading from the wings' mean and variance (of the
// mean of `revolutions` readings); false when the wings give no such pair or the floor is out
// of reach.
bool FloorUnderWings(double mean, double variance, int revolutions, Floor& floor)
{
    const double single = variance * std::max(revolutions, 1);
    if (!(mean > 0.0) || !(single > 0.0) || !std::isfinite(mean) || !std::isfinite(single)) {
        return false;
    }
    double mu = mean, s = std::sqrt(single);
    if (mu > kFloorReach * s) {
        return false;
    }
    for (int round = 0; round < 100; ++round) {
        const double heldVariance = HeldVariance(mu, s);
        const double p = NormalProbability(mu / s);
        if (!(heldVariance > 0.0) || !(p > 1e-6)) {
            return false;
        }
        const double nextS = s * std::sqrt(single / heldVariance);
        const double nextMu = mu + (mean - HeldMean(mu, s)) / p;
        const bool settled = std::fabs(nextMu - mu) <= 1e-9 * s && std::fabs(nextS - s) <= 1e-9 * s;
        mu = nextMu;
        s = nextS;
        if (!std::isfinite(mu) || !std::isfinite(s) || !(s > 0.0)) {
            return false;
        }
        if (settled) {
            break;
        }
    }
    floor = {mu, s};
    return mu <= kFloorReach * s;
}

// The level μ ≥ floor.level whose expected reading is `reading`.
double LevelOfReading(double reading, const Floor& floor)
{
    double lo = floor.level, hi = std::max(reading, floor.level);
    if (!(reading > HeldMean(lo, floor.noise))) {
        return lo;
    }
    for (int round = 0; round < 60 && hi - lo > 1e-6 * floor.noise; ++round) {
        const double mid = 0.5 * (lo + hi);
        (HeldMean(mid, floor.noise) < reading ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The profile less each sample's excess over its true level, or empty when the floor holds back
// nothing (the dark level far above 0, or no wings to tell).
std::vector<float> LiftedOffFloor(std::span<const float> x, std::span<const float> y,
                                  const SecondMomentWidthResult& first, int revolutions)
{
    const std::size_t n = std::min(x.size(), y.size());
    // Counts below 0 say that nothing holds them there.
    if (std::any_of(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n),
                    [](float v) { return v < 0.0f; })) {
        return {};
    }
    const double lo = first.centroid - 1.5 * first.diameter;
    const double hi = first.centroid + 1.5 * first.diameter;
    double sum = 0.0, squares = 0.0;
    std::size_t wings = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] >= lo && x[i] <= hi) {
            continue;
        }
        sum += y[i];
        squares += static_cast<double>(y[i]) * y[i];
        ++wings;
    }
    if (wings < kMinWingSamples) {
        return {};
    }
    const double mean = sum / static_cast<double>(wings);
    const double variance = std::max(squares - sum * mean, 0.0) / static_cast<double>(wings - 1);
    Floor floor;
    if (!FloorUnderWings(mean, variance, revolutions, floor)) {
        return {};
    }
    // The smoothing's half-width in samples: a twentieth of the width.
    const double spacing = (x[n - 1] - x[0]) / static_cast<double>(n - 1);
    const std::size_t half =
        std::max<std::size_t>(2, static_cast<std::size_t>(0.05 * first.diameter / spacing));
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        prefix[i + 1] = prefix[i] + y[i];
    }
    const double reach = floor.level + kFloorReach * floor.noise;
    std::vector<float> lifted(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = i < half ? 0 : i - half, b = std::min(n, i + half + 1);
        const double smooth = (prefix[b] - prefix[a]) / static_cast<double>(b - a);
        if (smooth > reach) {
            continue;
        }
        const double level = LevelOfReading(smooth, floor);
        lifted[i] = static_cast<float>(y[i] - (HeldMean(level, floor.noise) - level));
    }
    return lifted;
}

} // namespace

namespace {

// The width as the profile reads it (`plain`) and with what the floor holds back put back
// (`lifted`, not ok when the floor holds back nothing).
void PlainAndLifted(std::span<const float> positions, std::span<const float> amplitudes,
                    int revolutions, SecondMomentWidthResult& plain,
                    SecondMomentWidthResult& lifted)
{
    plain = MomentsOfProfile(positions, amplitudes);
    lifted = SecondMomentWidthResult{};
    if (!plain.ok) {
        return;
    }
    const std::vector<float> put = LiftedOffFloor(positions, amplitudes, plain, revolutions);
    if (!put.empty()) {
        lifted = MomentsOfProfile(positions, put);
    }
}

} // namespace

SecondMomentWidthResult IsoSecondMomentWidth(std::span<const float> positions,
                                             std::span<const float> amplitudes, int revolutions)
{
    SecondMomentWidthResult plain, lifted;
    PlainAndLifted(positions, amplitudes, revolutions, plain, lifted);
    return lifted.ok ? lifted : plain;
}

double FloorShortfall(std::span<const float> positions, std::span<const float> amplitudes,
                      int revolutions)
{
    SecondMomentWidthResult plain, lifted;
    PlainAndLifted(positions, amplitudes, revolutions, plain, lifted);
    if (!lifted.ok || !(lifted.diameter > 0.0)) {
        return 0.0;
    }
    return std::min(plain.diameter / lifted.diameter - 1.0, 0.0);
}

} // namespace zel
