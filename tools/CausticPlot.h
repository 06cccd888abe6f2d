#pragma once
// The geometry of the caustic plot: measured diameters per axis against the stage position, the
// fitted hyperbola, the waist and ±zR' marks, the ISO zones (within zR', beyond 2·zR'), the
// residual strip, the ranges with their ticks, the labels, the legend texts and the title with
// M² ± σ of each axis. Plain C++, computed from the record with the ISO fit's uncertainty; the
// drawing itself is done by zeltool's Qt front end (tools/plot).
#include "record/Parameters.h"
#include "record/ResultsJson.h"

#include <array>
#include <string>
#include <vector>

namespace zel {

struct PlotPoint {
    double x = 0.0; // stage position, mm
    double y = 0.0; // diameter or residual, µm
};

struct PlotTick {
    double value = 0.0;
    std::string label;
};

struct PlotRange {
    double lo = 0.0;
    double hi = 1.0;
    std::vector<PlotTick> ticks; // within [lo, hi], ascending
};

struct CausticSeries {
    int axis = 0; // 0 X, 1 Y
    // The ISO 11146 second-moment widths of the kept profiles, beside the run's own widths.
    bool secondMoment = false;
    bool fitted = false; // the fit exists: fit, waist, zones and residuals are valid
    std::vector<PlotPoint> measured;
    // Per measured point: the beam fills or overfills the head's window there, so its width
    // reads low (the point is marked).
    std::vector<bool> wide;
    std::vector<PlotPoint> fit; // the hyperbola sampled across the x range
    std::vector<PlotPoint> residuals;
    double waistStage = 0.0;    // mm
    double rayleigh = 0.0;      // zR', mm
    std::string measuredLegend; // "X measured"
    std::string fitLegend;      // "X fit, M² 1.316 ± 0.010"
};

// A shaded stretch of the x range; `within`: |z − z0'| ≤ zR', else beyond 2·zR'.
struct PlotZone {
    int series = 0; // index into CausticPlot::series
    bool within = true;
    double lo = 0.0;
    double hi = 0.0;
};

struct CausticPlot {
    std::string title;
    // Lines under the title: per axis its placement verdict (or why there is none), and its
    // window verdict when the beam fills or overfills the head's window somewhere.
    std::vector<std::string> verdicts;
    std::string xLabel = "Stage position (mm)";
    std::string yLabel = "Beam diameter (µm)";
    std::string residualLabel = "Residual (µm)";
    // The figure: its size in logical pixels of 1/96 inch (the text keeps its size in those), and
    // the resolution of a PNG (pixels = logical × dpi / 96).
    double width = 1000.0;
    double height = 700.0;
    double dpi = 96.0;
    PlotRange x, y, residual;
    std::vector<CausticSeries> series;
    std::vector<PlotZone> zones;
};

// The width the record keeps for a location whose axis was not measured.
inline constexpr float kWidthNotMeasured = -1.0f;

// Round steps of 1, 2 or 5 × 10^k giving about `wanted` ticks; the range widened to whole steps.
// An empty or reversed range is widened around its value first.
PlotRange NiceRange(double lo, double hi, int wanted);

// The plot of the axes chosen (`x`, `y`; at least one) of the record's ISO data, fitted as the
// analysis fits it (weighted by 1/w² when `weighted`). Locations without a measured width are
// left out. `samples` points per hyperbola.
CausticPlot BuildCausticPlot(const CParameters& record, bool weighted, bool x, bool y,
                             int samples = 240);

// The same plot with a second set of series per axis: the same fit on `secondMoments` (µm per
// location, as SecondMomentWidths gives them), drawn beside the run's widths.
CausticPlot BuildCausticPlot(const CParameters& record, bool weighted, bool x, bool y,
                             const std::array<std::vector<float>, 2>& secondMoments,
                             int samples = 240);

} // namespace zel
