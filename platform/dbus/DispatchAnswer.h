#pragma once
// The server side of the generic dispatch interface org.zel.Dispatch: its table (name look-up,
// Invoke with the variant codec's bytes, and the offer of a peer-to-peer address), and the
// answer to one GetIDsOfNames or Invoke call on an IDispatch object, with by-reference results
// handed back and a server exception turned into the interface's error.
#include "platform/automation/AutomationTypes.h"
#include "platform/automation/Dispatch.h"
#include "platform/dbus/BusInterface.h"

#include <systemd/sd-bus.h>

#include <string>

namespace zel {

// GetIDsOfNames (s → ii), Invoke (iqay → iuay) through the run queue; GetPeerAddress (→ s)
// answered at once.
void DescribeDispatchInterface(BusInterface& into);

// Replies to `call`, a GetIDsOfNames or Invoke. Malformed calls get InvalidArgs; exceptions
// escaping the object become the dispatch exception error.
void AnswerDispatchCall(IDispatch& object, sd_bus_message* call);

// The bus error name that carries a server exception's code.
std::string DispatchExceptionErrorName(SCODE scode);

} // namespace zel
