#pragma once
// Child processes for the end-to-end tests: started directly (no shell) with the test's
// environment, their output read line by line with a deadline, ended by their process id.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::test {

class ChildProcess {
public:
    // Starts `args[0]` with its standard output on a pipe and its standard error in a file.
    explicit ChildProcess(const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // The next line of standard output, without its newline; nothing at the deadline or the end.
    std::optional<std::string> ReadLine(int timeoutMs);
    // Everything written to standard output until the process closes it.
    std::string ReadAll();
    std::string ErrorText() const;
    // The exit code (128 + signal for a signal), or nothing when it is still running at the
    // deadline.
    std::optional<int> Wait(int timeoutMs);
    // SIGTERM, then SIGKILL when it has not ended within a few seconds.
    void Stop();
    void Kill();

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_errorFile;
    std::string m_buffer;
    std::optional<int> m_exit;
};

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs to the end (at most `timeoutMs`, then it is killed and the code is -1).
RunResult RunToEnd(const std::vector<std::string>& args, int timeoutMs = 120000);

} // namespace zel::test
