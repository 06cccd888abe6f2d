/*
 * Checks bus names and object paths against the D-Bus naming rules before they are handed to
 * sd-bus; both checks work on plain ASCII characters and report only yes or no.
 */
#include "platform/dbus/BusWire.h"

namespace zel {

namespace {

bool IsNameChar(char c, bool allowDash)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           (allowDash && c == '-');
}

} // namespace

bool IsValidBusName(const std::string& name)
{
    // A leading colon marks a unique name, which the bus assigns itself and nobody can request.
    if (name.empty() || name.size() > 255 || name.front() == '.' || name.front() == ':') {
        return false;
    }
    int elements = 0;
    std::size_t start = 0;
    // The `<=` catches a trailing dot: for "a." the second round starts at 2, finds an empty
    // element and refuses it.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('.', start), name.size());
        if (end == start || (name[start] >= '0' && name[start] <= '9')) {
            return false;
        }
        for (std::size_t i = start; i < end; ++i) {
            if (!IsNameChar(name[i], true)) {
                return false;
            }
        }
        ++elements;
        start = end + 1;
    }
    return elements >= 2;
}

bool IsValidObjectPath(const std::string& path)
{
    if (path == "/") {
        return true;
    }
    if (path.size() < 2 || path.front() != '/' || path.back() == '/') {
        return false;
    }
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/') {
            // Refuses empty elements, as in "/a//b". A dash, allowed in bus names, is not allowed
            // in a path.
            if (path[i - 1] == '/') {
                return false;
            }
        } else if (!IsNameChar(path[i], false)) {
            return false;
        }
    }
    return true;
}

} // namespace zel
