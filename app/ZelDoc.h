#pragma once
// The one document of the program: the measurement data, the profiler side, the run state, its
// file and report, and the update hints that carry changes to the form. The substance of each
// operation lives in the folder of its concern (record/ for the data, the analysis, the file and
// the report; instruments/profiler for the profiler; sequencing/ for the modes and the runs);
// this class ties them to the document/view base, the application's services and the user's
// messages.
#include "instruments/motion/MotionCtrl.h"
#include "instruments/motion/TickClock.h"
#include "instruments/profiler/ProfilerConnection.h"
#include "instruments/profiler/ProfilerHost.h"
#include "instruments/profiler/ProfilerState.h"
#include "platform/core/Document.h"
#include "platform/core/MessageSink.h"
#include "platform/core/StatusLine.h"
#include "record/DocumentData.h"
#include "sequencing/CameraRunHead.h"
#include "sequencing/MeasureAndCompute.h"
#include "sequencing/RunContext.h"
#include "store/ResultsKeeper.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zel {

class CArchive;

// Update hints of the automation interface (the runs' hints are in sequencing/RunContext.h,
// HINT_NEW_PROFILES in instruments/profiler/ProfilerConnection.h).
inline constexpr long HINT_DOCUMENT_LOADED = 1030;
inline constexpr long HINT_SELECT_MODE = 1031;
inline constexpr long HINT_MEASURE =
    1032; // object: MeasureHintCall (sequencing/MeasureAndCompute.h)
inline constexpr long HINT_ADD_LOCATION = 1033;
inline constexpr long HINT_DELETE_LOCATIONS = 1034;
inline constexpr long HINT_BEAM_WIDTH_METHOD = 1035;
inline constexpr long HINT_LASER_PROPERTIES = 1038;
inline constexpr long HINT_ROTATION_SPEEDS = 1039;
inline constexpr long HINT_WEIGHT_FIT = 1040;

// What the document borrows from the application and its main window. Every pointer must
// outlive the document; a null one is replaced by a stand-in that does nothing (no status
// line, no timer, a motion link without a port, the steady clock ...).
struct DocumentServices {
    MessageSink* messages = nullptr; // required
    StatusLine* status = nullptr;
    AcquisitionTimer* timer = nullptr;
    WaitCursor* waitCursor = nullptr;
    BusyPopupFactory* busyPopups = nullptr;
    ProfilerWindow* window = nullptr;
    CancelPump* cancelPump = nullptr;
    CMotionCtrl* motion = nullptr;
    TickClock* clock = nullptr;
    std::uint32_t scanHeadSN = 0;
    SweepMachine sweepMachine;
    std::uint16_t keptProfileRevolutions = kDefaultKeptProfileRevolutions;
    // The camera when the machine measures with one instead of the slit profiler (then the
    // profiler is never connected); frames averaged per ISO location.
    CameraHead* camera = nullptr;
    std::uint16_t cameraIsoFrames = 1;
    // Where completed measurements are kept (the results store); null keeps none.
    ResultsKeeper* results = nullptr;
    // Started for automation: the constructor leaves the profiler unconnected, and load and
    // save errors show the error's own text.
    bool automated = false;
    // Whether the constructor connects the profiler when not automated.
    bool connectProfiler = true;
};

class CZelDoc : public CDocument, public DocumentData, public ProfilerState, public RunState {
public:
    // The record with its defaults, the lens table, then EnsureProfiler unless automated.
    explicit CZelDoc(const DocumentServices& services);
    // A document without instruments (files and analysis only); it never connects the profiler.
    explicit CZelDoc(MessageSink& messages);
    // Brings the stage home when it is away (GoPosition 0, CheckHome, AutoStart when not home)
    // and disconnects the profiler.
    ~CZelDoc() override;
    CZelDoc(const CZelDoc&) = delete;
    CZelDoc& operator=(const CZelDoc&) = delete;

    // The class record and the record body, by the archive's direction. Loading raises
    // CArchiveException for a damaged file.
    void Serialize(CArchive& ar);

    // Empties the document before a new or an opened one: no locations, and the ISO and the
    // Rayleigh data cleared; the laser and lens set-up, texts, date, flags and lens index stay.
    void DeleteContents();

    // File New.
    bool OnNewDocument();
    // File Open: the whole file is read and checked, then DeleteContents and the record from
    // it. A file that cannot be read or is damaged is reported and leaves the document as it
    // was (record, results and path); FALSE then.
    bool OnOpenDocument(const std::string& path);
    // File Save: the whole record, atomically; a failure is reported and the old file stays.
    bool OnSaveDocument(const std::string& path);
    // Whether the document holds nothing at all: no file it was opened from or saved to, no
    // locations, no measured result (a fresh document).
    bool IsBlank() const;
    // The ASCII report of the document as it stands; a failure is reported.
    void ExportAscii(const std::string& path);

    // The working mode with its side effects (acquisition and tracking, the stage home).
    void SetMode(std::uint16_t mode);

    // The profiler.
    BOOL EnsureProfiler() { return m_connection.EnsureProfiler(); }
    void DisconnectProfiler() { m_connection.DisconnectProfiler(); }
    BOOL SelectScanHead(BOOL reconnect);
    BOOL ApplyPulsedMode(BOOL on) { return m_connection.ApplyPulsedMode(on); }
    BOOL ApplyPulseFrequency(float kHz) { return m_connection.ApplyPulseFrequency(kHz); }
    BOOL ApplyRotationFrequency(float hertz) { return m_connection.ApplyRotationFrequency(hertz); }
    ProfilerConnection& Connection() { return m_connection; }

    // The runs.
    BOOL AcquisitionTick();
    // The reconnection timer's tick: the live view's quiet way back to a lost profiler (TRUE
    // once it is connected again). A camera head has no profiler to wait for.
    BOOL ReconnectLostProfiler();
    BOOL MeasureIso();
    BOOL MeasureRayleigh();
    BOOL MeasureWaist();
    // Measure & Compute: the set-up applied, the run, the fit and the waist step.
    // A measurement that completes is kept in the results store; a failed run keeps nothing.
    MeasureOutcome MeasureAndCompute(const MeasureRequest& request, MeasureObserver& observer);
    // The results document of the current mode, as GetResults gives it.
    std::string ResultsJson() const;
    // The laser's serial number, kept with each stored measurement (not in the .zel). Empty:
    // taken from the Laser type when it is written "TYPE #SERIAL".
    std::string m_strLaserSerial;
    // The last stored measurement's verdict against its type's limits ("pass", "fail",
    // "no limits", or empty when none was stored) and its reasons.
    std::string m_strVerdict;
    std::string m_strVerdictReasons;
    // What the results store has to say of the last measurement it kept (that it waits in the
    // outbox, or was not stored, and why); empty when all went well.
    std::string m_strStoreNote;
    void ApplyMeasurementSetup(const MeasurementSetup& setup)
    {
        zel::ApplyMeasurementSetup(m_run, setup);
    }
    RunContext& Run() { return m_run; }
    // The camera's head of the runs; null when the machine measures with the slit profiler.
    CameraRunHead* CameraRun() { return m_cameraHead.get(); }
    // The controller's speed units for the sweep, from the machine configuration.
    const SweepMachine& GetSweepMachine() const { return m_sweepMachine; }

    // The Alignment tab's commands: a stage move (mm from home), beam finding (with a lost
    // profiler connected again first), and the Track Beam check box handed to the profiler's
    // gain and filter tracking.
    void MoveStageTo(float mm);
    BOOL AutoFindBeam();
    void TrackBeam(BOOL on);
    // Cancel Measurement: the run stops at its next check.
    void RequestCancel() { m_cancel.Request(); }

    const std::string& GetPathName() const { return m_strPathName; }
    void SetPathName(const std::string& path) { m_strPathName = path; }

    // Started for automation: load and save errors show the error's own text.
    bool m_bAutomated = false;
    SweepMachine m_sweepMachine;

private:
    struct StandIns;
    enum class FileAction { open, save, exportReport };
    void ReportSaveLoadException(FileAction action, const std::string& path,
                                 const std::exception& error);
    // The two mode fields only, without the side effects of a mode change.
    void SetModeFields(std::uint16_t mode);
    void KeepMeasurement(MeasureMethod method);

    std::unique_ptr<StandIns> m_standIns;
    std::unique_ptr<CameraRunHead> m_cameraHead;
    MessageSink& m_messages;
    StatusLine* m_status;
    ResultsKeeper* m_results;
    CMotionCtrl& m_motion;
    ProfilerConnection m_connection;
    RunContext m_run;
    std::string m_strPathName;
};

} // namespace zel
