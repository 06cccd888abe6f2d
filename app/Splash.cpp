/*
 * Decides whether the splash appears and when it goes, purely from settings and clock readings
 * passed in; Start must run before OnTimer, which measures from the time Start stored.
 */
#include "app/Splash.h"

namespace zel {

bool SplashShouldShow(const SplashSettings& settings, const CCommandLineInfo& commandLine,
                      bool userControl)
{
    if ((settings.flags & kSplashAlwaysShow) == 0 &&
        (!commandLine.m_bShowSplash || commandLine.StartedForAutomation())) {
        return false;
    }
    return userControl;
}

std::optional<std::uint32_t> SplashTiming::Start(std::uint32_t nowMs)
{
    m_startMs = nowMs;
    if (m_settings.minimumMs == 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return m_settings.minimumMs;
}

SplashTiming::Tick SplashTiming::OnTimer(std::uint32_t nowMs, bool mainWindowExists) const
{
    // Unsigned difference: a wrap of the 32-bit clock still gives the elapsed time.
    const std::uint32_t elapsed = nowMs - m_startMs;
    // With a maximum of 180000 and no main window, a tick at 180000 ms rearms and one at 180001
    // closes.
    if (elapsed <= m_settings.maximumMs && (m_settings.flags & kSplashCloseAtFirstTick) == 0) {
        return mainWindowExists ? Tick::Close : Tick::Rearm;
    }
    return Tick::Close;
}

} // namespace zel
