// The program's profiler client against the bench's profiler object, in process and over the
// session bus: every wrapper of the client is called, and every call is checked where it arrives
// against the client's table of argument and result types and against the bench's own
// declarations. Then the widths the bench reports through the client along the stage are held
// against the optics' truth.
#include "instruments/profiler/ProfilerAutomation.h"
#include "platform/automation/SafeArray.h"
#include "platform/dbus/BusDispatchClient.h"
#include "sim/profiler/BenchProfiler.h"
#include "tests/platform/dbus/BusServerThread.h"
#include "tests/platform/dbus/PrivateBus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zel::test {
namespace {

::testing::Environment* const g_bus =
    ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

// Short names so that the tables below read like argument lists. The Ref forms carry VT_BYREF,
// which makes a value and a reference to it different types in the comparisons.
constexpr VARTYPE I2 = VT_I2;
constexpr VARTYPE I4 = VT_I4;
constexpr VARTYPE R4 = VT_R4;
constexpr VARTYPE Bool = VT_BOOL;
constexpr VARTYPE I2Ref = VT_BYREF | VT_I2;
constexpr VARTYPE I4Ref = VT_BYREF | VT_I4;
constexpr VARTYPE R4Ref = VT_BYREF | VT_R4;
constexpr VARTYPE BoolRef = VT_BYREF | VT_BOOL;
// Used for results whose size the caller can't know, such as profiles and lists. ReceivingEnd
// compares against it to decide which arguments to copy.
constexpr VARTYPE VarRef = VT_BYREF | VT_VARIANT;

// The client's table: each method's argument types (its result is the VT_ERROR status) and
// each property's type.
const std::map<std::string, std::vector<VARTYPE>> kMethodTypes = {
    {"ObAsAutoFindForZel", {}},
    {"ObAsGetApertureLimits", {I2, R4Ref, R4Ref}},
    {"ObAsGetNumberOfROIs", {I2, I2Ref}},
    {"ObAsGetROI", {I2, I2, R4Ref, R4Ref, BoolRef}},
    {"ObAsReadProfile", {I2, R4, R4, I2, VarRef, VarRef}},
    {"ObAsGetBeamWidth", {I2, I2, R4, R4Ref}},
    {"ObAsGetBeamWidth4Sigma", {I2, I2, R4Ref}},
    {"ObAsGetCentroidPosition", {I2, I2, R4Ref}},
    {"ObAsGetGain", {I2, I2Ref}},
    {"ObAsSetGain", {I2, I2}},
    {"ObAsGetFilter", {I2, R4Ref}},
    {"ObAsSetFilter", {I2, R4}},
    {"ObAsGetSamplingResolution", {I2, R4Ref}},
    {"ObAsSetSamplingResolution", {R4}},
    {"ObAsGetRotationFrequency", {R4Ref}},
    {"ObAsSetRotationFrequency", {R4}},
    {"ObAsGetPulseFrequency", {R4Ref}},
    {"ObAsSetPulseFrequency", {R4}},
    {"ObAsSelectParameters", {I4}},
    {"ObAsGetHeadCapabilities", {I4, VarRef}},
    {"ObAsGetNumDevices", {I2Ref}},
    {"ObAsGetDeviceList", {VarRef}},
    {"ObAsGetDeviceID", {I2Ref}},
    {"ObAsSetDeviceID", {I2}},
    {"ObAsAcquireSync1Rev", {}},
    {"ObAsAddROI", {I2, R4, R4, Bool}},
    {"ObAsDeleteROI", {I2, I2}},
    {"ObAsGetBeamEllipticity", {I2, R4Ref}},
    {"ObAsGetBeamIrradiance", {I2, I2, R4Ref}},
    {"ObAsGetBeamWidth4SigmaRatio", {I2, R4Ref}},
    {"ObAsGetBeamWidthRatio", {I2, R4, R4Ref}},
    {"ObAsGetCentroidSeparation", {I2, I2, R4Ref}},
    {"ObAsGetDivergenceMethod", {I2Ref, R4Ref, R4Ref}},
    {"ObAsGetDivergenceParameter", {I2, I2, R4Ref}},
    {"ObAsGetGaussianFit", {I2, I2, R4Ref, R4Ref}},
    {"ObAsGetMaxSamplingResolution", {R4Ref}},
    {"ObAsGetMeasuredRotationFreq", {R4Ref}},
    {"ObAsGetNumPwrCalibrations", {I2Ref}},
    {"ObAsGetPeakPosition", {I2, I2, R4Ref}},
    {"ObAsGetPeakSeparation", {I2, I2, R4Ref}},
    {"ObAsGetPower", {I2, R4Ref}},
    {"ObAsGetPowerCalibration", {I2, VarRef}},
    {"ObAsGetSelectedParameters", {I4Ref}},
    {"ObAsGetTotalPower", {R4Ref}},
    {"ObAsGetUserClipLevel1", {R4Ref}},
    {"ObAsGetUserClipLevel2", {R4Ref}},
    {"ObAsIsSignalSaturated", {I2, BoolRef}},
    {"ObAsRecompute", {}},
    {"ObAsSetDivergenceMethod", {I2, R4, R4}},
    {"ObAsSetUserClipLevel1", {R4}},
    {"ObAsSetUserClipLevel2", {R4}},
    {"ObAsUpdateROI", {I2, I2, R4, R4, Bool}},
};
// One type covers both directions of a property: the single argument of a put and the result of a
// get.
const std::map<std::string, VARTYPE> kPropertyTypes = {
    {"ObAsDataAcquisition", Bool}, {"ObAsPulsedMode", Bool},   {"ObAsShowWindow", Bool},
    {"ObAsTrackGain", Bool},       {"ObAsTrackFilter", Bool},  {"ObAsAutoROI", Bool},
    {"ObAsMultiROIMode", Bool},    {"ObAsGaussFitMethod", I2}, {"ObAsMagnificationFactor", R4},
    {"ObAsRailLength", R4},
};

// One invocation as the object received it.
struct ReceivedCall {
    // The declared spelling, found from the dispatch id, or a question mark if that id was used
    // without a look-up on this object.
    std::string name;
    WORD flags = 0;
    // Types with their VT_BYREF flag, so an argument passed by value where a reference is due
    // shows up as different.
    std::vector<VARTYPE> args;
    // Says whether the invocation itself worked. An operation's refusal is not visible here, as it
    // travels in the VT_ERROR result.
    HRESULT hr = S_OK;
    VARTYPE result = VT_EMPTY;
    // For each VARIANT reference, what it held on arrival and after the call.
    std::vector<Variant> refsBefore;
    // Runs parallel to refsBefore: entry i of both belongs to the same argument. References to
    // plain numbers are not in either list.
    std::vector<Variant> refsAfter;
};

// Sits in front of the bench and notes every call as it arrives (after the bus, when there is
// one).
class ReceivingEnd final : public IDispatch {
public:
    explicit ReceivingEnd(std::shared_ptr<BenchProfiler> bench) : m_bench(std::move(bench)) {}

    // Counts successful look-ups, so a test can tell whether a client keeps the ids it was given.
    HRESULT GetIDsOfNames(const std::string& name, DISPID& dispid) override
    {
        const HRESULT hr = m_bench->GetIDsOfNames(name, dispid);
        if (Succeeded(hr)) {
            const std::lock_guard lock(m_mutex);
            // Stores the bench's own spelling rather than the one asked for, because the tables
            // are searched by exact name. FindMember has a result here since the look-up just
            // succeeded.
            m_names[dispid] = m_bench->FindMember(name)->name;
            ++m_lookups;
        }
        return hr;
    }

    // Forwards the call unchanged and records it around the bench's own Invoke. The record is
    // built in a local and the mutex is taken at the end, so the lock is not held while the bench
    // works.
    HRESULT Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args, Variant* result,
                   ExceptionInfo* excepInfo, unsigned* argErr) override
    {
        ReceivedCall call;
        call.flags = flags;
        for (const Variant& a : args) {
            call.args.push_back(a.vt());
            if (a.vt() == VarRef) {
                // Copies the variant behind the reference now, because the bench may overwrite it
                // during the call.
                call.refsBefore.push_back(*a.RefVariant());
            }
        }
        // The bench writes into a local variant, so the result type can be recorded even when the
        // caller passes no place for a result.
        Variant value;
        call.hr = m_bench->Invoke(dispid, flags, args, &value, excepInfo, argErr);
        call.result = value.vt();
        for (const Variant& a : args) {
            if (a.vt() == VarRef) {
                call.refsAfter.push_back(*a.RefVariant());
            }
        }
        if (result) {
            *result = value;
        }
        const std::lock_guard lock(m_mutex);
        // Tests with count first, since operator[] alone would insert an empty name for an unknown
        // id.
        call.name = m_names.count(dispid) ? m_names[dispid] : "?";
        m_calls.push_back(std::move(call));
        // Read from the stored record because call has just been moved from.
        return m_calls.back().hr;
    }

    // Returns a copy, so a test can walk through the records without holding the lock while
    // further calls may arrive.
    std::vector<ReceivedCall> Calls() const
    {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Searches from the newest record backwards. If the name was not called, the result is an
    // empty record, so callers must check the list sizes before they index into them.
    ReceivedCall Last(const std::string& name) const
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
            if (it->name == name) {
                return *it;
            }
        }
        return {};
    }
    int Lookups() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lookups;
    }

private:
    std::shared_ptr<BenchProfiler> m_bench;
    // Guards the names, records and count below, because over the bus the calls may arrive on the
    // server's thread while the test reads here. Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::map<DISPID, std::string> m_names;
    std::vector<ReceivedCall> m_calls;
    int m_lookups = 0;
};

// Waist positions and sizes differ between the axes, so a width taken from the wrong axis does not
// fit. The three distances place the lens between laser and scan head.
OpticsSettings TwoBeams()
{
    OpticsSettings s;
    s.axis[0] = {1.3, 1000.0, 0.0};
    s.axis[1] = {1.5, 1200.0, -50.0};
    s.focalLengthMm = 200.0;
    s.laserLensDistanceMm = 100.0;
    s.lensScanHeadDistanceMm = 30.0;
    return s;
}

enum class Route { InProcess, OverTheBus };

// The text becomes part of the test's name, where gtest accepts letters and digits but no spaces
// or dashes.
std::string RouteName(const testing::TestParamInfo<Route>& info)
{
    return info.param == Route::InProcess ? "InProcess" : "OverTheBus";
}

class ClientAgainstBench : public testing::TestWithParam<Route> {
protected:
    void SetUp() override
    {
        // The client keeps dispatch ids in caches that outlive one object. Emptying them makes
        // this test's wrappers look their ids up afresh, which the look-up count at the end relies
        // on: 52 methods and two look-ups for each of 10 properties give 72.
        CProfilerAutomation::ResetDispIdCachesForTesting();
        if (GetParam() == Route::InProcess) {
            // In process the client talks straight to the receiver and no server is started.
            client.AttachDispatch(receiver);
            return;
        }
        // The object must be published before the client binds to it. A failed assertion here
        // skips the test body, but TearDown still runs.
        server = std::make_unique<BusServerThread>(receiver, "org.zel.Test.Orbelant", "/Orbelant");
        ASSERT_TRUE(server->Published()) << server->Error();
        client.AttachDispatch(BindBusObject("org.zel.Test.Orbelant", "/Orbelant"));
    }
    void TearDown() override
    {
        // The client lets go of its object before the server behind it is stopped. For the
        // in-process route server is null and the reset does nothing.
        client.ReleaseDispatch();
        server.reset();
        // Ids learned here are dropped, so that a later test with another object does not start
        // from them.
        CProfilerAutomation::ResetDispIdCachesForTesting();
    }

    BeamOptics optics{TwoBeams()};
    double stageMm = 0.0;
    // The stage callback captures this, so the bench follows stageMm as the test changes it. The
    // receiver wraps this same bench, which lets a test set it up directly while the client goes
    // through the wrapper.
    std::shared_ptr<BenchProfiler> bench =
        std::make_shared<BenchProfiler>(optics, [this] { return stageMm; });
    std::shared_ptr<ReceivingEnd> receiver = std::make_shared<ReceivingEnd>(bench);
    // Set for the bus route and null otherwise.
    std::unique_ptr<BusServerThread> server;
    CProfilerAutomation client;
};

// NaN fails the equality, ordering and nearness checks used on it below, so an output the call did
// not write can't pass by accident.
constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();
constexpr std::int16_t kUnsetI2 = -12345;
// Neither TRUE nor FALSE, so a flag left untouched or written only in part is noticed.
constexpr BOOL kUnsetBool = 7;

// An array variant of `count` elements of `type`, as the client passes placeholders.
Variant Placeholder(VARTYPE type, ULONG count = 1)
{
    return Variant(SafeArray(type, count));
}

// Gives an empty list for anything that is not an array of variants. Callers check for emptiness
// first, as an empty list would match any expectation of the same length.
std::vector<VARTYPE> ElementTypes(const Variant& v)
{
    std::vector<VARTYPE> types;
    if (v.vt() == (VT_ARRAY | VT_VARIANT)) {
        const SafeArray& a = v.GetArray();
        for (ULONG i = 0; i < a.Count(); ++i) {
            types.push_back(a.Data<Variant>()[i].vt());
        }
    }
    return types;
}

TEST_P(ClientAgainstBench, EveryWrapperIsAnsweredWithTheTypesOfTheClientsTable)
{
    const std::vector<std::uint32_t> heads = {41001, 52002};
    bench->SetHeads(heads);
    // Puts the stage at the focus of axis 0, so axis 1 is measured away from its own focus.
    stageMm = optics.GetTruth().axis[0].focusStageMm;

    // In table order; a case that sets a value reads it back through the client.
    using Case = std::pair<const char*, std::function<void(CProfilerAutomation&)>>;
    // The cases share one bench and run in this order: head and sampling first, then finding the
    // beam, then the queries that need it. A case that would disturb later ones restores its
    // setting before it ends.
    const std::vector<Case> cases = {
        {"ObAsGetNumDevices",
         [](CProfilerAutomation& p) {
             std::int16_t n = kUnsetI2;
             EXPECT_EQ(p.ObAsGetNumDevices(&n), 0);
             EXPECT_EQ(n, 2);
         }},
        {"ObAsGetDeviceList",
         [&](CProfilerAutomation& p) {
             // Room for eight serials, with the count returned separately: two are filled from the
             // heads set above.
             std::uint32_t serials[8] = {};
             std::int16_t n = kUnsetI2;
             EXPECT_EQ(p.ObAsGetDeviceList(serials, 8, &n), 0);
             EXPECT_EQ(n, 2);
             EXPECT_EQ(std::vector<std::uint32_t>(serials, serials + 2), heads);
             // The list travels as an array of 32-bit unsigned integers both ways.
             const ReceivedCall call = receiver->Last("ObAsGetDeviceList");
             // Fatal because the next lines index into the list, which is empty if no such call
             // arrived. It leaves this case only, not the whole test.
             ASSERT_EQ(call.refsBefore.size(), 1u);
             EXPECT_EQ(call.refsBefore[0].vt(), VT_ARRAY | VT_UI4);
             EXPECT_EQ(call.refsAfter[0].vt(), VT_ARRAY | VT_UI4);
         }},
        {"ObAsSetDeviceID",
         [](CProfilerAutomation& p) {
             std::int16_t id = kUnsetI2;
             // Ids count from 0, so 1 is the second of the two heads.
             EXPECT_EQ(p.ObAsSetDeviceID(1), 0);
             EXPECT_EQ(p.ObAsGetDeviceID(&id), 0);
             EXPECT_EQ(id, 1);
         }},
        {"ObAsGetHeadCapabilities",
         [](CProfilerAutomation& p) {
             Variant values = Placeholder(VT_VARIANT);
             EXPECT_EQ(p.ObAsGetHeadCapabilities(1, &values), 0);
             ASSERT_EQ(values.vt(), VT_ARRAY | VT_VARIANT);
             const std::vector<VARTYPE> list1 = ElementTypes(values);
             EXPECT_FALSE(list1.empty());
             // The expected list is built with the length of the received one, hence the check for
             // emptiness just before.
             EXPECT_EQ(list1, std::vector<VARTYPE>(list1.size(), VT_I2));
             EXPECT_EQ(p.ObAsGetHeadCapabilities(2, &values), 0);
             const std::vector<VARTYPE> list2 = ElementTypes(values);
             EXPECT_FALSE(list2.empty());
             EXPECT_EQ(list2, std::vector<VARTYPE>(list2.size(), VT_R4));
         }},
        {"ObAsSelectParameters",
         [](CProfilerAutomation& p) {
             std::int32_t mask = -1;
             EXPECT_EQ(p.ObAsSelectParameters(0x33), 0);
             EXPECT_EQ(p.ObAsGetSelectedParameters(&mask), 0);
             EXPECT_EQ(mask, 0x33);
         }},
        {"ObAsSetRotationFrequency",
         [](CProfilerAutomation& p) {
             float hz = kUnset, measured = kUnset;
             EXPECT_EQ(p.ObAsSetRotationFrequency(5.0f), 0);
             EXPECT_EQ(p.ObAsGetRotationFrequency(&hz), 0);
             EXPECT_EQ(hz, 5.0f);
             EXPECT_EQ(p.ObAsGetMeasuredRotationFreq(&measured), 0);
             EXPECT_EQ(measured, 5.0f);
             // Back to 10 Hz: the profile case below expects more than 1000 samples at step 8,
             // which needs the full 8192 of that speed.
             EXPECT_EQ(p.ObAsSetRotationFrequency(10.0f), 0);
         }},
        {"ObAsSetSamplingResolution",
         [](CProfilerAutomation& p) {
             float r = kUnset, finest = kUnset;
             EXPECT_EQ(p.ObAsSetSamplingResolution(2.0f), 0);
             EXPECT_EQ(p.ObAsGetSamplingResolution(1, &r), 0);
             // 2 µm is coarser than the head's finest spacing and is used exactly as asked.
             EXPECT_EQ(r, 2.0f);
             EXPECT_EQ(p.ObAsGetMaxSamplingResolution(&finest), 0);
             EXPECT_GT(finest, 0.0f);
             EXPECT_LE(finest, 2.0f);
             // Asks for the finest spacing again. Left at 2 µm, the 9000 µm aperture would give
             // some 4500 samples, and about 560 at step 8, too few for the profile case.
             EXPECT_EQ(p.ObAsSetSamplingResolution(1.0f), 0);
         }},
        {"ObAsSetPulseFrequency",
         [](CProfilerAutomation& p) {
             float f = kUnset;
             EXPECT_EQ(p.ObAsSetPulseFrequency(12.5f), 0);
             EXPECT_EQ(p.ObAsGetPulseFrequency(&f), 0);
             EXPECT_EQ(f, 12.5f);
         }},
        {"ObAsAutoFindForZel",
         [](CProfilerAutomation& p) { EXPECT_EQ(p.ObAsAutoFindForZel(), 0); }},
        {"ObAsSetGain",
         [](CProfilerAutomation& p) {
             std::int16_t gain = kUnsetI2;
             EXPECT_EQ(p.ObAsGetGain(0, &gain), 0);
             // Finding the beam may have chosen any gain for axis 0, so the check is just that
             // some value was written.
             EXPECT_NE(gain, kUnsetI2);
             EXPECT_EQ(p.ObAsSetGain(1, 4), 0);
             EXPECT_EQ(p.ObAsGetGain(1, &gain), 0);
             EXPECT_EQ(gain, 4);
         }},
        {"ObAsSetFilter",
         [](CProfilerAutomation& p) {
             float filter = kUnset;
             EXPECT_EQ(p.ObAsSetFilter(1, 0.5f), 0);
             EXPECT_EQ(p.ObAsGetFilter(1, &filter), 0);
             EXPECT_EQ(filter, 0.5f);
         }},
        {"ObAsAutoFindForZel",
         [](CProfilerAutomation& p) { EXPECT_EQ(p.ObAsAutoFindForZel(), 0); }},
        {"ObAsGetApertureLimits",
         [](CProfilerAutomation& p) {
             float start = kUnset, end = kUnset;
             EXPECT_EQ(p.ObAsGetApertureLimits(1, &start, &end), 0);
             EXPECT_EQ(start, 0.0f);
             EXPECT_EQ(end, 9000.0f);
         }},
        {"ObAsGetROI",
         [](CProfilerAutomation& p) {
             std::int16_t count = kUnsetI2;
             EXPECT_EQ(p.ObAsGetNumberOfROIs(0, &count), 0);
             // One ROI exists before any is added by hand: the automatic one that the query below
             // reads.
             EXPECT_EQ(count, 1);
             float start = kUnset, end = kUnset;
             BOOL flag = kUnsetBool;
             EXPECT_EQ(p.ObAsGetROI(0, 0, &start, &end, &flag), 0);
             EXPECT_LT(start, end);
             EXPECT_EQ(flag, TRUE); // the automatic ROI, as a 32-bit TRUE
         }},
        {"ObAsReadProfile",
         [](CProfilerAutomation& p) {
             Variant data = Placeholder(VT_R4), positions = Placeholder(VT_R4);
             EXPECT_EQ(p.ObAsReadProfile(0, 0.0f, 9000.0f, 8, &data, &positions), 0);
             ASSERT_EQ(data.vt(), VT_ARRAY | VT_R4);
             ASSERT_EQ(positions.vt(), VT_ARRAY | VT_R4);
             // 8192 samples at a step of 8 give 1024.
             EXPECT_GT(data.GetArray().Count(), 1000u);
             EXPECT_EQ(positions.GetArray().Count(), data.GetArray().Count());
         }},
        {"ObAsGetBeamWidth",
         [](CProfilerAutomation& p) {
             for (std::int16_t axis = 0; axis < 2; ++axis) {
                 float w = kUnset, w50 = kUnset, sigma = kUnset, centroid = kUnset;
                 EXPECT_EQ(p.ObAsGetBeamWidth(axis, 0, 13.5f, &w), 0);
                 EXPECT_EQ(p.ObAsGetBeamWidth(axis, 0, 50.0f, &w50), 0);
                 EXPECT_EQ(p.ObAsGetBeamWidth4Sigma(axis, 0, &sigma), 0);
                 EXPECT_EQ(p.ObAsGetCentroidPosition(axis, 0, &centroid), 0);
                 EXPECT_GT(w, w50);
                 // 13.5 % of the peak is almost exactly the 1/e² level, where a Gaussian's clip
                 // width and 4-sigma width agree.
                 EXPECT_NEAR(sigma, w, 0.05 * w);
                 // No centre offset is set in this test, so both beams sit in the middle of the
                 // 9000 µm aperture.
                 EXPECT_NEAR(centroid, 4500.0f, 10.0f);
             }
         }},
        {"ObAsAcquireSync1Rev",
         [](CProfilerAutomation& p) {
             EXPECT_EQ(p.ObAsAcquireSync1Rev(), 0);
             EXPECT_EQ(p.ObAsRecompute(), 0);
         }},
        {"ObAsAddROI",
         [](CProfilerAutomation& p) {
             // Add, update and delete follow each other so that the axis is not left with the
             // hand-made ROI for the later cases.
             EXPECT_EQ(p.ObAsAddROI(0, 1000.0f, 8000.0f, TRUE), 0);
             EXPECT_EQ(p.ObAsUpdateROI(0, 0, 1500.0f, 7500.0f, FALSE), 0);
             EXPECT_EQ(p.ObAsDeleteROI(0, 0), 0);
         }},
        {"ObAsGetBeamEllipticity",
         [](CProfilerAutomation& p) {
             float e = kUnset, ratio = kUnset, sigmaRatio = kUnset;
             EXPECT_EQ(p.ObAsGetBeamEllipticity(0, &e), 0);
             EXPECT_GT(e, 0.0f);
             EXPECT_LE(e, 1.0f);
             EXPECT_EQ(p.ObAsGetBeamWidthRatio(0, 13.5f, &ratio), 0);
             EXPECT_EQ(p.ObAsGetBeamWidth4SigmaRatio(0, &sigmaRatio), 0);
             // Both ratios compare the same two beams, and the two width definitions nearly agree,
             // so the ratios must be close as well.
             EXPECT_NEAR(ratio, sigmaRatio, 0.05f);
         }},
        {"ObAsGetBeamIrradiance",
         [](CProfilerAutomation& p) {
             float irradiance = kUnset, peak = kUnset, peakSep = kUnset, centroidSep = kUnset;
             EXPECT_EQ(p.ObAsGetBeamIrradiance(1, 0, &irradiance), 0);
             EXPECT_GT(irradiance, 0.0f);
             EXPECT_EQ(p.ObAsGetPeakPosition(1, 0, &peak), 0);
             EXPECT_NEAR(peak, 4500.0f, 50.0f);
             EXPECT_EQ(p.ObAsGetPeakSeparation(1, 0, &peakSep), 0);
             EXPECT_EQ(p.ObAsGetCentroidSeparation(1, 0, &centroidSep), 0);
             EXPECT_EQ(peakSep, 0.0f);
             EXPECT_EQ(centroidSep, 0.0f);
         }},
        {"ObAsGetGaussianFit",
         [](CProfilerAutomation& p) {
             float diameter = kUnset, quality = kUnset;
             EXPECT_EQ(p.ObAsGetGaussianFit(0, 0, &diameter, &quality), 0);
             EXPECT_GT(diameter, 0.0f);
             EXPECT_GT(quality, 0.9f);
         }},
        {"ObAsSetDivergenceMethod",
         [](CProfilerAutomation& p) {
             std::int16_t method = kUnsetI2;
             float first = kUnset, second = kUnset, divergence = kUnset;
             // Three different values, so outputs returned in the wrong order would be seen.
             EXPECT_EQ(p.ObAsSetDivergenceMethod(1, 200.0f, 3.0f), 0);
             EXPECT_EQ(p.ObAsGetDivergenceMethod(&method, &first, &second), 0);
             EXPECT_EQ(method, 1);
             EXPECT_EQ(first, 200.0f);
             EXPECT_EQ(second, 3.0f);
             EXPECT_EQ(p.ObAsGetDivergenceParameter(0, 0, &divergence), 0);
             EXPECT_GT(divergence, 0.0f);
         }},
        {"ObAsGetPower",
         [](CProfilerAutomation& p) {
             float power = kUnset, total = kUnset;
             std::int16_t calibrations = kUnsetI2;
             EXPECT_EQ(p.ObAsGetPower(0, &power), 0);
             EXPECT_EQ(p.ObAsGetTotalPower(&total), 0);
             EXPECT_GT(power, 0.0f);
             EXPECT_GT(total, 0.0f);
             EXPECT_EQ(p.ObAsGetNumPwrCalibrations(&calibrations), 0);
             EXPECT_GE(calibrations, 1);
             // Left empty instead of holding a placeholder array: the call has to supply the array
             // itself.
             Variant calibration;
             EXPECT_EQ(p.ObAsGetPowerCalibration(0, &calibration), 0);
             EXPECT_TRUE(calibration.IsArray());
         }},
        {"ObAsSetUserClipLevel1",
         [](CProfilerAutomation& p) {
             float clip1 = kUnset, clip2 = kUnset;
             EXPECT_EQ(p.ObAsSetUserClipLevel1(20.0f), 0);
             EXPECT_EQ(p.ObAsSetUserClipLevel2(80.0f), 0);
             EXPECT_EQ(p.ObAsGetUserClipLevel1(&clip1), 0);
             EXPECT_EQ(p.ObAsGetUserClipLevel2(&clip2), 0);
             // The two levels are given different values, so a wrapper that reached the other
             // level's member would fail.
             EXPECT_EQ(clip1, 20.0f);
             EXPECT_EQ(clip2, 80.0f);
         }},
        {"ObAsIsSignalSaturated",
         [](CProfilerAutomation& p) {
             BOOL saturated = kUnsetBool;
             EXPECT_EQ(p.ObAsIsSignalSaturated(0, &saturated), 0);
             EXPECT_EQ(saturated, FALSE);
         }},
        // Properties: written with a value other than the bench's own, then read back.
        {"ObAsDataAcquisition",
         [](CProfilerAutomation& p) {
             // Pairs each setter with its getter as member pointers, so one loop covers the BOOL
             // properties. The other property types are handled one by one after it.
             const struct {
                 void (CProfilerAutomation::*put)(BOOL);
                 BOOL (CProfilerAutomation::*get)();
                 BOOL value;
             } flags[] = {
                 {&CProfilerAutomation::SetObAsDataAcquisition,
                  &CProfilerAutomation::GetObAsDataAcquisition, TRUE},
                 {&CProfilerAutomation::SetObAsPulsedMode, &CProfilerAutomation::GetObAsPulsedMode,
                  TRUE},
                 {&CProfilerAutomation::SetObAsShowWindow, &CProfilerAutomation::GetObAsShowWindow,
                  FALSE},
                 {&CProfilerAutomation::SetObAsTrackGain, &CProfilerAutomation::GetObAsTrackGain,
                  TRUE},
                 {&CProfilerAutomation::SetObAsTrackFilter,
                  &CProfilerAutomation::GetObAsTrackFilter, TRUE},
                 {&CProfilerAutomation::SetObAsAutoROI, &CProfilerAutomation::GetObAsAutoROI,
                  FALSE},
                 {&CProfilerAutomation::SetObAsMultiROIMode,
                  &CProfilerAutomation::GetObAsMultiROIMode, TRUE},
             };
             for (const auto& f : flags) {
                 (p.*f.put)(f.value);
                 EXPECT_EQ((p.*f.get)(), f.value);
             }
             p.SetObAsGaussFitMethod(2);
             EXPECT_EQ(p.GetObAsGaussFitMethod(), 2);
             p.SetObAsMagnificationFactor(2.5f);
             EXPECT_EQ(p.GetObAsMagnificationFactor(), 2.5f);
             p.SetObAsRailLength(750.0f);
             EXPECT_EQ(p.GetObAsRailLength(), 750.0f);
         }},
    };
    for (const auto& [what, run] : cases) {
        SCOPED_TRACE(what);
        // An automation error in one case is reported under its name and the remaining cases still
        // run, so the coverage check below stays meaningful.
        EXPECT_NO_THROW(run(client));
    }

    // Every call arrived with the client table's types, as a method or as the property's get
    // and put, and was answered without an automation error.
    std::set<std::string> reached;
    // Calls() returns a copy, and the loop walks over that copy rather than the live list.
    for (const ReceivedCall& call : receiver->Calls()) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.hr, S_OK);
        if (const auto m = kMethodTypes.find(call.name); m != kMethodTypes.end()) {
            EXPECT_EQ(call.flags, DISPATCH_METHOD);
            EXPECT_EQ(call.args, m->second);
            EXPECT_EQ(call.result, VT_ERROR);
            // A method counts as covered once it has arrived at the object, whatever status it
            // answered. The statuses were checked in the cases above.
            reached.insert(call.name);
        } else if (const auto p = kPropertyTypes.find(call.name); p != kPropertyTypes.end()) {
            if (call.flags == DISPATCH_PROPERTYPUT) {
                // A put carries the new value as its one argument, in the property's declared
                // type.
                EXPECT_EQ(call.args, std::vector<VARTYPE>{p->second});
                reached.insert(call.name + " put");
            } else {
                // Anything that is not a put must be a get, which takes no arguments and returns
                // the value as its result.
                EXPECT_EQ(call.flags, DISPATCH_PROPERTYGET);
                EXPECT_TRUE(call.args.empty());
                EXPECT_EQ(call.result, p->second);
                reached.insert(call.name + " get");
            }
        } else {
            ADD_FAILURE() << "not in the client's table";
        }
    }
    // The loop above checks that what arrived is in the table; this one checks the reverse, that
    // the table holds nothing that did not arrive.
    for (const auto& [name, types] : kMethodTypes) {
        EXPECT_TRUE(reached.count(name)) << name << " was not called";
    }
    for (const auto& [name, type] : kPropertyTypes) {
        EXPECT_TRUE(reached.count(name + " get") && reached.count(name + " put")) << name;
    }
    // One look-up per wrapper: a property's get and put each once, nothing twice.
    EXPECT_EQ(receiver->Lookups(),
              static_cast<int>(kMethodTypes.size() + 2 * kPropertyTypes.size()));
}

// Runs the same test once for each route, so a type changed by the bus shows up as a failure of
// the OverTheBus run alone.
INSTANTIATE_TEST_SUITE_P(Routes, ClientAgainstBench,
                         testing::Values(Route::InProcess, Route::OverTheBus), RouteName);

// The bench declares every member with exactly the client table's types, so that no argument
// is coerced on the way in.
TEST(BenchDeclarations, MatchTheClientsTable)
{
    const BeamOptics optics{TwoBeams()};
    // Const and with a fixed stage, as only the declarations are looked at and nothing is invoked.
    const BenchProfiler bench(optics, [] { return 0.0; });
    for (const auto& [name, types] : kMethodTypes) {
        const DispatchMember* m = bench.FindMember(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->kind, DispatchMemberKind::Method) << name;
        EXPECT_EQ(m->parameters, types) << name;
        // For a method, type is that of the result, here the status; for a property it is the type
        // of the value.
        EXPECT_EQ(m->type, VT_ERROR) << name;
    }
    for (const auto& [name, type] : kPropertyTypes) {
        const DispatchMember* m = bench.FindMember(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->kind, DispatchMemberKind::Property) << name;
        EXPECT_EQ(m->type, type) << name;
        // Both accessors must be present, since the client reads and writes each of these
        // properties.
        EXPECT_TRUE(m->get && m->put) << name;
    }
    // Each table entry was found above, so equal totals mean that the bench has no member the
    // client's table lacks.
    EXPECT_EQ(bench.MemberNames().size(), kMethodTypes.size() + kPropertyTypes.size());
}

// The widths the client reads along the stage, at the bench's default noise, against the optics:
// each near the true diameter, the smallest at the waist, the same at equal distances on either
// side, and √2 times the waist one Rayleigh length away.
TEST(BenchPhysics, WidthsAlongTheStageFollowTheFocusedBeam)
{
    const BeamOptics optics{TwoBeams()};
    const Truth truth = optics.GetTruth();
    // Captured by reference in the bench's callback and declared before the client, so it is still
    // alive while the client holds the bench.
    double stageMm = 0.0;
    CProfilerAutomation client;
    client.AttachDispatch(std::make_shared<BenchProfiler>(optics, [&] { return stageMm; }));
    // Done before the first wrapper call, so that the ids come from this bench and not from an
    // object of an earlier test.
    CProfilerAutomation::ResetDispIdCachesForTesting();
    ASSERT_EQ(client.ObAsSetRotationFrequency(10.0f), 0);
    // At 10 Hz this gives the finest spacing, 9000 / 8192 µm, which keeps the sampling error small
    // against the waist.
    ASSERT_EQ(client.ObAsSetSamplingResolution(1.0f), 0);
    client.SetObAsDataAcquisition(TRUE);

    // Contains 0 for the waist, and for each positive distance its negative, which the symmetry
    // check below looks up.
    const double steps[] = {-3.0, -2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0, 3.0}; // Rayleigh lengths
    for (std::int16_t axis = 0; axis < 2; ++axis) {
        SCOPED_TRACE(axis == 0 ? "X" : "Y");
        const AxisTruth& t = truth.axis[axis];
        // Keyed by the exact step. That works for doubles here because the same array values are
        // used again, and negating a double is exact.
        std::map<double, float> clip;
        for (const double k : steps) {
            // Measured from this axis's own focus and in its own Rayleigh lengths, so the same
            // steps suit both beams although their waists differ.
            stageMm = t.focusStageMm + k * t.focusRayleighMm;
            // The beam changes size with each move, so it is found again before the widths are
            // read.
            ASSERT_EQ(client.ObAsAutoFindForZel(), 0) << k;
            float w = 0.0f, sigma = 0.0f;
            ASSERT_EQ(client.ObAsGetBeamWidth(axis, 0, 13.5f, &w), 0) << k;
            ASSERT_EQ(client.ObAsGetBeamWidth4Sigma(axis, 0, &sigma), 0) << k;
            const double d = optics.DiameterAtStageUm(axis, stageMm);
            // Checks the model before the measurement: the diameter grows by sqrt(1 + k²), so
            // 1.414 times the waist at k = 1 and 3.162 times at k = 3. No noise is involved, hence
            // the tight tolerance.
            EXPECT_NEAR(d, t.focusDiameterUm * std::sqrt(1.0 + k * k), 1e-6 * d) << k;
            // The 2.5 % allows for noise and sampling. The 13.5 % clip level itself adds just 0.06
            // % against 1/e².
            EXPECT_NEAR(w, d, 0.025 * d) << k;
            EXPECT_NEAR(sigma, d, 0.025 * d) << k;
            clip[k] = w;
        }
        // The measured waist, not the true one, so the comparisons below hold between readings of
        // the client alone.
        const float waist = clip[0.0];
        for (const double k : steps) {
            if (k != 0.0) {
                EXPECT_GT(clip[k], waist) << k;
            }
            if (k > 0.0) {
                // Each pair is compared once, from its positive side.
                EXPECT_NEAR(clip[k] / clip[-k], 1.0, 0.02) << k;
            }
        }
        // One Rayleigh length from the focus the diameter is sqrt(2), about 1.414, times the
        // waist, so with 2 % either way the ratio must lie between about 1.386 and 1.443.
        EXPECT_NEAR(clip[1.0] / waist, std::sqrt(2.0), 0.02 * std::sqrt(2.0));
        EXPECT_NEAR(clip[-1.0] / waist, std::sqrt(2.0), 0.02 * std::sqrt(2.0));
    }
}

} // namespace
} // namespace zel::test
