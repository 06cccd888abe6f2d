/*
 * Writes a message to standard error as one line prefix and text, flushed at once.
 */
#include "platform/core/MessageSink.h"

#include <cstdio>

namespace zel {

int StderrMessageSink::ShowMessage(const std::string& text, unsigned type)
{
    const char* kind = "message";
    // The mask keeps only the icon bits, so a type of 0x31 still counts as a warning.
    switch (type & 0xF0u) {
    case MB_ICONERROR:
        kind = "error";
        break;
    case MB_ICONWARNING:
        kind = "warning";
        break;
    case MB_ICONINFORMATION:
        kind = "information";
        break;
    default:
        break;
    }
    // Adds a newline only where the text lacks one; empty text gets one too, and the check for it
    // keeps back() valid.
    std::fprintf(stderr, "zel %s: %s%s", kind, text.c_str(),
                 (!text.empty() && text.back() == '\n') ? "" : "\n");
    std::fflush(stderr);
    return 0;
}

} // namespace zel
