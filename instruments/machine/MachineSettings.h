#pragma once
// The optional numbers of the machine configuration (REG_DWORD values of the Parameters key,
// beside the port and the scan head): the motion link's read interval, the controller's sweep
// units, the kept profiles' revolutions and the camera's frames and bits. zel takes a value only
// within its range and keeps its default otherwise; it reads each through ReadMachineSetting, and
// obconfig refuses to store what that would not take (TakesMachineSetting), so the two cannot
// disagree.
#include "platform/registry/RegistryKey.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel {

// The motion link's read interval in ms (0 makes every read wait out its total).
inline constexpr const char* kMotionReadIntervalValue = "MotionReadInterval";
// How the motion controller turns its profile bytes into motion, for the sweep: steps/s per unit
// of F, and steps/s² per unit of R and S.
inline constexpr const char* kSweepSpeedUnitValue = "SweepSpeedUnit";
inline constexpr const char* kSweepRampUnitValue = "SweepRampUnit";
// At most this many revolutions of the head averaged into an ISO location's kept profiles.
inline constexpr const char* kKeptProfileRevolutionsValue = "KeptProfileRevolutions";
inline constexpr std::uint32_t kMaxKeptProfileRevolutions = 64;
// The camera head's frames averaged per ISO location, 1 to kMaxCameraIsoFrames.
inline constexpr const char* kCameraIsoFramesValue = "CameraIsoFrames";
inline constexpr std::uint32_t kMaxCameraIsoFrames = 64;
// The bits the camera's counts carry, 8 to 16, where its pixel format holds them in a deeper
// word (12-bit counts in Mono16): the full scale is then 2^bits − 1.
inline constexpr const char* kCameraBitsValue = "CameraBits";

struct MachineSetting {
    const char* name;    // the value's name under the Parameters key
    const char* option;  // obconfig's option that sets it
    std::uint32_t least; // the range zel takes
    std::uint32_t most;
    const char* unit;      // "ms", "steps/s", ... ("" for a count)
    const char* meaning;   // what it sets
    const char* otherwise; // what zel does without it
    // Read as up to 4 bytes of any type (the motion and run values, as zel has always read its
    // configuration), or only as a REG_DWORD (the camera's).
    bool anyType;
};

// Every optional number, in the order obconfig shows them.
std::span<const MachineSetting> MachineSettings();
// The setting of that value name; null for another name.
const MachineSetting* FindMachineSetting(std::string_view name);

// Whether zel takes `value` for the setting.
bool TakesMachineSetting(const MachineSetting& setting, std::uint32_t value);
// What zel takes of the stored value: empty when it is absent, unreadable (more than 4 bytes,
// or not a REG_DWORD where the setting takes only that) or outside the setting's range, so that
// zel keeps its default.
std::optional<std::uint32_t> ReadMachineSetting(const RegistryKey& key,
                                                const MachineSetting& setting);
// The same for the setting of that value name (empty for another name).
std::optional<std::uint32_t> ReadMachineSetting(const RegistryKey& key, std::string_view name);
// The range as the texts say it: "1 to 64", "0 to 4294967295".
std::string MachineSettingRange(const MachineSetting& setting);

} // namespace zel
