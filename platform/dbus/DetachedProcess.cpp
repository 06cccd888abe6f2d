/*
 * Cuts a command line into words and runs them in a process that does not become a child of the
 * caller. StartDetached finds the program's path first, then forks twice: the intermediate child
 * opens a new session, forks the grandchild and exits at once, so the caller has only the
 * short-lived child to wait for. A pipe brings back pairs of integers, {0, pid} from the
 * intermediate child and {errno, 0} from a grandchild whose exec failed. End of file on that pipe
 * tells the caller that nothing more will come.
 */
#include "platform/dbus/DetachedProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel {

bool SplitCommandLine(const std::string& command, std::vector<std::string>& words,
                      std::string& error)
{
    words.clear();
    std::string word;
    // Kept apart from word.empty() so that a quoted empty string still counts: a '' b gives three
    // words, the middle one empty.
    bool inWord = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else if (c == '\'') {
            const std::size_t end = command.find('\'', i + 1);
            if (end == std::string::npos) {
                error = "unterminated ' in the command";
                return false;
            }
            // Quotes do not end a word, they only add to it: a'b c'd becomes the single word ab
            // cd.
            word.append(command, i + 1, end - i - 1);
            i = end;
            inWord = true;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < command.size() && command[j] != '"'; ++j) {
                if (command[j] == '\\' && j + 1 < command.size() &&
                    (command[j + 1] == '"' || command[j + 1] == '\\')) {
                    ++j;
                }
                word.push_back(command[j]);
            }
            // Reached without a closing quote; an escaped quote was skipped by the loop and does
            // not close the string.
            if (j >= command.size()) {
                error = "unterminated \" in the command";
                return false;
            }
            i = j;
            inWord = true;
        } else if (c == '\\') {
            if (i + 1 >= command.size()) {
                error = "trailing \\ in the command";
                return false;
            }
            word.push_back(command[++i]);
            inWord = true;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    if (words.empty()) {
        error = "empty command";
        return false;
    }
    return true;
}

namespace {

// Folders usually have the execute bit too, so access alone would accept a folder with the
// program's name.
bool IsExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program's path as execv wants it, resolved before fork so that the child does no more
// than async-signal-safe work.
bool ResolveProgram(const std::string& program, std::string& path, std::string& error)
{
    // A name with a slash is not checked here; if it cannot be run, the grandchild's execv reports
    // why.
    if (program.find('/') != std::string::npos) {
        path = program;
        return true;
    }
    const char* searchPath = std::getenv("PATH");
    std::string dirs = searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets a trailing colon count as one more, empty entry. With "/usr/bin:" (9 characters)
    // the second round starts at 9 and looks in the current folder; with "/usr/bin" start becomes
    // 9, past the size 8, and the loop ends.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + program;
        if (IsExecutableFile(candidate)) {
            path = candidate;
            return true;
        }
        start = end + 1;
    }
    error = "program not found in PATH: " + program;
    return false;
}

} // namespace

bool StartDetached(const std::vector<std::string>& words, int& pid, std::string& error)
{
    if (words.empty()) {
        error = "empty command";
        return false;
    }
    std::string path;
    if (!ResolveProgram(words[0], path, error)) {
        return false;
    }
    // The pointers refer to the strings in `words`, which must stay unchanged until the fork;
    // execv takes non-const pointers but does not write through them. argv[0] is the name as
    // given, not the resolved path.
    std::vector<char*> argv;
    for (const auto& w : words) {
        argv.push_back(const_cast<char*>(w.c_str()));
    }
    argv.push_back(nullptr);

    // The grandchild reports a failed exec (its errno) through this pipe, then the pid of the
    // started process; the pipe closes on a successful exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        // The second fork comes after setsid, so the grandchild is in the new session without
        // being its leader and cannot gain a controlling terminal by opening one.
        const pid_t grandchild = ::fork();
        // Taken by the intermediate child, also when the fork failed (-1). Then no message is
        // sent, and the caller finds no pid at the end of the pipe.
        if (grandchild != 0) {
            const std::int32_t message[2] = {0, static_cast<std::int32_t>(grandchild)};
            if (grandchild > 0) {
                (void)!::write(report[1], message, sizeof message);
            }
            ::_exit(grandchild > 0 ? 0 : 1);
        }
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            if (devnull > 2) {
                ::close(devnull);
            }
        }
        ::execv(path.c_str(), argv.data());
        const std::int32_t message[2] = {errno, 0};
        (void)!::write(report[1], message, sizeof message);
        ::_exit(127);
    }
    ::close(report[1]);
    // The caller's own write end had to be closed first, or the read loop below would never see
    // end of file. Waiting before reading cannot block the children, as two 8-byte messages fit in
    // the pipe.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::int32_t message[2] = {0, 0};
    std::int32_t started = 0;
    int failure = 0;
    ssize_t got = 0;
    // First the intermediate child's pid report, then possibly the exec failure.
    while ((got = ::read(report[0], message, sizeof message)) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // The two writers may come in either order, so each message is told apart by its first
        // integer and not by its position.
        if (got == static_cast<ssize_t>(sizeof message)) {
            if (message[0] != 0) {
                failure = message[0];
            } else {
                started = message[1];
            }
        }
    }
    ::close(report[0]);
    // Checked before the pid, because the intermediate child reports a pid even when the
    // grandchild's exec then fails.
    if (failure != 0) {
        error = "cannot run " + path + ": " + std::strerror(failure);
        return false;
    }
    if (started <= 0) {
        error = "cannot start " + path;
        return false;
    }
    pid = started;
    return true;
}

} // namespace zel
