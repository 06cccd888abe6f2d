#pragma once
// Serves one object path on the session bus under a well-known name and, when it can, on
// private peer-to-peer connections (PeerListener), from the Qt event loop of the publishing
// thread. The object's calls, from the bus and from every peer alike, run one at a time in the
// order they arrived: a call that comes in while another is still being answered (its handler
// pumping events) waits in the run queue. sd-bus answers Introspectable and Peer itself, from
// the interfaces' tables; Properties of the served interfaces go through the run queue. The
// server also knows its clients (bus connections and peer connections that called it) until
// each has gone.
#include "platform/dbus/BusInterface.h"
#include "platform/dbus/SdBus.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {

struct BusServerOptions {
    // Offer peer-to-peer connections (when $XDG_RUNTIME_DIR allows); false: the bus only.
    bool offerPeer = true;
};

class BusObjectServer {
public:
    // Answers one call taken from the run queue; must send a reply (or an error reply).
    using Answer = std::function<void(sd_bus_message* call)>;

    BusObjectServer();
    ~BusObjectServer();
    BusObjectServer(const BusObjectServer&) = delete;
    BusObjectServer& operator=(const BusObjectServer&) = delete;

    // The interfaces must outlive the publication. Needs a QCoreApplication. False with the
    // reason when the bus cannot be reached, the path or name is not valid, or the name is
    // owned already.
    bool Publish(const std::string& busName, const std::string& objectPath,
                 const std::vector<BusInterface*>& interfaces, Answer answer,
                 const BusServerOptions& options, std::string& error);
    // Releases the name, answers the calls still waiting with an error, closes the peers.
    void Unpublish();
    bool IsPublished() const;

    // The peer-to-peer address offered to clients; empty when none.
    const std::string& PeerAddress() const;
    int RefusedPeerCount() const;

    // Sends a signal of the object on the bus and on every peer connection; `append` adds the
    // arguments (an sd-bus result).
    void EmitSignal(const std::string& interface, const std::string& member,
                    const std::function<int(sd_bus_message*)>& append);

    // `arrived` runs when a new client makes its first call, `gone` when the last known client
    // has left (also while a call is still being answered).
    void SetClientHandlers(std::function<void()> arrived, std::function<void()> gone);
    std::size_t ClientCount() const;

    // While held, calls are taken off the connections and wait in the run queue unanswered: a
    // long run of the window that pumps events must not have a script's call answered inside
    // it. Released, the queue is answered from the event loop.
    void HoldCalls(bool hold);

    // A method handler that answers at once, outside the run queue, with the peer address
    // (empty when none is offered): for the dispatch interface's GetPeerAddress.
    static sd_bus_message_handler_t PeerAddressHandler();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Reply helpers for answers.
void ReplyError(sd_bus_message* call, const std::string& name, const std::string& text);
void ReplyInvalidArgs(sd_bus_message* call, const std::string& text);

} // namespace zel
