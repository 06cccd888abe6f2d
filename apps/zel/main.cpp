// zel: the measurement program. A normal start opens the main window with the form on the
// display; a start for automation (-Automation, -Embedding) runs without a display on a Qt event
// loop. Either runs the start-up of the application object, then its event loop until the
// window is closed, SIGTERM or SIGINT, or, when a client or the bus started it for automation
// (-ExitWithClients, which the registered start command passes), until its last client has gone
// (after a grace time that lets a script's next call come). A server started by hand keeps its
// document until it is told to end. Without a display a normal start says so and ends. Exit code
// 13 when the start is refused, 1 when it fails otherwise.
// `zel --help` and `zel --version` answer on standard output and end at once.
// This file builds two programs: zel, which loads no window libraries and hands a normal start on
// to zel-window beside it (so that an automated start is quick), and zel-window (ZEL_WINDOW),
// which also opens the window.
#include "app/ZelApp.h"
#include "apps/common/QtMessages.h"
#include "apps/common/TerminationSignals.h"
#include "apps/zel/HeadlessPlatform.h"
#include "apps/zel/StartSwitches.h"
#include "platform/core/FatalExit.h"
#include "platform/core/Version.h"

#ifdef ZEL_WINDOW
#include "apps/zel/GuiPlatform.h"
#include "platform/qt/QtMessageSink.h"

#include <QApplication>
#include <QMainWindow>
#endif
#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// How long a program started for automation waits for a (next) client, ms.
constexpr int kDefaultClientGraceMs = 10000;

#ifdef ZEL_WINDOW
constexpr const char* kThisProgram = "zel-window";
#else
constexpr const char* kThisProgram = "zel";
#endif

constexpr const char* kHelp =
    "Usage: zel [FILE.zel] [-nologo] [-Automation [-ExitWithClients] | -Embedding]\n"
    "       zel --help | --version\n"
    "The measurement program and the automation server \"Zel.Document\" on the session bus.\n"
    "Without -Automation or -Embedding it opens the window with the form (a display is needed).\n"
    "  FILE.zel      open this measurement file at start\n"
    "  -Automation   serve the automation interface without a window, until SIGTERM or\n"
    "                SIGINT (a server started by hand keeps its document between calls)\n"
    "  -Embedding    the same, as the automation system asks for an embedded start\n"
    "  -nologo       no splash picture\n"
    "Switches may also start with '/' (/Automation); other words are file names, except\n"
    "  words that start with '--', which are refused unless they are --help or --version.\n"
    "Environment: ZEL_REGISTRY_DIR (the folder of the configuration hives),\n"
    "  ZEL_CLIENT_GRACE_MS (how long an automated start waits for its next client, ms),\n"
    "  ZEL_TRACE=motion (the motion controller's traffic on standard error).\n"
    "Exit status: 0 ended normally, 13 start refused (profiler application not installed,\n"
    "  configuration missing), 2 an unknown option, 1 the start failed otherwise.\n"
    "Examples:\n"
    "  zel run1.zel           open a measurement in the window\n"
    "  zel -Automation        serve Zel.Document until Ctrl-C; then: zeltool call Measure\n";

// --help / --version (also -h, -v): the answer, before anything starts.
bool AnswersAndEnds(const std::vector<std::string>& args)
{
    for (const std::string& word : args) {
        if (word == "--help" || word == "-h") {
            std::fputs(kHelp, stdout);
            std::fputs(zel::kExitWithClientsHelp, stdout);
            return true;
        }
        if (word == "--version") {
            std::printf("%s\n", zel::VersionLine(kThisProgram).c_str());
            return true;
        }
    }
    return false;
}

// A word that starts with "--" is an option of ours, and only --help and --version are: any
// other is refused with the usage, rather than taken as the name of a file to open.
bool RefusesUnknownOption(const std::vector<std::string>& args)
{
    for (const std::string& word : args) {
        if (word.rfind("--", 0) == 0 && word != "--help" && word != "--version") {
            std::fprintf(
                stderr, "%s: unknown option %s\n%s", kThisProgram, word.c_str(),
                std::string(kHelp).substr(0, std::string(kHelp).find('\n', 0) + 1).c_str());
            return true;
        }
    }
    return false;
}

int ClientGraceMs()
{
    const char* text = std::getenv("ZEL_CLIENT_GRACE_MS");
    if (text == nullptr || *text == '\0') {
        return kDefaultClientGraceMs;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (*end == '\0' && value >= 0 && value < 86400000) ? static_cast<int>(value)
                                                            : kDefaultClientGraceMs;
}

// Where the window can go: an X server or a Wayland compositor, or the Qt platform named.
bool HasDisplay()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

constexpr const char* kProgram = "zel";
constexpr const char* kWindowProgram = "zel-window";

std::filesystem::path RunningExecutable(const char* argv0)
{
    std::error_code ec;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(argv0) : executable;
}

// The program an automated start runs: zel beside this one, which starts without the window
// libraries; this program itself when there is none.
std::string Executable(const char* argv0)
{
    const std::filesystem::path self = RunningExecutable(argv0);
    std::error_code ec;
    const std::filesystem::path program = self.parent_path() / kProgram;
    if (self.filename() != kProgram && std::filesystem::is_regular_file(program, ec)) {
        return program.string();
    }
    return self.string();
}

bool WindowPossible()
{
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "zel: there is no display to open the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set).\n"
                     "  Start zel inside a desktop session or an X server (e.g. xvfb-run zel),\n"
                     "  or run it headless as an automation server: zel -Automation\n");
        return false;
    }
    return true;
}

// What a start for automation does beside serving: it says that it serves ("ready" on standard
// output) and, when a client or the bus started it (-ExitWithClients), ends once its last client
// has gone and the grace time has passed. `grace` must outlive the event loop.
void ServeForAutomation(zel::DocumentBusServer& server, bool exitWithClients, QTimer& grace)
{
    if (exitWithClients) {
        grace.setSingleShot(true);
        QObject::connect(&grace, &QTimer::timeout, [&server] {
            if (server.ClientCount() == 0) {
                QCoreApplication::quit();
            }
        });
        const int graceMs = ClientGraceMs();
        server.SetClientHandlers([&grace] { grace.stop(); },
                                 [&grace, graceMs] { grace.start(graceMs); });
        grace.start(graceMs);
    }
    std::printf("ready %s\n", zel::kDocumentBusName);
    std::fflush(stdout);
}

#ifndef ZEL_WINDOW
// An automated start where a display is goes on in zel-window beside this program, with the same
// arguments and process; returns only when there is no such program or it cannot be started.
void ExecWindowProgramIfThere(char** argv)
{
    const std::string window = (RunningExecutable(argv[0]).parent_path() / kWindowProgram).string();
    if (::access(window.c_str(), X_OK) == 0) {
        ::execv(window.c_str(), argv);
        std::fprintf(stderr,
                     "zel: cannot start the window program %s (%s); serving without a "
                     "window\n",
                     window.c_str(), std::strerror(errno));
    }
}

// A normal start goes on in zel-window beside this program, with the same arguments.
int RunWindow(int /*argc*/, char** argv, const std::vector<std::string>& /*args*/)
{
    if (!WindowPossible()) {
        return 1;
    }
    const std::string window = (RunningExecutable(argv[0]).parent_path() / kWindowProgram).string();
    ::execv(window.c_str(), argv);
    std::fprintf(stderr, "zel: cannot start the window program %s: %s\n", window.c_str(),
                 std::strerror(errno));
    return 1;
}
#else
// The window's start. A start for automation (`automated`) creates the main window hidden, shows
// no splash, and serves as the window-less start does; a client shows the window through the
// ShowWindow property.
int RunWindow(int argc, char** argv, std::vector<std::string> args, bool automated = false)
{
    using namespace zel;
    if (!WindowPossible()) {
        return 1;
    }
    InstallQtMessageFilter("zel");
    const bool exitWithClients = TakeExitWithClients(args);
    QApplication qapp(argc, argv);
    if (!InstallTerminationSignals()) {
        std::fprintf(stderr, "zel: cannot set up signal handling\n");
        return 1;
    }
    // Before the start can ask anything: SIGTERM ends it at any of its dialogs.
    const auto signalNotifier = QuitOnTerminationSignals();
    SetFatalExitSink(nullptr);
    QtMessageSink boxes("Lorvane");
    GuiPlatform platform(Executable(argv[0]), [] { QCoreApplication::quit(); });
    CZelApp app(platform, &boxes);
    platform.SetDocumentName([&app] {
        return app.ActiveDocument() != nullptr ? app.ActiveDocument()->GetPathName()
                                               : std::string();
    });
    // A script's call waits while a run of the window pumps events, as it waits for a run that a
    // call started, instead of being answered inside the run.
    platform.SetRunHoldHandler(
        [&server = platform.Base().Server()](bool hold) { server.HoldCalls(hold); });
    platform.FormSettings().recentFiles = [&app] { return app.m_recentFiles.Files(); };
    platform.FormSettings().addRecentFile = [&app](const std::string& path) {
        app.AddToRecentFileList(path);
    };
    if (!app.InitInstance(args)) {
        platform.Base().Server().Unpublish();
        app.ExitInstance();
        return 1;
    }
    if (platform.Frame() != nullptr) {
        boxes.SetParent(platform.Frame()->Window());
    }
    QTimer grace;
    if (automated && app.m_bAutomated) {
        // A hidden window must not end the program when a message box closes.
        qapp.setQuitOnLastWindowClosed(false);
        ServeForAutomation(platform.Base().Server(), exitWithClients, grace);
    }
    if (!TerminationSignalled()) {
        qapp.exec();
    }
    boxes.SetParent(nullptr);
    platform.Base().Server().Unpublish();
    return app.ExitInstance();
}
#endif

int RunHeadless(int argc, char** argv, std::vector<std::string> args)
{
    using namespace zel;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    InstallQtMessageFilter("zel");
    QCoreApplication qapp(argc, argv);
    if (!InstallTerminationSignals()) {
        std::fprintf(stderr, "zel: cannot set up signal handling\n");
        return 1;
    }
    const auto signalNotifier = QuitOnTerminationSignals();
    SetFatalExitSink(nullptr);

    HeadlessPlatform platform(Executable(argv[0]));
    CZelApp app(platform);
    const bool exitWithClients = TakeExitWithClients(args);
    if (!app.InitInstance(args)) {
        platform.Server().Unpublish();
        app.ExitInstance();
        return 1;
    }

    QTimer grace;
    if (app.m_bAutomated) {
        ServeForAutomation(platform.Server(), exitWithClients, grace);
    }
    if (!TerminationSignalled()) {
        qapp.exec();
    }
    platform.Server().Unpublish();
    return app.ExitInstance();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (AnswersAndEnds(args)) {
        return 0;
    }
    if (RefusesUnknownOption(args)) {
        return 2;
    }
    std::vector<std::string> words = args;
    zel::TakeExitWithClients(words);
    if (zel::ParseCommandLine(words).StartedForAutomation()) {
        // With a display the window program serves, its window hidden until a client shows it
        // (ShowWindow); without one this program serves and loads no window libraries.
        if (HasDisplay() && qEnvironmentVariable("QT_QPA_PLATFORM") != "offscreen") {
#ifdef ZEL_WINDOW
            return RunWindow(argc, argv, std::move(args), true);
#else
            ExecWindowProgramIfThere(argv);
#endif
        }
        return RunHeadless(argc, argv, std::move(args));
    }
    return RunWindow(argc, argv, words);
}
