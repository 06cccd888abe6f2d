#pragma once
// Starting a server process without a shell: a command line split into words as a shell would
// split it (quotes and backslashes, but no variables, globbing, pipes or redirections), run
// directly and detached (its own session, standard streams on /dev/null, never waited for).
#include <string>
#include <vector>

namespace zel {

// Words separated by blanks; '...' keeps everything literally, "..." keeps everything but \"
// and \\, a backslash outside quotes takes the next character literally. Fails on an
// unterminated quote, a trailing backslash, or no words at all.
bool SplitCommandLine(const std::string& command, std::vector<std::string>& words,
                      std::string& error);

// Runs words[0] (looked up in PATH when it has no slash) with the words as its arguments. The
// new process inherits the environment. Returns false with the reason when the program cannot
// be found or executed; `pid` is the started process, which is not our child.
bool StartDetached(const std::vector<std::string>& words, int& pid, std::string& error);

} // namespace zel
