/*
 * Checks the functions that set the state of the form's controls: which panels a tab shows, what a
 * run locks, and which measuring commands are enabled. Each test applies them to a ControlModel
 * built from FormTemplate() and reads the controls back through Get. The selected tab is part of
 * that model, so tests whose outcome depends on it select the tab before the call. The command
 * rule also reads the record, so a DocumentData and the list rows are filled together before
 * UpdateCommandState runs.
 */
#include "ui/FormLayout.h"
#include "record/DocumentData.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"

#include <gtest/gtest.h>

#include <functional>

namespace zel {
namespace {

using namespace form;

// googletest builds a new fixture for each test, so state changed in one test never reaches the
// next.
class FormLayoutTest : public ::testing::Test {
protected:
    FormLayoutTest()
    {
        // Members are initialised before this body runs, although they are declared below it, so
        // the model already holds the template's controls here.
        ResetTabs(model);
        InsertLocationColumns(model);
    }
    // This sets the selection only; a test that wants a tab's layout calls the layout function
    // itself.
    void SelectTab(int tab) { model.SetCurSel(kTabs, tab); }
    ControlModel model{FormTemplate()};
    DocumentData doc;
};

TEST_F(FormLayoutTest, StartUpInsertsTheTabsColumnsAndFonts)
{
    EXPECT_EQ(model.Get(kTabs).items,
              (std::vector<std::string>{"Alignment", "ISO M²", "Rayleigh M²"}));
    // The constructor has already called ResetTabs once, so a function that merely appended would
    // leave six items here.
    ResetTabs(model); // start-up runs again after a load: still three tabs
    EXPECT_EQ(model.Get(kTabs).items.size(), 3u);
    const auto& columns = model.Get(kLocationList).columns;
    // An ASSERT, because the lines below index the columns and must not run if there are fewer
    // than three.
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].heading, "Position");
    EXPECT_EQ(columns[1].heading, "Width X");
    EXPECT_EQ(columns[2].heading, "Width Y");
    EXPECT_EQ(columns[2].widthPixels, 60);
    AssignFormFonts(model);
    EXPECT_EQ(model.Get(kDisplayTitle).font, FormFontDescription(FormFont::Title));
    EXPECT_EQ(model.Get(kTabs).font, FormFontDescription(FormFont::Title));
    EXPECT_EQ(model.Get(kKY).font, FormFontDescription(FormFont::Result));
    EXPECT_EQ(model.Get(kDivergenceSymbol).font, FormFontDescription(FormFont::Symbol));
    EXPECT_EQ(model.Get(kEllipticity).font, FormFontDescription(FormFont::BeamInfo));
    // The font is an optional: a control given none holds no value, which differs from holding a
    // default description.
    EXPECT_FALSE(model.Get(kDivergenceLabel).font.has_value());
}

TEST_F(FormLayoutTest, EachTabShowsItsPanels)
{
    // Visible on Alignment, ISO M², Rayleigh M².
    const struct {
        int id;
        // One flag per tab, in the order of the tab numbers 0, 1 and 2 used by the loop below.
        bool alignment, iso, rayleigh;
    } cases[] = {
        {kLocationList, false, true, false},
        {kAddLocation, false, true, false},
        {kLocationCount, false, true, false},
        {kMeasureCompute, false, true, true},
        {kCancelMeasurement, false, true, true},
        {kRecompute, false, true, false},
        {kUsePreviousSettings, false, true, false},
        {kWaistMeasurement, false, true, false},
        {kProgress, false, true, true}, // the Rayleigh run's phases too
        {kResultsFrame, false, true, true},
        {kM2Symbol, false, true, true},
        {kRayleighY, false, true, true},
        {kKX, false, true, true},
        {kLensList, false, true, true},
        {kWavelength, false, true, true},
        {kMeasurementTime, false, true, true},
        {kDisplayGroup, false, true, false},
        {kPositionsDisplay, false, true, false},
        {kWeightedFit, false, true, false},
        {kTarget, true, false, false},
        {kApertureSpin, true, false, false},
        {kTargetHorizontalScale, true, false, false},
        {kEllipticityOne, true, false, false},
        {kGo, true, false, false},
        {kTrackBeam, true, false, false},
    };
    // The array index is the tab number, so this order has to match the three flags of each case.
    const std::function<void(ControlModel&)> layouts[] = {LayoutAlignmentTab, LayoutIsoTab,
                                                          LayoutRayleighTab};
    // One model goes through all three layouts in turn, so each layout must also hide what the one
    // before it showed: kTarget is visible after tab 0 and has to be gone after tab 1.
    for (int tab = 0; tab < 3; ++tab) {
        layouts[tab](model);
        for (const auto& c : cases) {
            // For kRecompute the flags are false, true, false, so the control is expected hidden,
            // then shown, then hidden again.
            const bool expected = tab == 0 ? c.alignment : tab == 1 ? c.iso : c.rayleigh;
            EXPECT_EQ(model.Get(c.id).visible, expected) << "tab " << tab << " control " << c.id;
        }
        // Open and Save are disabled by the Alignment layout and must be enabled again by the two
        // that follow.
        EXPECT_EQ(model.Get(kOpen).enabled, tab != 0) << tab;
        EXPECT_EQ(model.Get(kSave).enabled, tab != 0) << tab;
    }
}

TEST_F(FormLayoutTest, LayoutsLeaveUnnamedControlsAndStatesAlone)
{
    // Controls no tab names keep whatever state they had.
    const int untouched[] = {
        kClose,    kPrint,       kHelp,      kShowProfiler, kSlit,     kFourSigma,       kTabs,
        kDisplayX, kScaleBelowY, kLaserType, kOperator,     kValidate, kCancelParameters};
    // Disabled beforehand, so that a layout which enables one of them is noticed in the final
    // loop.
    for (int id : untouched) {
        model.Enable(id, false);
    }
    // One control is hidden as well, so the final loop checks that a hidden control stays hidden
    // while the others stay visible.
    model.Show(kShowProfiler, false);
    model.Enable(kModify, false);
    model.Enable(kMeasureCompute, false);
    LayoutAlignmentTab(model);
    EXPECT_FALSE(model.Get(kModify).enabled); // Modify is not touched by the Alignment tab
    // The ISO layout has to come before the Rayleigh one: the latter enables kMeasureCompute,
    // after which the ISO tab's leaving it disabled could no longer be seen.
    LayoutIsoTab(model);
    EXPECT_TRUE(model.Get(kModify).enabled);
    EXPECT_FALSE(model.Get(kMeasureCompute).enabled); // the ISO tab leaves its enabling
    LayoutRayleighTab(model);
    EXPECT_TRUE(model.Get(kMeasureCompute).enabled); // the Rayleigh tab enables it
    // Runs after all three layouts, so it covers their combined effect.
    for (int id : untouched) {
        EXPECT_FALSE(model.Get(id).enabled) << id;
        EXPECT_EQ(model.Get(id).visible, id != kShowProfiler) << id;
    }
}

TEST_F(FormLayoutTest, RunLockSwapsMeasureAndCancelAndLocksTheOptions)
{
    for (int tab : {kIsoTab, kRayleighTab}) {
        // A fresh model per tab keeps the unlocking at the end of one pass from setting up the
        // next.
        ControlModel m{FormTemplate()};
        ResetTabs(m);
        // Selected before SetRunLock, which takes no tab argument yet treats Recompute and the
        // check boxes differently by tab.
        m.SetCurSel(kTabs, tab);
        // The flag follows the Measure button, not the run: false locks the form for a run, true
        // unlocks it.
        SetRunLock(m, false);
        EXPECT_FALSE(m.Get(kMeasureCompute).enabled);
        EXPECT_FALSE(m.Get(kMeasureCompute).defaultButton);
        EXPECT_TRUE(m.Get(kCancelMeasurement).enabled);
        EXPECT_TRUE(m.Get(kCancelMeasurement).defaultButton);
        // Focus moves along with the default button, here to Cancel and after unlocking back to
        // Measure.
        EXPECT_EQ(m.Focus(), kCancelMeasurement);
        for (int id : {kBeamWidthGroup, kSlit, kFourSigma, kModify, kWeightedFit}) {
            EXPECT_FALSE(m.Get(id).enabled) << id;
        }
        // Recompute and the two check boxes only on the ISO M² tab.
        for (int id : {kRecompute, kUsePreviousSettings, kWaistMeasurement}) {
            // Expected false on the ISO tab, where the lock disables them, and true on the
            // Rayleigh tab, where they keep the template's enabled state.
            EXPECT_EQ(m.Get(id).enabled, tab != kIsoTab) << id;
        }

        SetRunLock(m, true);
        EXPECT_TRUE(m.Get(kMeasureCompute).enabled);
        EXPECT_TRUE(m.Get(kMeasureCompute).defaultButton);
        EXPECT_FALSE(m.Get(kCancelMeasurement).enabled);
        EXPECT_FALSE(m.Get(kCancelMeasurement).defaultButton);
        EXPECT_EQ(m.Focus(), kMeasureCompute);
        for (int id : {kSlit, kModify, kWeightedFit, kRecompute, kWaistMeasurement}) {
            EXPECT_TRUE(m.Get(id).enabled) << id;
        }
    }
}

constexpr int kNone = -1; // widths not measured (-1.0, empty cells)

// The record's locations with widths, and the list rows as the location list shows them.
void FillLocations(DocumentData& doc, ControlModel& model, int n, int widthCount, int emptyRow)
{
    // Positions are 0, 10, 20 and so on, so ten locations end at 90.
    for (int i = 0; i < n; ++i) {
        doc.m_params.m_lstPosition.push_back(10.0f * static_cast<float>(i));
        model.InsertRow(kLocationList, i, "row");
        // Cells depend on the sign of widthCount, not its size: with n = 10 and widthCount = 9 all
        // ten rows show 300.00 while the record's lists hold nine widths. The "width list short"
        // case relies on this difference.
        const bool measured = widthCount >= 0 && i != emptyRow;
        model.SetCellText(kLocationList, i, 1, measured ? "300.00" : "");
    }
    // A negative count still gives one entry per location, each -1.0, as for locations that were
    // added but not measured.
    const int widths = widthCount < 0 ? n : widthCount;
    for (int axis = 0; axis < 2; ++axis) {
        doc.m_params.m_lstWidth[axis].assign(static_cast<std::size_t>(widths),
                                             widthCount < 0 ? -1.0f : 300.0f);
    }
}

TEST_F(FormLayoutTest, CommandEnablingRule)
{
    // A marker that the loop replaces by the case's n; it has to differ from every real count used
    // in the table.
    constexpr int kAllMeasured = 1000; // widths for every location
    const struct {
        const char* what;
        int tab;
        bool editing;
        int n;
        int widths;   // entries of the X width list (kAllMeasured: n), kNone: n unmeasured
        int emptyRow; // a row whose Width X cell is empty, -1 none
        // Enabled and checked are separate outcomes. With one empty cell the check box is disabled
        // and cleared; with a short width list, or while editing, it is disabled but keeps its
        // check. Without editing, the Rayleigh and Alignment tabs enable all three commands even
        // with no locations, so the minimum of ten applies to the ISO tab.
        bool measure, recompute, previous, previousChecked;
    } cases[] = {
        {"9 locations", kIsoTab, false, 9, kAllMeasured, -1, false, false, false, false},
        {"10 measured", kIsoTab, false, 10, kAllMeasured, -1, true, true, true, true},
        {"10 unmeasured", kIsoTab, false, 10, kNone, -1, true, false, false, false},
        {"one row without width", kIsoTab, false, 10, kAllMeasured, 4, true, false, false, false},
        {"width list short", kIsoTab, false, 10, 9, -1, true, false, false, true},
        {"Rayleigh, no locations", kRayleighTab, false, 0, kAllMeasured, -1, true, true, true,
         true},
        {"Alignment, no locations", kAlignmentTab, false, 0, kAllMeasured, -1, true, true, true,
         true},
        {"Modify, ISO", kIsoTab, true, 10, kAllMeasured, -1, false, false, false, true},
        {"Modify, Rayleigh", kRayleighTab, true, 0, kAllMeasured, -1, false, false, false, true},
    };
    for (const auto& c : cases) {
        DocumentData d;
        ControlModel m{FormTemplate()};
        ResetTabs(m);
        InsertLocationColumns(m);
        m.SetCurSel(kTabs, c.tab);
        FillLocations(d, m, c.n, c.widths == kAllMeasured ? c.n : c.widths, c.emptyRow);
        // Measure starts disabled and the check box checked, so both enabling the one and clearing
        // the other show up as changes.
        m.Enable(kMeasureCompute, false);
        m.SetCheck(kUsePreviousSettings, true);
        UpdateCommandState(m, c.editing, d);
        EXPECT_EQ(m.Get(kMeasureCompute).enabled, c.measure) << c.what;
        EXPECT_EQ(m.Get(kRecompute).enabled, c.recompute) << c.what;
        EXPECT_EQ(m.Get(kUsePreviousSettings).enabled, c.previous) << c.what;
        EXPECT_EQ(m.IsChecked(kUsePreviousSettings), c.previousChecked) << c.what;
    }
}

TEST_F(FormLayoutTest, TheTenthLocationEnablesMeasuring)
{
    SelectTab(kIsoTab);
    // Nine locations at 0 to 80, one short of the ten that measuring needs.
    FillLocations(doc, model, 9, kNone, -1);
    UpdateCommandState(model, false, doc);
    EXPECT_FALSE(model.Get(kMeasureCompute).enabled);
    // The record's positions, both width lists and the list rows are extended by hand and must
    // stay equally long.
    doc.m_params.m_lstPosition.push_back(95.0f);
    for (auto& w : doc.m_params.m_lstWidth) {
        w.push_back(-1.0f);
    }
    model.InsertRow(kLocationList, 9, " 95.00");
    UpdateCommandState(model, false, doc);
    EXPECT_TRUE(model.Get(kMeasureCompute).enabled);
    // Measuring needs only the number of locations; Recompute also needs their widths, which are
    // still -1.
    EXPECT_FALSE(model.Get(kRecompute).enabled);
}

} // namespace
} // namespace zel
