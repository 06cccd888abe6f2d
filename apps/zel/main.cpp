// zel: the measurement program. Runs without a display on a Qt event loop: the start-up of the
// application object, then its event loop until SIGTERM or SIGINT, or, when started for
// automation, until its last client has left the bus (after a grace time that lets a script's
// next call come). Exit code 13 when the start is refused, 1 when it fails otherwise.
#include "app/ZelApp.h"
#include "apps/common/TerminationSignals.h"
#include "apps/zel/HeadlessPlatform.h"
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
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!app.InitInstance(args)) {
        platform.Server().Unpublish();
        app.ExitInstance();
        return 1;
    }

    const auto signalNotifier = QuitOnTerminationSignals();

    QTimer grace;
    grace.setSingleShot(true);
    if (app.m_bAutomated) {
        QObject::connect(&grace, &QTimer::timeout, &qapp, [&platform] {
            if (platform.Server().ClientCount() == 0) {
                QCoreApplication::quit();
            }
        });
        const int graceMs = ClientGraceMs();
        platform.Server().SetClientHandlers([&grace] { grace.stop(); },
                                            [&grace, graceMs] { grace.start(graceMs); });
        grace.start(graceMs);
        std::printf("ready %s\n", kDocumentBusName);
        std::fflush(stdout);
    }

    qapp.exec();
    platform.Server().Unpublish();
    return app.ExitInstance();
}
