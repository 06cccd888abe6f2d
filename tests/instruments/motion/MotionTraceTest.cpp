/*
 * Checks the motion trace from the inside out: how text is escaped, which ZEL_TRACE values select
 * it, and what the default hook then writes to stderr. The last test changes the process
 * environment and puts the earlier value back.
 */
#include "instruments/motion/MotionTrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zel {
namespace {

TEST(MotionTrace, EscapesControlCharacters)
{
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"Y 1220\rX\r", "Y 1220\\rX\\r"},
        {"a\nb\tc", "a\\nb\\tc"},
        {"back\\slash", "back\\\\slash"},
        {"\0\x1b\x7f\xff"s, "\\x00\\x1b\\x7f\\xff"},
        {"Read:\"B 00004\", dRead = 7", "Read:\"B 00004\", dRead = 7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.escaped, EscapeControlCharacters(c.text));
    }
}

TEST(MotionTrace, SelectedByZelTrace)
{
    const struct {
        const char* value;
        bool selected;
    } cases[] = {
        {nullptr, false},          {"", false}, {"profiler", false}, {"motion", true},
        {"profiler,motion", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.selected, TraceSelectsMotion(c.value)) << (c.value ? c.value : "(unset)");
    }
}

TEST(MotionTrace, DefaultHookWritesEscapedLinesOnlyWhenSelected)
{
    const char* saved = std::getenv("ZEL_TRACE");
    // Copied, because setenv and unsetenv may invalidate the pointer that getenv returned.
    const std::string previous = saved ? saved : "";

    setenv("ZEL_TRACE", "motion", 1);
    MotionTraceHook on = DefaultMotionTrace();
    // Both hooks are called after this point, so the first one must remember the choice from when
    // it was made.
    unsetenv("ZEL_TRACE");
    MotionTraceHook off = DefaultMotionTrace();

    testing::internal::CaptureStderr();
    on("Wrote:\"? P\r\"\n");
    on("GoPosition return FALSE (3)");
    off("Wrote:\"? P\r\"\n");
    const std::string written = testing::internal::GetCapturedStderr();

    if (saved) {
        setenv("ZEL_TRACE", previous.c_str(), 1);
    }
    // Each message gives exactly one line, whether or not it came with a final newline, while the
    // \r inside is escaped.
    EXPECT_EQ("motion: Wrote:\"? P\\r\"\nmotion: GoPosition return FALSE (3)\n", written);
}

} // namespace
} // namespace zel
