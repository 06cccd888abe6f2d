/*
 * Keeps the device path as the mark of ownership: it is set only after a successful registration
 * and cleared on removal.
 */
#include "sim/controller/ComPortEntry.h"

#include "platform/serial/SerialPortMap.h"

#include <cstdlib>

namespace zel {

RegistryResult ComPortEntry::Register(const std::string& device)
{
    // An earlier entry goes first, so this object never owns two.
    Unregister();
    std::string name;
    RegistryResult result = RegisterSerialPort(device, name);
    if (result) {
        m_device = device;
        m_name = name;
    }
    return result;
}

RegistryResult ComPortEntry::Unregister()
{
    if (m_device.empty()) {
        return {};
    }
    RegistryResult result = UnregisterSerialPort(m_device);
    m_device.clear();
    m_name.clear();
    return result;
}

int ComPortEntry::Number() const
{
    // Needs at least one character after the three-letter prefix.
    if (m_name.size() <= 3) {
        return 0;
    }
    return std::atoi(m_name.c_str() + 3);
}

} // namespace zel
