/*
 * Decides which form controls are visible and enabled, from the selected tab, the run state and
 * the record. Each tab is a row of flags that ApplyTabLayout turns into Show and Enable calls over
 * fixed arrays of control ids. Nothing is remembered here: the results go into the ControlModel,
 * and the selected tab is read back from it. SetRunLock and UpdateCommandState write some of the
 * same enable flags, so the later call wins; after an unlock, UpdateCommandState has to run to
 * take back what the record does not allow.
 */
#include "ui/FormLayout.h"

#include "record/DocumentData.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"

#include <initializer_list>

namespace zel {

using namespace form;

namespace {

constexpr int kLocationPanel[] = {kLocationsGroup, kLocationList,       kNewLocation,  kAddLocation,
                                  kDeleteLocation, kLocationCountLabel, kLocationCount};
// Used for two purposes: the tab layout shows or hides these with the location panel, and
// SetRunLock enables or disables them on the ISO tab. An id added here takes on both behaviours.
constexpr int kRunOptions[] = {kRecompute, kUsePreviousSettings, kWaistMeasurement};
constexpr int kProgressPanel[] = {kProgressLabel, kProgress};
constexpr int kResultsPanel[] = {kResultsFrame,
                                 kResultsTitle,
                                 kResultsXHeading,
                                 kResultsYHeading,
                                 kM2Label,
                                 kKLabel,
                                 kWaistSizeLabel,
                                 kWaistLocationLabel,
                                 kDivergenceLabel,
                                 kRayleighLabel,
                                 kM2Symbol,
                                 kKSymbol,
                                 kWaistSizeSymbol,
                                 kWaistLocationSymbol,
                                 kDivergenceSymbol,
                                 kRayleighSymbol,
                                 kM2X,
                                 kM2Y,
                                 kWaistSizeX,
                                 kWaistSizeY,
                                 kWaistLocationX,
                                 kWaistLocationY,
                                 kDivergenceX,
                                 kDivergenceY,
                                 kRayleighX,
                                 kRayleighY,
                                 kKX,
                                 kKY};
constexpr int kParameterPanel[] = {
    kLensLabel,        kLensList,          kWavelengthLabel,   kWavelength,
    kLaserLensLabel,   kLaserLensDistance, kLensScanHeadLabel, kLensScanHeadDistance,
    kFocalLengthLabel, kFocalLength,       kPulsedLaser,       kPulseRateLabel,
    kPulseRate,        kRotationLabel,     kRotationList,      kMeasurementTimeLabel,
    kMeasurementTime};
constexpr int kDisplaySelector[] = {kDisplayGroup, kWaistDisplay, kPositionsDisplay};
constexpr int kAlignmentPanel[] = {kGoPositionLabel,
                                   kGoPosition,
                                   kGo,
                                   kHome,
                                   kTarget,
                                   kZero,
                                   kAperture,
                                   kApertureLabel,
                                   kApertureSpin,
                                   kFindBeam,
                                   kTargetVerticalScale,
                                   kTargetHorizontalScale,
                                   kTrackBeam,
                                   kBeamInfoGroup,
                                   kBeamWidthInfoGroup,
                                   kWidthXLabel,
                                   kWidthYLabel,
                                   kWidthX,
                                   kWidthY,
                                   kEllipticityGroup,
                                   kEllipticityBar,
                                   kEllipticity,
                                   kEllipticityZero,
                                   kEllipticityOne};

// N is deduced from the array, so a panel can grow without a count to maintain. Only visibility
// changes; a hidden control keeps its enabled state.
template <std::size_t N> void ShowAll(ControlModel& model, const int (&ids)[N], bool visible)
{
    for (int id : ids) {
        model.Show(id, visible);
    }
}

void EnableOpenSave(ControlModel& model, bool enabled)
{
    model.Enable(kOpen, enabled);
    model.Enable(kSave, enabled);
}

} // namespace

// With no tab selected the result is -1, which SetRunLock and UpdateCommandState treat like any
// tab other than ISO.
int SelectedTab(const ControlModel& model)
{
    return model.GetCurSel(kTabs);
}

namespace {

// What a tab shows of the form's panels.
struct TabLayout {
    bool fileCommands;    // Open and Save enabled; Modify enabled too
    bool locations;       // the location panel and the run options
    bool measureCommands; // Measure & Compute and Cancel Measurement shown
    bool measureEnabled;  // Measure & Compute enabled without locations
    bool results;
    bool parameters;
    bool displaySelector;
    bool weightedFit;
    bool alignment;
    bool progress; // the progress panel: the ISO run's locations, the Rayleigh run's phases
};

// The flags are matched to TabLayout by position and are all bool, so a field inserted or moved
// there shifts the meaning of these rows without a compile error.
constexpr TabLayout kAlignmentLayout{false, false, false, false, false,
                                     false, false, false, true,  false};
constexpr TabLayout kIsoLayout{true, true, true, false, true, true, true, true, false, true};
// No location panel here, so Measure & Compute is enabled by the layout itself; the ISO row leaves
// that to the location count in UpdateCommandState.
constexpr TabLayout kRayleighLayout{true, false, true, true, true, true, false, false, false, true};

void ApplyTabLayout(ControlModel& model, const TabLayout& tab)
{
    EnableOpenSave(model, tab.fileCommands);
    // Modify is only ever switched on here. A layout without file commands leaves it as it was,
    // unlike Open and Save, which are disabled.
    if (tab.fileCommands) {
        model.Enable(kModify, true);
    }
    ShowAll(model, kLocationPanel, tab.locations);
    model.Show(kMeasureCompute, tab.measureCommands);
    // A false flag means "leave alone", not "disable": the button keeps the state it had before
    // the tab changed.
    if (tab.measureEnabled) {
        model.Enable(kMeasureCompute, true);
    }
    model.Show(kCancelMeasurement, tab.measureCommands);
    ShowAll(model, kRunOptions, tab.locations);
    ShowAll(model, kProgressPanel, tab.progress);
    ShowAll(model, kResultsPanel, tab.results);
    ShowAll(model, kParameterPanel, tab.parameters);
    ShowAll(model, kDisplaySelector, tab.displaySelector);
    model.Show(kWeightedFit, tab.weightedFit);
    ShowAll(model, kAlignmentPanel, tab.alignment);
}

} // namespace

void LayoutAlignmentTab(ControlModel& model)
{
    ApplyTabLayout(model, kAlignmentLayout);
}

void LayoutIsoTab(ControlModel& model)
{
    ApplyTabLayout(model, kIsoLayout);
}

void LayoutRayleighTab(ControlModel& model)
{
    ApplyTabLayout(model, kRayleighLayout);
}

void SetRunLock(ControlModel& model, bool enable)
{
    model.Enable(kMeasureCompute, enable);
    model.SetDefaultButton(kMeasureCompute, enable);
    // In both directions the button that receives the focus has been enabled first, and on unlock
    // the focus leaves Cancel Measurement before that button is disabled.
    if (enable) {
        model.SetFocus(kMeasureCompute);
    }
    model.Enable(kCancelMeasurement, !enable);
    if (!enable) {
        model.SetFocus(kCancelMeasurement);
    }
    model.SetDefaultButton(kCancelMeasurement, !enable);
    for (int id : {kBeamWidthGroup, kSlit, kFourSigma, kModify, kWeightedFit}) {
        model.Enable(id, enable);
    }
    // On the other tabs the layouts hide the run options, so their enabled state is left
    // untouched.
    if (SelectedTab(model) == kIsoTab) {
        for (int id : kRunOptions) {
            model.Enable(id, enable);
        }
    }
}

void UpdateCommandState(ControlModel& model, bool editingParameters, const DocumentData& doc)
{
    const auto enableAll = [&model](bool enabled) {
        model.Enable(kRecompute, enabled);
        model.Enable(kMeasureCompute, enabled);
        model.Enable(kUsePreviousSettings, enabled);
    };
    // Starts from everything enabled, so that each case below only takes away and no state from an
    // earlier call survives.
    enableAll(true);
    if (editingParameters) {
        enableAll(false);
        return;
    }
    // Outside the ISO tab the location count does not matter, and all three commands stay enabled.
    if (SelectedTab(model) != kIsoTab) {
        return;
    }
    const std::size_t n = doc.m_params.m_lstPosition.size();
    // Nine locations block all three commands, ten are enough to measure.
    if (n < 10) {
        enableAll(false);
        model.SetCheck(kUsePreviousSettings, false);
        return;
    }
    // The stored widths must match the locations one to one. With ten widths and an eleventh
    // location added, Recompute and Use Previous Settings go off, but measuring stays possible.
    if (doc.m_params.m_lstWidth[0].size() != n) {
        model.Enable(kRecompute, false);
        model.Enable(kUsePreviousSettings, false);
        return;
    }
    // The record's sizes can agree while the list shows no widths, as after BlankWidthCells.
    // Column 1 is the cell tested, and the first blank one settles it.
    for (const std::vector<std::string>& row : model.Get(kLocationList).rows) {
        if (row.size() < 2 || row[1].empty()) {
            model.Enable(kRecompute, false);
            model.Enable(kUsePreviousSettings, false);
            model.SetCheck(kUsePreviousSettings, false);
            break;
        }
    }
}

// Clearing first lets this be called again without doubling the tabs. The template's order fixes
// the indices that SelectedTab returns, and the template must contain the tab control, since the
// pointer is used unchecked.
void ResetTabs(ControlModel& model)
{
    model.ResetContent(kTabs);
    const ControlTemplate* t = FormTemplate().Find(kTabs);
    for (std::size_t i = 0; i < t->items.size(); ++i) {
        model.InsertItem(kTabs, static_cast<int>(i), t->items[i]);
    }
}

// Existing columns are not removed, so the list must have none beforehand; DocumentLoaded deletes
// them before it initialises the form again. The template's order matters, because the width cells
// are addressed by column number.
void InsertLocationColumns(ControlModel& model)
{
    const ControlTemplate* t = FormTemplate().Find(kLocationList);
    for (std::size_t i = 0; i < t->columns.size(); ++i) {
        model.InsertColumn(kLocationList, static_cast<int>(i), t->columns[i]);
    }
}

void AssignFormFonts(ControlModel& model)
{
    for (FormFont f : {FormFont::Title, FormFont::Result, FormFont::Symbol, FormFont::BeamInfo}) {
        for (int id : FormFontControls(f)) {
            model.SetFont(id, FormFontDescription(f));
        }
    }
}

} // namespace zel
