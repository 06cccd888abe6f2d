// The live view's way back to a lost profiler: the reconnection timer runs only while the
// Alignment tab's acquisition waits for a profiler, each attempt binds only to a profiler
// application that runs now and tells nothing while it fails, and the first that succeeds
// connects as at the start and lets acquisition go on.
#include "tests/instruments/profiler/ProfilerFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zel::test {
namespace {

using Reconnection = ProfilerConnection::Reconnection;

// The profiler's ProgID served by an activation factory, as the bus serves it: a fake when its
// application runs, MK_E_UNAVAILABLE to a caller that asks only for a running one otherwise.
class LiveReconnectionTest : public ProfilerHostFixture {
protected:
    LiveReconnectionTest()
    {
        SetActivationFactory([this](const std::string&, Activation how) {
            activations.push_back(how);
            if (!running) {
                throw COleException(MK_E_UNAVAILABLE, "Tamrel-Orbelant is not running");
            }
            auto object = std::make_shared<FakeProfiler>();
            object->raising = raisingOnStart;
            created.push_back(object);
            return std::shared_ptr<IDispatch>(object);
        });
        data.m_params.m_wMode = data.m_wCurrentMode = kModeAlignment;
    }
    ~LiveReconnectionTest() override { SetActivationFactory(nullptr); }

    // Connected, the live view on, and the records forgotten.
    FakeProfiler& Live()
    {
        EXPECT_TRUE(Link().EnsureProfiler());
        EXPECT_TRUE(Link().SetAcquisition(TRUE));
        ClearRecords();
        activations.clear();
        return *created.back();
    }

    // The profiler's application ends while the live view reads: the read fails as the bus
    // fails it.
    void LoseWhileLive(FakeProfiler& profiler)
    {
        running = false;
        profiler.raising = {"ObAsGetApertureLimits"};
        profiler.raisedScode = RPC_E_DISCONNECTED;
        EXPECT_FALSE(Link().AcquireProfiles());
    }

    BOOL Attempt() { return Link().ReconnectIfLost(Reconnection::Quiet); }

    bool running = true;
    std::set<std::string> raisingOnStart;
    std::vector<Activation> activations;
    std::vector<std::shared_ptr<FakeProfiler>> created;
};

TEST_F(LiveReconnectionTest, ALostLiveViewWaitsQuietlyAndGoesOnOnceTheProfilerRunsAgain)
{
    FakeProfiler& first = Live();
    LoseWhileLive(first);
    EXPECT_FALSE(state.m_pProfiler);
    EXPECT_EQ(messages.entries.size(), 1u) << "the loss is told once";
    EXPECT_TRUE(state.m_bAwaitingProfiler);
    EXPECT_EQ(timer.reconnectArms, 1);
    EXPECT_EQ(state.m_bAcquisitionOn, FALSE);
    first.calls.clear();

    // Not running: each attempt asks only for a running application, and says nothing.
    ClearRecords();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(Attempt());
    }
    EXPECT_EQ(activations, std::vector<Activation>(3, Activation::RunningOnly));
    // Running but refusing its start: still nothing said, and still waited for.
    running = true;
    raisingOnStart = {"ObAsGetDeviceList"};
    EXPECT_FALSE(Attempt());
    EXPECT_FALSE(state.m_pProfiler);
    EXPECT_TRUE(messages.entries.empty()) << messages.entries.front().text;
    EXPECT_EQ(cursor.begins, 1) << "the wait cursor only once a running profiler was bound";
    EXPECT_EQ(cursor.depth, 0);
    EXPECT_EQ(timer.reconnectArms, 1);
    EXPECT_EQ(timer.reconnectStops, 0);
    EXPECT_TRUE(state.m_bAwaitingProfiler);
    // A Measure's check before its run connects nothing and starts nothing, as before.
    EXPECT_FALSE(Link().ReconnectIfLost());
    EXPECT_EQ(activations.size(), 4u);

    // It answers again: connected as at the start, the live view goes on, the timer stops.
    raisingOnStart.clear();
    EXPECT_TRUE(Attempt());
    ASSERT_TRUE(state.m_pProfiler);
    FakeProfiler& second = *created.back();
    EXPECT_EQ(second.CallCount("ObAsSelectParameters"), 1);
    EXPECT_TRUE(data.m_pfProfileData[0]) << "buffers sized again";
    EXPECT_EQ(state.m_bAcquisitionOn, TRUE);
    EXPECT_NE(state.m_nAcquisitionTimer, 0u);
    EXPECT_FALSE(state.m_bAwaitingProfiler);
    EXPECT_EQ(timer.reconnectStops, 1);
    EXPECT_TRUE(messages.entries.empty());
    EXPECT_TRUE(first.calls.empty()) << "no call on the profiler that has gone";
    EXPECT_TRUE(Link().AcquireProfiles());

    // A tick that comes late finds nothing to wait for: no attempt.
    activations.clear();
    EXPECT_TRUE(Attempt());
    EXPECT_TRUE(activations.empty());
}

// Only the Alignment tab's acquisition waits for a profiler; leaving the tab stops the waiting,
// and a profiler lost outside the live view is left to the next call that needs it.
TEST_F(LiveReconnectionTest, OnlyTheLiveViewWaitsAndLeavingItStopsTheTimer)
{
    // Lost on another tab: nothing waits.
    data.m_params.m_wMode = data.m_wCurrentMode = kModeIso;
    ASSERT_TRUE(Link().EnsureProfiler());
    ClearRecords();
    running = false;
    created.back()->raising = {"ObAsGetGain"};
    created.back()->raisedScode = RPC_E_DISCONNECTED;
    Link().ReadGain(0);
    EXPECT_FALSE(state.m_pProfiler);
    EXPECT_FALSE(state.m_bAwaitingProfiler);
    EXPECT_EQ(timer.reconnectArms, 0);
    EXPECT_TRUE(Link().SetAcquisition(TRUE)) << "outside the Alignment tab";
    EXPECT_EQ(timer.reconnectArms, 0);

    // The Alignment tab asks for pictures without a profiler: waited for; left again: no more.
    data.m_params.m_wMode = data.m_wCurrentMode = kModeAlignment;
    EXPECT_TRUE(Link().SetAcquisition(TRUE));
    EXPECT_TRUE(state.m_bAwaitingProfiler);
    EXPECT_EQ(timer.reconnectArms, 1);
    EXPECT_TRUE(Link().SetAcquisition(TRUE));
    EXPECT_EQ(timer.reconnectArms, 1) << "armed once";
    data.m_params.m_wMode = data.m_wCurrentMode = kModeIso;
    EXPECT_TRUE(Link().SetAcquisition(FALSE));
    EXPECT_FALSE(state.m_bAwaitingProfiler);
    EXPECT_EQ(timer.reconnectStops, 1);
    activations.clear();
    EXPECT_FALSE(Attempt());
    EXPECT_TRUE(activations.empty()) << "nothing waits: no attempt";

    // A profiler that answers but refuses the read keeps today's way: acquisition off, no wait.
    data.m_params.m_wMode = data.m_wCurrentMode = kModeAlignment;
    running = true;
    FakeProfiler& refusing = Live();
    const int arms = timer.reconnectArms;
    refusing.raising = {"ObAsGetApertureLimits"};
    EXPECT_FALSE(Link().AcquireProfiles());
    EXPECT_TRUE(state.m_pProfiler);
    EXPECT_FALSE(state.m_bAwaitingProfiler);
    EXPECT_EQ(timer.reconnectArms, arms);
}

} // namespace
} // namespace zel::test
