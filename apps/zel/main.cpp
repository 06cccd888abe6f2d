// zel: the measurement program. Runs without a display on a Qt event loop: the start-up of the
// application object, then its event loop until SIGTERM or SIGINT, or, when a client or the bus
// started it for automation (-ExitWithClients, which the registered start command passes),
// until its last client has gone (after a grace time that lets a script's next call come). A
// server started by hand keeps its document until it is told to end. Exit code 13 when the
// start is refused, 1 when it fails otherwise.
// `zel --help` and `zel --version` answer on standard output and end at once.
#include "app/ZelApp.h"
#include "apps/common/TerminationSignals.h"
#include "apps/zel/HeadlessPlatform.h"
#include "apps/zel/StartSwitches.h"
#include "platform/core/FatalExit.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// How long a program started for automation waits for a (next) client, ms.
constexpr int kDefaultClientGraceMs = 10000;

constexpr const char* kHelp =
    "usage: zel [FILE.zel] [-nologo] [-Automation [-ExitWithClients] | -Embedding]\n"
    "       zel --help | --version\n"
    "The measurement program and the automation server \"Zel.Document\" on the session bus.\n"
    "  FILE.zel      open this measurement file at start\n"
    "  -Automation   serve the automation interface without a window, until SIGTERM or\n"
    "                SIGINT (a server started by hand keeps its document between calls)\n"
    "  -Embedding    the same, as the automation system asks for an embedded start\n"
    "  -nologo       no splash picture\n"
    "Switches may also start with '/' (/Automation); other words are file names.\n"
    "Environment: ZEL_REGISTRY_DIR (the folder of the configuration hives),\n"
    "  ZEL_CLIENT_GRACE_MS (how long an automated start waits for its next client, ms),\n"
    "  ZEL_TRACE=motion (the motion controller's traffic on standard error).\n"
    "Exit status: 0 ended normally, 13 start refused (profiler application not installed,\n"
    "  configuration missing), 1 the start failed otherwise.\n";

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
            std::printf("zel %s\n", ZEL_VERSION);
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

} // namespace

int main(int argc, char** argv)
{
    using namespace zel;
    if (AnswersAndEnds(std::vector<std::string>(argv + 1, argv + argc))) {
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QCoreApplication qapp(argc, argv);
    if (!InstallTerminationSignals()) {
        std::fprintf(stderr, "zel: cannot set up signal handling\n");
        return 1;
    }
    SetFatalExitSink(nullptr);

    std::error_code ec;
    std::string executable = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) {
        executable = argv[0];
    }
    HeadlessPlatform platform(executable);
    CZelApp app(platform);
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool exitWithClients = TakeExitWithClients(args);
    if (!app.InitInstance(args)) {
        platform.Server().Unpublish();
        app.ExitInstance();
        return 1;
    }

    const auto signalNotifier = QuitOnTerminationSignals();

    QTimer grace;
    grace.setSingleShot(true);
    if (app.m_bAutomated && exitWithClients) {
        QObject::connect(&grace, &QTimer::timeout, &qapp, [&platform] {
            if (platform.Server().ClientCount() == 0) {
                QCoreApplication::quit();
            }
        });
        const int graceMs = ClientGraceMs();
        platform.Server().SetClientHandlers([&grace] { grace.stop(); },
                                            [&grace, graceMs] { grace.start(graceMs); });
        grace.start(graceMs);
    }
    if (app.m_bAutomated) {
        std::printf("ready %s\n", kDocumentBusName);
        std::fflush(stdout);
    }

    qapp.exec();
    platform.Server().Unpublish();
    return app.ExitInstance();
}
