// obconfig: the port configuration utility. One dialog that records in the machine-wide
// configuration which serial port the stage's motion controller is on and which scan head to
// use. Without the right to write that configuration it shows the restricted dialog, whose
// Elevate starts the program again through pkexec. --port, --serial and --show do the same
// without a window. Exit code 0 when the dialog was closed (or the values shown or stored), 1
// when it cannot be shown (or nothing was stored), 2 for a wrong command line.
#include "apps/common/QtMessages.h"
#include "apps/obconfig/InstalledPath.h"
#include "apps/obconfig/PkexecLauncher.h"
#include "apps/obconfig/PortConfigWindow.h"
#include "platform/core/Version.h"
#include "platform/forms/ControlModel.h"
#include "platform/qt/QtMessageSink.h"
#include "portconfig/Elevation.h"
#include "portconfig/OBConfigDlg.h"
#include "portconfig/PortConfigCommand.h"
#include "resources/PortConfigTemplate.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

#ifndef ZEL_OBCONFIG_INSTALLED_PATH
#define ZEL_OBCONFIG_INSTALLED_PATH "/usr/local/bin/obconfig"
#endif

// The slot that `cmake --install` rewrites with the path of the prefix it installs to.
extern const char g_installedPathSlot[zel::kInstalledPathSlotSize];
__attribute__((used)) const char g_installedPathSlot[zel::kInstalledPathSlotSize] =
    "zel-obconfig-installed-path:" ZEL_OBCONFIG_INSTALLED_PATH;

namespace {

constexpr const char* kUsageHead =
    "Usage: obconfig [--env NAME=VALUE]...\n"
    "       obconfig [--port COMn|None] [--serial N] [--camera ID | --slit] [--pixel-um X]\n"
    "                [--motion-read-interval N] [--sweep-speed-unit N] [--sweep-ramp-unit N]\n"
    "                [--kept-profile-revolutions N] [--camera-iso-frames N] [--camera-bits N]\n"
    "                [--show]\n"
    "\n"
    "Chooses the serial port of the stage's motion controller and the serial number of the\n"
    "scan head, and stores both in the machine-wide configuration that zel reads at start-up\n"
    "(the machine hive /etc/zel/machine.hive, or the one in $ZEL_REGISTRY_DIR).\n"
    "\n"
    "Writing it needs administrator rights: started as another user, obconfig shows what is\n"
    "stored and offers Elevate, which starts it again through pkexec.\n"
    "\n"
    "Without a window (no display needed), with the dialog's checks and the same write:\n"
    "  --port COMn|None  the port of the motion controller, one of the list that --show\n"
    "                    prints (None: no controller)\n"
    "  --serial N        the scan head's serial number, 0 to 4294967295 (0: the first head)\n"
    "  --camera ID       measure with the camera of this Aravis ID instead of the scan head\n"
    "                    (arv-camera-test-0.8 lists the IDs of the cameras it sees)\n"
    "  --slit            measure with the scan head again\n"
    "  --pixel-um X      the camera's pixel size in µm, for a camera that does not report it\n"
    "                    (empty: none)\n"
    "  --show            the ports (COMn and device) and what is stored\n"
    "The optional values, which the dialog does not show, each only within the range zel\n"
    "takes (outside it zel would keep its default):\n";

constexpr const char* kUsageTail =
    "Run by another user than root, these options start obconfig again through pkexec.\n"
    "\n"
    "  --env NAME=VALUE  set NAME before the window opens; only DISPLAY, XAUTHORITY,\n"
    "                    WAYLAND_DISPLAY and ZEL_REGISTRY_DIR (how Elevate hands the\n"
    "                    display and the hive folder to the elevated copy)\n"
    "  --help            show this text\n"
    "  --version         the version\n"
    "\n"
    "Exit status: 0 the dialog was closed, or the values were shown or stored; 1 the dialog\n"
    "cannot be shown, or the values were not stored (no rights, elevation refused); 2 a wrong\n"
    "command line, a port that is not in the list, a serial number that is not a number, a\n"
    "camera without an ID, a pixel size that is not a positive number, or an optional value\n"
    "that zel would not take.\n"
    "\n"
    "Examples:\n"
    "  obconfig --show\n"
    "  sudo obconfig --port COM3 --serial 1234\n"
    "  sudo obconfig --camera Basler-acA1300-60gm-21234567 --pixel-um 5.3\n"
    "  sudo obconfig --kept-profile-revolutions 16 --sweep-speed-unit=\n";

std::string Usage()
{
    return kUsageHead + zel::MachineSettingsHelp() + kUsageTail;
}

// The utility's own icon (resource 128 of the dialog), drawn for it as resources/desktop/
// obconfig.svg: from the icon theme it is installed into, else from the installed file beside the
// program (its prefix's share folder), else, for a program run from its build folder, from the
// source tree. Without it the window has the platform's default icon.
QIcon ApplicationIcon()
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("obconfig"));
    const QString installed = QCoreApplication::applicationDirPath() +
                              QStringLiteral("/" ZEL_OBCONFIG_ICON_FROM_PROGRAM "/obconfig.svg");
    for (const QString& file : {installed, QStringLiteral(ZEL_OBCONFIG_SOURCE_ICON)}) {
        if (!icon.isNull()) {
            break;
        }
        if (QFile::exists(file)) {
            icon = QIcon(file);
        }
    }
    return icon;
}

bool HasDisplay()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void NoDisplay(const std::string& why)
{
    std::fprintf(stderr,
                 "obconfig: cannot show the port configuration dialog: %s.\n"
                 "Start it from a graphical session (with DISPLAY or WAYLAND_DISPLAY set).\n",
                 why.c_str());
}

// Qt ends the process when its platform cannot connect to the display; say so in our words and
// end with the program's code for it.
void OnQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        const QString display = qEnvironmentVariableIsEmpty("DISPLAY")
                                    ? qEnvironmentVariable("WAYLAND_DISPLAY")
                                    : qEnvironmentVariable("DISPLAY");
        NoDisplay("the display \"" + display.toStdString() + "\" cannot be reached");
        std::fflush(stderr);
        std::_Exit(1);
    }
    // Qt's own warnings (a missing XDG_RUNTIME_DIR) are not the user's business.
    if (type == QtCriticalMsg) {
        std::fprintf(stderr, "obconfig: %s\n", qPrintable(message));
    }
}

bool FileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Runs the elevated copy of a command-line request to its end: pkexec asks for the password on
// the terminal when no graphical agent does.
int RunElevated(const std::vector<std::string>& argv)
{
    std::vector<char*> words;
    for (const std::string& word : argv) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawnp(&child, words[0], nullptr, nullptr, words.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The path in the slot; read through an opaque pointer, so that the compiler does not fold the
// text the build put there into the code.
std::string InstalledProgram()
{
    const char* slot = g_installedPathSlot;
    asm volatile("" : "+r"(slot));
    return std::string(slot + sizeof(zel::kInstalledPathMarker) - 1);
}

zel::PortConfigServices ProgramServices()
{
    zel::PortConfigServices services;
    std::error_code ec;
    services.runningProgram = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    services.installedProgram = InstalledProgram();
    services.fileExists = FileExists;
    return services;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace zel;
    PortConfigRequest request;
    std::vector<std::string> words;
    std::string problem;
    if (!ParsePortConfigRequest(std::vector<std::string>(argv + 1, argv + argc), request, words,
                                problem)) {
        std::fprintf(stderr, "obconfig: %s\n%s", problem.c_str(), Usage().c_str());
        return 2;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--help" || word == "-h") {
            std::fputs(Usage().c_str(), stdout);
            return 0;
        }
        if (word == "--version") {
            std::printf("%s\n", VersionLine("obconfig").c_str());
            return 0;
        }
        if (word == kEnvOption && i + 1 < words.size()) {
            std::string name, value, error;
            if (!ParseHandedOverVariable(words[++i], name, value, error)) {
                std::fprintf(stderr, "obconfig: --env: %s\n", error.c_str());
                return 2;
            }
            ::setenv(name.c_str(), value.c_str(), 1);
            continue;
        }
        std::fprintf(stderr, "obconfig: unknown argument \"%s\"\n%s", word.c_str(),
                     Usage().c_str());
        return 2;
    }
    if (Wanted(request)) {
        return RunPortConfigCommand(request, ProgramServices(), RunElevated, std::cout, std::cerr);
    }
    if (!HasDisplay()) {
        NoDisplay("there is no display (DISPLAY and WAYLAND_DISPLAY are not set)");
        return 1;
    }

    qInstallMessageHandler(OnQtMessage);
    QApplication app(argc, argv);
    InstallQtMessageFilter("obconfig");
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("obconfig"));

    QtMessageSink messages("OBConfig");
    PkexecLauncher launcher;
    PortConfigServices services = ProgramServices();
    services.messages = &messages;
    services.launcher = &launcher;

    ControlModel model(PortConfigTemplate());
    COBConfigDlg dialog(model, std::move(services));
    dialog.OnInitDialog();
    PortConfigWindow window(model, dialog, ApplicationIcon());
    messages.SetParent(&window);
    QObject::connect(&window, &QDialog::finished, &app, [] { QApplication::exit(0); });
    window.show();
    return app.exec();
}
