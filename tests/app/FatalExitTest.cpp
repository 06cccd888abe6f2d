/*
 * Runs FatalExit inside gtest death tests, since the call ends the process; the tests check the
 * child's exit code and match its standard error against a pattern. They cover the three routes a
 * message can take: no sink, a sink that echoes it, and a sink that throws. Sinks are registered
 * inside the death statement, so the registration and the stack object behind it belong to the
 * child.
 */
#include "platform/core/FatalExit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>

namespace zel {
namespace {

// Writes what it is shown to standard error, so the parent of a death test can see it.
class EchoingSink final : public MessageSink {
public:
    int ShowMessage(const std::string& text, unsigned type) override
    {
        std::fprintf(stderr, "box %#x [%s]\n", type, text.c_str());
        return 0;
    }
};

class ThrowingSink final : public MessageSink {
public:
    int ShowMessage(const std::string&, unsigned) override { throw std::bad_alloc(); }
};

TEST(FatalExit, WithoutASinkWritesStandardErrorAndExitsWithOne)
{
    SetFatalExitSink(nullptr);
    EXPECT_EXIT(FatalExit("Not enough memory to run the program"), ::testing::ExitedWithCode(1),
                "zel error: Not enough memory to run the program\n");
}

TEST(FatalExit, ShowsTheTextThroughTheRegisteredSinkWithTheGivenCode)
{
    // The last argument is a regular expression, hence the escaped brackets; 0x10 is the value of
    // MB_ICONERROR.
    EXPECT_EXIT(
        {
            EchoingSink sink;
            SetFatalExitSink(&sink);
            FatalExit("The program doesn't have enough memory to run !", 3);
        },
        ::testing::ExitedWithCode(3),
        "box 0x10 \\[The program doesn't have enough memory to run !\\]");
}

TEST(FatalExit, ASinkThatFailsFallsBackToStandardError)
{
    EXPECT_EXIT(
        {
            ThrowingSink sink;
            SetFatalExitSink(&sink);
            FatalExit("Not enough memory to run the program");
        },
        ::testing::ExitedWithCode(1), "zel error: Not enough memory to run the program");
}

} // namespace
} // namespace zel
