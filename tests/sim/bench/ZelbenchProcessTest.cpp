// zelbench as a process: on a private session bus of its own, with the registry in a test
// folder. The tests wait for the program's ready line, talk to its controller through the
// terminal and to its objects through the bus, and end it by its process id.
#include "platform/automation/Dispatch.h"
#include "platform/dbus/BusDispatchClient.h"
#include "platform/registry/RegistryKey.h"
#include "platform/serial/SerialPortMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// The tests hand this environment to every program they start, so what SetUp puts there with
// setenv reaches the bus and the bench.
extern char** environ;

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;
// Only a hang ever waits this long.
constexpr auto kPatience = std::chrono::seconds(30);

// A started program with its standard output and error on pipes.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A test that stops at a failed assertion still leaves no process behind: a child that Wait
    // has not yet collected is killed and reaped here. Wait sets m_pid to -1, so a finished child
    // is not signalled again.
    ~ChildProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Wait();
        }
        for (const int fd : {m_out, m_err}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // The first argument must be the program's full path, since posix_spawn does not search PATH.
    // The strings in args need only outlive the call.
    bool Start(const std::vector<std::string>& args)
    {
        int out[2];
        int err[2];
        // Close-on-exec keeps the pipe ends out of the started program and out of later children.
        // The copies that dup2 makes on descriptors 1 and 2 lose the flag, so they alone stay open
        // in the child.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write ends. While it held one, reading would never meet the
        // end of the stream after the child's exit.
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
        return rc == 0;
    }

    // One line of standard output, without its newline; empty when the stream ended first.
    std::string ReadLine() { return ReadLineFrom(m_out, m_outBuffer); }
    // Everything on standard error until the program closes it.
    std::string ReadAllErrors()
    {
        std::string all;
        for (std::string line; !(line = ReadLineFrom(m_err, m_errBuffer)).empty();) {
            all += line + "\n";
        }
        return all;
    }

    // Call it only between Start and Wait: Wait leaves -1 in m_pid, and kill takes that as every
    // process it may signal.
    void Signal(int signal) { kill(m_pid, signal); }
    // The exit status, or -1 for a program that did not exit normally.
    int Wait()
    {
        int status = 0;
        // A signal that interrupts the wait is no exit, so the call is repeated.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Takes one line off the front of the buffer, reading more only while the buffer holds no
    // newline. Bytes after the newline stay for the next call, which is why each stream has a
    // buffer of its own.
    static std::string ReadLineFrom(int fd, std::string& buffer)
    {
        const auto deadline = Clock::now() + kPatience;
        while (buffer.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // Waiting in steps of a second lets the loop look at the deadline again, even if the
            // program never writes.
            if (poll(&p, 1, 1000) <= 0) {
                continue;
            }
            char chunk[512];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        const auto newline = buffer.find('\n');
        // Without a newline, substr takes the whole buffer, so an unfinished last line is returned
        // too and the buffer is left empty.
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline == std::string::npos ? buffer.size() : newline + 1);
        return line;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outBuffer;
    std::string m_errBuffer;
};

// Splits at white space and knows no quoting, so no argument or program path given through it may
// contain a space.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Looks the name up first, as a late-bound client does, and returns the lookup's failure without
// invoking anything.
HRESULT Call(IDispatch& object, const std::string& name, WORD flags,
             const std::vector<Variant>& args, Variant* result = nullptr)
{
    DISPID id = 0;
    const HRESULT found = object.GetIDsOfNames(name, id);
    if (found != S_OK) {
        return found;
    }
    ExceptionInfo info;
    unsigned argErr = 0;
    return object.Invoke(id, flags, args, result, &info, &argErr);
}

// Talks to the controller through the terminal.
std::string Exchange(int fd, const std::string& command)
{
    if (write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
        return "(write failed)";
    }
    std::string reply;
    const auto deadline = Clock::now() + kPatience;
    while (reply.find('\r') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            char chunk[64];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n > 0) {
                reply.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }
    return reply;
}

// Each test gets a fresh bus and registry folder. The variables are set in the test's own process,
// so its registry and bus calls meet the same folder and bus as the bench it starts.
class ZelbenchProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/zelbench-e2e-XXXXXX";
        // mkdtemp writes the final name over the X's, so the template must be a writable array.
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        setenv("ZEL_REGISTRY_DIR", folder, 1);
        // A private bus; its address is its readiness signal.
        ASSERT_TRUE(m_bus.Start(Words("/usr/bin/dbus-daemon --session --nofork --nopidfile "
                                      "--print-address=1")));
        const std::string address = m_bus.ReadLine();
        ASSERT_FALSE(address.empty()) << m_bus.ReadAllErrors();
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    // Benches are local to the test bodies and already gone here, so the bus and the folder are
    // not taken from under a running one.
    void TearDown() override
    {
        m_bus.Signal(SIGTERM);
        m_bus.Wait();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("ZEL_REGISTRY_DIR");
        std::filesystem::remove_all(m_folder);
    }

    ChildProcess m_bus;
    std::string m_folder;
};

TEST_F(ZelbenchProcess, ServesTheControllerAndItsObjectsUntilTerminated)
{
    ChildProcess bench;
    ASSERT_TRUE(
        bench.Start(Words(std::string(ZELBENCH_PATH) + " --time-scale 20 --configure --heads 2")));
    const std::vector<std::string> ready = Words(bench.ReadLine());
    // The message is evaluated only on failure. Reading the errors of a healthy bench would wait
    // for a stream that stays open.
    ASSERT_EQ(ready.size(), 3u) << bench.ReadAllErrors();
    EXPECT_EQ(ready[0], "ready");
    const std::string& terminal = ready[1];
    EXPECT_EQ(ready[2], "org.zel.Bench");

    // The configuration points at the terminal's COM number.
    RegistryKey parameters;
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tamrel\\Orbelant\\Parameters",
                                  KEY_READ, parameters));
    const auto port = parameters.QueryDword("PortCommunication");
    ASSERT_TRUE(port.has_value());
    std::string device;
    ASSERT_TRUE(ResolvePortName("COM" + std::to_string(*port), device));
    EXPECT_EQ(device, terminal);

    const int fd = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode matters: the terminal's usual settings would turn the reply's carriage return into
    // a newline, and Exchange would never see its end.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    EXPECT_EQ(Exchange(fd, "Y 1220\rX\r"), "B=    4\r");
    // Only the last command answers. The first three set up the move to 10000, and the query
    // reports the position reached.
    EXPECT_EQ(Exchange(fd, "R 255\rS 200\rF 160\rP 10000\r? P\r"), "10000\r");

    // The device count comes back through the by-reference argument and the status as the return
    // value. The 2 matches the --heads option above.
    std::shared_ptr<IDispatch> profiler = ActivateBusObject("Tamrel-Orbelant");
    std::int16_t devices = 0;
    Variant status;
    ASSERT_EQ(
        Call(*profiler, "ObAsGetNumDevices", DISPATCH_METHOD, {Variant::Ref(&devices)}, &status),
        S_OK);
    EXPECT_EQ(status.ConvertedTo(VT_I4).GetI4(), 0);
    EXPECT_EQ(devices, 2);

    std::shared_ptr<IDispatch> control = BindBusObject("org.zel.Bench", "/org/zel/Bench");
    Variant steps;
    ASSERT_EQ(Call(*control, "StageSteps", DISPATCH_PROPERTYGET, {}, &steps), S_OK);
    // The position set through the terminal shows on the bus, so both ways lead to the same
    // controller.
    EXPECT_EQ(steps.GetI4(), 10000);
    ASSERT_EQ(Call(*control, "SetControllerFault", DISPATCH_METHOD,
                   {Variant("wrong-letter"), Variant::Bool(TRUE)}),
              S_OK);
    // The fault switched on over the bus changes the letter that the terminal reads.
    EXPECT_EQ(Exchange(fd, "Y 200\rX\r"), "N\r");
    close(fd);

    bench.Signal(SIGTERM);
    EXPECT_EQ(bench.Wait(), 0);
    // The device map no longer names the terminal.
    EXPECT_EQ(ResolvePortName("COM" + std::to_string(*port), device).status,
              RegistryStatus::NotFound);
}

TEST_F(ZelbenchProcess, PrintsTheTruthAndRefusesBadOptionsWithOneLine)
{
    ChildProcess truth;
    ASSERT_TRUE(truth.Start(Words(std::string(ZELBENCH_PATH) + " --print-truth --m2 1.25")));
    const std::string json = truth.ReadLine();
    EXPECT_EQ(truth.Wait(), 0);
    EXPECT_EQ(json.front(), '{');
    EXPECT_NE(json.find("\"m2\":1.25"), std::string::npos) << json;

    // Each entry is refused for its own reason; the third, for example, is an option without its
    // value.
    const char* const bad[] = {"--m2 0.5", "--colour red", "--time-scale", "--lens 99",
                               "--camera-size 8,8"};
    for (const char* args : bad) {
        ChildProcess bench;
        ASSERT_TRUE(bench.Start(Words(std::string(ZELBENCH_PATH) + " " + args)));
        // Reading to the end of the stream before Wait keeps the child from blocking on a full
        // pipe.
        const std::string errors = bench.ReadAllErrors();
        EXPECT_EQ(bench.Wait(), 2) << args;
        // rfind with position 0 matches only at the start, so this tests the prefix.
        EXPECT_EQ(errors.rfind("zelbench: ", 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ(bench.ReadLine(), "") << args; // nothing on standard output
    }
}

// A camera that cannot serve where it is told (no local interface has 192.0.2.1) ends the bench
// before it is ready, saying so.
TEST_F(ZelbenchProcess, ACameraThatCannotServeEndsTheBenchWithItsReason)
{
    ChildProcess bench;
    ASSERT_TRUE(bench.Start(Words(std::string(ZELBENCH_PATH) +
                                  " --time-scale 20 --camera --camera-address 192.0.2.1")));
    const std::string errors = bench.ReadAllErrors();
    // A failure while starting gives 1, apart from the 2 for refused options.
    EXPECT_EQ(bench.Wait(), 1);
    EXPECT_NE(errors.find("zelbench: the camera cannot serve on 192.0.2.1"), std::string::npos)
        << errors;
    EXPECT_EQ(bench.ReadLine(), "");
}

TEST_F(ZelbenchProcess, InterruptEndsItCleanlyToo)
{
    ChildProcess bench;
    ASSERT_TRUE(bench.Start(Words(std::string(ZELBENCH_PATH))));
    ASSERT_EQ(bench.ReadLine().rfind("ready ", 0), 0u) << bench.ReadAllErrors();
    std::vector<SerialPortEntry> ports;
    ASSERT_TRUE(EnumerateSerialPorts(ports));
    // Holds ports by reference, so the second call counts the entries of the second enumeration.
    // The folder is new for each test, so a single pseudo-terminal is expected while the bench
    // runs.
    const auto terminals = [&] {
        int count = 0;
        for (const SerialPortEntry& p : ports) {
            count += p.device.rfind("/dev/pts/", 0) == 0;
        }
        return count;
    };
    EXPECT_EQ(terminals(), 1);
    bench.Signal(SIGINT);
    EXPECT_EQ(bench.Wait(), 0);
    ASSERT_TRUE(EnumerateSerialPorts(ports));
    EXPECT_EQ(terminals(), 0);
}

} // namespace
} // namespace zel
