#include "instruments/profiler/ProfilerAutomation.h"

#include "platform/automation/SafeArray.h"

#include <algorithm>
#include <vector>

namespace zel {
namespace {

// One entry per wrapper; a property has a getter entry and a setter entry under the same name.
enum Op : std::size_t {
    AutoFindForZel,
    GetApertureLimits,
    GetNumberOfROIs,
    GetROI,
    ReadProfile,
    GetBeamWidth,
    GetBeamWidth4Sigma,
    GetCentroidPosition,
    GetGain,
    SetGain,
    GetFilter,
    SetFilter,
    GetSamplingResolution,
    SetSamplingResolution,
    GetRotationFrequency,
    SetRotationFrequency,
    GetPulseFrequency,
    SetPulseFrequency,
    SelectParameters,
    GetHeadCapabilities,
    GetNumDevices,
    GetDeviceList,
    GetDeviceID,
    SetDeviceID,
    AcquireSync1Rev,
    AddROI,
    DeleteROI,
    GetBeamEllipticity,
    GetBeamIrradiance,
    GetBeamWidth4SigmaRatio,
    GetBeamWidthRatio,
    GetCentroidSeparation,
    GetDivergenceMethod,
    GetDivergenceParameter,
    GetGaussianFit,
    GetMaxSamplingResolution,
    GetMeasuredRotationFreq,
    GetNumPwrCalibrations,
    GetPeakPosition,
    GetPeakSeparation,
    GetPower,
    GetPowerCalibration,
    GetSelectedParameters,
    GetTotalPower,
    GetUserClipLevel1,
    GetUserClipLevel2,
    IsSignalSaturated,
    Recompute,
    SetDivergenceMethod,
    SetUserClipLevel1,
    SetUserClipLevel2,
    UpdateROI,
    DataAcquisitionGet,
    DataAcquisitionPut,
    PulsedModeGet,
    PulsedModePut,
    ShowWindowGet,
    ShowWindowPut,
    TrackGainGet,
    TrackGainPut,
    TrackFilterGet,
    TrackFilterPut,
    AutoROIGet,
    AutoROIPut,
    MultiROIModeGet,
    MultiROIModePut,
    GaussFitMethodGet,
    GaussFitMethodPut,
    MagnificationFactorGet,
    MagnificationFactorPut,
    RailLengthGet,
    RailLengthPut,
    OpCount
};

constexpr const char* kNames[] = {
    "ObAsAutoFindForZel",
    "ObAsGetApertureLimits",
    "ObAsGetNumberOfROIs",
    "ObAsGetROI",
    "ObAsReadProfile",
    "ObAsGetBeamWidth",
    "ObAsGetBeamWidth4Sigma",
    "ObAsGetCentroidPosition",
    "ObAsGetGain",
    "ObAsSetGain",
    "ObAsGetFilter",
    "ObAsSetFilter",
    "ObAsGetSamplingResolution",
    "ObAsSetSamplingResolution",
    "ObAsGetRotationFrequency",
    "ObAsSetRotationFrequency",
    "ObAsGetPulseFrequency",
    "ObAsSetPulseFrequency",
    "ObAsSelectParameters",
    "ObAsGetHeadCapabilities",
    "ObAsGetNumDevices",
    "ObAsGetDeviceList",
    "ObAsGetDeviceID",
    "ObAsSetDeviceID",
    "ObAsAcquireSync1Rev",
    "ObAsAddROI",
    "ObAsDeleteROI",
    "ObAsGetBeamEllipticity",
    "ObAsGetBeamIrradiance",
    "ObAsGetBeamWidth4SigmaRatio",
    "ObAsGetBeamWidthRatio",
    "ObAsGetCentroidSeparation",
    "ObAsGetDivergenceMethod",
    "ObAsGetDivergenceParameter",
    "ObAsGetGaussianFit",
    "ObAsGetMaxSamplingResolution",
    "ObAsGetMeasuredRotationFreq",
    "ObAsGetNumPwrCalibrations",
    "ObAsGetPeakPosition",
    "ObAsGetPeakSeparation",
    "ObAsGetPower",
    "ObAsGetPowerCalibration",
    "ObAsGetSelectedParameters",
    "ObAsGetTotalPower",
    "ObAsGetUserClipLevel1",
    "ObAsGetUserClipLevel2",
    "ObAsIsSignalSaturated",
    "ObAsRecompute",
    "ObAsSetDivergenceMethod",
    "ObAsSetUserClipLevel1",
    "ObAsSetUserClipLevel2",
    "ObAsUpdateROI",
    "ObAsDataAcquisition",
    "ObAsDataAcquisition",
    "ObAsPulsedMode",
    "ObAsPulsedMode",
    "ObAsShowWindow",
    "ObAsShowWindow",
    "ObAsTrackGain",
    "ObAsTrackGain",
    "ObAsTrackFilter",
    "ObAsTrackFilter",
    "ObAsAutoROI",
    "ObAsAutoROI",
    "ObAsMultiROIMode",
    "ObAsMultiROIMode",
    "ObAsGaussFitMethod",
    "ObAsGaussFitMethod",
    "ObAsMagnificationFactor",
    "ObAsMagnificationFactor",
    "ObAsRailLength",
    "ObAsRailLength",
};
static_assert(std::size(kNames) == OpCount);

// The process-wide caches; 0 = not looked up yet. Only the user-interface thread uses the
// client, so they take no lock.
DISPID g_dispIds[OpCount] = {};

DISPID Resolve(const CProfilerAutomation& client, Op op)
{
    DISPID& cache = g_dispIds[op];
    if (cache == 0) {
        client.GetDispID(kNames[op], &cache);
    }
    return cache;
}

SCODE Call(const CProfilerAutomation& client, Op op, const std::vector<Variant>& args = {})
{
    const DISPID id = Resolve(client, op);
    return client.InvokeHelper(id, DISPATCH_METHOD, VT_ERROR, args).GetError();
}

BOOL GetBool(const CProfilerAutomation& client, Op op)
{
    const DISPID id = Resolve(client, op);
    return client.GetProperty(id, VT_BOOL).GetBool();
}

void PutBool(const CProfilerAutomation& client, Op op, BOOL value)
{
    const DISPID id = Resolve(client, op);
    client.SetProperty(id, VT_BOOL, Variant::Bool(value));
}

void ThrowIfFailed(HRESULT hr)
{
    if (Failed(hr)) {
        AfxThrowOleException(hr);
    }
}

} // namespace

void CProfilerAutomation::GetDispID(const char* name, DISPID* cache) const
{
    *cache = GetIDOfName(name);
}

void CProfilerAutomation::ResetDispIdCachesForTesting()
{
    std::fill(std::begin(g_dispIds), std::end(g_dispIds), 0);
}

SCODE CProfilerAutomation::ObAsAutoFindForZel()
{
    return Call(*this, AutoFindForZel);
}

SCODE CProfilerAutomation::ObAsGetApertureLimits(std::int16_t axis, float* start, float* end)
{
    return Call(*this, GetApertureLimits, {Variant(axis), Variant::Ref(start), Variant::Ref(end)});
}

SCODE CProfilerAutomation::ObAsGetNumberOfROIs(std::int16_t axis, std::int16_t* count)
{
    return Call(*this, GetNumberOfROIs, {Variant(axis), Variant::Ref(count)});
}

SCODE CProfilerAutomation::ObAsGetROI(std::int16_t axis, std::int16_t roi, float* start, float* end,
                                      BOOL* flag)
{
    return Call(*this, GetROI,
                {Variant(axis), Variant(roi), Variant::Ref(start), Variant::Ref(end),
                 Variant::RefBool(flag)});
}

SCODE CProfilerAutomation::ObAsReadProfile(std::int16_t axis, float start, float end,
                                           std::int16_t step, Variant* data, Variant* positions)
{
    return Call(*this, ReadProfile,
                {Variant(axis), Variant(start), Variant(end), Variant(step), Variant::Ref(data),
                 Variant::Ref(positions)});
}

SCODE CProfilerAutomation::ObAsGetBeamWidth(std::int16_t axis, std::int16_t roi, float clipPercent,
                                            float* width)
{
    return Call(*this, GetBeamWidth,
                {Variant(axis), Variant(roi), Variant(clipPercent), Variant::Ref(width)});
}

SCODE CProfilerAutomation::ObAsGetBeamWidth4Sigma(std::int16_t axis, std::int16_t roi, float* width)
{
    return Call(*this, GetBeamWidth4Sigma, {Variant(axis), Variant(roi), Variant::Ref(width)});
}

SCODE CProfilerAutomation::ObAsGetCentroidPosition(std::int16_t axis, std::int16_t roi,
                                                   float* centroid)
{
    return Call(*this, GetCentroidPosition, {Variant(axis), Variant(roi), Variant::Ref(centroid)});
}

SCODE CProfilerAutomation::ObAsGetGain(std::int16_t axis, std::int16_t* gain)
{
    return Call(*this, GetGain, {Variant(axis), Variant::Ref(gain)});
}

SCODE CProfilerAutomation::ObAsSetGain(std::int16_t axis, std::int16_t gain)
{
    return Call(*this, SetGain, {Variant(axis), Variant(gain)});
}

SCODE CProfilerAutomation::ObAsGetFilter(std::int16_t axis, float* filter)
{
    return Call(*this, GetFilter, {Variant(axis), Variant::Ref(filter)});
}

SCODE CProfilerAutomation::ObAsSetFilter(std::int16_t axis, float filter)
{
    return Call(*this, SetFilter, {Variant(axis), Variant(filter)});
}

SCODE CProfilerAutomation::ObAsGetSamplingResolution(std::int16_t axis, float* resolution)
{
    return Call(*this, GetSamplingResolution, {Variant(axis), Variant::Ref(resolution)});
}

SCODE CProfilerAutomation::ObAsSetSamplingResolution(float resolution)
{
    return Call(*this, SetSamplingResolution, {Variant(resolution)});
}

SCODE CProfilerAutomation::ObAsGetRotationFrequency(float* hertz)
{
    return Call(*this, GetRotationFrequency, {Variant::Ref(hertz)});
}

SCODE CProfilerAutomation::ObAsSetRotationFrequency(float hertz)
{
    return Call(*this, SetRotationFrequency, {Variant(hertz)});
}

SCODE CProfilerAutomation::ObAsGetPulseFrequency(float* frequency)
{
    return Call(*this, GetPulseFrequency, {Variant::Ref(frequency)});
}

SCODE CProfilerAutomation::ObAsSetPulseFrequency(float frequency)
{
    return Call(*this, SetPulseFrequency, {Variant(frequency)});
}

SCODE CProfilerAutomation::ObAsSelectParameters(std::int32_t mask)
{
    return Call(*this, SelectParameters, {Variant(mask)});
}

SCODE CProfilerAutomation::ObAsGetHeadCapabilities(std::int32_t which, Variant* values)
{
    return Call(*this, GetHeadCapabilities, {Variant(which), Variant::Ref(values)});
}

SCODE CProfilerAutomation::ObAsGetNumDevices(std::int16_t* count)
{
    return Call(*this, GetNumDevices, {Variant::Ref(count)});
}

SCODE CProfilerAutomation::ObAsGetDeviceList(std::uint32_t* serials, std::size_t capacity,
                                             std::int16_t* count)
{
    ObAsGetNumDevices(count);
    const ULONG asked = *count > 0 ? static_cast<ULONG>(*count) : 0;
    Variant list{SafeArray(VT_UI4, asked, 0)};
    const SCODE status = Call(*this, GetDeviceList, {Variant::Ref(&list)});
    if (status == 0) {
        // The server may have replaced the array: copy no more than it holds.
        SafeArray& held = list.GetArray();
        ThrowIfFailed(held.Lock());
        const std::size_t n = std::min<std::size_t>({asked, capacity, held.Count()});
        for (std::size_t i = 0; i < n; ++i) {
            Variant element;
            const HRESULT hr = held.GetElement(held.LowerBound() + static_cast<LONG>(i), element);
            if (Failed(hr)) {
                held.Unlock();
                AfxThrowOleException(hr);
            }
            Variant serial;
            const HRESULT converted = element.ChangeType(VT_UI4, serial);
            if (Failed(converted)) {
                held.Unlock();
                AfxThrowOleException(converted);
            }
            serials[i] = serial.GetUI4();
        }
        ThrowIfFailed(held.Unlock());
    }
    return status;
}

SCODE CProfilerAutomation::ObAsGetDeviceID(std::int16_t* id)
{
    return Call(*this, GetDeviceID, {Variant::Ref(id)});
}

SCODE CProfilerAutomation::ObAsSetDeviceID(std::int16_t index)
{
    return Call(*this, SetDeviceID, {Variant(index)});
}

SCODE CProfilerAutomation::ObAsAcquireSync1Rev()
{
    return Call(*this, AcquireSync1Rev);
}

SCODE CProfilerAutomation::ObAsAddROI(std::int16_t axis, float start, float end, BOOL flag)
{
    return Call(*this, AddROI, {Variant(axis), Variant(start), Variant(end), Variant::Bool(flag)});
}

SCODE CProfilerAutomation::ObAsDeleteROI(std::int16_t axis, std::int16_t roi)
{
    return Call(*this, DeleteROI, {Variant(axis), Variant(roi)});
}

SCODE CProfilerAutomation::ObAsGetBeamEllipticity(std::int16_t selector, float* value)
{
    return Call(*this, GetBeamEllipticity, {Variant(selector), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetBeamIrradiance(std::int16_t axis, std::int16_t roi, float* value)
{
    return Call(*this, GetBeamIrradiance, {Variant(axis), Variant(roi), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetBeamWidth4SigmaRatio(std::int16_t selector, float* value)
{
    return Call(*this, GetBeamWidth4SigmaRatio, {Variant(selector), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetBeamWidthRatio(std::int16_t selector, float clipPercent,
                                                 float* value)
{
    return Call(*this, GetBeamWidthRatio,
                {Variant(selector), Variant(clipPercent), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetCentroidSeparation(std::int16_t first, std::int16_t second,
                                                     float* value)
{
    return Call(*this, GetCentroidSeparation,
                {Variant(first), Variant(second), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetDivergenceMethod(std::int16_t* method, float* first,
                                                   float* second)
{
    return Call(*this, GetDivergenceMethod,
                {Variant::Ref(method), Variant::Ref(first), Variant::Ref(second)});
}

SCODE CProfilerAutomation::ObAsGetDivergenceParameter(std::int16_t first, std::int16_t second,
                                                      float* value)
{
    return Call(*this, GetDivergenceParameter,
                {Variant(first), Variant(second), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetGaussianFit(std::int16_t axis, std::int16_t roi, float* first,
                                              float* second)
{
    return Call(*this, GetGaussianFit,
                {Variant(axis), Variant(roi), Variant::Ref(first), Variant::Ref(second)});
}

SCODE CProfilerAutomation::ObAsGetMaxSamplingResolution(float* resolution)
{
    return Call(*this, GetMaxSamplingResolution, {Variant::Ref(resolution)});
}

SCODE CProfilerAutomation::ObAsGetMeasuredRotationFreq(float* hertz)
{
    return Call(*this, GetMeasuredRotationFreq, {Variant::Ref(hertz)});
}

SCODE CProfilerAutomation::ObAsGetNumPwrCalibrations(std::int16_t* count)
{
    return Call(*this, GetNumPwrCalibrations, {Variant::Ref(count)});
}

SCODE CProfilerAutomation::ObAsGetPeakPosition(std::int16_t axis, std::int16_t roi, float* position)
{
    return Call(*this, GetPeakPosition, {Variant(axis), Variant(roi), Variant::Ref(position)});
}

SCODE CProfilerAutomation::ObAsGetPeakSeparation(std::int16_t first, std::int16_t second,
                                                 float* value)
{
    return Call(*this, GetPeakSeparation, {Variant(first), Variant(second), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetPower(std::int16_t selector, float* power)
{
    return Call(*this, GetPower, {Variant(selector), Variant::Ref(power)});
}

SCODE CProfilerAutomation::ObAsGetPowerCalibration(std::int16_t index, Variant* calibration)
{
    return Call(*this, GetPowerCalibration, {Variant(index), Variant::Ref(calibration)});
}

SCODE CProfilerAutomation::ObAsGetSelectedParameters(std::int32_t* mask)
{
    return Call(*this, GetSelectedParameters, {Variant::Ref(mask)});
}

SCODE CProfilerAutomation::ObAsGetTotalPower(float* power)
{
    return Call(*this, GetTotalPower, {Variant::Ref(power)});
}

SCODE CProfilerAutomation::ObAsGetUserClipLevel1(float* percent)
{
    return Call(*this, GetUserClipLevel1, {Variant::Ref(percent)});
}

SCODE CProfilerAutomation::ObAsGetUserClipLevel2(float* percent)
{
    return Call(*this, GetUserClipLevel2, {Variant::Ref(percent)});
}

SCODE CProfilerAutomation::ObAsIsSignalSaturated(std::int16_t axis, BOOL* saturated)
{
    return Call(*this, IsSignalSaturated, {Variant(axis), Variant::RefBool(saturated)});
}

SCODE CProfilerAutomation::ObAsRecompute()
{
    return Call(*this, Recompute);
}

SCODE CProfilerAutomation::ObAsSetDivergenceMethod(std::int16_t method, float first, float second)
{
    return Call(*this, SetDivergenceMethod, {Variant(method), Variant(first), Variant(second)});
}

SCODE CProfilerAutomation::ObAsSetUserClipLevel1(float percent)
{
    return Call(*this, SetUserClipLevel1, {Variant(percent)});
}

SCODE CProfilerAutomation::ObAsSetUserClipLevel2(float percent)
{
    return Call(*this, SetUserClipLevel2, {Variant(percent)});
}

SCODE CProfilerAutomation::ObAsUpdateROI(std::int16_t axis, std::int16_t roi, float start,
                                         float end, BOOL flag)
{
    return Call(*this, UpdateROI,
                {Variant(axis), Variant(roi), Variant(start), Variant(end), Variant::Bool(flag)});
}

BOOL CProfilerAutomation::GetObAsDataAcquisition()
{
    return GetBool(*this, DataAcquisitionGet);
}
void CProfilerAutomation::SetObAsDataAcquisition(BOOL on)
{
    PutBool(*this, DataAcquisitionPut, on);
}
BOOL CProfilerAutomation::GetObAsPulsedMode()
{
    return GetBool(*this, PulsedModeGet);
}
void CProfilerAutomation::SetObAsPulsedMode(BOOL on)
{
    PutBool(*this, PulsedModePut, on);
}
BOOL CProfilerAutomation::GetObAsShowWindow()
{
    return GetBool(*this, ShowWindowGet);
}
void CProfilerAutomation::SetObAsShowWindow(BOOL shown)
{
    PutBool(*this, ShowWindowPut, shown);
}
BOOL CProfilerAutomation::GetObAsTrackGain()
{
    return GetBool(*this, TrackGainGet);
}
void CProfilerAutomation::SetObAsTrackGain(BOOL on)
{
    PutBool(*this, TrackGainPut, on);
}
BOOL CProfilerAutomation::GetObAsTrackFilter()
{
    return GetBool(*this, TrackFilterGet);
}
void CProfilerAutomation::SetObAsTrackFilter(BOOL on)
{
    PutBool(*this, TrackFilterPut, on);
}
BOOL CProfilerAutomation::GetObAsAutoROI()
{
    return GetBool(*this, AutoROIGet);
}
void CProfilerAutomation::SetObAsAutoROI(BOOL on)
{
    PutBool(*this, AutoROIPut, on);
}
BOOL CProfilerAutomation::GetObAsMultiROIMode()
{
    return GetBool(*this, MultiROIModeGet);
}
void CProfilerAutomation::SetObAsMultiROIMode(BOOL on)
{
    PutBool(*this, MultiROIModePut, on);
}

std::int16_t CProfilerAutomation::GetObAsGaussFitMethod()
{
    return GetProperty(Resolve(*this, GaussFitMethodGet), VT_I2).GetI2();
}

void CProfilerAutomation::SetObAsGaussFitMethod(std::int16_t method)
{
    SetProperty(Resolve(*this, GaussFitMethodPut), VT_I2, Variant(method));
}

float CProfilerAutomation::GetObAsMagnificationFactor()
{
    return GetProperty(Resolve(*this, MagnificationFactorGet), VT_R4).GetR4();
}

void CProfilerAutomation::SetObAsMagnificationFactor(float factor)
{
    SetProperty(Resolve(*this, MagnificationFactorPut), VT_R4, Variant(factor));
}

float CProfilerAutomation::GetObAsRailLength()
{
    return GetProperty(Resolve(*this, RailLengthGet), VT_R4).GetR4();
}

void CProfilerAutomation::SetObAsRailLength(float length)
{
    SetProperty(Resolve(*this, RailLengthPut), VT_R4, Variant(length));
}

} // namespace zel
