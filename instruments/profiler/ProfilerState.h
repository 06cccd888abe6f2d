#pragma once
// The document's side of the profiler connection: the automation client, the scan head's
// capability lists, the settings last read from or set on the profiler, the acquisition flag and
// timer, the scan window of the live profiles and the busy popup. The application's document
// derives from it alongside DocumentData; ProfilerConnection works on it. Run-time data only,
// never stored in the measurement file.
#include "instruments/profiler/ProfilerHost.h"
#include "platform/automation/AutomationTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zel {

class CProfilerAutomation;

struct ProfilerState {
    ProfilerState();
    ~ProfilerState();
    ProfilerState(const ProfilerState&) = delete;
    ProfilerState& operator=(const ProfilerState&) = delete;

    std::unique_ptr<CProfilerAutomation> m_pProfiler; // null: no profiler

    // Capability list 1 of the scan head, and list 2: the rotation frequencies (Hz) it offers.
    std::unique_ptr<std::int16_t[]> m_pnHeadValues;
    std::uint16_t m_nHeadValues = 0;
    std::unique_ptr<float[]> m_pfRotationFrequencies;
    std::uint16_t m_nRotationFrequencies = 0;

    // As last read from or set on the profiler.
    std::uint16_t m_wCurrentGain[2] = {0, 0};
    float m_fCurrentFilter[2] = {0.0f, 0.0f};
    float m_fCurrentSamplingResolution = 0.0f;
    BOOL m_bTrackGain = FALSE;
    BOOL m_bTrackFilter = FALSE;

    // Parameter selection mask sent at initialisation; never changed.
    std::int32_t m_lParameterMask = 0x33;

    // TRUE while live acquisition runs; the main window calls the acquisition tick only then.
    BOOL m_bAcquisitionOn = FALSE;
    // What arming the acquisition timer returned; 0 = not armed.
    unsigned m_nAcquisitionTimer = 0;
    // The Alignment tab's live view waits for a profiler that is not there: it was lost while
    // acquisition ran, or acquisition was asked for without one. Meanwhile the reconnection
    // timer runs (m_bReconnectArmed) and connects a profiler whose application runs again.
    bool m_bAwaitingProfiler = false;
    bool m_bReconnectArmed = false;
    // The last text a quiet reconnection wrote to the log; the same text is not written again.
    std::string m_strReconnectNote;

    // Window of the live profile per axis, in the profiler's position unit (µm).
    float m_fScanStart[2] = {0.0f, 0.0f};
    float m_fScanEnd[2] = {0.0f, 0.0f};
    // Width of the head's aperture per axis as last read (µm): the window a wide beam fills.
    float m_fApertureWidth[2] = {0.0f, 0.0f};
    // Sample step of profile reads (1 = every sample), one value for both axes.
    std::uint16_t m_wProfileStep = 0;

    // The busy popup while it is shown.
    std::unique_ptr<BusyPopup> m_pBusyPopup;
};

} // namespace zel
