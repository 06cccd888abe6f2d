// A server process for the transport tests: publishes the test instrument under the bus name
// and object path given on the command line, until it is told to quit or is killed.
// Usage: zel_test_dispatch_server [--bus-only] BUS_NAME OBJECT_PATH [HANG_SIGNAL_NAME]
// --bus-only: no peer-to-peer connections are offered. When "Hang" is called, the process
// claims HANG_SIGNAL_NAME on the bus (so that a test knows the call has arrived) and then
// blocks for ever.
#include "platform/dbus/BusDispatchServer.h"
#include "platform/dbus/SdBus.h"
#include "tests/platform/dbus/TestInstrument.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zel::BusServerOptions options;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--bus-only") == 0) {
        options.offerPeer = false;
        first = 2;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: %s [--bus-only] BUS_NAME OBJECT_PATH [HANG_SIGNAL_NAME]\n",
                     argv[0]);
        return 2;
    }
    auto state = std::make_shared<zel::test::TestInstrumentState>();
    if (argc - first > 2) {
        const std::string signalName = argv[first + 2];
        state->hang = [signalName] {
            std::string error;
            static zel::SdBusPtr bus = zel::OpenSessionBus(error);
            if (bus) {
                sd_bus_request_name(bus.get(), signalName.c_str(), 0);
            }
        };
    }
    zel::BusDispatchServer server;
    std::string error;
    if (!server.Publish(zel::test::MakeTestInstrument(state), argv[first], argv[first + 1], error,
                        options)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return application.exec();
}
