// Connecting to the profiler: choosing the scan head, the initialisation and its failures, the
// capability lists, the profiler's window, live acquisition with the timer, and disconnection.
#include "platform/automation/SafeArray.h"
#include "tests/instruments/profiler/ProfilerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace zel::test {
namespace {

// Compared as a whole string, line break included, so a change to the client's wording has to be
// made here too.
const char* const kMultipleHeads =
    "There are multiple Orbelant controller/scanheads attached to the system and it is not known "
    "which to use\nPlease update the configuration.";

using ConnectionTest = ProfilerTest;

// An absent profiler is an ordinary state and not an error: the attempt fails without a message,
// and every later operation returns instead of using the missing object.
TEST_F(ConnectionTest, WithoutAProfilerNothingConnectsAndNothingIsSaid)
{
    // With the class factory revoked no profiler object can be created, so EnsureProfiler has to
    // give up after showing the wait cursor once and taking it back.
    RevokeClassFactory(kOrbelant);
    EXPECT_FALSE(Link().EnsureProfiler());
    EXPECT_FALSE(state.m_pProfiler);
    EXPECT_TRUE(messages.entries.empty());
    EXPECT_EQ(cursor.begins, 1);
    EXPECT_EQ(cursor.depth, 0);

    // Every operation tolerates the missing profiler.
    ProfilerConnection link = Link();
    // These two report success although there is nothing to do, while the operations that must
    // deliver something return FALSE.
    EXPECT_TRUE(link.SetAcquisition(TRUE));
    EXPECT_TRUE(link.AcquireProfiles());
    EXPECT_FALSE(link.ReadBeamWidths(0));
    EXPECT_FALSE(link.ReadApertureLimits());
    EXPECT_FALSE(link.SelectScanHead(TRUE));
    EXPECT_FALSE(link.ShowProfilerWindow(TRUE));
    EXPECT_FALSE(link.ToggleProfilerWindow());
    EXPECT_FALSE(link.ReadHeadCapabilities());
    // These have no result to check; the test is that they return at all with no profiler behind
    // them.
    link.SizeProfileBuffers();
    link.InitializeProfiler();
    link.DisconnectProfiler();
    // The TRUE returned by SetAcquisition above did not mean that acquisition runs: the state
    // stays off and no timer was armed.
    EXPECT_FALSE(state.m_bAcquisitionOn);
    EXPECT_EQ(timer.arms, 0);
    EXPECT_TRUE(view.hints.empty());
    EXPECT_TRUE(messages.entries.empty());
}

// The configured serial number matters only when there is a choice. Each case connects a new fake
// with its own heads and checks which index, if any, was selected.
TEST_F(ConnectionTest, ChoosesTheScanHeadByTheConfiguredSerialNumber)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> serials;
        std::uint32_t configured;
        bool connects;
        std::vector<int> setDeviceIds;
        std::vector<std::string> messages;
    };
    const std::vector<std::uint32_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const char* const kTooManyHeads =
        "There are more than 8 Orbelant controller/scanheads attached to the system; at most 8 "
        "are supported.\nPlease detach the ones not in use.";
    // A single head is used as it is, whatever is configured. With several, a match is selected by
    // its place in the list, so 5002 in {5001, 5002} gives index 1, and the first match wins when
    // a serial occurs twice. Without a match, two heads still connect if a number is configured
    // but nine are refused; a match connects even at index 8.
    const Case cases[] = {
        {"one head, none configured", {5001}, 0, true, {}, {}},
        {"one head, another configured", {5001}, 42, true, {}, {}},
        {"two heads, none configured", {5001, 5002}, 0, false, {}, {kMultipleHeads}},
        {"two heads, the second configured", {5001, 5002}, 5002, true, {1}, {}},
        {"two heads, an unknown one configured", {5001, 5002}, 42, true, {}, {}},
        {"the same serial twice", {7, 7}, 7, true, {0}, {}},
        {"nine heads, the ninth configured", nine, 9, true, {8}, {}},
        {"nine heads, the third configured", nine, 3, true, {2}, {}},
        {"nine heads, none configured", nine, 0, false, {}, {kTooManyHeads}},
        {"nine heads, an unknown one configured", nine, 42, false, {}, {kTooManyHeads}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        scanHeadSN = k.configured;
        // The fake gets its serials through setup because the head is chosen while connecting,
        // before the test could reach the object.
        setup = [&](FakeProfiler& p) { p.serials = k.serials; };
        messages.entries.clear();

        EXPECT_EQ(Link().ConnectProfiler(), k.connects ? TRUE : FALSE);
        EXPECT_EQ(bool(state.m_pProfiler), k.connects);
        EXPECT_EQ(Fake().setDeviceIds, k.setDeviceIds);
        EXPECT_EQ(MessageTexts(), k.messages);
        EXPECT_EQ(cursor.depth, 0);
        // Needed so that the next case really connects; a connection left over would keep the
        // earlier serials.
        Link().DisconnectProfiler();
    }
}

// With TRUE, SelectScanHead checks the head of an existing connection. It tells the user whether a
// lost head came back, and keeps the connection either way.
TEST_F(ConnectionTest, ReconnectingChecksTheHeadAndSaysWhatHappened)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> serials;
        bool usableBefore;
        bool selectable; // selecting the head makes it usable again
        BOOL result;
        std::vector<int> setDeviceIds;
        std::vector<std::string> messages;
        bool listRead;
    };
    // The device list is read only when ObAsGetDeviceID says the head is not usable. In the
    // lost-for-good case ObAsSetDeviceID itself still answers 0, so the failure shows only if the
    // client asks ObAsGetDeviceID again after selecting. With no serials there is no index to try
    // and setDeviceIds stays empty.
    const Case cases[] = {
        {"head still there", {5001}, true, true, TRUE, {}, {}, false},
        {"one head lost and found",
         {5001},
         false,
         true,
         TRUE,
         {0},
         {"scanhead successfully reconnected."},
         true},
        {"one head lost for good",
         {5001},
         false,
         false,
         FALSE,
         {0},
         {"Couldn't re-connect to scanhead"},
         true},
        {"no head at all", {}, false, false, FALSE, {}, {"Couldn't re-connect to scanhead"}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Connects while the fake still has a usable head; the loss is staged afterwards, so only
        // the reconnection sees it.
        FakeProfiler& p = Connect();
        p.serials = k.serials;
        p.setDeviceIds.clear();
        // No head is selected after a loss; selecting one brings it back when it is selectable.
        p.selected = k.usableBefore ? 0 : -1;
        // In the found-again case the head is usable but not selected: ObAsGetDeviceID answers 1
        // until index 0 is selected, then 0.
        p.headUsable = k.usableBefore || k.selectable;

        EXPECT_EQ(Link().SelectScanHead(TRUE), k.result);
        EXPECT_TRUE(state.m_pProfiler) << "a reconnection never disconnects";
        EXPECT_EQ(p.setDeviceIds, k.setDeviceIds);
        EXPECT_EQ(MessageTexts(), k.messages);
        EXPECT_EQ(p.CallCount("ObAsGetDeviceList"), k.listRead ? 1 : 0);
        for (const auto& m : messages.entries) {
            EXPECT_EQ(m.type, MB_OK);
        }
        Link().DisconnectProfiler();
    }
}

// An exception passes through the reconnection check unhandled, with no message and with the
// connection kept, so the caller decides what to do about it.
TEST_F(ConnectionTest, AReconnectionLeavesAutomationErrorsToItsCaller)
{
    FakeProfiler& p = Connect();
    p.raising = {"ObAsGetDeviceID"};
    EXPECT_THROW(Link().SelectScanHead(TRUE), COleDispatchException);
    EXPECT_TRUE(state.m_pProfiler);
    EXPECT_TRUE(messages.entries.empty());
}

// Pins down the whole start sequence and the state it leaves. The settings differ from the fake's
// initial values, so the checks show that they were really sent.
TEST_F(ConnectionTest, InitialisationBringsTheProfilerIntoTheMeasuringState)
{
    data.m_params.m_bPulsed = TRUE;
    data.m_params.m_fRotationFrequency = 20.0f;
    data.m_wCurrentMode = 2;
    setup = [](FakeProfiler& p) {
        p.properties["ObAsTrackGain"] = Variant::Bool(TRUE);
        p.samplingResolution = 3.0f; // the profiler answers with its own value
        p.resolutionAfterChange = 0.0f;
    };
    ASSERT_TRUE(Link().EnsureProfiler());
    FakeProfiler& p = Fake();

    // The exact order is compared, so an added, dropped or moved call fails the test. Some of it
    // matters to the result: the sampling resolution is set after pulsed mode and rotation
    // frequency, because either of those can move it. With one head there is no ObAsSetDeviceID.
    // Gain and filter are read as a pair for each axis.
    const std::vector<std::string> expected = {
        "ObAsGetNumDevices", "ObAsGetDeviceList", "ObAsGetDeviceID",
        // capabilities
        "ObAsGetHeadCapabilities", "ObAsGetHeadCapabilities",
        // sizing: limits, ROIs, two reads per axis
        "ObAsGetApertureLimits", "ObAsGetApertureLimits", "ObAsGetNumberOfROIs",
        "ObAsGetNumberOfROIs", "ObAsGetROI", "ObAsGetROI", "ObAsReadProfile", "ObAsReadProfile",
        "ObAsReadProfile", "ObAsReadProfile",
        // window hidden, ROI mode, parameters, laser settings
        "put ObAsShowWindow", "get ObAsShowWindow", "put ObAsAutoROI", "put ObAsMultiROIMode",
        "ObAsSelectParameters", "put ObAsPulsedMode", "ObAsSetRotationFrequency",
        "ObAsSetSamplingResolution", "ObAsGetSamplingResolution", "ObAsGetGain", "ObAsGetFilter",
        "ObAsGetGain", "ObAsGetFilter", "get ObAsTrackFilter", "get ObAsTrackGain",
        // EnsureProfiler sizes the buffers once more
        "ObAsGetApertureLimits", "ObAsGetApertureLimits", "ObAsGetNumberOfROIs",
        "ObAsGetNumberOfROIs", "ObAsGetROI", "ObAsGetROI", "ObAsReadProfile", "ObAsReadProfile",
        "ObAsReadProfile", "ObAsReadProfile"};
    EXPECT_EQ(p.calls, expected);

    EXPECT_EQ(p.parameterMask, 0x33);
    // The fake starts with these three properties at FALSE, FALSE and TRUE, so each expected value
    // proves that its write arrived.
    EXPECT_EQ(p.properties["ObAsPulsedMode"], Variant::Bool(TRUE));
    EXPECT_EQ(p.properties["ObAsAutoROI"], Variant::Bool(TRUE));
    EXPECT_EQ(p.properties["ObAsMultiROIMode"], Variant::Bool(FALSE));
    EXPECT_EQ(p.rotationFrequency, 20.0f);
    // The fake's 3.0 is gone by now: ObAsSetSamplingResolution stored the client's value and
    // ObAsGetSamplingResolution read it back.
    EXPECT_EQ(state.m_fCurrentSamplingResolution, 1.0f);
    EXPECT_EQ(state.m_wCurrentGain[0], 4);
    EXPECT_EQ(state.m_wCurrentGain[1], 5);
    EXPECT_EQ(state.m_fCurrentFilter[0], 0.5f);
    EXPECT_EQ(state.m_fCurrentFilter[1], 0.25f);
    // Only gain tracking was switched on in setup, so different values here show that the two
    // flags are not mixed up.
    EXPECT_EQ(state.m_bTrackGain, TRUE);
    EXPECT_EQ(state.m_bTrackFilter, FALSE);
    EXPECT_EQ(data.m_params.m_bProfilerShown, FALSE);
    // Must stop the test on failure, since the next check reads three values through the raw
    // pointer.
    ASSERT_EQ(state.m_nHeadValues, 3);
    EXPECT_EQ(std::vector<std::int16_t>(state.m_pnHeadValues.get(), state.m_pnHeadValues.get() + 3),
              (std::vector<std::int16_t>{1, 2, 3}));
    const float* frequencies = nullptr;
    std::uint16_t count = 0;
    ASSERT_TRUE(Link().GetRotationFrequencies(&frequencies, &count));
    EXPECT_EQ(std::vector<float>(frequencies, frequencies + count),
              (std::vector<float>{2.5f, 5.0f, 10.0f, 20.0f}));
    EXPECT_TRUE(messages.entries.empty());
    EXPECT_EQ(cursor.depth, 0);

    // Connected: EnsureProfiler asks nothing more.
    p.calls.clear();
    // A live connection is reused: no call reaches the profiler and no second object is created.
    EXPECT_TRUE(Link().EnsureProfiler());
    EXPECT_TRUE(p.calls.empty());
    EXPECT_EQ(created.size(), 1u);
}

// Any failure of the initialisation or of choosing the head shows its text with no icon and
// leaves no connection; EnsureProfiler then reports the failure.
TEST_F(ConnectionTest, AFailedInitialisationLeavesNoConnection)
{
    struct Case {
        const char* what;
        std::function<void(FakeProfiler&)> fault;
        std::string message;
    };
    // Matches the fake's default refusedStatus of 7: a refused status is shown through the text of
    // its code, while an exception is shown with its own description.
    const std::string refusedText = DescribeHResult(7);
    // The faults hit different stages. The head count fails before anything has been read, while
    // gain, filter and tracking fail after the capability lists and profile buffers exist, so the
    // clean-up has to cope with both.
    const Case cases[] = {
        {"mask refused", [](FakeProfiler& p) { p.refused = {"ObAsSelectParameters"}; },
         refusedText},
        {"rotation frequency refused",
         [](FakeProfiler& p) { p.refused = {"ObAsSetRotationFrequency"}; }, refusedText},
        {"sampling resolution refused",
         [](FakeProfiler& p) { p.refused = {"ObAsSetSamplingResolution"}; }, refusedText},
        {"gain refused", [](FakeProfiler& p) { p.refused = {"ObAsGetGain"}; }, refusedText},
        {"filter refused", [](FakeProfiler& p) { p.refused = {"ObAsGetFilter"}; }, refusedText},
        {"pulsed mode raises", [](FakeProfiler& p) { p.raising = {"ObAsPulsedMode"}; },
         "Simulated failure in ObAsPulsedMode"},
        {"capabilities raise", [](FakeProfiler& p) { p.raising = {"ObAsGetHeadCapabilities"}; },
         "Simulated failure in ObAsGetHeadCapabilities"},
        {"head count raises", [](FakeProfiler& p) { p.raising = {"ObAsGetNumDevices"}; },
         "Simulated failure in ObAsGetNumDevices"},
        {"tracking raises", [](FakeProfiler& p) { p.raising = {"ObAsTrackGain"}; },
         "Simulated failure in ObAsTrackGain"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The fault must be in place before connecting, because the initialisation runs inside
        // EnsureProfiler.
        setup = k.fault;
        messages.entries.clear();
        EXPECT_FALSE(Link().EnsureProfiler());
        EXPECT_FALSE(state.m_pProfiler);
        // Exactly one message per failure: neither the clean-up nor EnsureProfiler may add
        // another.
        ASSERT_EQ(messages.entries.size(), 1u);
        EXPECT_EQ(messages.entries[0].text, k.message);
        EXPECT_EQ(messages.entries[0].type, MB_OK);
        // Lists and buffers must be empty again even where the initialisation had already filled
        // them.
        EXPECT_EQ(state.m_nHeadValues, 0);
        EXPECT_FALSE(state.m_pnHeadValues);
        EXPECT_EQ(data.m_nProfileSamples[0], 0u);
        EXPECT_FALSE(data.m_pfProfileData[0]);
        EXPECT_EQ(cursor.depth, 0);
    }
}

// A missing capability list is not fatal, unlike an exception from the same member, which ends the
// connection in the test above.
TEST_F(ConnectionTest, CapabilityFailuresAreReportedAndTheInitialisationGoesOn)
{
    struct Case {
        const char* what;
        std::function<void(FakeProfiler&)> fault;
        std::vector<std::string> messages;
        std::uint16_t headValues;
        bool frequencies;
    };
    // Once list 1 fails, no frequencies are available either, although in the first case the fake
    // still has four of them. Refusing the member affects both lists, yet only one message
    // appears. An empty list 2 passes without a message and keeps the three head values.
    const Case cases[] = {
        {"list 1 empty",
         [](FakeProfiler& p) { p.headValues.clear(); },
         {" Cannot get scan head capabilities"},
         0,
         false},
        {"list 1 refused",
         [](FakeProfiler& p) { p.refused = {"ObAsGetHeadCapabilities"}; },
         {" Cannot get scan head capabilities"},
         0,
         false},
        {"list 2 empty is accepted",
         [](FakeProfiler& p) { p.rotationFrequencies.clear(); },
         {},
         3,
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        setup = k.fault;
        messages.entries.clear();
        EXPECT_TRUE(Link().EnsureProfiler());
        EXPECT_TRUE(state.m_pProfiler);
        EXPECT_EQ(MessageTexts(), k.messages);
        for (const auto& m : messages.entries) {
            EXPECT_EQ(m.type, MB_ICONERROR);
        }
        EXPECT_EQ(state.m_nHeadValues, k.headValues);
        const float* frequencies = nullptr;
        std::uint16_t count = 0;
        // With an empty or unread list the function returns FALSE, so callers must check the
        // result before using the pointer and the count.
        EXPECT_EQ(Link().GetRotationFrequencies(&frequencies, &count),
                  k.frequencies ? TRUE : FALSE);
        EXPECT_EQ(Fake().parameterMask, 0x33) << "the initialisation went on";
        Link().DisconnectProfiler();
    }
}

// Everything that must be released is first shown to exist: acquisition is on and the buffers are
// allocated before the connection is closed.
TEST_F(ConnectionTest, DisconnectionFreesEverythingAndSwitchesAcquisitionOff)
{
    FakeProfiler& p = Connect();
    ASSERT_TRUE(Link().SetAcquisition(TRUE));
    ASSERT_TRUE(data.m_pfProfileData[0]);

    Link().DisconnectProfiler();
    // The fake outlives the connection because created also holds it, so its last state can still
    // be read here.
    EXPECT_EQ(p.properties["ObAsDataAcquisition"], Variant::Bool(FALSE));
    EXPECT_FALSE(state.m_bAcquisitionOn);
    EXPECT_EQ(state.m_nAcquisitionTimer, 0u);
    EXPECT_FALSE(state.m_pProfiler);
    EXPECT_FALSE(state.m_pnHeadValues);
    EXPECT_FALSE(state.m_pfRotationFrequencies);
    EXPECT_EQ(state.m_nRotationFrequencies, 0);
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_FALSE(data.m_pfProfileData[axis]);
        EXPECT_FALSE(data.m_pfProfilePositions[axis]);
        EXPECT_EQ(data.m_nProfileSamples[axis], 0u);
    }
    EXPECT_EQ(created.size(), 1u);
    // The one remaining owner is the test's own list; a higher count would mean that the client
    // still keeps a reference somewhere.
    EXPECT_EQ(created[0].use_count(), 1) << "the client released the object";
}

// A call the transport could not carry is told in the user's words, never by the connection's
// bus name; the profiler's own errors keep their text.
TEST_F(ConnectionTest, ACallThatNeverReachedTheProfilerIsToldAsTheProfilersFault)
{
    struct Case {
        const char* what;
        COleDispatchException error;
        std::string says;
    };
    // The last two errors share the code E_FAIL, so the code alone cannot tell them apart; they
    // differ in source and text. Among the transport's errors the code picks the wording:
    // RPC_E_DISCONNECTED says the profiler is gone, E_FAIL that it cannot be reached.
    const Case cases[] = {
        {"the application ended",
         COleDispatchException("The automation server org.zel.Orbelant ended or left the bus", 0,
                               RPC_E_DISCONNECTED, "D-Bus"),
         kTextProfilerGone},
        {"the call failed",
         COleDispatchException("The call to the automation server org.zel.Orbelant failed", 0,
                               E_FAIL, "D-Bus"),
         kTextProfilerUnreachable},
        {"the profiler's own error", COleDispatchException("Head not ready", 0, E_FAIL, "Orbelant"),
         "Head not ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // HandleAutomationError drops the connection in all three cases, so each one needs a new
        // connection.
        Connect();
        ClearRecords();
        Link().HandleAutomationError(c.error);
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.says});
        EXPECT_FALSE(state.m_pProfiler);
    }
}

// The profiler's own property is the truth about the window, and m_bProfilerShown only mirrors it.
// Each request is confirmed by reading the property back.
TEST_F(ConnectionTest, TheProfilerWindowIsShownHiddenAndToggled)
{
    FakeProfiler& p = Connect();
    // The initialisation has hidden the window, so the first toggle shows it.
    EXPECT_FALSE(Link().IsProfilerWindowShown());

    EXPECT_TRUE(Link().ToggleProfilerWindow());
    EXPECT_EQ(p.properties["ObAsShowWindow"], Variant::Bool(TRUE));
    EXPECT_EQ(data.m_params.m_bProfilerShown, TRUE);

    // The user closed the window on the profiler's side: the next look reads it back.
    p.properties["ObAsShowWindow"] = Variant::Bool(FALSE);
    EXPECT_FALSE(Link().IsProfilerWindowShown());
    EXPECT_EQ(data.m_params.m_bProfilerShown, FALSE);

    // A profiler that keeps its window hidden: the request is not confirmed.
    p.ignoredPuts = {"ObAsShowWindow"};
    // The fake accepts the write with S_OK but keeps FALSE, so only the value read back can make
    // this fail. The toggle goes through the same check.
    EXPECT_FALSE(Link().ShowProfilerWindow(TRUE));
    EXPECT_FALSE(Link().ToggleProfilerWindow());

    p.raising = {"ObAsShowWindow"};
    // Reading the window state does not swallow automation errors; the caller has to catch them.
    EXPECT_THROW(Link().IsProfilerWindowShown(), COleException);
}

using AcquisitionTest = ProfilerTest;

// Walks through every change of state in one connection: on, on again, stopped by the profiler,
// off, off again. A timer number of 0 stands for no timer, and the arm and discard counts show
// that repeated requests do not arm or discard twice.
TEST_F(AcquisitionTest, SwitchingOnArmsTheTimerOnceAndOffDropsQueuedTicks)
{
    FakeProfiler& p = Connect();
    EXPECT_TRUE(Link().SetAcquisition(TRUE));
    EXPECT_EQ(p.properties["ObAsDataAcquisition"], Variant::Bool(TRUE));
    EXPECT_EQ(state.m_bAcquisitionOn, TRUE);
    EXPECT_EQ(state.m_nAcquisitionTimer, 17u);
    EXPECT_EQ(timer.arms, 1);

    // Already on, and the profiler says so: nothing changes.
    p.calls.clear();
    EXPECT_TRUE(Link().SetAcquisition(TRUE));
    // Asking for the state already reached costs one read and no write; the read is needed because
    // the profiler may have stopped by itself.
    EXPECT_EQ(p.calls, (std::vector<std::string>{"get ObAsDataAcquisition"}));
    EXPECT_EQ(timer.arms, 1);

    // The profiler stopped by itself: it is switched on again, the armed timer kept.
    p.properties["ObAsDataAcquisition"] = Variant::Bool(FALSE);
    EXPECT_TRUE(Link().SetAcquisition(TRUE));
    EXPECT_EQ(p.properties["ObAsDataAcquisition"], Variant::Bool(TRUE));
    EXPECT_EQ(timer.arms, 1);

    EXPECT_TRUE(Link().SetAcquisition(FALSE));
    EXPECT_EQ(p.properties["ObAsDataAcquisition"], Variant::Bool(FALSE));
    EXPECT_EQ(state.m_bAcquisitionOn, FALSE);
    EXPECT_EQ(state.m_nAcquisitionTimer, 0u);
    // Ticks already queued when the timer stops would otherwise still arrive with acquisition off.
    EXPECT_EQ(timer.discards, 1);

    EXPECT_TRUE(Link().SetAcquisition(FALSE));
    // Acquisition was already off, so there is nothing left to discard and the count stays at 1.
    EXPECT_EQ(timer.discards, 1);
    EXPECT_TRUE(messages.entries.empty());
}

// A timer number of 0 means that arming failed. The user is told, acquisition counts as off, and
// the connection is kept, since the profiler itself is not at fault.
TEST_F(AcquisitionTest, ATimerThatCannotBeArmedLeavesAcquisitionOff)
{
    Connect();
    timer.armResult = 0;
    EXPECT_FALSE(Link().SetAcquisition(TRUE));
    EXPECT_EQ(state.m_bAcquisitionOn, FALSE);
    EXPECT_EQ(state.m_nAcquisitionTimer, 0u);
    ASSERT_EQ(messages.entries.size(), 1u);
    EXPECT_EQ(messages.entries[0].text, "Cannot start DAQ timer");
    EXPECT_EQ(messages.entries[0].type, MB_ICONERROR);
    EXPECT_TRUE(state.m_pProfiler);
}

// An exception while switching acquisition drops the connection without a message, whether it was
// being switched on or off.
TEST_F(AcquisitionTest, AnAutomationErrorDisconnectsSilently)
{
    for (bool wasOn : {false, true}) {
        SCOPED_TRACE(wasOn ? "was on" : "was off");
        FakeProfiler& p = Connect();
        if (wasOn) {
            ASSERT_TRUE(Link().SetAcquisition(TRUE));
        }
        // The timer record lasts through both rounds, so the count is compared with its value
        // before the call. One discard is expected even when acquisition was off.
        const int discards = timer.discards;
        // The switch affects both reading and writing the property, so it does not matter which of
        // the two SetAcquisition does first.
        p.raising = {"ObAsDataAcquisition"};
        EXPECT_FALSE(Link().SetAcquisition(wasOn ? FALSE : TRUE));
        EXPECT_FALSE(state.m_pProfiler);
        EXPECT_EQ(state.m_bAcquisitionOn, FALSE);
        EXPECT_EQ(state.m_nAcquisitionTimer, 0u);
        EXPECT_EQ(timer.discards, discards + 1);
        EXPECT_TRUE(messages.entries.empty());
        // The profile buffers go with the connection, just as in a requested disconnection.
        EXPECT_FALSE(data.m_pfProfileData[0]);
    }
}

// The way back to a profiler whose application ended or was started again: noticed without a
// call on the old one, connected afresh, or refused with a message that says why.
TEST_F(ConnectionTest, ALostProfilerIsConnectedAgainByTheFirstCallThatNeedsIt)
{
    FakeProfiler& first = Connect();
    ASSERT_TRUE(Link().SetAcquisition(TRUE));
    first.calls.clear();
    // TRUE with a profiler still connected means that there is one to work with; nothing is
    // created and nothing is called.
    EXPECT_TRUE(Link().ReconnectIfLost()) << "nothing lost";
    EXPECT_EQ(created.size(), 1u);
    EXPECT_TRUE(first.calls.empty());

    // From here IsConnected answers FALSE, which is how the loss is noticed without a call on the
    // old object.
    first.gone = true;
    EXPECT_TRUE(Link().EnsureProfiler());
    ASSERT_EQ(created.size(), 2u);
    EXPECT_TRUE(first.calls.empty()) << "no call on the profiler that has gone";
    // Acquisition was on before the loss and is not resumed by EnsureProfiler; the caller has to
    // switch it on again.
    EXPECT_EQ(state.m_bAcquisitionOn, FALSE);
    EXPECT_EQ(state.m_nAcquisitionTimer, 0u);
    FakeProfiler& second = Fake();
    EXPECT_EQ(second.CallCount("ObAsSelectParameters"), 1) << "initialised as at the start";
    EXPECT_TRUE(data.m_pfProfileData[0]) << "buffers sized again";
    EXPECT_TRUE(messages.entries.empty());

    second.gone = true;
    RevokeClassFactory(kOrbelant);
    // Unlike a first connection without a profiler, which fails silently, losing one that was
    // connected is told to the user.
    EXPECT_FALSE(Link().ReconnectIfLost());
    EXPECT_FALSE(state.m_pProfiler);
    ASSERT_EQ(messages.entries.size(), 1u);
    // Only the fixed part of the text is compared, because the reason that follows it comes from
    // the failed attempt.
    EXPECT_NE(messages.entries[0].text.find("could not be connected again: "), std::string::npos)
        << messages.entries[0].text;
    // The failed attempt has cleared the connection, so there is no lost profiler left to bring
    // back.
    EXPECT_FALSE(Link().ReconnectIfLost()) << "nothing to reconnect";
}

// A profiler that did not answer in time or has gone is disconnected with no further call on
// it (switching acquisition off would wait again); any other error keeps the guarded handling.
TEST_F(ConnectionTest, AnUnreachableProfilerIsDroppedWithoutAnotherCall)
{
    const struct {
        SCODE code;
        bool dropped;
    } cases[] = {{RPC_E_TIMEOUT, true}, {RPC_E_DISCONNECTED, true}, {E_FAIL, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        FakeProfiler& p = Connect();
        // Acquisition has to be on: switching it off is the further call that must not be made on
        // an unreachable profiler.
        ASSERT_TRUE(Link().SetAcquisition(TRUE));
        p.calls.clear();
        p.raising = {"ObAsGetGain"};
        p.raisedScode = c.code;
        // 0xFFFF is what ReadGain returns when it has no gain to give.
        EXPECT_EQ(Link().ReadGain(0), 0xFFFF);
        ASSERT_FALSE(p.calls.empty());
        EXPECT_EQ(p.calls.front(), "ObAsGetGain");
        // Checks both directions: a dropped profiler saw only the failed call, while with E_FAIL
        // at least one more call must follow.
        EXPECT_EQ(p.calls.size() == 1u, c.dropped) << p.calls.back();
        EXPECT_EQ(state.m_pProfiler == nullptr, c.dropped);
        // Acquisition ends in every case, including the one that keeps the connection.
        EXPECT_EQ(state.m_bAcquisitionOn, FALSE);
        EXPECT_EQ(state.m_nAcquisitionTimer, 0u);
        ASSERT_EQ(messages.entries.size(), 1u);
        EXPECT_EQ(messages.entries[0].text, "Simulated failure in ObAsGetGain");
        // Needed after E_FAIL, where the connection is still there; for the dropped ones it has
        // nothing left to do.
        Link().DisconnectProfiler();
    }
}

// Every call may take what its operation takes at the head's speed, with the margin; the client
// reckons with the frequency it last set or read.
TEST(ProfilerCallTimeLimit, FollowsWhatTheOperationCanTake)
{
    using M = ProfilerMember;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The limits fit 3000 ms plus a number of periods of the frequency. Two periods for a profile
    // read give 200 ms at 10 Hz, so 3200; forty for ObAsAutoFindForZel give 4000, so 7000. A
    // frequency of 0 or NaN counts as 1 Hz: 3000 + 40 * 1000 = 43000 and 3000 + 2 * 1000 = 5000.
    // Writing pulsed mode gets 5000 ms more than reading it.
    const struct {
        M member;
        bool put;
        float hz;
        long long ms;
    } cases[] = {
        {M::GetGain, false, 10.0f, 3000},
        {M::ReadProfile, false, 10.0f, 3200},
        {M::GetBeamWidth4Sigma, false, 20.0f, 3100},
        {M::AutoFindForZel, false, 10.0f, 7000},
        {M::AutoFindForZel, false, 0.0f, 43000},
        {M::ReadProfile, false, nan, 5000},
        {M::SetRotationFrequency, false, 10.0f, 8000},
        {M::PulsedMode, true, 10.0f, 8000},
        {M::PulsedMode, false, 10.0f, 3000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CProfilerAutomation::CallTimeLimit(c.member, c.put, c.hz).count(), c.ms)
            << Declaration(c.member).name << " at " << c.hz << " Hz";
    }
}

TEST_F(ConnectionTest, EachCallIsLimitedAtTheFrequencyLastSet)
{
    FakeProfiler& p = Connect();
    // Calls go to the automation wrapper directly, so the recorded limits are those of these calls
    // alone.
    CProfilerAutomation& profiler = *state.m_pProfiler;
    ASSERT_EQ(profiler.ObAsSetRotationFrequency(20.0f), 0);
    // Forgets the limits of the initialisation and of the frequency change itself.
    p.timeLimits.clear();
    Variant samples{SafeArray(VT_R4, 1, 0)};
    Variant positions{SafeArray(VT_R4, 1, 0)};
    profiler.ObAsReadProfile(0, 0.0f, 100.0f, 1, &samples, &positions);
    float hz = 0.0f;
    // Changed behind the client's back: it goes on reckoning with 20 Hz until the read below tells
    // it 5 Hz.
    p.rotationFrequency = 5.0f;
    profiler.ObAsGetRotationFrequency(&hz);
    // At 5 Hz a period is 200 ms, so the last limit is 3000 + 40 * 200 = 11000. ObAsReadProfile
    // was already used while connecting and needs no look-up, which leaves it a single entry of
    // 3000 + 2 * 50 = 3100; the other two members have two entries each.
    profiler.ObAsAutoFindForZel();
    // The first call of a member looks its name up first, within the margin.
    EXPECT_EQ(p.timeLimits, (std::vector<long long>{3100, 3000, 3000, 3000, 11000}));
}

} // namespace
} // namespace zel::test
