/*
 * Keeps the optional numbers in one constant table that the functions here work from. Reading by
 * name finds the row, queries the registry in the way the row asks for, then checks the row's
 * bounds. The table lasts as long as the program, so the span and the row pointers handed out stay
 * valid.
 */
#include "instruments/machine/MachineSettings.h"

#include <array>

namespace zel {
namespace {

constexpr std::uint32_t kAny = 0xFFFFFFFFu;

// The rows are filled by position, so their order of fields must follow MachineSetting. The
// array's size must match the rows: one too few would leave a row with a null name, which
// FindMachineSetting cannot compare.
constexpr std::array<MachineSetting, 6> kSettings{{
    {kMotionReadIntervalValue, "--motion-read-interval", 0, kAny, "ms",
     "the pause between two bytes of the motion controller's reply after which a read ends "
     "(0: every read waits out its time-out)",
     "20 ms", true},
    {kSweepSpeedUnitValue, "--sweep-speed-unit", 1, kAny, "steps/s",
     "the controller's speed per unit of its F command, for the sweep", "100, the bench's", true},
    {kSweepRampUnitValue, "--sweep-ramp-unit", 1, kAny, "steps/s²",
     "the controller's acceleration per unit of its R and S commands, for the sweep",
     "500, the bench's", true},
    {kKeptProfileRevolutionsValue, "--kept-profile-revolutions", 1, kMaxKeptProfileRevolutions, "",
     "at most this many revolutions of the head averaged into an ISO location's kept profiles", "8",
     true},
    {kCameraIsoFramesValue, "--camera-iso-frames", 1, kMaxCameraIsoFrames, "",
     "the camera's frames averaged per ISO location", "1", false},
    {kCameraBitsValue, "--camera-bits", 8, 16, "bits",
     "the bits the camera's counts carry where its pixel format holds them in a deeper word "
     "(12-bit counts in Mono16)",
     "the pixel format's depth", false},
}};

} // namespace

std::span<const MachineSetting> MachineSettings()
{
    return kSettings;
}

const MachineSetting* FindMachineSetting(std::string_view name)
{
    for (const MachineSetting& setting : kSettings) {
        // Compares the text, not the pointers, and case counts.
        if (name == setting.name) {
            return &setting;
        }
    }
    return nullptr;
}

bool TakesMachineSetting(const MachineSetting& setting, std::uint32_t value)
{
    // Both ends belong to the range: CameraIsoFrames takes 1 and 64, but not 0 or 65.
    return value >= setting.least && value <= setting.most;
}

std::optional<std::uint32_t> ReadMachineSetting(const RegistryKey& key,
                                                const MachineSetting& setting)
{
    const std::optional<std::uint32_t> value =
        setting.anyType ? key.QueryFourBytes(setting.name) : key.QueryDword(setting.name);
    // A value out of range is dropped, not clamped: CameraBits of 7 gives empty, not 8.
    if (!value || !TakesMachineSetting(setting, *value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> ReadMachineSetting(const RegistryKey& key, std::string_view name)
{
    const MachineSetting* setting = FindMachineSetting(name);
    return setting != nullptr ? ReadMachineSetting(key, *setting) : std::nullopt;
}

std::string MachineSettingRange(const MachineSetting& setting)
{
    return std::to_string(setting.least) + " to " + std::to_string(setting.most);
}

} // namespace zel
