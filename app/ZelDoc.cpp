#include "app/ZelDoc.h"

#include "app/AppMessages.h"

#include "platform/archive/Archive.h"
#include "platform/archive/Sha256.h"
#include "platform/archive/WholeFile.h"
#include "platform/automation/OleException.h"
#include "platform/core/FatalExit.h"
#include "platform/core/Version.h"
#include "record/AsciiReport.h"
#include "record/MeasurementFile.h"
#include "record/ProfileCompanion.h"
#include "record/ResultsJson.h"
#include "sequencing/IsoRun.h"
#include "sequencing/RayleighRun.h"
#include "sequencing/RunSteps.h"
#include "sequencing/WaistMeasurement.h"
#include "store/ResultsQuantities.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace zel {

// What stands in for every service the document was not given: no status line, a timer that
// is always armed, no cursor, no popup, a window that only sleeps, no queued messages, and a
// motion link without a port.
struct CZelDoc::StandIns final : StatusLine,
                                 AcquisitionTimer,
                                 WaitCursor,
                                 BusyPopupFactory,
                                 ProfilerWindow,
                                 CancelPump {
    void SetStatusText(int, const std::string&) override {}
    unsigned Arm() override { return 1; }
    void DiscardQueuedTicks() override {}
    void Begin() override {}
    void End() override {}
    std::unique_ptr<BusyPopup> Create() override { return nullptr; }
    void FocusMainWindow() override {}
    void Sleep(unsigned milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    void FatalExit(const std::string& text) override { zel::FatalExit(text.c_str()); }
    void PumpCancel() override {}

    CMotionCtrl motion{nullptr};
};

namespace {

template <typename T> T& Or(T* given, T& standIn)
{
    return given != nullptr ? *given : standIn;
}

} // namespace

CZelDoc::CZelDoc(const DocumentServices& s)
    : m_bAutomated(s.automated), m_sweepMachine(s.sweepMachine),
      m_standIns(std::make_unique<StandIns>()), m_messages(*s.messages), m_status(s.status),
      m_results(s.results), m_motion(Or(s.motion, m_standIns->motion)),
      m_connection(*this, *this,
                   ProfilerServices{*s.messages, Or<StatusLine>(s.status, *m_standIns),
                                    Or<AcquisitionTimer>(s.timer, *m_standIns),
                                    Or<WaitCursor>(s.waitCursor, *m_standIns),
                                    Or<BusyPopupFactory>(s.busyPopups, *m_standIns),
                                    Or<ProfilerWindow>(s.window, *m_standIns), *this,
                                    s.scanHeadSN}),
      m_run{*this,
            *this,
            m_connection,
            m_motion,
            *s.messages,
            Or<StatusLine>(s.status, *m_standIns),
            *this,
            Or<TickClock>(s.clock, SteadyTickClock::Instance()),
            Or<CancelPump>(s.cancelPump, *m_standIns),
            Or<WaitCursor>(s.waitCursor, *m_standIns),
            *this}
{
    m_wKeptProfileRevolutions = s.keptProfileRevolutions;
    if (s.camera) {
        m_cameraHead = std::make_unique<CameraRunHead>(*s.camera, s.cameraIsoFrames);
        m_run.head = m_cameraHead.get();
        // The camera is opened and its stream started now rather than inside the first run:
        // the open and the frame a new stream drops take a good part of a second. A camera
        // that cannot be opened now is tried again, and its reason shown, when a run needs it.
        std::string notYet;
        s.camera->Ensure(notYet);
    } else if (!m_bAutomated && s.connectProfiler) {
        EnsureProfiler();
    }
}

namespace {

// The automated flag stays false, so load and save errors keep their full wording for the user;
// only the profiler connection is switched off.
DocumentServices FilesOnly(MessageSink& messages)
{
    DocumentServices services;
    services.messages = &messages;
    services.connectProfiler = false;
    return services;
}

} // namespace

CZelDoc::CZelDoc(MessageSink& messages) : CZelDoc(FilesOnly(messages)) {}

CZelDoc::~CZelDoc()
{
    // A stage position of 0 counts as home and sends no motion command. Otherwise the link must
    // still be usable here, so its owner may close it only after the document is gone.
    if (m_nStagePosition != 0) {
        m_motion.GoPosition(0, 0);
        if (!m_motion.CheckHome()) {
            m_motion.AutoStart();
        }
        m_nStagePosition = 0;
    }
    DisconnectProfiler();
}

MeasureOutcome CZelDoc::MeasureAndCompute(const MeasureRequest& request, MeasureObserver& observer)
{
    const MeasureOutcome outcome = zel::MeasureAndCompute(m_run, request, observer);
    if (outcome.result == MeasureOutcome::Result::Measured) {
        KeepMeasurement(request.method);
    }
    return outcome;
}

std::string CZelDoc::ResultsJson() const
{
    // All the document holds, as the window judges it: the profiles, crops and Rayleigh
    // readings the run (or the file's companion) kept, and the head's window during the run.
    return AnalysedResultsJson(*this, m_bWeightFit,
                               {m_wCurrentMode == kModeIso, m_wCurrentMode == kModeRayleigh,
                                nullptr, &m_profileCompanion, nullptr});
}

void CZelDoc::KeepMeasurement(MeasureMethod method)
{
    m_strVerdict.clear();
    m_strVerdictReasons.clear();
    if (m_results == nullptr) {
        return;
    }
    StoredMeasurement m;
    m.id = NewUuid();
    m.measuredUtc = UtcNowText();
    m.station = m_results->Settings().station;
    m.operatorName = m_params.m_strOperator;
    m.laserType = m_params.m_strLaserType;
    m.serialNumber = m_strLaserSerial;
    // The window's convention: "TYPE #SERIAL" in the Laser type field.
    if (m.serialNumber.empty()) {
        const LaserTypeAndSerial field = SplitLaserTypeField(m.laserType);
        m.laserType = field.type;
        m.serialNumber = field.serial;
    }
    m.method = method == MeasureMethod::Rayleigh ? "rayleigh"
               : method == MeasureMethod::Sweep  ? "sweep"
                                                 : "iso";
    m.resultsJson = ResultsJson();
    m.quantities = ResultsQuantities(m.resultsJson, m.method);
    m.zelVersion = ZelVersion();
    m.record = StoreMeasurement(m_params);
    m.recordSha256 = Sha256Hex(Sha256Of(m.record));
    if (m_results->Settings().keepCompanion) {
        CompanionFile companion = CompanionOf(*this);
        companion.recordSha256 = Sha256Of(m.record);
        m.companion = EncodeCompanionFile(companion);
    }
    const KeepOutcome kept = m_results->Keep(m);
    m_strVerdict = kept.verdict;
    m_strVerdictReasons = kept.verdictReasons;
    m_strStoreNote = kept.note;
    if (!kept.note.empty()) {
        // Said, never asked: the status line, and the message log of a script's call (a box is
        // never shown for it).
        if (m_status != nullptr) {
            m_status->SetStatusText(0, kept.note);
        }
        if (const auto* app = dynamic_cast<const AppMessages*>(&m_messages);
            app != nullptr && app->m_bQuiet) {
            m_messages.ShowMessage(kept.note, MB_ICONINFORMATION);
        } else {
            std::fprintf(stderr, "zel: %s\n", kept.note.c_str());
        }
    }
}

void CZelDoc::Serialize(CArchive& ar)
{
    SerializeMeasurement(ar, m_params, m_messages);
}

// Writes the live mode and the record's copy together so the two agree. DeleteContents uses it to
// switch modes without moving the stage or touching the acquisition.
void CZelDoc::SetModeFields(std::uint16_t mode)
{
    m_wCurrentMode = mode;
    m_params.m_wMode = mode;
}

void CZelDoc::SetMode(std::uint16_t mode)
{
    zel::SetMode(m_run, mode);
}

// A COleException is handled here and becomes FALSE, so callers need not catch it; exceptions of
// other types pass through.
BOOL CZelDoc::SelectScanHead(BOOL reconnect)
{
    try {
        return m_connection.SelectScanHead(reconnect);
    } catch (const COleException& error) {
        HandleProfilerError(m_run, error);
        return FALSE;
    }
}

BOOL CZelDoc::AcquisitionTick()
{
    return zel::AcquisitionTick(m_run);
}

BOOL CZelDoc::ReconnectLostProfiler()
{
    if (m_cameraHead) {
        m_connection.AwaitProfiler(false);
        return FALSE;
    }
    return m_connection.ReconnectIfLost(ProfilerConnection::Reconnection::Quiet);
}

BOOL CZelDoc::MeasureIso()
{
    return zel::MeasureIso(m_run);
}

BOOL CZelDoc::MeasureRayleigh()
{
    return zel::MeasureRayleigh(m_run);
}

BOOL CZelDoc::MeasureWaist()
{
    return zel::MeasureWaist(m_run);
}

void CZelDoc::MoveStageTo(float mm)
{
    zel::MoveStageTo(m_run, mm, m_sweepMachine);
}

BOOL CZelDoc::AutoFindBeam()
{
    return zel::FindBeam(m_run);
}

void CZelDoc::TrackBeam(BOOL on)
{
    m_bTracking = on;
    m_connection.ApplyTrackGain(on);
    m_connection.ApplyTrackFilter(on);
}

void CZelDoc::DeleteContents()
{
    // The verdict was of the measurement that goes now.
    m_strVerdict.clear();
    m_strVerdictReasons.clear();
    m_strStoreNote.clear();
    m_params.m_lstPosition.clear();
    ClearResults();
    const std::uint16_t mode = m_wCurrentMode;
    if (mode == kModeIso) {
        SetModeFields(kModeRayleigh);
        ClearResults();
    } else if (mode == kModeRayleigh) {
        SetModeFields(kModeIso);
        ClearResults();
    }
    if (mode != kModeAlignment)
        SetModeFields(mode);
}

bool CZelDoc::OnNewDocument()
{
    DeleteContents();
    m_strPathName.clear();
    return true;
}

bool CZelDoc::OnOpenDocument(const std::string& path)
{
    try {
        // The file is read and checked whole before the document is emptied, so a file that
        // is missing, not a file or damaged leaves the record, the results and the title.
        const std::vector<std::uint8_t> bytes = ReadMeasurementFile(path);
        DeleteContents();
        LoadMeasurement(bytes, m_params, m_messages);
        // The record opens without a companion that is damaged or not its own; the user hears
        // why its profiles and readings are missing.
        std::string why;
        if (LoadCompanionInto(path, bytes, *this, why) == CompanionRead::refused) {
            m_messages.ShowMessage("The profiles and readings kept beside the file were not "
                                   "used: " +
                                       why + ".",
                                   MB_ICONWARNING);
        }
    } catch (const CFileException& e) {
        ReportSaveLoadException(FileAction::open, path, e);
        return false;
    } catch (const CArchiveException& e) {
        ReportSaveLoadException(FileAction::open, path, e);
        return false;
    }
    m_strPathName = path;
    return true;
}

bool CZelDoc::OnSaveDocument(const std::string& path)
{
    try {
        SaveMeasurementWithCompanion(path, m_params, CompanionOf(*this));
    } catch (const CFileException& e) {
        ReportSaveLoadException(FileAction::save, path, e);
        return false;
    } catch (const CArchiveException& e) {
        ReportSaveLoadException(FileAction::save, path, e);
        return false;
    }
    m_strPathName = path;
    // The results store learns where the measurement it holds was saved.
    if (m_results != nullptr) {
        std::string error;
        if (ResultsStore* local = m_results->LocalStore(error); local != nullptr) {
            char resolved[PATH_MAX];
            const std::string where =
                ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
            local->SetSavedPath(Sha256Hex(Sha256Of(StoreMeasurement(m_params))), where);
        }
    }
    return true;
}

bool CZelDoc::IsBlank() const
{
    return m_strPathName.empty() && m_params.m_lstPosition.empty() &&
           !HoldsMeasuredResult(m_params);
}

void CZelDoc::ExportAscii(const std::string& path)
{
    try {
        // The document's own path is left alone, because the report is not the file the document
        // is saved to.
        zel::ExportAscii(*this, path);
    } catch (const CFileException& e) {
        ReportSaveLoadException(FileAction::exportReport, path, e);
    }
}

void CZelDoc::ReportSaveLoadException(FileAction action, const std::string& path,
                                      const std::exception& error)
{
    if (m_bAutomated) {
        // The error's own text, cut as the platform's 255-character message buffer cuts it.
        std::string text = error.what();
        // A text of 300 characters is shown as its first 255; one of exactly 255 is left whole.
        if (text.size() > 255) {
            text.resize(255);
        }
        m_messages.ShowMessage(text, MB_OK);
        return;
    }
    std::string text;
    switch (action) {
    case FileAction::open:
        // The exception's type separates damaged content from a file that could not be read. Only
        // the archive error has the path added here; a file error is shown with its own text
        // alone. Saving makes no such distinction.
        if (dynamic_cast<const CArchiveException*>(&error) != nullptr)
            text = "Failed to open document.\n" + path +
                   "\nThe file is damaged or is not a measurement file (" + error.what() + ").";
        else
            text = "Failed to open document.\n" + std::string(error.what());
        break;
    case FileAction::save:
        text = "Failed to save document.\n" + std::string(error.what());
        break;
    case FileAction::exportReport:
        text = "Failed to save the report.\n" + std::string(error.what());
        break;
    }
    m_messages.ShowMessage(text, MB_ICONERROR);
}

} // namespace zel
