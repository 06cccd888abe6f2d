#pragma once
// The form view of the measurement program: the one view of the document, built on the control
// model of dialog 101. It turns the user's input on the controls into calls on the document
// (parameters, locations, runs, analysis, files, printing) and carries out the document's update
// hints on the form. Drawing goes to a Canvas; dialogs, the main window and printing go through
// the interfaces of FormServices.h. The view owns its control model and its display flags, never
// document data. Its handlers live in files by concern: ParametersPanel.cpp, LocationsList.cpp,
// ProfileView.cpp, FormCommands.cpp, Printing.cpp; this file's ZelView.cpp holds the start-up,
// the tab change, the owner drawing and the hints.
#include "platform/automation/AutomationTypes.h"
#include "platform/canvas/CanvasTypes.h"
#include "platform/core/Document.h"
#include "platform/forms/ControlModel.h"
#include "record/MeasurementFile.h"
#include "sequencing/MeasureAndCompute.h"
#include "ui/FormServices.h"
#include "ui/ViewState.h"

#include <optional>
#include <string>
#include <vector>

namespace zel {

class CZelDoc;
class COleDateTime;

// "Could not compute M² parameters!"
inline constexpr const char* kCannotComputeText = "Could not compute M\xC2\xB2 parameters!";
inline constexpr const char* kDuplicatePositionText =
    "Duplicate position: You already entered this position.";

// The measurement time as the form shows it: empty for a null stamp, "Invalid DateTime" for an
// invalid one or one without a calendar form, else the date and time in the user's locale.
std::string MeasurementTimeText(const COleDateTime& stamp);

// The text of OnFilePrint's message for a print-dialog error code: "Printer Dialog returned
// Error # = " with the decimal code, then the line that explains a known code.
std::string PrintDialogErrorText(unsigned long code);

class CZelView final : public CView, private MeasureObserver {
public:
    // Builds the control model of the form, registers every handler, and adds itself to the
    // document's views (removed again when destroyed). Nothing is shown before OnInitialUpdate.
    CZelView(CZelDoc& doc, const FormServices& services);
    ~CZelView() override;
    CZelView(const CZelView&) = delete;
    CZelView& operator=(const CZelView&) = delete;

    ControlModel& Model() { return m_model; }
    const ControlModel& Model() const { return m_model; }
    const ViewState& State() const { return m_state; }
    CZelDoc& Document() { return m_doc; }

    // --- Start-up, tabs, hints, drawing (ZelView.cpp).
    // Runs when the view is first shown, and again from DocumentLoaded.
    void OnInitialUpdate();
    // Tab 0 Alignment, 1 ISO M², 2 Rayleigh M²: the document's mode and the tab's layout.
    // Returns the notification result (0).
    int SelectMode(int tab);
    void OnUpdate(CView* sender, long hint, void* object) override;
    void OnDrawItem(int id);
    // The text colour of control `id` when it is painted; empty: the default colours.
    std::optional<Colour> OnCtlColor(int id) const;

    // --- Laser and lens parameters (ParametersPanel.cpp).
    void OnModifyParameters();
    void OnValidateParameters();
    void OnCancelParameters();
    void OnPulsedLaser();
    void OnWavelengthChange();
    void OnLensSelect();
    void OnRotationSelect();
    // Record → view fields (the controls are not updated).
    void LoadParameters();
    // View fields → record and, outside the Alignment tab, the profiler.
    void ApplyParameters();
    // The view fields as the set-up that Measure & Compute and Validate apply.
    MeasurementSetup CurrentSetup() const;
    void FillLensList();
    void FillRotationList();

    // --- Measurement locations (LocationsList.cpp).
    void OnAddLocation();
    BOOL ValidateNewLocation();
    // Adds newLocation, rounded to two decimals, in order.
    void AddLocation();
    void OnDeleteLocation();
    void DeleteAllLocations();
    void RefreshLocationList();
    void OnLocationEditChange();
    int OnLocationClick();
    void OnLocationKeyDown(int key);

    // --- Beam profiles and alignment (ProfileView.cpp).
    void DrawProfiles(bool waistLabel);
    void DrawAlignmentTarget();
    void UpdateBeamInfo();
    // The spin control at position `position` about to move by `delta`; 1 refuses the step.
    int OnApertureSpin(int position, int delta);
    void OnGo();
    void OnHome();
    // A manual move with what it does and what came of it on the status line, and where the
    // stage stands in the position field's tooltip.
    void MoveStage(float mm);
    // The Go field and its tooltip: where the stage stands, or has got to while it moves.
    void ShowStagePosition(double mm, bool moving);
    void OnZero();
    void OnFindBeam();
    void OnTrackBeam();

    // --- Measuring and file commands (FormCommands.cpp).
    // With `sweep`, the sweep instead of the tab's method (automation's MeasureSweep).
    BOOL MeasureCompute(const SweepRequest* sweep = nullptr);
    void OnRecompute();
    void OnCancelMeasurement();
    void OnShowProfiler();
    void OnFileOpen();
    void OnFileSave();
    // Reloads the whole form from a record just read from a file.
    void DocumentLoaded();
    void OnClose();

    // --- Printing (Printing.cpp).
    void OnFilePrint();

    // Fields of the parameters panel and the location being added, besides ViewState.
    int lensIndex = 0;
    int savedLensIndex = 0;
    float userFocalLength = 200.0f;
    float rotationFrequency = 10.0f;
    // The rotation frequencies (Hz) the rotation list shows, copied from the profiler when the
    // list was filled.
    std::vector<float> rotationSpeeds;
    float newLocation = 0.0f;

private:
    void RegisterHandlers();
    void ShowFields();
    bool TakeFields();
    void UpdateCommandState();
    // The results grid, and the status line after it.
    void UpdateResults(bool show);
    // The status line at rest: the ISO results' worth on the ISO tab, else the idle text.
    void ShowRestingStatus(bool resultsShown);
    void DrawWidthPlot();
    void ClearDisplays();
    // HINT_NEW_PROFILES: the profiles, the target and the beam information, each drawn again
    // only when what it shows changed since the live view drew it.
    void ShowNewProfiles();
    // On the Alignment tab with no profiler connected: the live view says so.
    bool ProfilerLost() const;
    // Measure & Compute's moment between the set-up and the run: measuring, displays cleared.
    void RunStarting() override;
    // Width X and Width Y of every row emptied.
    void BlankWidthCells();
    void SetLocationCountText();
    void ShowFocalLength(float value);
    // Row `row` picked by a click or an arrow key.
    void PickLocationRow(int row);
    void UncheckUsePreviousSettings();

    CZelDoc& m_doc;
    FormServices m_services;
    ControlModel m_model;
    ViewState m_state;
    // What the live view last drew into the lower display and the target; reset by every
    // other drawing of them.
    struct LiveDrawn {
        std::optional<std::uint64_t> profiles;
        std::optional<std::uint64_t> target;
    } m_drawn;
};

} // namespace zel
