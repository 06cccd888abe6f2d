// The beam profiles of the lower display and the alignment target: full scale, baseline lift and
#include "resources/FormTemplate.h"
// pulsed gain of the curves, the labels, when each mode draws at all, the centre cross after
// Zero, the aperture spin's ends, and the beam information of a live read.
#include "ui/ProfileDisplay.h"

#include "platform/canvas/RecordingCanvas.h"
#include "record/DocumentData.h"
#include "resources/FormControlIds.h"
#include "sim/profiler/BenchProfiler.h"
#include "tests/ui/ViewRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zel {
namespace {

using namespace form;
using Op = RecordingCanvas::Op;
using test::ViewRig;

// Gives each test a recording canvas, a bare document and a control model, with no view in
// between, so the draw functions are called directly. Checks read the canvas's recorded calls by
// operation and area.
class ProfileDisplayTest : public ::testing::Test {
protected:
    ProfileDisplayTest()
    {
        // The expected viewports are computed from these same sizes, so an area without a size
        // would leave the mapping checks with nothing to agree with.
        for (int id : {kDisplayX, kDisplayY}) {
            canvas.SetAreaSize(id, test::kDisplayAreaSize);
        }
        canvas.SetAreaSize(kTarget, test::kTargetAreaSize);
        SetMode(1);
    }
    // The mode is held twice, in the document and in its parameters; both are set together so that
    // no test draws with the two in disagreement.
    void SetMode(std::uint16_t mode) { doc.m_wCurrentMode = doc.m_params.m_wMode = mode; }
    // Live samples of both axes.
    void Live(const std::vector<float>& samples)
    {
        // Both axes get the same samples, which lets a test compare the Y curve with the X curve.
        // The positions stay at the zeros that make_unique gives them.
        for (int a = 0; a < 2; ++a) {
            doc.m_nProfileSamples[a] = static_cast<std::uint32_t>(samples.size());
            doc.m_pfProfileData[a] = std::make_unique<float[]>(samples.size());
            doc.m_pfProfilePositions[a] = std::make_unique<float[]>(samples.size());
            std::memcpy(doc.m_pfProfileData[a].get(), samples.data(),
                        samples.size() * sizeof(float));
        }
    }
    void Draw(bool measuring, bool plotValid, bool waistLabel)
    {
        // Clearing first means that the recorded calls belong to this draw alone; counts such as
        // CopiesTo would otherwise add up over the cases of a loop.
        canvas.Clear();
        DrawProfiles(model, canvas, doc, measuring, plotValid, waistLabel);
    }
    std::vector<int> CurveY(int area)
    {
        std::vector<int> ys;
        // A recorded LineTo carries its start in logical[0] and its end in logical[1]; taking the
        // ends gives one y per segment, and the start of the curve has to be read from MoveTo.
        for (const auto& c : canvas.Calls(Op::LineTo, area)) {
            ys.push_back(c.logical[1].y);
        }
        return ys;
    }
    std::vector<std::string> Texts(int area)
    {
        std::vector<std::string> texts;
        for (const auto& c : canvas.Calls(Op::TextOut, area)) {
            texts.push_back(c.text);
        }
        return texts;
    }

    ControlModel model{FormTemplate()};
    RecordingCanvas canvas;
    DocumentData doc;
};

TEST_F(ProfileDisplayTest, FullScaleSwitchesAt4095AndPulsedProfilesAreTenTimesHigher)
{
    // The lift is a twentieth of full scale, cut to a whole number: 4095 / 20 gives 204 and 65535
    // / 20 gives 3276. The sample is cut before the lift is added, so 4094.9 becomes 4094 + 204 =
    // 4298. Pulsed samples are multiplied by ten first: 100 becomes 1000 + 204 = 1204. A negative
    // sample goes below the lift: -5 gives 199.
    const struct {
        const char* what;
        std::vector<float> samples;
        bool pulsed;
        int full;
        std::vector<int> curve; // y of MoveTo's point, then of every LineTo
    } cases[] = {
        {"below 4095", {0, 100, 4094.9f}, false, 4095, {204, 204, 304, 4298}},
        {"one sample at 4095.0", {0, 4095.0f, 10}, false, 65535, {3276, 3276, 7371, 3286}},
        {"pulsed", {0, 100, 200}, true, 4095, {204, 204, 1204, 2204}},
        {"negative samples do not lower the peak", {-5, -1}, false, 4095, {199, 199, 203}},
    };
    for (const auto& c : cases) {
        doc.m_params.m_bPulsed = c.pulsed ? 1 : 0;
        Live(c.samples);
        Draw(false, false, false);
        const auto mappings = canvas.Calls(Op::SetMapping, kDisplayX);
        ASSERT_FALSE(mappings.empty()) << c.what;
        // The first mapping set is the one for the curve. Its window is as wide as the number of
        // samples and as high as the full scale.
        const Mapping& m = mappings.front().mapping;
        EXPECT_EQ(m.windowExt, (Size{static_cast<int>(c.samples.size()), c.full})) << c.what;
        // With the origin at the bottom left and a negative height, larger samples are drawn
        // further up.
        EXPECT_EQ(m.viewportOrg, (Point{0, test::kDisplayAreaSize.cy})) << c.what;
        EXPECT_EQ(m.viewportExt, (Size{test::kDisplayAreaSize.cx, -test::kDisplayAreaSize.cy}));
        const auto moves = canvas.Calls(Op::MoveTo, kDisplayX);
        ASSERT_EQ(moves.size(), 1u) << c.what;
        // The curve has one point more than there are samples: MoveTo starts at the height of the
        // first sample and a LineTo follows for each sample, the first included. That is why each
        // expected list begins with the same value twice.
        std::vector<int> curve{moves[0].logical[0].y};
        for (int y : CurveY(kDisplayX)) {
            curve.push_back(y);
        }
        EXPECT_EQ(curve, c.curve) << c.what;
        EXPECT_EQ(CurveY(kDisplayY), CurveY(kDisplayX)) << c.what;
        // The finished picture reaches the area in one copy, and the canvas is left with the
        // default mapping, so whatever is drawn next does not inherit the flipped axis.
        EXPECT_EQ(canvas.CopiesTo(kDisplayX), 1) << c.what;
        EXPECT_EQ(canvas.GetMapping(), Mapping{}) << c.what;
    }
}

TEST_F(ProfileDisplayTest, WithoutSamplesTheScaleIs4095AndNoCurveIsDrawn)
{
    Draw(false, false, false);
    const auto mappings = canvas.Calls(Op::SetMapping, kDisplayX);
    ASSERT_FALSE(mappings.empty());
    // The window is one unit wide with no samples, not zero, so the mapping keeps a usable extent.
    // The width label is still drawn and shows 0.00.
    EXPECT_EQ(mappings.front().mapping.windowExt, (Size{1, 4095}));
    EXPECT_TRUE(CurveY(kDisplayX).empty());
    EXPECT_EQ(Texts(kDisplayX), std::vector<std::string>{"0.00 µm"});
}

TEST_F(ProfileDisplayTest, LabelsShowTheWaistOrTheWidthOfTheMode)
{
    Live(std::vector<float>(100, 50.0f));
    doc.m_fCurrentWidth[0] = 123.45f;
    doc.m_fCurrentWidth[1] = 200.0f;
    Draw(false, false, true);
    // The recorded order is the drawing order: "Waist" comes first and the width second, which the
    // indices 0 and 1 below rely on.
    EXPECT_EQ(Texts(kDisplayX), (std::vector<std::string>{"Waist", "123.45 µm"}));
    EXPECT_EQ(Texts(kDisplayY), (std::vector<std::string>{"Waist", "200.00 µm"}));
    const auto texts = canvas.Calls(Op::TextOut, kDisplayX);
    // The label positions are in the units of the curve's window: 100 samples put "Waist" at x =
    // 50, right-aligned so that it ends at the middle, and y = 4095 is the top of the scale.
    EXPECT_EQ(texts[0].logical[0], (Point{50, 4095}));
    EXPECT_EQ(texts[0].textAlign, TA_RIGHT | TA_TOP);
    EXPECT_EQ(texts[1].logical[0], (Point{0, 4095}));
    EXPECT_EQ(texts[1].textAlign, TA_LEFT | TA_TOP);
    EXPECT_EQ(texts[1].textColour, kProfileColour);
    EXPECT_EQ(texts[1].font, ProfileLabelFont());
    EXPECT_EQ(model.Text(kDisplayTitle), "Measured Beam Profiles");

    // In the ISO mode during a run, the label shows the width stored for the first location.
    SetMode(2);
    // Only X has a stored width. Y therefore reads 0.00 although its live width is still 200,
    // which shows that the live value is not used as a fallback here.
    doc.m_params.m_lstWidth[0] = {310.5f, 290.0f};
    doc.m_params.m_nProfilePoints[0] = doc.m_params.m_nProfilePoints[1] = 10;
    Draw(true, false, false);
    EXPECT_EQ(Texts(kDisplayX), std::vector<std::string>{"310.50 µm"});
    EXPECT_EQ(Texts(kDisplayY), std::vector<std::string>{"0.00 µm"});
}

TEST_F(ProfileDisplayTest, EachModeDrawsOnlyWhenItsProfilesMeanSomething)
{
    Live(std::vector<float>(10, 50.0f));
    // Mode 1 draws without any flag. Mode 2 draws while measuring, or afterwards with a valid
    // plot; if the waist label is asked for after the run, waist widths must exist too. Mode 3
    // draws while measuring, and a valid plot alone does not make it draw.
    const struct {
        std::uint16_t mode;
        bool measuring, plotValid, waistLabel, waistWidths;
        bool drawn;
    } cases[] = {
        {1, false, false, false, false, true}, {2, false, false, false, true, false},
        {2, false, true, false, false, true},  {2, false, true, true, false, false},
        {2, false, true, true, true, true},    {2, true, false, true, false, true},
        {3, false, true, false, true, false},  {3, true, false, false, false, true},
    };
    for (const auto& c : cases) {
        SetMode(c.mode);
        doc.m_params.m_fWaistWidth[0] = doc.m_params.m_fWaistWidth[1] = c.waistWidths ? 300.0f : 0;
        doc.m_params.m_nProfilePoints[0] = doc.m_params.m_nProfilePoints[1] = 10;
        Draw(c.measuring, c.plotValid, c.waistLabel);
        // An area counts as cleared when it was copied to but got no text. This tells a deliberate
        // black picture from an area that was not touched at all, where CopiesTo would be 0.
        const bool cleared =
            canvas.CopiesTo(kDisplayX) > 0 && canvas.Calls(Op::TextOut, kDisplayX).empty();
        EXPECT_EQ(!canvas.Calls(Op::LineTo, kDisplayX).empty(), c.drawn)
            << "mode " << c.mode << " measuring " << c.measuring << " plot " << c.plotValid
            << " waist " << c.waistLabel;
        // Not drawn in the ISO or Rayleigh mode: the areas are black.
        EXPECT_EQ(cleared, !c.drawn) << "mode " << c.mode;
    }
}

TEST_F(ProfileDisplayTest, CrossSitsAtTheCentreAfterZeroAndMovesAgainstTheCentroid)
{
    // The live centroid and the stored zero are equal on both axes, so their difference is 0 and
    // the cross must be central although neither value is 0.
    doc.m_fCurrentCentroid[0] = 1500.0f;
    doc.m_fCurrentCentroid[1] = -200.0f;
    doc.m_params.m_fCentroidZero[0] = 1500.0f;
    doc.m_params.m_fCentroidZero[1] = -200.0f;
    const auto cross = [this](int index) {
        canvas.Clear();
        DrawAlignmentTarget(canvas, doc, index);
        std::vector<Point> ends;
        for (const auto& c : canvas.Calls(Op::LineTo, kTarget)) {
            // Grid and cross are both made of LineTo calls on the same area; the pen colour is
            // what separates them.
            if (c.pen.colour == kTargetCrossColour) {
                ends.push_back(c.logical[0]);
                ends.push_back(c.logical[1]);
            }
        }
        return ends;
    };
    // Aperture 3200 µm: s = 80.
    EXPECT_EQ(cross(4), (std::vector<Point>{{80, 0}, {-80, 0}, {0, 80}, {0, -80}}));
    // The live X is now 1600 against a zero of 1500. The cross goes to x = 0 - 100, so its
    // horizontal arm runs from -100 + 80 = -20 to -100 - 80 = -180, while Y keeps its place.
    doc.m_fCurrentCentroid[0] += 100.0f;
    EXPECT_EQ(cross(4), (std::vector<Point>{{-20, 0}, {-180, 0}, {-100, 80}, {-100, -80}}));

    // The canvas still holds the last call of the lambda, which clears on entry and not on exit.
    const auto lines = canvas.Calls(Op::LineTo, kTarget);
    int grid = 0;
    for (const auto& c : lines) {
        grid += c.pen.colour == kTargetGridColour ? 1 : 0;
    }
    // Lines from -3/8 to 3/8 of the aperture in steps of 1/8 make seven for each direction, 14
    // together.
    EXPECT_EQ(grid, 14);
    EXPECT_EQ(lines.front().logical[0], (Point{-1200, -1600})); // -3/8 of D
    const auto ellipse = canvas.Calls(Op::Ellipse, kTarget);
    ASSERT_EQ(ellipse.size(), 1u);
    EXPECT_EQ(ellipse[0].logical, (std::vector<Point>{{-1600, -1600}, {1600, 1600}}));
    EXPECT_EQ(ellipse[0].brush, Brush{});
    // The window spans the aperture of 3200 µm and its origin is the middle of the area, so the
    // logical coordinates are micrometres from the centre.
    const Mapping& m = ellipse[0].mapping;
    EXPECT_EQ(m.windowExt, (Size{3200, 3200}));
    EXPECT_EQ(m.viewportOrg, (Point{test::kTargetAreaSize.cx / 2, test::kTargetAreaSize.cy / 2}));
    const auto cross4 = canvas.Calls(Op::LineTo, kTarget).back();
    EXPECT_EQ(cross4.pen.width, 16);
}

TEST(ApertureSpinTest, StepsThroughTheTableAndRefusesBeyondItsEnds)
{
    ViewRig rig;
    ControlModel& m = rig.Model();
    m.Select(kTabs, kAlignmentTab);
    // One step down from the starting aperture reaches index 0, the lowest entry of the table.
    ASSERT_TRUE(m.SpinStep(kApertureSpin, -1));
    EXPECT_EQ(m.Text(kAperture), "200");
    EXPECT_EQ(m.Get(kApertureSpin).position, 0);

    std::vector<std::string> shown;
    // Six steps lead from 200 to 200 × 2^6 = 12800; the seventh must change nothing, which is why
    // 12800 is expected twice. The result of SpinStep is left unchecked because of that last step.
    for (int i = 0; i < 7; ++i) {
        m.SpinStep(kApertureSpin, 1);
        shown.push_back(m.Text(kAperture));
    }
    EXPECT_EQ(shown,
              (std::vector<std::string>{"400", "800", "1600", "3200", "6400", "12800", "12800"}));
    EXPECT_EQ(m.Get(kApertureSpin).position, 6);
    EXPECT_EQ(rig.view->State().apertureIndex, 6);

    // The strips of the target show -R .. R in steps of D / 8.
    rig.canvas.Clear();
    // Drawing the target alone also fills its scale strip. At 12800 a step is 12800 / 8 = 1600,
    // which gives nine labels from -6400 to 6400.
    m.DrawItem(kTarget);
    std::vector<std::string> labels;
    for (const auto& c : rig.canvas.Calls(Op::TextOut, kTargetHorizontalScale)) {
        labels.push_back(c.text);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"-6400", "-4800", "-3200", "-1600", "0", "1600",
                                                "3200", "4800", "6400"}));
}

TEST(BeamInformationTest, LiveReadShowsWidthsEllipticityAndRedrawsTheTarget)
{
    // A profiler is connected: without one the live view says that it is not.
    ViewRig rig(test::ViewRigSettings{.bench = true});
    ControlModel& m = rig.Model();
    m.Select(kTabs, kAlignmentTab);
    rig.doc->m_fCurrentWidth[0] = 400.0f;
    rig.doc->m_fCurrentWidth[1] = 500.0f;
    rig.doc->m_fCurrentCentroid[0] = 40.0f;
    // The tab selection may have drawn already; without clearing, the copy counts below would
    // include it.
    rig.canvas.Clear();
    rig.doc->UpdateAllViews(nullptr, HINT_NEW_PROFILES);
    EXPECT_EQ(m.Text(kWidthX), "400.00");
    EXPECT_EQ(m.Text(kWidthY), "500.00");
    // 400 / 500 = 0.80, and the bar shows that ratio in tenths, so it stands at 8.
    EXPECT_EQ(m.Text(kEllipticity), "0.80");
    EXPECT_EQ(m.Get(kEllipticityBar).position, 8);
    EXPECT_EQ(rig.canvas.CopiesTo(kTarget), 1);
    EXPECT_EQ(rig.canvas.CopiesTo(kDisplayX), 1);

    // Zero takes the live centroid as the reference.
    ASSERT_TRUE(m.Click(kZero));
    EXPECT_EQ(rig.doc->m_params.m_fCentroidZero[0], 40.0f);
}

TEST(AlignmentButtonsTest, GoHomeTrackAndFindBeamReachTheStageAndTheHead)
{
    ViewRig rig(test::ViewRigSettings{.bench = true});
    ControlModel& m = rig.Model();
    m.Select(kTabs, kAlignmentTab);

    // While the stage moves, the position field shows where it has got to.
    std::vector<double> shown;
    // The hook runs whenever the bench clock sleeps, so it samples the field in the middle of the
    // move. std::stod throws if the field holds no number at that moment.
    rig.clock.onSleep = [&](std::uint32_t) { shown.push_back(std::stod(m.Text(kGoPosition))); };
    ASSERT_TRUE(m.Type(kGoPosition, "120"));
    ASSERT_TRUE(m.Click(kGo));
    // The hook is removed so that the samples come from this move alone and nothing is appended
    // during the later moves.
    rig.clock.onSleep = nullptr;
    EXPECT_NEAR(rig.stage.PositionMm(), 120.0, 0.01);
    EXPECT_EQ(rig.view->State().fields.goPosition, 120.0f);
    // A sample well inside the range proves that the field follows the stage; a field that jumped
    // from start to end would give none between 10 and 110.
    EXPECT_TRUE(
        std::any_of(shown.begin(), shown.end(), [](double mm) { return mm > 10.0 && mm < 110.0; }));
    EXPECT_EQ(m.Text(kGoPosition), "120.00");
    EXPECT_NE(m.Get(kGoPosition).tooltip.find("stands at 120.00 mm: computed"), std::string::npos);
    // Beyond the rail the exchange refuses the position and the stage stays.
    m.Type(kGoPosition, "500.01");
    m.Click(kGo);
    EXPECT_EQ(rig.MessageTexts(),
              std::vector<std::string>{"Please enter a number between 0 and 500."});
    EXPECT_NEAR(rig.stage.PositionMm(), 120.0, 0.01);
    ASSERT_TRUE(m.Click(kHome));
    // Home is checked on the step counter, which must be exactly 0, whereas the positions in
    // millimetres are compared with a tolerance.
    EXPECT_EQ(rig.stage.Steps(), 0);

    // Reads tracking in the three places that have to agree: the document's flag and the head's
    // gain and filter. The locals start as false, so a head that was not reached reads as not
    // tracking.
    const auto tracking = [&rig] {
        bool gain = false;
        bool filter = false;
        rig.Profiler().WithHead([&](ScanHead& h) {
            gain = h.TrackGain();
            filter = h.TrackFilter();
        });
        return std::vector<bool>{rig.doc->m_bTracking != FALSE, gain, filter};
    };
    ASSERT_TRUE(m.Click(kTrackBeam));
    EXPECT_EQ(tracking(), (std::vector<bool>{true, true, true}));
    // The same button switches tracking off again, in the document and in the head.
    m.Click(kTrackBeam);
    EXPECT_EQ(tracking(), (std::vector<bool>{false, false, false}));

    // Earlier clicks may have logged to the window; once it is cleared, the search must leave
    // exactly one matched pair of wait entries.
    rig.window.log.clear();
    ASSERT_TRUE(m.Click(kFindBeam));
    EXPECT_EQ(rig.window.log, (std::vector<std::string>{"wait", "end wait"}));
}

TEST(OwnerDrawingTest, DisplayAreasShowThePlotOfTheSelectedDisplay)
{
    // On the ISO tab with positions selected, a scale strip draws the plot just as a display does.
    // Where profiles are shown, the strips draw nothing. The Rayleigh tab shows profiles even with
    // display mode 1.
    const struct {
        int tab;
        short displayMode;
        int id;
        const char* title; // null: nothing drawn
    } cases[] = {
        {kIsoTab, 1, kDisplayX, "Measured Width vs. Position"},
        {kIsoTab, 1, kScaleRightOfY, "Measured Width vs. Position"},
        {kIsoTab, 0, kDisplayY, "Measured Beam Profiles"},
        {kIsoTab, 0, kScaleBelowX, nullptr},
        {kRayleighTab, 1, kDisplayX, "Measured Beam Profiles"},
        {kRayleighTab, 1, kScaleBelowY, nullptr},
    };
    for (const auto& c : cases) {
        ViewRig rig;
        ControlModel& m = rig.Model();
        m.Click(c.displayMode == 1 ? kPositionsDisplay : kWaistDisplay); // on the ISO tab
        m.Select(kTabs, c.tab);
        ASSERT_EQ(rig.view->State().displayMode, c.displayMode);
        // With the title emptied, any text found after DrawItem was written by that call, so the
        // title tells which plot was drawn.
        m.SetText(kDisplayTitle, "");
        rig.canvas.Clear();
        ASSERT_TRUE(m.DrawItem(c.id)) << c.id;
        EXPECT_EQ(m.Text(kDisplayTitle), c.title != nullptr ? c.title : "") << c.id;
        EXPECT_EQ(rig.canvas.AllCalls().empty(), c.title == nullptr) << c.id;
    }
}

} // namespace
} // namespace zel
