#pragma once
// The width-versus-position plot of the lower display, the scale strips drawn beside the
// form's plots, and the blanking of the lower display. The maths (extents, margins, markers,
// tick steps, tick positions and labels) are pure functions; the drawing goes to a Canvas.
#include "platform/canvas/Canvas.h"
#include "platform/forms/ControlModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel {

class DocumentData;

inline constexpr Colour kPlotBackground = kBlack;
inline constexpr Colour kPlotLineColour = Rgb(0, 255, 0);
// Scale steps, smallest first; a step is the first one greater than a tenth of the span.
inline constexpr int kTickSteps[] = {2, 5, 10, 20, 50, 100, 200, 500, 1000};

// A position or width as the plot uses it: truncated toward zero. A value that is not a
// number counts as 0 and magnitudes are limited to 2^29, so that no later step overflows.
int PlotCoordinate(float value);

// The frame of one axis's plot, all on truncated values: the extents widened by the margins
// dx, dy (a tenth of the truncated span), the marker half sizes mx, my (a tenth of the
// margins) and the scale steps of the two strips.
struct WidthPlotFrame {
    int xmin = 0;
    int xmax = 0;
    int ymin = 0;
    int ymax = 0;
    int dx = 0;
    int dy = 0;
    int mx = 0;
    int my = 0;
    int xstep = 0;
    int ystep = 0;
};

// Empty when the lists differ in length, are empty, or either truncated span is 0.
std::optional<WidthPlotFrame> ComputeWidthPlotFrame(const std::vector<float>& positions,
                                                    const std::vector<float>& widths);
// The first tick step greater than `tenthOfSpan`, or `tenthOfSpan` itself when none is.
int TickStep(int tenthOfSpan);

struct StripTick {
    int pixel;         // x of a horizontal strip, y of a vertical one
    int value;         // the label's value
    std::string label; // "%d" of value
};
// The ticks of a strip `length` pixels long from `from` to `to` in steps of `step` (16-bit,
// as the strip takes them; a vertical strip is given its upper value first and a negative
// step). The first tick is the multiple of step next to `from` on the side of zero and may
// lie outside the strip. No ticks when step or the span is 0.
std::vector<StripTick> AxisStripTicks(std::int16_t from, std::int16_t to, std::int16_t step,
                                      int length);

// DrawAxisStrip: ticks and labels into strip control `id`, through its own surface.
void DrawAxisStrip(Canvas& canvas, int id, bool horizontal, std::int16_t from, std::int16_t to,
                   std::int16_t step);
// ClearDisplays: the four strips of the lower display in the button-face colour, then the two
// display areas black.
void ClearDisplays(Canvas& canvas);
// DrawWidthPlot: sets the display title; blanks the lower display when `plotValid` is false or
// the record is in the Alignment mode; otherwise plots each axis's widths (µm) against the
// positions (mm) of the record and draws the axis's strips.
void DrawWidthPlot(ControlModel& model, Canvas& canvas, const DocumentData& doc, bool plotValid);

} // namespace zel
