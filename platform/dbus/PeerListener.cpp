/*
 * Listens on a unix socket in a fresh private folder and turns each accepted connection into a
 * started sd-bus server connection. Open creates the folder, the socket and the Qt notifier in
 * that order and records them in Impl as it goes, so that Close can undo an Open that stopped
 * halfway. When the notifier fires, Accept takes the waiting clients, drops those of other users
 * and passes the rest to the callback given to Open.
 */
#include "platform/dbus/PeerListener.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

namespace zel {

namespace {

constexpr const char* kSocketName = "dispatch";

// The characters a D-Bus address may hold unescaped; UnixSocketAddress writes the others as % and
// two hexadecimal digits.
bool IsPlainAddressChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
}

} // namespace

std::string UnixSocketAddress(const std::string& path)
{
    std::string address = "unix:path=";
    for (const char c : path) {
        if (IsPlainAddressChar(c)) {
            address += c;
        } else {
            char escaped[4];
            // A space becomes "%20", three characters and the terminator. The cast keeps bytes
            // above 127 from being sign-extended into more digits.
            std::snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned char>(c));
            address += escaped;
        }
    }
    return address;
}

struct PeerListener::Impl {
    int fd = -1;
    std::string folder;
    std::string socketPath;
    std::string address;
    sd_id128_t serverId{};
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(SdBusPtr)> accepted;
    // Close does not reset this, so the count runs on when the listener is opened again.
    int refused = 0;

    void Accept()
    {
        // One activation may stand for several waiting clients, so the loop goes on until accept4
        // has nothing more; the listening socket is non-blocking, so that last call returns
        // instead of waiting.
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) {
                return; // EAGAIN, or a client that gave up in between
            }
            unsigned uid = 0;
            if (!PeerIsSameUser(client, uid)) {
                ++refused;
                ::close(client);
                continue;
            }
            sd_bus* bus = nullptr;
            if (sd_bus_new(&bus) < 0) {
                ::close(client);
                continue;
            }
            SdBusPtr owned(bus);
            // Until this succeeds the descriptor is still ours to close. Afterwards the handle
            // closes it, and closing it here too could hit an unrelated descriptor that got the
            // same number.
            if (sd_bus_set_fd(bus, client, client) < 0) {
                ::close(client);
                continue;
            }
            // Server mode and the refusal of anonymous clients have to be set before the
            // connection is started.
            if (sd_bus_set_server(bus, 1, serverId) < 0 || sd_bus_set_anonymous(bus, 0) < 0 ||
                sd_bus_start(bus) < 0) {
                continue; // the handle owns the socket now
            }
            accepted(std::move(owned));
        }
    }
};

PeerListener::PeerListener() : m_impl(std::make_unique<Impl>()) {}

PeerListener::~PeerListener()
{
    Close();
}

bool PeerListener::Open(std::function<void(SdBusPtr)> accepted, std::string& error)
{
    // Opening again first drops the earlier socket and folder, which changes the address clients
    // must use.
    Close();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        error = "XDG_RUNTIME_DIR is not set";
        return false;
    }
    struct stat info {};
    if (::stat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        error = std::string("XDG_RUNTIME_DIR ") + runtime + " is not a folder of this user";
        return false;
    }
    std::string folder = std::string(runtime) + "/zel-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) { // mode 0700
        error = "cannot create a folder in " + std::string(runtime) + ": " + std::strerror(errno);
        return false;
    }
    Impl& impl = *m_impl;
    // Recorded before the first step that can fail, so that Close removes the folder on each error
    // path below.
    impl.folder = folder;
    impl.socketPath = folder + "/" + kSocketName;
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // sun_path is a small fixed array and needs room for the terminator too, hence >= and not >.
    if (impl.socketPath.size() >= sizeof where.sun_path) {
        error = "the socket's path is too long: " + impl.socketPath;
        Close();
        return false;
    }
    std::memcpy(where.sun_path, impl.socketPath.c_str(), impl.socketPath.size() + 1);
    impl.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The mode is narrowed between bind, which creates the socket file, and listen, before which
    // no client can connect.
    if (impl.fd < 0 || ::bind(impl.fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::chmod(impl.socketPath.c_str(), 0600) != 0 || ::listen(impl.fd, 64) != 0) {
        // The text is built before Close, whose own system calls may change errno.
        error = "cannot listen on " + impl.socketPath + ": " + std::strerror(errno);
        Close();
        return false;
    }
    sd_id128_randomize(&impl.serverId);
    impl.address = UnixSocketAddress(impl.socketPath);
    impl.accepted = std::move(accepted);
    impl.notifier = std::make_unique<QSocketNotifier>(impl.fd, QSocketNotifier::Read);
    // The lambda may hold a reference to Impl because Impl owns the notifier and so outlives the
    // connection.
    QObject::connect(impl.notifier.get(), &QSocketNotifier::activated, [&impl] { impl.Accept(); });
    return true;
}

void PeerListener::Close()
{
    Impl& impl = *m_impl;
    // The notifier goes before the descriptor is closed, so that it does not watch a closed or
    // reused number.
    impl.notifier.reset();
    if (impl.fd >= 0) {
        ::close(impl.fd);
        impl.fd = -1;
    }
    if (!impl.socketPath.empty()) {
        ::unlink(impl.socketPath.c_str());
    }
    if (!impl.folder.empty()) {
        ::rmdir(impl.folder.c_str());
    }
    // Emptied so that a second Close, such as the destructor's after an explicit one, finds
    // nothing to remove.
    impl.folder.clear();
    impl.socketPath.clear();
    impl.address.clear();
}

const std::string& PeerListener::Address() const
{
    return m_impl->address;
}

const std::string& PeerListener::Folder() const
{
    return m_impl->folder;
}

int PeerListener::RefusedCount() const
{
    return m_impl->refused;
}

} // namespace zel
