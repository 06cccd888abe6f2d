#include "instruments/machine/MachineSettings.h"

#include <array>

namespace zel {
namespace {

constexpr std::uint32_t kAny = 0xFFFFFFFFu;

constexpr std::array<MachineSetting, 4> kSettings{{
    {kMotionReadIntervalValue, "--motion-read-interval", 0, kAny, "ms",
     "the pause between two bytes of the motion controller's reply after which a read ends "
     "(0: every read waits out its time-out)",
     "20 ms"},
    {kSweepSpeedUnitValue, "--sweep-speed-unit", 1, kAny, "steps/s",
     "the controller's speed per unit of its F command, for the sweep", "100, the bench's"},
    {kSweepRampUnitValue, "--sweep-ramp-unit", 1, kAny, "steps/s²",
     "the controller's acceleration per unit of its R and S commands, for the sweep",
     "500, the bench's"},
    {kKeptProfileRevolutionsValue, "--kept-profile-revolutions", 1, kMaxKeptProfileRevolutions,
     "", "at most this many revolutions of the head averaged into an ISO location's kept profiles",
     "8"},
}};

} // namespace

std::span<const MachineSetting> MachineSettings()
{
    return kSettings;
}

const MachineSetting* FindMachineSetting(std::string_view name)
{
    for (const MachineSetting& setting : kSettings) {
        if (name == setting.name) {
            return &setting;
        }
    }
    return nullptr;
}

bool TakesMachineSetting(const MachineSetting& setting, std::uint32_t value)
{
    return value >= setting.least && value <= setting.most;
}

std::optional<std::uint32_t> ReadMachineSetting(const RegistryKey& key,
                                                const MachineSetting& setting)
{
    const std::optional<std::uint32_t> value = key.QueryFourBytes(setting.name);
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
