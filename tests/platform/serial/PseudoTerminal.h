#pragma once
// A pseudo-terminal pair for serial-port tests: the test plays the device on the master side
// and opens the slave path as a serial port.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace zel::test {

class PseudoTerminal {
public:
    PseudoTerminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) {
            if (const char* name = ::ptsname(m_master)) {
                m_slave = name;
            }
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal() { CloseMaster(); }

    bool Valid() const { return m_master >= 0 && !m_slave.empty(); }
    const std::string& SlavePath() const { return m_slave; }

    void Send(const std::string& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n <= 0 && errno != EINTR) {
                return;
            }
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    // Whatever the port wrote, waiting up to `milliseconds` for the first byte and then taking
    // what follows without a gap.
    std::string Receive(int milliseconds = 1000) const
    {
        std::string bytes;
        pollfd p{m_master, POLLIN, 0};
        int wait = milliseconds;
        while (::poll(&p, 1, wait) > 0 && (p.revents & POLLIN) != 0) {
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
            wait = 20;
        }
        return bytes;
    }

    void CloseMaster()
    {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

private:
    int m_master = -1;
    std::string m_slave;
};

} // namespace zel::test
