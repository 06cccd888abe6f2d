#pragma once
// A private D-Bus session bus for the transport tests: a dbus-daemon of its own, started once
// per test program before any bus connection is made, found through DBUS_SESSION_BUS_ADDRESS,
// and ended by its process id. Also moves the registry into a temporary folder
// (ZEL_REGISTRY_DIR), gives the servers' peer sockets a runtime folder of its own
// (XDG_RUNTIME_DIR) and creates the QCoreApplication.
#include <gtest/gtest.h>

#include <string>

namespace zel::test {

class PrivateBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static const std::string& RegistryDir();

private:
    int m_daemonPid = 0;
};

} // namespace zel::test
