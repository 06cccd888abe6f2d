#pragma once
// One D-Bus interface of a served object, described for sd-bus: methods with their argument
// signatures and names, properties, signals. sd-bus checks incoming signatures against it and
// answers org.freedesktop.DBus.Introspectable from it. Keeps every text the table points to.
#include <systemd/sd-bus.h>

#include <deque>
#include <string>
#include <vector>

namespace zel {

class BusInterface {
public:
    explicit BusInterface(std::string name);
    BusInterface(const BusInterface&) = delete;
    BusInterface& operator=(const BusInterface&) = delete;

    // `handler` null: the call waits in the server's run queue (BusObjectServer). Names may be
    // fewer than the signature's arguments (sd-bus then names none).
    void Method(const std::string& member, const std::string& in, const std::string& out,
                const std::vector<std::string>& inNames, const std::vector<std::string>& outNames,
                sd_bus_message_handler_t handler = nullptr);
    // Get and Set of a property are answered in the run queue as well.
    void Property(const std::string& member, const std::string& signature, bool writable);
    void Signal(const std::string& member, const std::string& signature,
                const std::vector<std::string>& names);

    const std::string& Name() const { return m_name; }
    bool HasMethod(const std::string& member) const;
    bool HasProperties() const { return m_properties; }
    // The finished table; `queued` becomes the handler of the methods without one of their own.
    const sd_bus_vtable* Vtable(sd_bus_message_handler_t queued);

private:
    const char* Keep(std::string text);

    std::string m_name;
    std::deque<std::string> m_texts;
    std::vector<std::string> m_methods;
    std::vector<sd_bus_vtable> m_table;
    bool m_properties = false;
    bool m_finished = false;
};

} // namespace zel
