/*
 * Reads the serial port number and the scan head serial number from one registry key, and formats
 * a port number as a device name. A missing key or port is fatal: the message is shown before the
 * exit function runs, so the user learns the reason.
 */
#include "app/AppConfiguration.h"

#include "platform/registry/RegistryKey.h"

#include <cstdio>
#include <cstdlib>

namespace zel {

AppConfiguration::AppConfiguration(MessageSink& messages, ProcessExit exit)
    : m_messages(messages), m_exit(std::move(exit))
{
    // Calling an empty std::function throws std::bad_function_call, so the default is filled in
    // here.
    if (!m_exit) {
        m_exit = [](int code) { std::exit(code); };
    }
}

int AppConfiguration::ReadConfiguration()
{
    RegistryKey key;
    if (!RegistryKey::Open(HKEY_LOCAL_MACHINE, kConfigurationKey, KEY_READ, key)) {
        m_messages.ShowMessage(
            "Couldn't open configuration information.\nCheck the configuration. Program aborted.",
            MB_ICONERROR);
        m_exit(kStartRefusedExitCode);
        return 0;
    }
    // The type is deliberately not looked at: at most 4 bytes of any type are read.
    const std::optional<std::uint32_t> port = key.QueryFourBytes(kPortValue);
    if (!port) {
        key.Close();
        m_messages.ShowMessage(
            "Couldn't read COM port configuration.\nCheck the configuration. Program aborted.",
            MB_ICONERROR);
        m_exit(kStartRefusedExitCode);
        return 0;
    }
    m_dwScanHeadSN = key.QueryFourBytes(kScanHeadValue).value_or(0);
    key.Close();
    return static_cast<int>(*port);
}

std::string PortName(int port)
{
    // Holds the longest result: "COM-2147483648" is 14 characters plus the terminator for a 32-bit
    // int.
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", port);
    return name;
}

} // namespace zel
