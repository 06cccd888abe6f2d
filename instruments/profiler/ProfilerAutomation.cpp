/*
 * Turns typed C++ calls into late-bound automation calls on the profiler server. Methods go
 * through Call and return the server's status, where the callers take 0 as success; properties go
 * through Get and Put, which have no status to hand back. All three obtain the member's dispatch
 * id from Resolve, which looks it up by name once per process and sets a time limit suited to the
 * member before the call goes out. For members that wait for the head to turn, that limit depends
 * on the rotation frequency last read or set successfully through the client.
 */
#include "instruments/profiler/ProfilerAutomation.h"

#include "instruments/profiler/ProfilerInterface.h"
#include "platform/automation/SafeArray.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zel {
namespace {

using M = ProfilerMember;

// A property's getter and setter are looked up apart, each once.
enum class Access : std::size_t { Call = 0, Get = 0, Put = 1 };

// The process-wide caches; 0 = not looked up yet. Only the user-interface thread uses the
// client, so they take no lock.
DISPID g_dispIds[kProfilerMemberCount][2] = {};

// Every call waits for its answer no longer than the member can take.
void LimitCall(const CProfilerAutomation& client, M member, Access access)
{
    // Without a dispatch pointer there is nothing to limit, and the call goes on to the helpers
    // unchanged.
    if (client.m_lpDispatch) {
        client.m_lpDispatch->SetCallTimeLimit(CProfilerAutomation::CallTimeLimit(
            member, access == Access::Put, client.RotationFrequencyForLimits()));
    }
}

DISPID Resolve(const CProfilerAutomation& client, M member, Access access)
{
    // Call and Get share slot 0, which works because no member here is used both as a method and
    // as a property. A reference is taken so that the lookup below fills the table itself.
    DISPID& cache = g_dispIds[static_cast<std::size_t>(member)][static_cast<std::size_t>(access)];
    if (cache == 0) {
        if (client.m_lpDispatch) {
            // The name lookup does not wait for the head, so it gets the bare margin instead of a
            // limit left over from the previous call.
            client.m_lpDispatch->SetCallTimeLimit(CProfilerAutomation::kAnswerMargin);
        }
        client.GetDispID(Declaration(member).name, &cache);
    }
    // Has to follow the lookup, which sets a limit of its own. It also runs when the id was
    // cached, because the limit belongs to the dispatch object and still has the value of the last
    // member called.
    LimitCall(client, member, access);
    return cache;
}

// The server's result travels as a VT_ERROR return value and is handed back, not thrown. Callers
// therefore need both a comparison with 0 and a handler for COleException.
SCODE Call(const CProfilerAutomation& client, M member, const std::vector<Variant>& args = {})
{
    CheckArguments(member, args);
    const DISPID id = Resolve(client, member, Access::Call);
    return client.InvokeHelper(id, DISPATCH_METHOD, VT_ERROR, args).GetError();
}

// The expected type comes from the member's declaration, so the accessor that unpacks the result,
// such as GetBool or GetR4, has to match that declaration.
Variant Get(const CProfilerAutomation& client, M member)
{
    return client.GetProperty(Resolve(client, member, Access::Get), Declaration(member).type);
}

// Uses the setter's own slot and limit: a property may need more time to be set than to be read.
void Put(const CProfilerAutomation& client, M member, const Variant& value)
{
    client.SetProperty(Resolve(client, member, Access::Put), Declaration(member).type, value);
}

// For the array calls in ObAsGetDeviceList, whose HRESULT would otherwise be lost: the caller gets
// the same exception type as for other automation errors.
void ThrowIfFailed(HRESULT hr)
{
    if (Failed(hr)) {
        AfxThrowOleException(hr);
    }
}

} // namespace

// Adds up the fixed answer margin, an extra for members that change the head's speed or
// acquisition state, and the time of the revolutions a member may need. Members not listed get the
// margin alone, so a new member that waits for the head must be given a case here.
std::chrono::milliseconds CProfilerAutomation::CallTimeLimit(ProfilerMember member, bool put,
                                                             float rotationHz)
{
    // Slower than any head turns: a frequency not known yet counts as this one.
    constexpr double kSlowestHz = 1.0;
    // NaN, infinity, zero, negative values and anything below 1 Hz all count as 1 Hz. This avoids
    // a division by zero and errs towards waiting longer: 0.5 Hz is treated as 1 Hz, or 1000 ms
    // per revolution.
    const double hz =
        std::isfinite(rotationHz) && rotationHz >= kSlowestHz ? rotationHz : kSlowestHz;
    double revolutions = 0.0;
    std::chrono::milliseconds extra{0};
    switch (member) {
    case M::AutoFindForZel:
        revolutions = kBeamFindingRevolutions;
        break;
    // These members depend on measured profiles, so their limit grows as the head turns more
    // slowly.
    case M::ReadProfile:
    case M::GetBeamWidth:
    case M::GetBeamWidth4Sigma:
    case M::GetCentroidPosition:
    case M::AcquireSync1Rev:
    case M::Recompute:
        revolutions = kProfileRevolutions;
        break;
    case M::SetRotationFrequency:
    case M::SetSamplingResolution:
    case M::SetPulseFrequency:
        extra = kSpeedChange;
        break;
    case M::PulsedMode:
    case M::DataAcquisition:
        // Only setting these properties gets the extra time; reading them gets the margin alone.
        extra = put ? kSpeedChange : std::chrono::milliseconds(0);
        break;
    default:
        break;
    }
    // Rounded up so that the limit is never shorter than the revolutions take. At 10 Hz a
    // revolution adds 100 ms; at 3 Hz it lasts 333.3 ms and adds 334.
    return kAnswerMargin + extra +
           std::chrono::milliseconds(static_cast<long long>(std::ceil(revolutions * 1000.0 / hz)));
}

// Gives the free function LimitCall the frequency that ObAsGetRotationFrequency and
// ObAsSetRotationFrequency keep.
float CProfilerAutomation::RotationFrequencyForLimits() const
{
    return m_fRotationHz;
}

// The slot is written only after the lookup returns. If GetIDOfName throws, it stays 0 and the
// next use of the member tries again.
void CProfilerAutomation::GetDispID(const char* name, DISPID* cache) const
{
    *cache = GetIDOfName(name);
}

// The ids outlive any one client, so a test that brings another server would otherwise go on using
// the ids of the previous one. Zero means not looked up, hence both slots of each member are
// cleared.
void CProfilerAutomation::ResetDispIdCachesForTesting()
{
    for (auto& slots : g_dispIds) {
        slots[0] = slots[1] = 0;
    }
}

SCODE CProfilerAutomation::ObAsAutoFindForZel()
{
    return Call(*this, M::AutoFindForZel);
}

// Both limits come back through by-reference arguments, which point straight at the caller's
// floats; the pointers must stay valid until the call returns.
SCODE CProfilerAutomation::ObAsGetApertureLimits(std::int16_t axis, float* start, float* end)
{
    return Call(*this, M::GetApertureLimits,
                {Variant(axis), Variant::Ref(start), Variant::Ref(end)});
}

SCODE CProfilerAutomation::ObAsGetNumberOfROIs(std::int16_t axis, std::int16_t* count)
{
    return Call(*this, M::GetNumberOfROIs, {Variant(axis), Variant::Ref(count)});
}

// BOOL is a plain int, so its type alone does not mark it as a boolean. RefBool states it
// explicitly, as Variant::Bool does for flags that are passed by value.
SCODE CProfilerAutomation::ObAsGetROI(std::int16_t axis, std::int16_t roi, float* start, float* end,
                                      BOOL* flag)
{
    return Call(*this, M::GetROI,
                {Variant(axis), Variant(roi), Variant::Ref(start), Variant::Ref(end),
                 Variant::RefBool(flag)});
}

// The server delivers samples and positions in the two variants, which the caller supplies. Their
// lengths can differ, so callers have to compare the element counts before relying on pairs.
SCODE CProfilerAutomation::ObAsReadProfile(std::int16_t axis, float start, float end,
                                           std::int16_t step, Variant* data, Variant* positions)
{
    return Call(*this, M::ReadProfile,
                {Variant(axis), Variant(start), Variant(end), Variant(step), Variant::Ref(data),
                 Variant::Ref(positions)});
}

SCODE CProfilerAutomation::ObAsGetBeamWidth(std::int16_t axis, std::int16_t roi, float clipPercent,
                                            float* width)
{
    return Call(*this, M::GetBeamWidth,
                {Variant(axis), Variant(roi), Variant(clipPercent), Variant::Ref(width)});
}

SCODE CProfilerAutomation::ObAsGetBeamWidth4Sigma(std::int16_t axis, std::int16_t roi, float* width)
{
    return Call(*this, M::GetBeamWidth4Sigma, {Variant(axis), Variant(roi), Variant::Ref(width)});
}

SCODE CProfilerAutomation::ObAsGetCentroidPosition(std::int16_t axis, std::int16_t roi,
                                                   float* centroid)
{
    return Call(*this, M::GetCentroidPosition,
                {Variant(axis), Variant(roi), Variant::Ref(centroid)});
}

SCODE CProfilerAutomation::ObAsGetGain(std::int16_t axis, std::int16_t* gain)
{
    return Call(*this, M::GetGain, {Variant(axis), Variant::Ref(gain)});
}

SCODE CProfilerAutomation::ObAsSetGain(std::int16_t axis, std::int16_t gain)
{
    return Call(*this, M::SetGain, {Variant(axis), Variant(gain)});
}

SCODE CProfilerAutomation::ObAsGetFilter(std::int16_t axis, float* filter)
{
    return Call(*this, M::GetFilter, {Variant(axis), Variant::Ref(filter)});
}

SCODE CProfilerAutomation::ObAsSetFilter(std::int16_t axis, float filter)
{
    return Call(*this, M::SetFilter, {Variant(axis), Variant(filter)});
}

SCODE CProfilerAutomation::ObAsGetSamplingResolution(std::int16_t axis, float* resolution)
{
    return Call(*this, M::GetSamplingResolution, {Variant(axis), Variant::Ref(resolution)});
}

SCODE CProfilerAutomation::ObAsSetSamplingResolution(float resolution)
{
    return Call(*this, M::SetSamplingResolution, {Variant(resolution)});
}

// Also refreshes the frequency used for time limits. After a failed status the old one is kept, as
// the output value may not be meaningful then.
SCODE CProfilerAutomation::ObAsGetRotationFrequency(float* hertz)
{
    const SCODE status = Call(*this, M::GetRotationFrequency, {Variant::Ref(hertz)});
    if (status == 0) {
        m_fRotationHz = *hertz;
    }
    return status;
}

// The new frequency is remembered only once the server has accepted it. From then on, waits are
// computed with it: a change from 10 to 5 Hz doubles the time allowed per revolution from 100 to
// 200 ms.
SCODE CProfilerAutomation::ObAsSetRotationFrequency(float hertz)
{
    const SCODE status = Call(*this, M::SetRotationFrequency, {Variant(hertz)});
    if (status == 0) {
        m_fRotationHz = hertz;
    }
    return status;
}

SCODE CProfilerAutomation::ObAsGetPulseFrequency(float* frequency)
{
    return Call(*this, M::GetPulseFrequency, {Variant::Ref(frequency)});
}

SCODE CProfilerAutomation::ObAsSetPulseFrequency(float frequency)
{
    return Call(*this, M::SetPulseFrequency, {Variant(frequency)});
}

SCODE CProfilerAutomation::ObAsSelectParameters(std::int32_t mask)
{
    return Call(*this, M::SelectParameters, {Variant(mask)});
}

SCODE CProfilerAutomation::ObAsGetHeadCapabilities(std::int32_t which, Variant* values)
{
    return Call(*this, M::GetHeadCapabilities, {Variant(which), Variant::Ref(values)});
}

SCODE CProfilerAutomation::ObAsGetNumDevices(std::int16_t* count)
{
    return Call(*this, M::GetNumDevices, {Variant::Ref(count)});
}

// Copies the serial numbers of the connected devices into `serials`, which must have room for
// `capacity` entries. `count` receives the number the server reports, not the number copied: with
// 3 devices and a capacity of 2, two serials are stored and `count` is 3. Failed array operations
// throw, while a failed server call is returned and leaves `serials` untouched.
SCODE CProfilerAutomation::ObAsGetDeviceList(std::uint32_t* serials, std::size_t capacity,
                                             std::int16_t* count)
{
    ObAsGetNumDevices(count);
    // A negative count becomes 0 before the conversion to unsigned, where it would otherwise turn
    // into a huge array size.
    const ULONG asked = *count > 0 ? static_cast<ULONG>(*count) : 0;
    // The list is passed by reference as an array already sized for the reported devices, with
    // lower bound 0.
    Variant list{SafeArray(VT_UI4, asked, 0)};
    const SCODE status = Call(*this, M::GetDeviceList, {Variant::Ref(&list)});
    if (status == 0) {
        // The server may have replaced the array: copy no more than it holds.
        SafeArray& held = list.GetArray();
        ThrowIfFailed(held.Lock());
        const std::size_t n = std::min<std::size_t>({asked, capacity, held.Count()});
        for (std::size_t i = 0; i < n; ++i) {
            Variant element;
            // Indexes are offset by the array's own lower bound, because a replaced array need not
            // start at 0. With a lower bound of 1, i = 0 reads element 1.
            const HRESULT hr = held.GetElement(held.LowerBound() + static_cast<LONG>(i), element);
            if (Failed(hr)) {
                // The lock is released before throwing, since a safe array that is still locked
                // cannot be destroyed; the conversion failure below does the same.
                held.Unlock();
                AfxThrowOleException(hr);
            }
            Variant serial;
            // Converts each element instead of assuming its type, so a server that answers with
            // another integer type still yields 32-bit serials.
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
    return Call(*this, M::GetDeviceID, {Variant::Ref(id)});
}

SCODE CProfilerAutomation::ObAsSetDeviceID(std::int16_t index)
{
    return Call(*this, M::SetDeviceID, {Variant(index)});
}

SCODE CProfilerAutomation::ObAsAcquireSync1Rev()
{
    return Call(*this, M::AcquireSync1Rev);
}

// Passes the window's start and end by value, unlike ObAsGetROI, which receives them through
// references.
SCODE CProfilerAutomation::ObAsAddROI(std::int16_t axis, float start, float end, BOOL flag)
{
    return Call(*this, M::AddROI,
                {Variant(axis), Variant(start), Variant(end), Variant::Bool(flag)});
}

SCODE CProfilerAutomation::ObAsDeleteROI(std::int16_t axis, std::int16_t roi)
{
    return Call(*this, M::DeleteROI, {Variant(axis), Variant(roi)});
}

SCODE CProfilerAutomation::ObAsGetBeamEllipticity(std::int16_t selector, float* value)
{
    return Call(*this, M::GetBeamEllipticity, {Variant(selector), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetBeamIrradiance(std::int16_t axis, std::int16_t roi, float* value)
{
    return Call(*this, M::GetBeamIrradiance, {Variant(axis), Variant(roi), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetBeamWidth4SigmaRatio(std::int16_t selector, float* value)
{
    return Call(*this, M::GetBeamWidth4SigmaRatio, {Variant(selector), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetBeamWidthRatio(std::int16_t selector, float clipPercent,
                                                 float* value)
{
    return Call(*this, M::GetBeamWidthRatio,
                {Variant(selector), Variant(clipPercent), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetCentroidSeparation(std::int16_t first, std::int16_t second,
                                                     float* value)
{
    return Call(*this, M::GetCentroidSeparation,
                {Variant(first), Variant(second), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetDivergenceMethod(std::int16_t* method, float* first,
                                                   float* second)
{
    return Call(*this, M::GetDivergenceMethod,
                {Variant::Ref(method), Variant::Ref(first), Variant::Ref(second)});
}

SCODE CProfilerAutomation::ObAsGetDivergenceParameter(std::int16_t first, std::int16_t second,
                                                      float* value)
{
    return Call(*this, M::GetDivergenceParameter,
                {Variant(first), Variant(second), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetGaussianFit(std::int16_t axis, std::int16_t roi, float* first,
                                              float* second)
{
    return Call(*this, M::GetGaussianFit,
                {Variant(axis), Variant(roi), Variant::Ref(first), Variant::Ref(second)});
}

SCODE CProfilerAutomation::ObAsGetMaxSamplingResolution(float* resolution)
{
    return Call(*this, M::GetMaxSamplingResolution, {Variant::Ref(resolution)});
}

// The measured value goes to the caller only and does not change the frequency used for time
// limits.
SCODE CProfilerAutomation::ObAsGetMeasuredRotationFreq(float* hertz)
{
    return Call(*this, M::GetMeasuredRotationFreq, {Variant::Ref(hertz)});
}

SCODE CProfilerAutomation::ObAsGetNumPwrCalibrations(std::int16_t* count)
{
    return Call(*this, M::GetNumPwrCalibrations, {Variant::Ref(count)});
}

SCODE CProfilerAutomation::ObAsGetPeakPosition(std::int16_t axis, std::int16_t roi, float* position)
{
    return Call(*this, M::GetPeakPosition, {Variant(axis), Variant(roi), Variant::Ref(position)});
}

SCODE CProfilerAutomation::ObAsGetPeakSeparation(std::int16_t first, std::int16_t second,
                                                 float* value)
{
    return Call(*this, M::GetPeakSeparation,
                {Variant(first), Variant(second), Variant::Ref(value)});
}

SCODE CProfilerAutomation::ObAsGetPower(std::int16_t selector, float* power)
{
    return Call(*this, M::GetPower, {Variant(selector), Variant::Ref(power)});
}

SCODE CProfilerAutomation::ObAsGetPowerCalibration(std::int16_t index, Variant* calibration)
{
    return Call(*this, M::GetPowerCalibration, {Variant(index), Variant::Ref(calibration)});
}

SCODE CProfilerAutomation::ObAsGetSelectedParameters(std::int32_t* mask)
{
    return Call(*this, M::GetSelectedParameters, {Variant::Ref(mask)});
}

SCODE CProfilerAutomation::ObAsGetTotalPower(float* power)
{
    return Call(*this, M::GetTotalPower, {Variant::Ref(power)});
}

SCODE CProfilerAutomation::ObAsGetUserClipLevel1(float* percent)
{
    return Call(*this, M::GetUserClipLevel1, {Variant::Ref(percent)});
}

SCODE CProfilerAutomation::ObAsGetUserClipLevel2(float* percent)
{
    return Call(*this, M::GetUserClipLevel2, {Variant::Ref(percent)});
}

SCODE CProfilerAutomation::ObAsIsSignalSaturated(std::int16_t axis, BOOL* saturated)
{
    return Call(*this, M::IsSignalSaturated, {Variant(axis), Variant::RefBool(saturated)});
}

// Takes no arguments but is given the time of several profile reads' worth of waiting, as it
// shares their case in CallTimeLimit.
SCODE CProfilerAutomation::ObAsRecompute()
{
    return Call(*this, M::Recompute);
}

SCODE CProfilerAutomation::ObAsSetDivergenceMethod(std::int16_t method, float first, float second)
{
    return Call(*this, M::SetDivergenceMethod, {Variant(method), Variant(first), Variant(second)});
}

SCODE CProfilerAutomation::ObAsSetUserClipLevel1(float percent)
{
    return Call(*this, M::SetUserClipLevel1, {Variant(percent)});
}

SCODE CProfilerAutomation::ObAsSetUserClipLevel2(float percent)
{
    return Call(*this, M::SetUserClipLevel2, {Variant(percent)});
}

SCODE CProfilerAutomation::ObAsUpdateROI(std::int16_t axis, std::int16_t roi, float start,
                                         float end, BOOL flag)
{
    return Call(*this, M::UpdateROI,
                {Variant(axis), Variant(roi), Variant(start), Variant(end), Variant::Bool(flag)});
}

// Property accessors return the value itself, so a failure can reach the caller only as an
// exception. Code that uses them needs a COleException handler even though there is no status to
// check.
BOOL CProfilerAutomation::GetObAsDataAcquisition()
{
    return Get(*this, M::DataAcquisition).GetBool();
}
// Variant::Bool is needed because a BOOL handed to the ordinary constructor would look like an
// integer. The same holds for the other switches below.
void CProfilerAutomation::SetObAsDataAcquisition(BOOL on)
{
    Put(*this, M::DataAcquisition, Variant::Bool(on));
}
BOOL CProfilerAutomation::GetObAsPulsedMode()
{
    return Get(*this, M::PulsedMode).GetBool();
}
void CProfilerAutomation::SetObAsPulsedMode(BOOL on)
{
    Put(*this, M::PulsedMode, Variant::Bool(on));
}
BOOL CProfilerAutomation::GetObAsShowWindow()
{
    return Get(*this, M::ShowWindow).GetBool();
}
void CProfilerAutomation::SetObAsShowWindow(BOOL shown)
{
    Put(*this, M::ShowWindow, Variant::Bool(shown));
}
BOOL CProfilerAutomation::GetObAsTrackGain()
{
    return Get(*this, M::TrackGain).GetBool();
}
void CProfilerAutomation::SetObAsTrackGain(BOOL on)
{
    Put(*this, M::TrackGain, Variant::Bool(on));
}
BOOL CProfilerAutomation::GetObAsTrackFilter()
{
    return Get(*this, M::TrackFilter).GetBool();
}
void CProfilerAutomation::SetObAsTrackFilter(BOOL on)
{
    Put(*this, M::TrackFilter, Variant::Bool(on));
}
BOOL CProfilerAutomation::GetObAsAutoROI()
{
    return Get(*this, M::AutoROI).GetBool();
}
void CProfilerAutomation::SetObAsAutoROI(BOOL on)
{
    Put(*this, M::AutoROI, Variant::Bool(on));
}
BOOL CProfilerAutomation::GetObAsMultiROIMode()
{
    return Get(*this, M::MultiROIMode).GetBool();
}
void CProfilerAutomation::SetObAsMultiROIMode(BOOL on)
{
    Put(*this, M::MultiROIMode, Variant::Bool(on));
}

// Declared as a 16-bit integer, hence GetI2; the setter's std::int16_t parameter keeps the variant
// it builds at the same width.
std::int16_t CProfilerAutomation::GetObAsGaussFitMethod()
{
    return Get(*this, M::GaussFitMethod).GetI2();
}

void CProfilerAutomation::SetObAsGaussFitMethod(std::int16_t method)
{
    Put(*this, M::GaussFitMethod, Variant(method));
}

// Read as a 4-byte float. Changing the parameter or return type to double would no longer agree
// with GetR4 and the float variant sent by the setter.
float CProfilerAutomation::GetObAsMagnificationFactor()
{
    return Get(*this, M::MagnificationFactor).GetR4();
}

void CProfilerAutomation::SetObAsMagnificationFactor(float factor)
{
    Put(*this, M::MagnificationFactor, Variant(factor));
}

float CProfilerAutomation::GetObAsRailLength()
{
    return Get(*this, M::RailLength).GetR4();
}

void CProfilerAutomation::SetObAsRailLength(float length)
{
    Put(*this, M::RailLength, Variant(length));
}

} // namespace zel
