#pragma once
// The profiler application's automation interface ("Tamrel-Orbelant") declared once: every
// member's name, kind, argument types (by value or by reference) and result or property type.
// The client checks each call it makes against it; the bench's profiler service, the tests'
// fakes and the benchmarks build their member tables from it, so the two sides cannot drift
// apart. Methods return the server's 32-bit status as VT_ERROR.
#include "platform/automation/DispatchTable.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zel {

// Methods first (those the system uses, then the others), then the properties.
enum class ProfilerMember : std::size_t {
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
    DataAcquisition,
    PulsedMode,
    ShowWindow,
    TrackGain,
    TrackFilter,
    AutoROI,
    MultiROIMode,
    GaussFitMethod,
    MagnificationFactor,
    RailLength,
    Count
};

inline constexpr std::size_t kProfilerMemberCount = static_cast<std::size_t>(ProfilerMember::Count);

struct ProfilerMemberDeclaration {
    ProfilerMember member;
    const char* name;
    DispatchMemberKind kind;
    std::vector<VARTYPE> parameters; // methods only
    VARTYPE type;                    // VT_ERROR for methods; the property's type
};

// The declarations in the order of ProfilerMember.
const std::vector<ProfilerMemberDeclaration>& ProfilerInterface();
const ProfilerMemberDeclaration& Declaration(ProfilerMember member);

// The DISPID a server of this interface gives the member (the client looks it up by name).
DISPID ProfilerDispid(ProfilerMember member);

// A member table entry for a declared method or property with its server-side handlers.
DispatchMember DeclaredMethod(ProfilerMember member, DispatchMember::MethodHandler handler);
DispatchMember DeclaredProperty(ProfilerMember member, DispatchMember::Getter get,
                                DispatchMember::Setter put);

// Raises std::logic_error unless `args` are exactly the declared parameter types of `member`
// (count, by-value type, by-reference base type).
void CheckArguments(ProfilerMember member, const std::vector<Variant>& args);

} // namespace zel
