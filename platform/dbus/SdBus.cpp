#include "platform/dbus/SdBus.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel {

std::string ErrnoText(int negativeErrno)
{
    return std::strerror(negativeErrno < 0 ? -negativeErrno : negativeErrno);
}

SdBusPtr OpenSessionBus(std::string& error)
{
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_user(&bus);
    if (r < 0) {
        error = ErrnoText(r);
        return nullptr;
    }
    return SdBusPtr(bus);
}

namespace {

std::vector<std::uint8_t>& ThreadScratch()
{
    thread_local std::vector<std::uint8_t> bytes;
    return bytes;
}

} // namespace

// A holder copies the bytes into its message before anything else on the thread (a handler
// pumping events, a signal handler while a call waits) can take the buffer for another one, so
// taking it again further down the stack is harmless.
ScratchBytes::ScratchBytes() : m_bytes(ThreadScratch())
{
    m_bytes.clear();
}

ScratchBytes::~ScratchBytes()
{
    m_bytes.clear();
    if (m_bytes.capacity() > kKeptScratchBytes) {
        m_bytes.shrink_to_fit();
    }
}

bool AwaitReady(sd_bus* bus, std::chrono::steady_clock::time_point until)
{
    const int events = sd_bus_get_events(bus);
    if (events <= 0 || (events & POLLIN) == 0) {
        // Messages read already and waiting, or a state that sd_bus_process moves on (closing,
        // connecting): nothing to poll for.
        return std::chrono::steady_clock::now() < until;
    }
    pollfd socket{sd_bus_get_fd(bus), static_cast<short>(events), 0};
    if (MachineIsBusy()) {
        // A thread that spun would take the processor that the other end needs to answer (with
        // one processor, or more threads ready to run than processors): look once.
        return ::poll(&socket, 1, 0) != 0;
    }
    for (;;) {
        const int r = ::poll(&socket, 1, 0);
        if (r != 0) {
            return true; // ready, or an error that sd_bus_process reports
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
    }
}

bool PeerIsSameUser(int fd, unsigned& uid)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        uid = static_cast<unsigned>(-1);
        return false;
    }
    uid = credentials.uid;
    return credentials.uid == ::geteuid();
}

} // namespace zel
