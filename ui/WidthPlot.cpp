/*
 * Plots the measured widths of both axes against position, with a scale strip below and to the
 * right of each plot. ComputeWidthPlotFrame truncates the lists to whole numbers and derives
 * extents, margins, marker sizes and tick steps; DrawWidthPlot maps that frame onto the display
 * area and passes its ends to DrawAxisStrip, which places the ticks found by AxisStripTicks. The
 * points must go through the same PlotCoordinate as the frame, or they would not match its
 * extents. No state is kept between calls.
 */
#include "ui/WidthPlot.h"

#include "record/DocumentData.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"
#include "ui/TextFormat.h"

#include <algorithm>
#include <cmath>

namespace zel {

using namespace form;

namespace {

// The bound leaves room for the margins in an int: a span of 2^30 widened by a tenth at each end
// is about 1.29e9, below the int limit of about 2.15e9.
constexpr float kPlotLimit = 536870912.0f; // 2^29

struct AxisAreas {
    int area;
    int below;
    int right;
};
constexpr AxisAreas kAxes[2] = {{kDisplayX, kScaleBelowX, kScaleRightOfX},
                                {kDisplayY, kScaleBelowY, kScaleRightOfY}};

void Blank(Canvas& canvas, int id, Colour colour)
{
    const Size size = canvas.AreaSize(id);
    canvas.BeginSurface(id, size);
    canvas.FillRect(Rect{0, 0, size.cx, size.cy}, colour);
    canvas.EndSurface();
}

} // namespace

// NaN is sorted out first because clamp would pass it through and its conversion to int is
// undefined. Infinities end at the limits, and -3.7 gives -3.
int PlotCoordinate(float value)
{
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int>(std::clamp(value, -kPlotLimit, kPlotLimit));
}

// The comparison is strict: 10 gives 20, 36 gives 50, and 1000 falls through and is returned
// unchanged. A span too short to have a tenth passes 0 and gets 2, so the step is not 0.
int TickStep(int tenthOfSpan)
{
    for (int step : kTickSteps) {
        if (step > tenthOfSpan) {
            return step;
        }
    }
    return tenthOfSpan;
}

std::optional<WidthPlotFrame> ComputeWidthPlotFrame(const std::vector<float>& positions,
                                                    const std::vector<float>& widths)
{
    if (widths.size() != positions.size() || positions.empty()) {
        return std::nullopt;
    }
    WidthPlotFrame f;
    f.xmin = f.xmax = PlotCoordinate(positions[0]);
    f.ymin = f.ymax = PlotCoordinate(widths[0]);
    for (std::size_t j = 0; j < positions.size(); ++j) {
        const int x = PlotCoordinate(positions[j]);
        const int y = PlotCoordinate(widths[j]);
        f.xmin = std::min(f.xmin, x);
        f.xmax = std::max(f.xmax, x);
        f.ymin = std::min(f.ymin, y);
        f.ymax = std::max(f.ymax, y);
    }
    // Equal extents would make the mapping divide by zero. Widths of 100.2 and 100.9 both truncate
    // to 100 and so give no frame.
    if (f.xmin >= f.xmax || f.ymin >= f.ymax) {
        return std::nullopt;
    }
    // Positions from 0 to 300 give dx 30, extents -30 to 330 and mx 3. The step is taken from the
    // widened span: a tenth of 360 is 36, so xstep is 50. Integer division makes the margin 0 for
    // a span below 10 and the marker size 0 for one below 100.
    f.dx = (f.xmax - f.xmin) / 10;
    f.dy = (f.ymax - f.ymin) / 10;
    f.xmin -= f.dx;
    f.xmax += f.dx;
    f.ymin -= f.dy;
    f.ymax += f.dy;
    f.mx = f.dx / 10;
    f.my = f.dy / 10;
    f.xstep = TickStep((f.xmax - f.xmin) / 10);
    f.ystep = TickStep((f.ymax - f.ymin) / 10);
    return f;
}

// Both directions use the same sums, as a vertical strip has a negative range and a negative step.
// From -30 to 330 by 50 on 360 pixels, range / step + 1 gives 8 ticks, the first is 0 at pixel 30
// and the last is 350 at pixel 380, past the end. From 330 to -30 by -50 the first is 300, again
// at pixel 30.
std::vector<StripTick> AxisStripTicks(std::int16_t from, std::int16_t to, std::int16_t step,
                                      int length)
{
    std::vector<StripTick> ticks;
    const int range = to - from;
    if (step == 0 || range == 0) {
        return ticks;
    }
    const int n = range / step + 1;
    const int first = (from / step) * step;
    const int offset = first - from;
    for (int k = 0; k < n; ++k) {
        const float along = static_cast<float>(k * step + offset) * static_cast<float>(length) /
                            static_cast<float>(range);
        const int value = first + k * step;
        ticks.push_back({static_cast<int>(along), value, FormatText("%d", value)});
    }
    return ticks;
}

void DrawAxisStrip(Canvas& canvas, int id, bool horizontal, std::int16_t from, std::int16_t to,
                   std::int16_t step)
{
    const Size size = canvas.AreaSize(id);
    const int w = size.cx;
    const int h = size.cy;
    const Colour face = canvas.ButtonFaceColour();
    canvas.BeginSurface(id, size);
    canvas.FillRect(Rect{0, 0, w, h}, face);
    const Pen oldPen = canvas.SelectPen(Pen{kBlack, 0, PenStyle::Solid});
    const FontDescription oldFont = canvas.SelectFont(FormFontDescription(FormFont::Scale));
    canvas.SetBackgroundMode(BackgroundMode::Opaque);
    canvas.SetBackgroundColour(face);
    canvas.SetTextColour(kBlack);
    const unsigned oldAlign =
        canvas.SetTextAlign(horizontal ? (TA_TOP | TA_CENTER) : (TA_LEFT | TA_BASELINE));
    // A label is kept inside the strip: one at an end would be cut in half (the horizontal
    // strip's) or lie wholly above it (the vertical strip's baseline at 0). A tick outside the
    // strip cannot be seen, and its label, cut by the strip's end, is not drawn.
    const auto inside = [](int at, int before, int after, int length) {
        // The lower bound wins when a label is longer than the strip, so its start stays visible.
        return std::max(before, std::min(at, length - after));
    };
    const int length = horizontal ? w : h;
    for (const StripTick& t : AxisStripTicks(from, to, step, length)) {
        if (horizontal) {
            canvas.MoveTo(t.pixel, 0);
            canvas.LineTo(t.pixel, h / 6);
        } else {
            canvas.MoveTo(0, t.pixel);
            canvas.LineTo(w / 6, t.pixel);
        }
        // A tick exactly at either end still gets its label, moved inward by the lambda above.
        if (t.pixel < 0 || t.pixel > length) {
            continue;
        }
        const Canvas::TextRoom room = canvas.MeasureText(t.label);
        if (horizontal) {
            // Rounding up keeps an odd width inside: a label 15 wide takes 8 on each side, so a
            // tick at 360 of 360 is labelled around 352.
            const int half = (room.width + 1) / 2;
            canvas.TextOut(inside(t.pixel, half, half, w), h / 6, t.label);
        } else {
            canvas.TextOut(w / 6, inside(t.pixel, room.ascent, room.descent, h), t.label);
        }
    }
    canvas.SetTextAlign(oldAlign);
    canvas.SelectFont(oldFont);
    canvas.SelectPen(oldPen);
    canvas.EndSurface();
}

void ClearDisplays(Canvas& canvas)
{
    const Colour face = canvas.ButtonFaceColour();
    for (int id : {kScaleBelowX, kScaleBelowY, kScaleRightOfX, kScaleRightOfY}) {
        Blank(canvas, id, face);
    }
    Blank(canvas, kDisplayX, kPlotBackground);
    Blank(canvas, kDisplayY, kPlotBackground);
}

void DrawWidthPlot(ControlModel& model, Canvas& canvas, const DocumentData& doc, bool plotValid)
{
    model.SetText(kDisplayTitle, "Measured Width vs. Position");
    if (!plotValid || doc.m_params.m_wMode == kModeAlignment) {
        ClearDisplays(canvas);
        return;
    }
    const std::vector<float>& positions = doc.m_params.m_lstPosition;
    for (int axis = 0; axis < 2; ++axis) {
        const AxisAreas& a = kAxes[axis];
        const std::vector<float>& widths = doc.m_params.m_lstWidth[axis];
        const Size size = canvas.AreaSize(a.area);
        canvas.BeginSurface(a.area, size);
        canvas.FillRect(Rect{0, 0, size.cx, size.cy}, kPlotBackground);
        canvas.SelectPen(Pen{kPlotLineColour, 0, PenStyle::Solid});

        // Each axis is judged on its own, so one without a frame stays a black area while the
        // other is still plotted. The surface must be closed before moving on.
        const std::optional<WidthPlotFrame> frame = ComputeWidthPlotFrame(positions, widths);
        if (!frame) {
            canvas.EndSurface();
            continue;
        }
        const WidthPlotFrame& f = *frame;
        // The negative height turns the y axis upward: ymin lands on the bottom edge, ymax on the
        // top edge. From here on drawing is in plot units, the marker half sizes included.
        Mapping m;
        m.windowOrg = Point{f.xmin, f.ymin};
        m.windowExt = Size{f.xmax - f.xmin, f.ymax - f.ymin};
        m.viewportOrg = Point{0, size.cy};
        m.viewportExt = Size{size.cx, -size.cy};
        canvas.SetMapping(m);

        const auto marker = [&canvas, &f](int x, int y) {
            canvas.Rectangle(x - f.mx, y - f.my, x + f.mx, y + f.my);
        };
        const int x0 = PlotCoordinate(positions[0]);
        const int y0 = PlotCoordinate(widths[0]);
        canvas.MoveTo(x0, y0);
        marker(x0, y0);
        for (std::size_t j = 0; j < positions.size(); ++j) {
            const int x = PlotCoordinate(positions[j]);
            const int y = PlotCoordinate(widths[j]);
            canvas.LineTo(x, y);
            marker(x, y);
        }
        // The strips are drawn in pixels, so the plot's mapping is removed and its surface closed
        // first.
        canvas.ResetMapping();
        canvas.EndSurface();

        DrawAxisStrip(canvas, a.below, true, static_cast<std::int16_t>(f.xmin),
                      static_cast<std::int16_t>(f.xmax), static_cast<std::int16_t>(f.xstep));
        // The top pixel is 0, so the upper value goes first and the step is negated to run
        // downward.
        DrawAxisStrip(canvas, a.right, false, static_cast<std::int16_t>(f.ymax),
                      static_cast<std::int16_t>(f.ymin), static_cast<std::int16_t>(-f.ystep));
    }
}

} // namespace zel
