#pragma once
// SIGTERM, SIGINT and SIGHUP end a program's Qt event loop cleanly: the handler only writes a
// byte into a self-pipe, and the loop reads it through a socket notifier and quits. SIGPIPE is
// ignored, so a vanished peer is an error return and not the end of the program.
#include <QSocketNotifier>

#include <memory>

namespace zel {

// Installs the handlers; false when the pipe cannot be made. Call once, before the loop runs.
bool InstallTerminationSignals();

// From now on a termination signal quits the running event loop; keep the notifier as long as
// the loop runs.
std::unique_ptr<QSocketNotifier> QuitOnTerminationSignals();

} // namespace zel
