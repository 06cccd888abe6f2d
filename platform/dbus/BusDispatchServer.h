#pragma once
// Publishes an automation object on the D-Bus session bus under a bus name and an object path,
// with the generic dispatch interface (look a name up, invoke with variants, by-reference
// values handed back). Calls run on the thread that published the object, from its Qt event
// loop, one at a time and in the order they arrived: a call that comes in while another is
// still running (its handler pumping events) waits for it. A server exception goes back as a
// D-Bus error carrying the server's description. No Qt types in this header.
#include "platform/automation/Dispatch.h"

#include <memory>
#include <string>

namespace zel {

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
                 const std::string& objectPath, std::string& error);
    // Releases the name and the path; calls waiting in the queue are answered with an error.
    void Unpublish();
    bool IsPublished() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zel
