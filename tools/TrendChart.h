#pragma once
// The control chart of one stored quantity of a laser type: its values in the order they were
// measured, each with its ±σ bar, the type's limits on that quantity and axis (when it has any),
// and the mean with its ±3 s lines (s the sample standard deviation). Plain C++ from the store's
// measurements; zeltool's Qt front end (tools/plot) draws it.
#include "store/StoredMeasurement.h"
#include "store/Verdict.h"
#include "tools/CausticPlot.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace zel {

struct TrendPoint {
    std::string measuredUtc;
    double value = 0.0;
    double sigma = std::numeric_limits<double>::quiet_NaN(); // NaN: no bar
    bool failed = false;                                     // the stored verdict is "fail"
};

struct TrendChart {
    std::string title;  // "HeNe-633: M² x, 12 measurements"
    std::string yLabel; // "M² x"
    std::string xLabel = "Measurement (oldest first)";
    std::vector<TrendPoint> points; // oldest first
    // The tightest limits on the quantity and axis; infinite where the type sets none.
    double limitMin = -std::numeric_limits<double>::infinity();
    double limitMax = std::numeric_limits<double>::infinity();
    // Mean and sample standard deviation of the values; s is NaN below two values.
    double mean = std::numeric_limits<double>::quiet_NaN();
    double s = std::numeric_limits<double>::quiet_NaN();
    PlotRange x, y; // x in points' indices (0-based), its ticks labelled with dates
    double width = 1000.0, height = 600.0, dpi = 96.0;
};

// The chart of `quantity` on `axis` ("x" or "y") from `measurements` (any order; those without
// the quantity are left out) with the type's `limits`.
TrendChart BuildTrendChart(const std::vector<StoredMeasurement>& measurements,
                           const std::string& laserType, const std::string& quantity,
                           const std::string& axis, const std::vector<QuantityLimit>& limits);

// Draws `chart` into `path`; false with the reason when it cannot.
using TrendRenderer =
    std::function<bool(const TrendChart& chart, const std::string& path, std::string& error)>;

} // namespace zel
