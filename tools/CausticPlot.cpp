/*
 * Turns a measurement record into everything a drawing routine needs: series, fitted curves,
 * shaded zones, axis ranges with ticks, and texts. Both public entry points go through one builder
 * that works in two passes. The first pass collects points, fits each axis and grows the data
 * limits. The second samples the curves and clips the zones, and can only run once the x range is
 * final. Positions are kept in stage coordinates, while the fit works in distances behind the
 * lens, so the lens offset is added or subtracted at each crossing.
 */
#include "tools/CausticPlot.h"

#include "record/DocumentData.h"
#include "record/IsoQuality.h"
#include "record/Placement.h"
#include "record/ResultsJson.h"
#include "record/WindowVerdict.h"
#include "tools/ResultsText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zel {

namespace {

// The step decides the decimals, so all labels of an axis share one precision: 0.5 gives one
// decimal, 0.05 two, 20 none. The 1e-9 keeps a power of ten whose logarithm comes out slightly low
// from gaining a digit.
std::string TickLabel(double value, double step)
{
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    char text[48];
    // Repeated addition can leave a tiny remainder where the tick should be zero; without the
    // clamp it could print as a negative zero.
    std::snprintf(text, sizeof text, "%.*f", decimals,
                  std::fabs(value) < step * 1e-6 ? 0.0 : value);
    return text;
}

} // namespace

// For 0 to 97 with 6 wanted, the raw step is 16.17 and the magnitude 10, so the step becomes 20
// and the range 0 to 100 with six ticks.
PlotRange NiceRange(double lo, double hi, int wanted)
{
    // One bound that is infinite or not a number discards both, because the logarithm and the tick
    // loop below need finite values.
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        lo = 0.0;
        hi = 1.0;
    }
    if (hi < lo)
        std::swap(lo, hi);
    // A single value such as 5 becomes 4 to 6; without this the raw step would be zero and its
    // logarithm infinite.
    if (hi - lo < 1e-12) {
        const double pad = std::max(std::fabs(lo) * 0.1, 1.0);
        lo -= pad;
        hi += pad;
    }
    const double raw = (hi - lo) / std::max(wanted, 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    // The raw step is below ten magnitudes, so the last multiplier catches what 5 does not cover:
    // 6 becomes 10.
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= raw)
            break;
    }
    PlotRange range;
    // The small tolerances keep a bound that already lies on a whole step from being pushed one
    // step further by rounding.
    range.lo = std::floor(lo / step + 1e-9) * step;
    range.hi = std::ceil(hi / step - 1e-9) * step;
    // The margin keeps the last tick when the accumulated sum ends slightly above the upper bound.
    for (double v = range.lo; v <= range.hi + step * 1e-6; v += step)
        range.ticks.push_back({v, TickLabel(v, step)});
    return range;
}

namespace {

// A null `secondMoments` gives one series per chosen axis; otherwise each axis gets a second
// series, fitted from the same positions with the widths replaced.
CausticPlot BuildPlot(const CParameters& run, bool weighted, bool x, bool y,
                      const std::array<std::vector<float>, 2>* secondMoments, int samples)
{
    CausticPlot plot;
    const double offset = run.m_fLensScanHeadDistance;
    double xlo = std::numeric_limits<double>::infinity(), xhi = -xlo;
    double ymax = 0.0, rmax = 0.0;
    std::string title = "Caustic";
    std::vector<std::array<double, 3>> coefficients;
    CParameters moments;
    if (secondMoments != nullptr) {
        moments = run;
        moments.m_lstWidth[0] = (*secondMoments)[0];
        moments.m_lstWidth[1] = (*secondMoments)[1];
    }
    // The run's own series come first, X before Y, then the second-moment ones. Title, verdicts
    // and zones are taken from the first set alone.
    for (int set = 0; set < (secondMoments != nullptr ? 2 : 1); ++set)
        for (int axis = 0; axis < 2; ++axis) {
            if ((axis == 0 && !x) || (axis == 1 && !y))
                continue;
            const CParameters& record = set == 0 ? run : moments;
            CausticSeries s;
            s.axis = axis;
            s.secondMoment = set == 1;
            const std::string label =
                std::string(axis == 0 ? "X" : "Y") + (set == 1 ? " second moments" : "");
            const char* name = label.c_str();
            const std::vector<float>& widths = record.m_lstWidth[axis];
            DocumentData judged;
            judged.m_params = record;
            const WindowCheck window = CheckIsoWindow(judged, axis);
            for (std::size_t i = 0; i < record.m_lstPosition.size() && i < widths.size(); ++i) {
                // Written as a negated comparison so that NaN is dropped along with zero and the
                // negative marker of an unmeasured width.
                if (!(widths[i] > 0.0f))
                    continue;
                s.measured.push_back({record.m_lstPosition[i], widths[i]});
                // Pushed together with the measured point, so both lists share an index although
                // skipped locations leave gaps in `i`.
                s.wide.push_back(set == 0 && i < window.perWidth.size() &&
                                 (window.perWidth[i] == WindowFit::fills ||
                                  window.perWidth[i] == WindowFit::overfills));
                xlo = std::min(xlo, static_cast<double>(record.m_lstPosition[i]));
                xhi = std::max(xhi, static_cast<double>(record.m_lstPosition[i]));
                ymax = std::max(ymax, static_cast<double>(widths[i]));
            }
            // The curve only where the analysis itself gives results: the double-precision fit of
            // the estimate may find a hyperbola in data whose results the analysis refuses.
            const CParameters axisRecord = MeasuredLocationsOf(record, axis);
            DocumentData doc;
            doc.m_params = axisRecord;
            doc.m_params.m_wMode = doc.m_wCurrentMode = kModeIso;
            const std::int32_t code = doc.FitAxis(static_cast<std::uint16_t>(axis), weighted);
            // The profiler's widths carry their shortfall where the beam fills the window.
            const IsoAxisQuality q = set == 0
                                         ? AssessIsoAxisInWindow(judged, axisRecord, axis, weighted)
                                         : AssessIsoAxis(axisRecord, axis, weighted);
            const IsoUncertainty& u = q.uncertainty;
            // Both the estimate and the analysis must succeed; the waist, residuals, curve and
            // zones below all depend on this flag.
            s.fitted = u.fitted && !FitFailed(code);
            s.measuredLegend = std::string(name) + " measured";
            if (s.fitted) {
                s.waistStage = u.values.waistBehindLens - offset;
                s.rayleigh = u.values.rayleighBehindLens;
                s.fitLegend = std::string(name) + " fit, M² " +
                              ValueWithSigma(u.values.m2, u.sigma.m2, u.estimated, 3);
                // The first axis shown follows a colon and a second one a comma, so a plot of Y
                // alone still reads "Caustic: Y ...".
                if (set == 0)
                    title += std::string(axis == 0 || !x ? ": " : ",  ") + name + " M² " +
                             ValueWithSigma(u.values.m2, u.sigma.m2, u.estimated, 3);
                const PlacementCheck& pc = q.placement;
                if (set == 0)
                    plot.verdicts.push_back(std::string(name) + ": " + PlacementVerdictText(pc) +
                                            " (" + std::to_string(pc.locations) +
                                            " locations: " + std::to_string(pc.withinRayleigh) +
                                            " within zR', " + std::to_string(pc.beyondTwoRayleigh) +
                                            " beyond 2·zR')");
                // The range holds the fitted waist, not only the points.
                xlo = std::min(xlo, s.waistStage);
                xhi = std::max(xhi, s.waistStage);
                // Residuals are scaled from mm to µm and their distances moved back to stage
                // positions; the largest magnitude sets the residual strip's range.
                for (std::size_t i = 0; i < u.residuals.size(); ++i) {
                    const double r = u.residuals[i] * 1000.0;
                    s.residuals.push_back({u.distances[i] - offset, r});
                    rmax = std::max(rmax, std::fabs(r));
                }
            } else {
                s.fitLegend = std::string(name) + ": no fit (code " + std::to_string(code) + ")";
                if (set == 0) {
                    title += std::string(axis == 0 || !x ? ": " : ",  ") + name + " no fit";
                    plot.verdicts.push_back(std::string(name) + ": no fit (code " +
                                            std::to_string(code) + "), so no placement verdict");
                }
            }
            if (set == 0 && window.fills + window.overfills > 0)
                plot.verdicts.push_back(std::string(name) + " window: " +
                                        WindowVerdictText(window, "location") + " (marked)");
            // Pushed for failed fits too, since the second pass looks up coefficients by series
            // index.
            coefficients.push_back({u.coefficients[0], u.coefficients[1], u.coefficients[2]});
            plot.series.push_back(std::move(s));
        }
    plot.title = title;
    plot.xLabel = "Stage position (mm; the lens is " + Fixed(offset, 1) + " mm before 0)";
    plot.yLabel = std::string("Focused beam diameter behind the lens (µm, ") +
                  (run.m_nBeamWidthMethod == kWidthSlit ? "13.5 % clip" : "4σ") +
                  (secondMoments != nullptr ? "; hollow: second moments" : "") + ")";
    // With no usable point the limits are still infinite, so an empty plot shows a default
    // stretch.
    if (!std::isfinite(xlo)) {
        xlo = 0.0;
        xhi = 500.0;
    }
    // Five percent on each side, at least 1 mm. The default 0 to 500 becomes -25 to 525, which the
    // rounding widens to -100 to 600 in steps of 100.
    const double pad = std::max((xhi - xlo) * 0.05, 1.0);
    plot.x = NiceRange(xlo - pad, xhi + pad, 8);

    for (std::size_t k = 0; k < plot.series.size(); ++k) {
        CausticSeries& s = plot.series[k];
        if (!s.fitted)
            continue;
        const auto [A, B, C] = coefficients[k];
        for (int i = 0; i < samples; ++i) {
            // Dividing by `samples - 1` puts the first and last points on the two ends of the
            // range, so `samples` must be at least 2.
            const double stage = plot.x.lo + (plot.x.hi - plot.x.lo) * i / (samples - 1);
            const double z = stage + offset;
            // The hyperbola gives the squared diameter in mm² as a quadratic in the distance
            // behind the lens. Where it dips to zero or below, the curve is drawn at zero, as the
            // root would not exist.
            const double d2 = A + B * z + C * z * z;
            const double d = d2 > 0.0 ? std::sqrt(d2) * 1000.0 : 0.0;
            s.fit.push_back({stage, d});
            ymax = std::max(ymax, d);
        }
        // Clips a stretch to the visible range and drops it when nothing remains. With the waist
        // at 200, zR' 50 and a range of 0 to 500, the zones are 150 to 250, 0 to 100 and 300 to
        // 500; the gaps between stay unshaded.
        const auto zone = [&](bool within, double lo, double hi) {
            lo = std::max(lo, plot.x.lo);
            hi = std::min(hi, plot.x.hi);
            if (hi > lo)
                plot.zones.push_back({static_cast<int>(k), within, lo, hi});
        };
        if (s.secondMoment)
            continue; // the zones are those of the run's own widths
        zone(true, s.waistStage - s.rayleigh, s.waistStage + s.rayleigh);
        zone(false, plot.x.lo, s.waistStage - 2.0 * s.rayleigh);
        zone(false, s.waistStage + 2.0 * s.rayleigh, plot.x.hi);
    }
    // Starts at zero and leaves 5 % headroom above the highest point or curve sample; the fallback
    // of 1 covers a plot without data.
    plot.y = NiceRange(0.0, ymax > 0.0 ? ymax * 1.05 : 1.0, 6);
    // Symmetric limits keep zero in the middle: a largest residual of 2 gives ±2.2, rounded to ±4
    // in steps of 2.
    const double r = rmax > 0.0 ? rmax * 1.1 : 1.0;
    plot.residual = NiceRange(-r, r, 4);
    return plot;
}

} // namespace

CausticPlot BuildCausticPlot(const CParameters& record, bool weighted, bool x, bool y, int samples)
{
    return BuildPlot(record, weighted, x, y, nullptr, samples);
}

CausticPlot BuildCausticPlot(const CParameters& record, bool weighted, bool x, bool y,
                             const std::array<std::vector<float>, 2>& secondMoments, int samples)
{
    return BuildPlot(record, weighted, x, y, &secondMoments, samples);
}

} // namespace zel
