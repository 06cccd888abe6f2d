#pragma once
// The bench terminal's "COMn" name: enters the device path in the machine hive's serial device
// map while the bench serves, so clients open it as "COMn" like any serial port, and removes the
// entry again. Relies on the serial layer's device map.
#include "platform/registry/RegistryHive.h"

#include <string>

namespace zel {

class ComPortEntry {
public:
    ComPortEntry() = default;
    ~ComPortEntry() { Unregister(); }
    ComPortEntry(const ComPortEntry&) = delete;
    ComPortEntry& operator=(const ComPortEntry&) = delete;

    // Enters `device` under the first free COM number (or the one it already has). Needs the
    // right to write the machine hive.
    RegistryResult Register(const std::string& device);
    // Removes the entry, if this object made one. Idempotent.
    RegistryResult Unregister();

    bool IsRegistered() const { return !m_device.empty(); }
    const std::string& Name() const { return m_name; } // "COM3"
    int Number() const;                                // 3; 0 when not registered

private:
    std::string m_device;
    std::string m_name;
};

} // namespace zel
