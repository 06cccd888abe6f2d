/*
 * Builds the sd-bus table of one interface at run time. Method, Property and Signal append entries
 * whose text pointers lead into strings kept by this object; Vtable then fills in the missing
 * method handlers and closes the table. Members have to be added before the first Vtable call, and
 * the object has to outlive the connections using the table, since sd-bus keeps pointers into it.
 */
#include "platform/dbus/BusInterface.h"

namespace zel {

namespace {

// sd-bus's names: each followed by a NUL, the inputs' and then the outputs'; all or none.
std::string Names(const std::vector<std::string>& names, std::size_t count)
{
    // A list that is too short or too long is dropped as a whole, so that no name lands on the
    // wrong argument.
    if (names.size() != count) {
        return {};
    }
    std::string text;
    for (const std::string& n : names) {
        text += n;
        text.push_back('\0');
    }
    return text;
}

// The end of the single complete type that starts at `at`.
std::size_t SkipType(const std::string& signature, std::size_t at)
{
    if (at >= signature.size()) {
        return at;
    }
    const char c = signature[at];
    // An array is one type together with its element: for "a{sv}" this goes on to the brace at 1,
    // and the result is 5. So "sa{sv}i" counts as three arguments.
    if (c == 'a') {
        return SkipType(signature, at + 1);
    }
    if (c == '(' || c == '{') {
        const char close = c == '(' ? ')' : '}';
        ++at;
        // Without a closing bracket the loop stops at the end of the text, and the result lies one
        // past it, which ends CountArguments as well.
        while (at < signature.size() && signature[at] != close) {
            at = SkipType(signature, at);
        }
        return at + 1;
    }
    return at + 1;
}

std::size_t CountArguments(const std::string& signature)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < signature.size(); at = SkipType(signature, at)) {
        ++count;
    }
    return count;
}

// The entry needs a getter: with a null one sd-bus would read the value directly from the userdata
// memory. Calls for served properties are taken by the server's Intercept before they get here.
int RefuseProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message*, void*,
                   sd_bus_error* error)
{
    return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "answered by the run queue");
}

int RefusePropertySet(sd_bus*, const char*, const char*, const char*, sd_bus_message*, void*,
                      sd_bus_error* error)
{
    return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "answered by the run queue");
}

} // namespace

BusInterface::BusInterface(std::string name) : m_name(std::move(name))
{
    m_table.push_back(SD_BUS_VTABLE_START(0));
}

const char* BusInterface::Keep(std::string text)
{
    // A deque does not move its elements when it grows at the end, so pointers handed out earlier
    // stay valid.
    m_texts.push_back(std::move(text));
    return m_texts.back().c_str();
}

void BusInterface::Method(const std::string& member, const std::string& in, const std::string& out,
                          const std::vector<std::string>& inNames,
                          const std::vector<std::string>& outNames,
                          sd_bus_message_handler_t handler)
{
    std::string names = Names(inNames, CountArguments(in));
    std::string outText = Names(outNames, CountArguments(out));
    // Inputs and outputs share one list, so if either side lacks its names both are dropped. With
    // in "sv" and a single name, the names of the outputs go too.
    if (names.empty() != in.empty() || outText.empty() != out.empty()) {
        names.clear();
        outText.clear();
    }
    m_methods.push_back(member);
    const char* namesText = nullptr;
    if (!names.empty() || !outText.empty()) {
        m_texts.push_back(names + outText);
        namesText = m_texts.back().data();
    }
    sd_bus_vtable entry = SD_BUS_METHOD_WITH_NAMES_OFFSET(Keep(member), Keep(in), "", Keep(out), "",
                                                          handler, 0, SD_BUS_VTABLE_UNPRIVILEGED);
    // Set after the macro, which joins its name arguments as string literals and cannot take text
    // built at run time.
    entry.x.method.names = namesText;
    m_table.push_back(entry);
}

void BusInterface::Property(const std::string& member, const std::string& signature, bool writable)
{
    m_properties = true;
    if (writable) {
        m_table.push_back(SD_BUS_WRITABLE_PROPERTY(Keep(member), Keep(signature), RefuseProperty,
                                                   RefusePropertySet, 0,
                                                   SD_BUS_VTABLE_UNPRIVILEGED));
    } else {
        m_table.push_back(SD_BUS_PROPERTY(Keep(member), Keep(signature), RefuseProperty, 0, 0));
    }
}

void BusInterface::Signal(const std::string& member, const std::string& signature,
                          const std::vector<std::string>& names)
{
    std::string text = Names(names, CountArguments(signature));
    sd_bus_vtable entry = SD_BUS_SIGNAL(Keep(member), Keep(signature), 0);
    if (!text.empty()) {
        m_texts.push_back(std::move(text));
        entry.x.signal.names = m_texts.back().data();
    }
    m_table.push_back(entry);
}

bool BusInterface::HasMethod(const std::string& member) const
{
    for (const std::string& m : m_methods) {
        if (m == member) {
            return true;
        }
    }
    return false;
}

const sd_bus_vtable* BusInterface::Vtable(sd_bus_message_handler_t queued)
{
    // The table is closed once and then shared by the bus and every peer connection; the `queued`
    // of a later call is ignored.
    if (!m_finished) {
        for (sd_bus_vtable& entry : m_table) {
            if (entry.type == _SD_BUS_VTABLE_METHOD && entry.x.method.handler == nullptr) {
                entry.x.method.handler = queued;
            }
        }
        m_table.push_back(SD_BUS_VTABLE_END);
        m_finished = true;
    }
    return m_table.data();
}

} // namespace zel
