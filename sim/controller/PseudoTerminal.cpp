/*
 * Opens the master, unlocks it, then opens the slave by its path and sets the line up on that
 * descriptor. The order is fixed: the slave can be opened only after grantpt and unlockpt. Any
 * failure throws with the errno of the failed call.
 */
#include "sim/controller/PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace zel {

namespace {

[[noreturn]] void Fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PseudoTerminal::PseudoTerminal()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0) {
        Fail("posix_openpt");
    }
    try {
        // Non-blocking matters to callers that read the master until nothing is left: the last
        // read fails instead of hanging.
        if (fcntl(m_master, F_SETFD, FD_CLOEXEC) != 0 ||
            fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0) {
            Fail("fcntl on the terminal master");
        }
        if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
            Fail("unlocking the terminal");
        }
        char name[128];
        if (ptsname_r(m_master, name, sizeof name) != 0) {
            Fail("ptsname_r");
        }
        m_slavePath = name;
        m_slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_slave < 0) {
            Fail("opening the terminal slave");
        }
        // Raw from the start: a cooked terminal would echo the bench's replies back to it
        // before the client has configured the line.
        termios settings{};
        if (tcgetattr(m_slave, &settings) != 0) {
            Fail("tcgetattr");
        }
        cfmakeraw(&settings);
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        // CLOCAL ignores the modem lines, and CREAD enables the receiver.
        settings.c_cflag |= CLOCAL | CREAD;
        if (tcsetattr(m_slave, TCSANOW, &settings) != 0) {
            Fail("tcsetattr");
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the descriptors opened so far
        // are closed here.
        if (m_slave >= 0) {
            close(m_slave);
        }
        close(m_master);
        throw;
    }
}

PseudoTerminal::~PseudoTerminal()
{
    close(m_slave);
    close(m_master);
}

} // namespace zel
