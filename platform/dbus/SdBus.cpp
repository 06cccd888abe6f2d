#include "platform/dbus/SdBus.h"

#include <cstring>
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
