#pragma once
// Publishes the document's automation object on the session bus, under one bus name and object
// path (and on the peer-to-peer connections the transport offers), in two forms made from the
// same member table: the generic dispatch interface of the automation transport
// (org.zel.Dispatch: name look-up and Invoke with variants, by-reference values handed back),
// and plain bus methods and properties (interface org.zel.Document) that busctl, gdbus or Python
// can call directly, with org.freedesktop.DBus.Introspectable describing both. The document's
// status text, the run's progress and the end of a run go out as signals of org.zel.Document.
// All calls of both forms run one at a time, in the order they arrived, on the publishing
// thread's event loop: a call that arrives while another runs waits for it. The server also
// tracks its clients, every connection that has called it, until each has gone. No Qt types in
// this header.
#include "platform/automation/DispatchTable.h"
#include "platform/dbus/BusObjectServer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zel {

inline constexpr const char* kDocumentBusName = "org.zel.Document";
inline constexpr const char* kDocumentObjectPath = "/org/zel/Document";
inline constexpr const char* kDocumentInterface = "org.zel.Document";

// The signals of org.zel.Document.
inline constexpr const char* kStatusTextSignal = "StatusText"; // (s text)
// (i position, i lower, i upper): the form's progress bar; position - lower steps of
// upper - lower are done.
inline constexpr const char* kProgressSignal = "Progress";
inline constexpr const char* kRunEndedSignal = "RunEnded"; // (b result) after Measure

class DocumentBusServer {
public:
    DocumentBusServer();
    ~DocumentBusServer();
    DocumentBusServer(const DocumentBusServer&) = delete;
    DocumentBusServer& operator=(const DocumentBusServer&) = delete;

    // A QCoreApplication must exist. False with the reason when the bus cannot be reached, a
    // name or path is not valid, or the name is owned already (another instance).
    bool Publish(std::shared_ptr<DispatchTable> object, const std::string& busName,
                 const std::string& objectPath, std::string& error);
    void Unpublish();

    // `arrived` runs when a new client makes its first call, `gone` when the last known client
    // has left the bus (also while a call is still being answered).
    void SetClientHandlers(std::function<void()> arrived, std::function<void()> gone);
    std::size_t ClientCount() const;

    // Signals; nothing while unpublished. Repeats of the same status text or progress are sent
    // once.
    void EmitStatusText(const std::string& text);
    // Calls wait unanswered while held (a run of the window is under way).
    void HoldCalls(bool hold);
    void EmitProgress(int position, int lower, int upper);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zel
