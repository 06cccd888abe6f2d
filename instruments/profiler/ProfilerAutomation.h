#pragma once
// The client of the profiler application's automation object ("Tamrel-Orbelant"): one typed
// wrapper per operation and property, reached by late binding. Each wrapper looks its member's
// dispatch identifier up by name the first time it is used in this process and keeps it in a
// process-wide cache of its own (a property's getter and setter apart); the caches outlive every
// connection. Relies on the dispatch driver of the automation layer; failed look-ups and
// invocations raise COleException (or COleDispatchException), which the callers catch.
//
// No call waits for ever: each one may take what its operation can take at the head's rotation
// frequency (CallTimeLimit), and a profiler that has not answered by then fails the call with
// RPC_E_TIMEOUT ("did not answer within ..."). The frequency is the last one set or read
// through this client; until then the slowest head's.
#include "instruments/profiler/ProfilerInterface.h"
#include "platform/automation/DispatchDriver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zel {

// Every method returns the server's 32-bit status: 0 success, anything else failure. Axis
// arguments are 0 for X and 1 for Y. Pointer arguments are the server's outputs.
class CProfilerAutomation : public COleDispatchDriver {
public:
    using COleDispatchDriver::COleDispatchDriver;

    // What every call may take on top of its operation: the transport and a busy profiler
    // application.
    static constexpr std::chrono::milliseconds kAnswerMargin{3000};
    // A profile read, a width or centroid of the latest profile: the revolution under way and
    // the next one.
    static constexpr double kProfileRevolutions = 2.0;
    // Beam finding steps through gains and filters, a revolution or more each.
    static constexpr double kBeamFindingRevolutions = 40.0;
    // A change of the drum's speed (rotation frequency, pulsed mode, sampling) or starting the
    // acquisition: the drum settles at its new speed.
    static constexpr std::chrono::milliseconds kSpeedChange{5000};

    // The longest a call of `member` (a property's put when `put`) may wait for its answer at
    // `rotationHz`; frequencies below 1 Hz or not finite count as 1 Hz.
    static std::chrono::milliseconds CallTimeLimit(ProfilerMember member, bool put,
                                                   float rotationHz);
    // The rotation frequency the limits are reckoned with.
    float RotationFrequencyForLimits() const;

    // Methods the system uses.
    SCODE ObAsAutoFindForZel();
    SCODE ObAsGetApertureLimits(std::int16_t axis, float* start, float* end);
    SCODE ObAsGetNumberOfROIs(std::int16_t axis, std::int16_t* count);
    SCODE ObAsGetROI(std::int16_t axis, std::int16_t roi, float* start, float* end, BOOL* flag);
    // `data` and `positions` are passed by reference; the server may replace what they hold.
    SCODE ObAsReadProfile(std::int16_t axis, float start, float end, std::int16_t step,
                          Variant* data, Variant* positions);
    SCODE ObAsGetBeamWidth(std::int16_t axis, std::int16_t roi, float clipPercent, float* width);
    SCODE ObAsGetBeamWidth4Sigma(std::int16_t axis, std::int16_t roi, float* width);
    SCODE ObAsGetCentroidPosition(std::int16_t axis, std::int16_t roi, float* centroid);
    SCODE ObAsGetGain(std::int16_t axis, std::int16_t* gain);
    SCODE ObAsSetGain(std::int16_t axis, std::int16_t gain);
    SCODE ObAsGetFilter(std::int16_t axis, float* filter);
    SCODE ObAsSetFilter(std::int16_t axis, float filter);
    SCODE ObAsGetSamplingResolution(std::int16_t axis, float* resolution);
    SCODE ObAsSetSamplingResolution(float resolution);
    SCODE ObAsGetRotationFrequency(float* hertz);
    SCODE ObAsSetRotationFrequency(float hertz);
    SCODE ObAsGetPulseFrequency(float* frequency);
    SCODE ObAsSetPulseFrequency(float frequency);
    SCODE ObAsSelectParameters(std::int32_t mask);
    SCODE ObAsGetHeadCapabilities(std::int32_t which, Variant* values);
    SCODE ObAsGetNumDevices(std::int16_t* count);
    // Asks ObAsGetNumDevices for the count (status ignored), then reads the serial numbers into
    // `serials`, of which at most `capacity` are written, and never more than the server's array
    // holds. `count` is the server's count, which may exceed `capacity`; a negative count is
    // taken as 0.
    SCODE ObAsGetDeviceList(std::uint32_t* serials, std::size_t capacity, std::int16_t* count);
    SCODE ObAsGetDeviceID(std::int16_t* id);
    SCODE ObAsSetDeviceID(std::int16_t index);

    // Methods the system does not call; the argument types are the server's, their meaning is
    // the profiler's own.
    SCODE ObAsAcquireSync1Rev();
    SCODE ObAsAddROI(std::int16_t axis, float start, float end, BOOL flag);
    SCODE ObAsDeleteROI(std::int16_t axis, std::int16_t roi);
    SCODE ObAsGetBeamEllipticity(std::int16_t selector, float* value);
    SCODE ObAsGetBeamIrradiance(std::int16_t axis, std::int16_t roi, float* value);
    SCODE ObAsGetBeamWidth4SigmaRatio(std::int16_t selector, float* value);
    SCODE ObAsGetBeamWidthRatio(std::int16_t selector, float clipPercent, float* value);
    SCODE ObAsGetCentroidSeparation(std::int16_t first, std::int16_t second, float* value);
    SCODE ObAsGetDivergenceMethod(std::int16_t* method, float* first, float* second);
    SCODE ObAsGetDivergenceParameter(std::int16_t first, std::int16_t second, float* value);
    SCODE ObAsGetGaussianFit(std::int16_t axis, std::int16_t roi, float* first, float* second);
    SCODE ObAsGetMaxSamplingResolution(float* resolution);
    SCODE ObAsGetMeasuredRotationFreq(float* hertz);
    SCODE ObAsGetNumPwrCalibrations(std::int16_t* count);
    SCODE ObAsGetPeakPosition(std::int16_t axis, std::int16_t roi, float* position);
    SCODE ObAsGetPeakSeparation(std::int16_t first, std::int16_t second, float* value);
    SCODE ObAsGetPower(std::int16_t selector, float* power);
    SCODE ObAsGetPowerCalibration(std::int16_t index, Variant* calibration);
    SCODE ObAsGetSelectedParameters(std::int32_t* mask);
    SCODE ObAsGetTotalPower(float* power);
    SCODE ObAsGetUserClipLevel1(float* percent);
    SCODE ObAsGetUserClipLevel2(float* percent);
    SCODE ObAsIsSignalSaturated(std::int16_t axis, BOOL* saturated);
    SCODE ObAsRecompute();
    SCODE ObAsSetDivergenceMethod(std::int16_t method, float first, float second);
    SCODE ObAsSetUserClipLevel1(float percent);
    SCODE ObAsSetUserClipLevel2(float percent);
    SCODE ObAsUpdateROI(std::int16_t axis, std::int16_t roi, float start, float end, BOOL flag);

    // Properties.
    BOOL GetObAsDataAcquisition();
    void SetObAsDataAcquisition(BOOL on);
    BOOL GetObAsPulsedMode();
    void SetObAsPulsedMode(BOOL on);
    BOOL GetObAsShowWindow();
    void SetObAsShowWindow(BOOL shown);
    BOOL GetObAsTrackGain();
    void SetObAsTrackGain(BOOL on);
    BOOL GetObAsTrackFilter();
    void SetObAsTrackFilter(BOOL on);
    BOOL GetObAsAutoROI();
    void SetObAsAutoROI(BOOL on);
    BOOL GetObAsMultiROIMode();
    void SetObAsMultiROIMode(BOOL on);
    std::int16_t GetObAsGaussFitMethod();
    void SetObAsGaussFitMethod(std::int16_t method);
    float GetObAsMagnificationFactor();
    void SetObAsMagnificationFactor(float factor);
    float GetObAsRailLength();
    void SetObAsRailLength(float length);

    // Looks `name` up on the attached object into `*cache`. Raises COleException with the
    // failing code; the cache then stays 0.
    void GetDispID(const char* name, DISPID* cache) const;

    // Test support only: forgets every cached dispatch identifier, so that a test can watch the
    // first look-ups again. The program never calls it.
    static void ResetDispIdCachesForTesting();

private:
    float m_fRotationHz = 0.0f; // not known yet
};

} // namespace zel
