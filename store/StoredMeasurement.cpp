/*
 * Makes a measurement's ID and time texts and splits its laser type field; the three functions are
 * independent and share no state.
 */
#include "store/StoredMeasurement.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>

namespace zel {

std::string NewUuid()
{
    std::array<unsigned char, 16> bytes{};
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    // A failed or short read falls back to std::random_device, one call for each byte.
    if (!urandom.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        std::random_device device;
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(device());
        }
    }
    // Only the top bits are fixed: 0xab in this byte becomes 0x4b.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // the RFC 4122 variant
    // 36 characters and the closing NUL.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string UtcNowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

LaserTypeAndSerial SplitLaserTypeField(const std::string& field)
{
    // The last " #" splits the field, so "A #1 #7" gives the type "A #1" and the serial number
    // "7".
    const std::size_t hash = field.rfind(" #");
    if (hash == std::string::npos) {
        return {field, ""};
    }
    return {field.substr(0, hash), field.substr(hash + 2)};
}

} // namespace zel
