/*
 * Pins down the numbers of the width-over-position plot with worked cases. ComputeWidthPlotFrame
 * is checked first, as a table of extents, margins, marker half sizes and tick steps, then
 * PlotCoordinate, then the ticks of AxisStripTicks. The DrawWidthPlotTest fixture holds the data
 * of the first table row and fixed area sizes, and its tests pass them, or changed lists, through
 * DrawWidthPlot and read back the calls a RecordingCanvas kept. The expected mapping and pixels
 * there follow from that first row and those sizes.
 */
#include "ui/WidthPlot.h"
#include "platform/canvas/RecordingCanvas.h"
#include "record/DocumentData.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zel {
namespace {

using namespace form;
using Op = RecordingCanvas::Op;

// Gives n evenly spaced values with both ends included: Ramp(10, 100, 10) is 10, 20, ... 100. n
// must be at least 2, since n - 1 is the divisor.
std::vector<float> Ramp(float from, float to, int n)
{
    std::vector<float> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(from + (to - from) * static_cast<float>(i) / static_cast<float>(n - 1));
    }
    return v;
}

// First row worked out: the position span is 90, so the margin dx is 90 / 10 = 9 and x runs from 1
// to 109; the width span 600 gives dy 60 and 240..960. Marker half sizes are a tenth of the
// margins in whole numbers, 9 / 10 = 0 and 60 / 10 = 6. Values are truncated before the span is
// taken, so 10.9..20.1 counts as 10..20 with margin 1.
TEST(WidthPlotFrameTest, ExtentsMarginsMarkersAndStepsFollowTheTruncatedValues)
{
    // In the last row the widths run over -2000..22000, an extent of 24000 that gets a tenth of
    // itself, 2400, as its step, while the position extent of 600 still gets 100.
    const struct {
        const char* what;
        std::vector<float> p, w;
        WidthPlotFrame f; // xmin xmax ymin ymax dx dy mx my xstep ystep
    } cases[] = {
        {"10..100 mm, 300..900 µm",
         Ramp(10, 100, 10),
         Ramp(300, 900, 10),
         {1, 109, 240, 960, 9, 60, 0, 6, 20, 100}},
        {"span under 10 mm: no margin, no marker width, step 2",
         {10.0f, 12.0f, 15.5f},
         {300, 500, 400},
         {10, 15, 280, 520, 0, 20, 0, 2, 2, 50}},
        {"true span 9.2 mm, truncated 10: margin 1",
         {10.9f, 20.1f},
         {300, 400},
         {9, 21, 290, 410, 1, 10, 0, 1, 2, 20}},
        {"true span 9.8 mm, truncated 9: no margin",
         {10.1f, 19.9f},
         {300, 400},
         {10, 19, 290, 410, 0, 10, 0, 1, 2, 20}},
        {"99 mm span: marker width still 0",
         {0, 99},
         {300, 310},
         {-9, 108, 299, 311, 9, 1, 0, 0, 20, 2}},
        {"100 mm span: marker width 1",
         {0, 100},
         {300, 3300},
         {-10, 110, 0, 3600, 10, 300, 1, 30, 20, 500}},
        {"a negative width is plotted",
         {10, 20, 30},
         {-1, 300, 400},
         {8, 32, -41, 440, 2, 40, 0, 4, 5, 50}},
        {"decimals plotted at their integer part",
         {12.75f, 22.2f},
         {300.9f, 400.1f},
         {11, 23, 290, 410, 1, 10, 0, 1, 2, 20}},
        {"a tenth beyond the largest step is the step",
         {0, 500},
         {0, 20000},
         {-50, 550, -2000, 22000, 50, 2000, 5, 200, 100, 2400}},
    };
    for (const auto& c : cases) {
        const std::optional<WidthPlotFrame> f = ComputeWidthPlotFrame(c.p, c.w);
        ASSERT_TRUE(f.has_value()) << c.what;
        const int got[] = {f->xmin, f->xmax, f->ymin, f->ymax,  f->dx,
                           f->dy,   f->mx,   f->my,   f->xstep, f->ystep};
        const int want[] = {c.f.xmin, c.f.xmax, c.f.ymin, c.f.ymax,  c.f.dx,
                            c.f.dy,   c.f.mx,   c.f.my,   c.f.xstep, c.f.ystep};
        // Compared as whole vectors, so a failure prints all ten values of the row rather than
        // only the first that differs.
        EXPECT_EQ(std::vector<int>(std::begin(got), std::end(got)),
                  std::vector<int>(std::begin(want), std::end(want)))
            << c.what;
    }
}

TEST(WidthPlotFrameTest, NoFrameWithoutTwoDistinctTruncatedValuesOnEachAxis)
{
    const struct {
        const char* what;
        std::vector<float> p, w;
    } cases[] = {
        {"empty", {}, {}},
        {"lists of different length", {10, 20, 30}, {300, 400}},
        {"one position", {10}, {300}},
        {"positions equal once truncated", {12.2f, 12.9f}, {300, 400}},
        {"widths equal once truncated", {10, 20}, {300.1f, 300.8f}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ComputeWidthPlotFrame(c.p, c.w).has_value()) << c.what;
    }
}

// Converting NaN or an out-of-range float to int is undefined in C++, so PlotCoordinate has to
// give NaN the value 0 and hold large values at plus or minus 2^29.
TEST(WidthPlotFrameTest, ValuesThatAreNotNumbersOrHugeStayWithinSafeBounds)
{
    EXPECT_EQ(PlotCoordinate(12.75f), 12);
    EXPECT_EQ(PlotCoordinate(-0.5f), 0);
    EXPECT_EQ(PlotCoordinate(std::nanf("")), 0);
    EXPECT_EQ(PlotCoordinate(INFINITY), 1 << 29);
    EXPECT_EQ(PlotCoordinate(-1e30f), -(1 << 29));
    // The widths become 0 and 536870912, so the margin is 53687091 and ymin is 0 - 53687091. The
    // bound leaves room in an int for the margins on both sides.
    const auto f = ComputeWidthPlotFrame({10, 20}, {std::nanf(""), INFINITY});
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->ymin, -(1 << 29) / 10);
}

// A tick's pixel is (value - from) * length / (to - from), cut to a whole number: 20 lands at 19 *
// 262 / 108 = 46. The first value is `from` taken toward zero to a multiple of the step, so from 1
// by 20 it is 0, at pixel -2, before the strip. There are span / step + 1 ticks, 108 / 20 + 1 = 6,
// so the last can lie past the end, as 200 does at pixel 200 of 190.
TEST(AxisStripTest, TickPositionsAndLabels)
{
    const struct {
        const char* what;
        std::int16_t from, to, step;
        int length;
        std::vector<int> pixels, values;
    } cases[] = {
        {"plot, horizontal",
         1,
         109,
         20,
         262,
         {-2, 46, 94, 143, 191, 240},
         {0, 20, 40, 60, 80, 100}},
        {"plot, vertical from the top",
         960,
         240,
         -100,
         190,
         {15, 42, 68, 95, 121, 147, 174, 200},
         {900, 800, 700, 600, 500, 400, 300, 200}},
        {"target, -R..R by D/8",
         -100,
         100,
         25,
         200,
         {0, 25, 50, 75, 100, 125, 150, 175, 200},
         {-100, -75, -50, -25, 0, 25, 50, 75, 100}},
        {"first tick on the side of zero", -7, 13, 5, 20, {2, 7, 12, 17, 22}, {-5, 0, 5, 10, 15}},
        {"no step", 0, 100, 0, 100, {}, {}},
        {"no span", 5, 5, 2, 100, {}, {}},
        {"step against the direction", 0, 100, -10, 100, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<int> pixels, values;
        for (const StripTick& t : AxisStripTicks(c.from, c.to, c.step, c.length)) {
            pixels.push_back(t.pixel);
            values.push_back(t.value);
            EXPECT_EQ(t.label, std::to_string(t.value));
        }
        EXPECT_EQ(pixels, c.pixels) << c.what;
        EXPECT_EQ(values, c.values) << c.what;
    }
}

class DrawWidthPlotTest : public ::testing::Test {
protected:
    DrawWidthPlotTest()
    {
        // These sizes enter the expected pixels below. Each strip shares the width or the height
        // of its plot, so a tick and the plotted value it stands for fall on the same pixel line.
        canvas.SetAreaSize(kDisplayX, {262, 190});
        canvas.SetAreaSize(kDisplayY, {262, 190});
        canvas.SetAreaSize(kScaleBelowX, {262, 22});
        canvas.SetAreaSize(kScaleBelowY, {262, 22});
        canvas.SetAreaSize(kScaleRightOfX, {35, 190});
        canvas.SetAreaSize(kScaleRightOfY, {35, 190});
        canvas.SetButtonFaceColour(Rgb(240, 240, 240));
        doc.m_params.m_wMode = 2;
        doc.m_params.m_lstPosition = Ramp(10, 100, 10);
        doc.m_params.m_lstWidth[0] = Ramp(300, 900, 10);
        doc.m_params.m_lstWidth[1] = Ramp(300, 900, 9); // one short: Y cannot be plotted
    }
    ControlModel model{FormTemplate()};
    RecordingCanvas canvas;
    DocumentData doc;
};

TEST_F(DrawWidthPlotTest, PlotsEachAxisOnItsMappingAndDrawsItsStrips)
{
    // The last argument must be true for the plot to be drawn; with false the display is blanked
    // even in mode 2, as the next test shows.
    DrawWidthPlot(model, canvas, doc, true);
    EXPECT_EQ(model.Text(kDisplayTitle), "Measured Width vs. Position");
    // X plot and its two strips; Y only blacked, its strips left as they were.
    EXPECT_EQ(canvas.CopiedAreas(),
              (std::vector<int>{kDisplayX, kScaleBelowX, kScaleRightOfX, kDisplayY}));
    EXPECT_EQ(canvas.CallsOutsideSurface(), 0);

    const auto fills = canvas.Calls(Op::FillRect, kDisplayX);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].fill, kBlack);
    EXPECT_EQ(fills[0].logical[1], (Point{262, 190}));

    const auto mappings = canvas.Calls(Op::SetMapping, kDisplayX);
    ASSERT_EQ(mappings.size(), 2u); // the plot's, then put back
    const Mapping m = mappings[0].mapping;
    // The window is the frame 1..109 by 240..960. The viewport starts at the bottom edge and has a
    // height of -190, so larger widths are drawn higher up.
    EXPECT_EQ(m.windowOrg, (Point{1, 240}));
    EXPECT_EQ(m.windowExt, (Size{108, 720}));
    EXPECT_EQ(m.viewportOrg, (Point{0, 190}));
    EXPECT_EQ(m.viewportExt, (Size{262, -190}));
    EXPECT_EQ(mappings[1].mapping, Mapping{});

    const auto moves = canvas.Calls(Op::MoveTo, kDisplayX);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].logical[0], (Point{10, 300}));
    const auto lines = canvas.Calls(Op::LineTo, kDisplayX);
    ASSERT_EQ(lines.size(), 10u); // the first line goes from the first point to itself
    for (std::size_t j = 0; j < lines.size(); ++j) {
        EXPECT_EQ(lines[j].logical[1].x, PlotCoordinate(doc.m_params.m_lstPosition[j]));
        EXPECT_EQ(lines[j].logical[1].y, PlotCoordinate(doc.m_params.m_lstWidth[0][j]));
        EXPECT_EQ(lines[j].pen, (Pen{Rgb(0, 255, 0), 0, PenStyle::Solid}));
    }
    // The last point is (100, 900): x is 99 * 262 / 108 = 240.17 and y is 190 - 660 * 190 / 720 =
    // 15.83.
    EXPECT_NEAR(lines.back().device[1].x, 99.0 * 262.0 / 108.0, 1e-9);
    EXPECT_NEAR(lines.back().device[1].y, 190.0 - 660.0 * 190.0 / 720.0, 1e-9);

    const auto markers = canvas.Calls(Op::Rectangle, kDisplayX);
    ASSERT_EQ(markers.size(), 11u);
    EXPECT_EQ(markers[0].logical[0], (Point{10, 294})); // half sizes 0 by 6
    EXPECT_EQ(markers[0].logical[1], (Point{10, 306}));
    EXPECT_EQ(markers[0].brush, Brush{}); // the surface's white brush

    // Six ticks; the first lies left of the strip and has no label (it would be cut).
    const auto bottom = canvas.Calls(Op::TextOut, kScaleBelowX);
    ASSERT_EQ(bottom.size(), 5u);
    EXPECT_EQ(bottom[0].text, "20");
    EXPECT_EQ(bottom[0].logical[0], (Point{46, 3}));
    EXPECT_EQ(bottom[0].textAlign, TA_TOP | TA_CENTER);
    EXPECT_EQ(bottom[0].font, (FontDescription{"Arial", 13, 0, false}));
    EXPECT_EQ(bottom[0].backgroundColour, Rgb(240, 240, 240));
    EXPECT_EQ(bottom[0].backgroundMode, BackgroundMode::Opaque);
    const auto ticks = canvas.Calls(Op::LineTo, kScaleBelowX);
    ASSERT_EQ(ticks.size(), 6u);
    EXPECT_EQ(ticks[1].logical[0], (Point{46, 0}));
    EXPECT_EQ(ticks[1].logical[1], (Point{46, 3}));
    EXPECT_EQ(ticks[1].pen, Pen{});

    // Eight ticks; the last lies below the strip and has no label.
    const auto right = canvas.Calls(Op::TextOut, kScaleRightOfX);
    ASSERT_EQ(right.size(), 7u);
    EXPECT_EQ(canvas.Calls(Op::LineTo, kScaleRightOfX).size(), 8u);
    EXPECT_EQ(right[0].text, "900");
    // The value 900 lies (960 - 900) * 190 / 720 = 15.83 below the top, cut to 15.
    EXPECT_EQ(right[0].logical[0], (Point{5, 15}));
    EXPECT_EQ(right[0].textAlign, TA_LEFT | TA_BASELINE);

    const auto yFills = canvas.Calls(Op::FillRect, kDisplayY);
    ASSERT_EQ(yFills.size(), 1u);
    EXPECT_EQ(yFills[0].fill, kBlack);
    EXPECT_TRUE(canvas.Calls(Op::LineTo, kDisplayY).empty());
}

TEST_F(DrawWidthPlotTest, BlanksTheLowerDisplayWhenThePlotIsInvalidOrInAlignment)
{
    // The flag serves twice: the first pass is mode 2 with an invalid plot, the second is mode 1
    // with a valid one. Either condition alone must blank the display.
    for (bool alignment : {false, true}) {
        RecordingCanvas c;
        doc.m_params.m_wMode = alignment ? 1 : 2;
        // Cleared so that the check sees the title written by this call and not one left by an
        // earlier pass.
        model.SetText(kDisplayTitle, "");
        DrawWidthPlot(model, c, doc, alignment);
        EXPECT_EQ(model.Text(kDisplayTitle), "Measured Width vs. Position");
        // The four strips come first and the two plots last; the fill indices checked below rely
        // on this order.
        EXPECT_EQ(c.CopiedAreas(), (std::vector<int>{kScaleBelowX, kScaleBelowY, kScaleRightOfX,
                                                     kScaleRightOfY, kDisplayX, kDisplayY}));
        const auto fills = c.Calls(Op::FillRect);
        ASSERT_EQ(fills.size(), 6u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(fills[i].fill, c.ButtonFaceColour());
        }
        EXPECT_EQ(fills[4].fill, kBlack);
        EXPECT_EQ(fills[5].fill, kBlack);
        EXPECT_TRUE(c.Calls(Op::LineTo).empty());
    }
}

TEST_F(DrawWidthPlotTest, NegativeWidthsAndDecimalPositionsAreDrawnTruncated)
{
    doc.m_params.m_lstPosition = {12.75f, 20.0f, 30.5f};
    doc.m_params.m_lstWidth[0] = {-1.0f, 300.0f, 400.0f};
    // Three widths match the three positions, so Y is plotted as well and its strips are drawn.
    doc.m_params.m_lstWidth[1] = {500.0f, 300.0f, 400.0f};
    DrawWidthPlot(model, canvas, doc, true);
    EXPECT_EQ(canvas.Calls(Op::MoveTo, kDisplayX)[0].logical[0], (Point{12, -1}));
    const auto lines = canvas.Calls(Op::LineTo, kDisplayX);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].logical[1], (Point{30, 400}));
    EXPECT_EQ(canvas.CopiesTo(kScaleRightOfY), 1);
}

} // namespace
} // namespace zel
