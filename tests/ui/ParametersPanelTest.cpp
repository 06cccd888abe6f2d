// The form's start-up and the laser and lens parameters panel: the viewing and editing states,
// Validate and Cancel, the rate field, the focal length that follows the wavelength and the
// lens, and the rotation list filled from the profiler.
#include "resources/FormControlIds.h"
#include "sim/profiler/BenchProfiler.h"
#include "tests/ui/ViewRig.h"
#include "ui/DataExchange.h"
#include "ui/TextFormat.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using namespace form;
using test::ViewRig;
using test::ViewRigSettings;

// The controls that Modify unlocks and Validate or Cancel locks together. The focal length and the
// pulse rate are left out, since they also depend on the chosen lens and on the pulsed check box.
constexpr int kEditedFields[] = {kWavelength,  kLaserLensDistance, kLensScanHeadDistance,
                                 kPulsedLaser, kRotationList,      kLensList,
                                 kLaserType,   kOperator,          kMeasurementTime};

TEST(FormStartUpTest, ShowsTheIsoTabWithTheParametersLockedAndTheListsFilled)
{
    // Constructing the rig runs the whole start-up; everything below only reads the outcome.
    ViewRig rig;
    ControlModel& m = rig.Model();
    EXPECT_EQ(m.GetCurSel(kTabs), kIsoTab);
    EXPECT_EQ(rig.doc->m_wCurrentMode, 2);
    EXPECT_EQ(rig.window.log.front(), "fit");
    for (int id : kEditedFields) {
        EXPECT_FALSE(m.Get(id).enabled) << id;
    }
    EXPECT_FALSE(m.Get(kFocalLength).enabled);
    EXPECT_FALSE(m.Get(kValidate).enabled);
    EXPECT_FALSE(m.Get(kCancelParameters).enabled);
    EXPECT_TRUE(m.Get(kModify).enabled);

    const auto& lenses = m.Get(kLensList);
    // The count is asserted first because the last entry is read by index.
    ASSERT_EQ(lenses.items.size(), 14u);
    EXPECT_EQ(lenses.items[0], "User Defined");
    EXPECT_EQ(lenses.items[13], "10.6um 7.5-in LN-0103");
    EXPECT_EQ(lenses.selection, 0);
    EXPECT_TRUE(m.Get(kRotationList).items.empty()); // no profiler

    EXPECT_EQ(m.Text(kWavelength), "633");
    EXPECT_EQ(m.Text(kFocalLength), "200");
    // The ampersand marks the keyboard mnemonic and belongs to the stored text.
    EXPECT_EQ(m.Text(kPulseRateLabel), "&Rate (kHz):");
    EXPECT_EQ(m.Text(kAperture), "200");
    EXPECT_EQ(m.Text(kLocationCount), "0");
    EXPECT_EQ(m.Text(kShowProfiler), "Show OB");
    EXPECT_EQ(m.Text(kWaistSizeLabel), "Beamwaist Size (µm)");
    // In the Symbol font the letter q is drawn as the Greek theta.
    EXPECT_EQ(m.Text(kDivergenceSymbol), "q");
    EXPECT_EQ(m.Text(kDisplayTitle), "Measured Beam Profiles");
    EXPECT_TRUE(m.IsChecked(kFourSigma));
    EXPECT_TRUE(m.IsChecked(kWaistDisplay));
    EXPECT_FALSE(m.Get(kAddLocation).enabled);
    EXPECT_FALSE(m.Get(kAddLocation).defaultButton);
    EXPECT_FALSE(m.Get(kMeasureCompute).enabled);
    EXPECT_EQ(m.Get(kLocationList).columns.size(), 3u);
    // Tests the one style bit, so other list styles may be set as well.
    EXPECT_NE(m.Get(kLocationList).styles & control_style::FullRowSelect, 0u);
    EXPECT_EQ(m.Get(kTabs).items.size(), 3u);
}

// The rig has no profiler here, so the rotation list stays empty in these tests.
class ParametersPanelTest : public ::testing::Test {
protected:
    ControlModel& M() { return rig.Model(); }
    CParameters& Record() { return rig.doc->m_params; }
    ViewRig rig;
};

TEST_F(ParametersPanelTest, ModifyEntersEditingAndLocksTheMeasuringCommandsOnEveryTab)
{
    rig.AddLocations({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
    // Enabled beforehand with ten locations, so the lock below is caused by editing and not by
    // missing locations.
    ASSERT_TRUE(M().Get(kMeasureCompute).enabled);
    for (int tab : {kIsoTab, kRayleighTab}) {
        // The tab changes before Modify is clicked, so each pass enters and leaves editing on the
        // same tab.
        M().Select(kTabs, tab);
        ASSERT_TRUE(M().Click(kModify)) << tab;
        for (int id : kEditedFields) {
            EXPECT_TRUE(M().Get(id).enabled) << tab << " " << id;
        }
        EXPECT_TRUE(M().Get(kFocalLength).enabled); // "User Defined"
        EXPECT_FALSE(M().Get(kPulseRate).enabled);  // not pulsed
        EXPECT_FALSE(M().Get(kModify).enabled);
        EXPECT_TRUE(M().Get(kValidate).enabled);
        EXPECT_FALSE(M().Get(kWaistMeasurement).enabled);
        for (int id : {kMeasureCompute, kRecompute, kUsePreviousSettings}) {
            EXPECT_FALSE(M().Get(id).enabled) << tab << " " << id;
        }
        // Entering editing rewrites the focal length with two decimals; start-up showed the same
        // value as "200".
        EXPECT_EQ(M().Text(kFocalLength), "200.00");
        // Click returns true for an enabled button only, so this also proves that Cancel was
        // unlocked. Afterwards the measuring commands are available again.
        ASSERT_TRUE(M().Click(kCancelParameters));
        EXPECT_TRUE(M().Get(kMeasureCompute).enabled) << tab;
        EXPECT_TRUE(M().Get(kWaistMeasurement).enabled);
        for (int id : kEditedFields) {
            EXPECT_FALSE(M().Get(id).enabled) << tab << " " << id;
        }
    }
}

TEST_F(ParametersPanelTest, ValidateWithAnEmptyWavelengthPromptsAndStaysEditing)
{
    M().Click(kModify);
    // A valid entry next to an invalid one, to show that Validate takes over all fields or none.
    M().Type(kLaserLensDistance, "25");
    M().Type(kWavelength, "");
    M().Click(kValidate);
    ASSERT_EQ(rig.MessageTexts(), std::vector<std::string>{kNumberPrompt});
    EXPECT_EQ(rig.messages.entries[0].type, MB_ICONWARNING);
    EXPECT_EQ(M().Focus(), kWavelength);
    EXPECT_TRUE(rig.view->State().editingParameters);
    EXPECT_TRUE(M().Get(kValidate).enabled);
    EXPECT_TRUE(M().Get(kWavelength).enabled);
    // The typed 25 has reached neither the record nor the view's own field values, because the
    // empty wavelength stopped the exchange.
    EXPECT_EQ(Record().m_fLaserLensDistance, 10.0f);
    EXPECT_EQ(rig.view->State().fields.laserLensDistance, 10.0f);

    M().Type(kWavelength, "1064");
    // The 25 typed earlier is still in its control, so this second attempt stores both values.
    M().Click(kValidate);
    EXPECT_FALSE(rig.view->State().editingParameters);
    EXPECT_EQ(Record().m_fWavelength, 1064.0f);
    EXPECT_EQ(Record().m_fLaserLensDistance, 25.0f);
}

TEST_F(ParametersPanelTest, ValidateBlanksTheResultsAndClearsTheRayleighDataAndStoredProfiles)
{
    // Values other than zero are planted in the results first, since a new record could not show
    // that Validate clears them.
    rig.doc->m_ray[0].fM2 = 1.2f;
    rig.doc->m_iso[0].fM2 = 1.3f;
    Record().m_fWaistWidth[0] = 300.0f;
    Record().m_fRayWaistWidth[1] = 250.0f;
    M().SetText(kM2X, "1.300");
    M().Click(kModify);
    M().Type(kLaserType, "HeNe");
    M().Type(kOperator, "Ann");
    M().Click(kValidate);
    EXPECT_EQ(rig.doc->m_ray[0].fM2, 0.0f);
    EXPECT_EQ(Record().m_fRayWaistWidth[1], 0.0f);
    EXPECT_EQ(Record().m_fWaistWidth[0], 0.0f);
    // The displayed result is blanked too, so no M² remains on screen that belongs to the old
    // parameters.
    EXPECT_EQ(M().Text(kM2X), "");
    EXPECT_EQ(Record().m_strLaserType, "HeNe");
    EXPECT_EQ(Record().m_strOperator, "Ann");
    EXPECT_FALSE(M().Get(kLaserType).enabled);
    EXPECT_TRUE(M().Get(kModify).enabled);
}

TEST_F(ParametersPanelTest, CatalogueLensFollowsTheWavelengthAndUserDefinedKeepsItsTypedLength)
{
    M().Click(kModify);
    // The typed length must survive the change to a catalogue lens, as it is expected back when
    // "User Defined" is chosen again.
    M().Type(kFocalLength, "150");
    ASSERT_TRUE(M().Select(kLensList, 4)); // VIS 200 mm
    EXPECT_FALSE(M().Get(kFocalLength).enabled);
    const std::string at633 = M().Text(kFocalLength);
    // Choosing a lens writes to the record at once, without waiting for Validate.
    EXPECT_EQ(Record().m_nLensIndex, 4);
    // The tolerance is wide because the focal length is worked out for the current wavelength and
    // need not equal the nominal 200.
    EXPECT_NEAR(std::stof(at633), 200.0f, 5.0f);

    M().Type(kWavelength, "450");
    // With a catalogue lens chosen, each typed wavelength goes into the record and the focal
    // length is recalculated from it.
    EXPECT_EQ(Record().m_fWavelength, 450.0f);
    EXPECT_NE(M().Text(kFocalLength), at633);
    EXPECT_EQ(FormatText("%.2f", static_cast<double>(Record().m_fFocalLength)),
              M().Text(kFocalLength));

    ASSERT_TRUE(M().Select(kLensList, 0));
    EXPECT_EQ(M().Text(kFocalLength), "150.00");
    EXPECT_TRUE(M().Get(kFocalLength).enabled);
    // Entry 0 of the lens table is where the user's own length is kept.
    EXPECT_EQ(rig.doc->m_arrLens[0].m_dNominalFocalLength, 150.0);

    // Typing a wavelength with "User Defined" changes nothing in the record.
    M().Type(kWavelength, "800");
    EXPECT_EQ(Record().m_fWavelength, 450.0f);

    // Cancel returns to the lens of Modify, but not to the old wavelength.
    M().Select(kLensList, 4);
    M().Type(kWavelength, "532");
    M().Click(kCancelParameters);
    EXPECT_EQ(M().GetCurSel(kLensList), 0);
    EXPECT_EQ(Record().m_nLensIndex, 0);
    // 532 was typed while lens 4 was chosen, so it had already reached the record. Cancel restores
    // the lens index and does not undo it.
    EXPECT_EQ(Record().m_fWavelength, 532.0f);
}

TEST_F(ParametersPanelTest, PulseRateShowsOneDecimalWhenCheckedAndSixDigitsAfterAnExchange)
{
    M().Click(kModify);
    ASSERT_TRUE(M().Click(kPulsedLaser));
    EXPECT_TRUE(M().Get(kPulseRate).enabled);
    EXPECT_TRUE(M().Get(kPulseRateLabel).enabled);
    // Checking the box formats the stored rate with one decimal.
    EXPECT_EQ(M().Text(kPulseRate), "10.0");
    M().Click(kValidate);
    EXPECT_TRUE(rig.view->State().fields.pulsedLaser);
    M().Click(kCancelParameters); // disabled: nothing happens
    // Changing the tab exchanges the data again and rewrites the field with up to six significant
    // digits, so "10.0" turns into "10".
    M().Select(kTabs, kRayleighTab);
    EXPECT_EQ(M().Text(kPulseRate), "10");
    ASSERT_TRUE(M().Click(kPulsedLaser) == false); // locked outside editing
}

TEST_F(ParametersPanelTest, ValidateOnTheAlignmentTabLeavesThePulsedSettingsAlone)
{
    // Modify is clicked before the change of tab; editing continues on the Alignment tab.
    M().Click(kModify);
    M().Select(kTabs, kAlignmentTab);
    // The panel is hidden there but for the texts; its controls still hold what they show.
    M().SetCheck(kPulsedLaser, true);
    M().SetText(kPulseRate, "20");
    M().SetText(kLaserLensDistance, "15");
    M().Type(kLaserType, "YAG");
    M().Click(kValidate);
    // The record keeps the pulsed flag 0 and the rate 10, not the 20 in the control, whereas the
    // distance and the laser type are taken from theirs.
    EXPECT_EQ(Record().m_bPulsed, 0);
    EXPECT_EQ(Record().m_fRepRate, 10.0f);
    EXPECT_EQ(Record().m_fLaserLensDistance, 15.0f);
    EXPECT_EQ(Record().m_strLaserType, "YAG");
}

TEST_F(ParametersPanelTest, ALensIndexOutsideTheTableKeepsTheStoredFocalLength)
{
    // As a damaged file may leave it.
    Record().m_nLensIndex = 99;
    Record().m_fFocalLength = 123.0f;
    // Loading passes the index on unchanged, but the list has no such entry and shows no
    // selection. The stored 123 is kept, as there is no lens to calculate a length from.
    rig.view->DocumentLoaded();
    EXPECT_EQ(rig.view->lensIndex, 99);
    EXPECT_EQ(M().GetCurSel(kLensList), -1);
    EXPECT_EQ(Record().m_fFocalLength, 123.0f);
    M().Click(kModify);
    M().Type(kWavelength, "800"); // follows a catalogue lens: there is none to follow
    EXPECT_EQ(Record().m_fFocalLength, 123.0f);
    M().Click(kValidate);
    // The unknown lens does not block Validate, and the wavelength is still taken over.
    EXPECT_EQ(Record().m_fWavelength, 800.0f);
}

TEST(RotationListTest, FilledFromTheProfilerAndAppliedOnValidate)
{
    // The bench option supplies the profiler whose head offers the rotation frequencies.
    ViewRig rig(ViewRigSettings{.bench = true});
    ControlModel& m = rig.Model();
    EXPECT_EQ(m.Get(kRotationList).items,
              (std::vector<std::string>{"2.50", "5.00", "10.00", "20.00"}));
    // Index 2 is "10.00", the entry for the current frequency.
    EXPECT_EQ(m.GetCurSel(kRotationList), 2);

    m.Click(kModify);
    ASSERT_TRUE(m.Select(kRotationList, 3));
    // Picking an entry sets the view's value right away; Validate then carries it to the record
    // and to the scan head.
    EXPECT_EQ(rig.view->rotationFrequency, 20.0f);
    m.Click(kValidate);
    EXPECT_EQ(rig.doc->m_params.m_fRotationFrequency, 20.0f);
    float headHz = 0.0f;
    // The head is reached only inside the callback, so its frequency is copied out for the check.
    rig.Profiler().WithHead([&](ScanHead& h) { headHz = h.RotationFrequency(); });
    EXPECT_EQ(headHz, 20.0f);

    // Cancel after picking another entry puts the list back on the record's frequency.
    m.Click(kModify);
    m.Select(kRotationList, 0);
    m.Click(kCancelParameters);
    // The record still holds 20 from the earlier Validate, which is index 3, so the pick of 2.50
    // is dropped.
    EXPECT_EQ(m.GetCurSel(kRotationList), 3);
    EXPECT_EQ(rig.view->rotationFrequency, 20.0f);

    // A frequency from a file that the head does not offer selects nothing.
    rig.doc->m_params.m_fRotationFrequency = 7.5f;
    rig.doc->UpdateAllViews(nullptr, HINT_LASER_PROPERTIES);
    EXPECT_EQ(m.GetCurSel(kRotationList), 3); // no entry of that text: the selection stays
    // This hint refills the list, which loses the old selection, and 7.5 matches none of the new
    // entries. The count stays at four because the old items are removed first.
    rig.doc->UpdateAllViews(nullptr, HINT_ROTATION_SPEEDS);
    EXPECT_EQ(m.GetCurSel(kRotationList), -1);
    EXPECT_EQ(m.Get(kRotationList).items.size(), 4u);
}

} // namespace
} // namespace zel
