#pragma once
// A pseudo-terminal pair for the bench's controller: the master end, which the bench reads and
// writes, and one descriptor of its own on the slave end, which keeps the terminal alive between
// clients and lets the bench hold back the client's output (see PtyController). Both ends are
// non-blocking and close on exec; the slave is in raw mode at 9600 baud.
#include <string>

namespace zel {

class PseudoTerminal {
public:
    // Throws std::system_error when no terminal can be had.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int MasterFd() const { return m_master; }
    int SlaveFd() const { return m_slave; }
    // The device path a client opens, for example "/dev/pts/3".
    const std::string& SlavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

} // namespace zel
