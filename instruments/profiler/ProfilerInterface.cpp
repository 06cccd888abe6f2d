/*
 * Declares the profiler's automation interface once, as a table of member names, kinds, parameter
 * types and result types, and derives the rest from it. ProfilerInterface builds the table on
 * first use and checks that it follows the order of the ProfilerMember values, because Declaration
 * uses a member's value as the index. DeclaredMethod and DeclaredProperty join an entry with the
 * caller's handlers into a dispatch member, and CheckArguments holds an actual argument list
 * against an entry. A mismatch is raised as std::logic_error, not as an automation error.
 */
#include "instruments/profiler/ProfilerInterface.h"

#include <stdexcept>

namespace zel {
namespace {

// These four are values passed into the profiler. CheckArguments demands exactly the declared
// type, so an integer offered for a kR4 parameter does not pass.
constexpr VARTYPE kI2 = VT_I2;
constexpr VARTYPE kI4 = VT_I4;
constexpr VARTYPE kR4 = VT_R4;
constexpr VARTYPE kBool = VT_BOOL;
// The Out types carry VT_BYREF: the argument is the address of a variable that receives the
// answer. VT_BYREF is 0x4000 and VT_I2 is 2, so kI2Out is 0x4002.
constexpr VARTYPE kI2Out = VT_BYREF | VT_I2;
constexpr VARTYPE kI4Out = VT_BYREF | VT_I4;
constexpr VARTYPE kR4Out = VT_BYREF | VT_R4;
constexpr VARTYPE kBoolOut = VT_BYREF | VT_BOOL;
// A reference to a whole variant, used where the answer is an array, such as a profile, whose
// length the declaration does not fix.
constexpr VARTYPE kVariantRef = VT_BYREF | VT_VARIANT;

// The position of an entry matters: entry i must belong to the member with value i, or
// ProfilerInterface refuses the table. A new member therefore goes to the same place here and in
// ProfilerMember, and the members after it get new DISPIDs.
std::vector<ProfilerMemberDeclaration> Declarations()
{
    // A method's type is VT_ERROR, the status it returns, so its results travel through the
    // reference parameters: ObAsGetGain takes the axis as kI2 and writes the gain to kI2Out, and
    // ObAsReadProfile takes four plain values and two variants for its answer. A property has an
    // empty parameter list, and its type is that of its value, for example VT_BOOL for
    // ObAsPulsedMode and VT_R4 for ObAsRailLength.
    return {
        {ProfilerMember::AutoFindForZel,
         "ObAsAutoFindForZel",
         DispatchMemberKind::Method,
         {},
         VT_ERROR},
        {ProfilerMember::GetApertureLimits,
         "ObAsGetApertureLimits",
         DispatchMemberKind::Method,
         {kI2, kR4Out, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetNumberOfROIs,
         "ObAsGetNumberOfROIs",
         DispatchMemberKind::Method,
         {kI2, kI2Out},
         VT_ERROR},
        {ProfilerMember::GetROI,
         "ObAsGetROI",
         DispatchMemberKind::Method,
         {kI2, kI2, kR4Out, kR4Out, kBoolOut},
         VT_ERROR},
        {ProfilerMember::ReadProfile,
         "ObAsReadProfile",
         DispatchMemberKind::Method,
         {kI2, kR4, kR4, kI2, kVariantRef, kVariantRef},
         VT_ERROR},
        {ProfilerMember::GetBeamWidth,
         "ObAsGetBeamWidth",
         DispatchMemberKind::Method,
         {kI2, kI2, kR4, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetBeamWidth4Sigma,
         "ObAsGetBeamWidth4Sigma",
         DispatchMemberKind::Method,
         {kI2, kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetCentroidPosition,
         "ObAsGetCentroidPosition",
         DispatchMemberKind::Method,
         {kI2, kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetGain,
         "ObAsGetGain",
         DispatchMemberKind::Method,
         {kI2, kI2Out},
         VT_ERROR},
        {ProfilerMember::SetGain, "ObAsSetGain", DispatchMemberKind::Method, {kI2, kI2}, VT_ERROR},
        {ProfilerMember::GetFilter,
         "ObAsGetFilter",
         DispatchMemberKind::Method,
         {kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::SetFilter,
         "ObAsSetFilter",
         DispatchMemberKind::Method,
         {kI2, kR4},
         VT_ERROR},
        {ProfilerMember::GetSamplingResolution,
         "ObAsGetSamplingResolution",
         DispatchMemberKind::Method,
         {kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::SetSamplingResolution,
         "ObAsSetSamplingResolution",
         DispatchMemberKind::Method,
         {kR4},
         VT_ERROR},
        {ProfilerMember::GetRotationFrequency,
         "ObAsGetRotationFrequency",
         DispatchMemberKind::Method,
         {kR4Out},
         VT_ERROR},
        {ProfilerMember::SetRotationFrequency,
         "ObAsSetRotationFrequency",
         DispatchMemberKind::Method,
         {kR4},
         VT_ERROR},
        {ProfilerMember::GetPulseFrequency,
         "ObAsGetPulseFrequency",
         DispatchMemberKind::Method,
         {kR4Out},
         VT_ERROR},
        {ProfilerMember::SetPulseFrequency,
         "ObAsSetPulseFrequency",
         DispatchMemberKind::Method,
         {kR4},
         VT_ERROR},
        {ProfilerMember::SelectParameters,
         "ObAsSelectParameters",
         DispatchMemberKind::Method,
         {kI4},
         VT_ERROR},
        {ProfilerMember::GetHeadCapabilities,
         "ObAsGetHeadCapabilities",
         DispatchMemberKind::Method,
         {kI4, kVariantRef},
         VT_ERROR},
        {ProfilerMember::GetNumDevices,
         "ObAsGetNumDevices",
         DispatchMemberKind::Method,
         {kI2Out},
         VT_ERROR},
        {ProfilerMember::GetDeviceList,
         "ObAsGetDeviceList",
         DispatchMemberKind::Method,
         {kVariantRef},
         VT_ERROR},
        {ProfilerMember::GetDeviceID,
         "ObAsGetDeviceID",
         DispatchMemberKind::Method,
         {kI2Out},
         VT_ERROR},
        {ProfilerMember::SetDeviceID,
         "ObAsSetDeviceID",
         DispatchMemberKind::Method,
         {kI2},
         VT_ERROR},
        {ProfilerMember::AcquireSync1Rev,
         "ObAsAcquireSync1Rev",
         DispatchMemberKind::Method,
         {},
         VT_ERROR},
        {ProfilerMember::AddROI,
         "ObAsAddROI",
         DispatchMemberKind::Method,
         {kI2, kR4, kR4, kBool},
         VT_ERROR},
        {ProfilerMember::DeleteROI,
         "ObAsDeleteROI",
         DispatchMemberKind::Method,
         {kI2, kI2},
         VT_ERROR},
        {ProfilerMember::GetBeamEllipticity,
         "ObAsGetBeamEllipticity",
         DispatchMemberKind::Method,
         {kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetBeamIrradiance,
         "ObAsGetBeamIrradiance",
         DispatchMemberKind::Method,
         {kI2, kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetBeamWidth4SigmaRatio,
         "ObAsGetBeamWidth4SigmaRatio",
         DispatchMemberKind::Method,
         {kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetBeamWidthRatio,
         "ObAsGetBeamWidthRatio",
         DispatchMemberKind::Method,
         {kI2, kR4, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetCentroidSeparation,
         "ObAsGetCentroidSeparation",
         DispatchMemberKind::Method,
         {kI2, kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetDivergenceMethod,
         "ObAsGetDivergenceMethod",
         DispatchMemberKind::Method,
         {kI2Out, kR4Out, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetDivergenceParameter,
         "ObAsGetDivergenceParameter",
         DispatchMemberKind::Method,
         {kI2, kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetGaussianFit,
         "ObAsGetGaussianFit",
         DispatchMemberKind::Method,
         {kI2, kI2, kR4Out, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetMaxSamplingResolution,
         "ObAsGetMaxSamplingResolution",
         DispatchMemberKind::Method,
         {kR4Out},
         VT_ERROR},
        {ProfilerMember::GetMeasuredRotationFreq,
         "ObAsGetMeasuredRotationFreq",
         DispatchMemberKind::Method,
         {kR4Out},
         VT_ERROR},
        {ProfilerMember::GetNumPwrCalibrations,
         "ObAsGetNumPwrCalibrations",
         DispatchMemberKind::Method,
         {kI2Out},
         VT_ERROR},
        {ProfilerMember::GetPeakPosition,
         "ObAsGetPeakPosition",
         DispatchMemberKind::Method,
         {kI2, kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetPeakSeparation,
         "ObAsGetPeakSeparation",
         DispatchMemberKind::Method,
         {kI2, kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetPower,
         "ObAsGetPower",
         DispatchMemberKind::Method,
         {kI2, kR4Out},
         VT_ERROR},
        {ProfilerMember::GetPowerCalibration,
         "ObAsGetPowerCalibration",
         DispatchMemberKind::Method,
         {kI2, kVariantRef},
         VT_ERROR},
        {ProfilerMember::GetSelectedParameters,
         "ObAsGetSelectedParameters",
         DispatchMemberKind::Method,
         {kI4Out},
         VT_ERROR},
        {ProfilerMember::GetTotalPower,
         "ObAsGetTotalPower",
         DispatchMemberKind::Method,
         {kR4Out},
         VT_ERROR},
        {ProfilerMember::GetUserClipLevel1,
         "ObAsGetUserClipLevel1",
         DispatchMemberKind::Method,
         {kR4Out},
         VT_ERROR},
        {ProfilerMember::GetUserClipLevel2,
         "ObAsGetUserClipLevel2",
         DispatchMemberKind::Method,
         {kR4Out},
         VT_ERROR},
        {ProfilerMember::IsSignalSaturated,
         "ObAsIsSignalSaturated",
         DispatchMemberKind::Method,
         {kI2, kBoolOut},
         VT_ERROR},
        {ProfilerMember::Recompute, "ObAsRecompute", DispatchMemberKind::Method, {}, VT_ERROR},
        {ProfilerMember::SetDivergenceMethod,
         "ObAsSetDivergenceMethod",
         DispatchMemberKind::Method,
         {kI2, kR4, kR4},
         VT_ERROR},
        {ProfilerMember::SetUserClipLevel1,
         "ObAsSetUserClipLevel1",
         DispatchMemberKind::Method,
         {kR4},
         VT_ERROR},
        {ProfilerMember::SetUserClipLevel2,
         "ObAsSetUserClipLevel2",
         DispatchMemberKind::Method,
         {kR4},
         VT_ERROR},
        {ProfilerMember::UpdateROI,
         "ObAsUpdateROI",
         DispatchMemberKind::Method,
         {kI2, kI2, kR4, kR4, kBool},
         VT_ERROR},
        {ProfilerMember::DataAcquisition,
         "ObAsDataAcquisition",
         DispatchMemberKind::Property,
         {},
         VT_BOOL},
        {ProfilerMember::PulsedMode, "ObAsPulsedMode", DispatchMemberKind::Property, {}, VT_BOOL},
        {ProfilerMember::ShowWindow, "ObAsShowWindow", DispatchMemberKind::Property, {}, VT_BOOL},
        {ProfilerMember::TrackGain, "ObAsTrackGain", DispatchMemberKind::Property, {}, VT_BOOL},
        {ProfilerMember::TrackFilter, "ObAsTrackFilter", DispatchMemberKind::Property, {}, VT_BOOL},
        {ProfilerMember::AutoROI, "ObAsAutoROI", DispatchMemberKind::Property, {}, VT_BOOL},
        {ProfilerMember::MultiROIMode,
         "ObAsMultiROIMode",
         DispatchMemberKind::Property,
         {},
         VT_BOOL},
        {ProfilerMember::GaussFitMethod,
         "ObAsGaussFitMethod",
         DispatchMemberKind::Property,
         {},
         VT_I2},
        {ProfilerMember::MagnificationFactor,
         "ObAsMagnificationFactor",
         DispatchMemberKind::Property,
         {},
         VT_R4},
        {ProfilerMember::RailLength, "ObAsRailLength", DispatchMemberKind::Property, {}, VT_R4},
    };
}

} // namespace

// Hands out the one shared table. It is not changed after it is built, so the references that
// Declaration returns into it stay valid until the program shuts down.
const std::vector<ProfilerMemberDeclaration>& ProfilerInterface()
{
    // Built on the first call; the language makes concurrent first calls wait. If the check
    // throws, the static stays uninitialised and the next call builds and checks the table again.
    static const std::vector<ProfilerMemberDeclaration> declarations = [] {
        std::vector<ProfilerMemberDeclaration> d = Declarations();
        for (std::size_t i = 0; i < d.size(); ++i) {
            // Were entries 2 and 3 exchanged, the one at i = 2 would carry value 3 and the check
            // would throw, before a caller could get the parameters of the wrong member. An entry
            // left out in the middle shows up the same way.
            if (static_cast<std::size_t>(d[i].member) != i) {
                throw std::logic_error("profiler interface declared out of order");
            }
        }
        return d;
    }();
    return declarations;
}

const ProfilerMemberDeclaration& Declaration(ProfilerMember member)
{
    // The order check makes the value usable as an index; at() raises std::out_of_range for a
    // value beyond the end of the table.
    return ProfilerInterface().at(static_cast<std::size_t>(member));
}

// Derives the dispatch identifier from the enumeration: AutoFindForZel has value 0 and gets DISPID
// 1, GetROI has value 3 and gets 4. The added 1 keeps 0 free, which automation reserves as
// DISPID_VALUE for an object's default member. Reordering ProfilerMember changes these numbers.
DISPID ProfilerDispid(ProfilerMember member)
{
    return static_cast<DISPID>(member) + 1;
}

// Name, DISPID, parameter types and result type come from the table, so the caller supplies only
// the handler and cannot give a signature that departs from the declaration.
DispatchMember DeclaredMethod(ProfilerMember member, DispatchMember::MethodHandler handler)
{
    const ProfilerMemberDeclaration& d = Declaration(member);
    if (d.kind != DispatchMemberKind::Method) {
        throw std::logic_error(std::string(d.name) + " is a property");
    }
    return DispatchMember::Method(d.name, ProfilerDispid(member), d.parameters, d.type,
                                  std::move(handler));
}

DispatchMember DeclaredProperty(ProfilerMember member, DispatchMember::Getter get,
                                DispatchMember::Setter put)
{
    const ProfilerMemberDeclaration& d = Declaration(member);
    // The counterpart of the check in DeclaredMethod; a method's VT_ERROR would otherwise be taken
    // for the type of a property value.
    if (d.kind != DispatchMemberKind::Property) {
        throw std::logic_error(std::string(d.name) + " is a method");
    }
    return DispatchMember::Property(d.name, ProfilerDispid(member), d.type, std::move(get),
                                    std::move(put));
}

// Compares the arguments with the declaration without converting them, and simply returns when
// they agree. They are expected in declaration order, first parameter first, as args[i] is held
// against parameters[i].
void CheckArguments(ProfilerMember member, const std::vector<Variant>& args)
{
    const ProfilerMemberDeclaration& d = Declaration(member);
    // Different counts settle the matter at once: the loop does not start when same is false, so
    // parameters[i] is not read past its end.
    bool same = args.size() == d.parameters.size();
    for (std::size_t i = 0; same && i < args.size(); ++i) {
        const VARTYPE declared = d.parameters[i];
        const bool byRef = (declared & VT_BYREF) != 0;
        // Both sides must agree on by reference or by value before the types count. For kI2Out,
        // 0x4002, the mask removes VT_BYREF and leaves 2 to compare with the argument's base type;
        // a by-value type is compared as it is. A VT_I4 given for kI2 fails (3 against 2), and so
        // does a plain VT_I2 given for kI2Out.
        same = args[i].IsByRef() == byRef &&
               (byRef ? args[i].BaseType() == (declared & VT_TYPEMASK) : args[i].vt() == declared);
    }
    if (!same) {
        throw std::logic_error(std::string("arguments of ") + d.name +
                               " differ from its declaration");
    }
}

} // namespace zel
