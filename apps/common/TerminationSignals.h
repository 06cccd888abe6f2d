#pragma once
// SIGTERM, SIGINT and SIGHUP end a program's Qt event loop cleanly: the handler only writes a
// byte into a self-pipe, and the loop reads it through a socket notifier and quits. SIGPIPE is
// ignored, so a vanished peer is an error return and not the end of the program.
#include <QSocketNotifier>

#include <memory>

namespace zel {

// Installs the handlers; false when the pipe cannot be made. Call once, before the loop runs.
bool InstallTerminationSignals();

// From now on a termination signal quits every running event loop, a dialog's included, and
// keeps any later one from running; keep the notifier as long as the program runs. Make it
// before anything can show a dialog, so that a start that asks something still ends on SIGTERM.
std::unique_ptr<QSocketNotifier> QuitOnTerminationSignals();

// Whether a termination signal has arrived: a start that ends early checks it before its loop.
bool TerminationSignalled();

} // namespace zel
