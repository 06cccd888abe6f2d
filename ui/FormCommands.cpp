// The measuring and file commands of CZelView: Measure & Compute with its progress and its
// exits, Recompute, Cancel Measurement, the profiler window's button, Open and Save (measurement
// file or ASCII report), the reload after a file was read, and Close.
#include "app/ZelDoc.h"
#include "platform/core/MessageSink.h"
#include "platform/oledate/OleDateTime.h"
#include "resources/FormControlIds.h"
#include "resources/StringTable.h"
#include "sequencing/RayleighRun.h"
#include "ui/FormLayout.h"
#include "ui/ResultsQuality.h"
#include "ui/ZelView.h"

#include <algorithm>
#include <limits>

namespace zel {

using namespace form;

namespace {

const FileFilter kZelFilter{"ZEL Files (*.zel)", "*.zel"};
const FileFilter kAsciiFilter{"ASCII Files (*.asc)", "*.asc"};
constexpr unsigned kFileDialogFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST;

} // namespace

void CZelView::BlankWidthCells()
{
    const int rows = m_model.RowCount(kLocationList);
    for (int row = 0; row < rows; ++row) {
        m_model.SetCellText(kLocationList, row, 1, "");
        m_model.SetCellText(kLocationList, row, 2, "");
    }
}

// Sets the flag that endRun in MeasureCompute clears again.
void CZelView::RunStarting()
{
    m_state.measuring = true;
    ClearDisplays();
}

BOOL CZelView::MeasureCompute(const SweepRequest* sweep)
{
    if (!TakeFields()) {
        return FALSE;
    }
    SetRunLock(m_model, false);
    const bool iso = SelectedTab(m_model) == kIsoTab;
    if (iso) {
        BlankWidthCells();
        m_model.Repaint(kLocationList);
        const int extra = m_state.fields.waistMeasurement ? 3 : 1;
        const long steps = !sweep              ? m_state.locationCount
                           : sweep->planes > 0 ? sweep->planes
                                               : kSweepDefaultPlanes;
        // A sweep asked for more planes than it takes is refused by the run; its range still
        // fits the bar.
        m_model.SetRange(
            kProgress, 1,
            static_cast<int>(std::min<long>(steps + extra, std::numeric_limits<int>::max())));
        m_model.SetStep(kProgress, 1);
        m_model.SetPosition(kProgress, 1);
    } else {
        // The Rayleigh run's phases, one step at the end of each.
        m_model.SetRange(kProgress, 0, kRayleighPhases);
        m_model.SetStep(kProgress, 1);
        m_model.SetPosition(kProgress, 0);
    }

    MeasureRequest request;
    request.method = iso ? MeasureMethod::Iso : MeasureMethod::Rayleigh;
    if (iso && sweep) {
        request.method = MeasureMethod::Sweep;
        request.sweep = *sweep;
    }
    request.setup = CurrentSetup();
    request.waistMeasurement = iso && m_state.fields.waistMeasurement;
    request.weightedFit = m_doc.m_bWeightFit;
    const bool resultsWereValid = m_state.resultsValid;
    const bool plotWasValid = m_state.plotValid;
    const MeasureOutcome outcome = m_doc.MeasureAndCompute(request, *this);

    const auto endRun = [this] {
        m_model.SetPosition(kProgress, 0);
        m_state.measuring = false;
    };
    using Result = MeasureOutcome::Result;
    if (outcome.documentKept) {
        // The sweep gave the last measurement back: the form shows it again as it was.
        endRun();
        RefreshLocationList();
        m_state.resultsValid = resultsWereValid;
        m_state.plotValid = plotWasValid;
        UpdateResults(m_state.resultsValid);
        if (m_state.displayMode == 1) {
            DrawWidthPlot();
        } else {
            DrawProfiles(true);
        }
        SetRunLock(m_model, true);
        UpdateCommandState();
        return FALSE;
    }
    if (outcome.result == Result::RunFailed || outcome.result == Result::WaistFailed) {
        UpdateResults(false);
        // The run is over before the display is drawn: drawn as during a run, the areas would
        // show the empty profiles with "0.00 µm" labels.
        endRun();
        if (iso) {
            // A failed run cleared the stored profiles and blanked the widths: nothing is left
            // to draw, so the areas stay black (and later redraws keep them so).
            if (outcome.result == Result::RunFailed) {
                m_state.plotValid = false;
            }
            DrawProfiles(true);
        }
        SetRunLock(m_model, true);
        if (iso) {
            UncheckUsePreviousSettings();
        }
        // The unlock enabled Recompute and Use Previous Settings; the rows have no widths now.
        UpdateCommandState();
        return FALSE;
    }

    if (outcome.result == Result::FitFailed) {
        m_state.resultsValid = false;
        m_state.plotValid = true;
        if (iso) {
            m_state.displayMode = 1;
            m_model.CheckRadioButton(kWaistDisplay, kPositionsDisplay, kPositionsDisplay);
            DrawWidthPlot();
        }
        UpdateResults(false);
        endRun();
        RefreshLocationList();
        m_services.messages.ShowMessage(kCannotComputeText, MB_ICONINFORMATION);
        SetRunLock(m_model, true);
        UpdateCommandState();
        return FALSE;
    }

    endRun();
    m_state.fields.measurementTime = MeasurementTimeText(m_doc.m_params.m_dtMeasurement);
    ShowFields();

    RefreshLocationList();
    m_state.resultsValid = true;
    m_state.plotValid = true;
    UpdateResults(true);
    switch (SelectedTab(m_model)) {
    case kIsoTab:
        if (m_state.displayMode == 1) {
            DrawWidthPlot();
        } else {
            DrawProfiles(true);
        }
        break;
    case kRayleighTab:
        DrawProfiles(false);
        break;
    default:
        ClearDisplays();
        break;
    }
    SetRunLock(m_model, true);
    UpdateCommandState();
    return TRUE;
}

// Fits the data the document already holds, without measuring. If the fit fails, the form switches
// to the width plot and the results are marked invalid.
void CZelView::OnRecompute()
{
    if (FitBothAxes(m_doc, m_doc.m_bWeightFit)) {
        m_state.resultsValid = true;
        m_state.plotValid = true;
        UpdateResults(true);
        if (m_state.displayMode == 1) {
            DrawWidthPlot();
        } else {
            DrawProfiles(true);
        }
        return;
    }
    m_state.resultsValid = false;
    m_state.plotValid = true;
    m_state.displayMode = 1;
    m_model.CheckRadioButton(kWaistDisplay, kPositionsDisplay, kPositionsDisplay);
    UpdateResults(false);
    RefreshLocationList();
    DrawWidthPlot();
    m_services.messages.ShowMessage(kCannotComputeText, MB_ICONINFORMATION);
}

void CZelView::OnCancelMeasurement()
{
    // Only requests the stop. The run lock and the measuring flag are released by MeasureCompute
    // once MeasureAndCompute returns.
    m_doc.RequestCancel();
    BlankWidthCells();
}

void CZelView::OnShowProfiler()
{
    // The caption names what the next click does: "hide" while the window is shown. A missing
    // string resource gives an empty caption.
    const bool shown = m_doc.Connection().ToggleProfilerWindow() != FALSE;
    m_model.SetText(kShowProfiler,
                    LoadString(shown ? kStringHideProfiler : kStringShowProfiler).value_or(""));
}

void CZelView::OnFileOpen()
{
    FileDialogRequest request;
    request.save = false;
    request.title = "Open";
    request.flags = kFileDialogFlags;
    request.filters = {kZelFilter};
    const std::optional<FileDialogAnswer> answer = m_services.files.Show(request);
    if (!answer) {
        return;
    }
    // A file that could not be read left the document as it was: nothing to reload.
    if (!m_doc.OnOpenDocument(answer->path)) {
        return;
    }
    m_doc.SetPathName(answer->path);
    DocumentLoaded();
}

void CZelView::OnFileSave()
{
    if (!TakeFields()) {
        return;
    }
    ApplyParameters();
    FileDialogRequest request;
    request.save = true;
    request.title = "Save As";
    request.flags = kFileDialogFlags;
    request.filters = {kZelFilter, kAsciiFilter};
    const std::optional<FileDialogAnswer> answer = m_services.files.Show(request);
    if (!answer) {
        return;
    }
    if (answer->filterIndex == 1) {
        const std::string path = EnsureExtension(answer->path, "zel");
        if (m_doc.OnSaveDocument(path)) {
            m_doc.SetPathName(path);
        }
    } else if (answer->filterIndex == 2) {
        m_doc.ExportAscii(EnsureExtension(answer->path, "asc"));
    }
}

void CZelView::DocumentLoaded()
{
    LoadParameters();
    ApplyParameters();
    m_state.locationCount = static_cast<short>(m_doc.m_params.m_lstPosition.size());
    m_model.DeleteAllRows(kLocationList);
    while (!m_model.Get(kLocationList).columns.empty()) {
        m_model.DeleteColumn(kLocationList, 0);
    }
    m_state.resultsValid = true;
    m_state.plotValid = true;

    OnInitialUpdate();
    ShowFields();
    RefreshLocationList();
    UpdateCommandState();

    if (!m_state.resultsValid) {
        return;
    }
    const std::uint16_t mode = m_doc.m_wCurrentMode;
    if (m_doc.m_params.m_wMode != kModeRayleigh) {
        m_doc.SetMode(kModeRayleigh);
        FitBothAxes(m_doc, m_doc.m_bWeightFit);
        m_doc.SetMode(mode);
    }
    if (FitBothAxes(m_doc, m_doc.m_bWeightFit)) {
        UpdateResults(true);
        return;
    }
    m_state.resultsValid = false;
    m_state.plotValid = true;
    m_state.displayMode = 1;
    m_model.CheckRadioButton(kWaistDisplay, kPositionsDisplay, kPositionsDisplay);
    DrawWidthPlot();
    UpdateResults(false);
    m_services.messages.ShowMessage(kCannotComputeText, MB_ICONINFORMATION);
}

void CZelView::OnClose()
{
    // Only posts the request; nothing is saved or released here.
    m_services.window.PostCloseRequest();
}

} // namespace zel
