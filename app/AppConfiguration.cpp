#include "app/AppConfiguration.h"

#include "platform/registry/RegistryKey.h"

#include <cstdio>
#include <cstdlib>

namespace zel {

namespace {

// The value's bytes in a zeroed 4-byte buffer, as a little-endian number; false when the value
// is missing or does not fit the buffer. The type is deliberately not looked at.
bool ReadFourBytes(const RegistryKey& key, const char* name, std::uint32_t& number)
{
    RegistryValue value;
    if (!key.QueryValue(name, value)) {
        return false;
    }
    const std::vector<std::uint8_t> bytes = value.RawBytes();
    if (bytes.size() > 4) {
        return false;
    }
    number = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        number |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return true;
}

} // namespace

AppConfiguration::AppConfiguration(MessageSink& messages, ProcessExit exit)
    : m_messages(messages), m_exit(std::move(exit))
{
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
    std::uint32_t port = 0;
    if (!ReadFourBytes(key, kPortValue, port)) {
        key.Close();
        m_messages.ShowMessage(
            "Couldn't read COM port configuration.\nCheck the configuration. Program aborted.",
            MB_ICONERROR);
        m_exit(kStartRefusedExitCode);
        return 0;
    }
    std::uint32_t serial = 0;
    m_dwScanHeadSN = ReadFourBytes(key, kScanHeadValue, serial) ? serial : 0;
    std::uint32_t interval = 0;
    m_motionReadInterval.reset();
    if (ReadFourBytes(key, kMotionReadIntervalValue, interval)) {
        m_motionReadInterval = interval;
    }
    key.Close();
    return static_cast<int>(port);
}

std::string PortName(int port)
{
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", port);
    return name;
}

} // namespace zel
