#pragma once
// The bench's entries in the machine hive, as the installation of the profiler application
// leaves them: its line in the installed-programs list, and on request the port configuration
// that points the measurement program at the bench's COM port. Relies on the registry layer;
// writing needs the right to write the machine hive (or ZEL_REGISTRY_DIR).
#include "platform/registry/RegistryHive.h"

#include <cstdint>
#include <string>

namespace zel {

inline constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The subkey of the installed-programs list that the bench's profiler application owns.
inline constexpr const char* kBenchUninstallSubkey = "Tamrel Orbelant v2";
inline constexpr const char* kProfilerDisplayName = "Orbelant v2";
inline constexpr const char* kParametersKey = "SOFTWARE\\Tamrel\\Orbelant\\Parameters";

// Writes "DisplayName" = "Orbelant v2" (REG_SZ) and the publisher under the bench's subkey of
// the installed-programs list.
RegistryResult WriteUninstallEntry();
// Writes "PortCommunication" = `comNumber` (REG_DWORD) into the configuration key, leaving the
// scan head's serial number as it is.
RegistryResult WritePortConfiguration(std::uint32_t comNumber);
// Points the measurement program at the bench's camera (its Aravis ID, pixel pitch and the bits
// of its counts), or,
// with `cameraId` empty, back at the scan head where a head was configured before
// (HeadConfiguration.h).
RegistryResult WriteHeadChoice(const std::string& cameraId, double pixelUm, int bits);

} // namespace zel
