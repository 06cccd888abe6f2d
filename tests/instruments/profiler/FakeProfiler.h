#pragma once
// An in-process stand-in for the profiler's automation object: every member of the client's
// tables with its exact argument types (arguments of another type are refused with
// DISP_E_TYPEMISMATCH, so a wrapper that sends the wrong type is caught), a few lines of state
// for the members the document uses, name look-ups counted per name, every invocation logged,
// and fault switches: a refused status or an automation error for a named member, a property
// that ignores what is written to it.
#include "platform/automation/DispatchTable.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zel::test {

class FakeProfiler : public DispatchTable {
public:
    FakeProfiler();

    HRESULT GetIDsOfNames(const std::string& name, DISPID& dispid) override;
    HRESULT Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args, Variant* result,
                   ExceptionInfo* excepInfo, unsigned* argErr) override;

    // How often each name was looked up, as asked.
    std::map<std::string, int> lookups;
    // "ObAsGetGain" for a method, "get ObAsShowWindow" / "put ObAsShowWindow" for a property.
    std::vector<std::string> calls;
    int CallCount(const std::string& entry) const;

    // Fault switches, by member name. A refused method answers `refusedStatus` without running;
    // a raising member (method or property) reports a server exception.
    std::set<std::string> refused;
    std::set<std::string> raising;
    std::set<std::string> ignoredPuts;  // property writes that change nothing
    std::set<std::string> unknownNames; // names the look-up does not know
    SCODE refusedStatus = 7;
    // The code a raising member's exception carries.
    SCODE raisedScode = E_FAIL;
    // A profiler whose application has ended: IsConnected says so.
    bool gone = false;
    bool IsConnected() override { return !gone; }
    // Every call time limit the client set, in ms.
    std::vector<long long> timeLimits;
    void SetCallTimeLimit(std::chrono::milliseconds limit) override
    {
        timeLimits.push_back(limit.count());
    }

    // Scan heads.
    std::vector<std::uint32_t> serials = {5001};
    int selected = 0;       // -1: no head selected
    bool headUsable = true; // ObAsGetDeviceID answers 0 only when usable and selected
    std::vector<int> setDeviceIds;
    // When set, ObAsGetDeviceList hands back an array of this many serials.
    int deviceListLength = -1;
    // Element count of the array the client passed to the last ObAsGetDeviceList.
    long deviceListArrayIn = -1;

    // Capability lists 1 and 2.
    std::vector<std::int16_t> headValues = {1, 2, 3};
    std::vector<float> rotationFrequencies = {2.5f, 5.0f, 10.0f, 20.0f};

    // Scan window: apertures, ROI counts and ROI 0.
    float apertureStart[2] = {0.0f, 0.0f};
    float apertureEnd[2] = {9000.0f, 9000.0f};
    std::int16_t roiCount[2] = {1, 1};
    float roiStart[2] = {1000.0f, 2000.0f};
    float roiEnd[2] = {5000.0f, 5000.0f};

    // Profiles: samples at step 1, and how many positions fewer (negative: more) than data.
    int fullSamples[2] = {4000, 4000};
    int positionShortfall[2] = {0, 0};
    struct ProfileRead {
        int axis;
        float start;
        float end;
        int step;
    };
    std::vector<ProfileRead> profileReads;
    // Amplitude of sample i of axis a: 100 * a + i; position: start + i * step.
    static float Amplitude(int axis, int i) { return 100.0f * axis + float(i); }

    // Widths (µm) and centroid.
    float clipWidth[2] = {1350.0f, 1351.0f}; // at 13.5 %
    float width50[2] = {500.0f, 501.0f};
    float width4Sigma[2] = {1400.0f, 1401.0f};
    float centroid[2] = {12.0f, -3.0f};
    std::vector<float> clipLevels; // every clip level asked for

    // Settings.
    std::int16_t gain[2] = {4, 5};
    float filter[2] = {0.5f, 0.25f};
    float samplingResolution = 2.0f;
    float rotationFrequency = 10.0f;
    float pulseFrequency = 10.0f;
    bool roundPulseFrequency = false; // keeps whole numbers only
    // Pulsed mode and a rotation frequency change move the sampling resolution here when set.
    float resolutionAfterChange = 0.0f;
    std::int32_t parameterMask = 0;
    std::map<std::string, Variant> properties;

    static constexpr SCODE kOk = 0;
};

} // namespace zel::test
