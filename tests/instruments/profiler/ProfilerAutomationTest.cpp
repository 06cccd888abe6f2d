// The profiler client: one name look-up per operation per process, the argument types of every
// wrapper, and the device list's copy into the caller's buffer.
#include "instruments/profiler/ProfilerAutomation.h"
#include "tests/instruments/profiler/ProfilerFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace zel::test {
namespace {

using LookupTest = ProfilerTest;

// The caches are process-wide; this test starts them afresh and then follows one process's
// life: a first connection, repeated operations, and a reconnection to a new object.
TEST_F(LookupTest, EachOperationLooksItsNameUpOnceForTheWholeProcess)
{
    // Other tests may already have filled the caches, and the counts below would then be too low.
    // The reset makes the first connection here the one that pays for the look-ups.
    CProfilerAutomation::ResetDispIdCachesForTesting();
    data.m_wCurrentMode = 2;

    ASSERT_TRUE(Link().EnsureProfiler());
    FakeProfiler& first = Fake();
    // The initialisation writes and reads the window flag: getter and setter each look up once.
    EXPECT_EQ(first.lookups["ObAsShowWindow"], 2);
    // Names called several times during one connection are the telling ones: the call list in
    // ProfilerConnectionTest.cpp shows ObAsReadProfile eight times, yet here its look-up count
    // must be 1. The names are taken from the log itself, so a name added to the initialisation is
    // covered without editing this test.
    for (const auto& [name, count] : first.lookups) {
        if (name != "ObAsShowWindow") {
            EXPECT_EQ(count, 1) << name;
        }
    }

    ASSERT_TRUE(Link().SetAcquisition(TRUE));
    ASSERT_TRUE(Link().AcquireProfiles());
    // One look-up belongs to the setter and one to the getter, as for the window flag. A method
    // such as ObAsGetBeamWidth4Sigma has a single cache and therefore counts 1.
    EXPECT_EQ(first.lookups["ObAsDataAcquisition"], 2);
    EXPECT_EQ(first.lookups["ObAsGetBeamWidth4Sigma"], 1);
    // A copy of the whole map, so that the comparison after the repeated operations also notices a
    // look-up of a name this test never mentions.
    const std::map<std::string, int> afterFirstUse = first.lookups;

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Link().AcquireProfiles());
    }
    ASSERT_TRUE(Link().SetAcquisition(FALSE));
    EXPECT_EQ(first.lookups, afterFirstUse);

    Link().DisconnectProfiler();
    ASSERT_TRUE(Link().EnsureProfiler());
    FakeProfiler& second = Fake();
    // Both fakes must be distinct objects, otherwise the empty look-up map expected below would
    // prove nothing about a reconnection. The first one stays valid after the disconnection
    // because the fixture keeps the objects it created.
    ASSERT_NE(&first, &second);
    ASSERT_TRUE(Link().SetAcquisition(TRUE));
    ASSERT_TRUE(Link().AcquireProfiles());
    // The second object is driven with the ids learnt from the first. This relies on a name having
    // the same id in each object of the class, which is what makes a process-wide cache possible.
    EXPECT_TRUE(second.lookups.empty());
    // Guards the check above: an empty look-up map would also result if hardly anything had been
    // called. A connection makes about forty calls, so more than 20 shows that the second object
    // was really used.
    EXPECT_GT(second.calls.size(), 20u);

    // A name never used before is looked up on the object of the day, once.
    EXPECT_EQ(state.m_pProfiler->ObAsRecompute(), 0);
    EXPECT_EQ(state.m_pProfiler->ObAsRecompute(), 0);
    // The map was empty before these two calls, so comparing it whole proves both that
    // ObAsRecompute was looked up once for two calls and that nothing else was looked up.
    EXPECT_EQ(second.lookups, (std::map<std::string, int>{{"ObAsRecompute", 1}}));
}

// Pins the cache to the accessor, not to the property name. The count goes to 1 with the first
// write, to 2 with the first read, and stays at 2 for the second write and read.
TEST_F(LookupTest, GetterAndSetterOfOnePropertyLookUpApart)
{
    CProfilerAutomation::ResetDispIdCachesForTesting();
    auto fake = std::make_shared<FakeProfiler>();
    // The client is built directly on the fake instead of through a connection, so the
    // initialisation adds no look-ups to the counts.
    CProfilerAutomation client(fake);

    client.SetObAsRailLength(250.0f);
    EXPECT_EQ(fake->lookups["ObAsRailLength"], 1);
    EXPECT_EQ(client.GetObAsRailLength(), 250.0f);
    EXPECT_EQ(fake->lookups["ObAsRailLength"], 2);
    // A different value the second time shows that the cached ids still reach the object: a read
    // that returned the earlier 250 would fail here.
    client.SetObAsRailLength(260.0f);
    EXPECT_EQ(client.GetObAsRailLength(), 260.0f);
    EXPECT_EQ(fake->lookups["ObAsRailLength"], 2);
}

// A failed look-up must leave the cache empty. If the failure were remembered, a member that
// becomes available later would stay unreachable for the rest of the process.
TEST_F(LookupTest, AFailedLookUpRaisesAndIsTriedAgainNextTime)
{
    CProfilerAutomation::ResetDispIdCachesForTesting();
    auto fake = std::make_shared<FakeProfiler>();
    fake->unknownNames = {"ObAsGetTotalPower"};
    CProfilerAutomation client(fake);
    float power = 0.0f;

    // The status inside the exception is needed, which EXPECT_THROW does not give. FAIL() is
    // reached only when the call returns normally.
    try {
        client.ObAsGetTotalPower(&power);
        FAIL() << "no automation error";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, DISP_E_UNKNOWNNAME);
    }
    EXPECT_THROW(client.ObAsGetTotalPower(&power), COleException);
    // The fake counts look-ups as asked, so the two failed ones are included.
    EXPECT_EQ(fake->lookups["ObAsGetTotalPower"], 2);
    // Without an id there is nothing to invoke: the error has to be raised before any call reaches
    // the object.
    EXPECT_TRUE(fake->calls.empty());

    fake->unknownNames.clear();
    EXPECT_EQ(client.ObAsGetTotalPower(&power), 0);
    EXPECT_EQ(client.ObAsGetTotalPower(&power), 0);
    // Of the two successful calls only the first looks the name up, giving 2 + 1 = 3. The second
    // uses the id that is now cached.
    EXPECT_EQ(fake->lookups["ObAsGetTotalPower"], 3);
}

// Every wrapper reaches its member with exactly the declared argument types (the fake refuses
// any other type) and hands back the status or the property value.
TEST(ProfilerWrappers, EveryOperationSendsItsDeclaredArgumentTypes)
{
    auto fake = std::make_shared<FakeProfiler>();
    CProfilerAutomation c(fake);
    // Output variables shared by the table's lambdas, which capture them by reference. Their
    // contents are not checked; they only give each wrapper an address of the declared type.
    std::int16_t s = 0;
    std::int32_t l = 0;
    float f = 0.0f;
    float g = 0.0f;
    BOOL b = FALSE;
    Variant v;
    std::uint32_t serials[8] = {};

    struct Case {
        const char* entry;
        std::function<SCODE()> call;
    };
    const Case cases[] = {
        {"ObAsAutoFindForZel", [&] { return c.ObAsAutoFindForZel(); }},
        {"ObAsGetApertureLimits", [&] { return c.ObAsGetApertureLimits(0, &f, &g); }},
        {"ObAsGetNumberOfROIs", [&] { return c.ObAsGetNumberOfROIs(1, &s); }},
        {"ObAsGetROI", [&] { return c.ObAsGetROI(0, 0, &f, &g, &b); }},
        {"ObAsReadProfile", [&] { return c.ObAsReadProfile(0, 0.0f, 10.0f, 1, &v, &v); }},
        {"ObAsGetBeamWidth", [&] { return c.ObAsGetBeamWidth(0, 0, 13.5f, &f); }},
        {"ObAsGetBeamWidth4Sigma", [&] { return c.ObAsGetBeamWidth4Sigma(1, 0, &f); }},
        {"ObAsGetCentroidPosition", [&] { return c.ObAsGetCentroidPosition(1, 0, &f); }},
        {"ObAsGetGain", [&] { return c.ObAsGetGain(0, &s); }},
        {"ObAsSetGain", [&] { return c.ObAsSetGain(0, 3); }},
        {"ObAsGetFilter", [&] { return c.ObAsGetFilter(1, &f); }},
        {"ObAsSetFilter", [&] { return c.ObAsSetFilter(1, 0.5f); }},
        {"ObAsGetSamplingResolution", [&] { return c.ObAsGetSamplingResolution(0, &f); }},
        {"ObAsSetSamplingResolution", [&] { return c.ObAsSetSamplingResolution(1.0f); }},
        {"ObAsGetRotationFrequency", [&] { return c.ObAsGetRotationFrequency(&f); }},
        {"ObAsSetRotationFrequency", [&] { return c.ObAsSetRotationFrequency(20.0f); }},
        {"ObAsGetPulseFrequency", [&] { return c.ObAsGetPulseFrequency(&f); }},
        {"ObAsSetPulseFrequency", [&] { return c.ObAsSetPulseFrequency(5.0f); }},
        {"ObAsSelectParameters", [&] { return c.ObAsSelectParameters(0x33); }},
        {"ObAsGetHeadCapabilities", [&] { return c.ObAsGetHeadCapabilities(2, &v); }},
        {"ObAsGetNumDevices", [&] { return c.ObAsGetNumDevices(&s); }},
        {"ObAsGetDeviceList", [&] { return c.ObAsGetDeviceList(serials, 8, &s); }},
        {"ObAsGetDeviceID", [&] { return c.ObAsGetDeviceID(&s); }},
        {"ObAsSetDeviceID", [&] { return c.ObAsSetDeviceID(0); }},
        {"ObAsAcquireSync1Rev", [&] { return c.ObAsAcquireSync1Rev(); }},
        {"ObAsAddROI", [&] { return c.ObAsAddROI(0, 1.0f, 2.0f, TRUE); }},
        {"ObAsDeleteROI", [&] { return c.ObAsDeleteROI(0, 1); }},
        {"ObAsGetBeamEllipticity", [&] { return c.ObAsGetBeamEllipticity(0, &f); }},
        {"ObAsGetBeamIrradiance", [&] { return c.ObAsGetBeamIrradiance(0, 0, &f); }},
        {"ObAsGetBeamWidth4SigmaRatio", [&] { return c.ObAsGetBeamWidth4SigmaRatio(0, &f); }},
        {"ObAsGetBeamWidthRatio", [&] { return c.ObAsGetBeamWidthRatio(0, 50.0f, &f); }},
        {"ObAsGetCentroidSeparation", [&] { return c.ObAsGetCentroidSeparation(0, 1, &f); }},
        {"ObAsGetDivergenceMethod", [&] { return c.ObAsGetDivergenceMethod(&s, &f, &g); }},
        {"ObAsGetDivergenceParameter", [&] { return c.ObAsGetDivergenceParameter(0, 1, &f); }},
        {"ObAsGetGaussianFit", [&] { return c.ObAsGetGaussianFit(0, 0, &f, &g); }},
        {"ObAsGetMaxSamplingResolution", [&] { return c.ObAsGetMaxSamplingResolution(&f); }},
        {"ObAsGetMeasuredRotationFreq", [&] { return c.ObAsGetMeasuredRotationFreq(&f); }},
        {"ObAsGetNumPwrCalibrations", [&] { return c.ObAsGetNumPwrCalibrations(&s); }},
        {"ObAsGetPeakPosition", [&] { return c.ObAsGetPeakPosition(1, 0, &f); }},
        {"ObAsGetPeakSeparation", [&] { return c.ObAsGetPeakSeparation(0, 1, &f); }},
        {"ObAsGetPower", [&] { return c.ObAsGetPower(0, &f); }},
        {"ObAsGetPowerCalibration", [&] { return c.ObAsGetPowerCalibration(0, &v); }},
        {"ObAsGetSelectedParameters", [&] { return c.ObAsGetSelectedParameters(&l); }},
        {"ObAsGetTotalPower", [&] { return c.ObAsGetTotalPower(&f); }},
        {"ObAsGetUserClipLevel1", [&] { return c.ObAsGetUserClipLevel1(&f); }},
        {"ObAsGetUserClipLevel2", [&] { return c.ObAsGetUserClipLevel2(&f); }},
        {"ObAsIsSignalSaturated", [&] { return c.ObAsIsSignalSaturated(1, &b); }},
        {"ObAsRecompute", [&] { return c.ObAsRecompute(); }},
        {"ObAsSetDivergenceMethod", [&] { return c.ObAsSetDivergenceMethod(1, 2.0f, 3.0f); }},
        {"ObAsSetUserClipLevel1", [&] { return c.ObAsSetUserClipLevel1(20.0f); }},
        {"ObAsSetUserClipLevel2", [&] { return c.ObAsSetUserClipLevel2(80.0f); }},
        {"ObAsUpdateROI", [&] { return c.ObAsUpdateROI(0, 0, 1.0f, 2.0f, FALSE); }},
    };
    for (const Case& k : cases) {
        // The log is emptied for each case so that the last entry can only come from this call.
        fake->calls.clear();
        // Starts at a value other than 0, so that a call that throws before assigning it also
        // fails the status check.
        SCODE status = -1;
        EXPECT_NO_THROW(status = k.call()) << k.entry;
        EXPECT_EQ(status, 0) << k.entry;
        // Has to stop the test, since back() on an empty vector is undefined.
        ASSERT_FALSE(fake->calls.empty()) << k.entry;
        // Only the last entry is compared, because a wrapper may call another member first:
        // ObAsGetDeviceList asks ObAsGetNumDevices for the count before it fetches the list.
        EXPECT_EQ(fake->calls.back(), k.entry);
    }

    // A refused status comes back as the result, never raised.
    fake->refused = {"ObAsRecompute"};
    // The status is 7 by default, a positive number that a FAILED() test would take for success.
    // Callers therefore have to compare the result with 0.
    EXPECT_EQ(c.ObAsRecompute(), fake->refusedStatus);

    struct PropertyCase {
        const char* name;
        std::function<void()> roundTrip;
    };
    const PropertyCase properties[] = {
        {"ObAsDataAcquisition",
         [&] {
             c.SetObAsDataAcquisition(TRUE);
             EXPECT_EQ(c.GetObAsDataAcquisition(), TRUE);
         }},
        {"ObAsPulsedMode",
         [&] {
             c.SetObAsPulsedMode(TRUE);
             EXPECT_EQ(c.GetObAsPulsedMode(), TRUE);
         }},
        {"ObAsShowWindow",
         [&] {
             c.SetObAsShowWindow(FALSE);
             EXPECT_EQ(c.GetObAsShowWindow(), FALSE);
         }},
        {"ObAsTrackGain",
         [&] {
             c.SetObAsTrackGain(TRUE);
             EXPECT_EQ(c.GetObAsTrackGain(), TRUE);
         }},
        {"ObAsTrackFilter",
         [&] {
             c.SetObAsTrackFilter(TRUE);
             EXPECT_EQ(c.GetObAsTrackFilter(), TRUE);
         }},
        {"ObAsAutoROI",
         [&] {
             c.SetObAsAutoROI(TRUE);
             EXPECT_EQ(c.GetObAsAutoROI(), TRUE);
         }},
        {"ObAsMultiROIMode",
         [&] {
             c.SetObAsMultiROIMode(FALSE);
             EXPECT_EQ(c.GetObAsMultiROIMode(), FALSE);
         }},
        {"ObAsGaussFitMethod",
         [&] {
             c.SetObAsGaussFitMethod(2);
             EXPECT_EQ(c.GetObAsGaussFitMethod(), 2);
         }},
        {"ObAsMagnificationFactor",
         [&] {
             c.SetObAsMagnificationFactor(2.5f);
             EXPECT_EQ(c.GetObAsMagnificationFactor(), 2.5f);
         }},
        {"ObAsRailLength",
         [&] {
             c.SetObAsRailLength(400.0f);
             EXPECT_EQ(c.GetObAsRailLength(), 400.0f);
         }},
    };
    for (const PropertyCase& p : properties) {
        fake->calls.clear();
        EXPECT_NO_THROW(p.roundTrip()) << p.name;
        // The complete log is compared: one write followed by one read, with no other access. The
        // prefixes also show that each accessor used the right kind of invocation.
        EXPECT_EQ(fake->calls, (std::vector<std::string>{std::string("put ") + p.name,
                                                         std::string("get ") + p.name}));
    }
}

// The counterpart of a refused status: a member that raises does not return a value, and the
// server's own text has to survive the trip into the exception, since the connection code shows it
// to the user.
TEST(ProfilerWrappers, AServerExceptionReachesTheCallerWithItsText)
{
    auto fake = std::make_shared<FakeProfiler>();
    fake->raising = {"ObAsGetGain"};
    CProfilerAutomation client(fake);
    std::int16_t gain = 0;
    try {
        client.ObAsGetGain(0, &gain);
        FAIL() << "no automation error";
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.GetErrorText(), "Simulated failure in ObAsGetGain");
    }
}

TEST(ProfilerDeviceList, CopiesNoMoreThanTheBufferOrTheServersArrayHolds)
{
    // Differs from all serials in the table, so an entry that still holds it was not written.
    constexpr std::uint32_t kUntouched = 0xDEADBEEF;
    struct Case {
        const char* what;
        std::vector<std::uint32_t> serials;
        int serverArrayLength; // -1: as many as the count
        std::size_t capacity;
        SCODE status;
        std::int16_t count;
        long arrayIn;
        std::vector<std::uint32_t> buffer; // the first capacity + 1 entries after the call
    };
    const std::vector<std::uint32_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The number of serials copied is the smaller of the capacity and the length of the array that
    // comes back. Ten heads with capacity 8 copy 8; three heads with a returned array of 1 copy 1.
    // The count is reported unclipped, 10 and 3 here, so a caller must not use it alone as the
    // bound for reading its buffer.
    const Case cases[] = {
        {"no head", {}, -1, 8, 0, 0, 0, std::vector<std::uint32_t>(9, kUntouched)},
        {"two heads",
         {11, 22},
         -1,
         8,
         0,
         2,
         2,
         {11, 22, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
          kUntouched}},
        {"ten heads into eight", ten, -1, 8, 0, 10, 10, {1, 2, 3, 4, 5, 6, 7, 8, kUntouched}},
        {"server array shorter than its count",
         {11, 22, 33},
         1,
         8,
         0,
         3,
         3,
         {11, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched,
          kUntouched}},
        {"capacity 0", {11}, -1, 0, 0, 1, 1, {kUntouched}},
    };
    for (const Case& k : cases) {
        auto fake = std::make_shared<FakeProfiler>();
        fake->serials = k.serials;
        fake->deviceListLength = k.serverArrayLength;
        CProfilerAutomation client(fake);
        // One entry more than the client is told about, to catch a write past the capacity. With
        // capacity 0 this entry is the whole buffer.
        std::vector<std::uint32_t> buffer(k.capacity + 1, kUntouched);
        // Starts at -1 so that a count of 0 in the case without heads must have been written by
        // the call.
        std::int16_t count = -1;
        EXPECT_EQ(client.ObAsGetDeviceList(buffer.data(), k.capacity, &count), k.status) << k.what;
        EXPECT_EQ(count, k.count) << k.what;
        // The array sent to the server is sized by the head count, not by the caller's capacity:
        // ten heads and room for eight still send ten elements.
        EXPECT_EQ(fake->deviceListArrayIn, k.arrayIn) << k.what;
        EXPECT_EQ(buffer, k.buffer) << k.what;
        // The count has to come first because it sizes the array. The list is requested even when
        // the count or the capacity is 0.
        EXPECT_EQ(fake->calls, (std::vector<std::string>{"ObAsGetNumDevices", "ObAsGetDeviceList"}))
            << k.what;
    }
}

TEST(ProfilerDeviceList, ARefusedListCopiesNothingAndReturnsTheStatus)
{
    // The empty list matters too: with no heads the refusal must still be returned, not replaced
    // by a success because there is nothing to copy.
    for (const std::vector<std::uint32_t>& serials :
         {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{7, 8}}) {
        auto fake = std::make_shared<FakeProfiler>();
        fake->serials = serials;
        fake->refused = {"ObAsGetDeviceList"};
        CProfilerAutomation client(fake);
        std::uint32_t buffer[8] = {};
        std::int16_t count = 0;
        EXPECT_EQ(client.ObAsGetDeviceList(buffer, 8, &count), fake->refusedStatus);
        // The count is filled in although the list was refused, since it comes from the earlier
        // ObAsGetNumDevices call. With two heads the caller sees 2 and an untouched buffer, so the
        // status must be tested before the serials are used.
        EXPECT_EQ(count, std::int16_t(serials.size()));
        for (std::uint32_t b : buffer) {
            EXPECT_EQ(b, 0u);
        }
    }
}

} // namespace
} // namespace zel::test
