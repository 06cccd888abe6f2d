// The form's measuring and file commands on the in-process bench: whole Measure & Compute runs on
// the ISO and the Rayleigh tab, a cancelled run, a failed analysis that switches to the positions
// plot, Recompute, the hints of the automation interface, Save's extensions and the reload of a
// stored measurement.
#include "platform/oledate/OleDateTime.h"
#include "resources/FormControlIds.h"
#include "sim/profiler/BenchProfiler.h"
#include "store/ResultsKeeper.h"
#include "tests/ui/ViewRig.h"
#include "ui/TextFormat.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

namespace zel {
namespace {

using namespace form;
using test::ViewRig;
using test::ViewRigSettings;
using Op = RecordingCanvas::Op;

// Gives ten positions, 100, 120 and so on up to 280. Ten is the smallest number with which the ISO
// tab lets the user measure, so taking one away is enough to disable the command.
std::vector<float> IsoLocations()
{
    std::vector<float> positions;
    for (int i = 0; i < 10; ++i) {
        positions.push_back(100.0f + 20.0f * static_cast<float>(i));
    }
    return positions;
}

// Records the hints with the progress bar's position as the view left it.
class ProgressWatcher final : public CView {
public:
    // Keeps a reference to the model, so the watcher must not outlive the rig it watches.
    explicit ProgressWatcher(const ControlModel& model) : m_model(model) {}
    void OnUpdate(CView*, long hint, void*) override
    {
        // The form's view has to be told before this one. Then the bar has already moved, and the
        // first location of a run reads 2 and not the starting 1.
        if (hint == HINT_LOCATION_DONE || hint == HINT_PROGRESS_STEP) {
            positions.push_back(m_model.Get(kProgress).position);
        }
        // Runs after the position is stored, so a callback can count the current hint:
        // positions.size() is 1 at the first location and 10 at the tenth. It gets every hint, not
        // just the two recorded above.
        if (onHint) {
            onHint(hint);
        }
    }
    std::vector<int> positions;
    // May stay empty, in which case the watcher only records.
    std::function<void(long)> onHint;

private:
    const ControlModel& m_model;
};

// Gives each test a form connected to the simulated bench, so a click on Measure & Compute
// performs a whole run inside the call and the results can be checked on the next line.
class FormCommandsTest : public ::testing::Test {
protected:
    FormCommandsTest() : rig(ViewRigSettings{.bench = true}) {}
    ControlModel& M() { return rig.Model(); }
    // Returns the document's own parameters, so tests can change stored widths behind the form's
    // back.
    CParameters& Record() { return rig.doc->m_params; }
    // Not the opposite of AllCellsEmpty: when only some of the cells hold text, both return false.
    bool AllCellsFilled()
    {
        for (const auto& axis : kResultCells) {
            for (int id : axis) {
                if (M().Text(id).empty()) {
                    return false;
                }
            }
        }
        return true;
    }
    bool AllCellsEmpty()
    {
        for (const auto& axis : kResultCells) {
            for (int id : axis) {
                if (!M().Text(id).empty()) {
                    return false;
                }
            }
        }
        return true;
    }
    ViewRig rig;
};

// Measure & Compute, Recompute and Use Previous Settings in each state the ISO tab goes
// through: measuring needs ten locations, recomputing and reusing the settings a width in every
// row, and editing the parameters disables all three.
TEST_F(FormCommandsTest, TheMeasuringCommandsAreEnabledAsTheLocationsAndWidthsAllow)
{
    // The cases build on each other. Each step starts from the state the one before left, so the
    // order matters and a case can't be moved or run alone.
    struct Case {
        const char* state;
        std::function<void()> reach;
        bool measure, recompute, previous;
    };
    const auto run = [this] { M().Click(kMeasureCompute); };
    const Case cases[] = {
        {"no locations", [] {}, false, false, false},
        {"nine locations",
         [this] {
             std::vector<float> nine = IsoLocations();
             // Drops 280, the very location that the next case adds to reach ten.
             nine.pop_back();
             rig.AddLocations(nine);
         },
         false, false, false},
        {"ten without widths", [this] { rig.AddLocations({280.0f}); }, true, false, false},
        {"after a run", run, true, true, true},
        {"while editing", [this] { M().Click(kModify); }, false, false, false},
        {"editing cancelled", [this] { M().Click(kCancelParameters); }, true, true, true},
        {"after a failed run",
         [this, run] {
             // The fault makes the width reading fail in the middle of the run. It has to be
             // cleared afterwards, or the later cases would fail for the wrong reason.
             rig.Profiler().RaiseOnOperation("ObAsGetBeamWidth4Sigma", E_FAIL);
             run();
             rig.Profiler().ClearFaults();
         },
         true, false, false},
        {"after a cancelled run",
         [this, run] {
             // The run calls onPump while it is working, so the click on Cancel arrives in mid-run
             // as a user's would. Without the reset below, the next case's run would be cancelled
             // as well.
             rig.documentWindow.onPump = [this] { M().Click(kCancelMeasurement); };
             run();
             rig.documentWindow.onPump = nullptr;
         },
         true, false, false},
        {"a location deleted after a run",
         [this, run] {
             // The cancelled run left no widths, so a complete run comes first. Deleting one of
             // its ten locations then leaves nine rows that all have widths, which is enough for
             // none of the three commands.
             run();
             // Delete works on the selected row, so one has to be clicked first.
             M().Click(kLocationList, 0);
             M().Click(kDeleteLocation);
         },
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        c.reach();
        EXPECT_EQ(M().Get(kMeasureCompute).enabled, c.measure);
        EXPECT_EQ(M().Get(kRecompute).enabled, c.recompute);
        EXPECT_EQ(M().Get(kUsePreviousSettings).enabled, c.previous);
        // A disabled check box must not keep its tick, or a later run could reuse settings the
        // user can no longer switch off.
        if (!c.previous) {
            EXPECT_FALSE(M().IsChecked(kUsePreviousSettings));
        }
    }
}

TEST_F(FormCommandsTest, MeasureAndComputeOnTheIsoTabFillsTheListResultsAndTime)
{
    rig.AddLocations(IsoLocations());
    ProgressWatcher watcher(M());
    // The document holds a pointer to this local, so it is removed again as soon as the run is
    // over.
    rig.doc->AddView(&watcher);
    // The buttons are released again before Click returns, so the lock can only be observed from
    // inside the run.
    bool lockedDuringRun = false;
    watcher.onHint = [&](long hint) {
        // Samples once, at the first finished location; later hints leave the result alone.
        if (hint == HINT_LOCATION_DONE && watcher.positions.size() == 1) {
            lockedDuringRun = !M().Get(kMeasureCompute).enabled &&
                              M().Get(kCancelMeasurement).enabled && !M().Get(kModify).enabled &&
                              rig.view->State().measuring;
        }
    };
    // The waist measurement must be on for the numbers below: it adds its two axis steps to the
    // ten locations, and the range ends one above their sum, at 13.
    ASSERT_TRUE(M().Get(kWaistMeasurement).enabled && M().IsChecked(kWaistMeasurement));
    ASSERT_TRUE(M().Click(kMeasureCompute));
    rig.doc->RemoveView(&watcher);

    EXPECT_TRUE(lockedDuringRun);
    EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{});
    // 10 locations and the waist measurement's two axis steps: 2 .. 12 of 1 .. 13.
    EXPECT_EQ(M().Get(kProgress).rangeMin, 1);
    EXPECT_EQ(M().Get(kProgress).rangeMax, 13);
    // The ten locations move the bar from 2 to 11, and the two axis steps to 12 and 13.
    EXPECT_EQ(watcher.positions, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(M().Get(kProgress).position, M().Get(kProgress).rangeMin); // 0, kept in range

    const ViewState& s = rig.view->State();
    EXPECT_FALSE(s.measuring);
    EXPECT_TRUE(s.resultsValid);
    EXPECT_TRUE(s.plotValid);
    EXPECT_TRUE(AllCellsFilled());
    // The bench knows the beam it simulates, so the fitted value is held against the true M² and
    // not against a stored number.
    EXPECT_NEAR(std::stod(M().Text(kM2X)), rig.optics.GetTruth().axis[0].m2, 0.1);
    for (int row = 0; row < 10; ++row) {
        // Columns 1 and 2 hold the two widths of a location; column 0 is its position.
        EXPECT_FALSE(M().CellText(kLocationList, row, 1).empty()) << row;
        EXPECT_FALSE(M().CellText(kLocationList, row, 2).empty()) << row;
    }
    EXPECT_EQ(Record().m_dtMeasurement.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(M().Text(kMeasurementTime), MeasurementTimeText(Record().m_dtMeasurement));
    EXPECT_FALSE(M().Text(kMeasurementTime).empty());
    EXPECT_GT(Record().m_fWaistWidth[0], 0.0f); // the waist measurement ran
    // What the results are worth: on the status line and on the M² cells.
    ASSERT_FALSE(rig.status.texts.empty());
    const std::string status = rig.status.texts.back();
    // rfind with start position 0 can only match at the front, so a result of 0 means "begins
    // with".
    EXPECT_EQ(status.rfind("X: M² ", 0), 0u) << status;
    EXPECT_NE(status.find(" ± "), std::string::npos) << status;
    EXPECT_NE(status.find("ISO 11146 placement"), std::string::npos) << status;
    EXPECT_NE(status.find("(10 locations: "), std::string::npos) << status;
    EXPECT_NE(status.find("   Y: M² "), std::string::npos) << status;
    const std::string tooltip = M().Get(kM2X).tooltip;
    // Only the first four characters of the cell are compared, as the tooltip may show fewer
    // decimals: a cell of 1.234 needs a tooltip beginning with "M² 1.23".
    EXPECT_EQ(tooltip.rfind("M² " + M().Text(kM2X).substr(0, 4), 0), 0u) << tooltip;
    EXPECT_NE(tooltip.find("\nZr "), std::string::npos) << tooltip;
    EXPECT_NE(M().Get(kM2Y).tooltip.find("\n10 locations: "), std::string::npos);

    EXPECT_TRUE(M().Get(kMeasureCompute).enabled);
    EXPECT_TRUE(M().Get(kMeasureCompute).defaultButton);
    EXPECT_FALSE(M().Get(kCancelMeasurement).enabled);
    EXPECT_TRUE(M().Get(kRecompute).enabled);
    EXPECT_TRUE(M().Get(kUsePreviousSettings).enabled);
    EXPECT_TRUE(M().Get(kModify).enabled);

    // Recompute on the stored widths keeps the results.
    M().Click(kFourSigma);
    // Choosing a width method disables the Recompute button, so a click would be refused. The
    // handler is therefore called directly below.
    EXPECT_FALSE(M().Get(kRecompute).enabled);
    // Emptied so that the comparison below proves both that a new line was written and that there
    // was just one.
    rig.status.texts.clear();
    rig.view->OnRecompute();
    EXPECT_TRUE(AllCellsFilled());
    EXPECT_TRUE(rig.messages.entries.empty());
    EXPECT_EQ(rig.status.texts, std::vector<std::string>{status}) << "the same verdict again";
}

// A completed run is judged against its laser type's limits in the results store, and the
// status line ends with the verdict, its reasons with a failure.
TEST(FormVerdictTest, TheStatusLineEndsWithTheStoredMeasurementsVerdict)
{
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/zel-verdict-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    StoreSettings settings;
    settings.localPath = std::string(folder) + "/results.db";
    // Lives longer than the rigs that are given its address, and longer than the store pointer
    // taken from it below.
    ResultsKeeper keeper(settings);
    std::string error;
    ResultsStore* store = keeper.LocalStore(error);
    ASSERT_NE(store, nullptr) << error;
    struct Case {
        double maxM2;
        const char* ends;
    };
    // A maximum of 100 passes with ease. A maximum of 1 is the theoretical best for a beam, which
    // the simulated one exceeds in X, so the verdict must name that axis.
    for (const Case c : {Case{100.0, "   Limits: pass"}, Case{1.0, "   Limits: FAIL (m2 x "}}) {
        QuantityLimit limit;
        limit.laserType = "HeNe";
        limit.quantity = "m2";
        limit.axis = "both";
        limit.max = c.maxM2;
        // The second round sets a limit for the same laser type, quantity and axis again, and the
        // run must be judged by the new maximum of 1 and not by the earlier 100.
        ASSERT_TRUE(store->SetLimit(limit));
        // The initial update is held back so that the laser type is in the record before the form
        // reads it.
        ViewRig rig(ViewRigSettings{.bench = true, .initialUpdate = false, .results = &keeper});
        // The part after the # is the serial number. The limit for "HeNe" still applies to "HeNe
        // #A17", and the measurement is stored with the serial A17.
        rig.doc->m_params.m_strLaserType = "HeNe #A17";
        rig.view->OnInitialUpdate();
        rig.AddLocations(IsoLocations());
        rig.Model().SetCheck(kWaistMeasurement, false);
        ASSERT_TRUE(rig.Model().Click(kMeasureCompute));
        ASSERT_FALSE(rig.status.texts.empty());
        const std::string status = rig.status.texts.back();
        EXPECT_NE(status.find(c.ends), std::string::npos) << status;
        // The serial is taken out for the stored measurement only; the document's own field stays
        // empty.
        EXPECT_EQ(rig.doc->m_strLaserSerial, "") << "the serial came from the laser type";
    }
    // A line's shared store that is away: the line says that the measurement waits for it.
    {
        StoreSettings away = settings;
        // A separate local file keeps this run out of the first store, whose history is counted
        // below.
        away.localPath = std::string(folder) + "/station.db";
        away.sharedUrl = "postgresql://zel@127.0.0.1:1/postgres";
        ResultsKeeper outbox(away);
        ViewRig rig(ViewRigSettings{.bench = true, .results = &outbox});
        rig.AddLocations(IsoLocations());
        rig.Model().SetCheck(kWaistMeasurement, false);
        // The run must succeed although the shared store can't be reached; the measurement is kept
        // locally until it can.
        ASSERT_TRUE(rig.Model().Click(kMeasureCompute));
        const std::string status = rig.status.texts.back();
        EXPECT_NE(status.find("1 measurement waits in the outbox for the results store"),
                  std::string::npos)
            << status;
    }
    std::vector<StoredMeasurement> stored;
    ASSERT_TRUE(store->History({}, stored));
    // Just the two runs of the loop, the failed one included: a verdict of FAIL does not keep a
    // measurement from being stored.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].serialNumber, "A17");
    EXPECT_EQ(stored[0].laserType, "HeNe");
    std::system(("rm -rf " + std::string(folder)).c_str());
}

TEST_F(FormCommandsTest, WithoutWaistMeasurementTheProgressEndsAtOneMoreThanTheLocations)
{
    rig.AddLocations(IsoLocations());
    // The box starts checked, so this one click switches the waist measurement off.
    M().Click(kWaistMeasurement);
    ASSERT_TRUE(rig.view->MeasureCompute());
    // Ten locations plus one, where the run with the waist measurement ends at 13.
    EXPECT_EQ(M().Get(kProgress).rangeMax, 11);
    // An exact comparison is right here, as nothing was measured and the field keeps its initial
    // zero.
    EXPECT_EQ(Record().m_fWaistWidth[0], 0.0f);
}

TEST_F(FormCommandsTest, MeasureAndComputeOnTheRayleighTabShowsTheRayleighResults)
{
    M().Select(kTabs, kRayleighTab);
    // The document counts modes from 1 and the tab control counts from 0, so the third tab gives
    // mode 3.
    ASSERT_EQ(rig.doc->m_wCurrentMode, 3);
    ASSERT_TRUE(M().Get(kMeasureCompute).enabled); // no locations needed
    // Leaves only the drawing calls of the run itself for the check of the last text.
    rig.canvas.Clear();
    ASSERT_TRUE(M().Click(kMeasureCompute));
    EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{});
    EXPECT_TRUE(AllCellsFilled());
    EXPECT_GT(rig.doc->m_ray[0].fM2, 0.0f);
    EXPECT_EQ(M().Text(kM2X), FormatText("%.3f", static_cast<double>(rig.doc->m_ray[0].fM2)));
    // The profiles are drawn after the run, without the waist label.
    const auto texts = rig.canvas.Calls(Op::TextOut, kDisplayX);
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.back().text, "Waist");
    EXPECT_TRUE(M().Get(kMeasureCompute).enabled);
}

TEST_F(FormCommandsTest, AutomationMeasureFromTheAlignmentTabRunsRayleighAndClearsTheDisplay)
{
    // The analysis after the run goes by the document's mode: outside the Rayleigh mode it fits
    // the stored location widths, here the bench's true widths.
    rig.AddLocations(IsoLocations());
    // Assigns by index, so AddLocations must already have made a width entry for each of the ten
    // positions on both axes.
    for (std::size_t i = 0; i < 10; ++i) {
        for (int a = 0; a < 2; ++a) {
            Record().m_lstWidth[a][i] =
                static_cast<float>(rig.optics.DiameterAtStageUm(a, Record().m_lstPosition[i]));
        }
    }
    M().Select(kTabs, kAlignmentTab);
    // Set on purpose, so that the check after the run shows the tick being removed.
    M().SetCheck(kUsePreviousSettings, true);
    MeasureHintCall call;
    rig.canvas.Clear();
    // An update returns nothing to its sender, so the outcome comes back in the object passed
    // along with the hint.
    rig.doc->UpdateAllViews(nullptr, HINT_MEASURE, &call);
    EXPECT_TRUE(call.succeeded);
    EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{});
    EXPECT_FALSE(rig.view->State().fields.waistMeasurement);
    EXPECT_FALSE(M().IsChecked(kUsePreviousSettings));
    EXPECT_GT(Record().m_fRayWaistWidth[0], 0.0f); // the Rayleigh run measured
    // The lower display ends black, with no profile drawn after the run.
    EXPECT_EQ(rig.canvas.CopiedAreas().back(), kDisplayY);
    // The last drawing call of each display has to be the black fill. EndSurface is skipped
    // because it only closes the drawing and puts nothing on the picture.
    for (int area : {kDisplayX, kDisplayY}) {
        const RecordingCanvas::Call* last = nullptr;
        for (const auto& c : rig.canvas.AllCalls()) {
            if (c.area == area && c.op != Op::EndSurface) {
                last = &c;
            }
        }
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->op, Op::FillRect) << area;
        EXPECT_EQ(last->fill, kBlack) << area;
    }

    // A failed automation measurement reports failure.
    // (Cancel Measurement is hidden on this tab; the request is set as its handler sets it.)
    rig.documentWindow.onPump = [this] { rig.view->OnCancelMeasurement(); };
    // Starts as true, so a false afterwards must have been written by the view and is not just the
    // initial value.
    MeasureHintCall failed{true};
    rig.doc->UpdateAllViews(nullptr, HINT_MEASURE, &failed);
    EXPECT_FALSE(failed.succeeded);
}

TEST_F(FormCommandsTest, ACancelledRunLeavesEmptyWidthsBlankResultsAndUnchecksPreviousSettings)
{
    rig.AddLocations(IsoLocations());
    // Puts a result in place first, so that the blank cells at the end come from the run and not
    // from the start.
    M().SetText(kM2X, "1.000");
    rig.documentWindow.onPump = [this] {
        // Cancels at the third pump, when the run is under way. The comparison with exactly 3
        // gives one click and no repeats.
        if (rig.documentWindow.pumps == 3) {
            M().Click(kCancelMeasurement);
        }
    };
    M().SetCheck(kUsePreviousSettings, true);
    MeasureHintCall call{true};
    rig.doc->UpdateAllViews(nullptr, HINT_MEASURE, &call);
    EXPECT_FALSE(call.succeeded);
    // Every row must be blank, including any that were measured before the cancel, so that no
    // half-finished set of widths can be fitted later.
    for (int row = 0; row < 10; ++row) {
        EXPECT_EQ(M().CellText(kLocationList, row, 1), "") << row;
        EXPECT_EQ(M().CellText(kLocationList, row, 2), "") << row;
    }
    EXPECT_TRUE(AllCellsEmpty());
    EXPECT_FALSE(M().IsChecked(kUsePreviousSettings));
    // The check box and the view's field are separate copies, and both have to be cleared.
    EXPECT_FALSE(rig.view->State().fields.usePreviousSettings);
    EXPECT_FALSE(rig.view->State().measuring);
    EXPECT_EQ(M().Get(kProgress).position, M().Get(kProgress).rangeMin); // 0, kept in range
    EXPECT_TRUE(M().Get(kMeasureCompute).enabled);
    EXPECT_FALSE(M().Get(kCancelMeasurement).enabled);
    EXPECT_EQ(rig.stage.Steps(), 0);
}

TEST_F(FormCommandsTest, AFailedAnalysisAfterTheRunSwitchesToThePositionsPlot)
{
    rig.AddLocations(IsoLocations());
    // With the waist measurement off, the analysis follows straight after the tenth location, so
    // the change made there is what the fit meets.
    M().Click(kWaistMeasurement);
    // After the last location a width list one entry too long makes the fit fail (-2).
    ProgressWatcher spoiler(M());
    spoiler.onHint = [&](long hint) {
        if (hint == HINT_LOCATION_DONE && spoiler.positions.size() == 10) {
            // Leaves eleven X widths for ten positions.
            Record().m_lstWidth[0].push_back(500.0f);
        }
    };
    rig.doc->AddView(&spoiler);
    EXPECT_FALSE(rig.view->MeasureCompute());
    // The document must drop its pointer before this local goes out of scope.
    rig.doc->RemoveView(&spoiler);

    EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{"Could not compute M² parameters!"});
    EXPECT_EQ(rig.messages.entries.back().type, MB_ICONINFORMATION);
    const ViewState& s = rig.view->State();
    EXPECT_EQ(s.displayMode, 1);
    EXPECT_TRUE(M().IsChecked(kPositionsDisplay));
    EXPECT_FALSE(M().IsChecked(kWaistDisplay));
    EXPECT_FALSE(s.resultsValid);
    EXPECT_EQ(M().Text(kDisplayTitle), "Measured Width vs. Position");
    EXPECT_TRUE(AllCellsEmpty());
    // The tooltip has to go with the cell text, or it would still quote figures for a result that
    // no longer exists.
    EXPECT_TRUE(M().Get(kM2X).tooltip.empty());
    EXPECT_TRUE(M().Get(kMeasureCompute).enabled);
    EXPECT_EQ(M().Get(kProgress).position, M().Get(kProgress).rangeMin); // 0, kept in range
}

TEST(RecomputeTest, AFailedFitShowsThePositionsPlotAndTheMessage)
{
    // No bench is needed: recomputing works on the stored widths alone.
    ViewRig rig;
    rig.AddLocations(IsoLocations());
    for (std::size_t i = 0; i < 10; ++i) {
        // Both axes get plain numbers from 300 up to 1110 at i = 9, so the one bad entry set below
        // is the only cause of the failure.
        rig.doc->m_params.m_lstWidth[0][i] = rig.doc->m_params.m_lstWidth[1][i] =
            300.0f + 10.0f * static_cast<float>(i * i);
    }
    // A width that is not a number gives results that are not either (-3).
    rig.doc->m_params.m_lstWidth[0][4] = std::nanf("");
    rig.view->OnRecompute();
    EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{"Could not compute M² parameters!"});
    EXPECT_EQ(rig.view->State().displayMode, 1);
    EXPECT_TRUE(rig.Model().IsChecked(kPositionsDisplay));
    // The two flags part company here: there are widths to plot but no results to show.
    EXPECT_TRUE(rig.view->State().plotValid);
    EXPECT_FALSE(rig.view->State().resultsValid);
    // The measured widths are plotted so that the user can see them.
    EXPECT_EQ(rig.Model().Text(kDisplayTitle), "Measured Width vs. Position");
    // The bad width is in the X list, so the lines are counted on the Y display, where all ten
    // widths are numbers.
    EXPECT_EQ(rig.canvas.Calls(Op::LineTo, kDisplayY).size(), 10u);
    // The bad width stays visible in the list, padded to six characters like the other cells.
    EXPECT_EQ(rig.Model().CellText(kLocationList, 4, 1), "   nan");
}

TEST_F(FormCommandsTest, ShowProfilerTogglesTheCaption)
{
    // The caption names what the next click will do, so it is the visible sign of the current
    // state.
    ASSERT_EQ(M().Text(kShowProfiler), "Show OB");
    M().Click(kShowProfiler);
    EXPECT_EQ(M().Text(kShowProfiler), "Hide OB");
    M().Click(kShowProfiler);
    EXPECT_EQ(M().Text(kShowProfiler), "Show OB");
}

TEST(FormHintsTest, ModeMethodAndWeightHintsMoveTheirControls)
{
    ViewRig rig;
    ControlModel& m = rig.Model();
    // The hint's parameter is a pointer by type but carries a plain number here. It is cast both
    // ways and must never be dereferenced.
    auto number = [](long n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); };
    rig.doc->UpdateAllViews(nullptr, HINT_SELECT_MODE, number(3));
    EXPECT_EQ(m.GetCurSel(kTabs), kRayleighTab);
    EXPECT_EQ(rig.doc->m_wCurrentMode, 3);
    EXPECT_FALSE(m.Get(kLocationList).visible);
    rig.doc->UpdateAllViews(nullptr, HINT_SELECT_MODE, number(1));
    EXPECT_EQ(m.GetCurSel(kTabs), kAlignmentTab);
    EXPECT_FALSE(m.Get(kOpen).enabled);
    EXPECT_FALSE(m.Get(kSave).enabled);

    m.Click(kModify);
    // Remembered because a click on a width method disables Recompute, whereas the same choice
    // arriving as a hint must leave it as it was.
    const bool recompute = m.Get(kRecompute).enabled;
    rig.doc->UpdateAllViews(nullptr, HINT_BEAM_WIDTH_METHOD, number(0));
    EXPECT_TRUE(m.IsChecked(kSlit));
    EXPECT_FALSE(m.IsChecked(kFourSigma));
    EXPECT_EQ(rig.view->State().beamWidthMethod, 1); // the field is not touched
    EXPECT_EQ(m.Get(kRecompute).enabled, recompute);

    // This hint carries no value. The view fetches it from the document, so the field has to be
    // set before the hint is sent.
    rig.doc->m_bWeightFit = true;
    rig.doc->UpdateAllViews(nullptr, HINT_WEIGHT_FIT);
    EXPECT_TRUE(m.IsChecked(kWeightedFit));

    rig.doc->m_params.m_strOperator = "Bo";
    rig.doc->UpdateAllViews(nullptr, HINT_LASER_PROPERTIES);
    EXPECT_EQ(m.Text(kOperator), "Bo");
}

TEST(FormHintsTest, ABeamWidthMethodOtherThanSlitOrFourSigmaChecksNeitherButton)
{
    // As a damaged file may carry it into the start-up, and as a number passed with the hint.
    const struct {
        std::int32_t method;
        bool slit, fourSigma;
    } cases[] = {
        {0, true, false},   {1, false, true},          {2, false, false},
        {-1, false, false}, {INT32_MAX, false, false}, {INT32_MIN, false, false},
    };
    auto number = [](long n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); };
    for (const auto& c : cases) {
        // Each value needs a form that has not started yet, since the start-up reads the method
        // from the record.
        ViewRig rig(ViewRigSettings{.initialUpdate = false});
        ControlModel& m = rig.Model();
        rig.doc->m_params.m_nBeamWidthMethod = c.method;
        rig.view->OnInitialUpdate();
        EXPECT_EQ(m.IsChecked(kSlit), c.slit) << c.method;
        EXPECT_EQ(m.IsChecked(kFourSigma), c.fourSigma) << c.method;

        // Checks a button that must not stay checked, so the hint has something to correct. For
        // method 2 that is Slit, which must be cleared without Four Sigma taking its place.
        m.CheckRadioButton(kSlit, kFourSigma, c.slit ? kFourSigma : kSlit);
        rig.doc->UpdateAllViews(nullptr, HINT_BEAM_WIDTH_METHOD, number(c.method));
        EXPECT_EQ(m.IsChecked(kSlit), c.slit) << c.method;
        EXPECT_EQ(m.IsChecked(kFourSigma), c.fourSigma) << c.method;
    }
}

TEST(EnsureExtensionTest, AppendsOnlyAMissingExtension)
{
    // The comparison is case-sensitive and looks at the end of the name including the dot: "a.ZEL"
    // becomes "a.ZEL.zel", and the bare name "zel" becomes "zel.zel". A different extension is
    // kept and added to, never replaced.
    const struct {
        const char *name, *ext, *result;
    } cases[] = {
        {"run", "zel", "run.zel"},           {"run.zel", "zel", "run.zel"},
        {"run.asc", "zel", "run.asc.zel"},   {"report", "asc", "report.asc"},
        {"report.asc", "asc", "report.asc"}, {"a.ZEL", "zel", "a.ZEL.zel"},
        {"zel", "zel", "zel.zel"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EnsureExtension(c.name, c.ext), c.result) << c.name;
    }
}

class FileCommandsTest : public ::testing::Test {
protected:
    FileCommandsTest()
    {
        // The process id and the test name together keep tests that run at the same time out of
        // each other's folders.
        folder = std::filesystem::temp_directory_path() /
                 ("zel-ui-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    // Runs before the members are destroyed, so the rig is still alive when its folder disappears
    // and must not write there while it shuts down.
    ~FileCommandsTest() override { std::filesystem::remove_all(folder); }
    std::string Path(const std::string& name) const { return (folder / name).string(); }
    ControlModel& M() { return rig.Model(); }

    std::filesystem::path folder;
    // Built before the constructor's body runs, so the folder does not exist yet while the rig
    // starts up.
    ViewRig rig;
};

TEST_F(FileCommandsTest, SaveWritesTheFileOrReportWithItsExtension)
{
    rig.AddLocations({10, 20, 30});
    // The filter number counts from 1: the first entry saves the measurement, the second writes
    // the report.
    const struct {
        const char* typed;
        int filter;
        const char* written;
    } cases[] = {
        {"plain", 1, "plain.zel"},
        {"kept.zel", 1, "kept.zel"},
        {"report", 2, "report.asc"},
        {"kept.asc", 2, "kept.asc"},
    };
    for (const auto& c : cases) {
        // The dialog's answer must be in place before the click, because Save asks for it within
        // the call.
        rig.files.answer = FileDialogAnswer{Path(c.typed), c.filter};
        ASSERT_TRUE(M().Click(kSave)) << c.typed;
        EXPECT_TRUE(std::filesystem::exists(Path(c.written))) << c.typed;
    }
    // Reports were written after this file, yet the document keeps the name of the last saved
    // measurement: exporting a report does not rename it.
    EXPECT_EQ(rig.doc->GetPathName(), Path("kept.zel"));
    const FileDialogRequest& r = rig.files.requests.front();
    EXPECT_TRUE(r.save);
    EXPECT_EQ(r.title, "Save As");
    EXPECT_EQ(r.flags, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST);
    ASSERT_EQ(r.filters.size(), 2u);
    EXPECT_EQ(r.filters[0].description, "ZEL Files (*.zel)");
    EXPECT_EQ(r.filters[1].pattern, "*.asc");
    EXPECT_EQ(r.bufferSize, 260u);
    // Four files for four saves: none was also written under the name as typed, and no extension
    // was doubled.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              4);
    EXPECT_TRUE(rig.messages.entries.empty());
}

TEST_F(FileCommandsTest, SaveStopsOnABadFieldAndACancelledDialogWritesNothing)
{
    M().Select(kTabs, kAlignmentTab);
    // 600 lies outside the allowed 0 to 500.
    M().Type(kGoPosition, "600");
    M().Select(kTabs, kIsoTab); // the tab change shows the field again
    M().SetText(kGoPosition, "600");
    rig.files.answer = FileDialogAnswer{Path("never"), 1};
    M().Click(kSave);
    // The fields are checked before the dialog opens, so the user is not asked for a file name
    // that can't be used.
    EXPECT_TRUE(rig.files.requests.empty());
    EXPECT_EQ(rig.MessageTexts(),
              std::vector<std::string>{"Please enter a number between 0 and 500."});

    M().SetText(kGoPosition, "0");
    // No answer stands for a dialog the user cancelled. The single request below shows that it was
    // opened this time.
    rig.files.answer.reset();
    M().Click(kSave);
    EXPECT_EQ(rig.files.requests.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(FileCommandsTest, OpeningTheExampleReloadsTheWholeForm)
{
    const std::string example = std::string(ZEL_SOURCE_DIR) + "/examples/iso-measurement.zel";
    rig.files.answer = FileDialogAnswer{example, 1};
    ASSERT_TRUE(M().Click(kOpen));
    const FileDialogRequest& r = rig.files.requests.front();
    EXPECT_FALSE(r.save);
    EXPECT_EQ(r.title, "Open");
    ASSERT_EQ(r.filters.size(), 1u);

    const CParameters& p = rig.doc->m_params;
    ASSERT_EQ(p.m_lstPosition.size(), 13u);
    EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{});
    EXPECT_EQ(rig.doc->GetPathName(), example);
    EXPECT_EQ(M().RowCount(kLocationList), 13);
    // The start-up has already inserted the three columns, so loading a file must not add them a
    // second time.
    EXPECT_EQ(M().Get(kLocationList).columns.size(), 3u);
    EXPECT_EQ(M().Text(kLocationCount), "13");
    EXPECT_EQ(rig.view->State().locationCount, 13);
    EXPECT_FALSE(M().CellText(kLocationList, 12, 2).empty());
    EXPECT_TRUE(rig.view->State().resultsValid);
    EXPECT_TRUE(rig.view->State().plotValid);
    // The tab index counts from 0 and the stored mode from 1.
    EXPECT_EQ(M().GetCurSel(kTabs), p.m_wMode - 1);
    EXPECT_TRUE(M().Get(kRecompute).enabled);
    EXPECT_TRUE(M().Get(kMeasureCompute).enabled);
    // The example beam: M² 1.3 in X and 1.5 in Y, and the Rayleigh values filled from the file.
    EXPECT_NEAR(std::stod(M().Text(kM2X)), 1.3, 0.1);
    EXPECT_NEAR(std::stod(M().Text(kM2Y)), 1.5, 0.1);
    EXPECT_GT(rig.doc->m_ray[0].fM2, 0.0f);
    // The star takes its precision from the argument 6, so the wavelength is shown with up to six
    // significant digits.
    EXPECT_EQ(M().Text(kWavelength), FormatText("%.*g", 6, static_cast<double>(p.m_fWavelength)));
    EXPECT_EQ(M().Text(kMeasurementTime), MeasurementTimeText(p.m_dtMeasurement));
    EXPECT_EQ(M().Get(kTabs).items.size(), 3u);

    // The same reload through the automation hint leaves the same form.
    const auto rows = M().Get(kLocationList).rows;
    // Loading again must replace and not append: adding to the list would give 26 rows instead of
    // 13.
    rig.doc->UpdateAllViews(nullptr, HINT_DOCUMENT_LOADED);
    EXPECT_EQ(M().Get(kLocationList).rows, rows);
    EXPECT_EQ(M().Get(kLocationList).columns.size(), 3u);
}

} // namespace
} // namespace zel
