/*
 * Judges how much of the scan head's window a beam fills and how far its widths read low because
 * of it. A window is chosen first, then each width becomes a fill fraction, corrected by a
 * Gaussian fit to its kept profile, by the level of its wings, or by inverting a measured
 * shortfall table. The fractions are sorted into fits, fills and overfills for the verdict texts,
 * and the shortfalls go on to the ISO fit's uncertainty. Fractions are of the window and
 * shortfalls are relative errors of zero or less, while the tables hold percent.
 */
#include "record/WindowVerdict.h"

#include "record/SecondMomentWidth.h"

#include "record/DocumentData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace zel {

namespace {

// The extremes are searched for, so the positions need not be in order. Null, fewer than two
// samples or a span that is not positive and finite gives 0, which callers read as no span.
double Span(const float* positions, std::size_t count)
{
    if (!positions || count < 2)
        return 0.0;
    const auto [lo, hi] = std::minmax_element(positions, positions + count);
    const double span = static_cast<double>(*hi) - static_cast<double>(*lo);
    return std::isfinite(span) && span > 0.0 ? span : 0.0;
}

std::string Percent(double fraction)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", 100.0 * fraction);
    return text;
}

// The ends are compared after rounding, so 0.412 and 0.414 print as "41 %" and not as "41–41 %".
std::string Range(double lo, double hi)
{
    const std::string a = Percent(lo), b = Percent(hi);
    return a == b ? a + " %" : a + "–" + b + " %";
}

} // namespace

WindowFit JudgeWidthInWindow(double widthUm, double windowUm)
{
    // The negated comparisons catch NaN as well as zero and negative values.
    if (!(windowUm > 0.0) || !(widthUm > 0.0) || !std::isfinite(widthUm))
        return WindowFit::unknown;
    const double fraction = widthUm / windowUm;
    // Both limits belong to the higher class: in a 9000 µm window, 3600 µm already fills and 4500
    // µm already overfills.
    if (fraction >= kWindowOverfillsFrom)
        return WindowFit::overfills;
    return fraction >= kWindowFillsFrom ? WindowFit::fills : WindowFit::fits;
}

WindowCheck CheckWidthsInWindow(const std::vector<double>& widthsUm, double windowUm,
                                const std::vector<bool>* wingsReach)
{
    WindowCheck c;
    c.windowUm = windowUm > 0.0 ? windowUm : 0.0;
    bool anyLarge = false;
    for (std::size_t i = 0; i < widthsUm.size(); ++i) {
        const double w = widthsUm[i];
        WindowFit fit = JudgeWidthInWindow(w, c.windowUm);
        // Wings only raise a verdict. A width that already overfills is left out of `wingsReach`,
        // and an unknown one stays unknown because it has no fraction to report.
        if (wingsReach && i < wingsReach->size() && (*wingsReach)[i] && fit != WindowFit::unknown &&
            fit != WindowFit::overfills) {
            fit = WindowFit::overfills;
            ++c.wingsReach;
        }
        // Unknown widths are stored too, so that entry i of `perWidth` still belongs to width i.
        c.perWidth.push_back(fit);
        if (fit == WindowFit::unknown)
            continue;
        const double fraction = w / c.windowUm;
        c.largestFraction = std::max(c.largestFraction, fraction);
        c.fits += fit == WindowFit::fits ? 1 : 0;
        c.fills += fit == WindowFit::fills ? 1 : 0;
        c.overfills += fit == WindowFit::overfills ? 1 : 0;
        // The first large width sets the minimum, since the initial 0 would otherwise win every
        // comparison. A width raised by its wings can bring this below 0.40.
        if (fit != WindowFit::fits) {
            c.lowestFraction = anyLarge ? std::min(c.lowestFraction, fraction) : fraction;
            anyLarge = true;
        }
        // The comparison relies on the enum running from unknown to overfills in rising severity;
        // reordering its values would break it.
        if (c.worst == WindowFit::unknown || static_cast<int>(fit) > static_cast<int>(c.worst))
            c.worst = fit;
    }
    return c;
}

// Returns µm, and any `axis` other than 0 is taken as Y. The result is always positive, because
// the fallback is never narrower than the standard head's window.
double ScanWindowUm(const DocumentData& doc, int axis, const char** source)
{
    const int a = axis == 0 ? 0 : 1;
    const CParameters& p = doc.m_params;
    const char* from = "the head's window during the run";
    double window = doc.m_fHeadWindowUm[a];
    // The stored head window counts only when its stamp equals the measurement's own time, so a
    // window noted for a different measurement is not applied to this record.
    if (!(window > 0.0) || doc.m_dHeadWindowStamp != p.m_dtMeasurement.m_dt) {
        // Taking the smaller of the recorded count and the vector's size keeps Span within the
        // data.
        const std::size_t stored =
            std::min<std::size_t>(p.m_nProfilePoints[a], p.m_pfProfilePosition[a].size());
        const double span = Span(p.m_pfProfilePosition[a].data(), stored);
        window = std::max(span, kStandardHeadWindowUm);
        from = span > kStandardHeadWindowUm ? "the stored profile's window"
                                            : "the standard head's window";
    }
    if (source)
        *source = from;
    return window;
}

double PlanningWindowMm(const DocumentData* doc, double givenMm, std::string& source)
{
    if (givenMm > 0.0) {
        source = "the given window";
        return givenMm;
    }
    double window = 0.0;
    // A null document skips the loop and leaves the window at 0 for the fallback below. On equal
    // windows X's source is kept, because only a strictly narrower Y replaces it.
    for (int a = 0; doc != nullptr && a < 2; ++a) {
        const char* from = "";
        const double implied = ScanWindowUm(*doc, a, &from) / 1000.0;
        if (window <= 0.0 || implied < window) {
            window = implied;
            source = from;
        }
    }
    if (!(window > 0.0)) {
        window = kStandardHeadWindowUm / 1000.0;
        source = "the standard head's window";
    }
    return window;
}

WindowCheck CheckIsoWindow(const DocumentData& doc, int axis)
{
    const int a = axis == 0 ? 0 : 1;
    const char* source = "";
    const double window = ScanWindowUm(doc, a, &source);
    const std::vector<float>& widths = doc.m_params.m_lstWidth[a];
    // The run's profiles: a location whose wings reached the window's ends overfills it,
    // whatever its width says.
    const std::vector<bool>& wings = doc.m_isoWingsReach[a];
    // Flags from another run, or a list that does not have one flag per width, would mark the
    // wrong locations, so they are then ignored.
    const bool withWings = doc.m_dHeadWindowStamp == doc.m_params.m_dtMeasurement.m_dt &&
                           wings.size() == widths.size();
    // Each width stands for the beam as judged from its profile (JudgeIsoFill): the width that
    // reads low at the window's edge would understate how far the beam fills it.
    std::vector<double> judged(widths.begin(), widths.end());
    const std::vector<FillJudgement> fills = JudgeIsoFill(doc, doc.m_params, a);
    // The larger value is kept, so the judgement can widen a width but not narrow it. With no
    // judgements, as for a record with image crops, the widths stay as read.
    for (std::size_t i = 0; i < fills.size() && i < judged.size(); ++i)
        if (fills[i].fraction > 0.0)
            judged[i] = std::max(judged[i], fills[i].fraction * window);
    WindowCheck c = CheckWidthsInWindow(judged, window, withWings ? &wings : nullptr);
    c.source = source;
    return c;
}

WindowCheck CheckRayleighWindow(const DocumentData& doc, int axis)
{
    const int a = axis == 0 ? 0 : 1;
    const CParameters& p = doc.m_params;
    const char* source = "";
    const double window = ScanWindowUm(doc, a, &source);
    const double w0 = p.m_fRayWaistWidth[a];
    // An angle in mrad times a length in mm gives µm, the unit of the window. The factor 50.0
    // below is the far point's distance in mm.
    const double focal = static_cast<double>(p.m_fFocalDivergence[a]) * p.m_fFocalLength;
    const double spread = 50.0 * static_cast<double>(p.m_fRayDivergence[a]);
    // Diameters along a beam add in quadrature: a 200 µm waist with 10 mrad spreads by 500 µm over
    // 50 mm, giving √(200² + 500²) ≈ 539 µm.
    const double far = std::sqrt(w0 * w0 + spread * spread);
    // Each as full as the beam whose width reads so (FillOfReadWidth): the values come from
    // widths that read low where the beam fills the window.
    std::vector<double> widths = {focal, w0, w0 * std::sqrt(2.0), far};
    // Widths from image crops are left as they are, since the table describes a scanning head's
    // window. For the others the correction can only widen.
    for (double& w : widths)
        if (doc.m_imageCrops.locations.empty() && window > 0.0 && w > 0.0)
            w = std::max(w, FillOfReadWidth(w / window, p.m_nBeamWidthMethod) * window);
    WindowCheck c = CheckWidthsInWindow(widths, window);
    c.source = source;
    return c;
}

std::string WindowVerdictText(const WindowCheck& c, const char* what)
{
    if (c.worst == WindowFit::unknown)
        return "window not known";
    if (c.worst == WindowFit::fits)
        return "the beam stays within " + Percent(c.largestFraction) + " % of the head's window";
    // Widths that fit or are unknown are not counted, so the number can be smaller than the number
    // of locations.
    const int large = c.fills + c.overfills;
    std::string text = std::to_string(large) + " " + what + (large == 1 ? "" : "s") + ": ";
    // Here `overfills` is 0, because one overfilling width would have made that the worst verdict.
    if (c.worst == WindowFit::fills)
        return text + "the beam fills " + Range(c.lowestFraction, c.largestFraction) +
               " of the head's window; widths there read up to 0.6 % low";
    return text + "the beam overfills the head's window (" +
           Range(c.lowestFraction, c.largestFraction) + ")" +
           (c.wingsReach > 0 ? ", its wings reaching the window's ends" : "") +
           "; widths there read low";
}

double ProfileWingLevel(const float* a, std::size_t n, double* noise)
{
    if (noise)
        *noise = 0.0;
    // 34 is the smallest count whose 3 % band holds a sample: 34 · 3 / 100 is 1 in integer
    // arithmetic, while 33 gives 0 and the band means would divide by zero.
    if (!a || n < 34)
        return 0.0;
    const auto [lo, hi] = std::minmax_element(a, a + n);
    const double height = static_cast<double>(*hi) - static_cast<double>(*lo);
    // A flat profile has no height to scale by, and one with an infinite or NaN height cannot be
    // judged.
    if (!(height > 0.0) || !std::isfinite(height))
        return 0.0;
    // With 300 samples the band is 9: samples 9–17 are compared with 0–8 on the left, and 282–290
    // with 291–299 on the right.
    const std::size_t band = n * 3 / 100;
    const auto mean = [a](std::size_t from, std::size_t count) {
        double sum = 0.0;
        for (std::size_t i = from; i < from + count; ++i)
            sum += a[i];
        return sum / static_cast<double>(count);
    };
    // Each difference is taken inner less outer, so it is positive where the profile still falls
    // towards its end. The larger one counts, since a beam off centre may reach only one end.
    const double left = mean(band, band) - mean(0, band);
    const double right = mean(n - 2 * band, band) - mean(n - band, band);
    if (noise) {
        // The scatter of the outer samples about their band's mean, both ends pooled; the
        // difference of two band means has √2 times the error of one.
        const double ml = mean(0, band), mr = mean(n - band, band);
        double squares = 0.0;
        for (std::size_t i = 0; i < band; ++i) {
            squares += (a[i] - ml) * (a[i] - ml);
            squares += (a[n - 1 - i] - mr) * (a[n - 1 - i] - mr);
        }
        const double sd = std::sqrt(squares / static_cast<double>(2 * band - 2));
        *noise = sd * std::sqrt(2.0 / static_cast<double>(band)) / height;
    }
    return std::max(left, right) / height;
}

bool WingsReachTheEnds(const float* amplitudes, std::size_t count)
{
    double noise = 0.0;
    const double level = ProfileWingLevel(amplitudes, count, &noise);
    // The noise test keeps scatter from passing as a wing: a level of 0.003 clears 0.002 but is
    // rejected when its noise is 0.001, as 0.003 is below 0.004.
    return level >= kWingLevelReaches && level >= 4.0 * noise;
}

namespace {

// Solves the 4 × 4 system m·x = r by Gaussian elimination with partial pivoting; false when it
// is singular.
bool Solve4(double m[4][4], double r[4], double x[4])
{
    // Elimination works in place and destroys both `m` and `r`, so callers must pass copies of
    // anything they need again.
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int i = c + 1; i < 4; ++i)
            if (std::fabs(m[i][c]) > std::fabs(m[pivot][c]))
                pivot = i;
        // The negated form also stops on a NaN pivot.
        if (!(std::fabs(m[pivot][c]) > 1e-300))
            return false;
        // The right-hand side must follow its row, or the equations no longer match.
        std::swap(m[c], m[pivot]);
        std::swap(r[c], r[pivot]);
        for (int i = c + 1; i < 4; ++i) {
            const double f = m[i][c] / m[c][c];
            for (int k = c; k < 4; ++k)
                m[i][k] -= f * m[c][k];
            r[i] -= f * r[c];
        }
    }
    // Back substitution runs from the last unknown up, because row c needs the values of x after
    // c.
    for (int c = 3; c >= 0; --c) {
        double v = r[c];
        for (int k = c + 1; k < 4; ++k)
            v -= m[c][k] * x[k];
        x[c] = v / m[c][c];
    }
    return true;
}

} // namespace

double GaussianProfileDiameter(const float* positions, const float* amplitudes, std::size_t count,
                               double* misfit)
{
    if (misfit)
        *misfit = 0.0;
    if (!positions || !amplitudes || count < 34)
        return 0.0;
    // About a thousand samples are plenty for four parameters.
    const std::size_t step = std::max<std::size_t>(1, count / 1000);
    // 5000 samples are thinned by 5 to 1000, while 1999 give a step of 1 and are all kept.
    std::vector<double> x, y;
    for (std::size_t i = 0; i < count; i += step) {
        // One NaN or infinity would spoil every sum of the fit, so such a profile gives no
        // diameter.
        if (!std::isfinite(positions[i]) || !std::isfinite(amplitudes[i]))
            return 0.0;
        x.push_back(positions[i]);
        y.push_back(amplitudes[i]);
    }
    const std::size_t n = x.size();
    const double span = x.back() - x.front();
    if (!(span > 0.0))
        return 0.0;
    const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
    // Start: the lowest sample as the dark level, the highest as the peak, the radius from the
    // samples above half the peak.
    double p[4] = {*lo, *hi - *lo, x[static_cast<std::size_t>(hi - y.begin())], 0.0};
    if (!(p[1] > 0.0))
        return 0.0;
    std::size_t above = 0;
    for (const double v : y)
        above += v - p[0] > 0.5 * p[1] ? 1 : 0;
    // A Gaussian's full width at half height is 1.1774 times its 1/e² radius. With 200 of 1000
    // samples above half over 9000 µm, that width is 1802 µm and the radius starts at 1530 µm. The
    // lower bound of a fiftieth of the span keeps a single spike from starting the fit with a tiny
    // radius.
    p[3] = std::max(static_cast<double>(above) * span / static_cast<double>(n - 1), span / 50.0) /
           1.1774;
    // Sum of squared residuals for a trial set of parameters. It divides by q[3], so the radius
    // must not be 0.
    const auto cost = [&](const double q[4]) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = (x[i] - q[2]) / q[3];
            const double e = y[i] - q[0] - q[1] * std::exp(-2.0 * t * t);
            sum += e * e;
        }
        return sum;
    };
    // Levenberg-Marquardt on the dark level, the peak, the centre and the 1/e² radius.
    double lambda = 1e-3;
    double current = cost(p);
    for (int iteration = 0; iteration < 60; ++iteration) {
        // `jj` and `jr` gather the normal equations of the linearised fit. `g` holds the model's
        // derivatives by dark level, peak, centre and radius, in the order of `p`.
        double jj[4][4] = {}, jr[4] = {};
        for (std::size_t i = 0; i < n; ++i) {
            const double t = (x[i] - p[2]) / p[3];
            const double e = std::exp(-2.0 * t * t);
            const double g[4] = {1.0, e, p[1] * e * 4.0 * t / p[3], p[1] * e * 4.0 * t * t / p[3]};
            const double r = y[i] - p[0] - p[1] * e;
            for (int a = 0; a < 4; ++a) {
                jr[a] += g[a] * r;
                for (int b = 0; b < 4; ++b)
                    jj[a][b] += g[a] * g[b];
            }
        }
        bool improved = false;
        // A rejected step is retried from the same sums with ten times the damping, which makes it
        // shorter and closer to plain descent.
        for (int tries = 0; tries < 10 && !improved; ++tries) {
            double m[4][4], r[4], d[4];
            for (int a = 0; a < 4; ++a) {
                for (int b = 0; b < 4; ++b)
                    m[a][b] = jj[a][b];
                // Damping scales each diagonal term by itself, so parameters of very different
                // size, such as counts and µm, are held back alike.
                m[a][a] *= 1.0 + lambda;
                r[a] = jr[a];
            }
            if (!Solve4(m, r, d))
                return 0.0;
            // The radius enters the model only squared, so its sign means nothing and the absolute
            // value keeps it usable. A radius of exactly 0 is not passed to `cost`.
            const double next[4] = {p[0] + d[0], p[1] + d[1], p[2] + d[2], std::fabs(p[3] + d[3])};
            const double c = next[3] > 0.0 ? cost(next) : current + 1.0;
            if (std::isfinite(c) && c <= current) {
                // A gain of at most 1e-10 of the cost counts as converged. Setting `iteration` to
                // 60 below then ends the outer loop, after the step has been accepted.
                const bool settled = current - c <= 1e-10 * current;
                std::copy(next, next + 4, p);
                current = c;
                lambda = std::max(lambda * 0.3, 1e-9);
                improved = true;
                if (settled)
                    iteration = 60;
            } else {
                lambda *= 10.0;
            }
        }
        // Ten dampings without a lower cost mean no useful step is left; the best parameters so
        // far are kept and judged below.
        if (!improved)
            break;
    }
    const double diameter = 2.0 * p[3];
    // A fit whose peak is not above its dark level, or whose beam is many windows wide, says
    // nothing of the beam.
    if (!(p[1] > 0.0) || !std::isfinite(diameter) || diameter > 4.0 * span)
        return 0.0;
    if (misfit) {
        // The residuals of noise change from sample to sample as much as they scatter; those of a
        // profile of another shape run smoothly, so their scatter exceeds their steps' by far.
        double steps = 0.0, previous = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = (x[i] - p[2]) / p[3];
            const double r = y[i] - p[0] - p[1] * std::exp(-2.0 * t * t);
            if (i > 0)
                steps += (r - previous) * (r - previous);
            previous = r;
        }
        // The difference of two independent noise values has twice the variance of one, hence the
        // 2 in the divisor.
        const double noise = std::sqrt(steps / (2.0 * static_cast<double>(n - 1)));
        // `current` is the cost of the accepted parameters, so it matches the residuals above.
        // Without any noise the ratio becomes infinite if residuals remain, and 1 for an exact
        // fit.
        const double scatter = std::sqrt(current / static_cast<double>(n));
        *misfit = noise > 0.0 ? scatter / noise : (scatter > 0.0 ? HUGE_VAL : 1.0);
    }
    return diameter;
}

namespace {

// The bench's Gaussian beam from 0.40 to 1.20 of the window in steps of 0.05: the width's error
// (%) by the 13.5 % clip level and by 4σ, and the wing level.
constexpr double kFillFrom = 0.40, kFillStep = 0.05;
// From 0.40 to 1.20 in steps of 0.05 makes 17 rows; the tables, the start and the step have to
// change together.
constexpr int kFillRows = 17;
// Row 0 is the clip level and row 1 is 4σ. Index 12 is a beam as wide as the window, which reads
// 19.87 % or 25.14 % low.
constexpr double kShortfallPercent[2][kFillRows] = {
    {0.0, 0.0, 0.0, -0.21, -0.84, -1.98, -3.64, -5.64, -8.14, -11.06, -14.02, -16.95, -19.87,
     -22.76, -25.52, -28.10, -30.54},
    {0.0, -0.15, -0.60, -1.56, -3.11, -5.20, -7.72, -10.52, -13.47, -16.46, -19.44, -22.34, -25.14,
     -27.83, -30.38, -32.81, -35.10}};
// From index 2 on the levels rise strictly, which FillOfWingLevel needs for its division; the
// first two are equal.
constexpr double kWingLevel[kFillRows] = {0.0004, 0.0004, 0.0010, 0.0024, 0.0048, 0.0082,
                                          0.0126, 0.0175, 0.0228, 0.0282, 0.0334, 0.0385,
                                          0.0434, 0.0479, 0.0520, 0.0559, 0.0595};

double FillAt(int row)
{
    return kFillFrom + kFillStep * row;
}

// Every method other than 0 uses the 4σ row.
const double* ShortfallRow(std::int32_t widthMethod)
{
    return kShortfallPercent[widthMethod == 0 ? 0 : 1];
}

} // namespace

double WindowShortfall(double fraction, std::int32_t widthMethod)
{
    const double* row = ShortfallRow(widthMethod);
    // NaN also ends here and gives no shortfall.
    if (!(fraction > kFillFrom))
        return 0.0;
    const double u = (fraction - kFillFrom) / kFillStep;
    // Returning at the last row also keeps `i + 1` inside the table.
    if (u >= kFillRows - 1)
        return row[kFillRows - 1] / 100.0;
    const int i = static_cast<int>(u);
    // A 4σ width at fill 0.72 has u = 6.4, so it lies 0.4 of the way from −7.72 to −10.52: −8.84
    // %, returned as −0.0884.
    return (row[i] + (u - i) * (row[i + 1] - row[i])) / 100.0;
}

double FillOfReadWidth(double readFraction, std::int32_t widthMethod)
{
    if (!(readFraction > kFillFrom) || !std::isfinite(readFraction))
        return readFraction;
    const double* row = ShortfallRow(widthMethod);
    // The read fraction f·(1 + s(f)) rises with f over the table: find its interval.
    const auto read = [row](int i) { return FillAt(i) * (1.0 + row[i] / 100.0); };
    for (int i = 0; i + 1 < kFillRows; ++i) {
        const double lo = read(i), hi = read(i + 1);
        // The first interval whose upper end reaches the value is the right one. A 4σ reading of
        // 0.66 lies between 0.646 (fill 0.70) and 0.671 (fill 0.75), which gives a fill of about
        // 0.728.
        if (readFraction <= hi)
            return FillAt(i) + kFillStep * std::clamp((readFraction - lo) / (hi - lo), 0.0, 1.0);
    }
    return FillAt(kFillRows - 1);
}

double FillOfWingLevel(double wingLevel)
{
    // Levels up to 0.0010, the entry for half the window, are too flat to tell fills apart.
    if (!(wingLevel > kWingLevel[2]))
        return 0.0;
    // A level of 0.0150 lies between 0.0126 and 0.0175, so the fill is 0.70 + 0.05 · 0.0024 /
    // 0.0049 ≈ 0.724.
    for (int i = 2; i + 1 < kFillRows; ++i)
        if (wingLevel <= kWingLevel[i + 1])
            return FillAt(i) +
                   kFillStep * (wingLevel - kWingLevel[i]) / (kWingLevel[i + 1] - kWingLevel[i]);
    return FillAt(kFillRows - 1);
}

FillJudgement JudgeFill(double widthUm, double windowUm, std::int32_t widthMethod,
                        const StoredAxisProfile* profile)
{
    FillJudgement j;
    if (!(windowUm > 0.0) || !(widthUm > 0.0) || !std::isfinite(widthUm))
        return j;
    const double read = widthUm / windowUm;
    j.fraction = read;
    // The limit is 0.40 · 0.75 = 0.30, so a width somewhat below the filling limit still has its
    // profile examined. Narrower ones keep a shortfall of 0.
    if (read < kWindowFillsFrom * 0.75) {
        // Far inside the window: the width is the beam's.
        return j;
    }
    const std::size_t n =
        profile ? std::min(profile->positions.size(), profile->amplitudes.size()) : 0;
    if (n == 0) {
        j.fraction = FillOfReadWidth(read, widthMethod);
    } else {
        double misfit = 0.0;
        const double diameter = GaussianProfileDiameter(profile->positions.data(),
                                                        profile->amplitudes.data(), n, &misfit);
        // The fit is trusted only for a nearly Gaussian profile; otherwise the wings decide if
        // they reach the ends. If neither applies, the fraction stays as read and the source stays
        // `width`.
        if (diameter > 0.0 && misfit < kGaussianMisfit) {
            j.fraction = std::max(read, diameter / windowUm);
            j.source = FillSource::shape;
        } else if (WingsReachTheEnds(profile->amplitudes.data(), n)) {
            j.fraction =
                std::max(read, FillOfWingLevel(ProfileWingLevel(profile->amplitudes.data(), n)));
            j.source = FillSource::wings;
        }
    }
    // The shortfall is looked up at the corrected fill, not the one read: a fitted 6300 µm in a
    // 9000 µm window is 0.70, which for 4σ gives −0.0772.
    j.shortfall = WindowShortfall(j.fraction, widthMethod);
    return j;
}

std::vector<FillJudgement> JudgeIsoFill(const DocumentData& doc, const CParameters& record,
                                        int axis)
{
    std::vector<FillJudgement> fills;
    if (!doc.m_imageCrops.locations.empty())
        return fills;
    const int a = axis == 0 ? 0 : 1;
    const double window = ScanWindowUm(doc, a);
    const std::vector<float>& widths = record.m_lstWidth[a];
    const std::vector<LocationProfiles>& kept = doc.m_profileCompanion.locations;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const StoredAxisProfile* profile = nullptr;
        // NAN equals nothing, so a width without a position finds no profile and is judged by
        // itself.
        const float at = i < record.m_lstPosition.size() ? record.m_lstPosition[i] : NAN;
        // Position and width must both match exactly. A kept profile whose width differs from the
        // record's is not used for it.
        for (const LocationProfiles& l : kept)
            if (l.positionMm == at && l.axis[a].profilerWidthUm == widths[i]) {
                profile = &l.axis[a];
                break;
            }
        // The two shortfalls combine below as factors: −0.0772 from the window and −0.01 from the
        // floor leave 0.9228 · 0.99 = 0.9136 of the width, so −0.0864.
        FillJudgement j = JudgeFill(widths[i], window, record.m_nBeamWidthMethod, profile);
        // The profiler's 4σ widths read short where the converter's floor holds counts at 0.
        if (profile && record.m_nBeamWidthMethod == kWidthFourSigma)
            j.shortfall =
                (1.0 + j.shortfall) * (1.0 + FloorShortfall(profile->positions, profile->amplitudes,
                                                            profile->revolutions)) -
                1.0;
        // Every width adds one judgement, so the list stays aligned with the record's locations.
        fills.push_back(j);
    }
    return fills;
}

std::vector<double> Shortfalls(const std::vector<FillJudgement>& fills)
{
    std::vector<double> s;
    for (const FillJudgement& f : fills)
        s.push_back(f.shortfall);
    return s;
}

IsoAxisQuality AssessIsoAxisInWindow(const DocumentData& doc, const CParameters& record, int axis,
                                     bool weighted)
{
    const std::vector<FillJudgement> fills = JudgeIsoFill(doc, record, axis);
    // No judgements means image crops or no widths, and the plain assessment applies without a
    // correction.
    if (fills.empty())
        return AssessIsoAxis(record, axis, weighted);
    // Built from the same `record` that is fitted, so shortfall i belongs to width i even when
    // `record` is only a part of the document's.
    const std::vector<double> shortfall = Shortfalls(fills);
    return AssessIsoAxis(record, axis, weighted, &shortfall);
}

const char* WindowFitName(WindowFit fit)
{
    switch (fit) {
    case WindowFit::fits:
        return "fits";
    case WindowFit::fills:
        return "fills";
    case WindowFit::overfills:
        return "overfills";
    default:
        return "unknown";
    }
}

} // namespace zel
