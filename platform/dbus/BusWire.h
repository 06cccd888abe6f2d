#pragma once
// Names shared by both ends of the bus transport: the dispatch interface, its members and error
// names, and validity checks of bus names and object paths.
#include <string>

namespace zel {

inline constexpr const char* kDispatchInterface = "org.zel.Dispatch";
// The member of the dispatch interface that offers the server's peer-to-peer address: a D-Bus
// address "unix:path=..." of a socket only this user can connect to, or empty (calls stay on
// the bus). Servers from before the peer connections do not have it.
inline constexpr const char* kPeerAddressMember = "GetPeerAddress";
// A server exception; the error's text is the server's description. The name may go on with
// ".E" and the exception's status code in eight hexadecimal digits.
inline constexpr const char* kDispatchExceptionError = "org.zel.Dispatch.Exception";

// Well-known bus names ("org.zel.Bench", not ":1.42") and object paths ("/", "/org/zel/Bench").
bool IsValidBusName(const std::string& name);
bool IsValidObjectPath(const std::string& path);

} // namespace zel
