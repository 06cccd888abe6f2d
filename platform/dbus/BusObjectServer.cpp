#include "platform/dbus/BusObjectServer.h"

#include "platform/dbus/BusConnectionWatch.h"
#include "platform/dbus/BusWire.h"
#include "platform/dbus/PeerListener.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <set>

namespace zel {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// After answering calls from a peer connection the server keeps checking that connection for the
// next call for this long before it goes back to the event loop: a client's calls come in bursts
// (a live tick is a dozen calls a few microseconds apart), and a thread that sleeps in the event
// loop between them takes tens of microseconds to wake for each. The window starts again after
// every call answered, so an idle server spins for at most this long after its last call. On a
// busy machine (MachineIsBusy) it does not linger: it goes back to the event loop at once, whose
// wait is in the kernel, and leaves the processor to the threads that need it. (A wait in the
// kernel in place of the spin was tried: there the calls come further apart than any linger
// worth having, and the expired waits only added wake-ups.)
constexpr std::chrono::microseconds kPeerLinger(50);
// A burst of calls from one peer is served for at most this long in one go; then the event loop
// gets its turn (timers, the bus, other peers) before the next call is taken.
constexpr std::chrono::microseconds kPeerBurstLimit(1000);

bool Same(const char* a, const char* b)
{
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

} // namespace

void ReplyError(sd_bus_message* call, const std::string& name, const std::string& text)
{
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    sd_bus_reply_method_errorf(call, name.c_str(), "%s", text.c_str());
}

void ReplyInvalidArgs(sd_bus_message* call, const std::string& text)
{
    ReplyError(call, SD_BUS_ERROR_INVALID_ARGS, text);
}

struct BusObjectServer::Impl {
    struct Peer {
        std::string key; // "peer:<id>", its name among the clients
        SdBusPtr bus;
        std::vector<SdSlotPtr> objectSlots;
        std::unique_ptr<BusConnectionWatch> watch;
    };

    std::string busName;
    std::string objectPath;
    std::vector<BusInterface*> interfaces;
    Answer answer;
    SdBusPtr bus;
    std::vector<SdSlotPtr> objectSlots;
    SdSlotPtr ownerWatch;
    std::unique_ptr<BusConnectionWatch> watch;
    PeerListener listener;
    std::string peerAddress;
    std::string peerReason;
    std::map<int, std::unique_ptr<Peer>> peers;
    int nextPeer = 1;
    std::unique_ptr<QObject> context;
    std::deque<SdMessagePtr> queue;
    bool running = false;
    bool held = false;
    bool published = false;
    // Keys of the clients that have made a queued call: the unique bus name, or the peer's key. A
    // unique name starts with a colon, so the two kinds cannot collide.
    std::set<std::string> clients;
    std::function<void()> arrived;
    std::function<void()> gone;

    static int PeerAddress(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        return sd_bus_reply_method_return(call, "s",
                                          static_cast<Impl*>(userdata)->peerAddress.c_str());
    }

    // Returning 1 tells sd-bus that the call is taken care of, although the reply is sent later
    // from RunQueue.
    static int Queued(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        static_cast<Impl*>(userdata)->Enqueue(call);
        return 1;
    }

    // Sees every call on the path before sd-bus's own tables: Properties of the served
    // interfaces and calls without an interface go to the run queue.
    static int Intercept(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        Impl& impl = *static_cast<Impl*>(userdata);
        const char* interface = sd_bus_message_get_interface(call);
        const char* member = sd_bus_message_get_member(call);
        if (member == nullptr) {
            return 0;
        }
        // D-Bus allows a call to leave out the interface; the first served interface that has the
        // method is enough to claim it. Returning 0 leaves the call to sd-bus.
        if (interface == nullptr) {
            for (const BusInterface* i : impl.interfaces) {
                if (i->HasMethod(member)) {
                    impl.Enqueue(call);
                    return 1;
                }
            }
            return 0;
        }
        if (!Same(interface, kPropertiesInterface)) {
            return 0;
        }
        const char* target = nullptr;
        // Get, Set and GetAll all carry the interface name as their first argument.
        if (sd_bus_message_read(call, "s", &target) < 0) {
            return 0;
        }
        // Back to the start of the message, so that whoever answers it reads the arguments from
        // the first one.
        sd_bus_message_rewind(call, 1);
        // GetAll with an empty interface name asks for the properties of all interfaces, so it is
        // claimed even when no name matches.
        bool ours = Same(member, "GetAll") && target[0] == '\0';
        for (const BusInterface* i : impl.interfaces) {
            ours = ours || (i->HasProperties() && i->Name() == target);
        }
        if (!ours) {
            return 0;
        }
        impl.Enqueue(call);
        return 1;
    }

    static int OwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        // An empty new owner means that the name has left the bus. The signal comes for every name
        // on the bus; ClientLeft ignores those that are not known clients.
        if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) >= 0 &&
            newOwner[0] == '\0') {
            static_cast<Impl*>(userdata)->ClientLeft(name);
        }
        return 0;
    }

    bool Attach(sd_bus* connection, std::vector<SdSlotPtr>& into, std::string& error)
    {
        sd_bus_slot* slot = nullptr;
        // The intercepting callback and the interface tables share one path, and each gets its own
        // slot in `into`. On failure the slots added so far stay there, and the caller drops them
        // with the connection.
        int r = sd_bus_add_object(connection, &slot, objectPath.c_str(), Intercept, this);
        if (r < 0) {
            error = "cannot serve " + objectPath + ": " + ErrnoText(r);
            return false;
        }
        into.emplace_back(slot);
        for (BusInterface* i : interfaces) {
            r = sd_bus_add_object_vtable(connection, &slot, objectPath.c_str(), i->Name().c_str(),
                                         i->Vtable(Queued), this);
            if (r < 0) {
                error = "cannot serve " + i->Name() + " at " + objectPath + ": " + ErrnoText(r);
                return false;
            }
            into.emplace_back(slot);
        }
        return true;
    }

    std::string ClientKey(sd_bus_message* call) const
    {
        // A peer connection has no bus daemon to stamp a sender on its messages, so the client is
        // identified by the connection the call came in on. An empty key means unknown, and
        // NoteClient skips it.
        sd_bus* from = sd_bus_message_get_bus(call);
        if (from == bus.get()) {
            const char* sender = sd_bus_message_get_sender(call);
            return sender ? sender : "";
        }
        for (const auto& [id, peer] : peers) {
            if (peer->bus.get() == from) {
                return peer->key;
            }
        }
        return "";
    }

    void Enqueue(sd_bus_message* call)
    {
        if (!published) {
            ReplyError(call, SD_BUS_ERROR_UNKNOWN_OBJECT, "The automation object was withdrawn");
            return;
        }
        // Noted before the call is queued, so `arrived` has run by the time a new client's first
        // call is answered.
        NoteClient(ClientKey(call));
        // sd-bus only lends the message to the handler; the queue's own reference keeps it until
        // it is answered.
        queue.emplace_back(sd_bus_message_ref(call));
    }

    void NoteClient(const std::string& key)
    {
        if (key.empty() || !clients.insert(key).second) {
            return;
        }
        if (arrived) {
            arrived();
        }
    }

    void ClientLeft(const std::string& key)
    {
        // `gone` runs only when this key was really removed and was the last one; a repeated or
        // unknown departure does nothing.
        if (clients.erase(key) != 0 && clients.empty() && gone) {
            gone();
        }
    }

    void RunQueue()
    {
        if (running || held) {
            return;
        }
        running = true;
        while (!queue.empty() && published) {
            SdMessagePtr call = std::move(queue.front());
            queue.pop_front();
            try {
                answer(call.get());
            } catch (const std::exception& e) {
                ReplyError(call.get(), SD_BUS_ERROR_FAILED, e.what());
            }
        }
        running = false;
        UpdateAll();
    }

    // Answers what the peer `id` sent, then keeps checking its connection for the next call of
    // the burst (kPeerLinger, at most kPeerBurstLimit in all). Not while a call is still being
    // answered further up (its handler pumping events): nothing could be answered meanwhile.
    void ServePeer(int id)
    {
        const bool answering = !running && !held && !queue.empty();
        RunQueue();
        if (!answering || MachineIsBusy()) {
            return;
        }
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + kPeerBurstLimit;
        auto idleUntil = Clock::now() + kPeerLinger;
        for (;;) {
            // Looked up again each round: an answer that pumps events may have seen it go.
            const auto it = peers.find(id);
            if (it == peers.end() || !published || running) {
                return;
            }
            sd_bus* connection = it->second->bus.get();
            if (!AwaitReady(connection, std::min(idleUntil, end))) {
                return;
            }
            if (sd_bus_process(connection, nullptr) < 0 || sd_bus_is_open(connection) <= 0) {
                return;
            }
            if (!queue.empty()) {
                RunQueue();
                idleUntil = Clock::now() + kPeerLinger;
            }
            if (Clock::now() >= end) {
                return;
            }
        }
    }

    void UpdateAll()
    {
        // The watches can be null, for instance after an answer has called Unpublish.
        if (watch) {
            watch->Update();
        }
        for (const auto& [id, peer] : peers) {
            if (peer->watch) {
                peer->watch->Update();
            }
        }
    }

    void Accepted(SdBusPtr connection)
    {
        const int id = nextPeer++;
        auto peer = std::make_unique<Peer>();
        peer->key = "peer:" + std::to_string(id);
        peer->bus = std::move(connection);
        std::string ignored;
        // On failure the new peer is destroyed on return, which drops its connection; the
        // publication itself goes on.
        if (!Attach(peer->bus.get(), peer->objectSlots, ignored)) {
            return;
        }
        peer->watch = std::make_unique<BusConnectionWatch>(
            peer->bus.get(), [this, id] { ServePeer(id); },
            [this, id, key = peer->key] {
                // The client counts as gone at once, but the peer is erased from a later event
                // loop turn: this callback belongs to the watch that the peer owns, and erasing it
                // here would destroy both while they run.
                ClientLeft(key);
                QTimer::singleShot(0, context.get(), [this, id] { peers.erase(id); });
            });
        peers.emplace(id, std::move(peer));
    }
};

BusObjectServer::BusObjectServer() : m_impl(std::make_unique<Impl>()) {}

BusObjectServer::~BusObjectServer()
{
    Unpublish();
}

bool BusObjectServer::Publish(const std::string& busName, const std::string& objectPath,
                              const std::vector<BusInterface*>& interfaces, Answer answer,
                              const BusServerOptions& options, std::string& error)
{
    // Publishing again replaces the earlier publication, even if the checks below then fail.
    Unpublish();
    if (!IsValidBusName(busName)) {
        error = "not a valid bus name: \"" + busName + "\"";
        return false;
    }
    if (!IsValidObjectPath(objectPath)) {
        error = "not a valid object path: \"" + objectPath + "\"";
        return false;
    }
    if (!QCoreApplication::instance()) {
        error = "no QCoreApplication";
        return false;
    }
    Impl& impl = *m_impl;
    impl.busName = busName;
    impl.objectPath = objectPath;
    impl.interfaces = interfaces;
    impl.answer = std::move(answer);
    std::string reason;
    impl.bus = OpenSessionBus(reason);
    if (!impl.bus) {
        error = "cannot reach the session bus: " + reason;
        return false;
    }
    // The object is in place before the name is requested, so a client that sees the name appear
    // also finds the path.
    if (!impl.Attach(impl.bus.get(), impl.objectSlots, error)) {
        Unpublish();
        return false;
    }
    sd_bus_slot* slot = nullptr;
    int r =
        sd_bus_match_signal(impl.bus.get(), &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", Impl::OwnerChanged, &impl);
    if (r < 0) {
        error = "cannot watch the bus's clients: " + ErrnoText(r);
        Unpublish();
        return false;
    }
    impl.ownerWatch.reset(slot);
    // Set before the name is requested, because calls can come in as soon as it is owned and
    // Enqueue refuses them until then.
    impl.published = true;
    // With no flags the request neither waits for the name nor takes it from its owner; it fails
    // with -EEXIST when another connection has it.
    r = sd_bus_request_name(impl.bus.get(), busName.c_str(), 0);
    if (r < 0) {
        error = r == -EEXIST ? "bus name " + busName + " is already owned"
                             : "cannot own the bus name " + busName + ": " + ErrnoText(r);
        Unpublish();
        return false;
    }
    impl.context = std::make_unique<QObject>();
    // Created last for the bus connection, once everything its callback needs is set up.
    impl.watch = std::make_unique<BusConnectionWatch>(
        impl.bus.get(), [&impl] { impl.RunQueue(); }, [] {});
    if (options.offerPeer) {
        // Failing to open the listener does not fail the publication: the address stays empty, the
        // reason is kept, and clients use the bus.
        if (impl.listener.Open([&impl](SdBusPtr c) { impl.Accepted(std::move(c)); },
                               impl.peerReason)) {
            impl.peerAddress = impl.listener.Address();
        }
    } else {
        impl.peerReason = "not offered";
    }
    return true;
}

void BusObjectServer::Unpublish()
{
    Impl& impl = *m_impl;
    // An open bus connection marks that there is something to undo, so this also cleans up after a
    // Publish that failed halfway, and calling it twice does no harm.
    if (!impl.bus) {
        return;
    }
    if (impl.published) {
        // The name goes first, so that the bus stops routing new calls here before the waiting
        // ones are refused.
        sd_bus_release_name(impl.bus.get(), impl.busName.c_str());
    }
    // Stops the loop of a RunQueue that may be active further up, and makes Enqueue refuse
    // whatever still comes in.
    impl.published = false;
    while (!impl.queue.empty()) {
        ReplyError(impl.queue.front().get(), SD_BUS_ERROR_UNKNOWN_OBJECT,
                   "The automation object was withdrawn");
        impl.queue.pop_front();
    }
    impl.listener.Close();
    impl.peerAddress.clear();
    for (auto& [id, peer] : impl.peers) {
        // The watch goes before the connection it observes, and the flush sends the error replies
        // queued above before the connection is dropped.
        peer->watch.reset();
        peer->objectSlots.clear();
        sd_bus_flush(peer->bus.get());
    }
    impl.peers.clear();
    // Cancels pending peer removals, whose peers are gone by now.
    impl.context.reset();
    impl.watch.reset();
    impl.ownerWatch.reset();
    impl.objectSlots.clear();
    impl.bus.reset();
    // Cleared directly, so `gone` does not run for clients cut off by a withdrawal.
    impl.clients.clear();
}

void BusObjectServer::HoldCalls(bool hold)
{
    Impl& impl = *m_impl;
    impl.held = hold;
    if (!hold && impl.context) {
        QTimer::singleShot(0, impl.context.get(), [&impl] { impl.RunQueue(); });
    }
}

bool BusObjectServer::IsPublished() const
{
    return m_impl->published;
}

const std::string& BusObjectServer::PeerAddress() const
{
    return m_impl->peerAddress;
}

int BusObjectServer::RefusedPeerCount() const
{
    return m_impl->listener.RefusedCount();
}

void BusObjectServer::EmitSignal(const std::string& interface, const std::string& member,
                                 const std::function<int(sd_bus_message*)>& append)
{
    Impl& impl = *m_impl;
    if (!impl.published) {
        return;
    }
    const auto send = [&](sd_bus* connection) {
        sd_bus_message* raw = nullptr;
        // A message belongs to the connection it was made for, so each one gets its own and
        // `append` runs once per connection: three times with two peers. It has to add the same
        // arguments each time.
        if (sd_bus_message_new_signal(connection, &raw, impl.objectPath.c_str(), interface.c_str(),
                                      member.c_str()) < 0) {
            return;
        }
        SdMessagePtr signal(raw);
        // A negative result from `append` skips this connection only; the others still get the
        // signal.
        if (append(raw) >= 0) {
            sd_bus_send(connection, raw, nullptr);
        }
    };
    send(impl.bus.get());
    for (const auto& [id, peer] : impl.peers) {
        send(peer->bus.get());
    }
    // sd_bus_send may leave data queued when the socket is full, so the watches have to look at
    // their connections again.
    impl.UpdateAll();
}

void BusObjectServer::SetClientHandlers(std::function<void()> arrived, std::function<void()> gone)
{
    // Either handler may be empty. They are kept across Unpublish and apply to later publications
    // as well.
    m_impl->arrived = std::move(arrived);
    m_impl->gone = std::move(gone);
}

sd_bus_message_handler_t BusObjectServer::PeerAddressHandler()
{
    // Usable only in interfaces served by this class, because it casts the userdata to Impl.
    return Impl::PeerAddress;
}

std::size_t BusObjectServer::ClientCount() const
{
    // A peer that has connected but made no queued call is not counted.
    return m_impl->clients.size();
}

} // namespace zel
