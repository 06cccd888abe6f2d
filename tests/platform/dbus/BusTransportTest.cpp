/*
 * Exercises automation calls across D-Bus, from the client's driver through the dispatch client
 * and server to a test instrument and back. Most tests publish the instrument on a second thread,
 * so the test's main thread can block in a call while that thread's event loop answers it. A
 * global test environment is registered for the bus before any test runs. Tests that depend on the
 * transport run once per route, and they check which route was taken so that neither silently
 * stands in for the other. The rest cover servers in processes of their own: one that dies during
 * a call, access by another user, activation by ProgID and the splitting of start commands.
 */
#include "platform/automation/ClassFactories.h"
#include "platform/automation/DispatchDriver.h"
#include "platform/automation/SafeArray.h"
#include "platform/dbus/BusDispatchClient.h"
#include "platform/dbus/BusDispatchServer.h"
#include "platform/dbus/DetachedProcess.h"
#include "tests/platform/dbus/PrivateBus.h"
#include "tests/platform/dbus/TestInstrument.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zel::test {
namespace {

::testing::Environment* const g_bus =
    ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

// The test instrument published from a thread of its own with its own event loop, as a server
// program publishes from its main thread.
class ServerThread {
public:
    // Publishes before it returns: the blocking invocation waits until the lambda has run on the
    // server's thread. That is why the lambda may capture the parameters by reference, and why the
    // members it writes can be read without a lock afterwards. A failed publication does not
    // throw; it shows in Published() and Error().
    ServerThread(const std::string& busName, const std::string& path, BusServerOptions options = {})
    {
        m_thread.start();
        // The context decides where the invoked lambdas run. Left on the calling thread, a
        // blocking queued invocation would wait for itself and deadlock.
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_threadId = std::this_thread::get_id();
                // Created on the thread that will serve it, and reset on that same thread in the
                // destructor.
                m_server = std::make_unique<BusDispatchServer>();
                m_published =
                    m_server->Publish(MakeTestInstrument(state), busName, path, m_error, options);
                m_peerAddress = m_server->PeerAddress();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        // The server must go while the event loop still runs. After quit() nobody would take up
        // the queued lambda, and this blocking call would wait forever.
        QMetaObject::invokeMethod(
            &m_context, [&] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        // A QThread must not be destroyed while it is still running, so the destructor waits for
        // the loop to end.
        m_thread.wait();
    }

    bool Published() const { return m_published; }
    const std::string& Error() const { return m_error; }
    std::thread::id ThreadId() const { return m_threadId; }
    const std::string& PeerAddress() const { return m_peerAddress; }
    // Reads the count on the server's own thread, so it cannot race with a connection being
    // handled there. Needs a live event loop, like every blocking invocation here.
    int RefusedPeerCount()
    {
        int count = 0;
        QMetaObject::invokeMethod(
            &m_context, [&] { count = m_server->RefusedPeerCount(); },
            Qt::BlockingQueuedConnection);
        return count;
    }

    // Shared with the published instrument, so a test can look at what the calls did on the
    // server's side. As a member initializer it exists before the constructor body hands it over.
    std::shared_ptr<TestInstrumentState> state = std::make_shared<TestInstrumentState>();

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<BusDispatchServer> m_server;
    bool m_published = false;
    std::string m_error;
    std::string m_peerAddress;
    std::thread::id m_threadId;
};

// The transport's tests run twice: over the peer-to-peer connection the server offers, and over
// the bus when a server offers none.
enum class Route { Peer, Bus };

// GoogleTest builds the test names from this, so the result must be unique per route and hold only
// letters, digits and underscores.
std::string RouteName(const ::testing::TestParamInfo<Route>& info)
{
    return info.param == Route::Peer ? "OverPeer" : "OverBus";
}

BusServerOptions OptionsFor(Route route)
{
    BusServerOptions options;
    options.offerPeer = route == Route::Peer;
    return options;
}

// Ends a server process started by a test, by its id, however the test ends.
struct ProcessEnd {
    // Zero means there is nothing to end. The check in the destructor matters because kill() with
    // pid 0 would signal the caller's whole process group, the test program included.
    int pid = 0;
    ~ProcessEnd()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
        }
    }
};

class BusTransportTest : public ::testing::TestWithParam<Route> {
protected:
    // Makes sure the route under test is really in use: the server has no peer address exactly
    // when the route is Bus, and the bound client must agree. Without this a fallback to the bus
    // would let the Peer runs pass untested.
    void SetUp() override
    {
        ASSERT_TRUE(server.Published()) << server.Error();
        EXPECT_EQ(server.PeerAddress().empty(), GetParam() == Route::Bus);
        driver.AttachDispatch(BindBusObject("org.zel.Test.Instrument", "/org/zel/Test"));
        ASSERT_EQ(CallsOverPeerConnection(*driver.m_lpDispatch), GetParam() == Route::Peer);
    }

    // Declared before the driver, so it is destroyed after it: the client lets go of the object
    // while the server is still running.
    ServerThread server{"org.zel.Test.Instrument", "/org/zel/Test", OptionsFor(GetParam())};
    COleDispatchDriver driver;
};

INSTANTIATE_TEST_SUITE_P(Routes, BusTransportTest, ::testing::Values(Route::Peer, Route::Bus),
                         RouteName);

// `lower` is the index of the first element as the array reports it; Data() starts at the first
// element whatever the bound is, so the copy needs no offset.
SafeArray FloatArray(std::initializer_list<float> values, LONG lower = 0)
{
    SafeArray a(VT_R4, ULONG(values.size()), lower);
    std::copy(values.begin(), values.end(), a.Data<float>());
    return a;
}

// Sends each value to member 10, which echoes its argument, and expects the same type and content
// back. The list includes nested arrays, nonzero lower bounds, an empty array and text with
// quotes, a newline and non-ASCII UTF-8.
TEST_P(BusTransportTest, EveryVariantTypeSurvivesTheRoundTrip)
{
    SafeArray heads(VT_VARIANT, 2);
    heads.Data<Variant>()[0] = Variant(std::int16_t(3));
    heads.Data<Variant>()[1] = Variant(FloatArray({1.0f, 2.0f}));
    // Two elements with lower bound 1. Data()[1] is therefore the second element, the one with
    // index 2 in the array's own counting.
    SafeArray serials(VT_UI4, 2, 1);
    serials.Data<std::uint32_t>()[1] = 0xDEADBEEF;
    SafeArray texts(VT_BSTR, 1);
    texts.Data<std::string>()[0] = "M\xC2\xB2";
    const Variant values[] = {
        Variant(),
        Variant::Null(),
        Variant(std::int16_t(-2)),
        Variant(123456),
        Variant(std::uint32_t(3000000000u)),
        Variant(0.1f),
        Variant(-1e-300),
        Variant::Bool(TRUE),
        Variant::Bool(FALSE),
        Variant("w\xC2\xB5m \"quoted\"\n"),
        Variant::Error(OLE_E_CANT_BINDTOSOURCE),
        Variant::Date(45291.5),
        Variant(FloatArray({1.5f, -2.5f, 1e-30f}, 3)),
        Variant(serials),
        Variant(heads),
        Variant(texts),
        Variant(SafeArray(VT_I2, 0)),
        Variant(SafeArray(VT_I4, 2)),
    };
    for (const Variant& value : values) {
        const Variant back = driver.InvokeHelper(10, DISPATCH_METHOD, VT_VARIANT, {value});
        // Compared apart from the value, so that a failure shows whether the type itself changed
        // on the way.
        EXPECT_EQ(back.vt(), value.vt()) << DescribeVarType(value.vt());
        EXPECT_EQ(back, value) << DescribeVarType(value.vt());
    }
    // The calls must run on the thread that published the object, not on some thread of the
    // transport.
    EXPECT_EQ(server.state->lastCallThread, server.ThreadId());
}

// Every argument is a reference whose variable starts with one value and must hold the server's
// new one after the call, for example 41 becoming 42 and "ready" becoming "ready!". This fails if
// the transport only sends values out and does not write the answers back.
TEST_P(BusTransportTest, ByReferenceValuesTravelBothWays)
{
    std::int16_t i2 = 41;
    std::int32_t i4 = 21;
    float r4 = 1.25f;
    double r8 = 5.0;
    BOOL b = TRUE;
    std::string text = "ready";
    SCODE error = 0;
    double date = 45000.0;
    std::uint32_t ui4 = 0xFFFFFFFE;
    // Eight elements go out and two come back, so the client has to take over the returned array
    // with its size instead of filling the old one.
    Variant list(SafeArray(VT_UI4, 8)); // replaced by the server's own array
    const Variant status = driver.InvokeHelper(
        driver.GetIDOfName("fill"), DISPATCH_METHOD, VT_ERROR,
        {Variant::Ref(&i2), Variant::Ref(&i4), Variant::Ref(&r4), Variant::Ref(&r8),
         Variant::RefBool(&b), Variant::Ref(&text), Variant::RefError(&error),
         Variant::RefDate(&date), Variant::Ref(&ui4), Variant::Ref(&list)});
    EXPECT_EQ(status, Variant::Error(S_OK));
    EXPECT_EQ(i2, 42);
    EXPECT_EQ(i4, 42);
    EXPECT_EQ(r4, 2.5f);
    EXPECT_EQ(r8, 2.5);
    EXPECT_EQ(b, FALSE);
    EXPECT_EQ(text, "ready!");
    EXPECT_EQ(error, OLE_E_CANT_BINDTOSOURCE);
    EXPECT_EQ(date, 45001.0);
    EXPECT_EQ(ui4, 0xFFFFFFFFu);
    ASSERT_EQ(list.vt(), VT_ARRAY | VT_UI4);
    ASSERT_EQ(list.GetArray().Count(), 2u);
    EXPECT_EQ(list.GetArray().Data<std::uint32_t>()[1], 1002u);
}

TEST_P(BusTransportTest, ProfileArraysComeBackThroughVariantReferences)
{
    // One element is only a placeholder: the reply holds 1000 in each array. Checking element 999
    // of the data (1998 = 2 * 999) shows that the end of the array arrived too.
    Variant data(SafeArray(VT_R4, 1));
    Variant positions(SafeArray(VT_R4, 1));
    const Variant status = driver.InvokeHelper(12, DISPATCH_METHOD, VT_ERROR,
                                               {Variant(std::int16_t(1)), Variant(-500.0f),
                                                Variant(500.0f), Variant(std::int16_t(2)),
                                                Variant::Ref(&data), Variant::Ref(&positions)});
    EXPECT_EQ(status.GetError(), S_OK);
    ASSERT_EQ(data.GetArray().Count(), 1000u);
    ASSERT_EQ(positions.GetArray().Count(), 1000u);
    EXPECT_EQ(data.GetArray().Data<float>()[999], 1998.0f);
    EXPECT_EQ(positions.GetArray().Data<float>()[0], -500.0f);
    // A nonzero status is an answer, not an error.
    EXPECT_EQ(
        driver
            .InvokeHelper(12, DISPATCH_METHOD, VT_ERROR,
                          {Variant(std::int16_t(5)), Variant(0.0f), Variant(1.0f),
                           Variant(std::int16_t(1)), Variant::Ref(&data), Variant::Ref(&positions)})
            .GetError(),
        1);
}

TEST_P(BusTransportTest, PropertiesAndCoercionWorkAcrossTheBus)
{
    // The value is put as a 16-bit integer under the type VT_I4 and must read back as a 32-bit 3;
    // the state shows that it also reached the object.
    driver.SetProperty(1, VT_I4, Variant(std::int16_t(3)));
    EXPECT_EQ(driver.GetProperty(1, VT_I4), Variant(3));
    EXPECT_EQ(server.state->mode, 3);
    // An integer and a double go in and a float is asked for, so the conversions must work in both
    // directions.
    EXPECT_EQ(driver.InvokeHelper(13, DISPATCH_METHOD, VT_R4, {Variant(4), Variant(0.5)}),
              Variant(2.0f));
}

TEST_P(BusTransportTest, FailuresReachTheClientAsAutomationErrors)
{
    // Calls the interface directly instead of through the driver, because the driver turns
    // failures into exceptions and the table below compares plain HRESULTs and argument indexes.
    auto& object = *driver.m_lpDispatch;
    DISPID id = 0;
    EXPECT_EQ(object.GetIDsOfNames("ObAsNoSuchThing", id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    float f = 0;
    struct Case {
        const char* what;
        DISPID dispid;
        WORD flags;
        std::vector<Variant> args;
        HRESULT hr;
        unsigned argErr;
    };
    // The last number is the index of the offending argument, counted from 0 in the order passed:
    // with {1, "x"} the text is at index 1. It is compared only for type mismatches.
    const Case cases[] = {
        {"unknown member", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 0},
        {"too few arguments", 13, DISPATCH_METHOD, {Variant(1)}, DISP_E_BADPARAMCOUNT, 0},
        {"text for a number",
         13,
         DISPATCH_METHOD,
         {Variant(1), Variant("x")},
         DISP_E_TYPEMISMATCH,
         1},
        {"value for a reference", 11, DISPATCH_METHOD, std::vector<Variant>(10, Variant::Ref(&f)),
         DISP_E_TYPEMISMATCH, 0},
        {"put of a read-only property",
         2,
         DISPATCH_PROPERTYPUT,
         {Variant(1)},
         DISP_E_MEMBERNOTFOUND,
         0},
    };
    for (const auto& c : cases) {
        // A value that no case expects, so an expected index of 0 passes only if Invoke really
        // wrote it.
        unsigned argErr = 77;
        EXPECT_EQ(object.Invoke(c.dispid, c.flags, c.args, nullptr, nullptr, &argErr), c.hr)
            << c.what;
        if (c.hr == DISP_E_TYPEMISMATCH) {
            EXPECT_EQ(argErr, c.argErr) << c.what;
        }
    }

    // A refusal by the object itself must arrive with its own text and code, not as a general
    // transport error.
    try {
        driver.InvokeHelper(14, DISPATCH_METHOD, VT_ERROR);
        FAIL() << "no exception";
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.GetErrorText(), kRefusalText);
        EXPECT_EQ(e.m_scError, OLE_E_CANT_BINDTOSOURCE);
    }
    try {
        // A failed name lookup raises COleException with the code in m_sc, while a failed call
        // raises COleDispatchException with the code in m_scError.
        driver.GetIDOfName("Nope");
        FAIL() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, DISP_E_UNKNOWNNAME);
    }
}

TEST(BusPublishTest, NamesAndPathsAreChecked)
{
    ServerThread first("org.zel.Test.Taken", "/a");
    ASSERT_TRUE(first.Published()) << first.Error();
    // The path differs but the bus name is the same, and the name alone is what can be taken.
    // `first` has to stay alive here, since its end would free the name.
    ServerThread second("org.zel.Test.Taken", "/b");
    EXPECT_FALSE(second.Published());
    EXPECT_NE(second.Error().find("already owned"), std::string::npos) << second.Error();
    ServerThread badName("no-dots", "/a");
    EXPECT_FALSE(badName.Published());
    ServerThread badPath("org.zel.Test.Path", "a/b");
    EXPECT_FALSE(badPath.Published());

    try {
        // With no owner of the name, the binding itself fails; no call is needed to find out.
        BindBusObject("org.zel.Test.Nobody", "/");
        FAIL() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, RPC_E_DISCONNECTED);
    }
}

TEST(BusPublishTest, WrongObjectPathIsReportedClearly)
{
    ServerThread server("org.zel.Test.Paths", "/right");
    ASSERT_TRUE(server.Published()) << server.Error();
    // The binding succeeds because the name has an owner. The wrong path comes to light only with
    // the first call, so the exception is expected there.
    COleDispatchDriver driver(BindBusObject("org.zel.Test.Paths", "/wrong"));
    try {
        driver.InvokeHelper(10, DISPATCH_METHOD, VT_VARIANT, {Variant(1)});
        FAIL() << "no exception";
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.m_scError, CO_E_OBJNOTCONNECTED);
        EXPECT_NE(e.GetErrorText().find("/wrong"), std::string::npos) << e.GetErrorText();
    }
}

// A server in a process of its own, started directly and ended by its process id.
class BusServerProcessTest : public ::testing::TestWithParam<Route> {};

INSTANTIATE_TEST_SUITE_P(Routes, BusServerProcessTest, ::testing::Values(Route::Peer, Route::Bus),
                         RouteName);

// Starts the server program, waits for its name, then has a second thread kill it while the main
// thread is blocked in "Hang". The call must end with an error instead of waiting for an answer
// that cannot come.
TEST_P(BusServerProcessTest, ServerThatDiesMidCallEndsTheCallWithAnError)
{
    std::vector<std::string> command{ZEL_TEST_DISPATCH_SERVER};
    if (GetParam() == Route::Bus) {
        command.push_back("--bus-only");
    }
    for (const char* word :
         {"org.zel.Test.Mortal", "/org/zel/Test", "org.zel.Test.Mortal.Hanging"}) {
        command.push_back(word);
    }
    int pid = 0;
    std::string error;
    ASSERT_TRUE(StartDetached(command, pid, error)) << error;
    // Set up right after the start, so that a failed ASSERT further down, which returns from the
    // test, still ends the process.
    const ProcessEnd end{pid};
    ASSERT_TRUE(WaitForBusName("org.zel.Test.Mortal", 10000));
    COleDispatchDriver driver(BindBusObject("org.zel.Test.Mortal", "/org/zel/Test"));
    EXPECT_EQ(CallsOverPeerConnection(*driver.m_lpDispatch), GetParam() == Route::Peer);
    // Property 2 gives the id of the serving process, which proves that the calls reach the
    // process just started.
    EXPECT_EQ(driver.GetProperty(2, VT_I4).GetI4(), pid);

    // Waits for the second bus name given on the command line before killing, so that the server
    // is not ended before the call has reached it.
    std::thread killer([pid] {
        if (WaitForBusName("org.zel.Test.Mortal.Hanging", 10000)) {
            ::kill(pid, SIGKILL);
        }
    });
    try {
        driver.InvokeHelper(driver.GetIDOfName("Hang"), DISPATCH_METHOD, VT_ERROR);
        // ADD_FAILURE and not FAIL: FAIL would return from the test with `killer` still joinable,
        // and destroying a joinable std::thread terminates the program.
        ADD_FAILURE() << "no exception";
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.m_scError, RPC_E_DISCONNECTED);
        EXPECT_NE(e.GetErrorText().find("without answering"), std::string::npos)
            << e.GetErrorText();
    }
    killer.join();

    // Later calls find the server gone.
    try {
        // The same code as for the interrupted call but another text: here the server was already
        // gone before the call was sent.
        driver.InvokeHelper(10, DISPATCH_METHOD, VT_VARIANT, {Variant(1)});
        FAIL() << "no exception";
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.m_scError, RPC_E_DISCONNECTED);
        EXPECT_NE(e.GetErrorText().find("no longer on the bus"), std::string::npos)
            << e.GetErrorText();
    }
    try {
        driver.GetIDOfName("Echo");
        FAIL() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, RPC_E_DISCONNECTED);
    }
}

// Runs `args` to its end; the exit code (-1 when it could not run).
int RunToEnd(const std::vector<std::string>& args)
{
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execvp needs a null pointer after the last argument. The other pointers lead into the
        // strings of `args`, which outlive the call.
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // -1 stands for a failed fork or wait, or a child ended by a signal. A program that cannot be
    // executed gives 127 instead, from the _exit above, so neither is mistaken for the client's
    // own 0 or 1.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Checks two barriers one after the other: the mode of the server's folder, then the server's own
// check of the user id. The second can only be seen once the first has been opened.
TEST(PeerSocketTest, OnlyTheSameUserGetsAnAnswer)
{
    // A runtime folder that others may pass through, so that only the server's own folder and
    // its check of the user stand in the way.
    char runtime[] = "/tmp/zel-peer-test-XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    // mkdtemp creates the folder with mode 0700, which would already stop another user here. 0711
    // lets others pass through without listing it.
    ASSERT_EQ(::chmod(runtime, 0711), 0);
    // Declared before the server and so run after the server's destructor. rmdir removes only an
    // empty folder, so the server's own entries must be gone by then.
    struct RemoveFolder {
        const char* path;
        ~RemoveFolder() { ::rmdir(path); }
    } removeLater{runtime};
    const std::string previous = std::getenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    // The variable is changed only around this line: the constructor returns after publishing,
    // when the socket's place is settled, and later tests need the previous value back.
    ServerThread server("org.zel.Test.Private", "/org/zel/Test");
    ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    ASSERT_TRUE(server.Published()) << server.Error();
    const std::string address = server.PeerAddress();
    ASSERT_EQ(address.rfind("unix:path=", 0), 0u) << address;
    // 10 is the length of "unix:path=", which the assertion above has just confirmed as the
    // prefix.
    const std::string socket = address.substr(10);
    const std::string folder = socket.substr(0, socket.rfind('/'));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(RunToEnd({ZEL_TEST_PEER_CLIENT, address, "/org/zel/Test"}), 0) << "this user";
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another user's client needs root to start";
    }
    const std::vector<std::string> asNobody{
        "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", ZEL_TEST_PEER_CLIENT,
        address,   "/org/zel/Test"};
    // The folder's mode keeps the other user out.
    EXPECT_EQ(RunToEnd(asNobody), 1);
    // And with the folder and socket opened up, the server still turns the process away by its
    // user id.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // Connecting to a Unix socket needs write permission on it as well as passage through its
    // folder, so both modes are opened.
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
    EXPECT_EQ(RunToEnd(asNobody), 1);
    // One, though the other user tried twice: the first attempt stopped at the folder and did not
    // reach the server.
    EXPECT_EQ(server.RefusedPeerCount(), 1);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(RunToEnd({ZEL_TEST_PEER_CLIENT, address, "/org/zel/Test"}), 0) << "still serving";
}

class ActivationTest : public ::testing::Test {
protected:
    // The activation factory is shared by the whole program, so TearDown clears it again and later
    // tests do not start servers by accident.
    void SetUp() override { InstallBusActivation(); }
    void TearDown() override { SetActivationFactory(nullptr); }
};

TEST_F(ActivationTest, CreateDispatchStartsAServerThatIsNotRunning)
{
    // The program's path is put in single quotes because the start command is split into words,
    // and a path with spaces would otherwise fall apart.
    ASSERT_TRUE(RegisterBusServer(
        "Test.Activated",
        {"org.zel.Test.Activated", "/org/zel/Test",
         std::string("'") + ZEL_TEST_DISPATCH_SERVER + "' org.zel.Test.Activated /org/zel/Test"}));
    COleDispatchDriver driver;
    COleException error(S_OK);
    // Asked only for a running server, it starts none.
    EXPECT_FALSE(driver.CreateDispatch("test.activated", &error, Activation::RunningOnly));
    EXPECT_EQ(error.m_sc, MK_E_UNAVAILABLE) << error.GetErrorText();
    // Gives a wrongly started server 300 ms to show itself; the error code alone would not rule
    // one out.
    EXPECT_FALSE(WaitForBusName("org.zel.Test.Activated", 300)) << "a server was started";
    ASSERT_TRUE(driver.CreateDispatch("test.activated", &error)) << error.GetErrorText();
    // Activation started the process, so the test learns its id only by asking the server, and can
    // arrange for its end only from here on.
    const int pid = driver.GetProperty(2, VT_I4).GetI4();
    const ProcessEnd end{pid};
    EXPECT_NE(pid, ::getpid());
    EXPECT_EQ(driver.InvokeHelper(10, DISPATCH_METHOD, VT_VARIANT, {Variant("hello")}),
              Variant("hello"));

    // A second creation binds to the running server instead of starting another, and so does
    // one that asks only for a running server.
    for (const Activation how : {Activation::StartServer, Activation::RunningOnly}) {
        COleDispatchDriver second;
        ASSERT_TRUE(second.CreateDispatch("Test.Activated", &error, how)) << error.GetErrorText();
        // The same process id shows that this driver is bound to the server already running.
        EXPECT_EQ(second.GetProperty(2, VT_I4).GetI4(), pid);
    }
}

TEST_F(ActivationTest, ActivationFailuresSayWhy)
{
    // These registrations succeed although none of the commands can start a server: the command is
    // judged at activation, not at registration.
    ASSERT_TRUE(RegisterBusServer("Test.NoCommand", {"org.zel.Test.NoCommand", "/", ""}));
    ASSERT_TRUE(RegisterBusServer("Test.BadProgram",
                                  {"org.zel.Test.BadProgram", "/", "/nonexistent/zel-server -x"}));
    ASSERT_TRUE(
        RegisterBusServer("Test.Unterminated", {"org.zel.Test.Unterminated", "/", "server 'open"}));
    struct Case {
        const char* progId;
        HRESULT hr;
        const char* text;
    };
    const Case cases[] = {
        {"Test.NotRegistered", CO_E_CLASSSTRING,
         "is not registered for this user or on this machine: neither "},
        {"Test.NoCommand", CO_E_SERVER_EXEC_FAILURE, "has no \"StartCommand\""},
        {"Test.BadProgram", CO_E_SERVER_EXEC_FAILURE, "No such file or directory"},
        {"Test.Unterminated", CO_E_SERVER_EXEC_FAILURE, "unterminated '"},
        {"Bad\\ProgId", CO_E_CLASSSTRING, "Invalid class string"},
    };
    for (const auto& c : cases) {
        COleDispatchDriver driver;
        // Starts as S_OK, so the expected code can only come from CreateDispatch.
        COleException error(S_OK);
        EXPECT_FALSE(driver.CreateDispatch(c.progId, &error)) << c.progId;
        EXPECT_EQ(error.m_sc, c.hr) << c.progId;
        EXPECT_NE(error.GetErrorText().find(c.text), std::string::npos)
            << c.progId << ": " << error.GetErrorText();
    }
}

TEST_F(ActivationTest, ServerThatNeverAppearsIsGivenUpAfterTheWait)
{
    // "true" starts without trouble and exits at once without taking the bus name, so only the 300
    // ms wait can report the failure.
    ASSERT_TRUE(RegisterBusServer("Test.Silent", {"org.zel.Test.Silent", "/", "true"}));
    try {
        ActivateBusObject("Test.Silent", 300);
        FAIL() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, CO_E_SERVER_EXEC_FAILURE);
        EXPECT_NE(e.GetErrorText().find("did not appear"), std::string::npos) << e.GetErrorText();
    }
}

// Quotes and backslashes group and escape as in a shell, but variables, substitutions, separators
// and redirections stay plain text.
TEST(CommandLineTest, SplitsLikeAShellWithoutExpanding)
{
    struct Case {
        const char* command;
        std::vector<std::string> words;
    };
    // Adjacent pieces join into one word, so a'b'"c" gives abc, while '' on its own still counts
    // as an empty word. An escaped $ loses its backslash.
    const Case cases[] = {
        {"zelbench --profiler", {"zelbench", "--profiler"}},
        {"  a\t b  ", {"a", "b"}},
        {"'/opt/my bench/zelbench' -x", {"/opt/my bench/zelbench", "-x"}},
        {"\"say \\\"hi\\\"\" \\$HOME", {"say \"hi\"", "$HOME"}},
        {"a'b'\"c\"", {"abc"}},
        {"run ''", {"run", ""}},
        {"x; rm -rf / $(id) `id` > f", {"x;", "rm", "-rf", "/", "$(id)", "`id`", ">", "f"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_TRUE(SplitCommandLine(c.command, words, error)) << c.command;
        EXPECT_EQ(words, c.words) << c.command;
    }
    // A command without words is an error as well, as are an open quote of either kind and a
    // backslash with nothing after it; each must leave a message.
    for (const char* bad : {"", "   ", "a 'b", "a \"b", "a\\"}) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_FALSE(SplitCommandLine(bad, words, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace zel::test
