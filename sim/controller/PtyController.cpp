/*
 * Carries bytes between a client on a pseudo-terminal and the command engine, on one thread and at
 * the pace of a serial line. What the client wrote waits in m_input until its due time and is then
 * fed to the engine; replies wait in m_output in the same way before they are written to the
 * master end. Serve repeats this and sleeps in poll until a byte is due, the engine has work, a
 * descriptor is ready or Wake is called. m_mutex guards the engine and the stage, which other
 * threads query, while the byte queues belong to the serve thread and need no lock.
 */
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
// 8N1: a start bit, 8 data bits and a stop bit per byte, at the controller's 9600 baud.
constexpr double kBitsPerByte = 10.0;
constexpr double kBaud = 9600.0;

} // namespace

// A paced byte takes 10 / 9600 s, about 1.04 ms, at time scale 1 and a tenth of that at 10.
// Instant timing makes it 0, so bytes are due as soon as they are queued, and the account skips
// their empty intervals.
PtyController::PtyController(const BenchClock& clock, StageSettings stage, ControllerFaults faults,
                             LineTiming line)
    : m_clock(clock), m_stage(clock, stage), m_engine(m_stage), m_timeScale(stage.timeScale),
      m_byteSeconds(line == LineTiming::paced ? kBitsPerByte / kBaud / stage.timeScale : 0.0)
{
    m_engine.SetFaults(faults);
    // The stage reports hardware seconds already, so nothing is scaled here.
    m_stage.SetMotionObserver([this](bool homing, double start, double end) {
        m_account.Add(homing ? BusyAccount::Kind::homing : BusyAccount::Kind::move, start, end);
    });
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

PtyController::~PtyController()
{
    // The thread must be joined before the descriptors it polls are closed.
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
    // The bench's own slave descriptor was opened before this watch exists, so its open is not
    // counted as a client's.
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
    // The flag goes up before the wake, so a thread roused from an endless poll finds it set.
    m_stop = true;
    Wake();
    m_thread.join();
    // Released only after the join, since a running Serve could set the hold again.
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

// The returned function keeps a bare pointer to this controller and must not be called after its
// destruction.
std::function<double()> PtyController::PositionSource() const
{
    return [this] { return PositionMm(); };
}

std::function<double(double)> PtyController::PositionHistory() const
{
    return [this](double seconds) {
        std::lock_guard lock(m_mutex);
        return m_stage.PositionMmAt(seconds);
    };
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
    // Sends the thread round again under the new switches instead of leaving it asleep until its
    // next event.
    Wake();
}

void PtyController::SetTrace(std::function<void(const std::string&)> trace)
{
    std::lock_guard lock(m_mutex);
    m_engine.SetTrace(std::move(trace));
}

// The eventfd stays readable until Serve reads it, so a wake sent before the thread reaches poll
// is not lost; several wakes merge into one round.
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
    // The flag follows only a successful call, so after a failure Serve tries again on its next
    // round.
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
        const double now = m_clock.Seconds();
        {
            std::lock_guard lock(m_mutex);
            // Polling first lets a completion query that is ripe be answered, which reopens the
            // engine for the bytes FeedArrived has waiting.
            m_engine.Poll();
            FeedArrived(now);
            SendReply(m_engine.TakeOutput(), now);
            acceptInput = !m_engine.WaitsForStage();
            moving = m_engine.StageMoving();
            wake = m_engine.WakeTime();
        }
        // Comes before the flush, so that a client reading the reply to a command that started a
        // motion already finds its output held.
        Hold(moving);
        FlushOutput(now);

        auto sooner = [&wake](double t) {
            if (!wake || t < *wake) {
                wake = t;
            }
        };
        // Input counts as a reason to wake only while the engine accepts it; otherwise an overdue
        // byte would give a zero timeout and spin the loop until the stage stopped.
        if (acceptInput && !m_input.empty()) {
            sooner(m_input.front().due);
        }
        // Bytes still due after the flush were not taken by the terminal, so poll waits for room
        // to write; later ones need only the timer.
        const bool outputDue = !m_output.empty() && m_output.front().due <= now;
        if (!m_output.empty() && !outputDue) {
            sooner(m_output.front().due);
        }
        pollfd fds[3] = {
            {master, static_cast<short>((acceptInput ? POLLIN : 0) | (outputDue ? POLLOUT : 0)), 0},
            {m_watchFd, POLLIN, 0},
            {m_wakeFd, POLLIN, 0},
        };
        int timeout = -1;
        if (wake) {
            // Rounding up keeps poll from returning just short of the due time: 1.04 ms becomes 2
            // ms. The cap has the clock read again at least once a second while something is
            // pending, as the bench clock need not run with real time.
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

// A byte starts when the line is free, so three bytes queued together on a free line at 5.0 s fall
// due about 1.04, 2.08 and 3.13 ms later. Multiplying by the time scale turns clock time back into
// hardware seconds for the account.
double PtyController::NextByteDue(double& lineFree, double now)
{
    const double start = std::max(now, lineFree);
    const double due = start + m_byteSeconds;
    lineFree = due;
    m_account.Add(BusyAccount::Kind::byte, start * m_timeScale, due * m_timeScale);
    return due;
}

bool PtyController::ReadClient()
{
    char buffer[512];
    const ssize_t n = read(m_terminal.MasterFd(), buffer, sizeof buffer);
    // The master end is non-blocking, so an empty terminal ends up here as an error instead of
    // stalling the thread.
    if (n <= 0) {
        return false;
    }
    const double now = m_clock.Seconds();
    for (ssize_t i = 0; i < n; ++i) {
        m_input.push_back({NextByteDue(m_inputLineFree, now), buffer[i]});
    }
    return true;
}

void PtyController::FeedArrived(double now)
{
    // A command is taken byte by byte as it arrives; the engine stops taking input while it
    // holds the completion query, as a lowered CTS would hold the line.
    while (!m_input.empty() && m_input.front().due <= now && !m_engine.WaitsForStage()) {
        m_engine.Feed(std::string_view(&m_input.front().byte, 1));
        m_input.pop_front();
        // Gives a completion query that can be answered already the chance to clear, so that it
        // does not end the loop early.
        m_engine.Poll();
    }
}

void PtyController::SendReply(const std::string& bytes, double now)
{
    // A batch that would overfill the queue is dropped whole, not cut in the middle, and books no
    // line time.
    if (m_output.size() + bytes.size() > kMaxPendingOutput) {
        return;
    }
    for (const char byte : bytes) {
        m_output.push_back({NextByteDue(m_outputLineFree, now), byte});
    }
}

void PtyController::FlushOutput(double now)
{
    std::string due;
    for (std::size_t i = 0; i < m_output.size() && m_output[i].due <= now; ++i) {
        due += m_output[i].byte;
    }
    if (due.empty()) {
        return;
    }
    const ssize_t n = write(m_terminal.MasterFd(), due.data(), due.size());
    // A short write removes only the bytes the terminal took; the rest keep their place for the
    // next round.
    if (n > 0) {
        m_output.erase(m_output.begin(), m_output.begin() + n);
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
            // The floor keeps the count from going negative when a close arrives whose open was
            // never counted.
            m_clients = std::max(0, m_clients - 1);
            if (m_clients == 0) {
                // The last client has gone: its exclusive mode, a command it left unfinished
                // and replies it did not take must not meet the next client. What it wrote
                // before it closed is taken first.
                ioctl(m_terminal.SlaveFd(), TIOCNXCL);
                while (ReadClient()) {
                }
                std::lock_guard lock(m_mutex);
                // Due times are ignored here, and so is a waiting completion query, since the
                // engine queues whole commands itself. The line time of these bytes was booked
                // when they were read.
                for (const LineByte& b : m_input) {
                    m_engine.Feed(std::string_view(&b.byte, 1));
                }
                m_input.clear();
                m_engine.DiscardPartialInput();
                m_output.clear();
            }
        }
        // Records vary in length: `len` counts the name bytes that follow the fixed header.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
}

} // namespace zel
