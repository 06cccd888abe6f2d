/*
 * Builds the pkexec command line that starts a program with administrator rights, and turns the
 * outcome of that run into a message for the user. pkexec gives its program a nearly empty
 * environment, so the needed variables travel as arguments: ElevationCommand writes each one as
 * kEnvOption followed by NAME=VALUE, and ParseHandedOverVariable splits and checks such an
 * assignment. The functions share no mutable state, and most take their input as parameters or
 * callbacks, so they can run without touching the real process.
 */
#include "portconfig/Elevation.h"

#include <cstdlib>
#include <unistd.h>

namespace zel {

namespace {

// ParseHandedOverVariable refuses a name that is not listed here, so a variable added to
// ElevationCommand must be added here too, and to the error text that repeats the list.
constexpr const char* kHandedOver[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
                                       "ZEL_REGISTRY_DIR"};

// The cast matters where char is signed: the UTF-8 byte 0xC3 would otherwise compare as -61, below
// 0x20, and count as a control character.
bool HasControlCharacter(const std::string& text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Treats a variable that is set but empty as unset, so the callers' fallbacks apply to both.
std::optional<std::string> NonEmpty(const EnvironmentLookup& environment, const char* name)
{
    std::optional<std::string> value = environment(name);
    if (value && value->empty()) {
        value.reset();
    }
    return value;
}

} // namespace

std::optional<bool> QueryEffectiveUserIsRoot()
{
    return ::geteuid() == 0;
}

bool IsProcessElevated(const ElevationQuery& query)
{
    // An empty query, which would throw if called, and a query without an answer both count as not
    // elevated.
    const std::optional<bool> elevated = query ? query() : std::nullopt;
    return elevated.value_or(false);
}

// Swaps a program running from under `dataHome` for the installed one. With the folder
// "/home/u/share", "/home/u/share/app" is inside, but "/home/u/shared/app" is not, because the
// character after the prefix is 'd' and not '/'. The root folder needs its own test, as its slash
// is already part of the prefix.
std::string ChooseRelaunchProgram(const std::string& runningProgram, const std::string& dataHome,
                                  const std::string& installedProgram)
{
    std::string folder = dataHome;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder.empty()) {
        return runningProgram;
    }
    const bool inside = runningProgram.starts_with(folder) &&
                        (folder == "/" || runningProgram.size() == folder.size() ||
                         runningProgram[folder.size()] == '/');
    return inside ? installedProgram : runningProgram;
}

std::string UserDataHome(const EnvironmentLookup& environment)
{
    // A relative path is passed over like an unset variable. The empty result, when HOME does not
    // help either, makes ChooseRelaunchProgram keep the running program.
    if (const std::optional<std::string> data = NonEmpty(environment, "XDG_DATA_HOME");
        data && data->starts_with("/")) {
        return *data;
    }
    if (const std::optional<std::string> home = NonEmpty(environment, "HOME");
        home && home->starts_with("/")) {
        return *home + (home->ends_with("/") ? "" : "/") + ".local/share";
    }
    return {};
}

EnvironmentLookup ProcessEnvironment()
{
    return [](const std::string& name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name.c_str())) {
            return std::string(value);
        }
        return std::nullopt;
    };
}

bool IsHandedOverVariable(const std::string& name)
{
    for (const char* allowed : kHandedOver) {
        if (name == allowed) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> ElevationCommand(const std::string& program,
                                          const EnvironmentLookup& environment,
                                          const std::function<bool(const std::string&)>& exists)
{
    std::vector<std::string> argv = {"pkexec", program};
    // A value with control characters is left out without an error, since ParseHandedOverVariable
    // would refuse it.
    const auto handOver = [&argv](const std::string& name, const std::string& value) {
        if (!HasControlCharacter(value)) {
            argv.push_back(kEnvOption);
            argv.push_back(name + "=" + value);
        }
    };
    if (const std::optional<std::string> display = NonEmpty(environment, "DISPLAY")) {
        handOver("DISPLAY", *display);
        if (const std::optional<std::string> authority = NonEmpty(environment, "XAUTHORITY")) {
            handOver("XAUTHORITY", *authority);
        } else if (const std::optional<std::string> home = NonEmpty(environment, "HOME")) {
            const std::string file = *home + (home->ends_with("/") ? "" : "/") + ".Xauthority";
            if (file.starts_with("/") && exists && exists(file)) {
                handOver("XAUTHORITY", file);
            }
        }
    } else if (const std::optional<std::string> wayland =
                   NonEmpty(environment, "WAYLAND_DISPLAY")) {
        // XDG_RUNTIME_DIR is not handed over, so a bare socket name is made absolute here:
        // "wayland-0" with "/run/user/1000" becomes "/run/user/1000/wayland-0".
        if (wayland->starts_with("/")) {
            handOver("WAYLAND_DISPLAY", *wayland);
        } else if (const std::optional<std::string> runtime =
                       NonEmpty(environment, "XDG_RUNTIME_DIR");
                   runtime && runtime->starts_with("/")) {
            handOver("WAYLAND_DISPLAY", *runtime + (runtime->ends_with("/") ? "" : "/") + *wayland);
        }
    }
    if (const std::optional<std::string> hives = NonEmpty(environment, "ZEL_REGISTRY_DIR")) {
        handOver("ZEL_REGISTRY_DIR", *hives);
    }
    return argv;
}

bool ParseHandedOverVariable(const std::string& assignment, std::string& name, std::string& value,
                             std::string& error)
{
    // Only the first '=' splits, so a value may contain more of them. `name` and `value` are
    // filled before the checks and count only when the result is true.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "expected NAME=VALUE, got \"" + assignment + "\"";
        return false;
    }
    name = assignment.substr(0, equals);
    value = assignment.substr(equals + 1);
    if (!IsHandedOverVariable(name)) {
        error = name + " cannot be handed over (only DISPLAY, XAUTHORITY, WAYLAND_DISPLAY and "
                       "ZEL_REGISTRY_DIR)";
        return false;
    }
    if (value.empty() || HasControlCharacter(value)) {
        error = name + " needs a value without control characters";
        return false;
    }
    const bool isPath = name == "XAUTHORITY" || name == "ZEL_REGISTRY_DIR" ||
                        (name == "WAYLAND_DISPLAY" && value.find('/') != std::string::npos);
    if (isPath && !value.starts_with("/")) {
        error = name + " must be an absolute path";
        return false;
    }
    return true;
}

bool ElevationRefused(int exitCode)
{
    return exitCode != 0;
}

// An empty result means there is nothing to show: the run succeeded or the user dismissed the
// password dialog.
std::string ElevationFailureText(bool started, int exitCode, const std::string& errors)
{
    const std::string head = "The port configuration could not be started with administrator "
                             "rights.";
    if (!started) {
        return head + "\npkexec, which asks for the administrator's password, could not be "
                      "started: is it installed?";
    }
    if (!ElevationRefused(exitCode)) {
        return {};
    }
    std::string said = errors;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) {
        said.pop_back();
    }
    // Keeps the end of long output: of 2500 bytes, the first 500 are dropped.
    constexpr std::size_t kMaxShown = 2000;
    if (said.size() > kMaxShown) {
        said = said.substr(said.size() - kMaxShown);
    }
    // pkexec ends with 126 when the dialog is dismissed; with any other error text the code is
    // still reported.
    if (exitCode == 126 && (said.empty() || said.find("dismissed") != std::string::npos)) {
        return {}; // the user chose not to give the password
    }
    if (said.empty()) {
        said = exitCode < 0 ? "pkexec did not end normally."
                            : "pkexec ended with code " + std::to_string(exitCode) + ".";
    }
    return head + "\n" + said;
}

} // namespace zel
