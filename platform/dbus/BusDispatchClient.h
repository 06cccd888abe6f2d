#pragma once
// The client side of the bus transport: an IDispatch that forwards to an object published on the
// session bus, and creation by ProgID through HKEY_CLASSES_ROOT\<ProgID>, starting the server
// when its name is not on the bus. Discovery and activation use the session bus; the calls go
// over the private peer-to-peer connection that the server offers (GetPeerAddress), or over
// the bus when it offers none. Calls block the calling thread without running any event loop
// and have no time-out (a measurement may take minutes) unless the caller sets one
// (IDispatch::SetCallTimeLimit); binding waits at most 5 s for each of the server's answers.
// Failures of the transport (the server gone, no such object, no answer in time) come back as
// DISP_E_EXCEPTION with RPC_E_DISCONNECTED, CO_E_OBJNOTCONNECTED or RPC_E_TIMEOUT and a text
// that says what happened. A binding tells whether its server is still there
// (IDispatch::IsConnected) without a call. No D-Bus types in this header.
//
// The ProgID's key holds three REG_SZ values:
//   "BusName"       the server's well-known bus name, e.g. "org.zel.Document"
//   "ObjectPath"    the object's path, e.g. "/org/zel/Document"; "/" when missing
//   "StartCommand"  how to start the server, e.g. "/usr/bin/zel -Automation"; optional. Split
//                   into words (quotes and backslashes as a shell would, nothing else) and run
//                   directly, detached.
#include "platform/automation/Dispatch.h"
#include "platform/registry/RegistryHive.h"

#include "platform/automation/Variant.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {

inline constexpr int kDefaultStartTimeoutMs = 10000;

// Binds to the object that owns `busName` now (the binding follows that process, not the
// name), over the peer-to-peer connection it offers when it offers one of this user's, else
// over the bus. Raises COleException: CO_E_SERVER_EXEC_FAILURE when the bus cannot be reached,
// RPC_E_DISCONNECTED when nobody owns the name.
std::shared_ptr<IDispatch> BindBusObject(const std::string& busName, const std::string& objectPath);

// Waits until `busName` has an owner, at most `timeoutMs`, watching the bus's announcements
// (no polling). Returns whether it has one.
bool WaitForBusName(const std::string& busName, int timeoutMs);

// Reads the ProgID's registration, starts the server when its name is not on the bus, waits at
// most `startTimeoutMs` for the name, and binds. Raises COleException: CO_E_CLASSSTRING (no such
// registration), REGDB_E_CLASSNOTREG (registration without a bus name),
// CO_E_SERVER_EXEC_FAILURE (no start command, the command cannot run, the name did not appear).
// `started`, when set, hears of a server this call started (its ProgID and process id) at once,
// before the wait: the server is a fresh one and knows nothing of an earlier one's document.
using ServerStartedNotice = std::function<void(const std::string& progId, int pid)>;
std::shared_ptr<IDispatch> ActivateBusObject(const std::string& progId,
                                             int startTimeoutMs = kDefaultStartTimeoutMs,
                                             const ServerStartedNotice& started = {});

// As ActivateBusObject, but binds only to a server that is on the bus now and never starts one:
// raises COleException(MK_E_UNAVAILABLE) when nobody owns the registered bus name.
std::shared_ptr<IDispatch> BindRunningBusObject(const std::string& progId);

// Whether `object` is a binding made here that calls over a peer-to-peer connection.
bool CallsOverPeerConnection(const IDispatch& object);

// A signal of the bound object: its interface, name and arguments (basic types only; others
// are left out).
struct BusSignal {
    std::string interface;
    std::string member;
    std::vector<Variant> args;
};
// Delivers the bound object's signals to `handler` while a call through `object` waits (from
// within the call, on the caller's thread), for a client without an event loop. False when
// `object` is not a binding made here.
bool WatchBusSignals(IDispatch& object, std::function<void(const BusSignal&)> handler);

// Makes CreateDispatch use ActivateBusObject for every ProgID without an in-process class, and
// BindRunningBusObject where only a running server is asked for; `started` as
// ActivateBusObject's.
void InstallBusActivation(ServerStartedNotice started = {});

struct BusServerRegistration {
    std::string busName;
    std::string objectPath;
    std::string startCommand; // empty: not written
};

// Writes HKEY_CLASSES_ROOT\<ProgID> for a server to call at start. Fails like any registry
// write (no right to write the machine hive), and with InvalidName for a bad ProgID, bus name
// or object path.
RegistryResult RegisterBusServer(const std::string& progId, const BusServerRegistration& entry);

} // namespace zel
