// The painter canvas against what the recording canvas's users expect of pixels: a logical
// rectangle under each kind of mapping the form uses lands on the device pixels the mapping
// gives; lines and outlines leave out their right and bottom edge; text sits at its reference
// point as the alignment says; the Symbol face's "q" is drawn as θ; a finished surface reaches
// its widget. The form's real areas are drawn once into PNGs in the build folder to be looked at.
#include "platform/qt/QtCanvas.h"
#include "platform/canvas/SymbolFont.h"
#include "platform/forms/ControlModel.h"
#include "record/DocumentData.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"
#include "ui/ProfileDisplay.h"
#include "ui/WidthPlot.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zel {
namespace {

// Area id for tests that need no widget: BeginSurface is given the size directly, and ShownImage
// hands back the finished picture under the same id.
constexpr int kArea = 1021;
const QColor kRed(255, 0, 0);
const QColor kWhiteQ(255, 255, 255);

// Returns a QColor so that it compares directly with the constants above; (x, y) must lie inside
// the image.
QColor At(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// The bounding box of the pixels that differ from `background`.
QRect Ink(const QImage& image, const QColor& background)
{
    // Starts as a null rectangle, and united() with a null one gives the other, so the first
    // differing pixel becomes the box. An image of plain background returns a null box, which
    // callers can test with isNull().
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != background) {
                box = box.united(QRect(x, y, 1, 1));
            }
        }
    }
    return box;
}

// Arguments go window first, then viewport: a logical x lands on vorg.x + (x - worg.x) * vext.cx /
// wext.cx, and y likewise. A negative extent turns the axis round.
Mapping MakeMapping(Point worg, Size wext, Point vorg, Size vext)
{
    Mapping m;
    m.windowOrg = worg;
    m.windowExt = wext;
    m.viewportOrg = vorg;
    m.viewportExt = vext;
    return m;
}

// `logical` leaves out its right and bottom edge, but a QRect built from two points includes both.
// A logical right edge of 30 under the identity mapping is therefore written as 29 in `device`.
struct MappingCase {
    const char* name;
    Mapping mapping;
    Rect logical;
    QRect device; // the pixels expected, right and bottom exclusive
};

TEST(QtCanvasTest, LogicalRectanglesLandOnTheMappedPixels)
{
    const Size size{100, 80};
    // In "plot", x 100 and 300 become 10 and 30, while y 100 and 400 become 80 - 16 = 64 and 80 -
    // 64 = 16, so the top and bottom swap and rows 16 to 63 are painted. In "rounding", the edges
    // at 33.3 and 66.7 become 33 and 67, and those at 26.7 and 53.3 become 27 and 53.
    const MappingCase cases[] = {
        {"identity", Mapping{}, Rect{10, 20, 30, 50}, QRect(QPoint(10, 20), QPoint(29, 49))},
        // The plots: positions to the right, widths upwards.
        {"plot", MakeMapping({0, 0}, {1000, 500}, {0, 80}, {100, -80}), Rect{100, 100, 300, 400},
         QRect(QPoint(10, 16), QPoint(29, 63))},
        // The alignment target: the logical origin in the middle, y downwards.
        {"target", MakeMapping({0, 0}, {800, 800}, {50, 40}, {100, 80}), Rect{-400, -400, 0, 0},
         QRect(QPoint(0, 0), QPoint(49, 39))},
        // Thirds round to the nearest pixel.
        {"rounding", MakeMapping({0, 0}, {3, 3}, {0, 0}, {100, 80}), Rect{1, 1, 2, 2},
         QRect(QPoint(33, 27), QPoint(66, 52))},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        QtCanvas canvas;
        canvas.BeginSurface(kArea, size);
        // Painted before SetMapping, so these coordinates are still device pixels and the white
        // covers the whole surface.
        canvas.FillRect(Rect{0, 0, size.cx, size.cy}, kWhite);
        canvas.SetMapping(c.mapping);
        canvas.FillRect(c.logical, Rgb(255, 0, 0));
        canvas.ResetMapping();
        canvas.EndSurface();
        const QImage image = canvas.ShownImage(kArea);
        ASSERT_EQ(image.size(), QSize(size.cx, size.cy));
        // The box proves the extent but not the colour; the two corner pixels checked after it
        // must be the requested red.
        EXPECT_EQ(Ink(image, kWhiteQ), c.device);
        EXPECT_EQ(At(image, c.device.left(), c.device.top()), kRed);
        EXPECT_EQ(At(image, c.device.right(), c.device.bottom()), kRed);
    }
}

TEST(QtCanvasTest, LinesAndOutlinesLeaveOutTheirLastPixel)
{
    QtCanvas canvas;
    canvas.BeginSurface(kArea, {60, 40});
    canvas.FillRect(Rect{0, 0, 60, 40}, Rgb(0, 0, 255));
    // Width 0 asks for the thinnest line, one device pixel.
    canvas.SelectPen(Pen{Rgb(0, 255, 0), 0, PenStyle::Solid});
    canvas.MoveTo(5, 2);
    canvas.LineTo(25, 2);
    // A default pen draws a solid black outline. No brush has been selected yet, so this rectangle
    // also pins down the initial fill, white.
    canvas.SelectPen(Pen{});
    canvas.Rectangle(10, 10, 20, 20); // black outline, white inside
    // The second member makes the brush hollow: the white given with it must not appear, and the
    // blue below stays visible.
    canvas.SelectBrush(Brush{kWhite, true});
    canvas.Rectangle(30, 10, 40, 20); // hollow
    // With no outline the fill itself has to reach the border pixels, columns 45 to 54 and rows 10
    // to 19, still without the right and bottom edge.
    canvas.SelectPen(Pen{kBlack, 0, PenStyle::Null});
    canvas.SelectBrush(Brush{Rgb(255, 0, 0), false});
    canvas.Rectangle(45, 10, 55, 20); // fill only
    canvas.EndSurface();
    const QImage image = canvas.ShownImage(kArea);
    const QColor blue(0, 0, 255);

    // From 5 to 25 the line lights the 20 pixels 5 to 24. The start belongs to the line, the end
    // does not.
    EXPECT_EQ(At(image, 5, 2), QColor(0, 255, 0));
    EXPECT_EQ(At(image, 24, 2), QColor(0, 255, 0));
    EXPECT_EQ(At(image, 25, 2), blue);
    EXPECT_EQ(At(image, 4, 2), blue);

    // The outline of 10 to 20 runs through pixels 10 and 19, so both the corner (20, 20) and the
    // column at x = 20 keep the background.
    EXPECT_EQ(At(image, 10, 10), QColor(Qt::black));
    EXPECT_EQ(At(image, 19, 19), QColor(Qt::black));
    EXPECT_EQ(At(image, 20, 20), blue);
    EXPECT_EQ(At(image, 20, 15), blue);
    EXPECT_EQ(At(image, 15, 15), kWhiteQ);

    EXPECT_EQ(At(image, 30, 15), QColor(Qt::black));
    EXPECT_EQ(At(image, 35, 15), blue);

    EXPECT_EQ(At(image, 45, 10), kRed);
    EXPECT_EQ(At(image, 54, 19), kRed);
    EXPECT_EQ(At(image, 55, 19), blue);
}

TEST(QtCanvasTest, AnEllipseFillingItsOddSizedSurfaceKeepsItsWholeOutline)
{
    // The target's aperture: logical origin in the middle, the circle's box the whole surface;
    // an odd size puts its top-left corner half a pixel outside.
    for (const Size size : {Size{311, 261}, Size{310, 260}}) {
        // Integer halving gives a centre of 155 for both widths. Logical -100 to 100 then spans
        // -0.5 to 310.5 on the 311 wide surface, but exactly 0 to 310 on the 310 wide one, so both
        // the half-pixel case and the whole-pixel case are covered.
        SCOPED_TRACE(size.cx);
        QtCanvas canvas;
        canvas.BeginSurface(kArea, size);
        canvas.FillRect(Rect{0, 0, size.cx, size.cy}, kWhite);
        Mapping m;
        m.windowExt = Size{200, 200};
        m.viewportOrg = Point{size.cx / 2, size.cy / 2};
        m.viewportExt = size;
        canvas.SetMapping(m);
        canvas.SelectPen(Pen{});
        canvas.Ellipse(-100, -100, 100, 100);
        canvas.EndSurface();
        const QImage image = canvas.ShownImage(kArea);
        // Every edge of the surface holds the outline's flat run in its middle.
        EXPECT_EQ(At(image, size.cx / 2, 0), QColor(Qt::black));
        // The last row and column are the ones at risk: leaving out the box's right and bottom
        // edge must not push the outline off the surface.
        EXPECT_EQ(At(image, size.cx / 2, size.cy - 1), QColor(Qt::black));
        EXPECT_EQ(At(image, 0, size.cy / 2), QColor(Qt::black));
        EXPECT_EQ(At(image, size.cx - 1, size.cy / 2), QColor(Qt::black));
    }
}

TEST(QtCanvasTest, ThinLinesRoundToTheNearestPixelAndClipToTheSurface)
{
    // Only telling pixels are listed, not the whole line, so a case says nothing about pixels
    // missing from both lists.
    struct Case {
        const char* name;
        QPoint from;
        QPoint to;
        std::vector<QPoint> lit;   // pixels that must be drawn
        std::vector<QPoint> unlit; // pixels that must not
    };
    // In the shallow case y is x / 4, so x = 2 gives 0.5 and lights row 1, not row 0. In the steep
    // one x is 3 + (9 - y) / 8: row 6 gives 3.375 and column 3, row 4 gives 3.625 and column 4.
    // Each end point inside the surface is listed as unlit.
    const Case cases[] = {
        {"diagonal", {0, 0}, {5, 5}, {{0, 0}, {2, 2}, {4, 4}}, {{5, 5}, {1, 0}}},
        {"shallow, halves rounded up",
         {0, 0},
         {4, 1},
         {{0, 0}, {1, 0}, {2, 1}, {3, 1}},
         {{4, 1}, {2, 0}}},
        {"steep upwards", {3, 9}, {4, 1}, {{3, 9}, {3, 6}, {4, 4}, {4, 2}}, {{4, 1}}},
        // A spike far above the top of the area: only the visible part is walked.
        {"far outside", {-100000, 5}, {100000, 5}, {{0, 5}, {19, 5}}, {{0, 4}, {0, 6}}},
        {"clipped steep", {10, -1000000}, {10, 1000000}, {{10, 0}, {10, 9}}, {{9, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QtCanvas canvas;
        canvas.BeginSurface(kArea, {20, 10});
        canvas.FillRect(Rect{0, 0, 20, 10}, kWhite);
        // No pen is selected, so the lines come from the initial one, which has to be black and
        // one pixel wide.
        canvas.MoveTo(c.from.x(), c.from.y());
        canvas.LineTo(c.to.x(), c.to.y());
        canvas.EndSurface();
        const QImage image = canvas.ShownImage(kArea);
        for (const QPoint& p : c.lit) {
            EXPECT_EQ(At(image, p.x(), p.y()), QColor(Qt::black)) << p.x() << "," << p.y();
        }
        for (const QPoint& p : c.unlit) {
            EXPECT_EQ(At(image, p.x(), p.y()), kWhiteQ) << p.x() << "," << p.y();
        }
    }
}

TEST(QtCanvasTest, WidePensScaleWithTheMappingAndThinOnesStayOnePixel)
{
    QtCanvas canvas;
    canvas.BeginSurface(kArea, {100, 100});
    canvas.FillRect(Rect{0, 0, 100, 100}, kWhite);
    // Ten logical units make one pixel, so the pen of 50 becomes 5 pixels and the lines at y 300
    // and 700 land on rows 30 and 70.
    canvas.SetMapping(MakeMapping({0, 0}, {1000, 1000}, {0, 0}, {100, 100}));
    canvas.SelectPen(Pen{Rgb(255, 0, 0), 50, PenStyle::Solid}); // 5 pixels
    canvas.MoveTo(200, 300);
    canvas.LineTo(800, 300);
    canvas.SelectPen(Pen{kBlack, 0, PenStyle::Solid});
    canvas.MoveTo(200, 700);
    canvas.LineTo(800, 700);
    canvas.EndSurface();
    const QImage image = canvas.ShownImage(kArea);

    // Counting down column 50 cuts across both lines away from their ends, so the counts are the
    // line thicknesses. Colours must match exactly: a blended edge pixel would not be counted.
    int red = 0;
    int black = 0;
    for (int y = 0; y < 100; ++y) {
        red += At(image, 50, y) == kRed ? 1 : 0;
        black += At(image, 50, y) == QColor(Qt::black) ? 1 : 0;
    }
    EXPECT_EQ(red, 5);
    EXPECT_EQ(black, 1);
    EXPECT_EQ(At(image, 50, 70), QColor(Qt::black));
}

struct AlignCase {
    const char* name;
    unsigned flags;
};

TEST(QtCanvasTest, TextSitsAtItsReferencePointAsTheAlignmentSays)
{
    const AlignCase cases[] = {
        {"left top", TA_LEFT | TA_TOP},           {"right top", TA_RIGHT | TA_TOP},
        {"centre top", TA_CENTER | TA_TOP},       {"left bottom", TA_LEFT | TA_BOTTOM},
        {"left baseline", TA_LEFT | TA_BASELINE},
    };
    // The reference point is the middle of the 200 by 80 surface, leaving room for the word on
    // whichever side the alignment puts it.
    const int x = 100;
    const int y = 40;
    for (const AlignCase& c : cases) {
        SCOPED_TRACE(c.name);
        QtCanvas canvas;
        canvas.BeginSurface(kArea, {200, 80});
        canvas.FillRect(Rect{0, 0, 200, 80}, kWhite);
        canvas.SelectFont(FontDescription{"Arial", 13, 0, false});
        // Leaves the rest of the text cell untouched, so the box found by Ink measures the letters
        // whatever background colour is set.
        canvas.SetBackgroundMode(BackgroundMode::Transparent);
        canvas.SetTextAlign(c.flags);
        canvas.TextOut(x, y, "Waist");
        canvas.EndSurface();
        const QRect ink = Ink(canvas.ShownImage(kArea), kWhiteQ);
        ASSERT_FALSE(ink.isNull());
        // Guards the position checks below: a stray dot near the reference point could satisfy
        // several of them.
        EXPECT_GE(ink.width(), 20);

        // One flags value carries a horizontal and a vertical choice; each is masked out and
        // checked by itself. The margins of a few pixels allow for the space a glyph leaves inside
        // its cell.
        switch (c.flags & kTextAlignHorizontalMask) {
        case TA_LEFT:
            EXPECT_GE(ink.left(), x);
            EXPECT_LE(ink.left(), x + 2);
            break;
        case TA_RIGHT:
            // x is the first column after right-aligned text, so the last inked column lies
            // between 97 and 99.
            EXPECT_LT(ink.right(), x);
            EXPECT_GE(ink.right(), x - 3);
            break;
        default:
            EXPECT_NEAR((ink.left() + ink.right()) / 2.0, x, 2.0);
            break;
        }
        switch (c.flags & kTextAlignVerticalMask) {
        case TA_TOP: // the cell's top at y: capitals start a little below
            EXPECT_GE(ink.top(), y);
            EXPECT_LE(ink.top(), y + 4);
            break;
        case TA_BOTTOM: // the cell's bottom at y: letters without descenders end above it
            EXPECT_LT(ink.bottom(), y - 1);
            EXPECT_GE(ink.bottom(), y - 5);
            break;
        default: // standing on the baseline
            EXPECT_LT(ink.bottom(), y);
            EXPECT_GE(ink.bottom(), y - 2);
            break;
        }
    }
}

TEST(QtCanvasTest, OpaqueTextFillsItsCellWithTheBackgroundColour)
{
    // Neither a background mode, a font nor an alignment is set, so the test also holds the canvas
    // to its initial state: opaque, and aligned left and top.
    QtCanvas canvas;
    canvas.BeginSurface(kArea, {120, 40});
    canvas.FillRect(Rect{0, 0, 120, 40}, kBlack);
    canvas.SetTextColour(Rgb(0, 255, 0));
    canvas.SetBackgroundColour(Rgb(0, 0, 255));
    canvas.TextOut(10, 10, "123.45");
    canvas.EndSurface();
    const QImage image = canvas.ShownImage(kArea);
    // Against a black surface the blue cell counts as ink, so this is the box of the whole cell
    // rather than of the digits.
    const QRect cell = Ink(image, QColor(Qt::black));
    EXPECT_EQ(cell.topLeft(), QPoint(10, 10));
    EXPECT_EQ(At(image, cell.left(), cell.top()), QColor(0, 0, 255));
    EXPECT_GE(cell.height(), 12);
}

TEST(QtCanvasTest, TheSymbolFacesQIsDrawnAsTheta)
{
    // A fresh canvas for each picture, so no font or colour carries over and the images differ
    // only through face and text. QImage's == compares pixels.
    const auto draw = [](const std::string& face, const std::string& text) {
        QtCanvas canvas;
        canvas.BeginSurface(kArea, {40, 40});
        canvas.FillRect(Rect{0, 0, 40, 40}, kWhite);
        canvas.SelectFont(FontDescription{face, -24, 0, false});
        canvas.TextOut(5, 5, text);
        canvas.EndSurface();
        return canvas.ShownImage(kArea);
    };
    const QImage symbolQ = draw(kSymbolFace, "q");
    EXPECT_EQ(symbolQ, draw("MS Sans Serif", "\xCE\xB8")); // θ in the dialog face
    // Without this, the equality above would also hold if θ and "q" came out as the same
    // replacement glyph.
    EXPECT_NE(symbolQ, draw("MS Sans Serif", "q"));
    EXPECT_EQ(draw("symbol", "1"), draw("MS Sans Serif", "1")); // digits stay as they are
}

TEST(QtCanvasTest, FontHeightsFollowTheMappingButTheDialogFaceStaysReadable)
{
    // The font is selected under the mapping and the text drawn after the reset, so the measured
    // height shows that the size is fixed at selection. The reset also keeps (5, 5) in device
    // pixels; under the profile mapping below it would fall at the bottom edge.
    const auto inkHeight = [](const FontDescription& font, const Mapping& mapping) {
        QtCanvas canvas;
        canvas.BeginSurface(kArea, {200, 100});
        canvas.FillRect(Rect{0, 0, 200, 100}, kWhite);
        canvas.SetMapping(mapping);
        canvas.SelectFont(font);
        canvas.ResetMapping();
        canvas.TextOut(5, 5, "H");
        canvas.EndSurface();
        return Ink(canvas.ShownImage(kArea), kWhiteQ).height();
    };
    const Mapping doubled = MakeMapping({0, 0}, {1, 1}, {0, 0}, {2, 2});
    const int arial = inkHeight(FontDescription{"Arial", -20, 0, false}, Mapping{});
    EXPECT_NEAR(inkHeight(FontDescription{"Arial", -20, 0, false}, doubled), 2 * arial, 2);
    // The profile labels: height -12 in units of a 4095 full scale over 100 pixels.
    const Mapping profile = MakeMapping({0, 0}, {1000, 4095}, {0, 100}, {200, -100});
    // By scale alone, 12 * 100 / 4095 is about 0.3 pixel, which nobody could read; the dialog face
    // therefore has to keep a minimum size.
    EXPECT_GE(inkHeight(ProfileLabelFont(), profile), 7);
}

TEST(QtCanvasTest, AFinishedSurfaceIsShownOnItsWidgetInOnePiece)
{
    // Declared before the canvas, which receives its address, and so destroyed after it.
    QWidget widget;
    widget.resize(120, 90);
    QtCanvas canvas;
    canvas.SetRepaintInterval(0);
    canvas.AttachArea(form::kTarget, &widget);
    EXPECT_EQ(canvas.AreaSize(form::kTarget), (Size{120, 90}));
    // An area with neither widget nor size set reports a zero size rather than failing.
    EXPECT_EQ(canvas.AreaSize(form::kDisplayY), (Size{}));

    canvas.BeginSurface(form::kTarget, canvas.AreaSize(form::kTarget));
    canvas.FillRect(Rect{0, 0, 120, 90}, kWhite);
    // Colouring just the lower right quarter makes a shifted or flipped picture show up.
    canvas.FillRect(Rect{60, 45, 120, 90}, Rgb(255, 0, 0));
    canvas.EndSurface();
    // grab() renders the widget into a pixmap without it having to be on the screen.
    const QImage shown = widget.grab().toImage();
    EXPECT_EQ(At(shown, 10, 10), kWhiteQ);
    EXPECT_EQ(At(shown, 100, 80), kRed);
    // QImage's == also compares formats, and the grabbed image may have another one than the
    // canvas's, so both are converted first.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
              canvas.ShownImage(form::kTarget).convertToFormat(QImage::Format_RGB32));
}

TEST(QtCanvasTest, TheSameCallsAgainKeepThePictureShownAndOthersReplaceIt)
{
    QtCanvas canvas;
    const auto draw = [&](int x) {
        canvas.BeginSurface(kArea, {40, 20});
        canvas.FillRect(Rect{0, 0, 40, 20}, kWhite);
        canvas.SetTextColour(Rgb(0, 0, 255));
        canvas.TextOut(2, 2, "12");
        canvas.MoveTo(0, 10);
        canvas.LineTo(x, 10);
        canvas.EndSurface();
        return canvas.ShownImage(kArea);
    };
    const QImage first = draw(30);
    // Equal cache keys mean that both images share the same data, which holds only if the repeated
    // calls kept the old picture. Holding `first` keeps that data alive while the keys are
    // compared.
    EXPECT_EQ(draw(30).cacheKey(), first.cacheKey()); // not painted again
    const QImage other = draw(35);
    EXPECT_NE(other.cacheKey(), first.cacheKey());
    EXPECT_EQ(At(other, 32, 10), QColor(Qt::black));
    // An image handed out earlier must not change under its holder: pixel 32 lies on the line to
    // 35 but beyond the one to 30, and `first` still shows it white.
    EXPECT_EQ(At(first, 32, 10), kWhiteQ);
}

// The form's owner-drawn areas as the view draws them, written as PNGs for a look.
class FormAreasPicture : public testing::Test {
protected:
    // The areas get sizes without widgets. The scale strips share the length of the side they
    // stand along: 350 and 234 for the plots, 414 and 380 for the target.
    void SetUp() override
    {
        using namespace form;
        for (int id : {kDisplayX, kDisplayY}) {
            canvas.SetAreaSize(id, Size{350, 234});
        }
        for (int id : {kScaleBelowX, kScaleBelowY}) {
            canvas.SetAreaSize(id, Size{350, 28});
        }
        for (int id : {kScaleRightOfX, kScaleRightOfY}) {
            canvas.SetAreaSize(id, Size{46, 234});
        }
        canvas.SetAreaSize(kTarget, Size{414, 380});
        canvas.SetAreaSize(kTargetVerticalScale, Size{48, 380});
        canvas.SetAreaSize(kTargetHorizontalScale, Size{414, 48});
    }
    // ASSERT_FALSE leaves just this helper; the calling test goes on with its next statement.
    void Save(int id, const std::string& name)
    {
        const QImage image = canvas.ShownImage(id);
        ASSERT_FALSE(image.isNull());
        const std::string path = std::string(ZEL_ARTEFACT_DIR) + "/" + name + ".png";
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
    }
    // Counts exact matches, so blended pixels are left out; callers compare with lower bounds
    // rather than exact numbers.
    static int Count(const QImage& image, const QColor& colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                n += image.pixelColor(x, y) == colour ? 1 : 0;
            }
        }
        return n;
    }

    QtCanvas canvas;
    ControlModel model{FormTemplate()};
    DocumentData doc;
};

TEST_F(FormAreasPicture, LiveProfilesTargetAndWidthPlot)
{
    using namespace form;
    constexpr int n = 1000;
    // The mode is set both in the parameters and as the document's current mode, and both are
    // switched together again before the width plot.
    doc.m_params.m_wMode = 1;
    doc.m_wCurrentMode = 1;
    for (int axis = 0; axis < 2; ++axis) {
        doc.m_nProfileSamples[axis] = n;
        // make_unique zeroes the array; the positions are left at zero, and just the data gets a
        // curve.
        doc.m_pfProfileData[axis] = std::make_unique<float[]>(n);
        doc.m_pfProfilePositions[axis] = std::make_unique<float[]>(n);
        const double sigma = axis == 0 ? 90.0 : 130.0;
        for (int k = 0; k < n; ++k) {
            // n / 2 is 500, so the bell peaks at sample 500 with 3500, below the 4095 full scale.
            // The two axes get different sigmas so that their pictures can be told apart.
            const double u = (k - n / 2) / sigma;
            doc.m_pfProfileData[axis][k] = static_cast<float>(3500.0 * std::exp(-0.5 * u * u));
        }
        doc.m_fCurrentWidth[axis] = axis == 0 ? 812.5f : 1174.25f;
    }
    doc.m_params.m_fCentroidZero[0] = 120.0f; // the cross right of and below the centre
    doc.m_params.m_fCentroidZero[1] = 80.0f;

    DrawProfiles(model, canvas, doc, false, true, false);
    DrawAlignmentTarget(canvas, doc, 2);
    Save(kDisplayX, "profile-x");
    Save(kDisplayY, "profile-y");
    Save(kTarget, "target");
    Save(kTargetHorizontalScale, "target-scale-horizontal");
    Save(kTargetVerticalScale, "target-scale-vertical");
    // One green pixel per column would give 350 on this area, so 500 asks for a trace that really
    // climbs and falls.
    EXPECT_GT(Count(canvas.ShownImage(kDisplayX), QColor(0, 255, 0)), 500);
    const QImage target = canvas.ShownImage(kTarget);
    EXPECT_GT(Count(target, kRed), 20);
    // The centre is (207, 190), half of 414 by 380. The offsets are 120 * 414 / 800 = 62.1, so 62,
    // and 80 * 380 / 800 = 38.
    EXPECT_EQ(At(target, 207 + 62, 190 + 38), kRed); // (120, 80) µm of an 800 µm aperture
    EXPECT_EQ(At(target, 2, 2), kWhiteQ);
    // A closed one-pixel outline of 414 by 380 takes roughly 1120 pixels, so 800 fails if a large
    // part of it is missing.
    EXPECT_GT(Count(target, QColor(Qt::black)), 800); // the aperture's circle

    doc.m_params.m_wMode = 2;
    doc.m_wCurrentMode = 2;
    // Ten positions and ten widths per axis, belonging together by index; the lists have to keep
    // equal lengths when changed.
    doc.m_params.m_lstPosition = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    doc.m_params.m_lstWidth[0] = {900, 700, 520, 380, 310, 330, 420, 560, 720, 880};
    doc.m_params.m_lstWidth[1] = {800, 640, 500, 400, 350, 360, 430, 540, 660, 790};
    // Draws into the same display area as the profiles, so from here ShownImage returns the width
    // plot; the profile checks had to come earlier.
    DrawWidthPlot(model, canvas, doc, true);
    Save(kDisplayX, "width-plot-x");
    Save(kScaleBelowX, "width-plot-x-scale-below");
    Save(kScaleRightOfX, "width-plot-x-scale-right");
    EXPECT_GT(Count(canvas.ShownImage(kDisplayX), QColor(0, 255, 0)), 300);
    EXPECT_GT(Count(canvas.ShownImage(kScaleBelowX), QColor(Qt::black)), 20);
}

} // namespace
} // namespace zel
