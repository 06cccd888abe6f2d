/*
 * Offers the simulated scan head through an automation-style dispatch interface. BuildMembers()
 * binds the declared members to closures that check arguments, ask m_head or the state kept here,
 * and write results through by-reference arguments; DispatchTable finds and runs them. Invoke()
 * holds m_mutex for the whole call, so the closures, RunMethod() and CheckFaults() use the shared
 * state without locking, while the fault, head and count controls take the same mutex from
 * outside. Injected faults are looked at before a method's body, so a call that is made to fail
 * leaves the head as it was.
 */
#include "sim/profiler/BenchProfiler.h"

#include "instruments/profiler/ProfilerInterface.h"
#include "platform/automation/OleException.h"
#include "platform/automation/SafeArray.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace zel {

namespace {

using Args = std::vector<Variant>;
using M = ProfilerMember;

std::string Lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Accepts 0 (X) and 1 (Y) and leaves `axis` alone otherwise. The callers test it first in their
// conditions, so an invalid axis never reaches the head.
bool AxisOf(const Variant& v, int& axis)
{
    const int a = v.GetI2();
    if (a != 0 && a != 1)
        return false;
    axis = a;
    return true;
}

void Out(const Variant& ref, float value)
{
    ref.WriteThrough(Variant(value));
}

// Writes a measured value, or reports that the profile gives none.
SCODE OutMeasured(const Variant& ref, double value)
{
    // The caller's variable stays untouched when there is no value. Quotients that come out as NaN
    // or infinity, such as a ratio with a zero width below the line, end here too.
    if (!std::isfinite(value))
        return kStatusNoValue;
    Out(ref, static_cast<float>(value));
    return S_OK;
}

SafeArray FloatArray(const std::vector<float>& values)
{
    SafeArray array(VT_R4, static_cast<ULONG>(values.size()));
    std::copy(values.begin(), values.end(), array.Data<float>());
    return array;
}

SafeArray VariantArray(const std::vector<Variant>& values)
{
    SafeArray array(VT_VARIANT, static_cast<ULONG>(values.size()));
    std::copy(values.begin(), values.end(), array.Data<Variant>());
    return array;
}

// Correlation between the profile and the Gaussian of its own centroid, 4-sigma width and peak.
double GaussianFitQuality(const ProfileSection& s, double centroid, double diameter)
{
    const double peak = PeakAboveBaseline(s);
    const std::size_t n = s.data.size();
    // The negated comparisons also catch NaN, so a section without a usable width gives NaN rather
    // than a meaningless correlation.
    if (n < 3 || !(peak > 0.0) || !(diameter > 0.0))
        return std::nan("");
    double sm = 0, sg = 0, smm = 0, sgg = 0, smg = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Half the 4-sigma diameter is the 1/e² radius, so t = 1 at the beam's edge, where the
        // Gaussian has fallen to exp(-2), about 13.5 % of the peak.
        const double t = (s.positions[i] - centroid) / (0.5 * diameter);
        const double g = peak * std::exp(-2.0 * t * t);
        const double m = s.data[i] - s.baseline;
        sm += m;
        sg += g;
        smm += m * m;
        sgg += g * g;
        smg += m * g;
    }
    const double k = static_cast<double>(n);
    // Pearson's correlation from running sums: covariance and variances are all left multiplied by
    // n, which cancels in the quotient. A profile of exactly Gaussian shape gives 1, whatever its
    // height.
    const double cov = smg - sm * sg / k;
    const double var = (smm - sm * sm / k) * (sgg - sg * sg / k);
    // A profile without variation has no correlation; the test also turns a NaN from the centroid
    // into the NaN result.
    return var > 0.0 ? cov / std::sqrt(var) : std::nan("");
}

} // namespace

BenchProfiler::BenchProfiler(const BeamOptics& optics, std::function<double()> stagePositionMm,
                             BenchProfilerOptions options)
    : m_head(optics, std::move(stagePositionMm), std::move(options.head)),
      m_serials(std::move(options.serialNumbers))
{
    // The first head is selected at the start, and -1 stands for no head; RunMethod() relies on
    // that sign.
    m_selected = m_serials.empty() ? -1 : 0;
    // The closures keep `this` and a reference to m_head, so the table can only be built once the
    // head exists, and the object must stay at its address.
    m_table = std::make_unique<DispatchTable>(BuildMembers());
}

BenchProfiler::~BenchProfiler() = default;

HRESULT BenchProfiler::GetIDsOfNames(const std::string& name, DISPID& dispid)
{
    // Needs no lock, as the table is not changed after the constructor. MemberNames() and
    // FindMember() rely on the same.
    return m_table->GetIDsOfNames(name, dispid);
}

HRESULT BenchProfiler::Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args,
                              Variant* result, ExceptionInfo* excepInfo, unsigned* argErr)
{
    // Held until the member has finished, so a call sees and leaves the settings consistent even
    // when tests change faults or heads from another thread.
    std::lock_guard lock(m_mutex);
    return m_table->Invoke(dispid, flags, args, result, excepInfo, argErr);
}

std::vector<std::string> BenchProfiler::MemberNames() const
{
    std::vector<std::string> names;
    for (const DispatchMember& m : m_table->Members())
        names.push_back(m.name);
    return names;
}

const DispatchMember* BenchProfiler::FindMember(const std::string& name) const
{
    return m_table->FindMember(name);
}

void BenchProfiler::RefuseOperation(const std::string& name, SCODE status, int count)
{
    std::lock_guard lock(m_mutex);
    // Stored under the lower-case name, as CheckFaults() looks it up. A second order for the same
    // name replaces the first along with what was left of its count.
    m_refusals[Lower(name)] = {status, count};
}

void BenchProfiler::RaiseOnOperation(const std::string& name, SCODE scode, int count)
{
    std::lock_guard lock(m_mutex);
    m_raises[Lower(name)] = {scode, count};
}

void BenchProfiler::SetPositionCountMismatch(int extra)
{
    std::lock_guard lock(m_mutex);
    m_positionCountMismatch = extra;
}

void BenchProfiler::ClearFaults()
{
    // Removes the injected faults only; the call counts, the heads and the head's settings remain.
    std::lock_guard lock(m_mutex);
    m_refusals.clear();
    m_raises.clear();
    m_positionCountMismatch = 0;
}

void BenchProfiler::SetHeads(std::vector<std::uint32_t> serialNumbers)
{
    std::lock_guard lock(m_mutex);
    m_serials = std::move(serialNumbers);
    // The selection goes back to the first head even if the one selected before is still in the
    // list, since an old index could point past the new end. The simulated head itself keeps its
    // settings.
    m_selected = m_serials.empty() ? -1 : 0;
}

std::vector<std::uint32_t> BenchProfiler::Heads() const
{
    std::lock_guard lock(m_mutex);
    return m_serials;
}

int BenchProfiler::SelectedHead() const
{
    std::lock_guard lock(m_mutex);
    return m_selected;
}

void BenchProfiler::WithHead(const std::function<void(ScanHead&)>& action)
{
    std::lock_guard lock(m_mutex);
    // The action runs with the mutex held, so calls through Invoke() wait until it returns; it
    // should be brief.
    action(m_head);
}

int BenchProfiler::CallCount(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    // Looks up with find() so that asking about a member that was never called adds no entry.
    const auto it = m_calls.find(Lower(name));
    return it == m_calls.end() ? 0 : it->second;
}

BenchProfiler::Fire BenchProfiler::CheckFaults(const std::string& name, SCODE& code)
{
    const std::string key = Lower(name);
    // Counted before the faults are looked at, so refused and raised calls count as well. Reads
    // and writes of a property share one count.
    ++m_calls[key];
    // Raises go first: when a name has both kinds, the raise is delivered and the refusal keeps
    // its full count for later.
    for (auto* faults : {&m_raises, &m_refusals}) {
        const auto it = faults->find(key);
        if (it == faults->end())
            continue;
        // Has to be copied before the erase below, which invalidates the iterator.
        code = it->second.code;
        // A positive count is used up call by call: with 2, the first call leaves 1, the second
        // drops the entry and the third runs normally. A count of 0 or less is never decremented,
        // so that fault lasts until ClearFaults() or a replacement.
        if (it->second.remaining > 0 && --it->second.remaining == 0)
            faults->erase(it);
        return faults == &m_raises ? Fire::Raise : Fire::Refuse;
    }
    return Fire::None;
}

Variant BenchProfiler::RunMethod(const std::string& name, bool needsHead,
                                 const std::function<SCODE()>& body)
{
    // The order decides which failure the client sees: an injected fault wins over a missing head,
    // and a missing head over anything the body would say about the arguments.
    SCODE code = 0;
    switch (CheckFaults(name, code)) {
    case Fire::Raise:
        throw COleDispatchException("Orbelant: " + name + " failed", 0, code, "Orbelant");
    case Fire::Refuse:
        return Variant::Error(code);
    case Fire::None:
        break;
    }
    if (needsHead && m_selected < 0)
        return Variant::Error(kStatusNoHead);
    // Success travels the same way as failure, as an error Variant that then holds S_OK, so a
    // client reads the status from the return value in either case.
    return Variant::Error(body());
}

std::vector<DispatchMember> BenchProfiler::BuildMembers()
{
    std::vector<DispatchMember> members;
    ScanHead& head = m_head;

    // A method of the head (refused with kStatusNoHead when no head is attached) or of the
    // application.
    const auto method = [&](M member, std::function<SCODE(const Args&)> body,
                            bool needsHead = true) {
        // The name comes from the declaration and is captured by value, so the fault and count
        // keys match what clients call and outlive this function.
        const std::string name = Declaration(member).name;
        members.push_back(
            DeclaredMethod(member, [this, name, needsHead, body = std::move(body)](const Args& a) {
                // The inner lambda may hold the arguments by reference because RunMethod() runs it
                // before returning.
                return RunMethod(name, needsHead, [&] { return body(a); });
            }));
    };
    const auto property = [&](M member, std::function<Variant()> get,
                              std::function<void(const Variant&)> put) {
        const std::string name = Declaration(member).name;
        members.push_back(DeclaredProperty(
            member,
            [this, name, get = std::move(get)] {
                SCODE code = 0;
                // A read has no status to return, so only a raise can make it fail. A refusal
                // still uses up one of its counts here, but the value is returned as usual.
                if (CheckFaults(name, code) == Fire::Raise)
                    throw COleDispatchException("Orbelant: " + name + " failed", 0, code,
                                                "Orbelant");
                return get();
            },
            [this, name, put = std::move(put)](const Variant& v) {
                SCODE code = 0;
                const Fire fire = CheckFaults(name, code);
                if (fire == Fire::Raise)
                    throw COleDispatchException("Orbelant: " + name + " failed", 0, code,
                                                "Orbelant");
                // A refused write is dropped without notice: the old value stays and the client
                // can find out only by reading it back. Neither direction checks for an attached
                // head, unlike most methods.
                if (fire == Fire::None)
                    put(v);
            }));
    };
    const auto boolProperty = [&](M member, std::function<bool()> get,
                                  std::function<void(bool)> put) {
        // Any nonzero value written by the client counts as true; a read gives TRUE or FALSE.
        property(
            member, [get] { return Variant::Bool(get() ? TRUE : FALSE); },
            [put](const Variant& v) { put(v.GetBool() != FALSE); });
    };
    // Axis and ROI checks shared by the measurement queries.
    const auto roiExists = [&head](int axis, int roi) {
        // Only the return value matters; the range and flag are there because Roi() needs
        // somewhere to put them.
        PositionRange range;
        bool flag = false;
        return head.Roi(axis, roi, range, flag);
    };

    // Devices.
    method(
        M::GetNumDevices,
        [this](const Args& a) {
            // The false at the end of this registration lets the call work without a head, where
            // it answers 0 instead of kStatusNoHead.
            a[0].WriteThrough(Variant(static_cast<std::int16_t>(m_serials.size())));
            return S_OK;
        },
        false);
    method(
        M::GetDeviceList,
        [this](const Args& a) {
            Variant* target = a[0].RefVariant();
            const ULONG n = static_cast<ULONG>(m_serials.size());
            // An array of the right type and exact size is filled in place, so the client's own
            // array receives the serial numbers. Anything else in the variable is replaced by a
            // new array.
            if (target->vt() == (VT_ARRAY | VT_UI4) && target->GetArray().Count() == n) {
                SafeArray& array = target->GetArray();
                // Counts from the array's own lower bound: with a bound of 1 and two heads,
                // elements 1 and 2 are written.
                for (ULONG i = 0; i < n; ++i)
                    array.PutElement(array.LowerBound() + static_cast<LONG>(i),
                                     Variant(m_serials[i]));
            } else {
                SafeArray array(VT_UI4, n);
                std::copy(m_serials.begin(), m_serials.end(), array.Data<std::uint32_t>());
                a[0].WriteThrough(Variant(std::move(array)));
            }
            return S_OK;
        },
        false);
    method(
        M::GetDeviceID,
        [this](const Args& a) {
            // The index is written even when it is -1, so the client gets both the value and the
            // status.
            a[0].WriteThrough(Variant(static_cast<std::int16_t>(m_selected)));
            return m_selected >= 0 ? S_OK : kStatusNoHead;
        },
        false);
    method(
        M::SetDeviceID,
        [this](const Args& a) {
            const int index = a[0].GetI2();
            // The argument is a position in the list of GetDeviceList(), not a serial number. With
            // no heads every index is refused.
            if (index < 0 || index >= static_cast<int>(m_serials.size()))
                return kStatusInvalidArgument;
            // Only the index changes: the same simulated head answers whichever device is
            // selected, with its settings kept.
            m_selected = index;
            return S_OK;
        },
        false);
    method(M::GetHeadCapabilities, [&head](const Args& a) {
        std::vector<Variant> values;
        // Selector 1 lists the gains as 16-bit integers and 2 the rotation frequencies as floats,
        // both inside an array of Variants. Another selector leaves the output argument untouched.
        switch (a[0].GetI4()) {
        case 1:
            for (std::int16_t g : head.Options().gains)
                values.emplace_back(g);
            break;
        case 2:
            for (float hz : head.Options().rotationFrequenciesHz)
                values.emplace_back(hz);
            break;
        default:
            return kStatusInvalidArgument;
        }
        a[1].WriteThrough(Variant(VariantArray(values)));
        return S_OK;
    });

    // Beam finding, window and ROIs.
    method(M::AutoFindForZel,
           [&head](const Args&) { return head.AutoFind() ? S_OK : kStatusBeamNotFound; });
    method(M::GetApertureLimits, [&head](const Args& a) {
        int axis = 0;
        if (!AxisOf(a[0], axis))
            return kStatusInvalidArgument;
        const PositionRange ap = head.Aperture(axis);
        Out(a[1], static_cast<float>(ap.start));
        Out(a[2], static_cast<float>(ap.end));
        return S_OK;
    });
    method(M::GetNumberOfROIs, [&head](const Args& a) {
        int axis = 0;
        if (!AxisOf(a[0], axis))
            return kStatusInvalidArgument;
        a[1].WriteThrough(Variant(static_cast<std::int16_t>(head.RoiCount(axis))));
        return S_OK;
    });
    method(M::GetROI, [&head](const Args& a) {
        int axis = 0;
        PositionRange range;
        bool flag = false;
        // The axis test must stand on the left, since it fills `axis` for the call on the right.
        // The outputs are written only when both succeed.
        if (!AxisOf(a[0], axis) || !head.Roi(axis, a[1].GetI2(), range, flag))
            return kStatusInvalidArgument;
        Out(a[2], static_cast<float>(range.start));
        Out(a[3], static_cast<float>(range.end));
        a[4].WriteThrough(Variant::Bool(flag ? TRUE : FALSE));
        return S_OK;
    });
    method(M::AddROI, [&head](const Args& a) {
        int axis = 0;
        // The head decides whether the region is acceptable; its refusal is passed on as an
        // invalid argument, just like a wrong axis.
        if (!AxisOf(a[0], axis) ||
            !head.AddRoi(axis, {a[1].GetR4(), a[2].GetR4()}, a[3].GetBool() != FALSE))
            return kStatusInvalidArgument;
        return S_OK;
    });
    method(M::DeleteROI, [&head](const Args& a) {
        int axis = 0;
        if (!AxisOf(a[0], axis) || !head.DeleteRoi(axis, a[1].GetI2()))
            return kStatusInvalidArgument;
        return S_OK;
    });
    method(M::UpdateROI, [&head](const Args& a) {
        int axis = 0;
        if (!AxisOf(a[0], axis) || !head.UpdateRoi(axis, a[1].GetI2(), {a[2].GetR4(), a[3].GetR4()},
                                                   a[4].GetBool() != FALSE))
            return kStatusInvalidArgument;
        return S_OK;
    });

    // Profiles.
    method(M::ReadProfile, [this, &head](const Args& a) {
        int axis = 0;
        const float start = a[1].GetR4(), end = a[2].GetR4();
        const int step = a[3].GetI2();
        // A step below 1 would divide by zero or run backwards further down, and the negated
        // comparison refuses NaN limits along with reversed ones.
        if (!AxisOf(a[0], axis) || step < 1 || !(start <= end))
            return kStatusInvalidArgument;
        const AxisProfile& p = head.ReadProfile(axis);
        const SampleSpan span = SamplesInRange(p.positions, {start, end});
        // Beyond reporting an empty range, this guarantees at least one sample, which
        // positions.back() below depends on.
        if (span.Count() == 0)
            return kStatusInvalidArgument;
        // Rounds up so that the first sample is always included: 10 samples with step 3 give n =
        // 4, taken at offsets 0, 3, 6 and 9. The last offset therefore never leaves the span.
        const std::size_t n = (span.Count() + step - 1) / step;
        std::vector<float> data(n), positions(n);
        for (std::size_t i = 0; i < n; ++i) {
            data[i] = p.data[span.first + i * step];
            positions[i] = p.positions[span.first + i * step];
        }
        // Applies SetPositionCountMismatch() to the positions only: with n = 4, an extra of 2
        // returns 6 positions and -1 returns 3, while the data keep 4 values. A larger negative
        // extra stops at an empty array.
        const std::size_t wanted = static_cast<std::size_t>(
            std::max<long>(0, static_cast<long>(n) + m_positionCountMismatch));
        // Added positions continue at the distance between returned samples, which is the sampling
        // resolution times the step.
        const float spacing = head.SamplingResolution(axis) * static_cast<float>(step);
        while (positions.size() < wanted)
            positions.push_back(positions.back() + spacing);
        positions.resize(wanted);
        a[4].WriteThrough(Variant(FloatArray(data)));
        a[5].WriteThrough(Variant(FloatArray(positions)));
        return S_OK;
    });
    method(M::AcquireSync1Rev, [&head](const Args&) {
        head.AcquireNow();
        return S_OK;
    });
    // Succeeds without doing anything, because no results are kept here: the queries below ask the
    // head anew at each call.
    method(M::Recompute, [](const Args&) { return S_OK; });

    // Widths, centroid and the other results of a profile.
    method(M::GetBeamWidth, [&head, roiExists](const Args& a) {
        int axis = 0;
        const int roi = a[1].GetI2();
        const float clip = a[2].GetR4();
        // The clip level is a percentage strictly between 0 and 100; 13.5 is the 1/e² level. NaN
        // fails the comparison and is refused as well.
        if (!AxisOf(a[0], axis) || !roiExists(axis, roi) || !(clip > 0.0f && clip < 100.0f))
            return kStatusInvalidArgument;
        return OutMeasured(a[3], head.ClipWidth(axis, roi, clip));
    });
    method(M::GetBeamWidth4Sigma, [&head, roiExists](const Args& a) {
        int axis = 0;
        const int roi = a[1].GetI2();
        if (!AxisOf(a[0], axis) || !roiExists(axis, roi))
            return kStatusInvalidArgument;
        return OutMeasured(a[2], head.SecondMomentWidth(axis, roi));
    });
    method(M::GetCentroidPosition, [&head, roiExists](const Args& a) {
        int axis = 0;
        const int roi = a[1].GetI2();
        if (!AxisOf(a[0], axis) || !roiExists(axis, roi))
            return kStatusInvalidArgument;
        return OutMeasured(a[2], head.Centroid(axis, roi));
    });
    method(M::GetPeakPosition, [&head, roiExists](const Args& a) {
        int axis = 0;
        const int roi = a[1].GetI2();
        if (!AxisOf(a[0], axis) || !roiExists(axis, roi))
            return kStatusInvalidArgument;
        return OutMeasured(a[2], head.PeakPosition(axis, roi));
    });
    method(M::GetCentroidSeparation, [&head, roiExists](const Args& a) {
        int axis = 0;
        const int roi = a[1].GetI2();
        if (!AxisOf(a[0], axis) || !roiExists(axis, roi))
            return kStatusInvalidArgument;
        // Signed distance from region 0: a centroid at 350 with the first at 200 gives 150, and
        // region 0 itself gives 0. If either centroid is NaN, so is the difference, and no value
        // is reported.
        return OutMeasured(a[2], head.Centroid(axis, roi) - head.Centroid(axis, 0));
    });
    method(M::GetPeakSeparation, [&head, roiExists](const Args& a) {
        int axis = 0;
        const int roi = a[1].GetI2();
        if (!AxisOf(a[0], axis) || !roiExists(axis, roi))
            return kStatusInvalidArgument;
        // Same convention as the centroid separation, with region 0 as the origin.
        return OutMeasured(a[2], head.PeakPosition(axis, roi) - head.PeakPosition(axis, 0));
    });
    method(M::GetBeamIrradiance, [&head, roiExists](const Args& a) {
        int axis = 0;
        const int roi = a[1].GetI2();
        if (!AxisOf(a[0], axis) || !roiExists(axis, roi))
            return kStatusInvalidArgument;
        return OutMeasured(a[2], head.Irradiance(axis, roi));
    });
    method(M::GetGaussianFit, [&head, roiExists](const Args& a) {
        int axis = 0;
        const int roi = a[1].GetI2();
        if (!AxisOf(a[0], axis) || !roiExists(axis, roi))
            return kStatusInvalidArgument;
        bool ok = false;
        const ProfileSection s = head.RoiProfile(axis, roi, ok);
        // No curve is fitted: the reported diameter is the section's 4-sigma width, and the
        // quality tells how well a Gaussian of that width and centroid follows the data.
        const double d = SecondMomentWidth(s);
        const double quality = GaussianFitQuality(s, Centroid(s), d);
        // Both results are tested before either is written, so the client never gets a diameter
        // without its quality.
        if (!std::isfinite(d) || !std::isfinite(quality))
            return kStatusNoValue;
        Out(a[2], static_cast<float>(d));
        Out(a[3], static_cast<float>(quality));
        return S_OK;
    });
    // Queries that combine X and Y need the region on both axes, as regions are looked up per
    // axis.
    const auto bothAxes = [roiExists](int roi) { return roiExists(0, roi) && roiExists(1, roi); };
    method(M::GetBeamEllipticity, [&head, bothAxes](const Args& a) {
        const int roi = a[0].GetI2();
        if (!bothAxes(roi))
            return kStatusInvalidArgument;
        const double x = head.ClipWidth(0, roi, 13.5), y = head.ClipWidth(1, roi, 13.5);
        // The narrower measured width over the wider one, so the order of the axes does not
        // matter: 90 and 100 give 0.9.
        return OutMeasured(a[1], std::min(x, y) / std::max(x, y));
    });
    method(M::GetBeamWidthRatio, [&head, bothAxes](const Args& a) {
        const int roi = a[0].GetI2();
        const float clip = a[1].GetR4();
        if (!bothAxes(roi) || !(clip > 0.0f && clip < 100.0f))
            return kStatusInvalidArgument;
        // Always X over Y, so unlike the ellipticity it can exceed 1: widths of 120 and 100 give
        // 1.2.
        return OutMeasured(a[2], head.ClipWidth(0, roi, clip) / head.ClipWidth(1, roi, clip));
    });
    method(M::GetBeamWidth4SigmaRatio, [&head, bothAxes](const Args& a) {
        const int roi = a[0].GetI2();
        if (!bothAxes(roi))
            return kStatusInvalidArgument;
        return OutMeasured(a[1], head.SecondMomentWidth(0, roi) / head.SecondMomentWidth(1, roi));
    });
    method(M::IsSignalSaturated, [&head](const Args& a) {
        int axis = 0;
        if (!AxisOf(a[0], axis))
            return kStatusInvalidArgument;
        a[1].WriteThrough(Variant::Bool(head.Saturated(axis) ? TRUE : FALSE));
        return S_OK;
    });
    method(M::GetPower, [&head](const Args& a) {
        int axis = 0;
        if (!AxisOf(a[0], axis))
            return kStatusInvalidArgument;
        return OutMeasured(a[1], head.Power(axis));
    });
    method(M::GetTotalPower, [&head](const Args& a) {
        // The mean of the two axes and not their sum: 4 and 6 give 5. A missing value on one axis
        // makes the whole result missing.
        return OutMeasured(a[0], 0.5 * (head.Power(0) + head.Power(1)));
    });
    method(M::GetNumPwrCalibrations, [](const Args& a) {
        a[0].WriteThrough(Variant(std::int16_t{1}));
        return S_OK;
    });
    method(M::GetPowerCalibration, [](const Args& a) {
        // The single calibration announced by GetNumPwrCalibrations() has index 0 and the fixed
        // factor 1; the two answers have to stay in step.
        if (a[0].GetI2() != 0)
            return kStatusInvalidArgument;
        a[1].WriteThrough(Variant(FloatArray({1.0f})));
        return S_OK;
    });
    method(M::GetDivergenceMethod, [this](const Args& a) {
        a[0].WriteThrough(Variant(m_divergenceMethod));
        Out(a[1], m_divergenceParameter[0]);
        Out(a[2], m_divergenceParameter[1]);
        return S_OK;
    });
    method(M::SetDivergenceMethod, [this](const Args& a) {
        // Method and parameters are stored unchecked; GetDivergenceParameter() tests the first
        // parameter when it needs it as a divisor.
        m_divergenceMethod = a[0].GetI2();
        m_divergenceParameter[0] = a[1].GetR4();
        m_divergenceParameter[1] = a[2].GetR4();
        return S_OK;
    });
    // Divergence at a lens's focal plane: the 13.5 % width (µm) over the focal length (mm, the
    // divergence method's first parameter) in mrad.
    method(M::GetDivergenceParameter, [this, &head, roiExists](const Args& a) {
        int axis = 0;
        const int roi = a[1].GetI2();
        if (!AxisOf(a[0], axis) || !roiExists(axis, roi) || !(m_divergenceParameter[0] > 0.0f))
            return kStatusInvalidArgument;
        // µm over mm is mrad directly, without a factor: a 500 µm width at a focal length of 250
        // mm gives 2 mrad.
        return OutMeasured(a[2], head.ClipWidth(axis, roi, 13.5) / m_divergenceParameter[0]);
    });
    // Registers a getter and a setter for both clip levels. The closures capture `level` by value
    // because they run long after the loop has ended.
    for (int level = 0; level < 2; ++level) {
        method(level == 0 ? M::GetUserClipLevel1 : M::GetUserClipLevel2,
               [this, level](const Args& a) {
                   Out(a[0], m_userClip[level]);
                   return S_OK;
               });
        method(level == 0 ? M::SetUserClipLevel1 : M::SetUserClipLevel2,
               [this, level](const Args& a) {
                   const float clip = a[0].GetR4();
                   // Same open range as for the clip of GetBeamWidth; a refused level leaves the
                   // stored one in place.
                   if (!(clip > 0.0f && clip < 100.0f))
                       return kStatusInvalidArgument;
                   m_userClip[level] = clip;
                   return S_OK;
               });
    }

    // Acquisition settings.
    method(M::GetGain, [&head](const Args& a) {
        int axis = 0;
        if (!AxisOf(a[0], axis))
            return kStatusInvalidArgument;
        a[1].WriteThrough(Variant(head.Gain(axis)));
        return S_OK;
    });
    method(M::SetGain, [&head](const Args& a) {
        int axis = 0;
        // Which gains are allowed is the head's decision; the closure only translates its answer
        // into a status.
        if (!AxisOf(a[0], axis) || !head.SetGain(axis, a[1].GetI2()))
            return kStatusInvalidArgument;
        return S_OK;
    });
    method(M::GetFilter, [&head](const Args& a) {
        int axis = 0;
        if (!AxisOf(a[0], axis))
            return kStatusInvalidArgument;
        Out(a[1], head.Filter(axis));
        return S_OK;
    });
    method(M::SetFilter, [&head](const Args& a) {
        int axis = 0;
        if (!AxisOf(a[0], axis) || !head.SetFilter(axis, a[1].GetR4()))
            return kStatusInvalidArgument;
        return S_OK;
    });
    method(M::GetSamplingResolution, [&head](const Args& a) {
        int axis = 0;
        if (!AxisOf(a[0], axis))
            return kStatusInvalidArgument;
        Out(a[1], head.SamplingResolution(axis));
        return S_OK;
    });
    method(M::SetSamplingResolution, [&head](const Args& a) {
        // One value without an axis, although GetSamplingResolution() reads it back per axis.
        return head.SetSamplingResolution(a[0].GetR4()) ? S_OK : kStatusInvalidArgument;
    });
    method(M::GetMaxSamplingResolution, [&head](const Args& a) {
        // Resolution is a sample spacing, so the larger number is the coarser one: finest spacings
        // of 0.2 and 0.4 on the two axes give 0.4.
        Out(a[0], std::max(head.FinestSamplingResolution(0), head.FinestSamplingResolution(1)));
        return S_OK;
    });
    method(M::GetRotationFrequency, [&head](const Args& a) {
        Out(a[0], head.RotationFrequency());
        return S_OK;
    });
    method(M::SetRotationFrequency, [&head](const Args& a) {
        return head.SetRotationFrequency(a[0].GetR4()) ? S_OK : kStatusInvalidArgument;
    });
    method(M::GetMeasuredRotationFreq, [&head](const Args& a) {
        // Answers with the same figure as GetRotationFrequency(); the bench makes no separate
        // speed measurement.
        Out(a[0], head.RotationFrequency());
        return S_OK;
    });
    method(M::GetPulseFrequency, [&head](const Args& a) {
        Out(a[0], head.PulseFrequency());
        return S_OK;
    });
    method(M::SetPulseFrequency, [&head](const Args& a) {
        return head.SetPulseFrequency(a[0].GetR4()) ? S_OK : kStatusInvalidArgument;
    });
    method(M::SelectParameters, [this](const Args& a) {
        // Kept for GetSelectedParameters() to read back; the mask does not restrict which results
        // the queries here return.
        m_parameterMask = a[0].GetI4();
        return S_OK;
    });
    method(M::GetSelectedParameters, [this](const Args& a) {
        a[0].WriteThrough(Variant(m_parameterMask));
        return S_OK;
    });

    // Properties.
    boolProperty(
        M::DataAcquisition, [&head] { return head.Acquisition(); },
        [&head](bool on) { head.SetAcquisition(on); });
    boolProperty(
        M::PulsedMode, [&head] { return head.PulsedMode(); },
        [&head](bool on) { head.SetPulsedMode(on); });
    // A remembered flag with no window behind it, so that a client reads back what it wrote.
    boolProperty(
        M::ShowWindow, [this] { return m_windowShown; }, [this](bool on) { m_windowShown = on; });
    boolProperty(
        M::TrackGain, [&head] { return head.TrackGain(); },
        [&head](bool on) { head.SetTrackGain(on); });
    boolProperty(
        M::TrackFilter, [&head] { return head.TrackFilter(); },
        [&head](bool on) { head.SetTrackFilter(on); });
    boolProperty(
        M::AutoROI, [&head] { return head.AutoRoi(); }, [&head](bool on) { head.SetAutoRoi(on); });
    boolProperty(
        M::MultiROIMode, [&head] { return head.MultiRoi(); },
        [&head](bool on) { head.SetMultiRoi(on); });
    // This and the next two properties are stored and read back as written, converted to the
    // member's number type; the measurement queries here do not take them into account.
    property(
        M::GaussFitMethod, [this] { return Variant(m_gaussFitMethod); },
        [this](const Variant& v) { m_gaussFitMethod = v.GetI2(); });
    property(
        M::MagnificationFactor, [this] { return Variant(m_magnification); },
        [this](const Variant& v) { m_magnification = v.GetR4(); });
    property(
        M::RailLength, [this] { return Variant(m_railLength); },
        [this](const Variant& v) { m_railLength = v.GetR4(); });
    // Makes a newly declared member without a closure fail at construction instead of at a
    // client's first call. Only the numbers are compared, so registering one member twice could
    // hide the absence of another.
    if (members.size() != kProfilerMemberCount)
        throw std::logic_error("the bench's profiler lacks a declared member");
    return members;
}

} // namespace zel
