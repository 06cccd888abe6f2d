#pragma once
// One completed measurement as the results store keeps it: who, what, when and where, every
// result with its σ, the verdicts, and the record's own bytes with their SHA-256 (the identity
// the record's profile companion carries too).
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// One number of the results: "m2", "d0_um", "z0_mm", "theta_mrad", "zr_mm" ... on axis "x" or
// "y", with its σ (NaN: no estimate).
struct StoredQuantity {
    std::string quantity;
    std::string axis;
    double value = 0.0;
    double sigma = 0.0;
};

struct StoredMeasurement {
    std::string id;          // a random UUID (version 4)
    std::string measuredUtc; // ISO 8601, "2027-01-04T16:58:03Z"
    std::string station;
    std::string operatorName;
    std::string laserType;
    std::string serialNumber;
    std::string method;      // "iso", "rayleigh" or "sweep"
    std::string resultsJson; // the results document (docs/results.md), set-up included
    std::vector<StoredQuantity> quantities;
    std::string verdict; // "pass", "fail" or "no limits"
    std::string verdictReasons;
    std::string zelVersion;
    std::vector<std::uint8_t> record;    // the .zel's bytes
    std::string recordSha256;            // 64 hexadecimal digits
    std::vector<std::uint8_t> companion; // empty unless the configuration asks for it
    std::string savedPath;               // where a later save put it; empty until then
};

// The window's convention for the Laser type field, "TYPE #SERIAL": the type and the serial
// number (empty when the field has no " #").
struct LaserTypeAndSerial {
    std::string type, serial;
};
LaserTypeAndSerial SplitLaserTypeField(const std::string& field);

// A new random UUID, version 4, in its usual 36-character text.
std::string NewUuid();

// The time now in UTC as ISO 8601 with seconds and a Z.
std::string UtcNowText();

} // namespace zel
