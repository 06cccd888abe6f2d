// The measurement locations list: adding typed locations (rounding, order, duplicates, refused
// texts), the enabling of the measuring commands at nine and ten locations, picking rows by
// click and arrow keys, deleting one or all, and the widths shown after a measurement.
#include "resources/FormControlIds.h"
#include "tests/ui/ViewRig.h"
#include "ui/DataExchange.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using namespace form;
using test::ViewRig;

// Tests act through the rig's model, by typing, clicking and keys, or through the view and
// document directly. They then compare the list shown with the record, since the two must stay in
// step.
class LocationsListTest : public ::testing::Test {
protected:
    ControlModel& M() { return rig.Model(); }
    // Writing to the record directly does not change the rows shown; call RefreshLocationList
    // afterwards, as MeasuredTen does.
    CParameters& Record() { return rig.doc->m_params; }
    void Add(const std::string& text)
    {
        // Typing comes first because a successful add leaves the Add button disabled, and typing
        // enables it again.
        M().Type(kNewLocation, text);
        M().Click(kAddLocation);
    }
    std::vector<std::string> Column(int column)
    {
        std::vector<std::string> cells;
        for (const auto& row : M().Get(kLocationList).rows) {
            // at() throws if a row has fewer cells than asked for, instead of reading past its
            // end.
            cells.push_back(row.at(static_cast<std::size_t>(column)));
        }
        return cells;
    }
    // Ten locations at 10 .. 100 mm with widths 300 .. 390 µm as a run leaves them.
    void MeasuredTen()
    {
        // Adding creates the width entries, one per location and axis, so the loop below can
        // assign them by index.
        rig.AddLocations({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
        for (int i = 0; i < 10; ++i) {
            // X and Y differ by 100 and rows by 10, so a mixed-up axis or row shows in the value:
            // row 3 holds 330 and 430.
            Record().m_lstWidth[0][static_cast<std::size_t>(i)] = 300.0f + 10.0f * i;
            Record().m_lstWidth[1][static_cast<std::size_t>(i)] = 400.0f + 10.0f * i;
        }
        rig.view->RefreshLocationList();
    }
    ViewRig rig;
};

TEST_F(LocationsListTest, TypedTextIsRoundedOrRefused)
{
    // Exactly one of row and message is set in each case. Row texts have two decimals and are
    // padded on the left to six characters. Leading blanks are accepted but trailing ones are not,
    // so "  7" becomes 7.00 while "5 " is refused like "5mm". Empty text counts as 0, and 500
    // itself is still in range.
    const struct {
        const char* text;
        const char* row;     // the row added, or null when refused
        const char* message; // the prompt, or null
    } cases[] = {
        {"12.346", " 12.35", nullptr},
        {"", "  0.00", nullptr},
        {"  7", "  7.00", nullptr},
        {"500", "500.00", nullptr},
        {"1e2", "100.00", nullptr},
        {"abc", nullptr, kNumberPrompt},
        {"5 ", nullptr, kNumberPrompt},
        {"5mm", nullptr, kNumberPrompt},
        {"500.01", nullptr, "Please enter a number between 0 and 500."},
        {"-0.5", nullptr, "Please enter a number between 0 and 500."},
    };
    for (const auto& c : cases) {
        // A new rig per case, so the row count and the messages belong to this text alone.
        ViewRig fresh;
        ControlModel& m = fresh.Model();
        m.Type(kNewLocation, c.text);
        m.Click(kAddLocation);
        if (c.row != nullptr) {
            // Stops here if no row was added, since the next line reads row 0.
            ASSERT_EQ(m.RowCount(kLocationList), 1) << c.text;
            EXPECT_EQ(m.CellText(kLocationList, 0, 0), c.row) << c.text;
            EXPECT_TRUE(fresh.messages.entries.empty()) << c.text;
            EXPECT_EQ(m.Text(kLocationCount), "1");
            EXPECT_EQ(m.Text(kNewLocation), "");
            EXPECT_FALSE(m.Get(kAddLocation).enabled);
        } else {
            EXPECT_EQ(m.RowCount(kLocationList), 0) << c.text;
            EXPECT_TRUE(fresh.doc->m_params.m_lstPosition.empty()) << c.text;
            // Comparing the whole list proves there was exactly one message, so entries[0] below
            // exists.
            ASSERT_EQ(fresh.MessageTexts(), std::vector<std::string>{c.message}) << c.text;
            EXPECT_EQ(fresh.messages.entries[0].type, MB_ICONWARNING);
            // After a refusal the focus is in the entry field, ready for a corrected number.
            EXPECT_EQ(m.Focus(), kNewLocation);
        }
    }
    ViewRig rounded;
    rounded.AddLocations({12.346f});
    // The record must hold the rounded value too, not just the row text: 12.346 is stored as
    // 12.35.
    EXPECT_EQ(rounded.doc->m_params.m_lstPosition, std::vector<float>{12.35f});
}

TEST_F(LocationsListTest, LocationsGoInOrderAndADuplicateAfterRoundingIsRefused)
{
    // Typed out of order on purpose; the list and the record must both come out ascending.
    Add("5");
    Add("1");
    Add("3");
    Add("12.35");
    EXPECT_EQ(Column(0), (std::vector<std::string>{"  1.00", "  3.00", "  5.00", " 12.35"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>(4, "")));
    EXPECT_EQ(Record().m_lstPosition, (std::vector<float>{1, 3, 5, 12.35f}));
    // An unmeasured width is -1.0 in the record and an empty cell in the list.
    EXPECT_EQ(Record().m_lstWidth[0], std::vector<float>(4, -1.0f));
    EXPECT_EQ(Record().m_lstWidth[1], std::vector<float>(4, -1.0f));

    // Differs from 12.35 as typed but rounds to it, so the duplicate check has to compare rounded
    // values.
    Add("12.346");
    EXPECT_EQ(rig.MessageTexts(),
              std::vector<std::string>{"Duplicate position: You already entered this position."});
    EXPECT_EQ(Record().m_lstPosition.size(), 4u);
    // The entry is emptied after a duplicate as well, though nothing was added.
    EXPECT_EQ(M().Text(kNewLocation), "");
    EXPECT_EQ(M().Text(kLocationCount), "4");
}

TEST_F(LocationsListTest, TheTenthLocationEnablesMeasuringAndDeletingItDisablesItAgain)
{
    rig.AddLocations({10, 20, 30, 40, 50, 60, 70, 80, 90});
    // Checked by hand while there are nine locations, so that the clearing by the tenth add can be
    // seen.
    M().SetCheck(kUsePreviousSettings, true);
    rig.view->OnUpdate(nullptr, 0, nullptr); // an unknown hint changes nothing
    Add("95");
    // Nine plus one added above: the check box was cleared by the add itself.
    EXPECT_FALSE(M().IsChecked(kUsePreviousSettings));
    ASSERT_EQ(Record().m_lstPosition.size(), 10u);
    EXPECT_TRUE(M().Get(kMeasureCompute).enabled);
    EXPECT_TRUE(M().Get(kMeasureCompute).defaultButton);
    // With the tenth location both the default button and the focus pass to Measure.
    EXPECT_EQ(M().Focus(), kMeasureCompute);
    EXPECT_FALSE(M().Get(kRecompute).enabled); // no widths yet
    EXPECT_FALSE(M().Get(kUsePreviousSettings).enabled);

    // 95 sorts after 90, so the new location is row 9. Picking it copies the padded row text into
    // the entry and enables Delete.
    M().Click(kLocationList, 9);
    EXPECT_EQ(M().Text(kNewLocation), " 95.00");
    ASSERT_TRUE(M().Click(kDeleteLocation));
    EXPECT_EQ(Record().m_lstPosition.size(), 9u);
    EXPECT_EQ(M().Text(kLocationCount), "9");
    // Nine locations are below the minimum again, so all three commands must go back to disabled.
    for (int id : {kMeasureCompute, kRecompute, kUsePreviousSettings}) {
        EXPECT_FALSE(M().Get(id).enabled) << id;
    }
    EXPECT_FALSE(M().IsChecked(kUsePreviousSettings));
}

TEST_F(LocationsListTest, RowsArePickedByClickAndArrowsAndTypingHandsBackTheAddButton)
{
    rig.AddLocations({1, 2, 3});
    // Picking a row makes Delete the default button and disables Add; typing, further down,
    // reverses this.
    ASSERT_TRUE(M().Click(kLocationList, 1));
    EXPECT_EQ(M().Text(kNewLocation), "  2.00");
    EXPECT_TRUE(M().Get(kDeleteLocation).enabled);
    EXPECT_TRUE(M().Get(kDeleteLocation).defaultButton);
    EXPECT_FALSE(M().Get(kAddLocation).enabled);

    // The selection mark moves from row 1 to row 2 and the entry text follows it.
    M().KeyDown(kLocationList, kKeyDown);
    EXPECT_EQ(M().Text(kNewLocation), "  3.00");
    EXPECT_EQ(M().GetSelectionMark(kLocationList), 2);
    M().KeyDown(kLocationList, kKeyUp);
    EXPECT_EQ(M().Text(kNewLocation), "  2.00");
    M().KeyDown(kLocationList, kKeyUp);
    EXPECT_EQ(M().Text(kNewLocation), "  1.00");
    M().KeyDown(kLocationList, kKeyUp); // nothing above the first row
    EXPECT_EQ(M().Text(kNewLocation), "  1.00");

    // Typed text no longer stands for the picked row, so Delete is disabled and Add takes over as
    // default.
    M().Type(kNewLocation, "4");
    EXPECT_TRUE(M().Get(kAddLocation).enabled);
    EXPECT_TRUE(M().Get(kAddLocation).defaultButton);
    EXPECT_FALSE(M().Get(kDeleteLocation).enabled);

    // The Delete key removes the picked row from the record and the list.
    M().Click(kLocationList, 0);
    M().KeyDown(kLocationList, kKeyDelete);
    EXPECT_EQ(Record().m_lstPosition, (std::vector<float>{2, 3}));
    EXPECT_EQ(Column(0), (std::vector<std::string>{"  2.00", "  3.00"}));
    // The focus stays in the list after the Delete key.
    EXPECT_EQ(M().Focus(), kLocationList);

    // Without a picked row Delete does nothing.
    rig.view->OnDeleteLocation();
    // The deletion above left no row picked, so the direct call must leave both remaining
    // locations.
    EXPECT_EQ(Record().m_lstPosition.size(), 2u);
}

TEST_F(LocationsListTest, DeletingAfterAMeasurementKeepsTheOtherWidthsAndThePlotOnlyIfAllHaveOne)
{
    MeasuredTen();
    // One settings entry per location, so the test can see that deleting removes the matching
    // entry here too.
    Record().m_lstSettings.resize(10);
    EXPECT_EQ(M().CellText(kLocationList, 3, 1), "330.00");
    // Row 3 is the location at 40 with widths 330 and 430. Once it is gone the next one moves up,
    // so row 3 then shows 340 and 440.
    M().Click(kLocationList, 3);
    M().Click(kDeleteLocation);
    EXPECT_EQ(Record().m_lstWidth[0].size(), 9u);
    EXPECT_EQ(Record().m_lstSettings.size(), 9u);
    EXPECT_EQ(Record().m_lstWidth[0][3], 340.0f);
    EXPECT_EQ(M().CellText(kLocationList, 3, 1), "340.00");
    EXPECT_EQ(M().CellText(kLocationList, 3, 2), "440.00");
    // Each of the nine remaining locations has a width, so the plot stays valid, while the results
    // do not.
    EXPECT_TRUE(rig.view->State().plotValid);
    EXPECT_FALSE(rig.view->State().resultsValid);

    // A row without a width left: no plot.
    Add("55");
    // The unmeasured 55 sits between 50 and 60. Deleting row 0, a measured location, leaves it in
    // the list, and one missing width is enough to make the plot invalid.
    M().Click(kLocationList, 0);
    M().Click(kDeleteLocation);
    EXPECT_FALSE(rig.view->State().plotValid);
}

TEST_F(LocationsListTest, AutomationAddsInRangeAndDeletesAll)
{
    // The hint passes the address of this float, so the variable has to outlive the UpdateAllViews
    // call; it is reused for the two values out of range.
    float position = 12.346f;
    rig.doc->UpdateAllViews(nullptr, HINT_ADD_LOCATION, &position);
    position = 500.5f;
    rig.doc->UpdateAllViews(nullptr, HINT_ADD_LOCATION, &position);
    position = -1.0f;
    rig.doc->UpdateAllViews(nullptr, HINT_ADD_LOCATION, &position);
    // Only the first value is added, and it is rounded just like a typed one.
    EXPECT_EQ(Record().m_lstPosition, std::vector<float>{12.35f});
    // What is not added is said.
    ASSERT_EQ(rig.messages.entries.size(), 2u);
    EXPECT_EQ(rig.messages.entries[0].text,
              "AddPosition ignored 500.5 mm: a location lies on the stage's travel, 0 to 500 mm.");
    EXPECT_EQ(rig.messages.entries[1].text,
              "AddPosition ignored -1 mm: a location lies on the stage's travel, 0 to 500 mm.");
    // Removes the two expected messages before the second half of the test.
    rig.messages.entries.clear();

    MeasuredTen();
    // The 12.35 added above is still there, so MeasuredTen brings the list to eleven locations,
    // and the settings match that number.
    Record().m_lstSettings.resize(11);
    // This hint needs no data; positions, widths, settings, rows and the count shown must all be
    // emptied together.
    rig.doc->UpdateAllViews(nullptr, HINT_DELETE_LOCATIONS);
    EXPECT_TRUE(Record().m_lstPosition.empty());
    EXPECT_TRUE(Record().m_lstWidth[0].empty());
    EXPECT_TRUE(Record().m_lstSettings.empty());
    EXPECT_EQ(M().RowCount(kLocationList), 0);
    EXPECT_EQ(M().Text(kLocationCount), "0");
    EXPECT_EQ(rig.view->State().locationCount, 0);
    EXPECT_FALSE(M().Get(kMeasureCompute).enabled);
    // The entry stays enabled, so new locations can be typed after everything was deleted.
    EXPECT_TRUE(M().Get(kNewLocation).enabled);
}

TEST_F(LocationsListTest, RefreshShowsNegativeWidthsEmptyAndInvalidatesTheResults)
{
    MeasuredTen();
    // Only the Y width of the fifth location is made negative; its X width must still be shown.
    Record().m_lstWidth[1][4] = -1.0f;
    rig.view->DocumentLoaded(); // sets both flags, then the refresh clears them
    EXPECT_EQ(M().CellText(kLocationList, 4, 2), "");
    EXPECT_EQ(M().CellText(kLocationList, 4, 1), "340.00");
    EXPECT_FALSE(rig.view->State().resultsValid);
    EXPECT_FALSE(rig.view->State().plotValid);
    // A width list longer than the locations does not reach past the last row.
    Record().m_lstWidth[0].push_back(999.0f);
    rig.view->RefreshLocationList();
    EXPECT_EQ(M().RowCount(kLocationList), 10);
}

} // namespace
} // namespace zel
