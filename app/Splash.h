#pragma once
// The splash picture's decisions and timing, apart from its window: whether a start shows it,
// and when it closes (not before the minimum time, then as soon as the main window exists,
// at the latest at the first tick after the maximum time). The window polls through
// SplashTiming on its own thread; times are milliseconds of any steady clock.
#include "app/CommandLine.h"

#include <cstdint>
#include <optional>

namespace zel {

enum SplashOption : std::uint16_t {
    kSplashCloseOnInput = 1, // a key or mouse-button press closes it
    kSplashAlwaysShow = 2,   // whatever the command line says
    kSplashCloseAtFirstTick = 4,
};

struct SplashSettings {
    std::uint32_t bitmapId = 134;
    std::uint32_t minimumMs = 1000;
    std::uint32_t maximumMs = 180000;
    std::uint16_t flags = 0;
};

// Whether the splash is shown: not for the no-logo switch or an automated or embedded start
// (unless kSplashAlwaysShow), and never while an automation client controls the program
// (`userControl` false).
bool SplashShouldShow(const SplashSettings& settings, const CCommandLineInfo& commandLine,
                      bool userControl);

class SplashTiming {
public:
    explicit SplashTiming(const SplashSettings& settings) : m_settings(settings) {}

    // The window was created at `nowMs`. Returns the delay of the first tick, or nothing when
    // the minimum time is all ones (no timer: the window stays until closed otherwise).
    std::optional<std::uint32_t> Start(std::uint32_t nowMs);

    enum class Tick { Rearm, Close };
    // Rearm: tick again after kPollMs. Close once the main window exists, after the maximum
    // time, or at once with kSplashCloseAtFirstTick.
    Tick OnTimer(std::uint32_t nowMs, bool mainWindowExists) const;

    // A key-down or mouse-button press closes the splash only with kSplashCloseOnInput.
    bool ClosesOnInput() const { return (m_settings.flags & kSplashCloseOnInput) != 0; }

    static constexpr std::uint32_t kPollMs = 100;

private:
    SplashSettings m_settings;
    std::uint32_t m_startMs = 0;
};

} // namespace zel
