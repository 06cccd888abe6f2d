// Calls that come in bursts, and signals sent while a call is answered: the waits that check
// the connection without sleeping for a while must neither lose a signal nor keep one client's
// burst from starving every other caller of the same server. Calls held by the server wait.
#include "platform/automation/DispatchDriver.h"
#include "platform/dbus/BusDispatchClient.h"
#include "platform/dbus/BusDispatchServer.h"
#include "platform/dbus/BusObjectServer.h"
#include "platform/dbus/BusWire.h"
#include "platform/dbus/DispatchAnswer.h"
#include "platform/dbus/SdBus.h"
#include "tests/platform/dbus/TestInstrument.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zel::test {
namespace {

constexpr const char* kSignalInterface = "org.zel.Test.Steps";

// The test instrument served with BusObjectServer from a thread of its own with its own event
// loop; every call is preceded by `signalsPerCall` signals "Step" (i: a running count).
class SignallingServer {
public:
    SignallingServer(const std::string& busName, bool offerPeer, int signalsPerCall)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_object = MakeTestInstrument(std::make_shared<TestInstrumentState>());
                DescribeDispatchInterface(m_interface);
                BusServerOptions options;
                options.offerPeer = offerPeer;
                m_published = m_server.Publish(
                    busName, "/org/zel/Test", {&m_interface},
                    [this, signalsPerCall](sd_bus_message* call) {
                        for (int i = 0; i < signalsPerCall; ++i) {
                            const std::int32_t step = ++m_steps;
                            m_server.EmitSignal(kSignalInterface, "Step",
                                                [step](sd_bus_message* m) {
                                                    return sd_bus_message_append(m, "i", step);
                                                });
                        }
                        AnswerDispatchCall(*m_object, call);
                    },
                    options, m_error);
            },
            Qt::BlockingQueuedConnection);
    }
    ~SignallingServer()
    {
        QMetaObject::invokeMethod(
            &m_context, [&] { m_server.Unpublish(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool Published() const { return m_published; }
    const std::string& Error() const { return m_error; }
    void HoldCalls(bool hold)
    {
        QMetaObject::invokeMethod(
            &m_context, [this, hold] { m_server.HoldCalls(hold); }, Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_context;
    std::shared_ptr<IDispatch> m_object;
    BusInterface m_interface{kDispatchInterface};
    BusObjectServer m_server;
    std::int32_t m_steps = 0;
    bool m_published = false;
    std::string m_error;
};

enum class Route { Peer, Bus };

class BusSignalWatchTest : public ::testing::TestWithParam<Route> {};

std::string RouteName(const ::testing::TestParamInfo<Route>& route)
{
    return route.param == Route::Peer ? "OverPeer" : "OverBus";
}

INSTANTIATE_TEST_SUITE_P(Routes, BusSignalWatchTest, ::testing::Values(Route::Peer, Route::Bus),
                         RouteName);

TEST_P(BusSignalWatchTest, SignalsSentWhileACallIsAnsweredReachTheWatchBeforeItReturns)
{
    const SignallingServer server("org.zel.Test.Signals", GetParam() == Route::Peer, 3);
    ASSERT_TRUE(server.Published()) << server.Error();
    COleDispatchDriver driver(BindBusObject("org.zel.Test.Signals", "/org/zel/Test"));
    ASSERT_EQ(CallsOverPeerConnection(*driver.m_lpDispatch), GetParam() == Route::Peer);

    std::vector<std::int32_t> steps;
    ASSERT_TRUE(WatchBusSignals(*driver.m_lpDispatch, [&steps](const BusSignal& signal) {
        EXPECT_EQ(signal.interface, kSignalInterface);
        EXPECT_EQ(signal.member, "Step");
        ASSERT_EQ(signal.args.size(), 1u);
        steps.push_back(signal.args[0].GetI4());
    }));
    // A burst of calls, each answered after its signals: every signal is there, in order,
    // once its call has returned, and each call still gets its own answer.
    for (int call = 1; call <= 20; ++call) {
        const Variant echoed =
            driver.InvokeHelper(10, DISPATCH_METHOD, VT_VARIANT, {Variant(call)});
        EXPECT_EQ(echoed.GetI4(), call);
        ASSERT_EQ(steps.size(), std::size_t(3 * call));
        EXPECT_EQ(steps.back(), 3 * call);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i], std::int32_t(i + 1));
    }

    // Unwatched, the signals are dropped and the calls go on as before.
    ASSERT_TRUE(WatchBusSignals(*driver.m_lpDispatch, nullptr));
    EXPECT_EQ(driver.InvokeHelper(10, DISPATCH_METHOD, VT_VARIANT, {Variant(99)}).GetI4(), 99);
    EXPECT_EQ(steps.size(), 60u);
}

// While the server holds its calls (a run of the window is under way), a call waits unanswered;
// released, it gets its own answer.
TEST_P(BusSignalWatchTest, AHeldCallWaitsUntilTheServerReleasesIt)
{
    SignallingServer server("org.zel.Test.Held", GetParam() == Route::Peer, 0);
    ASSERT_TRUE(server.Published()) << server.Error();
    COleDispatchDriver driver(BindBusObject("org.zel.Test.Held", "/org/zel/Test"));
    ASSERT_EQ(CallsOverPeerConnection(*driver.m_lpDispatch), GetParam() == Route::Peer);
    EXPECT_EQ(driver.InvokeHelper(10, DISPATCH_METHOD, VT_VARIANT, {Variant(1)}).GetI4(), 1);

    server.HoldCalls(true);
    std::atomic<bool> answered{false};
    std::atomic<std::int32_t> echoed{0};
    std::thread call([&] {
        echoed = driver.InvokeHelper(10, DISPATCH_METHOD, VT_VARIANT, {Variant(7)}).GetI4();
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(answered) << "a held call was answered";
    server.HoldCalls(false);
    call.join();
    EXPECT_EQ(echoed, 7);
}

// A D-Bus Ping to "/" with serial 1, little-endian, as it goes on the wire.
std::string PingMessage()
{
    std::string m("l\1\0\1", 4);
    const auto u32 = [&m](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            m.push_back(char((v >> (8 * i)) & 0xff));
        }
    };
    const auto field = [&](char code, char type, const std::string& text) {
        m.resize((m.size() + 7) / 8 * 8, '\0');
        m += std::string{code, '\1', type, '\0'};
        u32(std::uint32_t(text.size()));
        m += text;
        m.push_back('\0');
    };
    u32(0); // body length
    u32(1); // serial
    u32(0); // header fields' length, set below
    field('\1', 'o', "/");
    field('\2', 's', "org.freedesktop.DBus.Peer");
    field('\3', 's', "Ping");
    const std::uint32_t fields = std::uint32_t(m.size() - 16);
    for (int i = 0; i < 4; ++i) {
        m[12 + i] = char((fields >> (8 * i)) & 0xff);
    }
    m.resize((m.size() + 7) / 8 * 8, '\0');
    return m;
}

// A client may send its first call in the same write as the end of its authentication, and the
// server then reads both in one go: the call is answered though no further byte comes in.
TEST(BusBurstTest, ACallSentWithTheAuthenticationIsAnswered)
{
    const SignallingServer server("org.zel.Test.Early", true, 0);
    ASSERT_TRUE(server.Published()) << server.Error();
    std::string error;
    SdBusPtr bus = OpenSessionBus(error);
    ASSERT_TRUE(bus) << error;
    sd_bus_message* raw = nullptr;
    ASSERT_GE(sd_bus_call_method(bus.get(), "org.zel.Test.Early", "/org/zel/Test",
                                 kDispatchInterface, kPeerAddressMember, nullptr, &raw, ""),
              0);
    SdMessagePtr offered(raw);
    const char* address = nullptr;
    ASSERT_GE(sd_bus_message_read(raw, "s", &address), 0);
    const std::string path = std::string(address).substr(std::strlen("unix:path="));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << path;
    std::string uid;
    for (const char c : std::to_string(::getuid())) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
        uid += hex;
    }
    const std::string sent =
        std::string(1, '\0') + "AUTH EXTERNAL " + uid + "\r\nBEGIN\r\n" + PingMessage();
    ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), ssize_t(sent.size()));

    // The server's "OK <guid>\r\n", then the Ping's reply (a method return: type 2).
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t end = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
        end = received.find("\r\n");
        if (end != std::string::npos && received.size() >= end + 2 + 16) {
            break;
        }
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 100) > 0) {
            char chunk[512];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            received.append(chunk, std::size_t(n));
        }
    }
    ::close(fd);
    ASSERT_EQ(received.rfind("OK ", 0), 0u) << received;
    ASSERT_NE(end, std::string::npos);
    ASSERT_GE(received.size(), end + 2 + 16) << "no reply to the call sent with the authentication";
    EXPECT_EQ(received[end + 3], '\2') << "not a method return";
}

TEST(BusBurstTest, OnePeersEndlessBurstDoesNotStarveTheServersOtherClients)
{
    const SignallingServer server("org.zel.Test.Burst", true, 0);
    ASSERT_TRUE(server.Published()) << server.Error();

    // One client calls over its peer connection without a pause, so the server always has its
    // next call within the time it keeps checking that connection.
    std::atomic<bool> stop{false};
    std::atomic<int> burstCalls{0};
    std::thread burst([&] {
        COleDispatchDriver driver(BindBusObject("org.zel.Test.Burst", "/org/zel/Test"));
        while (!stop) {
            driver.InvokeHelper(10, DISPATCH_METHOD, VT_VARIANT, {Variant(1)});
            ++burstCalls;
        }
    });
    while (burstCalls < 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The bus (the binding asks the server for its peer address there) and another peer still
    // get their answers meanwhile, and the burst goes on.
    COleDispatchDriver other(BindBusObject("org.zel.Test.Burst", "/org/zel/Test"));
    ASSERT_TRUE(CallsOverPeerConnection(*other.m_lpDispatch));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(other.InvokeHelper(10, DISPATCH_METHOD, VT_VARIANT, {Variant(i)}).GetI4(), i);
    }
    const int before = burstCalls;
    while (burstCalls < before + 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    burst.join();
}

// Whether to spin is decided from the count of runnable threads in /proc/loadavg's text; a text
// that is not of its form must give -1 (and so no count to spin on), never a number read from
// the wrong field.
TEST(BusBurstTest, TheRunnableThreadsAreReadFromTheFourthFieldOfTheLoadAverages)
{
    const struct {
        const char* text;
        int runnable;
    } cases[] = {
        {"0.52 0.58 0.59 3/467 12345\n", 3},
        {"31.02 24.10 9.97 38/412 16485", 38},
        {"0.00 0.00 0.00 1/80 7", 1},
        {"0.52 0.58 0.59 3", -1},       // no count of threads that exist
        {"0.52 0.58 0.59 /467 12", -1}, // no runnable count
        {"0.52 0.58 3/467 12345", -1},  // a field short
        {"0.52 0.58 0.59 0/467 1", -1}, // the reader itself runs: never 0
        {"", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseRunnableThreads(c.text), c.runnable) << '"' << c.text << '"';
    }
}

} // namespace
} // namespace zel::test
