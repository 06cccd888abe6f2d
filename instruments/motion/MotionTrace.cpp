/*
 * Turns trace texts into single escaped lines on standard error, or drops them. DefaultMotionTrace
 * reads the environment at each call and returns one of two hooks; the writing hook strips one
 * line feed, escapes the rest and flushes.
 */
#include "instruments/motion/MotionTrace.h"

#include <cstdio>
#include <cstdlib>

namespace zel {

std::string EscapeControlCharacters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where plain char is signed, byte 0xE9 would be -23 and print as \xffffffe9. As unsigned
        // it is 233, prints as \xe9 and fits hex: four characters and the terminator.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7F) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}

bool TraceSelectsMotion(const char* zelTrace)
{
    return zelTrace != nullptr && std::string_view(zelTrace).find("motion") != std::string::npos;
}

void WriteMotionTraceLine(const std::string& text)
{
    std::string_view body = text;
    if (!body.empty() && body.back() == '\n') {
        body.remove_suffix(1);
    }
    const std::string line = "motion: " + EscapeControlCharacters(body) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

MotionTraceHook DefaultMotionTrace()
{
    if (TraceSelectsMotion(std::getenv("ZEL_TRACE"))) {
        return WriteMotionTraceLine;
    }
    return [](const std::string&) {};
}

} // namespace zel
