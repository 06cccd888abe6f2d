// A server process for the transport tests: publishes the test instrument under the bus name
// and object path given on the command line, until it is told to quit or is killed.
// Usage: zel_test_dispatch_server BUS_NAME OBJECT_PATH [HANG_SIGNAL_NAME]
// When "Hang" is called, the process claims HANG_SIGNAL_NAME on the bus (so that a test knows
// the call has arrived) and then blocks for ever.
#include "platform/dbus/BusDispatchServer.h"
#include "tests/platform/dbus/TestInstrument.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BUS_NAME OBJECT_PATH [HANG_SIGNAL_NAME]\n", argv[0]);
        return 2;
    }
    auto state = std::make_shared<zel::test::TestInstrumentState>();
    if (argc > 3) {
        const QString signalName = QString::fromLocal8Bit(argv[3]);
        state->hang = [signalName] {
            QDBusConnection::sessionBus().interface()->registerService(signalName);
        };
    }
    zel::BusDispatchServer server;
    std::string error;
    if (!server.Publish(zel::test::MakeTestInstrument(state), argv[1], argv[2], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return application.exec();
}
