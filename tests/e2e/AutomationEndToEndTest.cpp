// The program and the virtual bench as separate processes on a private session bus, driven as
// a user's script drives them: through `zeltool call` and plain bus calls.
#include "platform/registry/RegistryKey.h"
#include "tests/e2e/Processes.h"
#include "tests/platform/registry/TempRegistryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {
namespace {

// One private session bus for the whole test process, ended by its process id at the end.
class PrivateBus final : public ::testing::Environment {
public:
    // Runs once, before the first test. The address is put into the environment because child
    // processes inherit it from there: the program, zeltool, busctl and the others all find this
    // bus without being told.
    void SetUp() override
    {
        // --nofork keeps the daemon a direct child, so that m_daemon can end it. --print-address=1
        // writes the address to standard output, where the next line waits up to ten seconds for
        // it.
        m_daemon = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
        const std::optional<std::string> address = m_daemon->ReadLine(10000);
        ASSERT_TRUE(address) << "dbus-daemon did not start: " << m_daemon->ErrorText();
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        // The servers' peer sockets go into a runtime folder of the test's own.
        std::string runtime =
            (std::filesystem::temp_directory_path() / "zel-e2e-run-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given, so the name is copied to m_runtime
        // only afterwards.
        ASSERT_NE(mkdtemp(runtime.data()), nullptr);
        m_runtime = runtime;
        setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    }
    void TearDown() override
    {
        // The daemon goes before the folder. Passing an error code keeps remove_all from throwing
        // if something can't be deleted.
        m_daemon.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_runtime, ignored);
    }

private:
    std::unique_ptr<ChildProcess> m_daemon;
    std::string m_runtime;
};

// The variable exists for its initialiser, which registers the environment before main starts the
// tests. gtest takes ownership of the object and deletes it.
const auto* const g_bus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// "x" or "x y z" into words.
std::vector<std::string> Words(const std::string& text)
{
    // Words are split at white space, so a single argument can't contain a blank.
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// A number of the bench's truth JSON: the first "key": after `section` (or from the start).
double JsonNumber(const std::string& json, const std::string& section, const std::string& key)
{
    std::size_t at = section.empty() ? 0 : json.find("\"" + section + "\"");
    at = json.find("\"" + key + "\":", at);
    EXPECT_NE(at, std::string::npos) << key;
    // Skips the key, its two quotes and the colon: for "m2" that is 2 + 3 = 5 characters. strtod
    // passes over blanks before the number and stops at the first character that doesn't belong to
    // it.
    return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

class EndToEndTest : public ::testing::Test {
protected:
    // Set anew for each test, because two tests choose another value and the environment of this
    // process outlives them.
    void SetUp() override { setenv("ZEL_CLIENT_GRACE_MS", "1500", 1); }

    void StartBench(const std::string& extra = "")
    {
        std::vector<std::string> args{ZEL_TEST_ZELBENCH, "--configure", "--time-scale", "1000",
                                      "--laser-lens",    "100"};
        for (const std::string& w : Words(extra)) {
            args.push_back(w);
        }
        bench = std::make_unique<ChildProcess>(args);
        // The "ready" line is the sign that the bench can be used; starting the program earlier
        // would race with it.
        const std::optional<std::string> line = bench->ReadLine(20000);
        ASSERT_TRUE(line && line->rfind("ready ", 0) == 0) << bench->ErrorText();
        // A second, short run of the bench prints the expected values. It gets the same
        // --laser-lens as the one that keeps running, so both describe the same beam.
        truth = RunToEnd({ZEL_TEST_ZELBENCH, "--print-truth", "--laser-lens", "100"}).out;
    }

    // zel -Automation, waited for until it serves.
    std::unique_ptr<ChildProcess> StartZel(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{ZEL_TEST_ZEL, "-Automation"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto zel = std::make_unique<ChildProcess>(args);
        const std::optional<std::string> line = zel->ReadLine(20000);
        // EXPECT and not ASSERT, because a function that returns a value can't use the latter. The
        // test goes on and fails at its first call.
        EXPECT_EQ(line.value_or(""), "ready org.zel.Document") << zel->ErrorText();
        return zel;
    }

    // One member call; the printed lines.
    std::vector<std::string> Call(const std::string& words, int expectCode = 0)
    {
        std::vector<std::string> args{ZEL_TEST_ZELTOOL, "call"};
        for (const std::string& w : Words(words)) {
            args.push_back(w);
        }
        // Each call is a client process of its own that has ended when this returns. Whatever one
        // call sets and a later one reads must therefore be held by the server.
        const RunResult r = RunToEnd(args);
        EXPECT_EQ(r.code, expectCode) << words << ": " << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The first line is the member's result, and output arguments follow on lines of their own. No
    // output gives an empty string.
    std::string One(const std::string& words)
    {
        const std::vector<std::string> lines = Call(words);
        return lines.empty() ? std::string() : lines.front();
    }
    double Truth(const std::string& axis, const std::string& key)
    {
        return JsonNumber(truth, axis, key);
    }

    void SetUpLaser()
    {
        // Has to come first: before the profiler is connected the number of speeds is 0, and the
        // index of the last one would be -1.
        ASSERT_EQ(One("InitializeOrbelant"), "TRUE");
        // The fastest rotation keeps the runs short.
        const int speeds = std::stoi(One("GetNumSpeeds"));
        const std::string speed = One("GetSpeed " + std::to_string(speeds - 1));
        std::ostringstream words;
        // Each argument is written as type:value. An empty section makes Truth take the first such
        // key in the whole JSON.
        words << "SetLaserProperties r4:" << Truth("", "wavelength_nm")
              << " r4:" << Truth("", "laser_lens_distance_mm")
              << " r4:" << Truth("", "lens_scan_head_distance_mm")
              << " r4:" << Truth("", "focal_length_mm") << " bool:0 r4:1 r4:" << speed;
        Call(words.str());
    }

    void AddIsoLocations()
    {
        const double focus = Truth("x", "focus_stage_mm");
        const double zr = Truth("x", "focus_rayleigh_mm");
        // Locations in Rayleigh lengths from the x focus: five within one length and six at two or
        // more, since a fit of M² needs points both near the waist and far from it. With a focus
        // at 150 and a length of 10 they run from 120 to 180.
        for (double k : {-3.0, -2.5, -2.0, -0.8, -0.4, 0.0, 0.4, 0.8, 2.0, 2.5, 3.0}) {
            std::ostringstream words;
            words << "AddPosition r4:" << focus + k * zr;
            Call(words.str());
        }
    }

    // Waits until the bench (started with --trace) has logged a good part of a run's controller
    // traffic beyond `before` bytes: the run is moving the stage.
    bool WaitForStageTraffic(std::size_t before)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The trace only grows, so its size serves as a sign of activity. The caller takes
        // `before` after its set-up calls, or their traffic would count as the run's.
        while (bench->ErrorText().size() < before + 2000) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // One placeholder for each output of GetParams; with the result in front, eleven lines come
    // back.
    static std::string TenOutputs() { return " *r4 *r4 *r4 *r4 *r4 *r4 *r4 *r4 *r4 *r4"; }

    // Declared before bench and thus destroyed after it, so the registry folder is still there
    // while the bench ends.
    TempRegistryFolder registry;
    std::unique_ptr<ChildProcess> bench;
    std::string truth;
};

TEST_F(EndToEndTest, RefusedStartsExitWith13)
{
    // An uninstall list without the profiler application; nothing configured.
    RegistryKey other;
    ASSERT_TRUE(RegistryKey::Create(
        HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Editor",
        KEY_ALL_ACCESS, other));
    // The trailing blank keeps this entry from counting as the required application.
    ASSERT_TRUE(other.SetString("DisplayName", "Orbelant v2 "));
    RunResult r = RunToEnd({ZEL_TEST_ZEL, "-Automation"}, 30000);
    EXPECT_EQ(r.code, 13);
    EXPECT_NE(r.err.find("A required application is not installed."), std::string::npos) << r.err;

    // The bench lists the profiler application as installed; no port configured.
    StartBench("");
    bench.reset();
    // Processes started from here on use this empty registry. The bench below runs without
    // --configure, so it lists the application but leaves the port unset, which takes the start
    // one step further than before.
    TempRegistryFolder fresh;
    ChildProcess unconfigured({ZEL_TEST_ZELBENCH});
    ASSERT_TRUE(unconfigured.ReadLine(20000));
    r = RunToEnd({ZEL_TEST_ZEL, "-Automation"}, 30000);
    EXPECT_EQ(r.code, 13);
    EXPECT_NE(r.err.find("Couldn't open configuration information."), std::string::npos) << r.err;
}

TEST_F(EndToEndTest, WithoutABusTheStartFailsWithItsMessage)
{
    StartBench();
    // Copied into a string, because the pointer from getenv may no longer hold after the setenv
    // below.
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zel-bus", 1);
    const RunResult r = RunToEnd({ZEL_TEST_ZEL, "-Automation"}, 30000);
    // Restored before the checks, so the tests that follow reach the bus again even if one of
    // these fails.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("OLE initialization failed!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("session bus"), std::string::npos) << r.err;
}

TEST_F(EndToEndTest, AnAutomatedIsoMeasurementComesNearTheTruth)
{
    StartBench();
    auto zel = StartZel();
    // Started for automation: hidden, and no profiler until the client asks for it.
    EXPECT_EQ(One("--get ShowWindow"), "FALSE");
    EXPECT_EQ(One("GetNumSpeeds"), "0");
    SetUpLaser();
    const int speeds = std::stoi(One("GetNumSpeeds"));
    EXPECT_GT(speeds, 0);
    // Valid indices end at speeds - 1; the first one beyond gives 0 instead of an error.
    EXPECT_EQ(One("GetSpeed " + std::to_string(speeds)), "0");

    Call("--set 2 Mode");
    // 4 is not a mode: the call itself succeeds, but the document keeps the 2 set before.
    Call("--set 4 Mode");
    EXPECT_EQ(One("--get Mode"), "2");
    AddIsoLocations();
    ASSERT_EQ(One("GetNumPositions"), "11");
    // The text after << is evaluated only when the check fails, so a good run makes no extra call.
    ASSERT_EQ(One("Measure"), "TRUE") << One("GetLastMsgboxString");

    std::vector<std::string> p = Call("GetParams" + TenOutputs());
    ASSERT_EQ(p.size(), 11u);
    ASSERT_EQ(p[0], "TRUE");
    const char* axes[] = {"x", "y"};
    for (int a = 0; a < 2; ++a) {
        const double m2 = Truth(axes[a], "m2");
        // In ISO mode the waist is given in millimetres, while the truth is in micrometres; the
        // Rayleigh test below compares without this division.
        const double d0 = Truth(axes[a], "d0_um") / 1000.0;
        const double theta = Truth(axes[a], "divergence_mrad");
        EXPECT_NEAR(std::stod(p[1 + a]), m2, 0.1 * m2) << axes[a];
        EXPECT_NEAR(std::stod(p[3 + a]), d0, 0.1 * d0) << axes[a];
        EXPECT_NEAR(std::stod(p[7 + a]), theta, 0.1 * theta) << axes[a];
    }
    // The values of a run can be fetched once; asking again without a new run gives FALSE.
    EXPECT_EQ(One("GetParams" + TenOutputs()), "FALSE") << "a second GetParams";
    // Indices start at 0, so 10 is the last of the eleven positions and 11 is refused.
    const std::vector<std::string> at = Call("GetPosAt 10 *r4 *r4 *r4");
    ASSERT_EQ(at.size(), 4u);
    EXPECT_EQ(at[0], "TRUE");
    EXPECT_GT(std::stod(at[2]), 0.0);
    EXPECT_EQ(One("GetPosAt 11 *r4 *r4 *r4"), "FALSE");

    zel->Stop();
    EXPECT_EQ(zel->Wait(0), 0);
}

TEST_F(EndToEndTest, AnAutomatedRayleighMeasurementComesNearTheTruth)
{
    StartBench();
    auto zel = StartZel();
    SetUpLaser();
    // No positions are added here: a run in mode 3 chooses its own.
    Call("--set 3 Mode");
    ASSERT_EQ(One("Measure"), "TRUE") << One("GetLastMsgboxString");
    const std::vector<std::string> p = Call("GetParams" + TenOutputs());
    ASSERT_EQ(p.size(), 11u);
    ASSERT_EQ(p[0], "TRUE");
    const char* axes[] = {"x", "y"};
    for (int a = 0; a < 2; ++a) {
        const double m2 = Truth(axes[a], "m2");
        const double d0 = Truth(axes[a], "d0_um");
        EXPECT_NEAR(std::stod(p[1 + a]), m2, 0.15 * m2) << axes[a];
        EXPECT_NEAR(std::stod(p[3 + a]), d0, 0.15 * d0) << axes[a] << " (µm)";
    }
}

TEST_F(EndToEndTest, PlainBusMembersReachTheSameDocument)
{
    StartBench();
    auto zel = StartZel();
    const RunResult set = RunToEnd({"busctl", "--user", "set-property", "org.zel.Document",
                                    "/org/zel/Document", "org.zel.Document", "Mode", "i", "2"});
    // Set by a plain bus client and read back through zeltool, which shows that both reach one
    // document.
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(One("--get Mode"), "2");
    const RunResult add =
        RunToEnd({"busctl", "--user", "call", "org.zel.Document", "/org/zel/Document",
                  "org.zel.Document", "AddPosition", "d", "120.5"});
    EXPECT_EQ(add.code, 0) << add.err;
    const RunResult count = RunToEnd({"busctl", "--user", "call", "org.zel.Document",
                                      "/org/zel/Document", "org.zel.Document", "GetNumPositions"});
    EXPECT_EQ(count.out, "i 1\n") << count.err;
    const RunResult at = RunToEnd({"busctl", "--user", "call", "org.zel.Document",
                                   "/org/zel/Document", "org.zel.Document", "GetPosAt", "i", "0"});
    // busctl prints the signature first: the boolean result, then position and two widths as
    // doubles. Only the beginning is compared, as nothing has been measured at this position yet.
    EXPECT_EQ(at.out.rfind("bddd true 120.5", 0), 0u) << at.out << at.err;
    const RunResult wrong =
        RunToEnd({"busctl", "--user", "call", "org.zel.Document", "/org/zel/Document",
                  "org.zel.Document", "GetPosAt", "s", "x"});
    // A string where the member takes an integer must come back as an error, not be converted.
    EXPECT_NE(wrong.code, 0);
}

TEST_F(EndToEndTest, ACallDuringAMeasurementWaitsForItsEnd)
{
    StartBench("--trace");
    auto zel = StartZel();
    SetUpLaser();
    Call("--set 2 Mode");
    AddIsoLocations();
    // Taken after the set-up, so that only the traffic of the run is counted.
    const std::size_t before = bench->ErrorText().size();
    ChildProcess measure({ZEL_TEST_ZELTOOL, "call", "Measure"});
    ASSERT_TRUE(WaitForStageTraffic(before)) << "the run did not start";
    // A second client calls while the run goes on; its answer comes after the run's.
    ChildProcess count({ZEL_TEST_ZELTOOL, "call", "GetPosAt", "10", "*r4", "*r4", "*r4"});
    const std::optional<std::string> measured = measure.ReadLine(120000);
    const std::optional<std::string> counted = count.ReadLine(120000);
    EXPECT_EQ(measured.value_or(""), "TRUE") << measure.ErrorText();
    EXPECT_EQ(counted.value_or(""), "TRUE") << count.ErrorText();
    // Read just to get past it: the order is result, position, x width.
    const std::optional<std::string> positionLine = count.ReadLine(10000);
    const std::optional<std::string> widthLine = count.ReadLine(10000);
    ASSERT_TRUE(widthLine);
    // Index 10 is the last position of the run, so a width there can only be seen once the whole
    // run is over.
    EXPECT_GT(std::stod(*widthLine), 0.0) << "the width measured by the run, not -1";
}

TEST_F(EndToEndTest, AProgramStartedForAutomationEndsWhenItsClientsHaveGone)
{
    StartBench("--trace");
    setenv("ZEL_CLIENT_GRACE_MS", "1000", 1);
    // As the registered start command starts it.
    auto zel = StartZel({"-ExitWithClients"});
    SetUpLaser();
    Call("--set 2 Mode");
    AddIsoLocations();
    {
        const std::size_t before = bench->ErrorText().size();
        ChildProcess measure({ZEL_TEST_ZELTOOL, "call", "Measure"});
        // The client dies once the run is moving the stage.
        EXPECT_TRUE(WaitForStageTraffic(before));
        // Wait(0) asks without waiting and is empty while the process still runs; had the call
        // finished already, the kill would prove nothing.
        EXPECT_FALSE(measure.Wait(0)) << "the call was still running";
        measure.Kill();
    }
    // The run ends, the client is gone: the program ends by itself, homing the stage.
    const std::optional<int> code = zel->Wait(100000);
    ASSERT_TRUE(code) << "still running";
    EXPECT_EQ(*code, 0) << zel->ErrorText();

    // The registration it wrote starts it again for the next client, with a fresh document.
    EXPECT_EQ(One("GetNumPositions"), "0");
}

TEST_F(EndToEndTest, AServerStartedByHandKeepsItsDocumentPastTheGraceTime)
{
    StartBench();
    // Much shorter than the sleep below, 100 against 1500 ms. The program is started without
    // -ExitWithClients, so the end of its last client must not end it.
    setenv("ZEL_CLIENT_GRACE_MS", "100", 1);
    auto zel = StartZel();
    Call("--set 2 Mode");
    Call("AddPosition r4:120");
    // Its client has gone; well past the grace time it still serves the same document.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(zel->Wait(0)) << zel->ErrorText();
    EXPECT_EQ(One("GetNumPositions"), "1");
    zel->Stop();
    // A program that hasn't ended after ten seconds shows up as -1 and fails the check.
    EXPECT_EQ(zel->Wait(10000).value_or(-1), 0);
}

TEST_F(EndToEndTest, IntrospectionGivesAProxyThatCallsTheDocument)
{
    StartBench();
    auto zel = StartZel();
    const RunResult xml = RunToEnd({"gdbus", "introspect", "--session", "--dest",
                                    "org.zel.Document", "--object-path", "/org/zel/Document"});
    EXPECT_EQ(xml.code, 0) << xml.err;
    EXPECT_NE(xml.out.find("interface org.zel.Document"), std::string::npos) << xml.out;
    // Python's proxy takes the members' signatures from the introspection (120.5 goes as a
    // double because the description says so).
    const char* script = "import dbus\n"
                         "bus = dbus.SessionBus()\n"
                         "doc = bus.get_object('org.zel.Document', '/org/zel/Document')\n"
                         "plain = dbus.Interface(doc, 'org.zel.Document')\n"
                         "props = dbus.Interface(doc, dbus.PROPERTIES_IFACE)\n"
                         "props.Set('org.zel.Document', 'Mode', 2)\n"
                         "plain.AddPosition(120.5)\n"
                         "ok, z, wx, wy = plain.GetPosAt(0)\n"
                         "print(int(props.Get('org.zel.Document', 'Mode')), "
                         "int(plain.GetNumPositions()), bool(ok), float(z))\n";
    // The script's last line converts the bus types to plain Python ones, so its output can be
    // compared to the letter.
    const RunResult python = RunToEnd({"/usr/bin/python3", "-c", script});
    EXPECT_EQ(python.code, 0) << python.err;
    EXPECT_EQ(python.out, "2 1 True 120.5\n") << python.err;
}

TEST_F(EndToEndTest, AMeasurementSignalsItsProgressAndZeltoolShowsIt)
{
    StartBench();
    auto zel = StartZel();
    SetUpLaser();
    Call("--set 2 Mode");
    AddIsoLocations();
    ChildProcess monitor({"gdbus", "monitor", "--session", "--dest", "org.zel.Document",
                          "--object-path", "/org/zel/Document"});
    // Signals aren't kept for late listeners. Waiting for the monitor's first line makes sure that
    // it is attached before the run begins.
    ASSERT_TRUE(monitor.ReadLine(10000)) << monitor.ErrorText(); // watching
    // zeltool with its standard error on a terminal.
    const RunResult measure =
        RunToEnd({"script", "-qec", std::string(ZEL_TEST_ZELTOOL) + " call Measure", "/dev/null"});
    // script runs the command on a pseudo-terminal, where both output streams end up in one; the
    // progress text is therefore looked for in out. Its -e option passes on the exit code of
    // zeltool.
    EXPECT_EQ(measure.code, 0) << measure.out << measure.err;
    EXPECT_NE(measure.out.find("Measure: 11 of 11"), std::string::npos) << measure.out;
    EXPECT_NE(measure.out.find("TRUE"), std::string::npos) << measure.out;

    bool status = false;
    bool progress = false;
    bool ended = false;
    while (!ended) {
        // The monitor has been collecting during the run, so its lines are read afterwards. The
        // loop ends at RunEnded, or when no line comes for ten seconds, in which case the checks
        // below tell what was missing.
        const std::optional<std::string> line = monitor.ReadLine(10000);
        if (!line) {
            break;
        }
        status = status || line->find("org.zel.Document.StatusText") != std::string::npos;
        progress =
            progress || line->find("org.zel.Document.Progress (12, 1, 12)") != std::string::npos;
        ended = line->find("org.zel.Document.RunEnded (true,)") != std::string::npos;
    }
    EXPECT_TRUE(status);
    EXPECT_TRUE(progress);
    EXPECT_TRUE(ended);
    monitor.Stop();

    const RunResult quiet = RunToEnd(
        {"script", "-qec", std::string(ZEL_TEST_ZELTOOL) + " call --quiet Measure", "/dev/null"});
    // The same terminal as before, so it is --quiet alone that suppresses the progress text.
    EXPECT_EQ(quiet.out.find("Measure:"), std::string::npos) << quiet.out;
}

TEST_F(EndToEndTest, ASecondServerIsRefusedWithAMessage)
{
    StartBench();
    auto first = StartZel();
    const RunResult second = RunToEnd({ZEL_TEST_ZEL, "-Automation"}, 30000);
    // The first program holds the name, so the second can't register its class object. This ends
    // with 1, as a missing bus does, and not with the 13 of a refused start.
    EXPECT_EQ(second.code, 1);
    EXPECT_NE(second.err.find("The automation server \"Zel.Document\""), std::string::npos)
        << second.err;
    EXPECT_EQ(One("--get Mode"), "2") << "the first one still serves";
}

} // namespace
} // namespace zel::test
