// Round trips of automation calls over the session bus: a scalar call, one profile of 1,000
// floats returned through variant references, and a batch shaped like one live acquisition tick
// (both axes: profile, two widths, centroid, gain, filter). The server runs on a thread of its
// own with its own bus connection, so every call crosses the bus daemon. In-process calls give
// the floor, and a bare bus ping the floor of the bus itself. Without a session bus the program
// runs itself again under dbus-run-session.
#include "platform/automation/DispatchDriver.h"
#include "platform/automation/DispatchTable.h"
#include "platform/automation/SafeArray.h"
#include "platform/dbus/BusDispatchClient.h"
#include "platform/dbus/BusDispatchServer.h"

#include "bench/common/LeanProfiler.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QThread>

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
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
                m_server = std::make_unique<BusDispatchServer>();
                m_ok = m_server->Publish(MakeLeanProfiler(), "org.zel.Bench.Automation",
                                         "/org/zel/Bench", m_error);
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
std::shared_ptr<IDispatch> g_local;

IDispatch& Target(const benchmark::State& state)
{
    return state.range(0) ? *g_bus : *g_local;
}

void Scalar(benchmark::State& state)
{
    COleDispatchDriver driver(std::shared_ptr<IDispatch>(&Target(state), [](IDispatch*) {}));
    std::int16_t gain = 0;
    for (auto _ : state) {
        driver.InvokeHelper(4, DISPATCH_METHOD, VT_ERROR,
                            {Variant(std::int16_t(0)), Variant::Ref(&gain)});
    }
    benchmark::DoNotOptimize(gain);
}

void Profile(COleDispatchDriver& driver, short axis)
{
    Variant data(SafeArray(VT_R4, 1));
    Variant positions(SafeArray(VT_R4, 1));
    driver.InvokeHelper(1, DISPATCH_METHOD, VT_ERROR,
                        {Variant(axis), Variant(-2000.0f), Variant(2000.0f),
                         Variant(std::int16_t(1)), Variant::Ref(&data), Variant::Ref(&positions)});
    if (data.GetArray().Count() != kSamples) {
        std::abort();
    }
}

void ProfileRead(benchmark::State& state)
{
    COleDispatchDriver driver(std::shared_ptr<IDispatch>(&Target(state), [](IDispatch*) {}));
    for (auto _ : state) {
        Profile(driver, 0);
    }
}

void AcquisitionTick(benchmark::State& state)
{
    COleDispatchDriver driver(std::shared_ptr<IDispatch>(&Target(state), [](IDispatch*) {}));
    float width = 0, width50 = 0, centroid = 0, filter = 0;
    std::int16_t gain = 0;
    for (auto _ : state) {
        for (std::int16_t axis = 0; axis < 2; ++axis) {
            Profile(driver, axis);
            driver.InvokeHelper(
                2, DISPATCH_METHOD, VT_ERROR,
                {Variant(axis), Variant(std::int16_t(0)), Variant(13.5f), Variant::Ref(&width)});
            driver.InvokeHelper(
                2, DISPATCH_METHOD, VT_ERROR,
                {Variant(axis), Variant(std::int16_t(0)), Variant(50.0f), Variant::Ref(&width50)});
            driver.InvokeHelper(3, DISPATCH_METHOD, VT_ERROR,
                                {Variant(axis), Variant(std::int16_t(0)), Variant::Ref(&centroid)});
            driver.InvokeHelper(4, DISPATCH_METHOD, VT_ERROR, {Variant(axis), Variant::Ref(&gain)});
            driver.InvokeHelper(5, DISPATCH_METHOD, VT_ERROR,
                                {Variant(axis), Variant::Ref(&filter)});
        }
    }
    benchmark::DoNotOptimize(width + width50 + centroid + filter + gain);
}

// The floor of any call: the bus's own ping of the server's connection, answered by the D-Bus
// library without reaching the object's thread.
void BusPing(benchmark::State& state)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString owner = bus.interface()->serviceOwner(QStringLiteral("org.zel.Bench.Automation"));
    for (auto _ : state) {
        const QDBusMessage reply =
            bus.call(QDBusMessage::createMethodCall(owner, QStringLiteral("/"),
                                                    QStringLiteral("org.freedesktop.DBus.Peer"),
                                                    QStringLiteral("Ping")),
                     QDBus::Block, INT_MAX);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError("ping failed");
            break;
        }
    }
}

BENCHMARK(BusPing)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
// Argument 1: over the bus; 0: the same object in-process.
BENCHMARK(Scalar)->Arg(1)->Arg(0)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(ProfileRead)->Arg(1)->Arg(0)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(AcquisitionTick)
    ->Arg(1)
    ->Arg(0)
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
        std::fprintf(stderr, "cannot publish the bench object: %s\n", server.error().c_str());
        return 1;
    }
    zel::g_bus = zel::BindBusObject("org.zel.Bench.Automation", "/org/zel/Bench");
    zel::g_local = zel::MakeLeanProfiler();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zel::g_bus.reset();
    return 0;
}
