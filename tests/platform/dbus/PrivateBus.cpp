/*
 * Gives the test program a dbus-daemon of its own and points the process at it through environment
 * variables. SetUp first makes the temporary folders, then starts the daemon and reads its address
 * and process id from a pipe, and creates the Qt application last, when the bus address is already
 * in place. TearDown uses the kept process id and folder path to undo this.
 */
#include "tests/platform/dbus/PrivateBus.h"

#include "platform/dbus/BusDispatchServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel::test {

namespace {

std::string g_registryDir;

// Reads one line from the daemon's report pipe.
bool ReadLine(int fd, std::string& line)
{
    line.clear();
    char c = 0;
    for (;;) {
        // One byte at a time, so that nothing behind the newline is taken and the next call starts
        // on the second line.
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        line.push_back(c);
    }
}

} // namespace

const std::string& PrivateBusEnvironment::RegistryDir()
{
    return g_registryDir;
}

void PrivateBusEnvironment::SetUp()
{
    char dirTemplate[] = "/tmp/zel-bus-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    g_registryDir = dirTemplate;
    ::setenv("ZEL_REGISTRY_DIR", g_registryDir.c_str(), 1);
    // The servers' peer sockets go into a runtime folder of the test's own.
    const std::string runtime = g_registryDir + "/run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(report[1], 1);
        ::close(report[0]);
        ::close(report[1]);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--fork", "--print-address=1",
                 "--print-pid=1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(report[1]);
    // The parent's write end is closed by now, so a failed exec shows up as end of file instead of
    // a read that waits for ever.
    std::string address;
    std::string pid;
    const bool got = ReadLine(report[0], address) && ReadLine(report[0], pid);
    ::close(report[0]);
    // --fork lets the launched process exit while the daemon lives on, so the child reaped here is
    // not the daemon.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(got) << "dbus-daemon did not report its address and pid";
    m_daemonPid = std::atoi(pid.c_str());
    ASSERT_GT(m_daemonPid, 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    EnsureQtApplication();
}

void PrivateBusEnvironment::TearDown()
{
    // Still 0 if SetUp stopped early; kill with 0 would signal the whole process group.
    if (m_daemonPid > 0) {
        ::kill(m_daemonPid, SIGTERM);
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_registryDir, ignored);
}

} // namespace zel::test
