#pragma once
// The server's end of the private peer-to-peer connections: a listening unix socket in a folder
// of mode 0700 of its own under $XDG_RUNTIME_DIR, served from the Qt event loop. A connection
// is taken only from a process of this user (checked by SO_PEERCRED before any byte is read,
// besides the folder's mode); each becomes an sd-bus server connection that authenticates its
// client with D-Bus EXTERNAL. No Qt types in this header.
#include "platform/dbus/SdBus.h"

#include <functional>
#include <memory>
#include <string>

namespace zel {

class PeerListener {
public:
    PeerListener();
    // Closes the socket and removes it and its folder.
    ~PeerListener();
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    // `accepted` gets each new connection, started (authentication follows as it is processed).
    // False with the reason when there is no usable $XDG_RUNTIME_DIR or no socket.
    bool Open(std::function<void(SdBusPtr)> accepted, std::string& error);
    void Close();
    // The D-Bus address clients connect to ("unix:path=..."); empty while closed.
    const std::string& Address() const;
    // The socket's folder; empty while closed.
    const std::string& Folder() const;
    // Connections turned away because their process runs as another user.
    int RefusedCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The D-Bus address of a unix socket path, with the address format's escapes.
std::string UnixSocketAddress(const std::string& path);

} // namespace zel
