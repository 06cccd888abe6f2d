#pragma once
// The motion link's diagnostic trace: one hook receives its failure texts and its "Wrote:" and
// "Read:" lines. By default it writes nothing; with "motion" in the environment variable
// ZEL_TRACE it writes each line to standard error with control characters escaped.
#include <functional>
#include <string>
#include <string_view>

namespace zel {

// Receives one trace text as the link formats it, control characters and line end included.
using MotionTraceHook = std::function<void(const std::string& text)>;

// C escapes for \r, \n, \t and the backslash, \xNN for every other byte outside printable ASCII.
std::string EscapeControlCharacters(std::string_view text);

// True when the value of ZEL_TRACE (null when unset) names the motion link.
bool TraceSelectsMotion(const char* zelTrace);

// Writes `text` to standard error as one escaped line (one trailing line feed is the line end,
// not part of the text).
void WriteMotionTraceLine(const std::string& text);

// The hook the link starts with: WriteMotionTraceLine when ZEL_TRACE names the motion link at
// the time of the call, otherwise a hook that discards.
MotionTraceHook DefaultMotionTrace();

} // namespace zel
