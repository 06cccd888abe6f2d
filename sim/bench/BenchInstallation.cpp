/*
 * Each function gets a writable key in the machine hive, sets its values there and hands the first
 * failure straight back to the caller; values already written are not undone.
 */
#include "sim/bench/BenchInstallation.h"

#include "platform/registry/RegistryKey.h"

#include <string>

namespace zel {

RegistryResult WriteUninstallEntry()
{
    RegistryKey key;
    const std::string path = std::string(kUninstallKey) + "\\" + kBenchUninstallSubkey;
    RegistryResult result = RegistryKey::Create(HKEY_LOCAL_MACHINE, path, KEY_WRITE, key);
    if (!result) {
        return result;
    }
    result = key.SetString("DisplayName", kProfilerDisplayName);
    if (!result) {
        return result;
    }
    // The result of this last write is the function's own, so success means both values were set.
    return key.SetString("Publisher", "Tamrel");
}

RegistryResult WritePortConfiguration(std::uint32_t comNumber)
{
    RegistryKey key;
    RegistryResult result = RegistryKey::Create(HKEY_LOCAL_MACHINE, kParametersKey, KEY_WRITE, key);
    if (!result) {
        return result;
    }
    return key.SetDword("PortCommunication", comNumber);
}

} // namespace zel
