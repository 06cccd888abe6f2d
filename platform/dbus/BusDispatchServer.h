#pragma once
// Publishes an automation object with the generic dispatch interface (look a name up, invoke
// with variants, by-reference values handed back) on the session bus under a bus name and an
// object path, and on private peer-to-peer connections that it offers to its clients. Calls run
// on the thread that published the object, from its Qt event loop, one at a time and in the
// order they arrived: a call that comes in while another is still running (its handler pumping
// events) waits for it. A server exception goes back as a D-Bus error carrying the server's
// description. No Qt types in this header.
#include "platform/automation/Dispatch.h"
#include "platform/dbus/BusObjectServer.h"

#include <memory>
#include <string>

namespace zel {

// Creates a QCoreApplication when the process has none, for a server published from a program
// or test without one. Call from the main thread.
void EnsureQtApplication();

class BusDispatchServer {
public:
    BusDispatchServer();
    // Unpublishes.
    ~BusDispatchServer();
    BusDispatchServer(const BusDispatchServer&) = delete;
    BusDispatchServer& operator=(const BusDispatchServer&) = delete;

    // Registers the object at `objectPath`, then claims `busName`, on a connection of its own
    // to the session bus (a QCoreApplication must exist). Returns false with the reason when
    // the bus cannot be reached, a name or path is not valid, or the name is already owned.
    bool Publish(std::shared_ptr<IDispatch> object, const std::string& busName,
                 const std::string& objectPath, std::string& error,
                 const BusServerOptions& options = {});
    // Releases the name and the path; calls waiting in the queue are answered with an error.
    void Unpublish();
    bool IsPublished() const;
    // The peer-to-peer address offered; empty when calls stay on the bus.
    const std::string& PeerAddress() const;
    int RefusedPeerCount() const;

private:
    std::shared_ptr<IDispatch> m_object;
    BusInterface m_interface;
    BusObjectServer m_server;
};

} // namespace zel
