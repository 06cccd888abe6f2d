/*
 * Connects to the profiler application, chooses and sets up a scan head, switches acquisition on
 * and off, and decides after a failure what remains of the connection. A non-null m_pProfiler in
 * the shared ProfilerState marks a connection; several steps drop it themselves on an error, so
 * their callers test it again afterwards. Connecting runs in a fixed order: create the client,
 * SelectScanHead, InitializeProfiler. When a live view in alignment mode loses the profiler, a
 * reconnect timer is armed, and a quiet attempt through ReconnectIfLost that succeeds switches
 * acquisition on again.
 */
#include "instruments/profiler/ProfilerConnection.h"

#include "instruments/profiler/ProfilerCalls.h"
#include "record/DocumentData.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace zel {

using namespace profiler_calls;

// m_messages is a pointer so that a quiet reconnection can redirect it for a while. It is
// initialised from the member m_services, which must therefore be declared before it in the class.
ProfilerConnection::ProfilerConnection(DocumentData& data, ProfilerState& state,
                                       const ProfilerServices& services)
    : m_data(data), m_state(state), m_services(services), m_messages(&m_services.messages)
{
}

// Turns a missing client into the same kind of exception a failed call raises, so that a caller's
// COleException handler covers both.
CProfilerAutomation& ProfilerConnection::Profiler() const
{
    if (!m_state.m_pProfiler) {
        AfxThrowOleException(CO_E_OBJNOTCONNECTED);
    }
    return *m_state.m_pProfiler;
}

namespace {

// The source the bus transport gives the calls it could not carry.
constexpr const char* kTransportErrorSource = "D-Bus";

} // namespace

void ProfilerConnection::ShowErrorText(const COleException& error)
{
    std::string text;
    // An exception that yields no text of its own is described from its HRESULT instead.
    error.GetErrorMessage(text, kErrorTextChars);
    if (text.empty()) {
        text = DescribeHResult(error.m_sc);
    }
    // A call that never reached the profiler says so in the user's words; the transport's own
    // text, which names the connection, goes to the log.
    if (const auto* call = dynamic_cast<const COleDispatchException*>(&error);
        call != nullptr && call->m_strSource == kTransportErrorSource) {
        std::fprintf(stderr, "zel: %s\n", text.c_str());
        text = call->m_scError == RPC_E_DISCONNECTED ? kTextProfilerGone
               : call->m_scError == RPC_E_TIMEOUT    ? kTextProfilerSilent
                                                     : kTextProfilerUnreachable;
    }
    m_messages->ShowMessage(text, MB_OK);
}

namespace {

// The profiler did not answer in time or its application has gone: no further call reaches it.
bool Unreachable(const COleException& error)
{
    // A dispatch exception has its code read from m_scError; m_sc counts only for a plain
    // COleException.
    SCODE code = error.m_sc;
    if (const auto* raised = dynamic_cast<const COleDispatchException*>(&error)) {
        code = raised->m_scError;
    }
    return code == RPC_E_TIMEOUT || code == RPC_E_DISCONNECTED || code == RPC_E_SERVER_DIED;
}

// A quiet reconnection's messages: to the log (standard error), a text only when it is new, so
// that an attempt a second that keeps failing for the same reason says it once.
class ReconnectionLog final : public MessageSink {
public:
    // Holds a reference to a string that outlives this object, since each attempt makes a new log
    // and the repeat has to be recognised across attempts.
    explicit ReconnectionLog(std::string& last) : m_last(last) {}
    int ShowMessage(const std::string& text, unsigned) override
    {
        if (text != m_last) {
            std::fprintf(stderr, "zel: connecting the profiler again: %s\n", text.c_str());
            m_last = text;
        }
        return 0;
    }

private:
    std::string& m_last;
};

} // namespace

// Records whether the live view waits for the profiler and keeps the reconnect timer in step with
// that. Repeated calls with the same value are harmless: an armed timer is not armed twice, nor an
// idle one stopped.
void ProfilerConnection::AwaitProfiler(bool waiting)
{
    m_state.m_bAwaitingProfiler = waiting;
    if (waiting && !m_state.m_bReconnectArmed) {
        // The flag takes the result of arming, so if that fails the next call with true tries
        // again.
        m_state.m_bReconnectArmed = m_services.timer.ArmReconnect();
    } else if (!waiting) {
        if (m_state.m_bReconnectArmed) {
            m_services.timer.StopReconnect();
            m_state.m_bReconnectArmed = false;
        }
        // Forgetting the last logged reason lets the next loss report its first failure even when
        // the text is the same.
        m_state.m_strReconnectNote.clear();
    }
}

// Clears the connection without a further acquisition call to the profiler. The order matters: the
// waiting is decided while m_bAcquisitionOn still tells whether the view ran, and the flag is
// cleared before DisconnectProfiler, which would otherwise call SetAcquisition(FALSE) on a server
// that does not answer.
void ProfilerConnection::DropUnreachableProfiler()
{
    // The live view that ran waits for the profiler to come back.
    if (m_state.m_bAcquisitionOn && m_data.m_params.m_wMode == kModeAlignment) {
        AwaitProfiler(true);
    }
    if (m_state.m_nAcquisitionTimer != 0) {
        m_services.timer.DiscardQueuedTicks();
        m_state.m_nAcquisitionTimer = 0;
    }
    m_state.m_bAcquisitionOn = FALSE;
    DisconnectProfiler();
}

// Milder than HandleAutomationError: an error from a profiler that can still be reached is shown
// and leaves both connection and acquisition as they are.
void ProfilerConnection::ReportError(const COleException& error)
{
    ShowErrorText(error);
    if (Unreachable(error)) {
        DropUnreachableProfiler();
    }
}

// Chooses between three outcomes. An unreachable profiler is dropped; with SwitchOffOrDisconnect a
// running acquisition is only switched off and the connection kept; otherwise the profiler is
// disconnected. A second error under SwitchOffOrDisconnect, with acquisition already off,
// therefore ends the connection. The client may be gone on return, so callers must not use a
// reference to it taken earlier.
void ProfilerConnection::HandleAutomationError(const COleException& error, OnError reaction)
{
    ShowErrorText(error);
    if (Unreachable(error)) {
        // Switching acquisition off would be one more call that waits for nothing.
        DropUnreachableProfiler();
    } else if (reaction == OnError::SwitchOffOrDisconnect && m_state.m_bAcquisitionOn) {
        SetAcquisition(FALSE);
    } else {
        DisconnectProfiler();
    }
}

void ProfilerConnection::ReleaseProfiler()
{
    if (m_state.m_pProfiler) {
        m_state.m_pProfiler->ReleaseDispatch();
        m_state.m_pProfiler.reset();
    }
}

// ---- Connection -------------------------------------------------------------------------------

BOOL ProfilerConnection::EnsureProfiler()
{
    if (m_state.m_pProfiler) {
        // An existing client does not prove that the application still runs, so the connection is
        // checked before it is reported as usable.
        return ReconnectIfLost();
    }
    if (!ConnectProfiler()) {
        return FALSE;
    }
    // InitializeProfiler sized the buffers before it set rotation frequency and sampling
    // resolution; this sizing runs with those settings in place. It can end in a disconnection,
    // hence the test of the client below.
    SizeProfileBuffers();
    return m_state.m_pProfiler ? TRUE : FALSE;
}

// Returns TRUE when a client is there at the end. With a client, lost means that it is no longer
// connected. Without one, only a quiet call with the live view waiting counts as lost; any other
// call without a client returns FALSE and attempts nothing.
BOOL ProfilerConnection::ReconnectIfLost(Reconnection how)
{
    const bool quiet = how == Reconnection::Quiet;
    const bool lost = m_state.m_pProfiler ? !m_state.m_pProfiler->IsConnected()
                                          : quiet && m_state.m_bAwaitingProfiler;
    if (!lost) {
        // Nothing lost, or nothing to connect again: the live view waits for nothing.
        if (quiet) {
            AwaitProfiler(false);
        }
        return m_state.m_pProfiler ? TRUE : FALSE;
    }
    if (m_state.m_pProfiler) {
        // Runs before the new attempt because it notes whether the live view was on;
        // ConnectProfiler alone would merely replace the client.
        DropUnreachableProfiler();
    }
    ReconnectionLog log(m_state.m_strReconnectNote);
    std::string whyNot;
    {
        // Quietly, everything the connection would tell goes to the log.
        struct Restore {
            // Puts the sink back on every way out of the block, an exception included; m_messages
            // would otherwise go on pointing at the local log after it is destroyed.
            MessageSink*& sink;
            MessageSink* const was;
            ~Restore() { sink = was; }
        } restore{m_messages, m_messages};
        if (quiet) {
            m_messages = &log;
        }
        // A quiet attempt attaches only to an application that is already running, so the timer
        // does not start one the user has closed.
        if (ConnectProfiler(&whyNot, quiet ? Activation::RunningOnly : Activation::StartServer)) {
            SizeProfileBuffers();
        }
    }
    // Tests the client rather than ConnectProfiler's result, because sizing the buffers can
    // disconnect again after a successful connection.
    if (m_state.m_pProfiler) {
        if (quiet) {
            // The live view goes on where it stopped.
            SetAcquisition(TRUE);
        }
        return TRUE;
    }
    if (quiet) {
        // Empty when the failure came after the client was created; whyNot carries only the reason
        // creation failed.
        if (!whyNot.empty()) {
            log.ShowMessage(whyNot, MB_OK);
        }
        return FALSE;
    }
    m_messages->ShowMessage(
        "The profiler application has ended or was started again, and the profiler could not be "
        "connected again" +
            (whyNot.empty() ? std::string(".") : ": " + whyNot),
        MB_ICONERROR);
    return FALSE;
}

BOOL ProfilerConnection::ConnectProfiler()
{
    return ConnectProfiler(nullptr);
}

// Returns TRUE only with a head chosen and initialised; each failure after creation leaves no
// client behind. The reason is written to whyNot, which may be null, only when the client cannot
// be created.
BOOL ProfilerConnection::ConnectProfiler(std::string* whyNot, Activation how)
{
    // Creation may start the profiler application and wait for it.
    std::optional<WaitCursorScope> cursor;
    // With RunningOnly the cursor waits until a client exists, so repeated failing attempts do not
    // make it flicker.
    if (how == Activation::StartServer) {
        cursor.emplace(m_services.waitCursor);
    }
    // The old client goes first, so a failed creation leaves no client rather than a stale one.
    ReleaseProfiler();

    auto client = std::make_unique<CProfilerAutomation>();
    COleException created(S_OK);
    if (!client->CreateDispatch(kOrbelantProgId, &created, how)) {
        client->ReleaseDispatch();
        if (whyNot) {
            *whyNot = created.GetErrorText();
        }
        return FALSE;
    }
    m_state.m_pProfiler = std::move(client);
    if (!cursor) {
        cursor.emplace(m_services.waitCursor);
    }

    try {
        if (!SelectScanHead(FALSE)) {
            ReleaseProfiler();
            return FALSE;
        }
    } catch (const COleException& error) {
        // Choosing the head raises what the profiler raises; without this the error would leave
        // a half-made connection behind.
        cursor->End();
        HandleAutomationError(error, OnError::Disconnect);
        return FALSE;
    }

    InitializeProfiler();
    cursor->End();
    // The initialisation disconnects when it fails; that is no connection either.
    if (!m_state.m_pProfiler) {
        return FALSE;
    }
    // Reached only after full initialisation, so a failed attempt leaves the reconnect timer
    // running for the next one.
    AwaitProfiler(false);
    return TRUE;
}

// Acquisition is switched off first, while there is still a client to tell. If that call fails,
// SetAcquisition clears the flag and calls this method again, which ends the recursion after one
// level; the steps below then run a second time on emptied state and must bear it.
void ProfilerConnection::DisconnectProfiler()
{
    if (m_state.m_bAcquisitionOn) {
        SetAcquisition(FALSE);
    }
    m_state.m_pnHeadValues.reset();
    m_state.m_nHeadValues = 0;
    m_state.m_pfRotationFrequencies.reset();
    m_state.m_nRotationFrequencies = 0;
    FreeProfileBuffers();
    ReleaseProfiler();
}

// Makes sure the profiler has a current device, and returns TRUE only when ObAsGetDeviceID
// confirms one. With reconnect set, a device that still answers is kept without choosing again,
// and the outcome is told to the user. Errors raised by the calls pass to the caller.
BOOL ProfilerConnection::SelectScanHead(BOOL reconnect)
{
    if (!m_state.m_pProfiler) {
        return FALSE;
    }
    CProfilerAutomation& profiler = *m_state.m_pProfiler;
    std::int16_t id = 0;
    if (reconnect && profiler.ObAsGetDeviceID(&id) == 0) {
        return TRUE;
    }

    // The whole list, so that a configured head is found among more than 8.
    std::vector<std::uint32_t> serials(kMaxListedScanHeads);
    std::int16_t count = 0;
    profiler.ObAsGetDeviceList(serials.data(), serials.size(), &count);
    // The count is the server's and may exceed the room in serials, so the search stops at the
    // smaller of the two.
    const std::int16_t listed =
        std::min<std::int16_t>(count, static_cast<std::int16_t>(serials.size()));
    const auto configuredIndex = [&]() -> std::int16_t {
        for (std::int16_t i = 0; i < listed; ++i) {
            // A configured serial number of 0 means none is configured, so it matches no entry,
            // not even one that reads 0.
            if (m_services.scanHeadSN != 0 &&
                serials[static_cast<std::size_t>(i)] == m_services.scanHeadSN) {
                return i;
            }
        }
        return -1;
    };

    if (count > static_cast<std::int16_t>(kMaxScanHeads)) {
        // More heads than the program was made for: still usable when the configured one is
        // among them; refused only when no head can be chosen.
        const std::int16_t index = configuredIndex();
        if (index < 0) {
            m_messages->ShowMessage(
                "There are more than 8 Orbelant controller/scanheads attached to the system; at "
                "most 8 are supported.\nPlease detach the ones not in use.",
                MB_OK);
            return FALSE;
        }
        // The device is chosen by its index in the list, not by serial number: a configured head
        // found as the third entry is set as 2.
        profiler.ObAsSetDeviceID(index);
    } else if (count > 1) {
        if (m_services.scanHeadSN == 0) {
            m_messages->ShowMessage(
                "There are multiple Orbelant controller/scanheads attached to the system and it is "
                "not known which to use\nPlease update the configuration.",
                MB_OK);
            return FALSE;
        }
        if (const std::int16_t index = configuredIndex(); index >= 0) {
            profiler.ObAsSetDeviceID(index);
        }
    } else if (count == 1 && reconnect) {
        profiler.ObAsSetDeviceID(0);
    }

    if (profiler.ObAsGetDeviceID(&id) != 0) {
        if (reconnect) {
            m_messages->ShowMessage("Couldn't re-connect to scanhead", MB_OK);
        }
        return FALSE;
    }
    if (reconnect) {
        m_messages->ShowMessage("scanhead successfully reconnected.", MB_OK);
    }
    return TRUE;
}

// Brings the profiler to the settings in the document's parameters and reads back the values the
// program keeps. It returns nothing: an error, or a status refused through RaiseIfRefused,
// disconnects, and the caller sees it by the missing client.
void ProfilerConnection::InitializeProfiler()
{
    if (!m_state.m_pProfiler) {
        return;
    }
    try {
        ReadHeadCapabilities();
        // The steps above and below catch their own errors and may have disconnected; nothing
        // is left to initialise then.
        if (!m_state.m_pProfiler) {
            return;
        }
        SizeProfileBuffers();
        if (!m_state.m_pProfiler) {
            return;
        }
        ShowProfilerWindow(FALSE);

        CProfilerAutomation& profiler = Profiler();
        profiler.SetObAsAutoROI(TRUE);
        profiler.SetObAsMultiROIMode(FALSE);
        RaiseIfRefused(profiler.ObAsSelectParameters(m_state.m_lParameterMask));
        profiler.SetObAsPulsedMode(m_data.m_params.m_bPulsed);
        RaiseIfRefused(profiler.ObAsSetRotationFrequency(m_data.m_params.m_fRotationFrequency));
        RaiseIfRefused(profiler.ObAsSetSamplingResolution(1.0f));
        RaiseIfRefused(
            profiler.ObAsGetSamplingResolution(0, &m_state.m_fCurrentSamplingResolution));
        for (std::int16_t axis = 0; axis < 2; ++axis) {
            // Starts from the stored gain, so an output the call leaves unwritten does not put a
            // random value into the state.
            std::int16_t gain = static_cast<std::int16_t>(m_state.m_wCurrentGain[axis]);
            const SCODE gainStatus = profiler.ObAsGetGain(axis, &gain);
            m_state.m_wCurrentGain[axis] = static_cast<std::uint16_t>(gain);
            RaiseIfRefused(gainStatus);
            RaiseIfRefused(profiler.ObAsGetFilter(axis, &m_state.m_fCurrentFilter[axis]));
        }
        m_state.m_bTrackFilter = profiler.GetObAsTrackFilter();
        m_state.m_bTrackGain = profiler.GetObAsTrackGain();
    } catch (const COleException& error) {
        HandleAutomationError(error, OnError::Disconnect);
    }
}

// Reads two lists from the head, 16-bit values and rotation frequencies, and keeps copies in the
// state. An empty first list is a failure; an empty second one is accepted and stored as null with
// count 0, which GetRotationFrequencies reports as FALSE.
BOOL ProfilerConnection::ReadHeadCapabilities()
{
    Variant values;
    {
        SafeArray array;
        if (Failed(SafeArray::Create(VT_VARIANT, 1, 0, array))) {
            m_messages->ShowMessage("Error: Out of memory.", MB_ICONERROR);
            return FALSE;
        }
        values = Variant(std::move(array));
    }
    if (!m_state.m_pProfiler) {
        return FALSE;
    }
    try {
        CProfilerAutomation& profiler = *m_state.m_pProfiler;
        SCODE status = profiler.ObAsGetHeadCapabilities(1, &values);
        const std::size_t headCount = status == 0 ? ElementCount(values) : 0;
        if (status != 0 || headCount == 0) {
            m_messages->ShowMessage(" Cannot get scan head capabilities", MB_ICONERROR);
            return FALSE;
        }
        {
            const SafeArray& array = values.GetArray();
            const std::size_t n =
                std::min<std::size_t>(headCount, std::numeric_limits<std::uint16_t>::max());
            auto list = std::make_unique<std::int16_t[]>(n);
            for (std::size_t i = 0; i < n; ++i) {
                list[i] = ElementAs(array, i, VT_I2).GetI2();
            }
            // Stored only after every element has converted; an element that raises leaves the
            // previous list and count together.
            m_state.m_pnHeadValues = std::move(list);
            m_state.m_nHeadValues = static_cast<std::uint16_t>(n);
        }

        // Reuses the variant, whose array the server may replace, so the reference to the first
        // array ends with the block above.
        status = profiler.ObAsGetHeadCapabilities(2, &values);
        if (status != 0) {
            m_messages->ShowMessage(" Cannot get scan head capabilities", MB_ICONERROR);
            return FALSE;
        }
        const SafeArray& array = values.GetArray();
        const std::size_t n =
            std::min<std::size_t>(ElementCount(values), std::numeric_limits<std::uint16_t>::max());
        std::unique_ptr<float[]> list;
        if (n > 0) {
            list = std::make_unique<float[]>(n);
            for (std::size_t i = 0; i < n; ++i) {
                list[i] = ElementAs(array, i, VT_R4).GetR4();
            }
        }
        m_state.m_pfRotationFrequencies = std::move(list);
        m_state.m_nRotationFrequencies = static_cast<std::uint16_t>(n);
        return TRUE;
    } catch (const COleException& error) {
        HandleAutomationError(error, OnError::SwitchOffOrDisconnect);
        // The handler may only have switched acquisition off and kept the connection, in which
        // case the buffers are still there.
        FreeProfileBuffers();
        return FALSE;
    }
}

// Lends the stored list without copying it. The pointer is good until the next disconnection or
// reading of the capabilities; on FALSE the outputs are left untouched.
BOOL ProfilerConnection::GetRotationFrequencies(const float** frequencies,
                                                std::uint16_t* count) const
{
    if (!m_state.m_pfRotationFrequencies || m_state.m_nRotationFrequencies == 0) {
        return FALSE;
    }
    *frequencies = m_state.m_pfRotationFrequencies.get();
    *count = m_state.m_nRotationFrequencies;
    return TRUE;
}

// ---- The profiler's window --------------------------------------------------------------------

BOOL ProfilerConnection::ShowProfilerWindow(BOOL show)
{
    if (!m_state.m_pProfiler) {
        return FALSE;
    }
    m_state.m_pProfiler->SetObAsShowWindow(show);
    m_data.m_params.m_bProfilerShown = m_state.m_pProfiler->GetObAsShowWindow();
    return SameBool(m_data.m_params.m_bProfilerShown, show) ? TRUE : FALSE;
}

// Without a client this answers with the state last read.
BOOL ProfilerConnection::IsProfilerWindowShown()
{
    if (m_state.m_pProfiler) {
        m_data.m_params.m_bProfilerShown = m_state.m_pProfiler->GetObAsShowWindow();
    }
    return m_data.m_params.m_bProfilerShown;
}

// Returns the state after the change as the profiler reports it, not whether the change succeeded.
BOOL ProfilerConnection::ToggleProfilerWindow()
{
    if (!m_state.m_pProfiler) {
        return FALSE;
    }
    ShowProfilerWindow(IsProfilerWindowShown() ? FALSE : TRUE);
    return m_data.m_params.m_bProfilerShown;
}

// ---- Acquisition ------------------------------------------------------------------------------

BOOL ProfilerConnection::SetAcquisition(BOOL on)
{
    if (!m_state.m_pProfiler) {
        AwaitProfiler(on && m_data.m_params.m_wMode == kModeAlignment);
        return TRUE;
    }
    const BOOL wanted = on ? TRUE : FALSE;
    try {
        const BOOL current = m_state.m_pProfiler->GetObAsDataAcquisition();
        // Both the program's flag and the profiler's own state must agree before the call is
        // skipped. If the flag says on but the profiler reports off, acquisition is set again and
        // the running timer is kept. SameBool treats 1 and -1 as equal.
        if (SameBool(wanted, m_state.m_bAcquisitionOn) && SameBool(wanted, current)) {
            return TRUE;
        }
        m_state.m_pProfiler->SetObAsDataAcquisition(wanted);
        return SetTimerAcquisition(wanted);
    } catch (const COleException& error) {
        m_services.timer.DiscardQueuedTicks();
        m_state.m_nAcquisitionTimer = 0;
        // Cleared before disconnecting, since DisconnectProfiler would otherwise call back into
        // this method.
        m_state.m_bAcquisitionOn = FALSE;
        DisconnectProfiler();
        // A profiler that has gone as the live view was to start is waited for.
        if (Unreachable(error)) {
            AwaitProfiler(wanted && m_data.m_params.m_wMode == kModeAlignment);
        }
        return FALSE;
    }
}

// Keeps flag and timer together; a timer id of 0 means that none runs, so switching on twice arms
// only one. If arming fails the flag is taken back.
BOOL ProfilerConnection::SetTimerAcquisition(BOOL on)
{
    const BOOL wanted = on ? TRUE : FALSE;
    m_state.m_bAcquisitionOn = wanted;
    if (wanted) {
        if (m_state.m_nAcquisitionTimer == 0) {
            m_state.m_nAcquisitionTimer = m_services.timer.Arm();
            if (m_state.m_nAcquisitionTimer == 0) {
                m_messages->ShowMessage("Cannot start DAQ timer", MB_ICONERROR);
                m_state.m_bAcquisitionOn = FALSE;
                return FALSE;
            }
        }
    } else if (m_state.m_nAcquisitionTimer != 0) {
        m_services.timer.DiscardQueuedTicks();
        m_state.m_nAcquisitionTimer = 0;
    }
    return TRUE;
}

} // namespace zel
