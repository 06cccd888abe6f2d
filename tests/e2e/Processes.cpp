/*
 * Spawns a program, collects its output through a pipe and reaps it by polling waitpid. ReadLine
 * and ReadAll share m_buffer, so bytes read beyond one line wait for the next call. Wait records
 * the result in m_exit, which Stop, Kill and the destructor test before they signal. RunToEnd
 * drains the output first, then waits, then reads the error file.
 */
#include "tests/e2e/Processes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait forever".
int MsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // mkstemp writes the final name over the X's, so this must be a writable array and is copied
    // only afterwards.
    char pattern[] = "/tmp/zel-e2e-stderr-XXXXXX";
    const int errFd = mkstemp(pattern);
    m_errorFile = pattern;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, reads from the pipe would never report the end of the
    // output.
    close(pipeFds[1]);
    close(errFd);
    m_out = pipeFds[0];
    if (rc != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + args[0]);
    }
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_exit) {
        Stop();
    }
    if (m_out >= 0) {
        close(m_out);
    }
    unlink(m_errorFile.c_str());
}

std::optional<std::string> ChildProcess::ReadLine(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // The buffer comes first: with "ab\ncd" held, this call returns "ab" without touching the
        // pipe and leaves "cd".
        const std::size_t newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        pollfd p{m_out, POLLIN, 0};
        const int ready = poll(&p, 1, MsLeft(deadline));
        if (ready <= 0) {
            return std::nullopt;
        }
        char chunk[512];
        const ssize_t n = read(m_out, chunk, sizeof chunk);
        // At the end of the output, a last line without a newline stays in m_buffer, where ReadAll
        // picks it up.
        if (n <= 0) {
            return std::nullopt;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::ReadAll()
{
    char chunk[4096];
    ssize_t n;
    while ((n = read(m_out, chunk, sizeof chunk)) > 0) {
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string all;
    all.swap(m_buffer);
    return all;
}

std::string ChildProcess::ErrorText() const
{
    std::ifstream file(m_errorFile);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<int> ChildProcess::Wait(int timeoutMs)
{
    // A child can be reaped only once, so later calls answer from the stored code.
    if (m_exit) {
        return m_exit;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_exit;
        }
        // Tested after waitpid, so a time-out of 0 still checks once.
        if (r < 0 || MsLeft(deadline) == 0) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::Stop()
{
    // The pid test matters: kill with -1 would signal every process the user may signal.
    if (m_pid <= 0 || m_exit) {
        return;
    }
    kill(m_pid, SIGTERM);
    if (!Wait(10000)) {
        Kill();
    }
}

void ChildProcess::Kill()
{
    if (m_pid <= 0 || m_exit) {
        return;
    }
    kill(m_pid, SIGKILL);
    // Reaps the killed child, so no zombie remains and m_exit is set.
    Wait(10000);
}

RunResult RunToEnd(const std::vector<std::string>& args, int timeoutMs)
{
    ChildProcess child(args);
    RunResult result;
    std::string out;
    while (auto line = child.ReadLine(timeoutMs)) {
        out += *line + "\n";
    }
    out += child.ReadAll();
    const std::optional<int> code = child.Wait(timeoutMs);
    if (!code) {
        child.Kill();
    }
    // Kill fills m_exit but not this local code, so a timed-out run reports -1 and not 137.
    result.code = code.value_or(-1);
    result.out = out;
    result.err = child.ErrorText();
    return result;
}

} // namespace zel::test
