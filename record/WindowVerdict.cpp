#include "record/WindowVerdict.h"

#include "record/DocumentData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zel {

namespace {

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

std::string Range(double lo, double hi)
{
    const std::string a = Percent(lo), b = Percent(hi);
    return a == b ? a + " %" : a + "–" + b + " %";
}

} // namespace

WindowFit JudgeWidthInWindow(double widthUm, double windowUm)
{
    if (!(windowUm > 0.0) || !(widthUm > 0.0) || !std::isfinite(widthUm))
        return WindowFit::unknown;
    const double fraction = widthUm / windowUm;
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
        if (wingsReach && i < wingsReach->size() && (*wingsReach)[i] && fit != WindowFit::unknown &&
            fit != WindowFit::overfills) {
            fit = WindowFit::overfills;
            ++c.wingsReach;
        }
        c.perWidth.push_back(fit);
        if (fit == WindowFit::unknown)
            continue;
        const double fraction = w / c.windowUm;
        c.largestFraction = std::max(c.largestFraction, fraction);
        c.fits += fit == WindowFit::fits ? 1 : 0;
        c.fills += fit == WindowFit::fills ? 1 : 0;
        c.overfills += fit == WindowFit::overfills ? 1 : 0;
        if (fit != WindowFit::fits) {
            c.lowestFraction = anyLarge ? std::min(c.lowestFraction, fraction) : fraction;
            anyLarge = true;
        }
        if (c.worst == WindowFit::unknown || static_cast<int>(fit) > static_cast<int>(c.worst))
            c.worst = fit;
    }
    return c;
}

double ScanWindowUm(const DocumentData& doc, int axis, const char** source)
{
    const int a = axis == 0 ? 0 : 1;
    const CParameters& p = doc.m_params;
    const char* from = "the head's window during the run";
    double window = doc.m_fHeadWindowUm[a];
    if (!(window > 0.0) || doc.m_dHeadWindowStamp != p.m_dtMeasurement.m_dt) {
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
    const bool withWings = doc.m_dHeadWindowStamp == doc.m_params.m_dtMeasurement.m_dt &&
                           wings.size() == widths.size();
    WindowCheck c = CheckWidthsInWindow(std::vector<double>(widths.begin(), widths.end()), window,
                                        withWings ? &wings : nullptr);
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
    const double focal = static_cast<double>(p.m_fFocalDivergence[a]) * p.m_fFocalLength;
    const double spread = 50.0 * static_cast<double>(p.m_fRayDivergence[a]);
    const double far = std::sqrt(w0 * w0 + spread * spread);
    WindowCheck c = CheckWidthsInWindow({focal, w0, w0 * std::sqrt(2.0), far}, window);
    c.source = source;
    return c;
}

std::string WindowVerdictText(const WindowCheck& c, const char* what)
{
    if (c.worst == WindowFit::unknown)
        return "window not known";
    if (c.worst == WindowFit::fits)
        return "the beam stays within " + Percent(c.largestFraction) + " % of the head's window";
    const int large = c.fills + c.overfills;
    std::string text = std::to_string(large) + " " + what + (large == 1 ? "" : "s") + ": ";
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
    if (!a || n < 34)
        return 0.0;
    const auto [lo, hi] = std::minmax_element(a, a + n);
    const double height = static_cast<double>(*hi) - static_cast<double>(*lo);
    if (!(height > 0.0) || !std::isfinite(height))
        return 0.0;
    const std::size_t band = n * 3 / 100;
    const auto mean = [a](std::size_t from, std::size_t count) {
        double sum = 0.0;
        for (std::size_t i = from; i < from + count; ++i)
            sum += a[i];
        return sum / static_cast<double>(count);
    };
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
    return level >= kWingLevelReaches && level >= 4.0 * noise;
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
