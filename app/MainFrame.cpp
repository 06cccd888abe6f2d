/*
 * Turns the window's two timers into calls on the active document and passes the document's
 * requests back to the window. Timer 1 ticks acquisition and stops itself once there is nothing to
 * tick; timer 2 retries a lost profiler at a period that follows how long the last attempt took.
 * Both callbacks capture the frame, so OnDestroy() has to stop them before it goes away.
 */
#include "app/MainFrame.h"

#include "app/ZelDoc.h"
#include "platform/core/FatalExit.h"
#include "resources/FormControlIds.h"
#include "resources/StringTable.h"

#include <algorithm>
#include <chrono>

namespace zel {

CMainFrame::CMainFrame(FrameWindow& window, FatalExitFunction fatalExit)
    : m_window(window), m_fatalExit(std::move(fatalExit))
{
    if (!m_fatalExit) {
        // The qualification is needed: a plain FatalExit would name the member function.
        m_fatalExit = [](const std::string& text) { zel::FatalExit(text.c_str()); };
    }
}

int CMainFrame::OnCreate()
{
    if (!m_window.CreateStatusBar()) {
        return -1;
    }
    SetStatusText(0, LoadString(kStringIdleStatus).value_or("Ready..."));
    // Started once only to find out early whether a timer can be had.
    if (!m_window.SetTimer(kTimerId, kTimerPeriodMs, [this](unsigned id) { OnTimer(id); })) {
        m_fatalExit("No timers available !");
        // Reached only when the fatal exit handed in returns.
        return -1;
    }
    // The timer runs only while live acquisition does: switching it on arms it again, and an
    // idle program is not woken.
    m_window.KillTimer(kTimerId);
    return 0;
}

void CMainFrame::OnDestroy()
{
    m_window.KillTimer(kTimerId);
    m_window.KillTimer(kReconnectTimerId);
}

void CMainFrame::OnTimer(unsigned id)
{
    if (id == kReconnectTimerId) {
        OnReconnectTimer();
        return;
    }
    if (id != kTimerId) {
        return;
    }
    if (m_pActiveDocument != nullptr && m_pActiveDocument->m_bAcquisitionOn) {
        m_pActiveDocument->AcquisitionTick();
        return;
    }
    // Nothing to tick: the timer stops until acquisition arms it again.
    m_window.KillTimer(kTimerId);
    if (m_pActiveDocument != nullptr) {
        // Zero matches what Arm() returns for no timer.
        m_pActiveDocument->m_nAcquisitionTimer = 0;
    }
}

void CMainFrame::OnReconnectTimer()
{
    if (m_pActiveDocument == nullptr) {
        m_window.KillTimer(kReconnectTimerId);
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    if (m_pActiveDocument->ReconnectLostProfiler() || !m_pActiveDocument->m_bReconnectArmed) {
        return; // connected again, or nothing waits: the document stopped the timer
    }
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - began)
                            .count();
    // Ten times the attempt's duration, within limits: 30 ms gives the 1000 ms minimum, 2500 ms
    // gives 25 s, 10 s is cut to 60 s.
    const auto period = static_cast<unsigned>(
        std::clamp<long long>(tookMs * 10, kReconnectPeriodMs, kReconnectLongestPeriodMs));
    // SetTimer restarts the timer, so it is called only for a changed period.
    if (period != m_nReconnectPeriodMs) {
        m_nReconnectPeriodMs = period;
        m_window.SetTimer(kReconnectTimerId, period, [this](unsigned id) { OnTimer(id); });
    }
}

void CMainFrame::DiscardQueuedTicks()
{
    m_window.DiscardQueuedTicks();
    m_window.KillTimer(kTimerId);
}

void CMainFrame::PumpCancel()
{
    m_window.PumpOneFor(form::kCancelMeasurement);
}

void CMainFrame::SetStatusText(int pane, const std::string& text)
{
    if (pane != 0) {
        return;
    }
    m_strStatus = text;
    m_window.SetPaneText(text);
}

bool CMainFrame::ArmReconnect()
{
    // Forgets an earlier slowdown, keeping the stored period equal to the running one.
    m_nReconnectPeriodMs = kReconnectPeriodMs;
    return m_window.SetTimer(kReconnectTimerId, kReconnectPeriodMs,
                             [this](unsigned id) { OnTimer(id); });
}

unsigned CMainFrame::Arm()
{
    return m_window.SetTimer(kTimerId, kTimerPeriodMs, [this](unsigned id) { OnTimer(id); })
               ? kTimerId
               : 0;
}

} // namespace zel
