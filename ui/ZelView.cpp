/*
 * Joins the form's controls to the document. Control events arrive through the handlers set in the
 * constructor and document changes arrive as hints in OnUpdate; both routes end in the same
 * methods, which change m_state, the control model and the document and then redraw.
 * OnInitialUpdate fills the controls once the view exists. ShowFields and TakeFields move
 * m_state.fields to and from the controls, so a field changed in code needs ShowFields before it
 * is seen. m_drawn holds digests of the last pictures, which lets ShowNewProfiles skip drawing the
 * same thing again.
 */
#include "ui/ZelView.h"

#include "app/ZelDoc.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"
#include "resources/StringTable.h"
#include "sequencing/RunSteps.h"
#include "ui/CameraImageDisplay.h"
#include "ui/DataExchange.h"
#include "ui/FormLayout.h"
#include "ui/ProfileDisplay.h"
#include "ui/ResultsPanel.h"
#include "ui/ResultsQuality.h"
#include "ui/TextFormat.h"
#include "ui/WidthPlot.h"

#include <cstdint>
#include <cstdio>

namespace zel {

using namespace form;

namespace {

constexpr const char* kRateCaption = "&Rate (kHz):";
// The two escapes are the UTF-8 bytes of the micro sign. The letter m after them is no hex digit,
// so the second escape ends where it should.
constexpr const char* kWaistSizeCaption = "Beamwaist Size (\xC2\xB5m)";
constexpr const char* kApertureCaption = "Aperture &Diameter (\xC2\xB5m):";

// Switched off together in OnInitialUpdate, as the form starts outside parameter editing.
constexpr int kParameterControls[] = {
    kWavelength,     kLaserLensDistance, kLensScanHeadDistance, kFocalLength,  kPulsedLaser,
    kPulseRateLabel, kPulseRate,         kRotationLabel,        kRotationList, kLensList,
    kLaserType,      kOperator,          kMeasurementTime};

// For some hints the pointer itself carries a small number and points at nothing, so it must be
// converted and not dereferenced.
long HintNumber(void* object)
{
    return static_cast<long>(reinterpret_cast<std::intptr_t>(object));
}

// The Slit or the 4 Sigma button of a beam-width method. Any other value (a damaged file) names
// neither button, so both end unchecked, and no id is computed from it.
int BeamWidthButton(long long method)
{
    // The sum relies on the two buttons having consecutive ids in the order of the method values:
    // 0 gives kSlit, 1 the id after it.
    return method == kWidthSlit || method == kWidthFourSigma ? kSlit + static_cast<int>(method)
                                                             : kUnnamedControl;
}

} // namespace

// The handlers are in place before the document learns of the view. They capture this, so the view
// must stay at one address for as long as its model can call them.
CZelView::CZelView(CZelDoc& doc, const FormServices& services)
    : m_doc(doc), m_services(services), m_model(FormTemplate())
{
    RegisterHandlers();
    m_doc.AddView(this);
}

// Without this the document would go on sending hints to a destroyed view, so the document must
// outlive it.
CZelView::~CZelView()
{
    m_doc.RemoveView(this);
}

void CZelView::RegisterHandlers()
{
    // Wraps an action that needs neither the event nor a result of its own. Handlers that use the
    // key, the spin step or a return value are set directly below.
    const auto click = [this](int id, auto action) {
        m_model.SetHandler(id, EventKind::Click, [action](const ControlEvent&) {
            action();
            return 0;
        });
    };
    click(kMeasureCompute, [this] { MeasureCompute(); });
    click(kRecompute, [this] { OnRecompute(); });
    click(kCancelMeasurement, [this] { OnCancelMeasurement(); });
    click(kAddLocation, [this] { OnAddLocation(); });
    click(kDeleteLocation, [this] { OnDeleteLocation(); });
    click(kModify, [this] { OnModifyParameters(); });
    click(kValidate, [this] { OnValidateParameters(); });
    click(kCancelParameters, [this] { OnCancelParameters(); });
    click(kPulsedLaser, [this] { OnPulsedLaser(); });
    click(kGo, [this] { OnGo(); });
    click(kHome, [this] { OnHome(); });
    click(kZero, [this] { OnZero(); });
    click(kFindBeam, [this] { OnFindBeam(); });
    click(kTrackBeam, [this] { OnTrackBeam(); });
    click(kShowProfiler, [this] { OnShowProfiler(); });
    // The view and the document each hold the method, so both are set here, and Recompute is
    // switched off with the change. The 4 Sigma button does the same.
    click(kSlit, [this] {
        m_state.beamWidthMethod = kWidthSlit;
        m_doc.SetBeamWidthMethod(kWidthSlit);
        m_model.Enable(kRecompute, false);
    });
    click(kFourSigma, [this] {
        m_state.beamWidthMethod = kWidthFourSigma;
        m_doc.SetBeamWidthMethod(kWidthFourSigma);
        m_model.Enable(kRecompute, false);
    });
    click(kWaistDisplay, [this] {
        m_state.displayMode = 0;
        DrawProfiles(true);
    });
    // Outside the ISO mode the choice is just remembered; OnDrawItem tests the same mode before it
    // draws the width plot.
    click(kPositionsDisplay, [this] {
        m_state.displayMode = 1;
        if (m_doc.m_params.m_wMode == kModeIso) {
            DrawWidthPlot();
        }
    });
    click(kWeightedFit, [this] { m_doc.SetWeightedFit(m_model.IsChecked(kWeightedFit)); });
    click(kClose, [this] { OnClose(); });
    click(kOpen, [this] { OnFileOpen(); });
    click(kSave, [this] { OnFileSave(); });
    click(kPrint, [this] { OnFilePrint(); });
    click(kHelp, [this] {
        m_services.window.OpenHelp(m_doc.m_params.m_wMode == kModeAlignment ? 0x17777u : 0x17778u);
    });

    m_model.SetHandler(kLocationList, EventKind::Click,
                       [this](const ControlEvent&) { return OnLocationClick(); });
    m_model.SetHandler(kLocationList, EventKind::KeyDown, [this](const ControlEvent& e) {
        OnLocationKeyDown(e.key);
        return 0;
    });
    m_model.SetHandler(kNewLocation, EventKind::TextChanged, [this](const ControlEvent&) {
        OnLocationEditChange();
        return 0;
    });
    m_model.SetHandler(kWavelength, EventKind::TextChanged, [this](const ControlEvent&) {
        OnWavelengthChange();
        return 0;
    });
    m_model.SetHandler(kLensList, EventKind::SelectionChanged, [this](const ControlEvent&) {
        OnLensSelect();
        return 0;
    });
    m_model.SetHandler(kRotationList, EventKind::SelectionChanged, [this](const ControlEvent&) {
        OnRotationSelect();
        return 0;
    });
    // A click on a tab and the document's HINT_SELECT_MODE both end in SelectMode, so the two ways
    // cannot drift apart.
    m_model.SetHandler(kTabs, EventKind::SelectionChanged,
                       [this](const ControlEvent&) { return SelectMode(SelectedTab(m_model)); });
    m_model.SetHandler(kApertureSpin, EventKind::SpinStep, [this](const ControlEvent& e) {
        return OnApertureSpin(e.position, e.delta);
    });
    // One handler serves all the drawn areas, and the id in the event tells OnDrawItem which of
    // them needs painting.
    for (int id : {kDisplayX, kDisplayY, kScaleBelowX, kScaleBelowY, kScaleRightOfX, kScaleRightOfY,
                   kTarget}) {
        m_model.SetHandler(id, EventKind::DrawItem, [this](const ControlEvent& e) {
            OnDrawItem(e.id);
            return 0;
        });
    }
}

// Brings every control to its starting state from the record. The order matters: the mode is
// selected first, the fields are filled before ShowFields copies them into the controls, and the
// drawing and the command state come last, when the state they depend on is set.
void CZelView::OnInitialUpdate()
{
    CParameters& record = m_doc.m_params;
    m_services.window.FitFrameToForm();

    m_model.SetRange(kApertureSpin, 0, kApertureCount - 1);
    m_model.SetPosition(kApertureSpin, 0);
    m_state.apertureIndex = 0;
    m_model.SetText(kAperture, FormatText("%d", kApertureDiameters[0]));

    ResetTabs(m_model);
    m_model.AddStyles(kLocationList, control_style::FullRowSelect);
    InsertLocationColumns(m_model);
    m_model.SetCheck(kTrackBeam, m_doc.m_bTracking != FALSE);

    // Modes count from 1 and tabs from 0. SelectMode is then called directly, so the layout does
    // not depend on the selection raising an event.
    m_model.SetCurSel(kTabs, static_cast<int>(record.m_wMode) - 1);
    SelectMode(SelectedTab(m_model));

    FillRotationList();
    FillLensList();

    m_model.SetCheck(kPulsedLaser, record.m_bPulsed != 0);
    OnPulsedLaser();
    m_model.SetText(kPulseRateLabel, kRateCaption);
    m_state.fields.pulseRate = record.m_fRepRate;

    // The form opens for reading: the parameter controls, Validate and Cancel are off, and Modify
    // is the way in.
    for (int id : kParameterControls) {
        m_model.Enable(id, false);
    }
    m_model.Enable(kValidate, false);
    m_model.Enable(kModify, true);
    m_model.Enable(kCancelParameters, false);

    m_state.beamWidthMethod = record.m_nBeamWidthMethod;
    m_model.SetText(kWaistSizeLabel, kWaistSizeCaption);
    m_model.SetText(kApertureLabel, kApertureCaption);
    // A method in the record that is neither of the two is kept in m_state as it is, while both
    // buttons end unchecked.
    m_model.CheckRadioButton(kSlit, kFourSigma, BeamWidthButton(m_state.beamWidthMethod));

    m_state.editingParameters = false;

    const bool shown = m_doc.Connection().IsProfilerWindowShown() != FALSE;
    // The caption names what a click will do, so a visible profiler window gives the Hide text.
    m_model.SetText(kShowProfiler,
                    LoadString(shown ? kStringHideProfiler : kStringShowProfiler).value_or(""));

    m_state.fields.widthX = m_doc.GetDisplayWidth(0);
    m_state.fields.widthY = m_doc.GetDisplayWidth(1);
    m_state.fields.ellipticity = m_doc.ComputeEllipticity();
    m_model.SetRange(kEllipticityBar, 0, 10);
    // The bar has ten steps, so an ellipticity of 0.87 becomes 8.7 and shows as 8. PlotCoordinate
    // also turns a NaN into 0, which a plain cast could not do.
    m_model.SetPosition(kEllipticityBar, PlotCoordinate(m_state.fields.ellipticity * 10.0f));

    ShowFields();

    m_model.SetText(kNewLocation, "");
    // These start switched off; UpdateCommandState at the end of the method runs after this and
    // settles the command state.
    for (int id : {kMeasureCompute, kRecompute, kDeleteLocation, kAddLocation}) {
        m_model.Enable(id, false);
    }
    m_model.SetDefaultButton(kAddLocation, false);
    SetLocationCountText();

    AssignFormFonts(m_model);
    m_model.SetText(kResultsTitle, "Laser Characteristics");
    m_model.SetText(kDisplayTitle, "Measured Beam Profiles");
    m_model.SetText(kM2Symbol, "M\xC2\xB2");
    m_model.SetText(kKSymbol, "K");
    m_model.SetText(kWaistSizeSymbol, "d");
    m_model.SetText(kWaistLocationSymbol, "Z o");
    m_model.SetText(kDivergenceSymbol, "q");
    m_model.SetText(kRayleighSymbol, "Z r");
    m_model.CheckRadioButton(kWaistDisplay, kPositionsDisplay, kWaistDisplay);

    DrawProfiles(true);
    UpdateCommandState();
}

// Switches the document's mode and the form's layout together, then refreshes what depends on
// them. An unknown tab changes neither, but the fields and the status line are still refreshed.
int CZelView::SelectMode(int tab)
{
    switch (tab) {
    case kAlignmentTab:
        m_doc.SetMode(kModeAlignment);
        LayoutAlignmentTab(m_model);
        break;
    case kIsoTab:
        m_doc.SetMode(kModeIso);
        LayoutIsoTab(m_model);
        break;
    case kRayleighTab:
        m_doc.SetMode(kModeRayleigh);
        LayoutRayleighTab(m_model);
        break;
    default:
        break;
    }
    ShowFields();
    if (tab == kIsoTab || tab == kRayleighTab) {
        UpdateResults(true);
        UpdateCommandState();
    }
    // ProfilerLost looks at the record's mode, so this test has to come after the switch above.
    if (ProfilerLost()) {
        UpdateBeamInfo();
    }
    // What the ISO results are worth belongs to the ISO tab: the other tabs show the idle text.
    ShowRestingStatus(m_state.resultsValid);
    m_services.window.RepaintForm();
    return 0;
}

// Carries out one change announced by the document. What object means depends on the hint: a
// number stored in the pointer, a MeasureHintCall, a float position, or nothing. A new hint must
// cast it to the type its sender passes.
void CZelView::OnUpdate(CView*, long hint, void* object)
{
    switch (hint) {
    case HINT_LOCATION_DONE:
        // The Rayleigh run's progress counts its phases, not the points of its searches.
        if (SelectedTab(m_model) == kIsoTab) {
            m_model.StepIt(kProgress);
        }
        DrawProfiles(false);
        RefreshLocationList();
        break;
    case HINT_PROGRESS_STEP:
        m_model.StepIt(kProgress);
        break;
    case HINT_NEW_PROFILES:
        ShowNewProfiles();
        break;
    case HINT_CLEAR_PROFILES:
        ClearDisplays();
        break;
    case HINT_STAGE_MOVING:
        ShowStagePosition(m_doc.m_dStageMovingMm, true);
        break;
    case HINT_DOCUMENT_LOADED:
        DocumentLoaded();
        break;
    case HINT_SELECT_MODE: {
        const long mode = HintNumber(object);
        // A number outside the three modes is ignored and the present tab stays. Otherwise the
        // mode less one is the tab, as in OnInitialUpdate.
        if (mode >= kModeAlignment && mode <= kModeRayleigh) {
            m_model.SetCurSel(kTabs, static_cast<int>(mode - 1));
            SelectMode(static_cast<int>(mode - 1));
        }
        break;
    }
    case HINT_MEASURE: {
        // Both options are cleared in the fields and shown at once, so that a later TakeFields
        // does not bring an old tick back from the controls.
        m_state.fields.waistMeasurement = false;
        m_state.fields.usePreviousSettings = false;
        ShowFields();
        const BOOL ok =
            MeasureCompute(object ? static_cast<MeasureHintCall*>(object)->sweep : nullptr);
        // The outcome is written into the caller's own object, which must therefore live until
        // this call returns. A null object starts a run without a sweep and leaves the result
        // unreported.
        if (object != nullptr) {
            static_cast<MeasureHintCall*>(object)->succeeded = ok != 0;
        }
        break;
    }
    case HINT_ADD_LOCATION:
        if (object != nullptr) {
            const float position = *static_cast<const float*>(object);
            // Both ends of the travel are accepted. A NaN fails the comparisons and so gets the
            // message as well.
            if (position >= kRailStartMm && position <= kRailEndMm) {
                // AddLocation takes no argument; the position is handed over in this member, which
                // must be set first.
                newLocation = position;
                AddLocation();
            } else {
                // Said, not dropped without a word: the caller learns what was not added.
                char text[160];
                std::snprintf(text, sizeof text,
                              "AddPosition ignored %g mm: a location lies on the stage's travel, "
                              "0 to 500 mm.",
                              static_cast<double>(position));
                m_services.messages.ShowMessage(text, MB_ICONWARNING);
            }
        }
        break;
    case HINT_DELETE_LOCATIONS:
        DeleteAllLocations();
        break;
    case HINT_BEAM_WIDTH_METHOD:
        m_model.CheckRadioButton(kSlit, kFourSigma, BeamWidthButton(HintNumber(object)));
        break;
    case HINT_LASER_PROPERTIES:
        LoadParameters();
        ShowFields();
        break;
    case HINT_ROTATION_SPEEDS:
        FillRotationList();
        break;
    case HINT_WEIGHT_FIT:
        m_model.SetCheck(kWeightedFit, m_doc.m_bWeightFit);
        break;
    default:
        break;
    }
}

void CZelView::OnDrawItem(int id)
{
    // The width plot needs the ISO mode, the width display chosen and no run going on. During a
    // run the profiles are drawn even if the width display is selected.
    const bool widthPlot =
        !m_state.measuring && m_state.displayMode == 1 && m_doc.m_params.m_wMode == kModeIso;
    switch (id) {
    case kDisplayX:
    case kDisplayY:
        if (widthPlot) {
            DrawWidthPlot();
        } else {
            DrawProfiles(!m_state.measuring);
        }
        break;
    case kScaleBelowX:
    case kScaleBelowY:
    case kScaleRightOfX:
    case kScaleRightOfY:
        // DrawWidthPlot paints both axes with their strips, so a request for a single strip
        // redraws the whole plot. In the profile display the strips get nothing here.
        if (widthPlot) {
            DrawWidthPlot();
        }
        break;
    case kTarget:
        DrawAlignmentTarget();
        break;
    default:
        break;
    }
}

std::optional<Colour> CZelView::OnCtlColor(int id) const
{
    return ResultCellColour(id, m_doc, SelectedTab(m_model) == kIsoTab);
}

// The last argument gives the direction: false copies the fields into the controls, true reads the
// controls back.
void CZelView::ShowFields()
{
    DoDataExchange(m_model, m_state.fields, m_services.messages, false);
}

bool CZelView::TakeFields()
{
    return DoDataExchange(m_model, m_state.fields, m_services.messages, true);
}

void CZelView::UpdateCommandState()
{
    // The qualifier is needed because the member of the same name hides the free function. The
    // same holds for the other zel:: calls below.
    zel::UpdateCommandState(m_model, m_state.editingParameters, m_doc);
}

// Numbers need both the valid flag and show, and the status line is given the same condition so
// that it does not speak of results the grid hides.
void CZelView::UpdateResults(bool show)
{
    zel::UpdateResults(m_model, m_doc, m_state.resultsValid, show);
    // Every change of the record ends here: the status line says what the results now are.
    ShowRestingStatus(m_state.resultsValid && show);
}

// Builds the line from left to right: the resting text, then the limits verdict, then the store
// note. The last two need shown results but not the ISO tab. A verdict that is neither "pass" nor
// "fail" adds nothing.
void CZelView::ShowRestingStatus(bool resultsShown)
{
    std::string text = RestingStatusText(m_doc, SelectedTab(m_model) == kIsoTab, resultsShown);
    // The stored measurement's verdict against its laser type's limits ends the line, with its
    // reasons (the pane's tooltip holds the whole line when the pane cuts it).
    if (resultsShown && (m_doc.m_strVerdict == "pass" || m_doc.m_strVerdict == "fail")) {
        text += m_doc.m_strVerdict == "pass"
                    ? "   Limits: pass"
                    : "   Limits: FAIL (" + m_doc.m_strVerdictReasons + ")";
    }
    // And that the measurement waits for the shared store, as long as it is the one shown.
    if (resultsShown && !m_doc.m_strStoreNote.empty()) {
        text += "   " + m_doc.m_strStoreNote;
    }
    m_doc.Run().status.SetStatusText(0, text);
}

void CZelView::DrawWidthPlot()
{
    // The area is about to show something other than the remembered profiles. Were the digest
    // kept, ShowNewProfiles could take an unchanged reading for one already on the display and
    // leave the plot there.
    m_drawn.profiles.reset();
    zel::DrawWidthPlot(m_model, m_services.canvas, m_doc, m_state.plotValid);
}

void CZelView::ClearDisplays()
{
    m_drawn.profiles.reset();
    zel::ClearDisplays(m_services.canvas);
}

// This can be true in mode 1 alone; in the other modes a missing profiler does not replace the
// display.
bool CZelView::ProfilerLost() const
{
    return m_doc.m_params.m_wMode == 1 && !m_doc.m_pProfiler;
}

void CZelView::DrawProfiles(bool waistLabel)
{
    // The digest is dropped before the early return too, so the profiles are drawn again once a
    // profiler is back, even if they are the same.
    m_drawn.profiles.reset();
    if (ProfilerLost()) {
        // Lastingly, where the pictures are: no stale profile stays.
        DrawProfilerNotConnected(m_model, m_services.canvas);
        return;
    }
    zel::DrawProfiles(m_model, m_services.canvas, m_doc, m_state.measuring, m_state.plotValid,
                      waistLabel);
}

void CZelView::DrawAlignmentTarget()
{
    m_drawn.target.reset();
    // A camera that has not yet delivered an image has width 0, and the usual target is drawn
    // until it does.
    if (CameraRunHead* camera = m_doc.CameraRun(); camera && camera->m_lastImage.width > 0) {
        // With a camera the target's place shows what the camera sees; its scales say nothing
        // of that picture and stay blank.
        Canvas& canvas = m_services.canvas;
        for (int id : {form::kTargetHorizontalScale, form::kTargetVerticalScale}) {
            const Size size = canvas.AreaSize(id);
            canvas.BeginSurface(id, size);
            canvas.FillRect(Rect{0, 0, size.cx, size.cy}, canvas.ButtonFaceColour());
            canvas.EndSurface();
        }
        DrawCameraImage(canvas, form::kTarget, camera->m_lastImage, camera->m_lastWidths,
                        camera->Camera().PixelPitchUm());
        return;
    }
    zel::DrawAlignmentTarget(m_services.canvas, m_doc, m_state.apertureIndex);
}

void CZelView::ShowNewProfiles()
{
    // A read that brings nothing new (the same revolution, the same centre) draws nothing.
    const std::uint64_t profiles = ProfilesDigest(m_doc, m_state.measuring, m_state.plotValid);
    // An empty digest differs from any value, so the first call, and each call after another
    // method has drawn, does draw. The new digest is stored after DrawProfiles, because
    // DrawProfiles resets it.
    if (m_drawn.profiles != profiles) {
        DrawProfiles(false);
        m_drawn.profiles = profiles;
    }
    CameraRunHead* camera = m_doc.CameraRun();
    // The condition must match the one in DrawAlignmentTarget, so that the digest describes the
    // picture that method would draw.
    const std::uint64_t target = camera && camera->m_lastImage.width > 0
                                     ? CameraImageDigest(camera->m_lastImage, camera->m_lastWidths)
                                     : TargetDigest(m_doc, m_state.apertureIndex);
    if (m_drawn.target != target) {
        DrawAlignmentTarget();
        m_drawn.target = target;
    }
    // Runs even when both digests match, so the beam information is refreshed on every call.
    UpdateBeamInfo();
}

void CZelView::SetLocationCountText()
{
    m_model.SetText(kLocationCount, FormatText("%d", m_state.locationCount));
}

void CZelView::UncheckUsePreviousSettings()
{
    // Field and control are cleared together: with the control left ticked, the next TakeFields
    // would set the field again.
    m_state.fields.usePreviousSettings = false;
    m_model.SetCheck(kUsePreviousSettings, false);
}

} // namespace zel
