#pragma once
// The last words of a process that cannot go on (memory exhausted): the text goes to the
// registered message sink, or to standard error when none is registered or the sink fails,
// and the process ends at once without running further clean-up.
#include "platform/core/MessageSink.h"

namespace zel {

// Registers the sink that shows the fatal text (the main window's box); null: standard error.
// The sink must stay alive until it is unregistered.
void SetFatalExitSink(MessageSink* sink);

// Shows `text` with the error icon and ends the process with `exitCode`.
[[noreturn]] void FatalExit(const char* text, int exitCode = 1);

} // namespace zel
