/*
 * These tests check the canvas that records drawing calls so that other code can inspect them.
 * Drawing happens between BeginSurface and EndSurface, and each record stores its points before
 * and after mapping along with the selected pen, brush and font size. Calls filters the records by
 * operation and optionally by area, and CopiedAreas lists the finished surfaces in order.
 */
#include "platform/canvas/RecordingCanvas.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using Op = RecordingCanvas::Op;

TEST(RecordingCanvasTest, DrawingCallsCarryLogicalAndDevicePointsAndTheStateInForce)
{
    RecordingCanvas canvas;
    canvas.SetAreaSize(1021, {200, 100});
    ASSERT_EQ(canvas.AreaSize(1021), (Size{200, 100}));
    // An area whose size was never set reports an empty size.
    EXPECT_EQ(canvas.AreaSize(4711), (Size{}));

    canvas.BeginSurface(1021, canvas.AreaSize(1021));
    Mapping m;
    m.windowOrg = {0, 0};
    m.windowExt = {10, 4095};
    m.viewportOrg = {0, 100};
    m.viewportExt = {200, -100};
    canvas.SetMapping(m);
    const Pen green{Rgb(0, 255, 0), 0, PenStyle::Solid};
    canvas.SelectPen(green);
    canvas.SelectFont({"MS Sans Serif", -12, 0, false});
    // MoveTo only sets the current position, which the following LineTo records as its first
    // point.
    canvas.MoveTo(0, 0);
    canvas.LineTo(5, 4095);
    canvas.Rectangle(4, 4000, 6, 4090);
    canvas.TextOut(0, 4095, "Waist");
    canvas.ResetMapping();
    canvas.EndSurface();

    const auto lines = canvas.Calls(Op::LineTo, 1021);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].logical[0], (Point{0, 0}));
    EXPECT_EQ(lines[0].logical[1], (Point{5, 4095}));
    EXPECT_DOUBLE_EQ(lines[0].device[0].y, 100.0);
    // Device x is 0 + 5 * 200 / 10 = 100. Device y is 100 - 4095 * 100 / 4095 = 0, as the negative
    // extent makes y run upwards.
    EXPECT_DOUBLE_EQ(lines[0].device[1].x, 100.0);
    EXPECT_DOUBLE_EQ(lines[0].device[1].y, 0.0);
    EXPECT_EQ(lines[0].pen, green);
    EXPECT_EQ(lines[0].mapping, m);

    const auto texts = canvas.Calls(Op::TextOut);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Waist");
    // The font height is mapped like a length, without its sign: 12 * 100 / 4095 is about 0.29
    // pixels.
    EXPECT_NEAR(texts[0].fontPixels, 12.0 * 100.0 / 4095.0, 1e-9);
    EXPECT_TRUE(canvas.Calls(Op::Rectangle)[0].brush == Brush{}); // default white brush
    EXPECT_EQ(canvas.CopiedAreas(), std::vector<int>{1021});
    EXPECT_EQ(canvas.CallsOutsideSurface(), 0);
}

TEST(RecordingCanvasTest, SelectionsReturnWhatTheyReplaceAndEachSurfaceStartsFresh)
{
    RecordingCanvas canvas;
    canvas.BeginSurface(1080, {175, 20});
    // Each selection returns the previous setting, so callers can restore it. The first call
    // returns the default.
    EXPECT_EQ(canvas.SetTextAlign(TA_TOP | TA_CENTER), TA_LEFT | TA_TOP);
    EXPECT_EQ(canvas.SetTextAlign(TA_LEFT | TA_BASELINE), TA_TOP | TA_CENTER);
    EXPECT_EQ(canvas.SelectPen({kWhite, 3, PenStyle::Dash}), Pen{});
    EXPECT_EQ(canvas.SetTextColour(Rgb(1, 2, 3)), kBlack);
    EXPECT_EQ(canvas.SetBackgroundMode(BackgroundMode::Transparent), BackgroundMode::Opaque);
    EXPECT_EQ(canvas.SelectBrush({kBlack, true}), Brush{});
    canvas.EndSurface();

    // A second surface begun while one is open copies the first.
    canvas.BeginSurface(1081, {175, 20});
    // The default alignment is back, although the previous surface ended with another one.
    EXPECT_EQ(canvas.SetTextAlign(TA_RIGHT), TA_LEFT | TA_TOP);
    canvas.BeginSurface(1082, {23, 117});
    canvas.EndSurface();
    EXPECT_EQ(canvas.CopiedAreas(), (std::vector<int>{1080, 1081, 1082}));

    canvas.LineTo(1, 1); // nothing open
    // The call is counted rather than failing, so a test can assert that no drawing missed its
    // surface.
    EXPECT_EQ(canvas.CallsOutsideSurface(), 1);
}

} // namespace
} // namespace zel
