/*
 * Reads the scan window, the profiles and the beam figures of both axes from the profiler and
 * stores them in the connection state and the document data. Sizing comes first:
 * SizeProfileBuffers picks a sampling step from a full-resolution read and allocates the buffers.
 * AcquireProfiles then reuses that step for each live update, reallocates when the sample count
 * changes, and tells the views once both axes are in. Both start with ReadApertureLimits, because
 * the reads take their range from the scan window it sets. Automation exceptions are caught here
 * and turned into a report and a failure result, so callers see no COleException from these calls.
 */
#include "instruments/profiler/ProfilerConnection.h"

#include "instruments/profiler/ProfilerCalls.h"
#include "instruments/profiler/ScanWindow.h"
#include "record/DocumentData.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace zel {

using namespace profiler_calls;

// ---- Scan window and buffers ------------------------------------------------------------------

BOOL ProfilerConnection::ReadApertureLimits()
{
    if (!m_state.m_pProfiler) {
        return FALSE;
    }
    try {
        CProfilerAutomation& profiler = *m_state.m_pProfiler;
        // Alignment mode scans the whole aperture and returns before the ROI queries, so an ROI
        // set on the profiler has no effect on it.
        const bool alignment = m_data.m_wCurrentMode == kModeAlignment;
        float apertureStart[2] = {0.0f, 0.0f};
        float apertureEnd[2] = {0.0f, 0.0f};
        for (std::int16_t axis = 0; axis < 2; ++axis) {
            if (profiler.ObAsGetApertureLimits(axis, &apertureStart[axis], &apertureEnd[axis]) !=
                0) {
                m_messages->ShowMessage("Cannot get the aperture limits!", MB_ICONERROR);
                return FALSE;
            }
            // The widths are stored axis by axis, so a failure on axis 1 leaves the new width of
            // axis 0 in place although the method returns FALSE.
            m_state.m_fApertureWidth[axis] = apertureEnd[axis] - apertureStart[axis];
            if (alignment) {
                m_state.m_fScanStart[axis] = apertureStart[axis];
                m_state.m_fScanEnd[axis] = apertureEnd[axis];
            }
        }
        if (alignment) {
            return TRUE;
        }

        // Multi-ROI mode is off, so a count is 0 or 1; any other count is treated like no ROI.
        std::int16_t roisX = 0;
        std::int16_t roisY = 0;
        const SCODE statusX = profiler.ObAsGetNumberOfROIs(0, &roisX);
        const SCODE statusY = profiler.ObAsGetNumberOfROIs(1, &roisY);
        // An ROI is used only when both axes have one. With counts of 1 and 0, for example, both
        // axes fall back to the full aperture.
        const bool useRoi = statusX == 0 && statusY == 0 && roisX == 1 && roisY == 1;
        if (!useRoi) {
            for (int axis = 0; axis < 2; ++axis) {
                m_state.m_fScanStart[axis] = apertureStart[axis];
                m_state.m_fScanEnd[axis] = apertureEnd[axis];
            }
            return TRUE;
        }
        for (std::int16_t axis = 0; axis < 2; ++axis) {
            BOOL flag = FALSE;
            // A failed ROI read is not an error: that axis alone goes back to its aperture, which
            // also overwrites anything the call may have put into the window.
            if (profiler.ObAsGetROI(axis, 0, &m_state.m_fScanStart[axis], &m_state.m_fScanEnd[axis],
                                    &flag) != 0) {
                m_state.m_fScanStart[axis] = apertureStart[axis];
                m_state.m_fScanEnd[axis] = apertureEnd[axis];
            }
        }
        // Takes the windows of both axes together, so it must wait until the loop has settled each
        // of them.
        EqualiseScanWindows(m_state.m_fScanStart, m_state.m_fScanEnd, apertureStart, apertureEnd);
        return TRUE;
    } catch (const COleException& error) {
        ReportError(error);
        return FALSE;
    }
}

// Replaces both buffers of one axis and its sample count together. The new arrays are built in
// locals first, so the old ones stay intact if the second allocation throws. A count of 0 leaves
// null pointers, and new arrays start zero-filled.
bool ProfilerConnection::AllocateProfileBuffers(int axis, std::size_t count)
{
    try {
        std::unique_ptr<float[]> data;
        std::unique_ptr<float[]> positions;
        if (count > 0) {
            data = std::make_unique<float[]>(count);
            positions = std::make_unique<float[]>(count);
        }
        m_data.m_pfProfileData[axis] = std::move(data);
        m_data.m_pfProfilePositions[axis] = std::move(positions);
        m_data.m_nProfileSamples[axis] = static_cast<std::uint32_t>(count);
        return true;
    } catch (const std::bad_alloc&) {
        // The profiler is let go before the fatal exit is requested. Should that call return,
        // false tells the caller to stop, since the buffers do not have the size it asked for.
        DisconnectProfiler();
        m_services.window.FatalExit("Not enough memory to run the program");
        return false;
    }
}

// Chooses the sampling step and allocates the buffers without copying any samples into them;
// AcquireProfiles does the copying. It returns nothing, so a failure shows only as a message, and
// an axis not reached keeps its earlier buffers.
void ProfilerConnection::SizeProfileBuffers()
{
    if (!m_state.m_pProfiler) {
        return;
    }
    ProfileVariants arrays;
    if (!arrays.Create()) {
        m_messages->ShowMessage("Error: Out of Memory!", MB_ICONERROR);
        return;
    }
    if (!ReadApertureLimits()) {
        return;
    }
    try {
        for (std::int16_t axis = 0; axis < 2; ++axis) {
            CProfilerAutomation& profiler = Profiler();
            // The first read uses step 1 to learn how many samples the window holds at full
            // resolution. The step is derived from that count, and the second read shows how many
            // samples really arrive with it.
            if (profiler.ObAsReadProfile(axis, m_state.m_fScanStart[axis], m_state.m_fScanEnd[axis],
                                         1, &arrays.data, &arrays.positions) != 0) {
                m_messages->ShowMessage("Cannot read data!", MB_ICONERROR);
                return;
            }
            m_state.m_wProfileStep = ProfileStepFor(ElementCount(arrays.data));
            if (profiler.ObAsReadProfile(axis, m_state.m_fScanStart[axis], m_state.m_fScanEnd[axis],
                                         static_cast<std::int16_t>(m_state.m_wProfileStep),
                                         &arrays.data, &arrays.positions) != 0) {
                m_messages->ShowMessage("Cannot read data!", MB_ICONERROR);
                return;
            }
            const std::size_t samples = ElementCount(arrays.data);
            if (ElementCount(arrays.positions) != samples) {
                m_messages->ShowMessage("Data array and Positions array are different!",
                                        MB_ICONWARNING);
                // Only this axis is skipped and keeps its old buffers; the other one can still be
                // sized.
                continue;
            }
            if (!AllocateProfileBuffers(axis, samples)) {
                return;
            }
        }
    } catch (const COleException& error) {
        ReportError(error);
    }
}

// The counts are cleared with the pointers, so the next AcquireProfiles that receives samples sees
// a different count and allocates again instead of copying into null buffers.
void ProfilerConnection::FreeProfileBuffers()
{
    for (int axis = 0; axis < 2; ++axis) {
        m_data.m_pfProfileData[axis].reset();
        m_data.m_pfProfilePositions[axis].reset();
        m_data.m_nProfileSamples[axis] = 0;
    }
}

// ---- Live data --------------------------------------------------------------------------------

BOOL ProfilerConnection::AcquireProfiles()
{
    ProfileVariants arrays;
    if (!arrays.Create()) {
        return FALSE;
    }
    // Having no profiler is not a failure here: the method returns TRUE, but leaves the data alone
    // and sends no view update.
    if (!m_state.m_pProfiler) {
        return TRUE;
    }
    if (!ReadApertureLimits()) {
        return FALSE;
    }
    try {
        for (std::int16_t axis = 0; axis < 2; ++axis) {
            // Fetched anew on each pass, since ReadBeamWidths at the end of a pass may drop the
            // connection.
            CProfilerAutomation& profiler = Profiler();
            if (profiler.ObAsReadProfile(axis, m_state.m_fScanStart[axis], m_state.m_fScanEnd[axis],
                                         static_cast<std::int16_t>(m_state.m_wProfileStep),
                                         &arrays.data, &arrays.positions) != 0) {
                m_messages->ShowMessage("Cannot read data!", MB_ICONERROR);
                return FALSE;
            }
            const std::size_t samples = ElementCount(arrays.data);
            // Must precede the copies, which write `samples` floats into each buffer. If 500
            // samples arrive for buffers of 400, both are replaced by new ones of 500.
            if (samples != m_data.m_nProfileSamples[axis] &&
                !AllocateProfileBuffers(axis, samples)) {
                return FALSE;
            }
            CopyFloats(arrays.data, m_data.m_pfProfileData[axis].get(), samples);
            // A positions array that is shorter than the data leaves the missing positions at 0;
            // a longer one is cut to the data's length.
            const std::size_t positions = std::min(samples, ElementCount(arrays.positions));
            CopyFloats(arrays.positions, m_data.m_pfProfilePositions[axis].get(), positions);
            std::fill(m_data.m_pfProfilePositions[axis].get() + positions,
                      m_data.m_pfProfilePositions[axis].get() + samples, 0.0f);

            if (m_state.m_bTrackGain) {
                // Starts from the known gain, because the status of the call is not checked: if
                // the call leaves the variable alone, the stored gain stays as it was.
                std::int16_t gain = static_cast<std::int16_t>(m_state.m_wCurrentGain[axis]);
                profiler.ObAsGetGain(axis, &gain);
                m_state.m_wCurrentGain[axis] = static_cast<std::uint16_t>(gain);
            }
            if (m_state.m_bTrackFilter) {
                profiler.ObAsGetFilter(axis, &m_state.m_fCurrentFilter[axis]);
            }
            // The result is ignored on purpose of the flow: a width that cannot be read becomes 0,
            // and the profile itself is still shown.
            ReadBeamWidths(static_cast<std::uint16_t>(axis));
            // The width read handles its own automation errors and may have disconnected.
            if (!m_state.m_pProfiler) {
                return FALSE;
            }
        }
    } catch (const COleException& error) {
        ReportError(error);
        return FALSE;
    }
    // Sent only after both axes succeeded, so an early return does not announce a half-updated
    // pair of profiles.
    m_services.views.UpdateAllViews(nullptr, HINT_NEW_PROFILES, nullptr);
    return TRUE;
}

// Reads the main width, the 50 percent width and the centroid in that order. The first one that
// fails is set to 0 and ends the read, so the figures after it keep their previous values.
BOOL ProfilerConnection::ReadBeamWidths(std::uint16_t axis)
{
    if (!m_state.m_pProfiler || axis > 1) {
        return FALSE;
    }
    const auto a = static_cast<std::int16_t>(axis);
    try {
        CProfilerAutomation& profiler = *m_state.m_pProfiler;
        // Every method except kWidthSlit takes the 4-sigma width; the slit method asks for the
        // width at a clip level of 13.5 percent.
        const SCODE widthStatus =
            m_data.m_params.m_nBeamWidthMethod != kWidthSlit
                ? profiler.ObAsGetBeamWidth4Sigma(a, 0, &m_data.m_fCurrentWidth[axis])
                : profiler.ObAsGetBeamWidth(a, 0, 13.5f, &m_data.m_fCurrentWidth[axis]);
        if (widthStatus != 0) {
            m_data.m_fCurrentWidth[axis] = 0.0f;
            return FALSE;
        }
        if (profiler.ObAsGetBeamWidth(a, 0, 50.0f, &m_data.m_fWidth50[axis]) != 0) {
            m_data.m_fWidth50[axis] = 0.0f;
            return FALSE;
        }
        if (profiler.ObAsGetCentroidPosition(a, 0, &m_data.m_fCurrentCentroid[axis]) != 0) {
            m_data.m_fCurrentCentroid[axis] = 0.0f;
            return FALSE;
        }
        return TRUE;
    } catch (const COleException& error) {
        HandleAutomationError(error, OnError::SwitchOffOrDisconnect);
        return FALSE;
    }
}

} // namespace zel
