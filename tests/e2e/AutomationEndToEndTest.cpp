// The program and the virtual bench as separate processes on a private session bus, driven as
// a user's script drives them: through `zeltool call` and plain bus calls.
#include "app/DocumentInterface.h"
#include "instruments/camera/HeadConfiguration.h"
#include "platform/registry/RegistryKey.h"
#include "tests/e2e/LoopbackNamespace.h"
#include "tests/e2e/Processes.h"
#include "tests/platform/registry/TempRegistryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zel::test {
namespace {

// One private session bus for the whole test process, ended by its process id at the end.
class PrivateBus final : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The servers' peer sockets go into a runtime folder of the test's own, and so does the
        // bus's socket: a socket in the file system, which a test that moves into a network
        // namespace of its own still reaches (an abstract one it would not).
        std::string runtime =
            (std::filesystem::temp_directory_path() / "zel-e2e-run-XXXXXX").string();
        ASSERT_NE(mkdtemp(runtime.data()), nullptr);
        m_runtime = runtime;
        setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        m_daemon = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                     "--address=unix:dir=" + m_runtime});
        const std::optional<std::string> address = m_daemon->ReadLine(10000);
        ASSERT_TRUE(address) << "dbus-daemon did not start: " << m_daemon->ErrorText();
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        // The servers run without a display unless a test gives them one.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override
    {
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

    // The bench runs 1000 times faster than real time unless `scale` says otherwise.
    void StartBench(const std::string& extra = "", const std::string& scale = "1000")
    {
        std::vector<std::string> args{ZEL_TEST_ZELBENCH, "--configure", "--time-scale", scale,
                                      "--laser-lens",    "100"};
        for (const std::string& w : Words(extra)) {
            args.push_back(w);
        }
        bench = std::make_unique<ChildProcess>(args);
        std::optional<std::string> line = bench->ReadLine(20000);
        // A bench with a camera says first where it serves it.
        if (line && line->rfind("camera ", 0) == 0) {
            line = bench->ReadLine(20000);
        }
        ASSERT_TRUE(line && line->rfind("ready ", 0) == 0) << bench->ErrorText();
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

    // The exit status of a call whose member may return TRUE (0) or FALSE (1).
    static constexpr int kTrueOrFalse = -1;

    // One member call; the printed lines.
    std::vector<std::string> Call(const std::string& words, int expectCode = 0)
    {
        std::vector<std::string> args{ZEL_TEST_ZELTOOL, "call"};
        for (const std::string& w : Words(words)) {
            args.push_back(w);
        }
        const RunResult r = RunToEnd(args);
        if (expectCode == kTrueOrFalse) {
            EXPECT_TRUE(r.code == 0 || r.code == 1) << words << ": " << r.code << " " << r.err;
        } else {
            EXPECT_EQ(r.code, expectCode) << words << ": " << r.err;
        }
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    std::string One(const std::string& words, int expectCode = 0)
    {
        const std::vector<std::string> lines = Call(words, expectCode);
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

    // The laser set up, the ISO locations added, and one Measure that succeeds.
    void MeasureIsoOnce()
    {
        SetUpLaser();
        Call("--set 2 Mode");
        AddIsoLocations();
        ASSERT_EQ(One("Measure"), "TRUE") << One("GetLastMsgboxString");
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

    // GetParams: M² and D0 of both axes within `share` of the truth, and Θ too after an ISO
    // measurement (its D0 in mm; the Rayleigh method's in µm).
    void ExpectParamsNearTruth(double share, bool iso)
    {
        const std::vector<std::string> p = Call("GetParams" + TenOutputs());
        ASSERT_EQ(p.size(), 11u);
        ASSERT_EQ(p[0], "TRUE");
        const char* axes[] = {"x", "y"};
        for (int a = 0; a < 2; ++a) {
            const double m2 = Truth(axes[a], "m2");
            const double d0 = Truth(axes[a], "d0_um") / (iso ? 1000.0 : 1.0);
            EXPECT_NEAR(std::stod(p[1 + a]), m2, share * m2) << axes[a];
            EXPECT_NEAR(std::stod(p[3 + a]), d0, share * d0) << axes[a];
            if (iso) {
                const double theta = Truth(axes[a], "divergence_mrad");
                EXPECT_NEAR(std::stod(p[7 + a]), theta, share * theta) << axes[a];
            }
        }
    }

    // A sweep over the waist's ±3 Rayleigh lengths asking for `asked` planes, and the record it
    // leaves: at least `least` planes in ascending positions, the fit near the truth, and the
    // ISO quality counting every plane.
    void SweepAndExpectAnIsoRecord(int asked, int least)
    {
        const double focus = Truth("x", "focus_stage_mm");
        const double zr = Truth("x", "focus_rayleigh_mm");
        std::ostringstream words;
        words << "MeasureSweep r4:" << focus - 3.0 * zr << " r4:" << focus + 3.0 * zr
              << " i4:" << asked;
        ASSERT_EQ(One(words.str()), "TRUE") << One("GetLastMsgboxString");
        const int planes = std::stoi(One("GetNumPositions"));
        EXPECT_GE(planes, least);
        ExpectParamsNearTruth(0.03, true);
        double previous = -1.0;
        for (int i = 0; i < planes; i += std::max(planes / 5, 1)) {
            const std::vector<std::string> at =
                Call("GetPosAt " + std::to_string(i) + " *r4 *r4 *r4");
            ASSERT_EQ(at.size(), 4u);
            EXPECT_GT(std::stod(at[1]), previous);
            previous = std::stod(at[1]);
        }
        const std::vector<std::string> q =
            Call("GetIsoQuality 0 *i4 *i4 *i4 *bool *r4 *r4 *r4 *r4 *r4", kTrueOrFalse);
        ASSERT_FALSE(q.empty());
        EXPECT_EQ(q[0], "TRUE");
        EXPECT_EQ(std::stoi(q[1]), planes);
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
    ASSERT_TRUE(other.SetString("DisplayName", "Orbelant v2 "));
    RunResult r = RunToEnd({ZEL_TEST_ZEL, "-Automation"}, 30000);
    EXPECT_EQ(r.code, 13);
    EXPECT_NE(r.err.find("A required application is not installed."), std::string::npos) << r.err;

    // The bench lists the profiler application as installed; no port configured.
    StartBench("");
    bench.reset();
    TempRegistryFolder fresh;
    ChildProcess unconfigured({ZEL_TEST_ZELBENCH});
    ASSERT_TRUE(unconfigured.ReadLine(20000));
    r = RunToEnd({ZEL_TEST_ZEL, "-Automation"}, 30000);
    EXPECT_EQ(r.code, 13);
    EXPECT_NE(r.err.find("Couldn't open configuration information.\nCheck the configuration. "
                         "Program aborted."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("zel: the machine configuration " + fresh.MachineHive() + " has no key"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("`zelbench --configure`"), std::string::npos) << r.err;
}

TEST_F(EndToEndTest, StartUpDetailLinesSayWhy)
{
    StartBench();
    bench.reset();
    const std::string configured = TempRegistryFolder::ReadFile(registry.MachineHive());

    // A damaged hive: the Part's message, then the file and line.
    TempRegistryFolder::WriteFile(registry.MachineHive(), configured + "this is no hive line\n");
    const std::size_t damagedLine =
        static_cast<std::size_t>(std::count(configured.begin(), configured.end(), '\n')) + 1;
    RunResult r = RunToEnd({ZEL_TEST_ZEL, "-Automation"}, 30000);
    EXPECT_EQ(r.code, 13);
    EXPECT_NE(r.err.find("Couldn't open configuration information.\nCheck the configuration. "
                         "Program aborted."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("zel: " + registry.MachineHive() + ":" + std::to_string(damagedLine) +
                         ": damaged registry hive"),
              std::string::npos)
        << r.err;

    // No port number: who writes it.
    TempRegistryFolder::WriteFile(registry.MachineHive(), configured);
    {
        RegistryKey key;
        ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tamrel\\Orbelant\\Parameters",
                                      KEY_ALL_ACCESS, key));
        ASSERT_TRUE(key.DeleteValue("PortCommunication"));
    }
    r = RunToEnd({ZEL_TEST_ZEL, "-Automation"}, 30000);
    EXPECT_EQ(r.code, 13);
    EXPECT_NE(r.err.find("Couldn't read COM port configuration.\nCheck the configuration. "
                         "Program aborted."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("has no value PortCommunication"), std::string::npos) << r.err;

    // A port with no controller behind it: the program starts and says a restart is needed.
    {
        RegistryKey key;
        ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tamrel\\Orbelant\\Parameters",
                                      KEY_ALL_ACCESS, key));
        ASSERT_TRUE(key.SetDword("PortCommunication", 77));
    }
    auto zel = StartZel();
    zel->Stop();
    EXPECT_NE(zel->ErrorText().find("zel: the stage's motion controller on COM77 did not answer "
                                    "at start-up; connect it and switch it on, and the next "
                                    "measurement, Go or Home opens it again"),
              std::string::npos)
        << zel->ErrorText();

    // Help and version answer and end.
    r = RunToEnd({ZEL_TEST_ZEL, "--help"}, 30000);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("Usage: zel ", 0), 0u) << r.out;
    r = RunToEnd({ZEL_TEST_ZEL, "--version"}, 30000);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("zel ", 0), 0u) << r.out;

    // An option that is not one is refused with the usage, never opened as a file.
    for (const char* word : {"--bogus", "--automation"}) {
        r = RunToEnd({ZEL_TEST_ZEL, word}, 30000);
        EXPECT_EQ(r.code, 2) << word;
        EXPECT_EQ(r.err, std::string("zel: unknown option ") + word +
                             "\nUsage: zel [FILE.zel] [-nologo] [-Automation [-ExitWithClients] | "
                             "-Embedding]\n");
    }

    // A window start that shows a message (here: the file to open is not there) still ends on
    // SIGTERM, as at logout.
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ChildProcess window({ZEL_TEST_ZEL_WINDOW, "/nonexistent/run.zel"});
        ::unsetenv("QT_QPA_PLATFORM");
        EXPECT_FALSE(window.Wait(1500)) << "ended before it was asked to";
        ::kill(window.Pid(), SIGTERM);
        EXPECT_TRUE(window.Wait(10000)) << "did not end on SIGTERM: " << window.ErrorText();
    }
}

TEST_F(EndToEndTest, ABenchStartedByTheBusEndsWithItsBus)
{
    ChildProcess daemon({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::optional<std::string> address = daemon.ReadLine(10000);
    ASSERT_TRUE(address) << daemon.ErrorText();
    const std::string previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    ChildProcess activated({ZEL_TEST_ZELBENCH, "--activated", "--time-scale", "1000"});
    const std::optional<std::string> ready = activated.ReadLine(20000);
    setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << activated.ErrorText();
    daemon.Stop();
    const std::optional<int> code = activated.Wait(20000);
    ASSERT_TRUE(code) << "the bench outlived its bus";
    EXPECT_EQ(*code, 0);
    EXPECT_NE(activated.ErrorText().find("the session bus has gone"), std::string::npos);
}

TEST_F(EndToEndTest, WithoutABusTheStartFailsWithItsMessage)
{
    StartBench();
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zel-bus", 1);
    const RunResult r = RunToEnd({ZEL_TEST_ZEL, "-Automation"}, 30000);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("OLE initialization failed!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("session bus"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("dbus-run-session -- zel"), std::string::npos) << r.err;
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
    EXPECT_EQ(One("GetSpeed " + std::to_string(speeds)), "0");

    Call("--set 2 Mode");
    Call("--set 4 Mode", 1); // ignored, and said so
    EXPECT_EQ(One("--get Mode"), "2");
    AddIsoLocations();
    ASSERT_EQ(One("GetNumPositions"), "11");
    ASSERT_EQ(One("Measure"), "TRUE") << One("GetLastMsgboxString");

    ExpectParamsNearTruth(0.1, true);
    EXPECT_EQ(One("GetParams" + TenOutputs(), 1), "FALSE") << "a second GetParams";
    const std::vector<std::string> at = Call("GetPosAt 10 *r4 *r4 *r4");
    ASSERT_EQ(at.size(), 4u);
    EXPECT_EQ(at[0], "TRUE");
    EXPECT_GT(std::stod(at[2]), 0.0);
    EXPECT_EQ(One("GetPosAt 11 *r4 *r4 *r4", 1), "FALSE");

    // The completed run was kept in the results store with the serial number given, and the
    // stored row carries the M² that GetResults shows.
    const std::string results = One("GetResults");
    const std::string key = "\"x\":{\"code\":1,\"m2\":";
    const std::size_t at_m2 = results.find(key);
    ASSERT_NE(at_m2, std::string::npos) << results;
    const double m2 = std::stod(results.substr(at_m2 + key.size()));
    EXPECT_EQ(One("GetVerdict"), "no limits");
    const RunResult history = RunToEnd({ZEL_TEST_ZELTOOL, "history", "--csv"}, 30000);
    ASSERT_EQ(history.code, 0) << history.err;
    const std::size_t row = history.out.find(",iso,m2,x,");
    ASSERT_NE(row, std::string::npos) << history.out;
    EXPECT_NEAR(std::stod(history.out.substr(row + 10)), m2, 1e-6 * m2) << history.out;

    zel->Stop();
    EXPECT_EQ(zel->Wait(0), 0);
}

// The sweep reads the profiler much faster than the head turns, so it needs a bench in real time.
TEST_F(EndToEndTest, ASweepThroughAutomationMeasuresAnIsoRecord)
{
    StartBench("--read-latency 20 --read-jitter 5", "1");
    auto zel = StartZel();
    SetUpLaser();
    Call("--set 3 Mode");
    EXPECT_EQ(One("MeasureSweep r4:0 r4:0 i4:0", 1), "FALSE") << "not in the Rayleigh mode";
    Call("--set 2 Mode");
    // Of the 40 planes asked for, a read that a busy machine delays past the polling gap gives
    // none (its time is not known well enough), so a loaded test host keeps fewer.
    SweepAndExpectAnIsoRecord(40, 20);
    zel->Stop();
    EXPECT_EQ(zel->Wait(0), 0);
}

TEST_F(EndToEndTest, AnAutomatedRayleighMeasurementComesNearTheTruth)
{
    StartBench();
    auto zel = StartZel();
    SetUpLaser();
    Call("--set 3 Mode");
    ASSERT_EQ(One("Measure"), "TRUE") << One("GetLastMsgboxString");
    ExpectParamsNearTruth(0.15, false);
}

TEST_F(EndToEndTest, ARayleighRecordSavedByZelOpensWithItsResults)
{
    StartBench();
    auto zel = StartZel();
    const std::vector<std::string> list = Call("--list");
    ASSERT_FALSE(list.empty());
    EXPECT_NE(std::find(list.begin(), list.end(),
                        "113     method    SaveFile             BOOL    in BSTR"),
              list.end());
    SetUpLaser();
    Call("--set 3 Mode");
    ASSERT_EQ(One("Measure"), "TRUE") << One("GetLastMsgboxString");
    const std::vector<std::string> p = Call("GetParams" + TenOutputs());
    ASSERT_EQ(p.size(), 11u);
    EXPECT_NE(p[3].find(" µm\td0_x"), std::string::npos) << p[3] << ": named, in µm";

    const std::string saved = registry.Folder() + "/rayleigh";
    ASSERT_EQ(One("SaveFile str:" + saved), "TRUE") << One("GetLastMsgboxString");
    EXPECT_EQ(One("SaveFile str:/nonexistent/folder/x.zel", 1), "FALSE");
    EXPECT_NE(One("GetLastMsgboxString").find("/nonexistent/folder/x.zel"), std::string::npos);

    // The PDF report of the same record, by zeltool beside the program without a display.
    EXPECT_NE(std::find(list.begin(), list.end(),
                        "118     method    SaveReport           BOOL    in BSTR"),
              list.end());
    ASSERT_EQ(One("SaveReport str:" + saved), "TRUE") << One("GetLastMsgboxString");
    {
        std::ifstream pdf(saved + ".pdf", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(pdf),
                                std::istreambuf_iterator<char>()};
        EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
        std::size_t pages = 0;
        for (std::size_t at = bytes.find("/Type /Page\n"); at != std::string::npos;
             at = bytes.find("/Type /Page\n", at + 1))
            ++pages;
        EXPECT_EQ(pages, 2u);
    }
    EXPECT_EQ(One("SaveReport str:/nonexistent/folder/r.pdf", 1), "FALSE");
    // The atomic writer's reason, which names the path.
    EXPECT_NE(One("GetLastMsgboxString").find("\"/nonexistent/folder/r.pdf\""), std::string::npos);

    // The Rayleigh results as zeltool reads them from the file, by axis.
    auto rayleigh = [](const std::string& file, const std::string& axis, const std::string& key) {
        const RunResult fit = RunToEnd({ZEL_TEST_ZELTOOL, "fit", file, "--json"});
        EXPECT_EQ(fit.code, 0) << fit.err;
        const std::size_t at = fit.out.find("\"rayleigh\":");
        EXPECT_NE(at, std::string::npos) << fit.out;
        return JsonNumber(fit.out.substr(at), axis, key);
    };
    for (int a = 0; a < 2; ++a) {
        const std::string axis = a == 0 ? "x" : "y";
        EXPECT_NEAR(rayleigh(saved + ".zel", axis, "m2"), std::stod(p[1 + a]),
                    1e-4 * std::stod(p[1 + a]))
            << axis;
        EXPECT_NEAR(rayleigh(saved + ".zel", axis, "d0_um"), std::stod(p[3 + a]),
                    1e-4 * std::stod(p[3 + a]))
            << axis;
    }

    // Opened again by zel and saved once more, the record keeps its Rayleigh results.
    ASSERT_EQ(One("OpenFile str:" + saved + ".zel"), "TRUE") << One("GetLastMsgboxString");
    ASSERT_EQ(One("SaveFile str:" + saved + "-again.zel"), "TRUE");
    for (const char* axis : {"x", "y"}) {
        for (const char* key : {"m2", "d0_um", "z0_mm", "theta_mrad"}) {
            const double first = rayleigh(saved + ".zel", axis, key);
            EXPECT_NEAR(rayleigh(saved + "-again.zel", axis, key), first,
                        1e-4 * std::fabs(first) + 1e-6)
                << axis << " " << key;
        }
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

// The X windows of process `pid` that are mapped on the display, as xdotool finds them.
std::vector<std::string> VisibleWindowsOf(pid_t pid)
{
    return Words(
        RunToEnd({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, 20000).out);
}

// An X server of its own (Xvfb), made the display of what the test starts; null when it does
// not come up.
std::unique_ptr<ChildProcess> StartXServer()
{
    auto xserver = std::make_unique<ChildProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    const std::optional<std::string> display = xserver->ReadLine(20000);
    if (!display) {
        ADD_FAILURE() << "no X server: " << xserver->ErrorText();
        return nullptr;
    }
    setenv("DISPLAY", (":" + *display).c_str(), 1);
    return xserver;
}

// A script shows the operator the form of the server it drives, and hides it again; where there
// is no display the request fails with its reason in the message log and the server goes on.
TEST_F(EndToEndTest, AScriptShowsAndHidesTheFormOfTheServerItDrives)
{
    StartBench("--trace");
    {
        auto zel = StartZel();
        Call("--set 1 ShowWindow", kTrueOrFalse); // 1 where no window can be shown
        EXPECT_EQ(One("ShowWindow", kTrueOrFalse), "FALSE");
        EXPECT_NE(One("GetLastMsgboxString").find("The main window cannot be shown"),
                  std::string::npos);
        EXPECT_EQ(One("GetNumPositions"), "0") << "the server goes on";
        zel->Stop();
    }

    const std::unique_ptr<ChildProcess> xserver = StartXServer();
    ASSERT_TRUE(xserver);
    auto zel = StartZel();
    EXPECT_EQ(One("ShowWindow", kTrueOrFalse), "FALSE");
    EXPECT_TRUE(VisibleWindowsOf(zel->Pid()).empty()) << "an automated start keeps it hidden";

    SetUpLaser();
    Call("--set 2 Mode");
    AddIsoLocations();
    Call("--set 1 ShowWindow", kTrueOrFalse); // 1 where no window can be shown
    EXPECT_EQ(One("ShowWindow"), "TRUE");
    EXPECT_FALSE(VisibleWindowsOf(zel->Pid()).empty());

    // The shown form follows the run that the script started.
    const std::size_t before = bench->ErrorText().size();
    ChildProcess measure({ZEL_TEST_ZELTOOL, "call", "--quiet", "Measure"});
    ASSERT_TRUE(WaitForStageTraffic(before)) << "the run did not start";
    RunToEnd({"import", "-window", "root", "show-window-measuring.png"}, 30000);
    EXPECT_EQ(measure.ReadLine(120000).value_or(""), "TRUE") << measure.ErrorText();
    RunToEnd({"import", "-window", "root", "show-window-measured.png"}, 30000);
    EXPECT_FALSE(VisibleWindowsOf(zel->Pid()).empty());

    Call("--set 0 ShowWindow", kTrueOrFalse);
    EXPECT_EQ(One("ShowWindow", kTrueOrFalse), "FALSE");
    EXPECT_TRUE(VisibleWindowsOf(zel->Pid()).empty());
    zel->Stop();
    unsetenv("DISPLAY");
}

// The window offers the sweep as a person meets it: a right click in the lower display, the
// menu walked with the arrow keys, Return. The sweep needs the bench in real time.
TEST_F(EndToEndTest, TheWindowsMenuRunsTheSweep)
{
    StartBench("--trace", "1");
    const std::unique_ptr<ChildProcess> xserver = StartXServer();
    ASSERT_TRUE(xserver);
    auto zel = StartZel();
    SetUpLaser();
    Call("--set 2 Mode");
    AddIsoLocations();
    Call("--set 1 ShowWindow", kTrueOrFalse); // 1 where no window can be shown
    const std::vector<std::string> windows = VisibleWindowsOf(zel->Pid());
    ASSERT_FALSE(windows.empty());

    // The lower display sits at (470, 480) in the frame; the menu's third entry is the sweep.
    const std::size_t before = bench->ErrorText().size();
    RunToEnd({"xdotool", "mousemove", "--window", windows.front(), "470", "480", "click", "3"},
             20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RunToEnd({"import", "-window", "root", "window-sweep-menu.png"}, 30000);
    RunToEnd({"xdotool", "key", "Down", "Down", "Down", "Return"}, 20000);
    ASSERT_TRUE(WaitForStageTraffic(before)) << "the sweep did not start";
    // A call waits for the run's end; the record then holds a location per plane.
    const int planes = std::stoi(One("GetNumPositions"));
    RunToEnd({"import", "-window", "root", "window-sweep-done.png"}, 30000);
    EXPECT_GE(planes, 40) << "the 11 locations stand: no sweep ran";
    // Planned from the locations alone, the sweep found the zones by a quick pass first.
    for (const char* axis : {"0", "1"}) {
        const std::vector<std::string> q =
            Call(std::string("GetIsoQuality ") + axis + " *i4 *i4 *i4 *bool *r4 *r4 *r4 *r4 *r4",
                 kTrueOrFalse);
        ASSERT_EQ(q.size(), 10u);
        EXPECT_EQ(q[0], "TRUE");
        EXPECT_EQ(std::stoi(q[1]), planes);
        EXPECT_EQ(q[4].substr(0, 4), "TRUE") << "placement met, axis " << axis << ": " << q[4];
    }
    zel->Stop();
    unsetenv("DISPLAY");
}

// Bright green pixels (the live view's profiles and texts) in `geometry` (WxH+X+Y) of a PNG.
int GreenPixels(const std::string& png, const std::string& geometry)
{
    const RunResult r =
        RunToEnd({"convert", png, "-crop", geometry, "+repage", "-fx", "g > 0.5 && r < 0.3",
                  "-format", "%[fx:round(mean * w * h)]", "info:"},
                 30000);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.code == 0 ? std::atoi(r.out.c_str()) : -1;
}

// The window at the screen's origin, as a user has it on the Alignment tab, on a bench that is
// killed and started again: the loss is told once and shown where the pictures are, and the
// live view comes back by itself once the new bench's profiler answers, with no click on
// Measure or Find Beam.
TEST_F(EndToEndTest, TheLiveViewComesBackByItselfWhenTheBenchStartsAgain)
{
    StartBench("", "20");
    const std::unique_ptr<ChildProcess> xserver = StartXServer();
    ASSERT_TRUE(xserver);
    ChildProcess window({ZEL_TEST_ZEL_WINDOW, "-nologo"});
    const auto until = [](const std::function<bool()>& done, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    };
    const auto windows = [&] { return VisibleWindowsOf(window.Pid()).size(); };
    ASSERT_TRUE(until([&] { return windows() == 1; }, 20000)) << window.ErrorText();
    const auto reads = [&] {
        return std::atoi(
            One("--progid Zel.Bench ProfilerCallCount ObAsReadProfile", kTrueOrFalse).c_str());
    };
    // The live view reads profile after profile (here at the bench's 20 revolutions a second).
    const auto live = [&] {
        const int before = reads();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return reads() - before >= 10;
    };
    const auto shot = [](const std::string& name) {
        const std::string png = "live-view-" + name + ".png";
        RunToEnd({"import", "-window", "root", png}, 30000);
        return png;
    };
    // The band across the middle of the lower displays: the texts of a lost profiler stand
    // there, above the profiles' peaks.
    const std::string textBand = "560x20+321+462";
    RunToEnd({"xdotool", "mousemove", "60", "27", "click", "1"}, 20000);
    ASSERT_TRUE(until(live, 10000)) << "no live view";
    EXPECT_EQ(GreenPixels(shot("live"), textBand), 0);

    bench->Kill();
    ASSERT_TRUE(until([&] { return windows() == 2; }, 10000)) << "the loss was not told";
    shot("lost-told");
    RunToEnd({"xdotool", "key", "Return"}, 20000);
    ASSERT_TRUE(until([&] { return windows() == 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GT(GreenPixels(shot("lost"), textBand), 50) << "\"Profiler not connected\"";

    StartBench("", "20");
    EXPECT_TRUE(until(live, 10000)) << "the live view did not come back: " << window.ErrorText();
    const std::string back = shot("back");
    EXPECT_EQ(GreenPixels(back, textBand), 0) << "the lost profiler's texts stayed";
    EXPECT_GT(GreenPixels(back, "560x160+321+385"), 50) << "no profiles";
    EXPECT_EQ(windows(), 1u) << "a message came with the way back";
    window.Stop();
    unsetenv("DISPLAY");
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
    // Every argument by its name, the outputs of GetParams in their order.
    EXPECT_NE(xml.out.find("GetParams(out b result,\n                out d m2_x,\n"
                           "                out d m2_y,\n                out d d0_x,"),
              std::string::npos)
        << xml.out;
    EXPECT_NE(xml.out.find("SetLaserProperties(in  d wavelength_nm,"), std::string::npos)
        << xml.out;
    EXPECT_EQ(xml.out.find(" arg0"), std::string::npos) << xml.out;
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
    const RunResult python = RunToEnd({"/usr/bin/python3", "-c", script});
    EXPECT_EQ(python.code, 0) << python.err;
    EXPECT_EQ(python.out, "2 1 True 120.5\n") << python.err;
}

// What a client learns of the document from the bus and from the dispatch table is the
// declaration, member by member: names, DISPIDs, types, arguments in order with their names.
TEST_F(EndToEndTest, IntrospectionAndTheMemberTableAreTheDeclaredInterface)
{
    StartBench();
    auto zel = StartZel();
    const RunResult xml = RunToEnd({"gdbus", "introspect", "--xml", "--session", "--dest",
                                    "org.zel.Document", "--object-path", "/org/zel/Document"});
    ASSERT_EQ(xml.code, 0) << xml.err;
    const RunResult table = RunToEnd({ZEL_TEST_ZELTOOL, "call", "_MemberTable"});
    ASSERT_EQ(table.code, 0) << table.err;

    const auto arg = [](VARTYPE type, const std::string& name, bool out) {
        return "<arg type=\"" + std::string(1, PlainBusType(type)) + "\" name=\"" + name +
               "\" direction=\"" + (out ? "out" : "in") + "\"/>";
    };
    std::string expectedTable;
    for (const InterfaceMember& m : DocumentInterface()) {
        const bool method = m.kind == InterfaceMemberKind::Method;
        const std::string start = method ? "<method name=\"" + m.name + "\">"
                                         : "<property name=\"" + m.name + "\" type=\"" +
                                               PlainBusType(m.type) + "\" access=\"" +
                                               (m.writable ? "readwrite" : "read") + "\">";
        const std::size_t at = xml.out.find(start);
        ASSERT_NE(at, std::string::npos) << start << "\n" << xml.out;
        const std::string block =
            xml.out.substr(at, xml.out.find(method ? "</method>" : "</property>", at) - at);
        // The arguments in the declared order: the result, then the outputs and the inputs each
        // in their own order.
        std::vector<std::string> args;
        if (method && m.type != VT_EMPTY) {
            args.push_back(arg(m.type, "result", true));
        }
        std::string types;
        for (const InterfaceArgument& a : m.arguments) {
            types += std::string(types.empty() ? "" : ",") + DescribeVarType(a.type);
            args.push_back(arg(a.type, a.name, (a.type & VT_BYREF) != 0));
        }
        std::vector<std::string> served;
        for (std::size_t p = block.find("<arg "); p != std::string::npos;
             p = block.find("<arg ", p + 1)) {
            served.push_back(block.substr(p, block.find("/>", p) + 2 - p));
        }
        const auto byDirection = [](std::vector<std::string> list) {
            std::stable_partition(list.begin(), list.end(), [](const std::string& a) {
                return a.find("direction=\"out\"") != std::string::npos;
            });
            return list;
        };
        EXPECT_EQ(byDirection(served), byDirection(args)) << m.name;
        expectedTable += std::to_string(ToDispid(m.dispid)) + "\t" +
                         (method ? "method\t" : "property\t") + m.name + "\t" +
                         DescribeVarType(m.type) + "\t" +
                         (method ? types : (m.writable ? "get,put" : "get")) + "\n";
    }
    EXPECT_EQ(table.out, expectedTable + "\n");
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
    ASSERT_TRUE(monitor.ReadLine(10000)) << monitor.ErrorText(); // watching
    // zeltool with its standard error on a terminal.
    const RunResult measure =
        RunToEnd({"script", "-qec", std::string(ZEL_TEST_ZELTOOL) + " call Measure", "/dev/null"});
    EXPECT_EQ(measure.code, 0) << measure.out << measure.err;
    const std::size_t done = measure.out.rfind("Measure: 11 of 11");
    EXPECT_NE(done, std::string::npos) << measure.out;
    EXPECT_EQ(measure.out.find(" of 11", done + 17), std::string::npos)
        << "the line stops at the total: " << measure.out;
    EXPECT_NE(measure.out.find("TRUE"), std::string::npos) << measure.out;

    bool status = false;
    bool ended = false;
    std::vector<int> positions;
    while (!ended) {
        const std::optional<std::string> line = monitor.ReadLine(10000);
        if (!line) {
            break;
        }
        status = status || line->find("org.zel.Document.StatusText") != std::string::npos;
        const std::string progress = "org.zel.Document.Progress (";
        if (const std::size_t at = line->find(progress); at != std::string::npos) {
            positions.push_back(std::atoi(line->c_str() + at + progress.size()));
            EXPECT_NE(line->find(", 1, 12)", at), std::string::npos) << *line;
        }
        ended = line->find("org.zel.Document.RunEnded (true,)") != std::string::npos;
    }
    EXPECT_TRUE(status);
    EXPECT_TRUE(ended);
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << "counts up only";
    EXPECT_EQ(positions.back(), 12) << "and stops at the total";
    monitor.Stop();

    const RunResult quiet = RunToEnd(
        {"script", "-qec", std::string(ZEL_TEST_ZELTOOL) + " call --quiet Measure", "/dev/null"});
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

TEST_F(EndToEndTest, ThePythonClientMeasuresWithUncertaintiesAndPlacement)
{
    StartBench();
    auto zel = StartZel();
    const double focus = Truth("x", "focus_stage_mm");
    const double zr = Truth("x", "focus_rayleigh_mm");
    std::ostringstream positions;
    for (double k : {-3.0, -2.5, -2.0, -0.8, -0.4, 0.0, 0.4, 0.8, 2.0, 2.5, 3.0}) {
        positions << (k == -3.0 ? "" : ",") << focus + k * zr;
    }
    const std::string json = registry.Folder() + "/results.json";
    const std::string csv = registry.Folder() + "/widths.csv";
    auto number = [&](const char* key) { return std::to_string(Truth("", key)); };
    const RunResult r =
        RunToEnd({ZEL_TEST_MEASURE_PY, "--positions", positions.str(), "--wavelength",
                  number("wavelength_nm"), "--laser-lens", number("laser_lens_distance_mm"),
                  "--lens-head", number("lens_scan_head_distance_mm"), "--focal",
                  number("focal_length_mm"), "--json", json, "--csv", csv});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("X: M² 1.3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", meets ISO 11146 placement"), std::string::npos) << r.out;

    std::ifstream in(json);
    const std::string results{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const char* axis : {"x", "y"}) {
        const double m2 = Truth(axis, "m2");
        EXPECT_NEAR(JsonNumber(results, axis, "m2"), m2, 0.1 * m2) << axis;
        const double sigma = JsonNumber(results, axis, "m2_sigma");
        EXPECT_GT(sigma, 0.0) << axis;
        EXPECT_LT(sigma, 0.1 * m2) << axis;
        EXPECT_EQ(JsonNumber(results, axis, "locations"), 11.0) << axis;
    }
    EXPECT_EQ(JsonNumber(results, "x", "within_zr"), 5.0);
    EXPECT_NE(results.find("\"meets_iso_11146\": true"), std::string::npos) << results;

    std::ifstream widths(csv);
    std::vector<std::string> rows;
    for (std::string line; std::getline(widths, line);) {
        rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], "position_mm,width_x_um,width_y_um");
}

// The server dies with the user's measurement saved; the next call starts a fresh server, says
// so, and its empty document does not replace the file. Paths the caller gives relative to its
// own folder mean that folder, not the server's.
TEST_F(EndToEndTest, ASaveAfterTheServerDiedLeavesTheUsersFile)
{
    StartBench();
    auto zel = StartZel({"-ExitWithClients"});
    const std::filesystem::path called = std::filesystem::current_path();
    std::filesystem::current_path(registry.Folder());
    Call("--set 2 Mode");
    for (const char* at : {"120", "140", "160"}) {
        Call(std::string("AddPosition r4:") + at);
    }
    ASSERT_EQ(One("SaveFile str:run"), "TRUE") << One("GetLastMsgboxString");
    const std::string file = registry.Folder() + "/run.zel";
    const std::string saved = TempRegistryFolder::ReadFile(file);
    ASSERT_GT(saved.size(), 179u) << "the three locations are in the file";
    EXPECT_EQ(One("OpenFile str:run.zel"), "TRUE") << One("GetLastMsgboxString");

    zel->Kill();
    ASSERT_TRUE(zel->Wait(10000));
    const RunResult save = RunToEnd({ZEL_TEST_ZELTOOL, "call", "SaveFile", "str:run.zel"}, 30000);
    EXPECT_EQ(save.code, 1) << save.out << save.err;
    EXPECT_NE(save.err.find("Zel.Document was not running; started it"), std::string::npos)
        << save.err;
    EXPECT_EQ(TempRegistryFolder::ReadFile(file), saved);
    std::string log;
    for (const std::string& line : Call("GetLastMsgboxString")) {
        log += line + "\n";
    }
    EXPECT_NE(log.find("holds nothing measured or opened, and \"" + file + "\" already exists"),
              std::string::npos)
        << log;

    EXPECT_EQ(One("SaveFile str:", 1), "FALSE");
    EXPECT_NE(One("GetLastMsgboxString").find("needs the name of the file"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(registry.Folder() + "/.zel"));
    // The fresh document, once it holds the opened file, saves as any other.
    EXPECT_EQ(One("OpenFile str:run.zel"), "TRUE") << One("GetLastMsgboxString");
    EXPECT_EQ(One("SaveFile str:run.zel"), "TRUE") << One("GetLastMsgboxString");
    EXPECT_EQ(TempRegistryFolder::ReadFile(file), saved);
    std::filesystem::current_path(called);
}

// A run that fails because the profiler is gone (killed) or stopped answering (SIGSTOP) leaves
// every width unmeasured; a SaveFile over the measurement saved before is then refused with the
// reason, and the file and its companion stay as they were.
class SaveAfterAFailedRunTest : public EndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SaveAfterAFailedRunTest, LeavesTheMeasurementSavedBefore)
{
    const bool stopped = GetParam();
    StartBench("--trace");
    auto zel = StartZel();
    SetUpLaser();
    Call("--set 2 Mode");
    AddIsoLocations();
    ASSERT_EQ(One("Measure"), "TRUE") << One("GetLastMsgboxString");
    const std::string file = registry.Folder() + "/run.zel";
    ASSERT_EQ(One("SaveFile str:" + file), "TRUE") << One("GetLastMsgboxString");
    const std::string saved = TempRegistryFolder::ReadFile(file);
    const std::string profiles = TempRegistryFolder::ReadFile(file + ".profiles");
    ASSERT_GT(profiles.size(), 1000u) << "the run's profiles are kept beside the file";

    // The fault strikes while the next run moves the stage.
    const std::size_t before = bench->ErrorText().size();
    ChildProcess measure({ZEL_TEST_ZELTOOL, "call", "Measure"});
    ASSERT_TRUE(WaitForStageTraffic(before)) << "the run did not start";
    if (stopped) {
        ASSERT_EQ(::kill(bench->Pid(), SIGSTOP), 0);
    } else {
        bench->Kill();
    }
    EXPECT_EQ(measure.ReadLine(90000).value_or(""), "FALSE");
    EXPECT_EQ(One("SaveFile str:" + file, 1), "FALSE");
    std::string log;
    for (const std::string& line : Call("GetLastMsgboxString")) {
        log += line + "\n";
    }
    EXPECT_NE(log.find("Not saved: the document holds no measured width and no Rayleigh result, "
                       "and \"" +
                       file + "\" holds a measurement; it was left as it is."),
              std::string::npos)
        << log;
    EXPECT_EQ(TempRegistryFolder::ReadFile(file), saved);
    EXPECT_EQ(TempRegistryFolder::ReadFile(file + ".profiles"), profiles);
    if (stopped) {
        ::kill(bench->Pid(), SIGCONT);
    }
}

INSTANTIATE_TEST_SUITE_P(Profiler, SaveAfterAFailedRunTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Stopped" : "Killed";
                         });

// A client obeys a registration only from a hive that root or the caller owns: a start command
// planted in another user's hive never runs, for root or for an ordinary user, and the refusal
// names the file.
TEST_F(EndToEndTest, NoStartCommandFromAHiveOfAnotherUserRuns)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make another user's hive";
    }
    const std::string out = registry.Folder() + "/out";
    const std::string ran = out + "/ran";
    RegistryKey key;
    ASSERT_TRUE(RegistryKey::Create(HKEY_CLASSES_ROOT, "Planted.Server", KEY_ALL_ACCESS, key));
    ASSERT_TRUE(key.SetString("BusName", "org.zel.Planted"));
    ASSERT_TRUE(key.SetString("StartCommand", "/usr/bin/touch " + ran));
    key.Close();
    ASSERT_TRUE(std::filesystem::create_directory(out));
    ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(registry.Folder().c_str(), 0755), 0);
    ASSERT_EQ(::chown(registry.MachineHive().c_str(), 65534, 65534), 0);

    const std::vector<std::string> call = {ZEL_TEST_ZELTOOL, "call", "--progid", "Planted.Server",
                                           "Anything"};
    std::vector<std::string> asOther = {"setpriv", "--reuid=65533", "--regid=65533",
                                        "--clear-groups"};
    asOther.insert(asOther.end(), call.begin(), call.end());
    for (const std::vector<std::string>& args : {call, asOther}) {
        SCOPED_TRACE(args.front());
        const RunResult r = RunToEnd(args, 30000);
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_NE(r.err.find(registry.MachineHive() + ": it belongs to user 65534"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(ran)) << "the planted command ran";
    }
}

// Things that are not measurement files are refused at once, by the program and by zeltool, with
// a message that says why: a FIFO (which would block a reader for good), a device that never
// ends, a folder and a file larger than any record.
TEST_F(EndToEndTest, OpenFileAndZeltoolRefuseWhatIsNotAMeasurementFile)
{
    StartBench();
    auto zel = StartZel();
    const std::string folder = registry.Folder();
    const std::string fifo = folder + "/pipe.zel";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = folder + "/huge.zel";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 64 << 20), 0); // sparse: 64 MiB of nothing
        ::close(fd);
    }
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {folder, "Is a directory"},
        {huge, "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(One("OpenFile str:" + c.path, 1), "FALSE");
        std::string log;
        for (const std::string& line : Call("GetLastMsgboxString")) {
            log += line + "\n";
        }
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;

        const RunResult info = RunToEnd({ZEL_TEST_ZELTOOL, "info", c.path}, 30000);
        EXPECT_EQ(info.code, 2) << info.out;
        EXPECT_NE(info.err.find(c.reason), std::string::npos) << info.err;
    }
    EXPECT_EQ(One("--get Mode"), "2") << "the server still serves";
}

// SaveReport writes through the one atomic writer: a name that is not UTF-8 is written with its
// own bytes, and a FIFO at the path is refused at once, with the path in the message, while the
// server goes on answering.
TEST_F(EndToEndTest, SaveReportKeepsItsPathsBytesAndRefusesAFifoAtOnce)
{
    StartBench();
    auto zel = StartZel();
    MeasureIsoOnce();
    if (HasFatalFailure()) {
        return;
    }

    const std::string folder = registry.Folder();
    const std::string odd = folder + "/r\xff\xfe.pdf";
    ASSERT_EQ(One("SaveReport str:" + odd), "TRUE") << One("GetLastMsgboxString");
    struct stat st {};
    ASSERT_EQ(::stat(odd.c_str(), &st), 0) << "written under its own bytes";
    EXPECT_GT(st.st_size, 1000);
    EXPECT_EQ(TempRegistryFolder::ReadFile(odd).rfind("%PDF", 0), 0u);

    const std::string fifo = folder + "/fifo.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(One("SaveReport str:" + fifo, 1), "FALSE");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
    EXPECT_NE(One("GetLastMsgboxString").find(fifo), std::string::npos);
    EXPECT_EQ(One("--get Mode"), "2");
    zel->Stop();
}

// A bench that was started again is found again by the call that first needs the profiler: the
// first Measure after the restart measures, whether or not InitializeOrbelant came before it.
TEST_F(EndToEndTest, TheFirstMeasureAfterTheBenchRestartsMeasures)
{
    StartBench();
    auto zel = StartZel();
    MeasureIsoOnce();
    if (HasFatalFailure()) {
        return;
    }
    for (const bool initializeFirst : {false, true}) {
        bench->Stop();
        StartBench();
        if (initializeFirst) {
            EXPECT_EQ(One("InitializeOrbelant"), "TRUE") << One("GetLastMsgboxString");
        }
        EXPECT_EQ(One("Measure"), "TRUE") << initializeFirst << ": " << One("GetLastMsgboxString");
        ExpectParamsNearTruth(0.1, true);
    }
    zel->Stop();
}

// A profiler that stops answering in the middle of a run (the bench under SIGSTOP) fails the run
// with a reason that says so, within a bounded time: the operation's own time (at most the beam
// finding's 40 revolutions, at the speed the run uses) plus 15 s. Calls of other clients stay
// held until the run ends, and the server serves again afterwards.
struct StoppedBenchCase {
    const char* name;
    const char* mode;
    bool sweep;
    const char* scale;
};

std::ostream& operator<<(std::ostream& out, const StoppedBenchCase& c)
{
    return out << c.name;
}

class StoppedBenchTest : public EndToEndTest,
                         public ::testing::WithParamInterface<StoppedBenchCase> {};

TEST_P(StoppedBenchTest, MeasureEndsFalseSayingTheProfilerDidNotAnswer)
{
    const StoppedBenchCase& c = GetParam();
    StartBench("--trace", c.scale);
    auto zel = StartZel();
    SetUpLaser();
    Call(std::string("--set ") + c.mode + " Mode");
    std::string measure = "Measure";
    if (c.sweep) {
        std::ostringstream words;
        words << "MeasureSweep r4:"
              << Truth("x", "focus_stage_mm") - 2.0 * Truth("x", "focus_rayleigh_mm")
              << " r4:" << Truth("x", "focus_stage_mm") + 2.0 * Truth("x", "focus_rayleigh_mm")
              << " i4:20";
        measure = words.str();
    } else if (std::string(c.mode) == "2") {
        AddIsoLocations();
    }
    const int speeds = std::stoi(One("GetNumSpeeds"));
    const double hz = std::stod(One("GetSpeed " + std::to_string(speeds - 1)));

    const std::size_t before = bench->ErrorText().size();
    std::vector<std::string> args{ZEL_TEST_ZELTOOL, "call"};
    for (const std::string& w : Words(measure)) {
        args.push_back(w);
    }
    ChildProcess run(args);
    ASSERT_TRUE(WaitForStageTraffic(before)) << "the run did not start";
    ASSERT_EQ(::kill(bench->Pid(), SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    const std::optional<std::string> answer = run.ReadLine(60000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    EXPECT_EQ(answer.value_or(""), "FALSE");
    // The operation's own time: at most the beam finding's 40 revolutions, and the controller's
    // reply wait (10 s) of the homing that ends every run, which the stopped bench does not
    // answer either.
    EXPECT_LT(seconds, 15.0 + 40.0 / hz + 10.0);
    std::printf("%s: Measure ended %.1f s after the stop\n", c.name, seconds);
    std::string log;
    for (const std::string& line : Call("GetLastMsgboxString")) {
        log += line + "\n";
    }
    // Whichever instrument notices first says it did not answer: the profiler (in a call) or the
    // stage (in a move).
    EXPECT_TRUE(log.find("did not answer") != std::string::npos ||
                log.find("did not report the end of its move") != std::string::npos)
        << log;
    ::kill(bench->Pid(), SIGCONT);
    EXPECT_EQ(One("--get Mode"), c.mode) << "the server serves again";
    zel->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StoppedBenchTest,
    // The ISO run at 1000 times real time may end before the stop comes on a busy machine.
    ::testing::Values(StoppedBenchCase{"Iso", "2", false, "10"},
                      StoppedBenchCase{"Rayleigh", "3", false, "1000"},
                      // The sweep reads the profiler while the stage moves: a bench in real time.
                      StoppedBenchCase{"Sweep", "2", true, "1"}),
    [](const ::testing::TestParamInfo<StoppedBenchCase>& param) {
        return std::string(param.param.name);
    });

// Faults injected through the bench's control object while zel measures, or before it does.
// Every failed Measure must say why, must leave no width for a location the stage did not reach,
// and the next Measure after the fault is cleared either measures for real (results near the
// truth) or fails with a message: never TRUE without moving.
struct FaultCase {
    const char* name;
    // A control member call that switches the fault on ("" for the bench killed).
    const char* fault;
    bool midRun;
    // One of these must be in the message log of the failed Measure.
    std::vector<const char*> causes;
    // The fault may leave the run measuring correctly (a stage that does not report home only
    // costs the homing at the end).
    bool mayMeasure = false;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c)
{
    return out << c.name;
}

class FaultTableTest : public EndToEndTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        // The bench's control object under a ProgID of its own, so `zeltool call` reaches it.
        RegistryKey key;
        ASSERT_TRUE(RegistryKey::Create(HKEY_CLASSES_ROOT, "Zel.Bench", KEY_ALL_ACCESS, key));
        ASSERT_TRUE(key.SetString("BusName", "org.zel.Bench"));
        ASSERT_TRUE(key.SetString("ObjectPath", "/org/zel/Bench"));
    }

    void BenchCall(const std::string& words) { Call("--progid Zel.Bench " + words); }

    // The whole message log, its lines joined again.
    std::string Log()
    {
        std::string log;
        for (const std::string& line : Call("GetLastMsgboxString")) {
            log += line + "\n";
        }
        return log;
    }

    // Every location's widths are -1 (not measured).
    void ExpectNoWidthStored()
    {
        const int n = std::stoi(One("GetNumPositions"));
        for (int i = 0; i < n; ++i) {
            const std::vector<std::string> at =
                Call("GetPosAt " + std::to_string(i) + " *r4 *r4 *r4");
            ASSERT_EQ(at.size(), 4u);
            EXPECT_EQ(std::stod(at[2]), -1.0) << "location " << i;
            EXPECT_EQ(std::stod(at[3]), -1.0) << "location " << i;
        }
    }

    // TRUE only with results near the truth; FALSE only with a message.
    void ExpectMeasuredOrExplained()
    {
        const std::string measured = One("Measure", kTrueOrFalse);
        const std::string log = Log();
        if (measured == "FALSE") {
            EXPECT_FALSE(log.empty()) << "a FALSE without a message";
            return;
        }
        ASSERT_EQ(measured, "TRUE");
        const std::vector<std::string> p = Call("GetParams" + TenOutputs());
        ASSERT_EQ(p.size(), 11u);
        ASSERT_EQ(p[0], "TRUE");
        const char* axes[] = {"x", "y"};
        for (int a = 0; a < 2; ++a) {
            const double m2 = Truth(axes[a], "m2");
            EXPECT_NEAR(std::stod(p[1 + a]), m2, 0.1 * m2) << axes[a];
        }
    }
};

TEST_P(FaultTableTest, MeasureFailsWithItsCauseAndRecoversOrSaysWhy)
{
    const FaultCase& c = GetParam();
    StartBench("--trace");
    auto zel = StartZel();
    SetUpLaser();
    Call("--set 2 Mode");
    AddIsoLocations();

    std::string measured;
    if (c.midRun) {
        const std::size_t before = bench->ErrorText().size();
        ChildProcess measure({ZEL_TEST_ZELTOOL, "call", "Measure"});
        ASSERT_TRUE(WaitForStageTraffic(before)) << "the run did not start";
        if (std::string(c.fault).empty()) {
            bench->Kill();
        } else {
            BenchCall(c.fault);
        }
        measured = measure.ReadLine(120000).value_or("");
    } else {
        BenchCall(c.fault);
        measured = One("Measure", kTrueOrFalse);
    }
    const std::string log = Log();
    if (!(c.mayMeasure && measured == "TRUE")) {
        EXPECT_EQ(measured, "FALSE");
        bool named = false;
        for (const char* cause : c.causes) {
            named = named || log.find(cause) != std::string::npos;
        }
        EXPECT_TRUE(named) << "log: " << log;
        // An instrument that failed is named; the beam was never the cause.
        EXPECT_EQ(log.find("Could not find the beam!"), std::string::npos) << log;
        ExpectNoWidthStored();
    }

    if (std::string(c.fault).empty()) {
        StartBench("--trace"); // a new bench, maybe on another port
    } else {
        BenchCall("ClearControllerFaults");
        BenchCall("ClearProfilerFaults");
    }
    ExpectMeasuredOrExplained();
    zel->Stop();
}

const char* const kMotion = "Motion Controller Failed !";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTableTest,
    ::testing::Values(
        // Silence shows first at the completion query of a move.
        FaultCase{"SilentBefore",
                  "SetControllerFault silent bool:1",
                  false,
                  {"did not answer", "end of its move"}},
        FaultCase{"SilentMidRun",
                  "SetControllerFault silent bool:1",
                  true,
                  {"did not answer", "end of its move"}},
        FaultCase{"WrongLetterBefore",
                  "SetControllerFault wrong-letter bool:1",
                  false,
                  {"not the expected one"}},
        FaultCase{"WrongLetterMidRun",
                  "SetControllerFault wrong-letter bool:1",
                  true,
                  {"not the expected one"}},
        FaultCase{"FaultBitBefore", "SetControllerFault fault-bit bool:1", false, {"(user bit 0)"}},
        FaultCase{"FaultBitMidRun", "SetControllerFault fault-bit bool:1", true, {"(user bit 0)"}},
        FaultCase{
            "GarbageBefore", "SetControllerFault garbage bool:1", false, {"not the expected one"}},
        FaultCase{
            "GarbageMidRun", "SetControllerFault garbage bool:1", true, {"not the expected one"}},
        FaultCase{"CompletionNeverAnsweredBefore",
                  "SetControllerFault no-completion bool:1",
                  false,
                  {"end of its move"}},
        FaultCase{"CompletionNeverAnsweredMidRun",
                  "SetControllerFault no-completion bool:1",
                  true,
                  {"end of its move"}},
        FaultCase{
            "NotHomeMidRun", "SetControllerFault stuck-not-home bool:1", true, {kMotion}, true},
        // Whichever instrument notices first names itself.
        FaultCase{"BenchKilledMidRun",
                  "",
                  true,
                  {kMotion, "Profiler", "Orbelant", "The profiler stopped answering"}},
        FaultCase{"ProfilerRefusesWidthsBefore",
                  "RefuseProfilerOperation ObAsGetBeamWidth i4:0",
                  false,
                  {"No beam width was read"}},
        FaultCase{"ProfilerRaisesOnProfilesBefore",
                  "RaiseOnProfilerOperation ObAsReadProfile i4:0",
                  false,
                  {"ObAsReadProfile failed"}}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

// The machine configured with a camera: HeadKind, CameraId and CameraPixelSize as obconfig
// writes them.
void ConfigureCamera(const std::string& id)
{
    RegistryKey key;
    ASSERT_TRUE(RegistryKey::Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tamrel\\Orbelant\\Parameters",
                                    KEY_ALL_ACCESS, key));
    ASSERT_TRUE(WriteHeadConfiguration(key, {true, id, 5.5, 1}));
}

// In a network namespace of the test's own no camera is seen: Measure fails with the message
// that names the configured one and says so.
TEST_F(EndToEndTest, AConfiguredCameraThatIsNotFoundIsNamedWhenMeasureFails)
{
    std::string why;
    ASSERT_TRUE(EnterLoopbackNamespace({}, why)) << why;
    StartBench();
    ConfigureCamera("Nowhere-Camera-0");
    auto zel = StartZel();
    Call("--set 2 Mode");
    AddIsoLocations();
    EXPECT_EQ(One("Measure", 1), "FALSE");
    EXPECT_EQ(One("GetLastMsgboxString"),
              "The camera Nowhere-Camera-0 was not found. No camera is seen.");
}

// The whole camera path over GigE Vision: the bench serves its camera on loopback in the test's
// own network namespace, zelbench --configure makes it zel's head, and an ISO run through
// automation measures the beam from the camera's frames.
TEST_F(EndToEndTest, AnIsoRunWithTheBenchsCameraComesNearTheTruth)
{
    std::string why;
    ASSERT_TRUE(EnterLoopbackNamespace({}, why)) << why;
    StartBench("--camera");
    auto zel = StartZel();
    SetUpLaser();
    Call("--set 2 Mode");
    AddIsoLocations();
    ASSERT_EQ(One("Measure"), "TRUE") << ::testing::PrintToString(Call("GetLastMsgboxString"));
    ExpectParamsNearTruth(0.03, true);
}

// The sweep with the camera: the stage moves through the range in real time while the bench's
// camera takes frame after frame over GigE Vision, and each frame's own time stamp places its
// plane. The planes come out ascending and the fit near the truth.
TEST_F(EndToEndTest, ASweepWithTheBenchsCameraPlacesEachFrameByItsTimeStamp)
{
    std::string why;
    ASSERT_TRUE(EnterLoopbackNamespace({}, why)) << why;
    StartBench("--camera", "1");
    auto zel = StartZel();
    SetUpLaser();
    Call("--set 2 Mode");
    SweepAndExpectAnIsoRecord(60, 40);
    zel->Stop();
    EXPECT_EQ(zel->Wait(0), 0);
}

// The bench's camera stops answering while the run moves the stage: Measure fails with the
// camera's reason, and no width stands.
TEST_F(FaultTableTest, ACameraLostMidRunFailsTheMeasureWithItsReason)
{
    std::string why;
    ASSERT_TRUE(EnterLoopbackNamespace({}, why)) << why;
    StartBench("--camera --trace");
    auto zel = StartZel();
    SetUpLaser();
    Call("--set 2 Mode");
    AddIsoLocations();
    const std::size_t before = bench->ErrorText().size();
    ChildProcess measure({ZEL_TEST_ZELTOOL, "call", "Measure"});
    ASSERT_TRUE(WaitForStageTraffic(before)) << "the run did not start";
    BenchCall("StopCamera");
    EXPECT_EQ(measure.ReadLine(120000).value_or(""), "FALSE");
    const std::string log = Log();
    EXPECT_NE(log.find("The camera Aravis-Fake-ZB01 was lost: "), std::string::npos) << log;
    ExpectNoWidthStored();
    zel->Stop();
}

} // namespace
} // namespace zel::test
