/*
 * Reaches automation objects in other processes over D-Bus. A ProgID is looked up in the registry,
 * its server is started if need be, and BindBusObject returns a BusDispatchProxy that sends each
 * IDispatch call as a D-Bus message and waits for the reply. Binding resolves the bus name to its
 * present owner and asks that owner for a private peer socket; without one, calls use the calling
 * thread's bus connection. One mutex in the proxy covers a whole exchange, and transport failures
 * come back as DISP_E_EXCEPTION with the cause in ExceptionInfo.
 */
#include "platform/dbus/BusDispatchClient.h"

#include "platform/automation/ClassFactories.h"
#include "platform/automation/OleException.h"
#include "platform/automation/VariantCodec.h"
#include "platform/dbus/BusWire.h"
#include "platform/dbus/DetachedProcess.h"
#include "platform/dbus/ReplySpin.h"
#include "platform/dbus/SdBus.h"
#include "platform/registry/RegistryKey.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zel {

namespace {

// No call time-out unless the caller sets one: a measurement may run for minutes.
constexpr std::uint64_t kNoTimeout = UINT64_MAX;

// How long binding may wait for each answer of the server it binds to (its peer address, the
// peer connection's first round trip). A server that is stopped or hangs is then not bound,
// instead of holding the caller for as long as it hangs.
constexpr std::uint64_t kBindTimeoutUsec = 5'000'000;

// Searching backwards from position 0 leaves only one place where the prefix can match, so the
// rest of the text is not scanned.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The calling thread's own connection to the session bus (sd-bus connections belong to one
// thread), opened on first use and closed when the thread ends.
sd_bus* ThreadBus()
{
    // The pointer handed out stays good until a later ThreadBus call on the same thread finds the
    // connection closed and replaces it, so the proxy asks again for each call and keeps no copy.
    thread_local SdBusPtr bus;
    if (!bus || sd_bus_is_open(bus.get()) <= 0) {
        std::string error;
        bus = OpenSessionBus(error);
        if (!bus) {
            throw COleException(CO_E_SERVER_EXEC_FAILURE,
                                "Cannot reach the D-Bus session bus: " + error);
        }
    }
    return bus.get();
}

// The unique name that owns `name` now; empty when nobody does.
std::string NameOwner(sd_bus* bus, const std::string& name)
{
    // An unowned name is an ordinary answer and gives an empty string. Any other error means the
    // bus itself could not tell, and raises, so an empty result can be read as "not running".
    SdBusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", error.get(), &raw, "s",
                           name.c_str()) < 0) {
        if (error.Name() == "org.freedesktop.DBus.Error.NameHasNoOwner") {
            return {};
        }
        throw COleException(CO_E_SERVER_EXEC_FAILURE,
                            "The session bus does not answer: " + error.Message());
    }
    SdMessagePtr reply(raw);
    const char* owner = nullptr;
    // `owner` points into the reply, so the returned string is built from it before `reply`
    // releases the message.
    return sd_bus_message_read(raw, "s", &owner) >= 0 ? owner : "";
}

bool HasOwner(sd_bus* bus, const std::string& name)
{
    return !NameOwner(bus, name).empty();
}

// Only a unix socket path: an address that names another transport (tcp, or one that runs a
// program) is not taken from a server.
bool IsPeerAddress(const std::string& address)
{
    // In a D-Bus address a comma adds another key and a semicolon another address to try, so both
    // are refused: "unix:path=/run/x" passes, "unix:path=/run/x;tcp:host=h" does not.
    return StartsWith(address, "unix:path=/") && address.find_first_of(",;") == std::string::npos;
}

// A connection to the server's peer socket, authenticated and checked to run as this user;
// null when that fails (the calls then stay on the bus).
SdBusPtr OpenPeer(const std::string& address)
{
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) {
        return nullptr;
    }
    SdBusPtr bus(raw);
    // The connection is not marked as a bus client, so sd-bus sends no Hello: there is no bus
    // daemon at the other end, only the server.
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_start(raw) < 0) {
        return nullptr;
    }
    unsigned uid = 0;
    // The user check stands before the Ping, so no method is called on a process that runs as
    // somebody else.
    if (!PeerIsSameUser(sd_bus_get_fd(raw), uid)) {
        return nullptr;
    }
    // One round trip completes the authentication before the binding is handed out.
    sd_bus_message* ping = nullptr;
    if (sd_bus_message_new_method_call(raw, &ping, nullptr, "/", "org.freedesktop.DBus.Peer",
                                       "Ping") < 0) {
        return nullptr;
    }
    SdMessagePtr call(ping);
    SdBusError error;
    // sd-bus connects and authenticates while it waits for this reply. A server that accepts the
    // connection but never answers costs at most kBindTimeoutUsec, and the binding then goes on
    // without a peer.
    if (sd_bus_call(raw, ping, kBindTimeoutUsec, error.get(), nullptr) < 0) {
        return nullptr;
    }
    return bus;
}

// Turns the signal's arguments into Variants in message order, until the end or a read error; what
// was read before an error stays in `args`. Types without a case below are skipped and leave no
// gap: a signal with an int32, an array and a double gives two entries, the int32 and the double.
void ReadSignalArguments(sd_bus_message* message, std::vector<Variant>& args)
{
    for (;;) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0) {
            return;
        }
        // sd-bus writes through an untyped pointer with the width of the D-Bus type, so each case
        // must pass the member that fits. A boolean is written as a whole int, hence `int b`.
        union {
            std::int16_t n;
            std::int32_t i;
            std::uint32_t u;
            int b;
            double d;
            const char* s;
        } value{};
        switch (type) {
        case 'n':
            sd_bus_message_read_basic(message, type, &value.n);
            args.emplace_back(value.n);
            break;
        case 'i':
            sd_bus_message_read_basic(message, type, &value.i);
            args.emplace_back(value.i);
            break;
        case 'u':
            sd_bus_message_read_basic(message, type, &value.u);
            args.emplace_back(value.u);
            break;
        case 'b':
            sd_bus_message_read_basic(message, type, &value.b);
            args.push_back(Variant::Bool(value.b ? TRUE : FALSE));
            break;
        case 'd':
            sd_bus_message_read_basic(message, type, &value.d);
            args.emplace_back(value.d);
            break;
        case 's':
            sd_bus_message_read_basic(message, type, &value.s);
            // The pointer belongs to the message, so the text is copied to outlive it.
            args.emplace_back(std::string(value.s));
            break;
        default:
            if (sd_bus_message_skip(message, nullptr) < 0) {
                return;
            }
        }
    }
}

// The client end of one automation object, tied to the process that owned the bus name at binding
// time. Threads may share it: calls are carried out one at a time, either over the shared peer
// connection or over each thread's own bus connection.
class BusDispatchProxy final : public IDispatch {
public:
    BusDispatchProxy(std::string owner, std::string busName, std::string path, SdBusPtr peer)
        : m_owner(std::move(owner)), m_busName(std::move(busName)), m_path(std::move(path)),
          m_peer(std::move(peer))
    {
    }

    // Needs no lock, because m_peer is set in the constructor and not replaced afterwards.
    bool OverPeer() const { return m_peer != nullptr; }

    // Over a peer the state of the socket decides. On the bus the name's present owner is compared
    // with the one bound to: a server that restarted and went from ":1.42" to ":1.57" counts as
    // disconnected, although its name is there again.
    bool IsConnected() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_peer) {
            // What has come in meanwhile is read, without waiting: a server that ended has
            // closed its end, and the connection closes on reading that.
            int r = 0;
            // Each round handles one step of pending work and may deliver a signal to the watch
            // handler. Zero ends the loop with nothing left to do, a negative value with a broken
            // connection.
            while ((r = sd_bus_process(m_peer.get(), nullptr)) > 0) {
            }
            return r >= 0 && sd_bus_is_open(m_peer.get()) > 0;
        }
        try {
            return NameOwner(ThreadBus(), m_busName) == m_owner;
        } catch (const COleException&) {
            // A session bus that cannot be reached or does not answer is reported as not
            // connected; the caller sees no exception.
            return false;
        }
    }

    // Waits for a call in progress, as that call holds the mutex, so a new limit counts from the
    // next call on. Zero and negative values both remove the limit.
    void SetCallTimeLimit(std::chrono::milliseconds limit) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_limit = limit.count() > 0 ? limit : std::chrono::milliseconds(0);
    }

    // Replaces the present watch; an empty handler just ends it. Without a peer the match sits on
    // the calling thread's bus connection, so signals arrive while that thread's connection is
    // being processed.
    void Watch(std::function<void(const BusSignal&)> handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The old match goes before the handler changes, so one watch's signals are not handed to
        // the next.
        m_match.reset();
        m_onSignal = std::move(handler);
        if (!m_onSignal) {
            return;
        }
        // For path "/app" and owner ":1.42" the rule reads
        // type='signal',path='/app',sender=':1.42'. On the bus the sender part keeps out other
        // processes that use the same path; a peer connection has one sender only, and no bus to
        // stamp its name on the messages.
        std::string rule = "type='signal',path='" + m_path + "'";
        if (!m_peer) {
            rule += ",sender='" + m_owner + "'";
        }
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_match(Connection(), &slot, rule.c_str(), &BusDispatchProxy::OnSignal,
                             this) >= 0) {
            m_match.reset(slot);
        }
    }

    // The reply carries the object's HRESULT and the id. `dispid` stays DISPID_UNKNOWN unless that
    // HRESULT is a success.
    HRESULT GetIDsOfNames(const std::string& name, DISPID& dispid) override
    {
        dispid = DISPID_UNKNOWN;
        SdMessagePtr reply;
        ExceptionInfo info;
        HRESULT hr = Call(
            "GetIDsOfNames",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); }, reply,
            info);
        if (hr != S_OK) {
            // There is no ExceptionInfo to hand back here, so the code inside it becomes the
            // result: a call that ran out of time returns RPC_E_TIMEOUT. An exception without a
            // code becomes E_FAIL.
            return hr == DISP_E_EXCEPTION ? (info.scode != 0 ? info.scode : E_FAIL) : hr;
        }
        std::int32_t result = 0;
        std::int32_t id = 0;
        if (sd_bus_message_read(reply.get(), "ii", &result, &id) < 0) {
            return E_UNEXPECTED;
        }
        if (Succeeded(result)) {
            dispid = id;
        }
        return result;
    }

    HRESULT Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args, Variant* result,
                   ExceptionInfo* excepInfo, unsigned* argErr) override
    {
        // DoInvoke gets a local record to fill, so callers may pass a null excepInfo; theirs is
        // written only when the result says there is something to read in it.
        ExceptionInfo info;
        const HRESULT hr = DoInvoke(dispid, flags, args, result, info, argErr);
        if (hr == DISP_E_EXCEPTION && excepInfo) {
            *excepInfo = info;
        }
        return hr;
    }

private:
    sd_bus* Connection() { return m_peer ? m_peer.get() : ThreadBus(); }

    // sd-bus calls this from sd_bus_process, with the proxy as userdata. During a call or
    // IsConnected of the same proxy m_mutex is already held, and it is not recursive, so the
    // handler must not call back into this proxy.
    static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<BusDispatchProxy*>(userdata);
        BusSignal signal;
        const char* interface = sd_bus_message_get_interface(message);
        const char* member = sd_bus_message_get_member(message);
        signal.interface = interface ? interface : "";
        signal.member = member ? member : "";
        ReadSignalArguments(message, signal.args);
        if (self.m_onSignal) {
            self.m_onSignal(signal);
        }
        // Zero leaves the signal unclaimed, so that matches of other proxies on the same
        // connection get it too.
        return 0;
    }

    // Stores the reply where CallWatching's loop looks for it. The extra reference is needed
    // because sd-bus drops its own once the callback returns.
    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        *static_cast<SdMessagePtr*>(userdata) = SdMessagePtr(sd_bus_message_ref(reply));
        return 1;
    }

    // One call of the dispatch interface. S_OK with the reply, or DISP_E_EXCEPTION with what
    // went wrong in `info`.
    template <typename Append>
    HRESULT Call(const char* member, Append append, SdMessagePtr& reply, ExceptionInfo& info)
    {
        // Held until the reply is in, wait included: two threads processing one peer connection
        // together would take each other's messages. A second caller therefore waits for the
        // first, however long that call runs.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_peer && sd_bus_is_open(m_peer.get()) <= 0) {
            // A lost peer is final for this proxy. The call does not move over to the bus; the
            // caller has to bind again.
            return Disconnected(info, "is no longer on the bus (its connection is closed)");
        }
        sd_bus* bus = Connection();
        sd_bus_message* raw = nullptr;
        // A peer connection has nobody to route by destination, so none is given. On the bus the
        // call goes to the unique name and not to m_busName, so a restarted server does not
        // receive calls meant for an object of its predecessor.
        int r = sd_bus_message_new_method_call(bus, &raw, m_peer ? nullptr : m_owner.c_str(),
                                               m_path.c_str(), kDispatchInterface, member);
        if (r < 0) {
            return Failure(info, "the call cannot be built: " + ErrnoText(r));
        }
        SdMessagePtr call(raw);
        if ((r = append(raw)) < 0) {
            return Failure(info, "the call cannot be built: " + ErrnoText(r));
        }
        SdBusError error;
        // From milliseconds to sd-bus's microseconds: 1500 ms become 1,500,000. "No limit" has to
        // be passed as UINT64_MAX, because sd-bus takes 0 as a request for its own default
        // time-out.
        const std::uint64_t timeout =
            m_limit.count() > 0 ? static_cast<std::uint64_t>(m_limit.count()) * 1000 : kNoTimeout;
        const auto sent = std::chrono::steady_clock::now();
        if (m_peer) {
            // Signals that come before the reply go to the watch when there is one, else they
            // are dropped here, not hoarded.
            // A short call's reply is checked for without sleeping (ReplySpin says how long).
            const std::chrono::microseconds window = m_spin.Window();
            bool answeredSpinning = false;
            r = CallWatching(bus, raw, reply, error, window, timeout, &answeredSpinning);
            // A call that had no spin window says nothing about whether spinning pays, so it is
            // not reported to m_spin.
            if (window.count() > 0) {
                m_spin.Answered(answeredSpinning);
            }
        } else if (!m_onSignal) {
            // With no handler there is nothing to deliver during the wait, so the plain blocking
            // call will do.
            sd_bus_message* answer = nullptr;
            r = sd_bus_call(bus, raw, timeout, error.get(), &answer);
            reply.reset(answer);
        } else {
            r = CallWatching(bus, raw, reply, error, std::chrono::microseconds(0), timeout);
        }
        if (r >= 0) {
            return S_OK;
        }
        // The elapsed time is tested before the error, because "no reply" can mean a time-out as
        // well as a server that left. With a limit of 2000 ms, a failure after 2.0 s is a
        // time-out; the same error after 0.3 s goes to MapFailure and is reported as a lost
        // server.
        if (m_limit.count() > 0 && std::chrono::steady_clock::now() - sent >= m_limit) {
            return TimedOut(info);
        }
        return MapFailure(r, error, info);
    }

    // The call, with the object's signals delivered while it waits. For up to `spin` after the
    // call is sent the wait is AwaitReady's (a spin on an idle machine); then it blocks.
    // `answeredSpinning` (when given) tells whether the reply came before the wait blocked.
    // The wait ends with the bus's own "no reply" after `timeout` (µs).
    int CallWatching(sd_bus* bus, sd_bus_message* call, SdMessagePtr& reply, SdBusError& error,
                     std::chrono::microseconds spin, std::uint64_t timeout,
                     bool* answeredSpinning = nullptr)
    {
        // Declared before the slot below, so it is destroyed after it. On an early return the slot
        // cancels the pending callback first, and OnReply cannot write to an `answer` that is
        // gone.
        SdMessagePtr answer;
        sd_bus_slot* raw = nullptr;
        int r = sd_bus_call_async(bus, &raw, call, &BusDispatchProxy::OnReply, &answer, timeout);
        if (r < 0) {
            return r;
        }
        SdSlotPtr slot(raw);
        const auto spinUntil = std::chrono::steady_clock::now() + spin;
        bool spinning = spin.count() > 0;
        // Whether sd-bus has more to do before it needs the socket again. Not at first: the call
        // has only just been sent, and a read now would find nothing, so the wait comes first.
        bool busy = false;
        while (!answer) {
            // Within the spin, sd_bus_process runs only when the socket has something for it.
            if (spinning && !AwaitReady(bus, spinUntil)) {
                // The spin ends for the rest of this call; from here on the loop sleeps in
                // sd_bus_wait.
                spinning = false;
            }
            // The wait itself is unlimited, but sd-bus wakes it for the deadline given to
            // sd_bus_call_async. An interrupting signal is no failure: the loop goes on, processes
            // and waits again.
            if (!spinning && !busy && (r = sd_bus_wait(bus, UINT64_MAX)) < 0 && r != -EINTR) {
                return r;
            }
            // One step of work: it may run OnSignal for a signal or OnReply for the answer, which
            // ends the loop.
            r = sd_bus_process(bus, nullptr);
            if (r < 0) {
                return r;
            }
            // After a step that did something, more messages may already be read into memory. The
            // next round processes those first and does not sleep.
            busy = r > 0;
        }
        if (answeredSpinning) {
            *answeredSpinning = spinning;
        }
        // An asynchronous call delivers an error as a reply message, the time-out included. It is
        // turned into what sd_bus_call gives, a filled `error` and a negative errno, so that Call
        // treats both ways alike.
        const sd_bus_error* failed = sd_bus_message_get_error(answer.get());
        if (failed != nullptr) {
            sd_bus_error_copy(error.get(), failed);
            return -sd_bus_error_get_errno(failed);
        }
        reply = std::move(answer);
        return 0;
    }

    // Encodes the arguments, sends them, and unpacks the reply into result and by-reference
    // arguments. The HRESULT is the object's own where it answered, else the encoder's error or
    // DISP_E_EXCEPTION from one of the functions below.
    HRESULT DoInvoke(DISPID dispid, WORD flags, const std::vector<Variant>& args, Variant* result,
                     ExceptionInfo& info, unsigned* argErr)
    {
        SdMessagePtr reply;
        HRESULT called = S_OK;
        {
            // Kept in a block of its own: the message takes a copy of the bytes, so the buffer is
            // given up before the reply is decoded.
            ScratchBytes bytes;
            try {
                EncodeVariants(args, *bytes);
            } catch (const COleException& e) {
                // Arguments that cannot be encoded end the call before anything is sent; `info`
                // stays empty.
                return e.m_sc;
            }
            called = Call(
                "Invoke",
                [&](sd_bus_message* m) {
                    // The casts matter, because the variadic append trusts the signature: "i"
                    // reads 32 bits, "q" a 16-bit value. The encoded arguments follow as one byte
                    // array.
                    const int r =
                        sd_bus_message_append(m, "iq", std::int32_t(dispid), std::uint16_t(flags));
                    return r < 0
                               ? r
                               : sd_bus_message_append_array(m, 'y', bytes->data(), bytes->size());
                },
                reply, info);
        }
        if (called != S_OK) {
            return called;
        }
        // A reply holds the HRESULT, the index of a bad argument and the encoded values, "iuay".
        // The signature is checked first, so that a server with another reply format is reported
        // by name together with the signature it sent.
        std::int32_t hr = 0;
        std::uint32_t badArgument = 0;
        // Points into the reply message once read, so `reply` must live until DecodeVariants is
        // done.
        const void* payload = nullptr;
        std::size_t size = 0;
        if (!sd_bus_message_has_signature(reply.get(), "iuay") ||
            sd_bus_message_read(reply.get(), "iu", &hr, &badArgument) < 0 ||
            sd_bus_message_read_array(reply.get(), 'y', &payload, &size) < 0) {
            return Malformed(info, "unexpected reply signature " +
                                       std::string(sd_bus_message_get_signature(reply.get(), 1)));
        }
        // The object ran and refused. Only now does the argument index mean something; the payload
        // is not looked at.
        if (Failed(hr)) {
            if (argErr) {
                *argErr = badArgument;
            }
            return hr;
        }
        // The first value is the return value and must be there, so an empty list counts as
        // malformed. The others belong to by-reference arguments: three values mean one result and
        // two outputs.
        std::vector<WireValue> values;
        std::string error;
        if (!DecodeVariants(static_cast<const std::uint8_t*>(payload), size, values, error) ||
            values.empty()) {
            return Malformed(info, error.empty() ? "no result" : error);
        }
        std::vector<Variant> outputs;
        outputs.reserve(values.size() - 1);
        for (std::size_t i = 1; i < values.size(); ++i) {
            outputs.push_back(std::move(values[i].value));
        }
        // Comes before the result is handed over, so a reply whose outputs cannot be written back
        // leaves *result untouched.
        try {
            WriteBackReferences(args, std::move(outputs));
        } catch (const COleException& e) {
            return Malformed(info, e.GetErrorText());
        }
        if (result) {
            *result = std::move(values[0].value);
        }
        // Not always S_OK: other success codes of the object are passed on as they came.
        return hr;
    }

    // Like the three functions after it, fills `info` and returns DISP_E_EXCEPTION, so that a
    // caller can return its result directly. The scode tells the cases apart, here E_UNEXPECTED.
    HRESULT Malformed(ExceptionInfo& info, const std::string& what)
    {
        info = ExceptionInfo{0, E_UNEXPECTED, "D-Bus",
                             "The automation server " + m_busName +
                                 " sent a reply that cannot be read: " + what};
        return DISP_E_EXCEPTION;
    }

    // For failures that say nothing about the server's state, hence the general E_FAIL.
    HRESULT Failure(ExceptionInfo& info, const std::string& what)
    {
        info = ExceptionInfo{0, E_FAIL, "D-Bus",
                             "The call to the automation server " + m_busName + " failed (" + what +
                                 ")"};
        return DISP_E_EXCEPTION;
    }

    HRESULT TimedOut(ExceptionInfo& info)
    {
        char seconds[32];
        // Three significant digits without trailing zeros: 1500 ms show as "1.5", 30000 ms as
        // "30".
        std::snprintf(seconds, sizeof seconds, "%.3g", m_limit.count() / 1000.0);
        info = ExceptionInfo{0, RPC_E_TIMEOUT, "D-Bus",
                             "The automation server " + m_busName + " did not answer within " +
                                 seconds + " s: it has stopped or hangs"};
        return DISP_E_EXCEPTION;
    }

    // `what` completes a sentence that starts with the server's name, so it has to begin with a
    // verb.
    HRESULT Disconnected(ExceptionInfo& info, const std::string& what)
    {
        info = ExceptionInfo{0, RPC_E_DISCONNECTED, "D-Bus",
                             "The automation server " + m_busName + " " + what};
        return DISP_E_EXCEPTION;
    }

    // Every failure of a call that is not the object's own answer.
    HRESULT MapFailure(int r, const SdBusError& error, ExceptionInfo& info)
    {
        const std::string name = error.Name();
        // Without an error name no error reply came, and sd-bus itself failed. The errno values of
        // a broken connection mean that the server is gone; others, such as -ENOMEM, are reported
        // as E_FAIL.
        if (name.empty()) {
            if (r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE || r == -ESHUTDOWN) {
                return Disconnected(info, "ended or left the bus without answering the call (" +
                                              ErrnoText(r) + ")");
            }
            return Failure(info, ErrnoText(r));
        }
        const std::string detail = name + (error.Message().empty() ? "" : ": " + error.Message());
        info = ExceptionInfo{};
        info.source = "D-Bus";
        if (StartsWith(name, kDispatchExceptionError)) {
            // The object itself raised this, so the source is the server's name; for transport
            // errors it stays "D-Bus".
            info.source = m_busName;
            info.description = error.Message();
            const std::string suffix = name.substr(std::strlen(kDispatchExceptionError));
            info.scode = 0;
            // The code is the tail of the error name, ".E" and eight hex digits, ten characters in
            // all: ".E80020009" gives 0x80020009. A tail of any other form leaves scode at 0, and
            // the description alone tells what happened.
            if (StartsWith(suffix, ".E") && suffix.size() == 10) {
                char* end = nullptr;
                const unsigned long code = std::strtoul(suffix.c_str() + 2, &end, 16);
                // strtoul stops at the first character that is not a hex digit, so ".E8002000G" is
                // refused here although its length is right.
                if (*end == '\0') {
                    info.scode = static_cast<SCODE>(code);
                }
            }
            return DISP_E_EXCEPTION;
        }
        if (name == "org.freedesktop.DBus.Error.NoReply") {
            // The time limit was ruled out in Call, so what is left is a server that went away
            // with the call unanswered.
            return Disconnected(info, "ended or left the bus without answering the call (" +
                                          detail + ")");
        }
        if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
            return Disconnected(info, "is no longer on the bus (" + detail + ")");
        }
        if (name == "org.freedesktop.DBus.Error.Disconnected" && m_peer) {
            // On a peer connection this can only be the server's end. Without a peer the same
            // error name means that the session bus is lost, and the text below says so without
            // blaming the server.
            return Disconnected(info, "ended or left the bus without answering the call (" +
                                          detail + ")");
        }
        if (name == "org.freedesktop.DBus.Error.Disconnected") {
            info.scode = RPC_E_DISCONNECTED;
            info.description = "The connection to the session bus is lost (" + detail + ")";
            return DISP_E_EXCEPTION;
        }
        if (name == "org.freedesktop.DBus.Error.UnknownObject" ||
            name == "org.freedesktop.DBus.Error.UnknownMethod" ||
            name == "org.freedesktop.DBus.Error.UnknownInterface") {
            // The process is alive but does not serve this object. As binding does not test for
            // the object, a wrong path may first show up here.
            info.scode = CO_E_OBJNOTCONNECTED;
            info.description = "The automation server " + m_busName +
                               " has no automation object at " + m_path + " (" + detail + ")";
            return DISP_E_EXCEPTION;
        }
        return Failure(info, detail);
    }

    std::string m_owner; // the unique name of the process bound to
    // Used for messages and for the owner lookup in IsConnected; calls are addressed to m_owner.
    std::string m_busName;
    std::string m_path;
    SdBusPtr m_peer; // null: the calls go over the calling thread's bus connection
    // Guards the limit, the handler, the match and the spin state, and keeps the peer connection
    // to one user at a time.
    std::mutex m_mutex;
    std::chrono::milliseconds m_limit{0}; // 0: no time limit
    std::function<void(const BusSignal&)> m_onSignal;
    // Declared after m_peer and m_onSignal, so it is released before both: no signal reaches a
    // handler or a connection that is already destroyed.
    SdSlotPtr m_match;
    ReplySpin m_spin; // whether and how long a peer call checks for its reply without sleeping
};

// A value that is not there reads as an empty string, so the callers need only one test for both.
std::string QueryText(const RegistryKey& key, const char* name)
{
    return key.QueryString(name).value_or(std::string());
}

// The peer address the owner offers; empty when it offers none or does not know the member.
std::string OfferedPeerAddress(sd_bus* bus, const std::string& owner, const std::string& path)
{
    // The question goes to the unique name found before, so the address comes from the process
    // being bound. Failure is not raised: servers without this member are simply called over the
    // bus.
    sd_bus_message* ask = nullptr;
    if (sd_bus_message_new_method_call(bus, &ask, owner.c_str(), path.c_str(), kDispatchInterface,
                                       kPeerAddressMember) < 0) {
        return {};
    }
    SdMessagePtr call(ask);
    SdBusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call(bus, ask, kBindTimeoutUsec, error.get(), &raw) < 0) {
        return {};
    }
    SdMessagePtr reply(raw);
    const char* address = nullptr;
    return sd_bus_message_read(raw, "s", &address) >= 0 ? address : "";
}

} // namespace

bool WaitForBusName(const std::string& busName, int timeoutMs)
{
    // The order counts: listen for the name, then look whether it is there, then wait. The return
    // value comes from a fresh lookup, not from the signal.
    std::string error;
    // A connection of its own: the name's announcement is not mixed into another caller's.
    SdBusPtr bus = OpenSessionBus(error);
    if (!bus) {
        throw COleException(CO_E_SERVER_EXEC_FAILURE,
                            "Cannot reach the D-Bus session bus: " + error);
    }
    bool appeared = false;
    // With arg0 the bus sends only changes of this one name, so other services coming and going do
    // not wake the wait.
    const std::string rule =
        "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
        "arg0='" +
        busName + "'";
    sd_bus_slot* raw = nullptr;
    // NameOwnerChanged also comes when a name is given up. The flag therefore only says that
    // something changed, and the lookup at the end decides.
    const auto seen = [](sd_bus_message*, void* userdata, sd_bus_error*) {
        *static_cast<bool*>(userdata) = true;
        return 0;
    };
    // The name stands between quotes in the rule, so it must be a valid one before the rule is
    // used; an invalid name gives false, not an exception.
    if (!IsValidBusName(busName) ||
        sd_bus_add_match(bus.get(), &raw, rule.c_str(), seen, &appeared) < 0) {
        return false;
    }
    SdSlotPtr slot(raw);
    // Asked after the match is armed: a name that appears in between is not missed.
    if (HasOwner(bus.get(), busName)) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!appeared) {
        const int r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) {
            return false;
        }
        // Everything that has arrived is worked off before the time is looked at, so an
        // announcement already received still counts at the deadline.
        if (r > 0) {
            continue;
        }
        // Worked out anew in each round: with 5000 ms allowed and a wake-up after 2000 ms, the
        // next wait lasts at most 3000 ms.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        sd_bus_wait(bus.get(), static_cast<std::uint64_t>(left.count()));
    }
    return HasOwner(bus.get(), busName);
}

// Does not start a server, and raises when the name has no owner. Any failure on the way to the
// peer socket leaves `peer` null, and the proxy then works over the bus.
std::shared_ptr<IDispatch> BindBusObject(const std::string& busName, const std::string& objectPath)
{
    if (!IsValidBusName(busName) || !IsValidObjectPath(objectPath)) {
        throw COleException(CO_E_CLASSSTRING, "Not a valid bus name and object path: \"" + busName +
                                                  "\" \"" + objectPath + "\"");
    }
    sd_bus* bus = ThreadBus();
    const std::string owner = NameOwner(bus, busName);
    if (owner.empty()) {
        throw COleException(RPC_E_DISCONNECTED,
                            "The automation server " + busName + " is not on the bus");
    }
    SdBusPtr peer;
    const std::string address = OfferedPeerAddress(bus, owner, objectPath);
    if (IsPeerAddress(address)) {
        peer = OpenPeer(address);
    }
    return std::make_shared<BusDispatchProxy>(owner, busName, objectPath, std::move(peer));
}

// False as well for objects that are not bus proxies, such as an IDispatch implemented in this
// process.
bool CallsOverPeerConnection(const IDispatch& object)
{
    const auto* proxy = dynamic_cast<const BusDispatchProxy*>(&object);
    return proxy != nullptr && proxy->OverPeer();
}

// False means that the object is no bus proxy and has no signals to give; the handler is then
// dropped.
bool WatchBusSignals(IDispatch& object, std::function<void(const BusSignal&)> handler)
{
    auto* proxy = dynamic_cast<BusDispatchProxy*>(&object);
    if (proxy == nullptr) {
        return false;
    }
    proxy->Watch(std::move(handler));
    return true;
}

namespace {

// What a ProgID's registration says of its server.
struct BusRegistration {
    // The key that was opened, kept so that error texts can name it.
    std::string keyName;
    std::string busName;
    std::string objectPath;
    // May be empty: that matters only when the server is not running and has to be started.
    std::string startCommand;
};

// The ProgID's registration, checked; raises as ActivateBusObject says.
BusRegistration ReadBusRegistration(const std::string& progId)
{
    // A backslash separates registry keys, so a ProgID that contains one would lead to a different
    // key further down.
    if (progId.empty() || progId.find('\\') != std::string::npos) {
        throw COleException(CO_E_CLASSSTRING,
                            DescribeHResult(CO_E_CLASSSTRING) + " \"" + progId + "\"");
    }
    RegistryKey key;
    std::string keyName;
    const RegistryResult opened = OpenClassKey(progId, key, keyName);
    // An unknown ProgID gets its own text; a key that exists but cannot be opened is reported with
    // the registry's message.
    if (opened.status == RegistryStatus::NotFound) {
        throw COleException(CO_E_CLASSSTRING, UnregisteredClassText(progId));
    }
    if (!opened) {
        throw COleException(CO_E_CLASSSTRING, DescribeHResult(CO_E_CLASSSTRING) + " \"" + progId +
                                                  "\": " + opened.message);
    }
    const std::string busName = QueryText(key, "BusName");
    std::string objectPath = QueryText(key, "ObjectPath");
    // A registration without a path means the root object.
    if (objectPath.empty()) {
        objectPath = "/";
    }
    // The ProgID is known but its entry cannot be used, hence REGDB_E_CLASSNOTREG and not the
    // CO_E_CLASSSTRING of an unknown one.
    if (!IsValidBusName(busName)) {
        throw COleException(REGDB_E_CLASSNOTREG, DescribeHResult(REGDB_E_CLASSNOTREG) + ": " +
                                                     keyName + " has no valid \"BusName\"");
    }
    if (!IsValidObjectPath(objectPath)) {
        throw COleException(REGDB_E_CLASSNOTREG, DescribeHResult(REGDB_E_CLASSNOTREG) + ": " +
                                                     keyName + " has no valid \"ObjectPath\"");
    }
    return {keyName, busName, objectPath, QueryText(key, "StartCommand")};
}

} // namespace

// Never starts anything. A server that leaves between the check and the binding still raises, then
// as RPC_E_DISCONNECTED from BindBusObject.
std::shared_ptr<IDispatch> BindRunningBusObject(const std::string& progId)
{
    const BusRegistration server = ReadBusRegistration(progId);
    if (!HasOwner(ThreadBus(), server.busName)) {
        throw COleException(MK_E_UNAVAILABLE,
                            DescribeHResult(MK_E_UNAVAILABLE) + ": " + progId + " is not running");
    }
    return BindBusObject(server.busName, server.objectPath);
}

std::shared_ptr<IDispatch> ActivateBusObject(const std::string& progId, int startTimeoutMs,
                                             const ServerStartedNotice& started)
{
    const BusRegistration server = ReadBusRegistration(progId);
    const std::string& busName = server.busName;
    const std::string& startCommand = server.startCommand;
    const std::string& keyName = server.keyName;
    // A server that already owns the name is used as it is; the start command is not read, so a
    // faulty one does no harm then.
    if (!HasOwner(ThreadBus(), busName)) {
        const std::string failed = DescribeHResult(CO_E_SERVER_EXEC_FAILURE) + ": " + progId;
        if (startCommand.empty()) {
            throw COleException(CO_E_SERVER_EXEC_FAILURE, failed + " is not running and " +
                                                              keyName + " has no \"StartCommand\"");
        }
        std::vector<std::string> words;
        std::string error;
        int pid = 0;
        // The second step runs only when the first succeeded, so `error` holds the text of the one
        // that failed.
        if (!SplitCommandLine(startCommand, words, error) || !StartDetached(words, pid, error)) {
            throw COleException(CO_E_SERVER_EXEC_FAILURE, failed + ": " + error);
        }
        // Told before the wait, so the caller learns the process id even when the server never
        // appears on the bus.
        if (started) {
            started(progId, pid);
        }
        if (!WaitForBusName(busName, startTimeoutMs)) {
            // The seconds are cut to four characters: 5000 ms give "5.000000" and show as "5.00",
            // 12500 ms as "12.5".
            throw COleException(CO_E_SERVER_EXEC_FAILURE,
                                failed + ": the server (process " + std::to_string(pid) +
                                    ") did not appear on the bus as " + busName + " within " +
                                    std::to_string(startTimeoutMs / 1000.0).substr(0, 4) + " s");
        }
    }
    return BindBusObject(busName, server.objectPath);
}

void InstallBusActivation(ServerStartedNotice started)
{
    // The factory keeps its own copy of the notice, as it is called long after this function has
    // returned. Only RunningOnly forbids a start; every other value allows one.
    SetActivationFactory([started = std::move(started)](const std::string& progId, Activation how) {
        return how == Activation::RunningOnly
                   ? BindRunningBusObject(progId)
                   : ActivateBusObject(progId, kDefaultStartTimeoutMs, started);
    });
}

// Tries the machine-wide key first and falls back to the user's own only on AccessDenied; other
// errors are returned as they are. Afterwards `key` is open on whichever was created, and the
// values go there.
RegistryResult RegisterBusServer(const std::string& progId, const BusServerRegistration& entry)
{
    if (progId.empty() || progId.find('\\') != std::string::npos ||
        !IsValidBusName(entry.busName) || !IsValidObjectPath(entry.objectPath)) {
        return {RegistryStatus::InvalidName, "not a valid ProgID, bus name or object path: \"" +
                                                 progId + "\" \"" + entry.busName + "\" \"" +
                                                 entry.objectPath + "\""};
    }
    const std::string userPath = std::string(kUserClassesKey) + "\\" + progId;
    RegistryKey key;
    RegistryResult result = RegistryKey::Create(HKEY_CLASSES_ROOT, progId, KEY_WRITE, key);
    if (result.status == RegistryStatus::AccessDenied) {
        // A user who may not write the machine hive registers the server for themselves; their
        // clients look there first (OpenClassKey).
        const RegistryResult machine = result;
        result = RegistryKey::Create(HKEY_CURRENT_USER, userPath, KEY_WRITE, key);
        if (!result) {
            // Both attempts failed, so both reasons are given; the second alone would hide why the
            // machine key was not used.
            result.message = machine.message + "; and for this user: " + result.message;
            return result;
        }
    } else if (RegistryKey stale;
               result && RegistryKey::Open(HKEY_CURRENT_USER, userPath, KEY_READ, stale)) {
        // The machine's registration is the one; a user's own from an earlier run would hide it.
        RegistryKey::Delete(HKEY_CURRENT_USER, userPath);
    }
    if (!result) {
        return result;
    }
    // The values are written one by one and the first failure is returned, so a caller has to take
    // any failure as an incomplete registration.
    if (!(result = key.SetString("BusName", entry.busName))) {
        return result;
    }
    if (!(result = key.SetString("ObjectPath", entry.objectPath))) {
        return result;
    }
    if (!entry.startCommand.empty()) {
        result = key.SetString("StartCommand", entry.startCommand);
    }
    return result;
}

} // namespace zel
