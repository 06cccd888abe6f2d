/*
 * Drives a control model built from the form template, with no window behind it, and compares what
 * handlers and observers hear with the state left in the controls. Tests that need events register
 * a lambda for one control and one event kind, then act as the user through calls such as Click,
 * Type or SpinStep, or as the program through calls such as SetText or SetCurSel. That difference
 * matters: a user's action needs a visible, enabled control and can run its handler, while a
 * program's selection changes the control silently. Observers stand beside the handlers and are
 * told of changes from both sides.
 */
#include "platform/forms/ControlModel.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace zel {
namespace {

using namespace form;

// Keeps the notices in order of arrival and drops no duplicates, so an exact comparison also
// catches a notice too many. The model is given a plain pointer to it, and as a local of the test
// it dies before the fixture's model, so the test removes it from the model first.
class RecordingObserver final : public ControlObserver {
public:
    void OnControlChanged(int id, ControlChange change) override
    {
        changes.emplace_back(id, change);
    }
    std::vector<std::pair<int, ControlChange>> changes;
};

class ControlModelTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so no state is carried over. The model
    // outlives the locals of the test body that handlers capture by reference, so no event may be
    // raised from a TearDown or destructor.
    ControlModel model{FormTemplate()};
};

TEST_F(ControlModelTest, ControlsComeInTheFormsCreationOrder)
{
    constexpr int U = kUnnamedControl;
    const std::vector<int> expected = {
        1067, 1074, 1075, 8,    57601, 57604, 57607, 9,    1049, 1107, 1108, 1109, 1110, 1111, 1112,
        1113, 1114, 1115, 1116, 1117,  1087,  1017,  1015, 1016, 1050, 1018, 1001, 1084, 1085, 1091,
        1023, 1093, 1051, 1043, 1002,  1044,  1003,  1045, 1034, 1046, 1035, 1039, 1040, 1033, 1097,
        1096, U,    1025, U,    1036,  1090,  1038,  1041, 1042, 1088, 1077, 1078, 1079, 1062, 1063,
        1064, 1065, 1071, 1072, 1070,  1068,  1076,  1073, 1060, 1026, 1052, 1053, 1054, 1024, 1004,
        1005, 1055, 1028, 1019, 1020,  1056,  1029,  1006, 1007, 1057, 1030, 1008, 1009, 1058, 1031,
        1010, 1011, 1059, 1032, 1012,  1013,  1021,  1022, 1027, U,    U,    1080, 1081, 1082, 1083,
        1037, 1101, 1105, 1106, 1118,  1119,  1123,  1124};
    std::vector<int> ids;
    // Controls sharing the unnamed id can't be told apart by number, so their captions identify
    // them. The table holds four U entries, and the four captions must come in the same order.
    std::vector<std::string> unnamedCaptions;
    for (const ControlState& c : model.Controls()) {
        ids.push_back(c.id);
        if (c.id == U) {
            unnamedCaptions.push_back(c.text);
        }
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(unnamedCaptions,
              (std::vector<std::string>{"Laser Type:", "Operator:", "X Axis", "Y Axis"}));
    // Get refuses the shared id although four controls carry it, in the same way as 4711, which no
    // control has.
    EXPECT_THROW(model.Get(kUnnamedControl), std::out_of_range);
    EXPECT_THROW(model.Get(4711), std::out_of_range);
}

TEST_F(ControlModelTest, ControlsStartWithTheirTemplateCaptionRectangleAndState)
{
    // Rows fill these members by position. The three booleans at the end are enabled,
    // defaultButton and readOnly, so reordering the declarations would swap the checks without a
    // compiler error.
    const struct {
        int id;
        ControlKind kind;
        const char* text;
        DialogRect rect;
        bool enabled, defaultButton, readOnly;
    } cases[] = {
        {1001,
         ControlKind::PushButton,
         "&Measure && Compute",
         {14, 185, 77, 14},
         true,
         false,
         false},
        {1085,
         ControlKind::PushButton,
         "Ca&ncel Measurement",
         {14, 202, 77, 14},
         false,
         false,
         false},
        {9, ControlKind::PushButton, "Help", {617, 96, 50, 14}, false, false, false},
        {1015, ControlKind::PushButton, "&Add", {155, 114, 50, 14}, true, true, false},
        {1118, ControlKind::PushButton, "Show OB", {617, 127, 50, 14}, true, false, false},
        {1111, ControlKind::Edit, "", {64, 62, 40, 14}, true, false, true},
        {1038, ControlKind::Edit, "", {75, 407, 82, 14}, true, false, true},
        {1070, ControlKind::Edit, "", {248, 233, 40, 14}, true, false, true},
        {1036, ControlKind::Edit, "", {75, 390, 82, 14}, true, false, false},
        {1071,
         ControlKind::StaticText,
         "Aperture &Diameter (µm):",
         {169, 236, 77, 8},
         true,
         false,
         false},
        {1056,
         ControlKind::StaticText,
         "Beamwaist Size (µm)",
         {240, 129, 90, 26},
         true,
         false,
         false},
        {1024, ControlKind::StaticText, "M²", {348, 65, 49, 26}, true, false, false},
        {1028, ControlKind::StaticText, "K", {348, 98, 49, 26}, true, false, false},
        {1050,
         ControlKind::StaticText,
         "Measurement Locations Set (minimum 10) :",
         {15, 165, 135, 13},
         true,
         false,
         false},
        {1079, ControlKind::RadioButton, "Posi&tions", {618, 391, 44, 10}, true, false, false},
        {1119, ControlKind::CheckBox, "WeightedFit", {616, 348, 51, 21}, true, false, false},
        {1123, ControlKind::ComboBox, "", {117, 267, 93, 134}, true, false, false},
        {1037, ControlKind::TabControl, "", {7, 8, 603, 257}, true, false, false},
        {1021, ControlKind::OwnerDrawn, "", {214, 280, 175, 117}, true, false, false},
    };
    for (const auto& c : cases) {
        const ControlState& s = model.Get(c.id);
        EXPECT_EQ(s.kind, c.kind) << c.id;
        // The text is the raw template caption with its & marks: "&Measure && Compute", not the
        // "Measure & Compute" a user would read.
        EXPECT_EQ(s.text, c.text) << c.id;
        EXPECT_EQ(s.rect, c.rect) << c.id;
        EXPECT_TRUE(s.visible) << c.id;
        EXPECT_EQ(s.enabled, c.enabled) << c.id;
        EXPECT_EQ(s.defaultButton, c.defaultButton) << c.id;
        EXPECT_EQ(s.readOnly, c.readOnly) << c.id;
    }
    // Tabs and columns are inserted by the form's start-up, as a window system creates them.
    EXPECT_TRUE(model.Get(kTabs).items.empty());
    // With no tabs there is nothing to select, which is reported as -1.
    EXPECT_EQ(model.GetCurSel(kTabs), -1);
    EXPECT_TRUE(model.Get(kLocationList).columns.empty());
    // The unnamed id doubles as the answer for "no control has the focus".
    EXPECT_EQ(model.Focus(), kUnnamedControl);
}

TEST_F(ControlModelTest, UserInputReachesHandlersOnlyOfVisibleEnabledControls)
{
    std::vector<ControlEvent> events;
    const auto record = [&events](const ControlEvent& e) {
        events.push_back(e);
        return 0;
    };
    // Three buttons share one recorder, so the single event counted at the end also proves that
    // the two refused clicks ran nothing.
    model.SetHandler(kMeasureCompute, EventKind::Click, record);
    model.SetHandler(kCancelMeasurement, EventKind::Click, record);
    model.SetHandler(kRecompute, EventKind::Click, record);

    EXPECT_TRUE(model.Click(kMeasureCompute));
    EXPECT_FALSE(model.Click(kCancelMeasurement)); // disabled at creation
    // Recompute starts enabled, so being hidden is enough to refuse the click.
    model.Show(kRecompute, false);
    EXPECT_FALSE(model.Click(kRecompute));
    EXPECT_FALSE(model.Type(kWidthX, "12"));  // read-only
    EXPECT_FALSE(model.Click(kResultsTitle)); // a static text takes no clicks
    EXPECT_TRUE(model.Click(kAddLocation));   // no handler: delivered, nothing runs
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, kMeasureCompute);
    EXPECT_EQ(events[0].kind, EventKind::Click);
    // The focus follows the last delivered click, even where no handler was registered for it.
    EXPECT_EQ(model.Focus(), kAddLocation);
}

TEST_F(ControlModelTest, CheckBoxesToggleAndRadioButtonsCheckOnlyWithinTheirGroup)
{
    std::vector<bool> seen;
    model.SetHandler(kWeightedFit, EventKind::Click, [&](const ControlEvent&) {
        seen.push_back(model.IsChecked(kWeightedFit)); // the handler sees the new state
        return 0;
    });
    model.Click(kWeightedFit);
    model.Click(kWeightedFit);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));

    // The first two ids bound the group and the third is the button to check. Both groups get a
    // known state here so that the clicks below have something to clear.
    model.CheckRadioButton(kSlit, kFourSigma, kFourSigma);
    model.CheckRadioButton(kWaistDisplay, kPositionsDisplay, kWaistDisplay);
    model.Click(kSlit);
    EXPECT_TRUE(model.IsChecked(kSlit));
    EXPECT_FALSE(model.IsChecked(kFourSigma));
    EXPECT_TRUE(model.IsChecked(kWaistDisplay)); // another group
    model.Click(kPositionsDisplay);
    EXPECT_FALSE(model.IsChecked(kWaistDisplay));
    EXPECT_TRUE(model.IsChecked(kPositionsDisplay));
    // The click in the second group must leave the first group alone too, not just the other way
    // round.
    EXPECT_TRUE(model.IsChecked(kSlit));
}

TEST_F(ControlModelTest, SettingAnEditsTextRunsItsChangeHandlerEvenWhenUnchanged)
{
    std::vector<std::string> texts;
    model.SetHandler(kWavelength, EventKind::TextChanged, [&](const ControlEvent&) {
        // Reading the text back from the model shows that the new text is stored before the
        // handler runs.
        texts.push_back(model.Text(kWavelength));
        return 0;
    });
    // Four calls give three entries: both SetText calls report "633", SetTextIfDifferent finds the
    // text equal and stays silent, and Type reports "1064".
    model.SetText(kWavelength, "633");
    model.SetText(kWavelength, "633");
    model.SetTextIfDifferent(kWavelength, "633"); // the exchange's way: nothing changes
    model.Type(kWavelength, "1064");
    EXPECT_EQ(texts, (std::vector<std::string>{"633", "633", "1064"}));

    // A static text's caption has no change event.
    model.SetHandler(kResultsTitle, EventKind::TextChanged, [&](const ControlEvent&) {
        texts.push_back("static");
        return 0;
    });
    model.SetText(kResultsTitle, "Laser Characteristics");
    // Still the three entries from the edit; a caption event would have made it four.
    EXPECT_EQ(texts.size(), 3u);
}

TEST_F(ControlModelTest, ListClicksAndArrowKeysMoveTheSelectionMarkAfterTheHandler)
{
    for (const char* row : {"  1.00", "  3.00", "  5.00"}) {
        // Inserting at the current row count appends, so the rows end up at 0, 1 and 2 in the
        // order of the loop.
        model.InsertRow(kLocationList, model.RowCount(kLocationList), row);
    }
    std::vector<std::pair<int, int>> seen; // (event row or key, selection mark seen)
    // The two handlers see the mark at different moments. A click has already moved it, so
    // clicking row 1 records {1, 1}; an arrow key moves it after the handler, so Down from row 1
    // records {kKeyDown, 1} and only then ends on row 2.
    model.SetHandler(kLocationList, EventKind::Click, [&](const ControlEvent& e) {
        seen.emplace_back(e.row, model.GetSelectionMark(kLocationList));
        return 0;
    });
    model.SetHandler(kLocationList, EventKind::KeyDown, [&](const ControlEvent& e) {
        seen.emplace_back(e.key, model.GetSelectionMark(kLocationList));
        return 0;
    });
    model.KeyDown(kLocationList, kKeyUp); // no selection: Up picks nothing
    EXPECT_EQ(model.GetSelectionMark(kLocationList), -1);
    model.KeyDown(kLocationList, kKeyDown); // no selection: Down selects the first row
    EXPECT_EQ(model.GetSelectionMark(kLocationList), 0);
    model.Click(kLocationList, 1);
    model.KeyDown(kLocationList, kKeyDown);
    EXPECT_EQ(model.GetSelectionMark(kLocationList), 2);
    model.KeyDown(kLocationList, kKeyDown); // already on the last row
    EXPECT_EQ(model.GetSelectionMark(kLocationList), 2);
    model.KeyDown(kLocationList, kKeyUp);
    EXPECT_EQ(model.GetSelectionMark(kLocationList), 1);
    // The handler still runs for a click outside the rows; it gets row -1 and finds the mark
    // already cleared.
    model.Click(kLocationList, -1); // below the rows
    EXPECT_EQ(model.GetSelectionMark(kLocationList), -1);
    const std::vector<std::pair<int, int>> expected = {
        {kKeyUp, -1}, {kKeyDown, -1}, {1, 1}, {kKeyDown, 1}, {kKeyDown, 2}, {kKeyUp, 2}, {-1, -1}};
    EXPECT_EQ(seen, expected);

    // The later rows move up by one, so "  3.00" from row 1 is now found at row 0.
    model.DeleteRow(kLocationList, 0);
    EXPECT_EQ(model.RowCount(kLocationList), 2);
    EXPECT_EQ(model.CellText(kLocationList, 0, 0), "  3.00");
    // Two rows are left, and writing to row 5 throws instead of adding rows.
    EXPECT_THROW(model.SetCellText(kLocationList, 5, 0, "x"), std::out_of_range);
}

TEST_F(ControlModelTest, SpinStepsAreAppliedUnlessTheHandlerRefuses)
{
    model.SetRange(kApertureSpin, 0, 6);
    model.SetPosition(kApertureSpin, 0);
    std::vector<std::pair<int, int>> seen;
    model.SetHandler(kApertureSpin, EventKind::SpinStep, [&](const ControlEvent& e) {
        // The event carries the position before the step. Two steps up are therefore seen as {0,
        // 1} and {1, 1}, and the control ends at 2.
        seen.emplace_back(e.position, e.delta);
        // Returning 1 refuses the step and 0 lets the model apply it, so here the handler itself
        // guards the lower end.
        return (e.position == 0 && e.delta < 0) ? 1 : 0;
    });
    model.SpinStep(kApertureSpin, -1);
    EXPECT_EQ(model.Get(kApertureSpin).position, 0);
    model.SpinStep(kApertureSpin, 1);
    model.SpinStep(kApertureSpin, 1);
    EXPECT_EQ(model.Get(kApertureSpin).position, 2);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, -1}, {0, 1}, {1, 1}}));
}

TEST_F(ControlModelTest, ComboAndTabSelections)
{
    for (const char* f : {"10.00", "20.00"}) {
        model.AddString(kRotationList, f);
    }
    // -2 is no possible selection result, since -1 already means "none", so it shows whether the
    // handler has run.
    int selected = -2;
    model.SetHandler(kRotationList, EventKind::SelectionChanged, [&](const ControlEvent&) {
        selected = model.GetCurSel(kRotationList);
        return 0;
    });
    EXPECT_EQ(model.SetCurSel(kRotationList, 7), -1); // the program's selection: no event
    EXPECT_EQ(selected, -2);
    // Two entries make 1 the highest index, so the user's choice of 2 is refused and reported as
    // false.
    EXPECT_FALSE(model.Select(kRotationList, 2));
    EXPECT_TRUE(model.Select(kRotationList, 1));
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(model.FindStringExact(kRotationList, "20.00"), 1);
    // A prefix is not a match: "20.0" does not find "20.00".
    EXPECT_EQ(model.FindStringExact(kRotationList, "20.0"), -1);

    model.AddString(kLensList, "User Defined");
    model.AddString(kLensList, "UV  200mm LN-0101");
    model.SetCurSel(kLensList, 1); // the drop-down's edit field shows the entry
    EXPECT_EQ(model.Text(kLensList), "UV  200mm LN-0101");
    model.SetCurSel(kLensList, -1); // no selection: the edit field is emptied
    EXPECT_EQ(model.Text(kLensList), "");
    // An entry is selected again first; otherwise the selection and the edit field would already
    // be empty and ResetContent would have nothing to clear.
    model.SetCurSel(kLensList, 0);
    model.ResetContent(kLensList); // the list and the edit field
    EXPECT_EQ(model.GetCurSel(kLensList), -1);
    EXPECT_EQ(model.Text(kLensList), "");

    // A control of the wrong kind gives invalid_argument, unlike an unknown id or row, which gives
    // out_of_range.
    EXPECT_THROW(model.SetCurSel(kMeasureCompute, 0), std::invalid_argument);
    EXPECT_THROW(model.InsertRow(kRotationList, 0, "x"), std::invalid_argument);
}

TEST_F(ControlModelTest, ProgressBarKeepsItsPositionInRangeAndStartsOverPastTheEnd)
{
    model.SetRange(kProgress, 1, 3);
    model.SetStep(kProgress, 1);
    model.SetPosition(kProgress, 1);
    // From 1 the two steps reach 2 and 3, the end of the range. The next step would be 4 and goes
    // back to 1 instead of stopping at 3.
    model.StepIt(kProgress);
    model.StepIt(kProgress);
    EXPECT_EQ(model.Get(kProgress).position, 3);
    model.StepIt(kProgress);
    EXPECT_EQ(model.Get(kProgress).position, 1);
    // Setting a position below the range is corrected to the lower end without an error. The
    // form's own reset of the bar to 0 depends on this and reads back as 1.
    model.SetPosition(kProgress, 0);
    EXPECT_EQ(model.Get(kProgress).position, 1);
}

TEST_F(ControlModelTest, ObserversHearEachRealChangeOnce)
{
    RecordingObserver observer;
    model.AddObserver(&observer);
    model.Enable(kRecompute, false);
    model.Enable(kRecompute, false); // no change, no notice
    model.Show(kRecompute, false);
    model.SetText(kResultsTitle, "Results");
    model.SetText(kResultsTitle, "Results");
    // This gives a notice because Add Location starts as the default button; clearing the flag on
    // another button would change nothing.
    model.SetDefaultButton(kAddLocation, false);
    model.SetFocus(kNewLocation);
    model.SetFont(kResultsTitle, FormFontDescription(FormFont::Title));
    model.Click(kWeightedFit); // the user's click: focus, then the check mark
    model.InsertRow(kLocationList, 0, "  1.00");
    model.SetSelectionMark(kLocationList, 0);
    // Repaint alters no stored state, yet it must reach the observers so that they can draw again.
    model.Repaint(kLocationList);
    // Twelve calls give eleven notices: the repeated Enable and SetText are silent, and the one
    // click on the check box gives two.
    const std::vector<std::pair<int, ControlChange>> expected = {
        {kRecompute, ControlChange::Enabled},    {kRecompute, ControlChange::Visible},
        {kResultsTitle, ControlChange::Text},    {kAddLocation, ControlChange::DefaultButton},
        {kNewLocation, ControlChange::Focus},    {kResultsTitle, ControlChange::Font},
        {kWeightedFit, ControlChange::Focus},    {kWeightedFit, ControlChange::Checked},
        {kLocationList, ControlChange::Rows},    {kLocationList, ControlChange::SelectionMark},
        {kLocationList, ControlChange::Repaint},
    };
    EXPECT_EQ(observer.changes, expected);
    EXPECT_EQ(model.Get(kResultsTitle).font, FormFontDescription(FormFont::Title));

    model.RemoveObserver(&observer);
    // This is a real change, as Recompute was disabled above, so the unchanged count shows that
    // the removal worked.
    model.Enable(kRecompute, true);
    EXPECT_EQ(observer.changes.size(), expected.size());
}

} // namespace
} // namespace zel
