#pragma once
// Names shared by both ends of the bus transport: the dispatch interface, its error names, and
// validity checks of bus names and object paths.
#include <string>

namespace zel {

inline constexpr const char* kDispatchInterface = "org.zel.Dispatch";
// A server exception; the error's text is the server's description. The name may go on with
// ".E" and the exception's status code in eight hexadecimal digits.
inline constexpr const char* kDispatchExceptionError = "org.zel.Dispatch.Exception";

// Well-known bus names ("org.zel.Bench", not ":1.42") and object paths ("/", "/org/zel/Bench").
bool IsValidBusName(const std::string& name);
bool IsValidObjectPath(const std::string& path);

} // namespace zel
