/*
 * Creates or opens keys under HKEY_LOCAL_MACHINE and writes the bench's values into them. Each
 * function opens its own key and returns at the first failing result, so a value written before a
 * failure stays written.
 */
#include "sim/bench/BenchInstallation.h"

#include "instruments/camera/HeadConfiguration.h"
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

RegistryResult WriteHeadChoice(const std::string& cameraId, double pixelUm, int bits)
{
    RegistryKey key;
    // Opened for reading too, since the present head configuration is read before it is written
    // back.
    RegistryResult result =
        RegistryKey::Create(HKEY_LOCAL_MACHINE, kParametersKey, KEY_ALL_ACCESS, key);
    if (!result) {
        return result;
    }
    // With no camera named and no head kind stored there is nothing to switch back; result still
    // holds the success of Create.
    if (cameraId.empty() && !key.QueryString(kHeadKindValue)) {
        return result;
    }
    HeadConfiguration head = ReadHeadConfiguration(key);
    head.camera = !cameraId.empty();
    if (head.camera) {
        head.cameraId = cameraId;
        head.pixelSizeUm = pixelUm;
        head.bits = static_cast<std::uint16_t>(bits);
    }
    return WriteHeadConfiguration(key, head);
}

} // namespace zel
