#include "instruments/profiler/ProfilerConnection.h"

#include "instruments/profiler/ProfilerAutomation.h"
#include "instruments/profiler/ScanWindow.h"
#include "platform/automation/SafeArray.h"
#include "record/DocumentData.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace zel {
namespace {

// The profiler application's automation object.
constexpr const char* kOrbelantProgId = "Tamrel-Orbelant";
constexpr unsigned kErrorTextChars = 256;
constexpr std::uint16_t kAlignmentMode = 1;

void ThrowIfFailed(HRESULT hr)
{
    if (Failed(hr)) {
        AfxThrowOleException(hr);
    }
}

// A nonzero status that the operation treats as an automation error of its own.
void RaiseIfRefused(SCODE status)
{
    if (status != 0) {
        AfxThrowOleException(status);
    }
}

bool SameBool(BOOL a, BOOL b)
{
    return (a != 0) == (b != 0);
}

// The two variants of a profile read. Each starts as a one-element array of floats with lower
// bound 0; the server may replace what they hold. The arrays go with the variants.
struct ProfileVariants {
    Variant data;
    Variant positions;

    bool Create()
    {
        SafeArray d;
        SafeArray p;
        if (Failed(SafeArray::Create(VT_R4, 1, 0, d)) ||
            Failed(SafeArray::Create(VT_R4, 1, 0, p))) {
            return false;
        }
        data = Variant(std::move(d));
        positions = Variant(std::move(p));
        return true;
    }
};

// Element count of dimension 1 of the array a variant holds: upper bound - lower bound + 1.
std::size_t ElementCount(const Variant& v)
{
    const SafeArray& array = v.GetArray();
    LONG lower = 0;
    LONG upper = 0;
    ThrowIfFailed(array.GetLBound(1, lower));
    ThrowIfFailed(array.GetUBound(1, upper));
    const std::int64_t n = std::int64_t(upper) - lower + 1;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Copies the first `n` floats of the array a variant holds.
void CopyFloats(Variant& v, float* target, std::size_t n)
{
    if (n == 0) {
        return;
    }
    SafeArray& array = v.GetArray();
    ThrowIfFailed(array.Lock());
    const float* source = array.Data<float>();
    if (source == nullptr) {
        array.Unlock();
        AfxThrowOleException(DISP_E_TYPEMISMATCH);
    }
    std::memcpy(target, source, n * sizeof(float));
    ThrowIfFailed(array.Unlock());
}

// Element i of an array (of variants or of plain values) coerced to `type`.
Variant ElementAs(const SafeArray& array, std::size_t i, VARTYPE type)
{
    Variant element;
    ThrowIfFailed(array.GetElement(array.LowerBound() + static_cast<LONG>(i), element));
    return element.ConvertedTo(type);
}

// Shows the wait cursor from construction until End() or destruction, whichever comes first.
class WaitCursorScope {
public:
    explicit WaitCursorScope(WaitCursor& cursor) : m_cursor(cursor) { m_cursor.Begin(); }
    ~WaitCursorScope() { End(); }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;
    void End()
    {
        if (m_active) {
            m_active = false;
            m_cursor.End();
        }
    }

private:
    WaitCursor& m_cursor;
    bool m_active = true;
};

} // namespace

ProfilerConnection::ProfilerConnection(DocumentData& data, ProfilerState& state,
                                       const ProfilerServices& services)
    : m_data(data), m_state(state), m_services(services)
{
}

CProfilerAutomation& ProfilerConnection::Profiler() const
{
    if (!m_state.m_pProfiler) {
        AfxThrowOleException(CO_E_OBJNOTCONNECTED);
    }
    return *m_state.m_pProfiler;
}

void ProfilerConnection::ShowErrorText(const COleException& error)
{
    std::string text;
    error.GetErrorMessage(text, kErrorTextChars);
    if (text.empty()) {
        text = DescribeHResult(error.m_sc);
    }
    m_services.messages.ShowMessage(text, MB_OK);
}

void ProfilerConnection::HandleAutomationError(const COleException& error, OnError reaction)
{
    ShowErrorText(error);
    if (reaction == OnError::SwitchOffOrDisconnect && m_state.m_bAcquisitionOn) {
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
        return TRUE;
    }
    if (!ConnectProfiler()) {
        return FALSE;
    }
    SizeProfileBuffers();
    return m_state.m_pProfiler ? TRUE : FALSE;
}

BOOL ProfilerConnection::ConnectProfiler()
{
    WaitCursorScope cursor(m_services.waitCursor);
    ReleaseProfiler();

    auto client = std::make_unique<CProfilerAutomation>();
    if (!client->CreateDispatch(kOrbelantProgId)) {
        client->ReleaseDispatch();
        return FALSE;
    }
    m_state.m_pProfiler = std::move(client);

    try {
        if (!SelectScanHead(FALSE)) {
            ReleaseProfiler();
            return FALSE;
        }
    } catch (const COleException& error) {
        // Choosing the head raises what the profiler raises; without this the error would leave
        // a half-made connection behind.
        cursor.End();
        HandleAutomationError(error, OnError::Disconnect);
        return FALSE;
    }

    InitializeProfiler();
    cursor.End();
    // The initialisation disconnects when it fails; that is no connection either.
    return m_state.m_pProfiler ? TRUE : FALSE;
}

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

    std::uint32_t serials[kMaxScanHeads] = {};
    std::int16_t count = 0;
    profiler.ObAsGetDeviceList(serials, kMaxScanHeads, &count);

    if (count > static_cast<std::int16_t>(kMaxScanHeads)) {
        m_services.messages.ShowMessage(
            "There are more than 8 Orbelant controller/scanheads attached to the system; at most 8 "
            "are supported.\nPlease detach the ones not in use.",
            MB_OK);
        return FALSE;
    }
    if (count > 1) {
        if (m_services.scanHeadSN == 0) {
            m_services.messages.ShowMessage(
                "There are multiple Orbelant controller/scanheads attached to the system and it is "
                "not known which to use\nPlease update the configuration.",
                MB_OK);
            return FALSE;
        }
        for (std::int16_t i = 0; i < count; ++i) {
            if (serials[i] == m_services.scanHeadSN) {
                profiler.ObAsSetDeviceID(i);
                break;
            }
        }
    } else if (count == 1 && reconnect) {
        profiler.ObAsSetDeviceID(0);
    }

    if (profiler.ObAsGetDeviceID(&id) != 0) {
        if (reconnect) {
            m_services.messages.ShowMessage("Couldn't re-connect to scanhead", MB_OK);
        }
        return FALSE;
    }
    if (reconnect) {
        m_services.messages.ShowMessage("scanhead successfully reconnected.", MB_OK);
    }
    return TRUE;
}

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

BOOL ProfilerConnection::ReadHeadCapabilities()
{
    Variant values;
    {
        SafeArray array;
        if (Failed(SafeArray::Create(VT_VARIANT, 1, 0, array))) {
            m_services.messages.ShowMessage("Error: Out of memory.", MB_ICONERROR);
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
            m_services.messages.ShowMessage(" Cannot get scan head capabilities", MB_ICONERROR);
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
            m_state.m_pnHeadValues = std::move(list);
            m_state.m_nHeadValues = static_cast<std::uint16_t>(n);
        }

        status = profiler.ObAsGetHeadCapabilities(2, &values);
        if (status != 0) {
            m_services.messages.ShowMessage(" Cannot get scan head capabilities", MB_ICONERROR);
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
        FreeProfileBuffers();
        return FALSE;
    }
}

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

BOOL ProfilerConnection::IsProfilerWindowShown()
{
    if (m_state.m_pProfiler) {
        m_data.m_params.m_bProfilerShown = m_state.m_pProfiler->GetObAsShowWindow();
    }
    return m_data.m_params.m_bProfilerShown;
}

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
        return TRUE;
    }
    const BOOL wanted = on ? TRUE : FALSE;
    try {
        const BOOL current = m_state.m_pProfiler->GetObAsDataAcquisition();
        if (SameBool(wanted, m_state.m_bAcquisitionOn) && SameBool(wanted, current)) {
            return TRUE;
        }
        m_state.m_pProfiler->SetObAsDataAcquisition(wanted);
        m_state.m_bAcquisitionOn = wanted;
        if (wanted) {
            if (m_state.m_nAcquisitionTimer == 0) {
                m_state.m_nAcquisitionTimer = m_services.timer.Arm();
                if (m_state.m_nAcquisitionTimer == 0) {
                    m_services.messages.ShowMessage("Cannot start DAQ timer", MB_ICONERROR);
                    m_state.m_bAcquisitionOn = FALSE;
                    return FALSE;
                }
            }
        } else if (m_state.m_nAcquisitionTimer != 0) {
            m_services.timer.DiscardQueuedTicks();
            m_state.m_nAcquisitionTimer = 0;
        }
        return TRUE;
    } catch (const COleException&) {
        m_services.timer.DiscardQueuedTicks();
        m_state.m_nAcquisitionTimer = 0;
        m_state.m_bAcquisitionOn = FALSE;
        DisconnectProfiler();
        return FALSE;
    }
}

// ---- Scan window and buffers ------------------------------------------------------------------

BOOL ProfilerConnection::ReadApertureLimits()
{
    if (!m_state.m_pProfiler) {
        return FALSE;
    }
    try {
        CProfilerAutomation& profiler = *m_state.m_pProfiler;
        const bool alignment = m_data.m_wCurrentMode == kAlignmentMode;
        float apertureStart[2] = {0.0f, 0.0f};
        float apertureEnd[2] = {0.0f, 0.0f};
        for (std::int16_t axis = 0; axis < 2; ++axis) {
            if (profiler.ObAsGetApertureLimits(axis, &apertureStart[axis], &apertureEnd[axis]) !=
                0) {
                m_services.messages.ShowMessage("Cannot get the aperture limits!", MB_ICONERROR);
                return FALSE;
            }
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
            if (profiler.ObAsGetROI(axis, 0, &m_state.m_fScanStart[axis], &m_state.m_fScanEnd[axis],
                                    &flag) != 0) {
                m_state.m_fScanStart[axis] = apertureStart[axis];
                m_state.m_fScanEnd[axis] = apertureEnd[axis];
            }
        }
        EqualiseScanWindows(m_state.m_fScanStart, m_state.m_fScanEnd, apertureStart, apertureEnd);
        return TRUE;
    } catch (const COleException& error) {
        ShowErrorText(error);
        return FALSE;
    }
}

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
        DisconnectProfiler();
        m_services.window.FatalExit("Not enough memory to run the program");
        return false;
    }
}

void ProfilerConnection::SizeProfileBuffers()
{
    if (!m_state.m_pProfiler) {
        return;
    }
    ProfileVariants arrays;
    if (!arrays.Create()) {
        m_services.messages.ShowMessage("Error: Out of Memory!", MB_ICONERROR);
        return;
    }
    if (!ReadApertureLimits()) {
        return;
    }
    try {
        for (std::int16_t axis = 0; axis < 2; ++axis) {
            CProfilerAutomation& profiler = Profiler();
            if (profiler.ObAsReadProfile(axis, m_state.m_fScanStart[axis], m_state.m_fScanEnd[axis],
                                         1, &arrays.data, &arrays.positions) != 0) {
                m_services.messages.ShowMessage("Cannot read data!", MB_ICONERROR);
                return;
            }
            m_state.m_wProfileStep = ProfileStepFor(ElementCount(arrays.data));
            if (profiler.ObAsReadProfile(axis, m_state.m_fScanStart[axis], m_state.m_fScanEnd[axis],
                                         static_cast<std::int16_t>(m_state.m_wProfileStep),
                                         &arrays.data, &arrays.positions) != 0) {
                m_services.messages.ShowMessage("Cannot read data!", MB_ICONERROR);
                return;
            }
            const std::size_t samples = ElementCount(arrays.data);
            if (ElementCount(arrays.positions) != samples) {
                m_services.messages.ShowMessage("Data array and Positions array are different!",
                                                MB_ICONWARNING);
                continue;
            }
            if (!AllocateProfileBuffers(axis, samples)) {
                return;
            }
        }
    } catch (const COleException& error) {
        ShowErrorText(error);
    }
}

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
    if (!m_state.m_pProfiler) {
        return TRUE;
    }
    if (!ReadApertureLimits()) {
        return FALSE;
    }
    try {
        for (std::int16_t axis = 0; axis < 2; ++axis) {
            CProfilerAutomation& profiler = Profiler();
            if (profiler.ObAsReadProfile(axis, m_state.m_fScanStart[axis], m_state.m_fScanEnd[axis],
                                         static_cast<std::int16_t>(m_state.m_wProfileStep),
                                         &arrays.data, &arrays.positions) != 0) {
                m_services.messages.ShowMessage("Cannot read data!", MB_ICONERROR);
                return FALSE;
            }
            const std::size_t samples = ElementCount(arrays.data);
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
                std::int16_t gain = static_cast<std::int16_t>(m_state.m_wCurrentGain[axis]);
                profiler.ObAsGetGain(axis, &gain);
                m_state.m_wCurrentGain[axis] = static_cast<std::uint16_t>(gain);
            }
            if (m_state.m_bTrackFilter) {
                profiler.ObAsGetFilter(axis, &m_state.m_fCurrentFilter[axis]);
            }
            ReadBeamWidths(static_cast<std::uint16_t>(axis));
            // The width read handles its own automation errors and may have disconnected.
            if (!m_state.m_pProfiler) {
                return FALSE;
            }
        }
    } catch (const COleException& error) {
        ShowErrorText(error);
        return FALSE;
    }
    m_services.views.UpdateAllViews(nullptr, HINT_NEW_PROFILES, nullptr);
    return TRUE;
}

BOOL ProfilerConnection::ReadBeamWidths(std::uint16_t axis)
{
    if (!m_state.m_pProfiler || axis > 1) {
        return FALSE;
    }
    const auto a = static_cast<std::int16_t>(axis);
    try {
        CProfilerAutomation& profiler = *m_state.m_pProfiler;
        const SCODE widthStatus =
            m_data.m_params.m_nBeamWidthMethod != 0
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

// ---- Acquisition settings ---------------------------------------------------------------------

template <typename Result, typename Body>
Result ProfilerConnection::Guarded(Result failed, Body body)
{
    if (!m_state.m_pProfiler) {
        return failed;
    }
    try {
        return body(*m_state.m_pProfiler);
    } catch (const COleException& error) {
        HandleAutomationError(error, OnError::SwitchOffOrDisconnect);
        return failed;
    }
}

std::uint16_t ProfilerConnection::ReadGain(std::uint16_t axis)
{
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
    if (axis > 1) {
        return FALSE;
    }
    return Guarded(FALSE, [&](CProfilerAutomation& profiler) {
        if (profiler.ObAsSetGain(static_cast<std::int16_t>(axis),
                                 static_cast<std::int16_t>(gain)) != 0) {
            return FALSE;
        }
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
        const BOOL wasOn = m_state.m_bAcquisitionOn;
        SetAcquisition(FALSE);
        // Switching acquisition off disconnects when the profiler fails.
        if (!m_state.m_pProfiler) {
            return FALSE;
        }
        CProfilerAutomation& profiler = *m_state.m_pProfiler;
        if (profiler.ObAsSetSamplingResolution(resolution) != 0) {
            return FALSE;
        }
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
        if (profiler.ObAsSetRotationFrequency(hertz) != 0) {
            status.SetStatusText(0, "Error Setting rotation frequency...");
            m_services.window.Sleep(1000);
            status.SetStatusText(0, "Ready...");
            return FALSE;
        }
        RaiseIfRefused(profiler.ObAsGetRotationFrequency(&m_data.m_params.m_fRotationFrequency));
        profiler.ObAsGetSamplingResolution(0, &m_state.m_fCurrentSamplingResolution);
        FreeProfileBuffers();
        SizeProfileBuffers();
        SetAcquisition(wasOn);
        status.SetStatusText(0, "Ready...");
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
    const BOOL wanted = on ? TRUE : FALSE;
    StatusLine& status = m_services.status;
    try {
        CProfilerAutomation& profiler = *m_state.m_pProfiler;
        if (SameBool(profiler.GetObAsPulsedMode(), wanted)) {
            return TRUE;
        }
        try {
            WaitCursorScope cursor(m_services.waitCursor);
            ShowBusyPopup("Setting Pulsed Mode...");
            status.SetStatusText(0, "Setting Pulsed Mode...");
            profiler.SetObAsPulsedMode(wanted);
            m_data.m_params.m_bPulsed = profiler.GetObAsPulsedMode();
            if (!SameBool(m_data.m_params.m_bPulsed, wanted)) {
                status.SetStatusText(0, "Error setting Pulsed Mode...");
                m_services.window.Sleep(1000);
                status.SetStatusText(0, "Ready...");
                cursor.End();
                CloseBusyPopup();
                return FALSE;
            }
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
    m_state.m_pBusyPopup.reset();
}

} // namespace zel
