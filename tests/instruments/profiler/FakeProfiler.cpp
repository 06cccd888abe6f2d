/*
 * Builds a scripted automation object whose dispatch table is generated from the client's own
 * member declarations, so both sides agree on names and types. The constructor hands the base a
 * table of handlers, then fills in the property values; the handlers read the fake's public fields
 * only when called, which lets a test change them between calls. A call enters at Invoke, which
 * logs it, checks its types and applies the fault switches before DispatchTable runs the handler.
 * Outputs go back through by-reference arguments, and a method's own answer is an error Variant
 * holding its status.
 */
#include "tests/instruments/profiler/FakeProfiler.h"

#include "instruments/profiler/ProfilerInterface.h"
#include "platform/automation/OleException.h"
#include "platform/automation/SafeArray.h"

#include <algorithm>
#include <cmath>

namespace zel::test {
namespace {

using Args = std::vector<Variant>;
using Handler = DispatchMember::MethodHandler;

// A method's answer is its status code wrapped as an error Variant: 0 for success, 1 where the
// fake itself declines, as for a device index out of range.
Variant Status(SCODE s = 0)
{
    return Variant::Error(s);
}

struct PropertySpec {
    const char* name;
    Variant initial;
};

// The names must match the declared ones exactly, since getters look values up by name. The type
// of each initial value matters too: the int16_t cast yields a 16-bit Variant where a plain 0
// would not.
std::vector<PropertySpec> Properties()
{
    return {
        {"ObAsDataAcquisition", Variant::Bool(FALSE)},
        {"ObAsPulsedMode", Variant::Bool(FALSE)},
        {"ObAsShowWindow", Variant::Bool(TRUE)},
        {"ObAsTrackGain", Variant::Bool(FALSE)},
        {"ObAsTrackFilter", Variant::Bool(FALSE)},
        {"ObAsAutoROI", Variant::Bool(FALSE)},
        {"ObAsMultiROIMode", Variant::Bool(TRUE)},
        {"ObAsGaussFitMethod", Variant(std::int16_t(0))},
        {"ObAsMagnificationFactor", Variant(1.0f)},
        {"ObAsRailLength", Variant(500.0f)},
    };
}

// Writes the zero of its type into every reference (the unused members).
Variant ZeroOutputs(const Args& args)
{
    // By-value inputs are skipped. A reference to a type outside the four cases keeps whatever the
    // client put in it.
    for (const Variant& a : args) {
        if (!a.IsByRef()) {
            continue;
        }
        switch (a.BaseType()) {
        case VT_I2:
            a.WriteThrough(Variant(std::int16_t(0)));
            break;
        case VT_I4:
            a.WriteThrough(Variant(std::int32_t(0)));
            break;
        case VT_R4:
            a.WriteThrough(Variant(0.0f));
            break;
        case VT_BOOL:
            a.WriteThrough(Variant::Bool(FALSE));
            break;
        default:
            break;
        }
    }
    return Status();
}

// The lower bound is 0, so element i of the vector is element i of the array.
SafeArray FloatArray(const std::vector<float>& values)
{
    SafeArray array(VT_R4, static_cast<ULONG>(values.size()), 0);
    std::copy(values.begin(), values.end(), array.Data<float>());
    return array;
}

// Runs while the base class is being constructed, before the fake's own fields exist. It may
// therefore only bind a reference to the fake; reading a field here, outside a handler, would
// touch an object not yet built.
std::vector<DispatchMember> BuildMembers(FakeProfiler* self)
{
    FakeProfiler& f = *self;
    std::map<std::string, Handler> handlers;
    handlers["ObAsGetApertureLimits"] = [&f](const Args& a) {
        const int axis = a[0].GetI2();
        a[1].WriteThrough(Variant(f.apertureStart[axis]));
        a[2].WriteThrough(Variant(f.apertureEnd[axis]));
        return Status();
    };
    handlers["ObAsGetNumberOfROIs"] = [&f](const Args& a) {
        a[1].WriteThrough(Variant(f.roiCount[a[0].GetI2()]));
        return Status();
    };
    // The argument a[1] is not looked at: whatever it holds, the answer is the single ROI kept per
    // axis.
    handlers["ObAsGetROI"] = [&f](const Args& a) {
        const int axis = a[0].GetI2();
        a[2].WriteThrough(Variant(f.roiStart[axis]));
        a[3].WriteThrough(Variant(f.roiEnd[axis]));
        a[4].WriteThrough(Variant::Bool(TRUE));
        return Status();
    };
    // The end position is only recorded. The number of samples comes from fullSamples and the
    // step, whatever range was asked for.
    handlers["ObAsReadProfile"] = [&f](const Args& a) {
        const int axis = a[0].GetI2();
        const float start = a[1].GetR4();
        // The clamp keeps a step of 0 or less from dividing by zero below; profileReads still
        // records the step as it was sent.
        const int step = std::max<int>(1, a[3].GetI2());
        f.profileReads.push_back({axis, start, a[2].GetR4(), a[3].GetI2()});
        // Rounds up, so a last partial step still gives a sample: 4000 samples at step 3 give
        // (4000 + 2) / 3 = 1334.
        const int n = (f.fullSamples[axis] + step - 1) / step;
        std::vector<float> data(n);
        for (int i = 0; i < n; ++i) {
            data[i] = FakeProfiler::Amplitude(axis, i);
        }
        // The two arrays can differ in length on purpose: a shortfall of 1 gives 3999 positions
        // for 4000 samples, one of -1 gives 4001. A shortfall larger than n ends at an empty
        // array.
        std::vector<float> positions(std::max(0, n - f.positionShortfall[axis]));
        for (std::size_t i = 0; i < positions.size(); ++i) {
            positions[i] = start + float(i) * float(step);
        }
        a[4].WriteThrough(Variant(FloatArray(data)));
        a[5].WriteThrough(Variant(FloatArray(positions)));
        return Status();
    };
    handlers["ObAsGetBeamWidth"] = [&f](const Args& a) {
        const int axis = a[0].GetI2();
        const float clip = a[2].GetR4();
        f.clipLevels.push_back(clip);
        // Only a clip level of exactly 50 selects width50; every other level gets clipWidth.
        a[3].WriteThrough(Variant(clip == 50.0f ? f.width50[axis] : f.clipWidth[axis]));
        return Status();
    };
    handlers["ObAsGetBeamWidth4Sigma"] = [&f](const Args& a) {
        a[2].WriteThrough(Variant(f.width4Sigma[a[0].GetI2()]));
        return Status();
    };
    handlers["ObAsGetCentroidPosition"] = [&f](const Args& a) {
        a[2].WriteThrough(Variant(f.centroid[a[0].GetI2()]));
        return Status();
    };
    handlers["ObAsGetGain"] = [&f](const Args& a) {
        a[1].WriteThrough(Variant(f.gain[a[0].GetI2()]));
        return Status();
    };
    handlers["ObAsSetGain"] = [&f](const Args& a) {
        f.gain[a[0].GetI2()] = a[1].GetI2();
        return Status();
    };
    handlers["ObAsGetFilter"] = [&f](const Args& a) {
        a[1].WriteThrough(Variant(f.filter[a[0].GetI2()]));
        return Status();
    };
    handlers["ObAsSetFilter"] = [&f](const Args& a) {
        f.filter[a[0].GetI2()] = a[1].GetR4();
        return Status();
    };
    handlers["ObAsGetSamplingResolution"] = [&f](const Args& a) {
        a[1].WriteThrough(Variant(f.samplingResolution));
        return Status();
    };
    handlers["ObAsSetSamplingResolution"] = [&f](const Args& a) {
        f.samplingResolution = a[0].GetR4();
        return Status();
    };
    handlers["ObAsGetRotationFrequency"] = [&f](const Args& a) {
        a[0].WriteThrough(Variant(f.rotationFrequency));
        return Status();
    };
    handlers["ObAsSetRotationFrequency"] = [&f](const Args& a) {
        f.rotationFrequency = a[0].GetR4();
        // Zero means the switch is off. Otherwise the resolution moves as a side effect, so a
        // client that wants its own value must set it after the frequency.
        if (f.resolutionAfterChange != 0.0f) {
            f.samplingResolution = f.resolutionAfterChange;
        }
        return Status();
    };
    handlers["ObAsGetPulseFrequency"] = [&f](const Args& a) {
        a[0].WriteThrough(Variant(f.pulseFrequency));
        return Status();
    };
    handlers["ObAsSetPulseFrequency"] = [&f](const Args& a) {
        const float v = a[0].GetR4();
        // With rounding on, the value read back can differ from the one set: 10.4 is kept as 10.
        f.pulseFrequency = f.roundPulseFrequency ? std::round(v) : v;
        return Status();
    };
    handlers["ObAsSelectParameters"] = [&f](const Args& a) {
        f.parameterMask = a[0].GetI4();
        return Status();
    };
    handlers["ObAsGetHeadCapabilities"] = [&f](const Args& a) {
        const int which = a[0].GetI4();
        // List 1 holds 16-bit integers and any other number gives the float frequencies; each
        // element is a Variant of its own type, so the client has to unpack them one by one.
        if (which == 1) {
            SafeArray list(VT_VARIANT, static_cast<ULONG>(f.headValues.size()), 0);
            for (std::size_t i = 0; i < f.headValues.size(); ++i) {
                list.PutElement(LONG(i), Variant(f.headValues[i]));
            }
            a[1].WriteThrough(Variant(std::move(list)));
        } else {
            SafeArray list(VT_VARIANT, static_cast<ULONG>(f.rotationFrequencies.size()), 0);
            for (std::size_t i = 0; i < f.rotationFrequencies.size(); ++i) {
                list.PutElement(LONG(i), Variant(f.rotationFrequencies[i]));
            }
            a[1].WriteThrough(Variant(std::move(list)));
        }
        return Status();
    };
    handlers["ObAsGetNumDevices"] = [&f](const Args& a) {
        a[0].WriteThrough(Variant(std::int16_t(f.serials.size())));
        return Status();
    };
    handlers["ObAsGetDeviceList"] = [&f](const Args& a) {
        // The incoming array must be measured before the write below replaces it.
        f.deviceListArrayIn = long(a[0].RefVariant()->GetArray().Count());
        // Zero is a real override and gives an empty list; only a negative length falls back to
        // the number of serials.
        const std::size_t n =
            f.deviceListLength >= 0 ? std::size_t(f.deviceListLength) : f.serials.size();
        SafeArray list(VT_UI4, static_cast<ULONG>(n), 0);
        // Both bounds are needed: the forced length may be shorter or longer than the serials that
        // exist.
        for (std::size_t i = 0; i < n && i < f.serials.size(); ++i) {
            list.Data<std::uint32_t>()[i] = f.serials[i];
        }
        a[0].WriteThrough(Variant(std::move(list)));
        return Status();
    };
    handlers["ObAsGetDeviceID"] = [&f](const Args& a) {
        // The index is written even when the status says 1, so a client that ignores the status
        // still sees a plausible value, or -1 when no head is selected.
        a[0].WriteThrough(Variant(std::int16_t(f.selected)));
        return Status(f.headUsable && f.selected >= 0 ? 0 : 1);
    };
    handlers["ObAsSetDeviceID"] = [&f](const Args& a) {
        const int index = a[0].GetI2();
        // Logged before the range check, so refused selections show up in setDeviceIds as well; a
        // refused one leaves the selection unchanged.
        f.setDeviceIds.push_back(index);
        if (index < 0 || index >= int(f.serials.size())) {
            return Status(1);
        }
        f.selected = index;
        return Status();
    };

    std::vector<DispatchMember> members;
    for (const ProfilerMemberDeclaration& d : ProfilerInterface()) {
        const std::string name = d.name;
        if (d.kind == DispatchMemberKind::Method) {
            auto it = handlers.find(name);
            // A declared method without a handler falls back to ZeroOutputs. A handler key that
            // does not match the declared name is never found, and its method silently answers
            // zeros.
            Handler h = it != handlers.end() ? it->second : Handler(ZeroOutputs);
            if (d.member == ProfilerMember::AutoFindForZel) {
                h = [](const Args&) { return Status(); };
            }
            members.push_back(DeclaredMethod(d.member, h));
            continue;
        }
        // Both lambdas copy the name, because the loop's string is gone by the time a property is
        // used.
        members.push_back(DeclaredProperty(
            d.member, [&f, name]() { return f.properties[name]; },
            [&f, name](const Variant& v) {
                f.properties[name] = v;
                // Any write to pulsed mode moves the resolution, even one that repeats the current
                // value.
                if (name == "ObAsPulsedMode" && f.resolutionAfterChange != 0.0f) {
                    f.samplingResolution = f.resolutionAfterChange;
                }
            }));
    }
    return members;
}

} // namespace

// The handlers only keep a pointer to the fake; its members are set up after the table.
FakeProfiler::FakeProfiler() : DispatchTable(BuildMembers(this))
{
    // Stored directly and not through Invoke, so a new fake starts with an empty call log.
    for (const PropertySpec& p : Properties()) {
        properties[p.name] = p.initial;
    }
}

// Compares whole entries: a property needs its "get " or "put " prefix, or the count is 0.
int FakeProfiler::CallCount(const std::string& entry) const
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), entry));
}

HRESULT FakeProfiler::GetIDsOfNames(const std::string& name, DISPID& dispid)
{
    // Counted before the refusal, so look-ups of unknown names are recorded too.
    ++lookups[name];
    if (unknownNames.count(name)) {
        dispid = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    return DispatchTable::GetIDsOfNames(name, dispid);
}

// The order of the checks is part of the behaviour: a call is logged first, then checked for
// types, and only then meets the fault switches. A wrongly typed call to a refused member thus
// reports the mismatch, and a member that is both raising and refused raises.
HRESULT FakeProfiler::Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args,
                             Variant* result, ExceptionInfo* excepInfo, unsigned* argErr)
{
    const DispatchMember* member = FindMember(dispid);
    // An unknown id has no name to log and leaves no trace in calls.
    if (!member) {
        return DISP_E_MEMBERNOTFOUND;
    }
    const bool method = member->kind == DispatchMemberKind::Method;
    // Any access to a property without the put flag is logged as a get.
    const bool put = !method && (flags & DISPATCH_PROPERTYPUT);
    calls.push_back(method ? member->name : (put ? "put " : "get ") + member->name);

    if (method) {
        // The client must send exactly the declared types, by value and by reference.
        if (args.size() == member->parameters.size()) {
            // Reports the first argument that differs by its index. A wrong number of arguments is
            // not judged here.
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (args[i].vt() != member->parameters[i]) {
                    if (argErr) {
                        *argErr = static_cast<unsigned>(i);
                    }
                    return DISP_E_TYPEMISMATCH;
                }
            }
        }
    } else if (put && (args.size() != 1 || args[0].vt() != member->type)) {
        return DISP_E_TYPEMISMATCH;
    }

    // Uses the bare member name, so for a property both reading and writing raise.
    if (raising.count(member->name)) {
        if (excepInfo) {
            excepInfo->scode = raisedScode;
            excepInfo->source = "Orbelant";
            excepInfo->description = "Simulated failure in " + member->name;
        }
        return DISP_E_EXCEPTION;
    }
    // The call itself succeeds with S_OK and the refusal travels in the result, so the client must
    // look at the status as well as the HRESULT. The handler does not run and the outputs stay
    // untouched.
    if (method && refused.count(member->name)) {
        if (result) {
            *result = Variant::Error(refusedStatus);
        }
        return S_OK;
    }
    // The write is logged and reported as done, but the stored value stays; only reading the
    // property back reveals it.
    if (put && ignoredPuts.count(member->name)) {
        return S_OK;
    }
    return DispatchTable::Invoke(dispid, flags, args, result, excepInfo, argErr);
}

} // namespace zel::test
