#pragma once
// The document's operations on the profiler: connecting and choosing the scan head, initialising
// the profiler, reading the head's capabilities, the profiler's own window, live acquisition
// with the main window's timer, the scan window and the live profile buffers, reading profiles,
// widths and centroids, and reading or applying the acquisition settings. Works on the
// document's data and its ProfilerState; tells the user through the message sink and the status
// line. Every operation tolerates a missing profiler. The guarded operations catch automation
// errors: the error's text is shown with no icon, then acquisition is switched off if it is on,
// otherwise the profiler is disconnected. A profiler that no longer answers (a call timed out)
// or has gone (its application ended) is disconnected at once, with no further call on it.
// Implemented in three parts: the connection, the
// profiler's window and acquisition (ProfilerConnection.cpp), the scan window, buffers and live
// data (ProfileData.cpp), the acquisition settings (ProfilerSettings.cpp); the guarded pattern
// they share is in ProfilerCalls.h.
#include "instruments/profiler/ProfilerHost.h"
#include "instruments/profiler/ProfilerState.h"
#include "platform/automation/ClassFactories.h"
#include "platform/core/Document.h"
#include "platform/core/MessageSink.h"
#include "platform/core/StatusLine.h"

#include <cstdint>

namespace zel {

class DocumentData;
class COleException;

// What the user is told when a call could not reach the profiler application.
inline constexpr const char* kTextProfilerGone =
    "The profiler stopped answering: the profiler application ended or was closed.";
inline constexpr const char* kTextProfilerSilent =
    "The profiler did not answer within the time its operation takes: the profiler application "
    "has stopped or hangs.";
inline constexpr const char* kTextProfilerUnreachable =
    "The profiler could not be reached: the call to the profiler application failed.";

// Update hint sent after every profile read.
inline constexpr long HINT_NEW_PROFILES = 1027;

// Capacity of the device table; more heads than this are refused.
inline constexpr std::size_t kMaxScanHeads = 8;
// How many entries of the profiler's head list are searched for the configured head.
inline constexpr std::size_t kMaxListedScanHeads = 1024;

struct ProfilerServices {
    MessageSink& messages;
    StatusLine& status;
    AcquisitionTimer& timer;
    WaitCursor& waitCursor;
    BusyPopupFactory& busyPopups;
    ProfilerWindow& window;
    // Receives HINT_NEW_PROFILES (no sender, no hint object).
    CDocument& views;
    // Serial number of the scan head from the configuration; 0 = not configured.
    std::uint32_t scanHeadSN = 0;
};

class ProfilerConnection {
public:
    ProfilerConnection(DocumentData& data, ProfilerState& state, const ProfilerServices& services);

    // Connection.
    // TRUE when a profiler is connected: at once when it already was and is still there, after
    // ReconnectIfLost when it was lost, after ConnectProfiler when there was none.
    BOOL EnsureProfiler();
    // The one way back to a profiler whose application ended or was started again (a restarted
    // bench): the call that first notices it connects afresh. When the connection's server is
    // gone (IDispatch::IsConnected, which costs no call on the profiler), the old binding and
    // everything read through it are dropped without a call, and the profiler is connected as
    // at the start (ConnectProfiler, then the profile buffers sized). TRUE when a connection
    // stands afterwards, at once when nothing was lost; FALSE without a connection, and after a
    // failed reconnection with a message that says so and why. Measure, InitializeOrbelant
    // (through EnsureProfiler) and the live view call it before they use the profiler.
    // Quiet is the live view's way back, from the reconnection timer, while it waits for a lost
    // profiler (ProfilerState::m_bAwaitingProfiler): it also re-creates a profiler that was
    // dropped, but binds only to a profiler application that runs now (never starting one, so
    // never waiting for a start), tells its failures to the log only, and restarts acquisition
    // once the profiler is connected again. Without anything to wait for it stops the timer.
    enum class Reconnection { Announced, Quiet };
    BOOL ReconnectIfLost(Reconnection how = Reconnection::Announced);
    // Creates the automation object, selects the head and initialises the profiler. TRUE only
    // when the connection stands afterwards.
    BOOL ConnectProfiler();
    void DisconnectProfiler();
    // Chooses the scan head (reconnect FALSE) or checks it and reconnects it when needed
    // (reconnect TRUE, with a message either way). Raises the automation errors of the calls.
    BOOL SelectScanHead(BOOL reconnect);
    // Guarded; disconnects on any automation error.
    void InitializeProfiler();
    // Guarded; also frees the profile buffers after an automation error.
    BOOL ReadHeadCapabilities();
    // The rotation frequencies (Hz) the head offers; FALSE when the list is absent or empty.
    // The list stays owned by the state.
    BOOL GetRotationFrequencies(const float** frequencies, std::uint16_t* count) const;

    // The profiler's own window; these raise the automation errors of the calls.
    // TRUE when the profiler reports the requested state.
    BOOL ShowProfilerWindow(BOOL show);
    BOOL IsProfilerWindowShown();
    // The new state as the profiler reports it; FALSE without a profiler.
    BOOL ToggleProfilerWindow();

    // Switches the profiler's acquisition and the acquisition flag together, arming the timer
    // when it goes on. TRUE without a profiler; on the Alignment tab the live view then waits
    // for one (switched on) or no longer (off). An automation error disconnects, with no
    // message.
    BOOL SetAcquisition(BOOL on);
    // The acquisition flag and the timer alone, without the profiler: for a head whose readings
    // the timer's ticks take instead (the camera). FALSE when the timer cannot be armed.
    BOOL SetTimerAcquisition(BOOL on);
    // The live view waits for a profiler (the reconnection timer armed) or no longer.
    void AwaitProfiler(bool waiting);

    // Scan window and live buffers.
    // Reads the aperture limits and sets the scan windows (mode 1: the apertures; otherwise the
    // ROI windows made equally long, or the apertures when there is no single ROI per axis).
    BOOL ReadApertureLimits();
    // Reads one full-resolution profile per axis to choose the sample step, then sizes both
    // buffers of each axis to the profile at that step, zero-filled.
    void SizeProfileBuffers();
    void FreeProfileBuffers();

    // Live data.
    // Reads both profiles into the live buffers (resizing them when the count changes), the
    // tracked gain and filter, and the widths and centroid; then sends HINT_NEW_PROFILES. TRUE
    // without a profiler (and no hint).
    BOOL AcquireProfiles();
    // Guarded. Width by the record's beam-width method, 50 % width and centroid of `axis`; a
    // refused value is set to 0 and gives FALSE.
    BOOL ReadBeamWidths(std::uint16_t axis);

    // Acquisition settings.
    // Guarded. The value on the profiler, not stored; 0xFFFF (-1) or -1.0 on failure.
    std::uint16_t ReadGain(std::uint16_t axis);
    float ReadFilter(std::uint16_t axis);
    float ReadSamplingResolution(std::uint16_t axis);
    // Guarded. Store the value in the state when the profiler takes it.
    BOOL ApplyGain(std::uint16_t axis, std::uint16_t gain);
    BOOL ApplyFilter(std::uint16_t axis, float filter);
    // Guarded; disconnects on an automation error. Rebuilds the profile buffers and restores the
    // acquisition state; a refused value leaves acquisition off.
    BOOL ApplySamplingResolution(float resolution);
    // Guarded; disconnects on an automation error. As ApplySamplingResolution, with status texts
    // and the wait cursor; TRUE at once when `hertz` is the record's current frequency.
    BOOL ApplyRotationFrequency(float hertz);
    // Guarded. Shows the busy popup while the profiler switches; re-reads the rotation frequency
    // and sampling resolution the profiler may have changed with it.
    BOOL ApplyPulsedMode(BOOL on);
    // Guarded. TRUE only when the profiler reports back exactly `frequency`.
    BOOL ApplyPulseFrequency(float frequency);
    // Guarded. TRUE when the read-back equals the request.
    BOOL ApplyTrackGain(BOOL on);
    BOOL ApplyTrackFilter(BOOL on);

    void ShowBusyPopup(const std::string& text);
    void CloseBusyPopup();

    // The one handling of an automation error caught by a guarded operation: the error's text
    // (at most 256 characters) with no icon, then acquisition off when it is on and otherwise
    // the profiler disconnected; or, with Disconnect, the profiler disconnected in any case.
    // Callers outside this class that drive the profiler directly use it too.
    enum class OnError { SwitchOffOrDisconnect, Disconnect };
    void HandleAutomationError(const COleException& error,
                               OnError reaction = OnError::SwitchOffOrDisconnect);

private:
    // Runs `body` on the connected profiler with the guarded pattern: `failed` without a
    // profiler, or after an automation error has been handled.
    template <typename Result, typename Body> Result Guarded(Result failed, Body body);

    void ShowErrorText(const COleException& error);
    // ShowErrorText, and a profiler that cannot be reached dropped (DropUnreachableProfiler).
    void ReportError(const COleException& error);
    // ConnectProfiler; the creation's error is kept in `whyNot` when creation fails. With
    // RunningOnly the wait cursor shows only once a running profiler was bound.
    BOOL ConnectProfiler(std::string* whyNot, Activation how = Activation::StartServer);
    // Disconnects a profiler that cannot be reached, making no call on it.
    void DropUnreachableProfiler();
    // Replaces both live buffers of `axis` with `count` zeroed floats (null for 0) and sets the
    // axis's sample count. On a memory shortage disconnects, ends the program and returns false.
    bool AllocateProfileBuffers(int axis, std::size_t count);
    // The connected client; raises CO_E_OBJNOTCONNECTED when an earlier step disconnected.
    CProfilerAutomation& Profiler() const;
    void ReleaseProfiler();

    DocumentData& m_data;
    ProfilerState& m_state;
    ProfilerServices m_services;
    // Where messages go: the services' sink, or the log during a quiet reconnection.
    MessageSink* m_messages;
};

} // namespace zel
