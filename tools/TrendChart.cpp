/*
 * Reduces stored measurements to what a renderer needs for one quantity on one axis: points in
 * time order, the tightest limits, mean and standard deviation, labels and both axis ranges. The
 * steps build on each other: the statistics need the collected points, and the value range needs
 * the points, limits and statistics. NaN and infinity mark what does not exist, and the range
 * skips them.
 */
#include "tools/TrendChart.h"

#include <algorithm>
#include <cmath>

namespace zel {
namespace {

// An unlisted quantity is labelled with its stored name.
std::string QuantityLabel(const std::string& quantity)
{
    static const std::pair<const char*, const char*> kLabels[] = {
        {"m2", "M²"},         {"d0_um", "D0 (µm)"},       {"d0_mm", "D0 (mm)"},
        {"z0_mm", "z0 (mm)"}, {"theta_mrad", "Θ (mrad)"}, {"zr_mm", "zR (mm)"}};
    for (const auto& [name, label] : kLabels)
        if (quantity == name)
            return label;
    return quantity;
}

} // namespace

TrendChart BuildTrendChart(const std::vector<StoredMeasurement>& measurements,
                           const std::string& laserType, const std::string& quantity,
                           const std::string& axis, const std::vector<QuantityLimit>& limits)
{
    TrendChart chart;
    std::vector<const StoredMeasurement*> ordered;
    for (const StoredMeasurement& m : measurements)
        ordered.push_back(&m);
    // ISO 8601 texts in UTC sort as their times do.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const StoredMeasurement* a, const StoredMeasurement* b) {
                         // Equal times keep their input order because the sort is stable.
                         return a->measuredUtc < b->measuredUtc;
                     });
    // A measurement gives at most one point, its first finite match; one without a match takes no
    // slot on the x axis.
    for (const StoredMeasurement* m : ordered)
        for (const StoredQuantity& q : m->quantities)
            if (q.quantity == quantity && q.axis == axis && std::isfinite(q.value)) {
                chart.points.push_back({m->measuredUtc, q.value, q.sigma, m->verdict == "fail"});
                break;
            }
    for (const QuantityLimit& l : limits)
        if (l.quantity == quantity && (l.axis == axis || l.axis == "both")) {
            // Minima of 1.0 and 1.1 give 1.1, maxima of 1.5 and 1.3 give 1.3. The running limit
            // stays the first argument, so a NaN limit compares false and changes nothing.
            chart.limitMin = std::max(chart.limitMin, l.min);
            chart.limitMax = std::min(chart.limitMax, l.max);
        }

    const std::size_t n = chart.points.size();
    if (n > 0) {
        double sum = 0.0;
        for (const TrendPoint& p : chart.points)
            sum += p.value;
        chart.mean = sum / static_cast<double>(n);
    }
    // Dividing by n - 1 needs two values. For 1.0, 1.2 and 1.4 the mean is 1.2, the squares sum to
    // 0.08 and s is 0.2.
    if (n > 1) {
        double squares = 0.0;
        for (const TrendPoint& p : chart.points)
            squares += (p.value - chart.mean) * (p.value - chart.mean);
        chart.s = std::sqrt(squares / static_cast<double>(n - 1));
    }

    chart.yLabel = QuantityLabel(quantity) + " " + axis;
    chart.title = laserType + ": " + chart.yLabel + ", " + std::to_string(n) +
                  (n == 1 ? " measurement" : " measurements");

    // The value range holds every bar, the finite limits and the ±3 s lines.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    const auto cover = [&](double v) {
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    };
    for (const TrendPoint& p : chart.points) {
        const double bar = std::isfinite(p.sigma) ? std::fabs(p.sigma) : 0.0;
        cover(p.value - bar);
        cover(p.value + bar);
    }
    cover(chart.limitMin);
    cover(chart.limitMax);
    if (std::isfinite(chart.s)) {
        cover(chart.mean - 3 * chart.s);
        cover(chart.mean + 3 * chart.s);
    }
    // With no points and no finite limits nothing was covered, and lo is still infinite.
    if (!std::isfinite(lo)) {
        lo = 0.0;
        hi = 1.0;
    }
    // A range from 0.6 to 1.8 gains 0.06 at each end before NiceRange rounds it.
    const double margin = hi > lo ? 0.05 * (hi - lo) : 0.0;
    chart.y = NiceRange(lo - margin, hi + margin, 6);

    // One slot per measurement, half a slot of room at each end; ticks at whole indices, about
    // eight of them, labelled with the measurement's date.
    chart.x.lo = -0.5;
    chart.x.hi = n > 0 ? static_cast<double>(n) - 0.5 : 0.5;
    // Division rounded up keeps the ticks to eight or fewer: 8 points give step 1 and 8 ticks, 12
    // give step 2 and 6 ticks.
    const std::size_t step = std::max<std::size_t>(1, (n + 7) / 8);
    for (std::size_t i = 0; i < n; i += step)
        chart.x.ticks.push_back(
            {static_cast<double>(i), chart.points[i].measuredUtc.substr(0, 10)});
    return chart;
}

} // namespace zel
