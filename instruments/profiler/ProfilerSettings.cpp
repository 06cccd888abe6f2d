/*
 * Reads and changes the profiler's acquisition settings through its automation client. Per-axis
 * calls first check the axis index, then run inside Guarded with the value that stands for
 * failure. Settings that affect the profile buffers stop acquisition, send the value, read back
 * what the profiler reports, rebuild the buffers and then restore the earlier acquisition state.
 * Accepted values land in m_state or in the measurement parameters in m_data. The slower changes
 * also drive the status line and wait cursor, and pulsed mode shows the busy popup as well.
 */
#include "instruments/profiler/ProfilerConnection.h"

#include "instruments/profiler/ProfilerCalls.h"
#include "record/DocumentData.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace zel {

using namespace profiler_calls;

// ---- Acquisition settings ---------------------------------------------------------------------

std::uint16_t ProfilerConnection::ReadGain(std::uint16_t axis)
{
    // The return type has no room for a separate error, so 0xFFFF stands for failure: an axis
    // above 1 or a nonzero status. The signed gain is cast back to unsigned with its bits
    // unchanged.
    constexpr std::uint16_t kFailed = 0xFFFF;
    if (axis > 1) {
        return kFailed;
    }
    return Guarded(kFailed, [&](CProfilerAutomation& profiler) {
        std::int16_t gain = 0;
        if (profiler.ObAsGetGain(static_cast<std::int16_t>(axis), &gain) != 0) {
            return kFailed;
        }
        return static_cast<std::uint16_t>(gain);
    });
}

// Returns -1.0f for an axis above 1 or a nonzero status. The value goes only to the caller;
// m_fCurrentFilter is not updated here.
float ProfilerConnection::ReadFilter(std::uint16_t axis)
{
    if (axis > 1) {
        return -1.0f;
    }
    return Guarded(-1.0f, [&](CProfilerAutomation& profiler) {
        float filter = 0.0f;
        if (profiler.ObAsGetFilter(static_cast<std::int16_t>(axis), &filter) != 0) {
            return -1.0f;
        }
        return filter;
    });
}

// Follows ReadFilter's pattern, with -1.0f for failure, and leaves m_fCurrentSamplingResolution as
// it was.
float ProfilerConnection::ReadSamplingResolution(std::uint16_t axis)
{
    if (axis > 1) {
        return -1.0f;
    }
    return Guarded(-1.0f, [&](CProfilerAutomation& profiler) {
        float resolution = 0.0f;
        if (profiler.ObAsGetSamplingResolution(static_cast<std::int16_t>(axis), &resolution) != 0) {
            return -1.0f;
        }
        return resolution;
    });
}

BOOL ProfilerConnection::ApplyGain(std::uint16_t axis, std::uint16_t gain)
{
    // The axis later indexes a two-element array, so only 0 and 1 may pass.
    if (axis > 1) {
        return FALSE;
    }
    return Guarded(FALSE, [&](CProfilerAutomation& profiler) {
        if (profiler.ObAsSetGain(static_cast<std::int16_t>(axis),
                                 static_cast<std::int16_t>(gain)) != 0) {
            return FALSE;
        }
        // Recorded only after status 0, so a refused gain leaves the last accepted one in place.
        // This is the value sent, not one read back.
        m_state.m_wCurrentGain[axis] = gain;
        return TRUE;
    });
}

BOOL ProfilerConnection::ApplyFilter(std::uint16_t axis, float filter)
{
    if (axis > 1) {
        return FALSE;
    }
    return Guarded(FALSE, [&](CProfilerAutomation& profiler) {
        if (profiler.ObAsSetFilter(static_cast<std::int16_t>(axis), filter) != 0) {
            return FALSE;
        }
        // As with the gain, the stored filter changes only once the profiler has accepted it.
        m_state.m_fCurrentFilter[axis] = filter;
        return TRUE;
    });
}

BOOL ProfilerConnection::ApplySamplingResolution(float resolution)
{
    if (!m_state.m_pProfiler) {
        return FALSE;
    }
    try {
        // Must be taken before the stop, as it decides whether acquisition runs again at the end.
        const BOOL wasOn = m_state.m_bAcquisitionOn;
        SetAcquisition(FALSE);
        // Switching acquisition off disconnects when the profiler fails.
        if (!m_state.m_pProfiler) {
            return FALSE;
        }
        // Bound only after the second null check, because the stop may have released the client.
        CProfilerAutomation& profiler = *m_state.m_pProfiler;
        if (profiler.ObAsSetSamplingResolution(resolution) != 0) {
            return FALSE;
        }
        // Keeps what the profiler reports for axis 0 rather than the requested number. The buffers
        // are rebuilt after this read and before acquisition resumes, so no live read meets the
        // old ones.
        profiler.ObAsGetSamplingResolution(0, &m_state.m_fCurrentSamplingResolution);
        FreeProfileBuffers();
        SizeProfileBuffers();
        SetAcquisition(wasOn);
        return TRUE;
    } catch (const COleException& error) {
        HandleAutomationError(error, OnError::Disconnect);
        return FALSE;
    }
}

BOOL ProfilerConnection::ApplyRotationFrequency(float hertz)
{
    if (!m_state.m_pProfiler) {
        return FALSE;
    }
    // An exact match with the stored frequency succeeds at once, without stopping acquisition or
    // calling the profiler.
    if (hertz == m_data.m_params.m_fRotationFrequency) {
        return TRUE;
    }
    StatusLine& status = m_services.status;
    try {
        const BOOL wasOn = m_state.m_bAcquisitionOn;
        SetAcquisition(FALSE);
        if (!m_state.m_pProfiler) {
            return FALSE;
        }
        CProfilerAutomation& profiler = *m_state.m_pProfiler;
        WaitCursorScope cursor(m_services.waitCursor);
        status.SetStatusText(0, "Setting rotation frequency...");
        // On a nonzero status the message stays up for a second before "Ready..." replaces it, and
        // the stored frequency keeps its old value.
        if (profiler.ObAsSetRotationFrequency(hertz) != 0) {
            status.SetStatusText(0, "Error Setting rotation frequency...");
            m_services.window.Sleep(1000);
            status.SetStatusText(0, "Ready...");
            return FALSE;
        }
        RaiseIfRefused(profiler.ObAsGetRotationFrequency(&m_data.m_params.m_fRotationFrequency));
        // The sampling resolution is read again under the new rotation frequency, before the
        // buffers are sized anew.
        profiler.ObAsGetSamplingResolution(0, &m_state.m_fCurrentSamplingResolution);
        FreeProfileBuffers();
        SizeProfileBuffers();
        SetAcquisition(wasOn);
        status.SetStatusText(0, "Ready...");
        // Ends the wait cursor before the main window gets the focus, rather than at the end of
        // the scope.
        cursor.End();
        m_services.window.FocusMainWindow();
        return TRUE;
    } catch (const COleException& error) {
        // The wait cursor went with the scope before the message.
        HandleAutomationError(error, OnError::Disconnect);
        return FALSE;
    }
}

BOOL ProfilerConnection::ApplyPulsedMode(BOOL on)
{
    if (!m_state.m_pProfiler) {
        return FALSE;
    }
    // Reduces any nonzero BOOL to TRUE, so 5 is sent as TRUE.
    const BOOL wanted = on ? TRUE : FALSE;
    StatusLine& status = m_services.status;
    try {
        CProfilerAutomation& profiler = *m_state.m_pProfiler;
        // When the profiler is already in the wanted mode, nothing is sent and no popup appears.
        if (SameBool(profiler.GetObAsPulsedMode(), wanted)) {
            return TRUE;
        }
        try {
            WaitCursorScope cursor(m_services.waitCursor);
            ShowBusyPopup("Setting Pulsed Mode...");
            status.SetStatusText(0, "Setting Pulsed Mode...");
            profiler.SetObAsPulsedMode(wanted);
            // Success is judged by reading the property back. The stored flag takes the profiler's
            // answer even when it differs from the request.
            m_data.m_params.m_bPulsed = profiler.GetObAsPulsedMode();
            if (!SameBool(m_data.m_params.m_bPulsed, wanted)) {
                status.SetStatusText(0, "Error setting Pulsed Mode...");
                m_services.window.Sleep(1000);
                status.SetStatusText(0, "Ready...");
                cursor.End();
                CloseBusyPopup();
                return FALSE;
            }
            // The rotation frequency and sampling resolution are read again after the mode switch,
            // so the stored values match what the profiler now reports.
            RaiseIfRefused(
                profiler.ObAsGetRotationFrequency(&m_data.m_params.m_fRotationFrequency));
            profiler.ObAsGetSamplingResolution(0, &m_state.m_fCurrentSamplingResolution);
            status.SetStatusText(0, "Ready...");
            cursor.End();
            CloseBusyPopup();
            return TRUE;
        } catch (const COleException&) {
            // The wait cursor has gone with its scope; the popup goes before the message.
            CloseBusyPopup();
            // Passes the error to the outer handler, which reports it with SwitchOffOrDisconnect,
            // unlike the plain Disconnect used for the resolution and rotation frequency.
            throw;
        }
    } catch (const COleException& error) {
        HandleAutomationError(error, OnError::SwitchOffOrDisconnect);
        return FALSE;
    }
}

BOOL ProfilerConnection::ApplyPulseFrequency(float frequency)
{
    return Guarded(FALSE, [&](CProfilerAutomation& profiler) {
        if (profiler.ObAsSetPulseFrequency(frequency) != 0) {
            return FALSE;
        }
        if (profiler.ObAsGetPulseFrequency(&m_data.m_params.m_fRepRate) != 0) {
            return FALSE;
        }
        return m_data.m_params.m_fRepRate == frequency ? TRUE : FALSE;
    });
}

BOOL ProfilerConnection::ApplyTrackGain(BOOL on)
{
    return Guarded(FALSE, [&](CProfilerAutomation& profiler) {
        profiler.SetObAsTrackGain(on);
        // Stores the profiler's answer whether or not it matches; the return value tells the
        // caller if the request took effect.
        m_state.m_bTrackGain = profiler.GetObAsTrackGain();
        return SameBool(m_state.m_bTrackGain, on) ? TRUE : FALSE;
    });
}

BOOL ProfilerConnection::ApplyTrackFilter(BOOL on)
{
    return Guarded(FALSE, [&](CProfilerAutomation& profiler) {
        profiler.SetObAsTrackFilter(on);
        m_state.m_bTrackFilter = profiler.GetObAsTrackFilter();
        return SameBool(m_state.m_bTrackFilter, on) ? TRUE : FALSE;
    });
}

void ProfilerConnection::ShowBusyPopup(const std::string& text)
{
    // An existing popup is reused and only its text changes. If none can be created, the setting
    // goes ahead without one.
    if (!m_state.m_pBusyPopup) {
        m_state.m_pBusyPopup = m_services.busyPopups.Create();
        if (!m_state.m_pBusyPopup) {
            return;
        }
    }
    m_state.m_pBusyPopup->Show();
    m_state.m_pBusyPopup->SetItemText(kBusyPopupTextId, text);
}

void ProfilerConnection::CloseBusyPopup()
{
    // Releasing the pointer destroys the popup; with none shown this does nothing, so error paths
    // may call it freely.
    m_state.m_pBusyPopup.reset();
}

} // namespace zel
