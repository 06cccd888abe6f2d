#include "record/SecondMomentWidth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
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

SecondMomentWidthResult IsoSecondMomentWidth(std::span<const float> positions,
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

} // namespace zel
