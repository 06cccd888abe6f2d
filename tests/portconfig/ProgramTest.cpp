/*
 * Starts the obconfig program once per table row and checks its exit code and a piece of its
 * output. RunProgram gathers standard output and standard error in one text, so a row need not say
 * which stream carries its message. The rows expect 0 for an answered request, 1 for a missing or
 * unreachable display and 2 for a refused argument.
 */
#include "tests/platform/registry/TempRegistryFolder.h"
#include "tests/portconfig/RunProgram.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

// The program's command line and its start without a display; nothing here opens a window.
TEST(ObconfigProgram, CommandLineAndMissingDisplay)
{
    const test::TempRegistryFolder registry; // the hives the program sees
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    // QT_QPA_PLATFORM goes too, since an inherited value such as offscreen would let Qt start with
    // no display.
    const std::string noDisplay[] = {
        "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    // env replaces itself with the program, so the code RunProgram returns is the program's own.
    const auto without = [&noDisplay](std::vector<std::string> tail) {
        std::vector<std::string> args(std::begin(noDisplay), std::end(noDisplay));
        args.push_back(ZEL_TEST_OBCONFIG);
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    const Case cases[] = {
        {without({"--help"}), 0, "Usage: obconfig"},
        {without({}), 1, "there is no display"},
        {without({"--env", "DISPLAY=:9931"}), 1, "the display \":9931\" cannot be reached"},
        {without({"--env", "LD_PRELOAD=/tmp/x.so"}), 2, "LD_PRELOAD cannot be handed over"},
        {without({"--env", "ZEL_REGISTRY_DIR=relative"}), 2, "must be an absolute path"},
        {without({"--elevated"}), 2, "unknown argument"},
        {without({"--version"}), 0, "obconfig (Zel) "},
        {without({"--show"}), 0, "Ports:\n  None\n"},
        {without({"--port"}), 2, "--port needs a value"},
        {without({"--port", "COM99999"}), 2, "COM99999 is not a port of this machine"},
    };
    for (const Case& c : cases) {
        // RunProgram appends to the text, so each row starts with an empty one.
        std::string output;
        EXPECT_EQ(test::RunProgram(c.args, output), c.code) << c.args.back() << "\n" << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
}

} // namespace
} // namespace zel
