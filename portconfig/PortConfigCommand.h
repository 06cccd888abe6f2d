#pragma once
// obconfig without a display: the port and the scan-head serial number set from the command
// line, or the ports and the stored configuration shown. It drives the dialog's own logic on its
// control model, so the port must be one of the dialog's list and the number pass the dialog's
// check, and the values are written as the dialog writes them; without the right to write the
// machine-wide configuration it runs the same elevated start, with the same words. It also sets
// the optional numbers that the dialog does not show (instruments/machine/MachineSettings.h),
// each only within the range that zel takes.
#include "instruments/machine/MachineSettings.h"
#include "portconfig/OBConfigDlg.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zel {

struct PortConfigRequest {
    bool show = false;
    std::optional<std::string> port;   // "COM3" (any case) or "None"
    std::optional<std::string> serial; // decimal, as the dialog's edit takes it
    // The Camera group: measure with the camera of this Aravis ID, or with the scan head again
    // (--slit); its pixel size in µm ("" clears it).
    std::optional<std::string> camera;
    bool slit = false;
    std::optional<std::string> pixelUm;
    // The optional numbers to store, each with its text as given ("" removes the value, and
    // zel takes its default).
    std::vector<std::pair<const MachineSetting*, std::string>> settings;
};

// Runs the elevated command (pkexec and its arguments) to its end; its exit code, or -1 when
// it could not be started.
using ElevatedRunner = std::function<int(const std::vector<std::string>& argv)>;

// The words after the program's name that ask for the command line (--show, --port, --serial,
// --camera, --pixel-um and each optional number's option as "--name value" or "--name=value", and
// --slit); false with the problem for a word it does not take. `request` stays empty (no show, no
// port, no serial) when none of them is given.
bool ParsePortConfigRequest(const std::vector<std::string>& args, PortConfigRequest& request,
                            std::vector<std::string>& otherWords, std::string& problem);

// True when the request asks for anything.
bool Wanted(const PortConfigRequest& request);

// Exit status: 0 shown or stored; 1 not stored (the rights are missing and the elevated start
// was refused or failed, or the machine hive could not be written); 2 a port that is not in the
// list, a serial number or a pixel size the dialog refuses, both --camera and --slit, or an
// optional number that zel would not take.
// `services.messages` may be null (the texts go to `err`); `services.launcher` is not used:
// `runElevated` starts the elevated copy with the same request.
int RunPortConfigCommand(const PortConfigRequest& request, PortConfigServices services,
                         const ElevatedRunner& runElevated, std::ostream& out, std::ostream& err);

// The --help lines of the optional numbers' options.
std::string MachineSettingsHelp();

} // namespace zel
