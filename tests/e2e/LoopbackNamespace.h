#pragma once
// A network namespace of the calling process's own, whose loopback carries the given extra
// addresses: GigE Vision cameras of the tests (each on an address of its own) are seen by this
// process and its children only.
#include <string>
#include <vector>

namespace zel::test {

// Enters a new network namespace (in a user namespace of its own when not run as root), brings
// its loopback up and adds each address (/8) to it. False with the reason.
bool EnterLoopbackNamespace(const std::vector<std::string>& addresses, std::string& why);

} // namespace zel::test
