/*
 * Loads the start-up settings through one open registry key and formats the texts that go with
 * them. Only the key itself and the port value are required: failing either, ReadConfiguration
 * shows a message, writes a detail line and calls the exit function. The other numbers are
 * optional, and a missing one leaves its field at a default, zero or empty. Callers read the
 * public fields once ReadConfiguration has returned.
 */
#include "app/AppConfiguration.h"

#include "platform/registry/RegistryKey.h"

#include <cstdio>
#include <cstdlib>

namespace zel {

AppConfiguration::AppConfiguration(MessageSink& messages, ProcessExit exit)
    : m_messages(messages), m_exit(std::move(exit))
{
    // Calling an empty std::function throws, so the default is filled in once here and the later
    // calls need no test.
    if (!m_exit) {
        m_exit = [](int code) { std::exit(code); };
    }
}

int AppConfiguration::ReadConfiguration()
{
    RegistryKey key;
    if (const RegistryResult opened =
            RegistryKey::Open(HKEY_LOCAL_MACHINE, kConfigurationKey, KEY_READ, key);
        !opened) {
        m_messages.ShowMessage(
            "Couldn't open configuration information.\nCheck the configuration. Program aborted.",
            MB_ICONERROR);
        // A damaged or unreadable hive names its file (and line); a missing key is not written.
        // The hive's own text is shown too, so a message box says which file and line to mend.
        if (opened.status != RegistryStatus::NotFound) {
            m_messages.ShowMessage(opened.message, MB_ICONERROR);
        }
        WriteStartupDetail(opened.status == RegistryStatus::NotFound
                               ? ConfigurationMissingDetail("key " + std::string(kConfigurationKey))
                               : opened.message);
        m_exit(kStartRefusedExitCode);
        return 0;
    }
    // The type is deliberately not looked at: at most 4 bytes of any type are read.
    const std::optional<std::uint32_t> port = key.QueryFourBytes(kPortValue);
    if (!port) {
        // std::exit does not unwind the stack, so the destructor of `key` would not run; the key
        // is closed by hand first.
        key.Close();
        m_messages.ShowMessage(
            "Couldn't read COM port configuration.\nCheck the configuration. Program aborted.",
            MB_ICONERROR);
        WriteStartupDetail(ConfigurationMissingDetail("value " + std::string(kPortValue) +
                                                      " (a number of at most 4 bytes)"));
        m_exit(kStartRefusedExitCode);
        return 0;
    }
    m_dwScanHeadSN = key.QueryFourBytes(kScanHeadValue).value_or(0);
    m_motionReadInterval = ReadMachineSetting(key, kMotionReadIntervalValue);
    // The field is assigned only when a value came back, so otherwise the default unit of
    // SweepMachine stands.
    if (const auto unit = ReadMachineSetting(key, kSweepSpeedUnitValue)) {
        m_sweepMachine.speedUnit = *unit;
    }
    if (const auto unit = ReadMachineSetting(key, kSweepRampUnitValue)) {
        m_sweepMachine.rampUnit = *unit;
    }
    if (const auto limit = ReadMachineSetting(key, kKeptProfileRevolutionsValue)) {
        m_wKeptProfileRevolutions = static_cast<std::uint16_t>(*limit);
    }
    m_head = ReadHeadConfiguration(key);
    key.Close();
    return static_cast<int>(*port);
}

std::string ConfigurationMissingDetail(const std::string& what)
{
    return "the machine configuration " + LocateHive(HKEY_LOCAL_MACHINE).file + " has no " + what +
           ": the port utility (obconfig) writes it, or `zelbench --configure` for the "
           "virtual bench";
}

void WriteStartupDetail(const std::string& text)
{
    std::fprintf(stderr, "zel: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string PortName(int port)
{
    // The longest result, "COM-2147483648", has 14 characters; with the terminator that is 15 of
    // the 16 bytes.
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", port);
    return name;
}

} // namespace zel
