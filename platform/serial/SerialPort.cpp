#include "platform/serial/SerialPort.h"

#include "platform/serial/SerialPortMap.h"
#include "platform/serial/TimeoutDeadlines.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace zel {

namespace {

using Clock = std::chrono::steady_clock;

// A point in time that may be "never".
class Deadline {
public:
    explicit Deadline(std::optional<std::uint64_t> milliseconds)
    {
        if (milliseconds) {
            // The cap of 2^40 ms, about 35 years, keeps the sum with the current time in range: in
            // nanoseconds it is about 1.1e18, while a signed 64-bit count ends near 9.2e18.
            const auto limit = std::chrono::milliseconds(
                std::min<std::uint64_t>(*milliseconds, std::uint64_t{1} << 40));
            m_at = Clock::now() + limit;
        }
    }
    bool Never() const { return !m_at; }
    // Milliseconds left for poll(): -1 for never, 0 when passed, rounded up otherwise.
    int Remaining() const
    {
        if (!m_at) {
            return -1;
        }
        const auto left = *m_at - Clock::now();
        if (left <= Clock::duration::zero()) {
            return 0;
        }
        // Rounding down would turn the last 0.4 ms into 0, which the callers take as a deadline
        // already passed.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }

private:
    std::optional<Clock::time_point> m_at;
};

// The shorter of two poll() waits, where -1 means no limit.
int Shorter(int a, int b)
{
    if (a < 0) {
        return b;
    }
    if (b < 0) {
        return a;
    }
    return a < b ? a : b;
}

} // namespace

SerialPort::~SerialPort()
{
    Close();
}

bool SerialPort::Fail(std::string text)
{
    m_lastError = std::move(text);
    return false;
}

// The flag outlasts the call that found the loss, so later reads and writes end here without
// touching the descriptor. Close and a successful Open clear it.
bool SerialPort::Vanished()
{
    m_vanished = true;
    return Fail("the serial device " + m_device + " has gone away");
}

bool SerialPort::HasVanished()
{
    if (m_fd < 0) {
        return false;
    }
    if (!m_vanished) {
        // With no events asked for, poll() still reports a hang-up.
        pollfd p{m_fd, 0, 0};
        m_vanished = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return m_vanished;
}

bool SerialPort::Open(const std::string& name)
{
    Close();
    m_lastError.clear();
    std::string device;
    const RegistryResult resolved = ResolvePortName(name, device);
    if (!resolved) {
        return Fail(resolved.message);
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return Fail("cannot open " + device + ": " +
                    (error == EBUSY ? std::string("in use by another program")
                                    : std::string(std::strerror(error))));
    }
    auto failOpen = [&](const std::string& text) {
        ::close(fd);
        return Fail(text);
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return failOpen(errno == EWOULDBLOCK
                            ? "cannot open " + device + ": in use by another program"
                            : "cannot lock " + device + ": " + std::strerror(errno));
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return failOpen(device + " is not a serial device: " + std::strerror(errno));
    }
    // Others (except root) may not open the device while we hold it.
    ::ioctl(fd, TIOCEXCL);
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    settings.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    // A line setting the driver refuses does not stop the open: the controller's first reply
    // shows whether the line works.
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        m_lastError = "cannot configure " + device + ": " + std::strerror(errno);
    }
    // Unix98 pseudo-terminal slaves have majors 136 to 143.
    struct stat info {};
    m_pseudoTerminal = ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) &&
                       major(info.st_rdev) >= 136 && major(info.st_rdev) <= 143;
    m_fd = fd;
    m_device = device;
    m_vanished = false;
    m_timeouts = PortTimeouts{};
    return true;
}

void SerialPort::Close()
{
    // A descriptor of -1 makes a repeated Close, such as the destructor's, harmless. The exclusive
    // mark belongs to the terminal, not the descriptor, so it is lifted before closing.
    if (m_fd >= 0) {
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }
    m_fd = -1;
    m_vanished = false;
    m_device.clear();
}

bool SerialPort::SetTimeouts(const PortTimeouts& timeouts)
{
    if (m_fd < 0) {
        return Fail("the serial port is not open");
    }
    m_timeouts = timeouts;
    return true;
}

bool SerialPort::Purge()
{
    if (m_fd < 0) {
        return Fail("the serial port is not open");
    }
    if (::tcflush(m_fd, TCIOFLUSH) != 0) {
        return Fail("cannot purge " + m_device + ": " + std::strerror(errno));
    }
    return true;
}

bool SerialPort::Write(const void* data, std::size_t length)
{
    if (m_fd < 0) {
        return Fail("the serial port is not open");
    }
    if (m_vanished) {
        return Vanished();
    }
    // A pseudo-terminal that does not take the bytes is not holding them back by flow control
    // (it has none): the program at the other end is not reading. Its write waits no longer
    // than a reply would.
    std::optional<std::uint64_t> limit = WriteTotalLimit(m_timeouts, length);
    if (m_pseudoTerminal) {
        limit =
            std::min<std::uint64_t>(limit.value_or(kPseudoTerminalWriteMs), kPseudoTerminalWriteMs);
    }
    const Deadline deadline(limit);
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::write(m_fd, bytes + sent, length - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return (errno == EIO || errno == ENXIO || errno == EPIPE || errno == ENODEV)
                       ? Vanished()
                       : Fail("cannot write " + m_device + ": " + std::strerror(errno));
        }
        pollfd p{m_fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, deadline.Remaining());
        if (r < 0 && errno != EINTR) {
            return Fail("cannot wait for " + m_device + ": " + std::strerror(errno));
        }
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return Vanished();
        }
        if (r == 0 && deadline.Remaining() == 0) {
            ::tcflush(m_fd, TCOFLUSH);
            return Fail("write to " + m_device + " timed out");
        }
    }
    // A pseudo-terminal has no flow control that could hold the bytes back: its queue empties
    // only when the program at the other end reads, which a stopped program never does.
    if (m_pseudoTerminal) {
        return true;
    }
    // Wait until the device has taken every byte; poll() with no events still reports a hang-up.
    for (;;) {
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            return true;
        }
        if (deadline.Remaining() == 0) {
            ::tcflush(m_fd, TCOFLUSH);
            return Fail("write to " + m_device + " timed out");
        }
        pollfd p{m_fd, 0, 0};
        if (::poll(&p, 1, Shorter(deadline.Remaining(), 2)) > 0 &&
            (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return Vanished();
        }
    }
}

// Bytes already received take precedence over a failure: their count is returned, and -1 only when
// there are none. After a vanished device the next call then gives -1.
long SerialPort::Read(void* buffer, std::size_t maximum)
{
    if (m_fd < 0) {
        Fail("the serial port is not open");
        return -1;
    }
    if (m_vanished) {
        Vanished();
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    const bool atOnce = ReadReturnsAtOnce(m_timeouts);
    // A total of 0 still lets the loop take what is queued; the first read() that finds nothing
    // ends it.
    const Deadline total(atOnce ? std::optional<std::uint64_t>(0)
                                : ReadTotalLimit(m_timeouts, maximum));
    // Stays empty until the first byte arrives, so the interval does not limit the wait for a
    // reply to begin; only the total does.
    std::optional<Deadline> interval;
    bool hangUpSeen = false;
    std::size_t got = 0;
    while (got < maximum) {
        const ssize_t n = ::read(m_fd, bytes + got, maximum - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (m_timeouts.readInterval != 0 && !atOnce) {
                // Only the last byte of what has arrived is compared. With '\n' as the end, a
                // chunk "OK\n" finishes the read, while "OK\nA" lets it go on.
                if (m_replyEnd && static_cast<char>(bytes[got - 1]) == *m_replyEnd) {
                    break;
                }
                // The interval restarts with each chunk: at 50 ms, chunks at 0, 40 and 80 ms keep
                // the read open until 130 ms unless the total ends it sooner.
                interval.emplace(std::optional<std::uint64_t>(m_timeouts.readInterval));
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            if (errno == EIO || errno == ENXIO || errno == ENODEV) {
                Vanished();
            } else {
                Fail("cannot read " + m_device + ": " + std::strerror(errno));
            }
            return got > 0 ? static_cast<long>(got) : -1;
        }
        // Nothing to read now (a raw terminal answers 0 or EAGAIN). After a hang-up that is
        // final; what came before it has been delivered above.
        if (hangUpSeen) {
            Vanished();
            return got > 0 ? static_cast<long>(got) : -1;
        }
        // Whichever limit runs out first ends the read without an error: with 300 ms of total and
        // 50 ms of interval left, the wait is 50.
        const int wait = Shorter(total.Remaining(), interval ? interval->Remaining() : -1);
        if (wait == 0) {
            break;
        }
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) {
            Fail("cannot wait for " + m_device + ": " + std::strerror(errno));
            return got > 0 ? static_cast<long>(got) : -1;
        }
        // A hang-up shows as POLLHUP, often with POLLIN: the next read() drains what is left.
        hangUpSeen = r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return static_cast<long>(got);
}

} // namespace zel
