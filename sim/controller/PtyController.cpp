#include "sim/controller/PtyController.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace zel {

namespace {

// Replies the client does not read are kept up to this size, then dropped.
constexpr std::size_t kMaxPendingOutput = 64 * 1024;

} // namespace

PtyController::PtyController(const BenchClock& clock, StageSettings stage, ControllerFaults faults)
    : m_clock(clock), m_stage(clock, stage), m_engine(m_stage)
{
    m_engine.SetFaults(faults);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

PtyController::~PtyController()
{
    Stop();
    if (m_watchFd >= 0) {
        close(m_watchFd);
    }
    close(m_wakeFd);
}

void PtyController::Start()
{
    if (m_thread.joinable()) {
        return;
    }
    m_watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watchFd < 0 ||
        inotify_add_watch(m_watchFd, m_terminal.SlavePath().c_str(), IN_OPEN | IN_CLOSE) < 0) {
        throw std::system_error(errno, std::generic_category(), "watching the terminal");
    }
    m_stop = false;
    m_thread = std::thread([this] { Serve(); });
}

void PtyController::Stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    m_stop = true;
    Wake();
    m_thread.join();
    Hold(false);
}

double PtyController::PositionMm() const
{
    std::lock_guard lock(m_mutex);
    return m_stage.PositionMm();
}

long PtyController::PositionSteps() const
{
    std::lock_guard lock(m_mutex);
    return m_stage.Steps();
}

bool PtyController::StageMoving() const
{
    std::lock_guard lock(m_mutex);
    return m_stage.IsMoving();
}

unsigned PtyController::UserBits() const
{
    std::lock_guard lock(m_mutex);
    return m_engine.UserBits();
}

std::function<double()> PtyController::PositionSource() const
{
    return [this] { return PositionMm(); };
}

ControllerFaults PtyController::Faults() const
{
    std::lock_guard lock(m_mutex);
    return m_engine.Faults();
}

void PtyController::SetFaults(const ControllerFaults& faults)
{
    {
        std::lock_guard lock(m_mutex);
        m_engine.SetFaults(faults);
    }
    Wake();
}

void PtyController::SetTrace(std::function<void(const std::string&)> trace)
{
    std::lock_guard lock(m_mutex);
    m_engine.SetTrace(std::move(trace));
}

void PtyController::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
}

void PtyController::Hold(bool on)
{
    if (on == m_holding.load()) {
        return;
    }
    if (tcflow(m_terminal.SlaveFd(), on ? TCOOFF : TCOON) == 0) {
        m_holding = on;
    }
}

void PtyController::Serve()
{
    const int master = m_terminal.MasterFd();
    while (!m_stop) {
        bool acceptInput;
        bool moving;
        std::optional<double> wake;
        {
            std::lock_guard lock(m_mutex);
            m_engine.Poll();
            std::string out = m_engine.TakeOutput();
            if (m_pendingOutput.size() + out.size() <= kMaxPendingOutput) {
                m_pendingOutput += out;
            }
            acceptInput = !m_engine.WaitsForStage();
            moving = m_engine.StageMoving();
            wake = m_engine.WakeTime();
        }
        Hold(moving);
        FlushOutput();

        pollfd fds[3] = {
            {master,
             static_cast<short>((acceptInput ? POLLIN : 0) |
                                (m_pendingOutput.empty() ? 0 : POLLOUT)),
             0},
            {m_watchFd, POLLIN, 0},
            {m_wakeFd, POLLIN, 0},
        };
        int timeout = -1;
        if (wake) {
            const double ms = std::ceil((*wake - m_clock.Seconds()) * 1000.0);
            timeout = static_cast<int>(std::clamp(ms, 0.0, 1000.0));
        }
        if (poll(fds, 3, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[2].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = read(m_wakeFd, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) {
            ReadClient();
        }
        if (fds[1].revents & POLLIN) {
            WatchClients();
        }
    }
}

bool PtyController::ReadClient()
{
    char buffer[512];
    const ssize_t n = read(m_terminal.MasterFd(), buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_engine.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
}

void PtyController::FlushOutput()
{
    while (!m_pendingOutput.empty()) {
        const ssize_t n =
            write(m_terminal.MasterFd(), m_pendingOutput.data(), m_pendingOutput.size());
        if (n <= 0) {
            return;
        }
        m_pendingOutput.erase(0, static_cast<std::size_t>(n));
    }
}

void PtyController::WatchClients()
{
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = read(m_watchFd, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) {
            ++m_clients;
        }
        if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
            m_clients = std::max(0, m_clients - 1);
            if (m_clients == 0) {
                // The last client has gone: its exclusive mode, a command it left unfinished
                // and replies it did not take must not meet the next client. What it wrote
                // before it closed is taken first.
                ioctl(m_terminal.SlaveFd(), TIOCNXCL);
                while (ReadClient()) {
                }
                std::lock_guard lock(m_mutex);
                m_engine.DiscardPartialInput();
                m_pendingOutput.clear();
            }
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
}

} // namespace zel
