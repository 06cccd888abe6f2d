#pragma once
// The "COMn" names of the serial devices, kept in the machine hive's
// HARDWARE\DEVICEMAP\SERIALCOMM key (value name: device path, data: "COMn"). Each look-up
// refreshes the map from the devices present: entries whose device is gone are dropped, present
// devices without an entry get the first free COM number, and entries written by others (the
// bench's pseudo-terminal) stay while their device exists. Without the right to write the
// machine hive the refreshed map is used without being stored.
#include "platform/registry/RegistryHive.h"

#include <string>
#include <vector>

namespace zel {

inline constexpr const char* kSerialPortMapKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct SerialPortEntry {
    std::string name;   // "COM3"
    std::string device; // "/dev/serial/by-id/usb-FTDI_...-port0", "/dev/pts/4"
};

// Where devices are looked for: <dev>/serial/by-id/*, <dev>/ttyUSB*, <dev>/ttyACM*, and the
// <dev>/ttyS* whose <sys>/ttySn/type names a real UART (not 0). An adapter listed under by-id
// is entered by that stable path, so it keeps its number when replugged.
struct SerialDeviceFolders {
    std::string dev = "/dev";
    std::string sys = "/sys/class/tty";
};

// The refreshed map in the order of the key's values.
RegistryResult EnumerateSerialPorts(std::vector<SerialPortEntry>& ports,
                                    const SerialDeviceFolders& folders = {});

// "COM3" (any case, also "\\\\.\\COM3") to its device path; a name starting with '/' is a
// device path already and is returned as it is. NotFound when no such port is registered.
RegistryResult ResolvePortName(const std::string& name, std::string& device,
                               const SerialDeviceFolders& folders = {});

// Enters an existing device (the bench's pseudo-terminal) under the first free COM number, or
// returns the name it already has. Needs the right to write the machine hive.
RegistryResult RegisterSerialPort(const std::string& device, std::string& name,
                                  const SerialDeviceFolders& folders = {});
RegistryResult UnregisterSerialPort(const std::string& device);

} // namespace zel
