// One live acquisition read (AcquireProfiles in an ISO-mode window: aperture limits, ROI counts
// and ROIs, a 1,000-sample profile per axis, 4-sigma and 50 % widths and the centroid), through
// the document's profiler side and the profiler client:
//  - against a lean profiler object that answers at once, in process and over the session bus
//    (the server on a thread of its own with its own bus connection, so every call crosses the
//    bus daemon as a call to another process does);
//  - against the bench's simulated profiler in process (its scan head samples and analyses
//    every revolution, which is most of that figure).
// Without a session bus the program runs itself again under dbus-run-session.
#include "instruments/profiler/ProfilerAutomation.h"
#include "instruments/profiler/ProfilerConnection.h"
#include "platform/automation/DispatchTable.h"
#include "platform/automation/SafeArray.h"
#include "platform/dbus/BusDispatchClient.h"
#include "platform/dbus/BusDispatchServer.h"
#include "record/DocumentData.h"
#include "sim/profiler/BenchProfiler.h"

#include "bench/common/LeanProfiler.h"

#include <QObject>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace zel {
namespace {

constexpr int kSamples = kLeanProfileSamples;
constexpr const char* kBusName = "org.zel.Bench.Instruments";
constexpr const char* kObjectPath = "/org/zel/Bench/Profiler";

// The application's side of a live read, doing nothing; a message means the read failed.
struct QuietHost final : MessageSink,
                         StatusLine,
                         AcquisitionTimer,
                         WaitCursor,
                         BusyPopupFactory,
                         ProfilerWindow {
    int ShowMessage(const std::string& text, unsigned) override
    {
        std::fprintf(stderr, "unexpected message: %s\n", text.c_str());
        std::abort();
    }
    void SetStatusText(int, const std::string&) override {}
    unsigned Arm() override { return 1; }
    void DiscardQueuedTicks() override {}
    void Begin() override {}
    void End() override {}
    std::unique_ptr<BusyPopup> Create() override { return nullptr; }
    void FocusMainWindow() override {}
    void Sleep(unsigned) override {}
    void FatalExit(const std::string& text) override
    {
        std::fprintf(stderr, "fatal: %s\n", text.c_str());
        std::abort();
    }
};

// Live reads of one document against `object`, in ISO mode (the ROI window).
void LiveRead(benchmark::State& state, const std::shared_ptr<IDispatch>& object)
{
    CProfilerAutomation::ResetDispIdCachesForTesting(); // each object numbers its members
    QuietHost host;
    CDocument views;
    DocumentData data;
    data.m_wCurrentMode = 2;
    ProfilerState profiler;
    profiler.m_pProfiler = std::make_unique<CProfilerAutomation>(object);
    ProfilerConnection link(data, profiler,
                            ProfilerServices{host, host, host, host, host, host, views, 0});
    link.SizeProfileBuffers(); // chooses the step that keeps profiles near 1,000 samples
    if (!link.AcquireProfiles()) {
        state.SkipWithError("first read failed");
        return;
    }
    for (auto _ : state) {
        if (!link.AcquireProfiles()) {
            state.SkipWithError("read failed");
            break;
        }
    }
    benchmark::DoNotOptimize(data.m_fCurrentWidth[1]);
    state.counters["samples"] = double(data.m_nProfileSamples[0] + data.m_nProfileSamples[1]);
}

class ServerThread {
public:
    ServerThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_server = std::make_unique<BusDispatchServer>();
                m_ok = m_server->Publish(MakeLeanProfiler(), kBusName, kObjectPath, m_error);
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [&] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<BusDispatchServer> m_server;
    bool m_ok = false;
    std::string m_error;
};

std::shared_ptr<IDispatch> g_bus;

void AcquireProfilesLeanInProcess(benchmark::State& state)
{
    LiveRead(state, MakeLeanProfiler());
}

void AcquireProfilesLeanOverBus(benchmark::State& state)
{
    LiveRead(state, g_bus);
}

void AcquireProfilesBenchInProcess(benchmark::State& state)
{
    BeamOptics optics{OpticsSettings{}};
    auto bench = std::make_shared<BenchProfiler>(optics, [] { return 100.0; });
    CProfilerAutomation client(bench);
    client.SetObAsAutoROI(TRUE);
    client.SetObAsDataAcquisition(TRUE);
    LiveRead(state, bench);
}

BENCHMARK(AcquireProfilesLeanInProcess)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(AcquireProfilesLeanOverBus)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(AcquireProfilesBenchInProcess)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace zel

int main(int argc, char** argv)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::vector<char*> again = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        again.insert(again.end(), argv, argv + argc);
        again.push_back(nullptr);
        ::execvp("dbus-run-session", again.data());
        std::perror("dbus-run-session");
        return 1;
    }
    zel::EnsureQtApplication();
    zel::ServerThread server;
    if (!server.ok()) {
        std::fprintf(stderr, "cannot publish the profiler object: %s\n", server.error().c_str());
        return 1;
    }
    zel::g_bus = zel::BindBusObject(zel::kBusName, zel::kObjectPath);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zel::g_bus.reset();
    return 0;
}
