/*
 * Checks how the port configuration gets administrator rights through pkexec: whether the process
 * already has them, which program to start, which variables go on the command line and which of
 * them the started copy accepts. Those functions receive the environment and the file check as
 * arguments, so tables of cases can drive them without touching the real system. The last test
 * runs the whole path through the dialog, with a launcher that records the command and lets the
 * test decide how pkexec ends.
 */
#include "tests/portconfig/PortDialogRig.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using test::PortDialogRig;
using Args = std::vector<std::string>;
using Environment = std::map<std::string, std::string>;

EnvironmentLookup Lookup(const Environment& environment)
{
    // The map is captured by copy, because callers pass temporaries that are gone before the
    // lookup is used. A missing name gives nullopt, which stays distinct from a variable that is
    // set but empty.
    return [environment](const std::string& name) -> std::optional<std::string> {
        auto it = environment.find(name);
        return it != environment.end() ? std::optional<std::string>(it->second) : std::nullopt;
    };
}

TEST(Elevation, AFailedQueryCountsAsNotElevated)
{
    EXPECT_TRUE(IsProcessElevated([] { return std::optional<bool>(true); }));
    EXPECT_FALSE(IsProcessElevated([] { return std::optional<bool>(false); }));
    // A query without an answer, and no query at all on the next line, both count as not elevated.
    EXPECT_FALSE(IsProcessElevated([] { return std::optional<bool>(); }));
    EXPECT_FALSE(IsProcessElevated({}));
}

TEST(Elevation, TheProgramToStart)
{
    struct Case {
        const char* running;
        const char* dataHome;
        const char* chosen;
    };
    const char* installed = "/usr/local/bin/obconfig";
    // A program inside the user's data folder is replaced by the installed one, with or without a
    // trailing slash on the folder. "/home/ann/.local/shared" begins with the same characters as
    // the data folder but is another folder, so a plain text prefix test would go wrong there.
    // With an empty data folder nothing counts as inside it.
    const Case cases[] = {
        {"/opt/zel/bin/obconfig", "/home/ann/.local/share", "/opt/zel/bin/obconfig"},
        {"/home/ann/.local/share/zel/obconfig", "/home/ann/.local/share", installed},
        {"/home/ann/.local/share/zel/obconfig", "/home/ann/.local/share/", installed},
        {"/home/ann/.local/share", "/home/ann/.local/share", installed},
        // Only whole folder names count.
        {"/home/ann/.local/shared/obconfig", "/home/ann/.local/share",
         "/home/ann/.local/shared/obconfig"},
        {"/home/ann/build/obconfig", "", "/home/ann/build/obconfig"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseRelaunchProgram(c.running, c.dataHome, installed), c.chosen) << c.running;
    }
    EXPECT_EQ(UserDataHome(Lookup({{"XDG_DATA_HOME", "/data/ann"}, {"HOME", "/home/ann"}})),
              "/data/ann");
    EXPECT_EQ(UserDataHome(Lookup({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/ann"}})),
              "/home/ann/.local/share");
    // With neither variable set the result is empty, the same input as in the last row of the
    // table above.
    EXPECT_EQ(UserDataHome(Lookup({})), "");
}

TEST(Elevation, TheCommandLineCarriesOnlyWhatReachesTheDisplay)
{
    struct Case {
        const char* what;
        Environment environment;
        // This is the answer of the faked file check, whatever path it is asked about.
        bool homeAuthorityExists;
        Args expected;
    };
    const std::string p = "/usr/local/bin/obconfig";
    // Each variable travels as two arguments, "--env" and NAME=value. In the first row the X
    // display is chosen although a Wayland one is set as well, and PATH and LD_PRELOAD stay
    // behind. The Wayland socket is sent as a full path, since XDG_RUNTIME_DIR itself is not
    // handed over. A value with a line break loses its whole variable, but the command is still
    // built.
    const Case cases[] = {
        {"X display with its authority file",
         {{"DISPLAY", ":1"},
          {"XAUTHORITY", "/run/user/1000/xauth"},
          {"WAYLAND_DISPLAY", "wayland-0"},
          {"XDG_RUNTIME_DIR", "/run/user/1000"},
          {"HOME", "/home/ann"},
          {"PATH", "/evil"},
          {"LD_PRELOAD", "/tmp/x.so"}},
         false,
         {"pkexec", p, "--env", "DISPLAY=:1", "--env", "XAUTHORITY=/run/user/1000/xauth"}},
        {"X display, authority in the home folder",
         {{"DISPLAY", ":0"}, {"HOME", "/home/ann"}},
         true,
         {"pkexec", p, "--env", "DISPLAY=:0", "--env", "XAUTHORITY=/home/ann/.Xauthority"}},
        {"X display without an authority file",
         {{"DISPLAY", ":0"}, {"HOME", "/home/ann"}},
         false,
         {"pkexec", p, "--env", "DISPLAY=:0"}},
        {"Wayland socket resolved in the runtime folder",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
         false,
         {"pkexec", p, "--env", "WAYLAND_DISPLAY=/run/user/1000/wayland-0"}},
        {"moved hives",
         {{"DISPLAY", ":99"}, {"ZEL_REGISTRY_DIR", "/tmp/hives"}},
         false,
         {"pkexec", p, "--env", "DISPLAY=:99", "--env", "ZEL_REGISTRY_DIR=/tmp/hives"}},
        {"a value with a control character is left out",
         {{"DISPLAY", ":0\n--help"}},
         false,
         {"pkexec", p}},
    };
    for (const Case& c : cases) {
        const bool exists = c.homeAuthorityExists;
        EXPECT_EQ(ElevationCommand(p, Lookup(c.environment),
                                   [exists](const std::string&) { return exists; }),
                  c.expected)
            << c.what;
    }
}

TEST(Elevation, TheElevatedCopyAcceptsOnlyTheHandedOverVariables)
{
    struct Case {
        const char* assignment;
        bool accepted;
    };
    // A variable passes if its name is on the list and its value is not empty and has no control
    // character. XAUTHORITY and ZEL_REGISTRY_DIR must also be absolute paths, while
    // WAYLAND_DISPLAY may be a bare name. "DISPLAY" without an equals sign is no assignment at
    // all.
    const Case cases[] = {
        {"DISPLAY=:0", true},
        {"XAUTHORITY=/home/ann/.Xauthority", true},
        {"WAYLAND_DISPLAY=/run/user/1000/wayland-0", true},
        {"WAYLAND_DISPLAY=wayland-0", true},
        {"ZEL_REGISTRY_DIR=/tmp/hives", true},
        {"ZEL_REGISTRY_DIR=hives", false},
        {"XAUTHORITY=../x", false},
        {"LD_PRELOAD=/tmp/x.so", false},
        {"PATH=/tmp", false},
        {"DISPLAY=", false},
        {"DISPLAY", false},
        {"DISPLAY=:0\x1b", false},
    };
    for (const Case& c : cases) {
        std::string name, value, error;
        EXPECT_EQ(ParseHandedOverVariable(c.assignment, name, value, error), c.accepted)
            << c.assignment << ": " << error;
    }
}

// The restricted dialog's Elevate: the exact command, then the dialog steps aside until pkexec
// tells whether the elevated copy ran.
TEST(Elevation, ElevateStartsPkexecAndComesBackWhenRefused)
{
    PortDialogRig rig;
    rig.WriteSerialMap({"COM2"});
    rig.WriteConfiguration(2, 9);
    COBConfigDlg& dialog =
        rig.Open(false, {{"DISPLAY", ":5"}, {"XAUTHORITY", "/x/auth"}, {"HOME", "/home/ann"}});
    EXPECT_EQ(rig.model.Text(kPortSetButton), "Elevate");
    // The hive is kept for comparison: pressing Elevate must not save anything, whatever the
    // outcome.
    const std::string hive = test::TempRegistryFolder::ReadFile(rig.registry.MachineHive());

    struct Outcome {
        const char* what;
        bool starts;
        int exitCode;
        const char* errors; // what pkexec wrote to its standard error
        bool ends;
        const char* message; // the end of the message box's text; empty: no message
    };
    // Exit code 126 (dismissed) brings the dialog back without a message, as the user chose that.
    // 127 and 1 show what was written to standard error, without its last line break, and -1
    // stands for an abnormal end. The successful row has to be last, because it ends the dialog
    // that all rows share.
    const Outcome outcomes[] = {
        {"pkexec cannot be started", false, 0, "", false, "could not be started: is it installed?"},
        {"authentication dismissed", true, 126,
         "Error executing command as another user: Request dismissed\n", false, ""},
        {"not authorised", true, 127,
         "Error executing command as another user: Not authorized\n\nThis incident has been "
         "reported.\n",
         false, "Not authorized\n\nThis incident has been reported."},
        {"pkexec ended abnormally", true, -1, "", false, "pkexec did not end normally."},
        {"the elevated copy could not show its dialog", true, 1, "obconfig: no display\n", false,
         "\nobconfig: no display"},
        {"the elevated copy ran", true, 0, "", true, ""},
    };
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.what);
        // The rig serves all rows, so its records are emptied first; otherwise the counts below
        // would include earlier rounds.
        rig.launcher.commands.clear();
        rig.messages.entries.clear();
        rig.launcher.startable = o.starts;
        ASSERT_TRUE(rig.model.Click(kPortSetButton));
        ASSERT_EQ(rig.launcher.commands.size(), 1u);
        EXPECT_EQ(rig.launcher.commands[0], (Args{"pkexec", "/opt/zel/build/obconfig", "--env",
                                                  "DISPLAY=:5", "--env", "XAUTHORITY=/x/auth"}));
        if (o.starts) {
            // The dialog hides as soon as pkexec has started. It stays so until the test calls
            // `finished` below, which plays the end of the process.
            EXPECT_FALSE(dialog.Visible());
            // A second press while pkexec runs starts nothing.
            dialog.OnOK();
            EXPECT_EQ(rig.launcher.commands.size(), 1u);
            rig.launcher.finished(o.exitCode, o.errors);
        }
        // In the first row nothing was started, so the dialog has to be visible without any call
        // to `finished`.
        EXPECT_EQ(dialog.Visible(), !o.ends);
        EXPECT_EQ(dialog.Result().has_value(), o.ends);
        EXPECT_EQ(rig.model.Text(kPortSetButton), "Elevate");
        EXPECT_EQ(rig.Selection(), 0);
        EXPECT_EQ(test::TempRegistryFolder::ReadFile(rig.registry.MachineHive()), hive);
        const std::string expected = o.message;
        if (expected.empty()) {
            EXPECT_TRUE(rig.messages.entries.empty());
        } else {
            ASSERT_EQ(rig.messages.entries.size(), 1u);
            const std::string& text = rig.messages.entries[0].text;
            // rfind with position 0 can only match at the very start, so a result of 0 means that
            // the text begins with this sentence. The lines after it compare the end of the text
            // with the expected message.
            EXPECT_EQ(text.rfind("The port configuration could not be started with "
                                 "administrator rights.\n",
                                 0),
                      0u)
                << text;
            EXPECT_GE(text.size(), expected.size());
            EXPECT_EQ(text.substr(text.size() - expected.size()), expected) << text;
            EXPECT_EQ(rig.messages.entries[0].type, MB_ICONERROR);
        }
    }
}

} // namespace
} // namespace zel
