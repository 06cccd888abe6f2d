/*
 * Shows a last message through the registered sink, falls back to standard error, then ends the
 * process; the sink pointer is atomic, so registration and exit may happen on different threads.
 */
#include "platform/core/FatalExit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zel {

namespace {

std::atomic<MessageSink*> g_fatalSink{nullptr};

} // namespace

void SetFatalExitSink(MessageSink* sink)
{
    g_fatalSink.store(sink);
}

void FatalExit(const char* text, int exitCode)
{
    bool shown = false;
    if (MessageSink* sink = g_fatalSink.load()) {
        // Out of memory, building the message text may itself fail.
        try {
            sink->ShowMessage(text, MB_ICONERROR);
            // Reached only if ShowMessage returned; after a throw the text still goes to standard
            // error.
            shown = true;
        } catch (...) {
        }
    }
    if (!shown) {
        std::fputs("zel error: ", stderr);
        std::fputs(text, stderr);
        std::fputs("\n", stderr);
    }
    // _Exit need not flush stdio buffers, so pending output of all streams is written first.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace zel
