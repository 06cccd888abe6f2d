#pragma once
// The virtual bench's profiler application: the automation object published under the ProgID
// "Tamrel-Orbelant", answering every ObAs operation and property by name with the argument
// types the client uses, over one simulated scan head (ScanHead). Besides the automation
// interface it has a small C++ control interface for the bench: the attached heads and their
// serial numbers, and fault switches that make operations refuse, raise an automation error or
// return data and position arrays of different length. Thread-safe: every call takes the
// object's lock.
//
// Status codes of the methods: 0 success; kStatusInvalidArgument (an axis other than 0 or 1, a
// value the head does not offer, an ROI that does not exist, a profile window without samples,
// a step below 1); kStatusNoHead (no scan head attached); kStatusNoValue (the profile gives no
// width or centroid, e.g. no beam in the ROI); kStatusBeamNotFound (beam finding failed). A
// refusal switch returns its own status.
#include "platform/automation/DispatchTable.h"
#include "sim/optics/BeamOptics.h"
#include "sim/profiler/ScanHead.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

inline constexpr const char* kProfilerProgId = "Tamrel-Orbelant";

inline constexpr SCODE kStatusInvalidArgument = 1;
inline constexpr SCODE kStatusNoHead = 2;
inline constexpr SCODE kStatusNoValue = 3;
inline constexpr SCODE kStatusBeamNotFound = 4;
inline constexpr SCODE kStatusRefused = 5; // default status of a refusal switch

struct BenchProfilerOptions {
    ScanHeadOptions head;
    std::vector<std::uint32_t> serialNumbers{41001};
};

class BenchProfiler final : public IDispatch {
public:
    // `optics` must outlive the object; `stagePositionMm` gives the stage position in mm.
    BenchProfiler(const BeamOptics& optics, std::function<double()> stagePositionMm,
                  BenchProfilerOptions options = {});
    ~BenchProfiler() override;

    HRESULT GetIDsOfNames(const std::string& name, DISPID& dispid) override;
    HRESULT Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args, Variant* result,
                   ExceptionInfo* excepInfo, unsigned* argErr) override;

    // The names of every member, in table order.
    std::vector<std::string> MemberNames() const;
    // The member's declaration (parameter types, result or property type); null for a name the
    // object does not know.
    const DispatchMember* FindMember(const std::string& name) const;

    // Control interface of the bench. Operation names are the automation names, compared
    // case-insensitively; a property's switch acts on its get and its put. `count` is how many
    // calls the switch affects (-1: until cleared).
    //
    // A refused method returns `status` without doing anything; a refused property put is
    // ignored (the property keeps its value, as a profiler that does not take a setting).
    void RefuseOperation(const std::string& name, SCODE status = kStatusRefused, int count = -1);
    // The operation raises an automation error: the server reports an exception with `scode`
    // and a description that names the operation.
    void RaiseOnOperation(const std::string& name, SCODE scode = E_FAIL, int count = -1);
    // Profile reads return `extra` more position elements than data elements (negative: fewer).
    // At most kMaxPositionCountMismatch either way: an array much larger than a profile could not
    // be sent in one message.
    static constexpr int kMaxPositionCountMismatch = 1000;
    void SetPositionCountMismatch(int extra);
    void ClearFaults();
    // The attached heads; the selection falls back to the first one (none when empty).
    void SetHeads(std::vector<std::uint32_t> serialNumbers);
    std::vector<std::uint32_t> Heads() const;
    int SelectedHead() const;
    // Runs `action` on the scan head under the object's lock (beam centre, noise, clock...).
    void WithHead(const std::function<void(ScanHead&)>& action);

    // How many times the operation has been invoked (tests, diagnostics).
    int CallCount(const std::string& name) const;

private:
    struct Fault {
        SCODE code = 0;
        int remaining = -1;
    };
    enum class Fire { None, Refuse, Raise };

    std::vector<DispatchMember> BuildMembers();
    // Checks the switches of `name` and counts the call; sets `code` to the switch's code.
    Fire CheckFaults(const std::string& name, SCODE& code);
    Variant RunMethod(const std::string& name, bool needsHead, const std::function<SCODE()>& body);

    mutable std::mutex m_mutex;
    ScanHead m_head;
    std::unique_ptr<DispatchTable> m_table;
    std::vector<std::uint32_t> m_serials;
    int m_selected = 0;
    std::map<std::string, Fault> m_refusals; // keys in lower case
    std::map<std::string, Fault> m_raises;
    std::map<std::string, int> m_calls;
    int m_positionCountMismatch = 0;

    // Settings of the application that the head model does not hold.
    bool m_windowShown = true;
    std::int32_t m_parameterMask = 0;
    std::int16_t m_gaussFitMethod = 0;
    float m_magnification = 1.0f;
    float m_railLength = 500.0f;
    float m_userClip[2] = {13.5f, 50.0f};
    std::int16_t m_divergenceMethod = 0;
    float m_divergenceParameter[2] = {0.0f, 0.0f};
};

} // namespace zel
