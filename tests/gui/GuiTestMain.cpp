// The window tests run on a private X server: Xvfb, which picks a free display itself and names
// it once it accepts connections, started before the QApplication and ended by its process id
// (and, should the tests crash, by itself when its last client has gone: -terminate).
#include "tests/e2e/Processes.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    auto server = std::make_unique<zel::test::ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-terminate",
                                 "-screen", "0", "1280x1024x24"});
    const std::optional<std::string> number = server->ReadLine(20000);
    if (!number) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", server->ErrorText().c_str());
        server->Stop();
        return 1;
    }
    setenv("DISPLAY", (":" + *number).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The tests need no session bus; without an address libdbus would try to launch one through
    // the X server, and Qt keeps that connection open past the end of the program.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    int code = 0;
    {
        QApplication app(argc, argv);
        code = RUN_ALL_TESTS();
    }
    server->Stop();
    return code;
}
