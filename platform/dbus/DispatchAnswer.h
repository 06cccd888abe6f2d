#pragma once
// The server side of the generic dispatch interface on the bus: one incoming GetIDsOfNames or
// Invoke message answered on an IDispatch object, with by-reference results handed back and a
// server exception turned into the interface's error. For the Qt front ends that serve objects.
#include "platform/automation/AutomationTypes.h"
#include "platform/automation/Dispatch.h"

#include <QDBusMessage>
#include <QString>

#include <string>

namespace zel {

// The reply to `message`, a call of GetIDsOfNames (s) or Invoke (iqay) on `object`. Malformed
// calls get InvalidArgs; exceptions escaping the object become the dispatch exception error.
QDBusMessage AnswerDispatchMessage(IDispatch& object, const QDBusMessage& message);

// The bus error name that carries a server exception's code.
QString DispatchExceptionErrorName(SCODE scode);

// An org.freedesktop.DBus.Error.InvalidArgs reply with `text`.
QDBusMessage InvalidArgsReply(const QDBusMessage& message, const std::string& text);

} // namespace zel
