// Round trips of automation calls: a scalar call, one profile of 1,000 floats returned through
// variant references, and a batch shaped like one live acquisition tick (both axes: profile,
// two widths, centroid, gain, filter: 12 calls). Each over the peer-to-peer connection that a
// server offers (route:2), over the session bus through the daemon from a server that offers
// none (route:1), and in-process (route:0, the floor). The servers run on a thread of their own
// with their own connections and Qt event loop, as a server program does. Without a session bus
// the program runs itself again under dbus-run-session; without $XDG_RUNTIME_DIR it makes a
// runtime folder of its own for the peer socket.
//
// SocketpairFloor is what the kernel alone costs for a call: a message of a scalar call's size
// to a thread that sends as many bytes back, both ends blocking in read(2). A peer call is
// measured against it. Two options of this program come before Google Benchmark's own:
// --cores=N keeps the whole run (bus daemon, servers, clients, load) on the first N processors
// it may use, and --load=N starts N processes that keep a processor busy each, on those same
// processors, for the whole run (a loaded machine); they end with the program.
#include "platform/automation/DispatchDriver.h"
#include "platform/automation/DispatchTable.h"
#include "platform/automation/SafeArray.h"
#include "platform/dbus/BusDispatchClient.h"
#include "platform/dbus/BusDispatchServer.h"

#include "bench/common/LeanProfiler.h"

#include <QObject>
#include <QThread>

#include <benchmark/benchmark.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zel {
namespace {

constexpr int kSamples = kLeanProfileSamples;

class ServerThread {
public:
    ServerThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_peer = std::make_unique<BusDispatchServer>();
                m_bus = std::make_unique<BusDispatchServer>();
                BusServerOptions busOnly;
                busOnly.offerPeer = false;
                m_ok = m_peer->Publish(MakeLeanProfiler(), "org.zel.Bench.Peer", "/org/zel/Bench",
                                       m_error) &&
                       m_bus->Publish(MakeLeanProfiler(), "org.zel.Bench.Bus", "/org/zel/Bench",
                                      m_error, busOnly);
                if (m_ok && m_peer->PeerAddress().empty()) {
                    m_ok = false;
                    m_error = "no peer-to-peer address offered";
                }
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_peer.reset();
                m_bus.reset();
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<BusDispatchServer> m_peer;
    std::unique_ptr<BusDispatchServer> m_bus;
    bool m_ok = false;
    std::string m_error;
};

std::shared_ptr<IDispatch> g_local;
std::shared_ptr<IDispatch> g_bus;
std::shared_ptr<IDispatch> g_peer;

// The CPU time of the whole process (client and server threads, spinning included) per
// iteration, in microseconds, as the counter "process_cpu_us"; google-benchmark's CPU column
// counts the benchmark's own thread only. "sleeps" counts the times a thread of the process
// went to sleep waiting (voluntary context switches) per iteration.
class ProcessCpu {
public:
    explicit ProcessCpu(benchmark::State& state)
        : m_state(state), m_start(Now()), m_startSleeps(Sleeps())
    {
    }
    ~ProcessCpu()
    {
        m_state.counters["process_cpu_us"] =
            benchmark::Counter((Now() - m_start) * 1e6, benchmark::Counter::kAvgIterations);
        m_state.counters["sleeps"] = benchmark::Counter(double(Sleeps() - m_startSleeps),
                                                        benchmark::Counter::kAvgIterations);
    }

private:
    static long Sleeps()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_nvcsw;
    }
    static double Now()
    {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }
    benchmark::State& m_state;
    double m_start;
    long m_startSleeps;
};

IDispatch& Target(const benchmark::State& state)
{
    switch (state.range(0)) {
    case 2:
        return *g_peer;
    case 1:
        return *g_bus;
    default:
        return *g_local;
    }
}

// The tick's members, looked up by name once, as the profiler client does.
struct TickIds {
    explicit TickIds(COleDispatchDriver& driver)
        : readProfile(driver.GetIDOfName("ObAsReadProfile")),
          beamWidth(driver.GetIDOfName("ObAsGetBeamWidth")),
          centroid(driver.GetIDOfName("ObAsGetCentroidPosition")),
          gain(driver.GetIDOfName("ObAsGetGain")), filter(driver.GetIDOfName("ObAsGetFilter"))
    {
    }
    DISPID readProfile, beamWidth, centroid, gain, filter;
};

void Scalar(benchmark::State& state)
{
    COleDispatchDriver driver(std::shared_ptr<IDispatch>(&Target(state), [](IDispatch*) {}));
    const TickIds ids(driver);
    std::int16_t gain = 0;
    const ProcessCpu cpu(state);
    for (auto _ : state) {
        driver.InvokeHelper(ids.gain, DISPATCH_METHOD, VT_ERROR,
                            {Variant(std::int16_t(0)), Variant::Ref(&gain)});
    }
    benchmark::DoNotOptimize(gain);
}

void Profile(COleDispatchDriver& driver, const TickIds& ids, short axis)
{
    Variant data(SafeArray(VT_R4, 1));
    Variant positions(SafeArray(VT_R4, 1));
    driver.InvokeHelper(ids.readProfile, DISPATCH_METHOD, VT_ERROR,
                        {Variant(axis), Variant(-2000.0f), Variant(2000.0f),
                         Variant(std::int16_t(1)), Variant::Ref(&data), Variant::Ref(&positions)});
    if (data.GetArray().Count() != kSamples) {
        std::abort();
    }
}

void ProfileRead(benchmark::State& state)
{
    COleDispatchDriver driver(std::shared_ptr<IDispatch>(&Target(state), [](IDispatch*) {}));
    const TickIds ids(driver);
    const ProcessCpu cpu(state);
    for (auto _ : state) {
        Profile(driver, ids, 0);
    }
}

void AcquisitionTick(benchmark::State& state)
{
    COleDispatchDriver driver(std::shared_ptr<IDispatch>(&Target(state), [](IDispatch*) {}));
    const TickIds ids(driver);
    float width = 0, width50 = 0, centroid = 0, filter = 0;
    std::int16_t gain = 0;
    const ProcessCpu cpu(state);
    for (auto _ : state) {
        for (std::int16_t axis = 0; axis < 2; ++axis) {
            Profile(driver, ids, axis);
            driver.InvokeHelper(
                ids.beamWidth, DISPATCH_METHOD, VT_ERROR,
                {Variant(axis), Variant(std::int16_t(0)), Variant(13.5f), Variant::Ref(&width)});
            driver.InvokeHelper(
                ids.beamWidth, DISPATCH_METHOD, VT_ERROR,
                {Variant(axis), Variant(std::int16_t(0)), Variant(50.0f), Variant::Ref(&width50)});
            driver.InvokeHelper(ids.centroid, DISPATCH_METHOD, VT_ERROR,
                                {Variant(axis), Variant(std::int16_t(0)), Variant::Ref(&centroid)});
            driver.InvokeHelper(ids.gain, DISPATCH_METHOD, VT_ERROR,
                                {Variant(axis), Variant::Ref(&gain)});
            driver.InvokeHelper(ids.filter, DISPATCH_METHOD, VT_ERROR,
                                {Variant(axis), Variant::Ref(&filter)});
        }
    }
    benchmark::DoNotOptimize(width + width50 + centroid + filter + gain);
}

// Bytes of a scalar call's message on the wire (header and body), and of its reply.
constexpr std::size_t kCallBytes = 160;

// Answers every kCallBytes that come in on its end of a socket pair with as many bytes.
class EchoThread {
public:
    EchoThread()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0) {
            std::perror("socketpair");
            std::abort();
        }
        m_thread = std::thread([fd = m_fds[1]] {
            char buffer[kCallBytes];
            while (ReadAll(fd, buffer) && ::write(fd, buffer, kCallBytes) == kCallBytes) {
            }
        });
    }
    ~EchoThread()
    {
        ::shutdown(m_fds[0], SHUT_RDWR);
        m_thread.join();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    int fd() const { return m_fds[0]; }

    static bool ReadAll(int fd, char* buffer)
    {
        std::size_t got = 0;
        while (got < kCallBytes) {
            const ssize_t n = ::read(fd, buffer + got, kCallBytes - got);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int m_fds[2] = {-1, -1};
    std::thread m_thread;
};

std::unique_ptr<EchoThread> g_echo;

void SocketpairFloor(benchmark::State& state)
{
    char buffer[kCallBytes] = {};
    const ProcessCpu cpu(state);
    for (auto _ : state) {
        if (::write(g_echo->fd(), buffer, kCallBytes) != kCallBytes ||
            !EchoThread::ReadAll(g_echo->fd(), buffer)) {
            std::abort();
        }
    }
}

BENCHMARK(SocketpairFloor)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
// route: 2 over the peer connection, 1 over the bus, 0 in-process.
BENCHMARK(Scalar)
    ->ArgName("route")
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(ProfileRead)
    ->ArgName("route")
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(AcquisitionTick)
    ->ArgName("route")
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps this process (and all it starts from now on) on the first `count` processors it may use.
bool KeepToCores(int count)
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return false;
    }
    cpu_set_t kept;
    CPU_ZERO(&kept);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    }
    return taken == count && ::sched_setaffinity(0, sizeof kept, &kept) == 0;
}

// Processes that each keep a processor busy until they are ended (or this program ends).
class BusyLoad {
public:
    explicit BusyLoad(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spin = 0;
                for (;;) {
                    spin = spin + 1;
                }
            }
            if (pid > 0) {
                m_pids.push_back(pid);
            }
        }
    }
    ~BusyLoad()
    {
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : m_pids) {
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> m_pids;
};

// Takes "--NAME=N" out of the arguments; -1 when it is not there.
int TakeOption(int& argc, char** argv, const char* name)
{
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
            const int value = std::atoi(argv[i] + length + 1);
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            return value;
        }
    }
    return -1;
}

} // namespace
} // namespace zel

int main(int argc, char** argv)
{
    // The processors are chosen before the bus daemon starts, so that it keeps to them too.
    std::vector<char*> original(argv, argv + argc + 1);
    const int cores = zel::TakeOption(argc, argv, "--cores");
    const int load = zel::TakeOption(argc, argv, "--load");
    if (cores > 0 && !zel::KeepToCores(cores)) {
        std::fprintf(stderr, "cannot keep to %d processors\n", cores);
        return 1;
    }
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        argv = original.data();
        argc = static_cast<int>(original.size()) - 1;
        std::vector<char*> again = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        again.insert(again.end(), argv, argv + argc);
        again.push_back(nullptr);
        ::execvp("dbus-run-session", again.data());
        std::perror("dbus-run-session");
        return 1;
    }
    std::string runtime;
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        char folder[] = "/tmp/zel-bench-run-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        runtime = folder;
        ::setenv("XDG_RUNTIME_DIR", folder, 1);
    }
    zel::EnsureQtApplication();
    auto server = std::make_unique<zel::ServerThread>();
    if (!server->ok()) {
        std::fprintf(stderr, "cannot publish the bench objects: %s\n", server->error().c_str());
        return 1;
    }
    zel::g_peer = zel::BindBusObject("org.zel.Bench.Peer", "/org/zel/Bench");
    zel::g_bus = zel::BindBusObject("org.zel.Bench.Bus", "/org/zel/Bench");
    if (!zel::CallsOverPeerConnection(*zel::g_peer) || zel::CallsOverPeerConnection(*zel::g_bus)) {
        std::fprintf(stderr, "the bindings do not take the routes they are meant to\n");
        return 1;
    }
    zel::g_local = zel::MakeLeanProfiler();
    zel::g_echo = std::make_unique<zel::EchoThread>();
    std::unique_ptr<zel::BusyLoad> busy;
    if (load > 0) {
        busy = std::make_unique<zel::BusyLoad>(load);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("cores", cores > 0 ? std::to_string(cores) : "all");
    benchmark::AddCustomContext("load", std::to_string(std::max(load, 0)));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    busy.reset();
    zel::g_echo.reset();
    zel::g_peer.reset();
    zel::g_bus.reset();
    server.reset();
    if (!runtime.empty()) {
        ::rmdir(runtime.c_str());
    }
    return 0;
}
