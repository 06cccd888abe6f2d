#pragma once
// How the port configuration utility finds out whether it may write the machine-wide
// configuration, and how it starts a copy of itself that may: the elevation query (effective
// user id 0), the choice of the program to start, and the pkexec command line that carries the
// few environment variables the copy needs to reach the user's display. Plain functions over
// their inputs; starting the process is the launcher's business.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zel {

// The query's answer, or nothing when it could not be made.
using ElevationQuery = std::function<std::optional<bool>()>;
// Elevated means the effective user id is 0.
std::optional<bool> QueryEffectiveUserIsRoot();

// TRUE when elevated; a query that fails counts as not elevated.
bool IsProcessElevated(const ElevationQuery& query);

// The program an elevated start runs: the running program's own path, except when it lies in
// the user's data folder (`dataHome`, a folder prefix on whole path components), where anyone
// running as that user could have replaced it; then the installed program. An empty `dataHome`
// matches nothing.
std::string ChooseRelaunchProgram(const std::string& runningProgram, const std::string& dataHome,
                                  const std::string& installedProgram);

// $XDG_DATA_HOME when it holds an absolute path, else $HOME/.local/share, else "".
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::string UserDataHome(const EnvironmentLookup& environment);
EnvironmentLookup ProcessEnvironment();

// The environment variables an elevated copy may be handed, and nothing else: the X display
// and its authority file, or a Wayland socket, and the folder that holds the hives when it has
// been moved.
bool IsHandedOverVariable(const std::string& name);

// The option that hands one of them over: "--env" "NAME=VALUE".
inline constexpr const char* kEnvOption = "--env";

// The command line of the elevated start:
//   pkexec <program> [--env DISPLAY=… [--env XAUTHORITY=…] | --env WAYLAND_DISPLAY=…]
//                    [--env ZEL_REGISTRY_DIR=…]
// The X display goes with its authority file ($XAUTHORITY, else $HOME/.Xauthority when that
// exists); without an X display a Wayland socket goes as an absolute path (relative names are
// resolved in $XDG_RUNTIME_DIR, which the copy does not get). pkexec starts `program` itself,
// so a polkit action for that path applies.
std::vector<std::string> ElevationCommand(const std::string& program,
                                          const EnvironmentLookup& environment,
                                          const std::function<bool(const std::string&)>& exists);

// One "NAME=VALUE" of the --env option checked: a handed-over name, a value without control
// characters, and an absolute path where the variable names a file or folder (XAUTHORITY,
// ZEL_REGISTRY_DIR, a WAYLAND_DISPLAY given as a path). False with a reason otherwise.
bool ParseHandedOverVariable(const std::string& assignment, std::string& name, std::string& value,
                             std::string& error);

// Starts the elevated copy. `Start` returns false when the command could not be started at all;
// otherwise `finished` is called later with the command's exit code (-1 when it did not end
// normally) and what it wrote to its standard error. pkexec ends with 126 when the user
// dismissed the authentication and 127 when it was refused or failed; otherwise with the
// elevated copy's own code, which is 0 once its dialog has been shown and closed.
class ElevationLauncher {
public:
    virtual ~ElevationLauncher() = default;
    virtual bool Start(const std::vector<std::string>& argv,
                       std::function<void(int exitCode, const std::string& errors)> finished) = 0;
};

// The message of a failed elevation: why the elevated copy did not run, from what the command
// said (`errors`, its standard error) or, when it could not be started, that pkexec is missing.
// Empty when there is nothing to tell: the elevated copy ran, or the user dismissed the
// password prompt.
std::string ElevationFailureText(bool started, int exitCode, const std::string& errors);

// True unless the elevated copy ran: refused, dismissed, failed, or the copy could not show its
// dialog.
bool ElevationRefused(int exitCode);

} // namespace zel
