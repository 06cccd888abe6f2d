/*
 * Turns one sampled slit profile into numbers: a dark level and its noise from the outer samples,
 * then widths, centroid, peak and area of a section of the samples. A caller estimates the
 * baseline first and passes it to Section, which cuts out a position range as views on the
 * caller's arrays; the measuring functions then work on that section. AutomaticRoi chains the same
 * steps, feeding each window's centroid and second-moment width into the next. Nothing is kept
 * between calls, and NaN carries a missing value from one step to the next.
 */
#include "sim/profiler/ProfileAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Position where the amplitude crosses `level` between sample `inner` (at or above it) and
// sample `outer` (below it).
double Crossing(const ProfileSection& s, std::size_t inner, std::size_t outer, double level)
{
    // Since yi is at or above the level and yo below it, the divisor is positive. With yo = 10 at
    // 100, yi = 30 at 102 and a level of 15, the result is 100 + 5/20 × 2 = 100.5.
    const double yi = s.data[inner], yo = s.data[outer];
    const double xi = s.positions[inner], xo = s.positions[outer];
    return xo + (level - yo) / (yi - yo) * (xi - xo);
}

} // namespace

namespace {

// The samples EstimateBaseline averages: `edge` at each end.
std::size_t EdgeCount(std::size_t n, double edgeFraction)
{
    const std::size_t edge = static_cast<std::size_t>(static_cast<double>(n) * edgeFraction);
    // With n = 1000 and a fraction of 0.05 each end gives 50 samples. n must not be 0: the upper
    // bound would fall below the lower one, which std::clamp does not allow. Both callers return
    // before that.
    return std::clamp<std::size_t>(edge, 1, (n + 1) / 2);
}

} // namespace

double EstimateBaseline(std::span<const float> data, double edgeFraction)
{
    if (data.empty())
        return kNaN;
    const std::size_t n = data.size();
    const std::size_t edge = EdgeCount(n, edgeFraction);
    double sum = 0.0;
    for (std::size_t i = 0; i < edge; ++i)
        sum += data[i] + data[n - 1 - i];
    return sum / static_cast<double>(2 * edge);
}

double EstimateBaselineNoise(std::span<const float> data, double edgeFraction)
{
    const double mean = EstimateBaseline(data, edgeFraction);
    if (std::isnan(mean))
        return kNaN;
    const std::size_t n = data.size();
    const std::size_t edge = EdgeCount(n, edgeFraction);
    double sum = 0.0;
    for (std::size_t i = 0; i < edge; ++i) {
        const double a = data[i] - mean, b = data[n - 1 - i] - mean;
        sum += a * a + b * b;
    }
    return std::sqrt(sum / static_cast<double>(2 * edge));
}

SampleSpan SamplesInRange(std::span<const float> positions, PositionRange range)
{
    const auto lo = std::lower_bound(positions.begin(), positions.end(), range.start,
                                     [](float p, double v) { return p < v; });
    // Starting the second search at lo keeps last from falling below first, so a reversed range
    // gives a count of 0 rather than a wrapped one. Positions 1, 2, 3, 4 with the range 2 to 3
    // give [1, 3).
    const auto hi =
        std::upper_bound(lo, positions.end(), range.end, [](double v, float p) { return v < p; });
    return {static_cast<std::size_t>(lo - positions.begin()),
            static_cast<std::size_t>(hi - positions.begin())};
}

ProfileSection Section(std::span<const float> data, std::span<const float> positions,
                       PositionRange range, double baseline)
{
    // Arrays of different length are cut to the shorter one, so that both views share the same
    // indices.
    const std::size_t n = std::min(data.size(), positions.size());
    const SampleSpan span = SamplesInRange(positions.first(n), range);
    return {data.subspan(span.first, span.Count()), positions.subspan(span.first, span.Count()),
            baseline};
}

double PeakAboveBaseline(const ProfileSection& s)
{
    if (s.data.empty())
        return kNaN;
    return *std::max_element(s.data.begin(), s.data.end()) - s.baseline;
}

double PeakPosition(const ProfileSection& s)
{
    if (s.data.empty())
        return kNaN;
    return s.positions[std::max_element(s.data.begin(), s.data.end()) - s.data.begin()];
}

namespace {

// The outermost crossings of the clip level; false when there is no level to cross.
bool ClipCrossings(const ProfileSection& s, double clipPercent, double& x0, double& x1)
{
    const double peak = PeakAboveBaseline(s);
    // The comparisons are negated so that a NaN peak, from an empty section, is refused too. A
    // positive peak and a clip below 100 put the level under the largest sample, which is what
    // stops both loops below without an index check.
    if (!(peak > 0.0) || !(clipPercent > 0.0 && clipPercent < 100.0))
        return false;
    // A baseline of 100 and a largest sample of 1100 put the 13.5 % level at 235.
    const double level = s.baseline + clipPercent / 100.0 * peak;
    const std::size_t n = s.data.size();
    std::size_t left = 0;
    while (s.data[left] < level)
        ++left;
    std::size_t right = n - 1;
    while (s.data[right] < level)
        --right;
    x0 = left == 0 ? s.positions[0] : Crossing(s, left, left - 1, level);
    x1 = right == n - 1 ? s.positions[n - 1] : Crossing(s, right, right + 1, level);
    return true;
}

} // namespace

double ClipLevelWidth(const ProfileSection& s, double clipPercent)
{
    double x0 = 0.0, x1 = 0.0;
    return ClipCrossings(s, clipPercent, x0, x1) ? x1 - x0 : kNaN;
}

double Centroid(const ProfileSection& s)
{
    double s0 = 0.0, s1 = 0.0;
    for (std::size_t i = 0; i < s.data.size(); ++i) {
        // Samples below the baseline keep their negative weight, so noise around the dark level
        // tends to cancel. When the sum is small, this can also put the centroid outside the
        // section's positions.
        const double v = s.data[i] - s.baseline;
        s0 += v;
        s1 += v * s.positions[i];
    }
    return s0 > 0.0 ? s1 / s0 : kNaN;
}

double SecondMomentWidth(const ProfileSection& s)
{
    const double c = Centroid(s);
    if (std::isnan(c))
        return kNaN;
    double s0 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < s.data.size(); ++i) {
        const double v = s.data[i] - s.baseline;
        const double dx = s.positions[i] - c;
        s0 += v;
        s2 += v * dx * dx;
    }
    // Centroid has already found s0 positive. s2 can still be zero or negative, because samples
    // below the baseline far from the centroid weigh heavily through the squared distance.
    return s2 > 0.0 ? 4.0 * std::sqrt(s2 / s0) : kNaN;
}

double Integral(const ProfileSection& s)
{
    const std::size_t n = s.data.size();
    if (n < 2)
        return kNaN;
    double sum = 0.0;
    for (float v : s.data)
        sum += v - s.baseline;
    // The mean step between the end positions, which takes the grid to be even.
    const double spacing = (s.positions[n - 1] - s.positions[0]) / static_cast<double>(n - 1);
    return sum * spacing;
}

PositionRange AutomaticRoi(std::span<const float> data, std::span<const float> positions,
                           double baseline, PositionRange aperture)
{
    // The moments of the whole aperture are dominated by noise and baseline error far from a
    // small beam, so the first window comes from the 13.5 % crossings, found on the profile
    // averaged over a few samples: single samples of strong noise far from the beam cross the
    // level too, and the outermost crossings would then span the whole aperture.
    const std::size_t n = data.size();
    // 4096 samples give half = 4, a window of 9 samples; below 1024 samples nothing is averaged.
    const std::size_t half = n / 1024;
    std::vector<float> smoothed(data.begin(), data.end());
    if (half > 0) {
        double sum = 0.0;
        std::size_t lo = 0, hi = 0; // the window [lo, hi)
        for (std::size_t i = 0; i < n; ++i) {
            for (; hi < std::min(n, i + half + 1); ++hi)
                sum += data[hi];
            for (; lo + half < i; ++lo)
                sum -= data[lo];
            // The window is shorter near the ends, hence the division by its actual count: with
            // half = 4 the first sample is the mean of 5.
            smoothed[i] = static_cast<float>(sum / static_cast<double>(hi - lo));
        }
    }
    double x0 = 0.0, x1 = 0.0;
    if (!ClipCrossings(Section(smoothed, positions, aperture, baseline), 13.5, x0, x1))
        return aperture;
    const auto around = [&](double centre, double width) {
        return PositionRange{std::max(aperture.start, centre - 1.5 * width),
                             std::min(aperture.end, centre + 1.5 * width)};
    };
    // The floor on the width keeps the first window open when the crossings nearly coincide.
    // Crossings at 4900 and 5100 give the window 4700 to 5300.
    PositionRange roi = around(0.5 * (x0 + x1), std::max(x1 - x0, 1e-3 * aperture.Length()));
    for (int round = 0; round < 10; ++round) {
        // The rounds measure the raw samples, as averaging would widen the beam.
        const ProfileSection s = Section(data, positions, roi, baseline);
        const double c = Centroid(s);
        const double w = SecondMomentWidth(s);
        if (std::isnan(c) || std::isnan(w))
            break;
        const PositionRange next = around(c, w);
        // A centroid far outside the aperture leaves no window after clipping; the last usable one
        // then stands.
        if (!(next.end > next.start))
            break;
        const bool settled =
            std::abs(next.start - roi.start) < 1e-3 * w && std::abs(next.end - roi.end) < 1e-3 * w;
        roi = next;
        if (settled)
            break;
    }
    return roi;
}

} // namespace zel
