/*
 * Checks the pieces that bring the application up and keep it ticking: the command line, the
 * splash's timing, and the main frame with its timers. The first tests feed plain values to
 * ParseCommandLine, SplashShouldShow and SplashTiming. The frame tests use a fake window whose
 * `tick` is set while a timer is armed, so a test fires the timer by calling it. The last two
 * start the whole application in a rig and follow the timer through acquisition and through the
 * wait for a profiler.
 */
#include "app/CommandLine.h"
#include "app/MainFrame.h"
#include "app/Splash.h"
#include "app/ZelApp.h"
#include "app/ZelDoc.h"
#include "platform/automation/ClassFactories.h"
#include "platform/automation/OleException.h"
#include "tests/app/AppRig.h"
#include "tests/fakes/RecordingMessageSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zel {
namespace {

TEST(CommandLineTest, SwitchesInBothFormsAndAnyCase)
{
    struct Case {
        std::vector<std::string> args;
        CCommandLineInfo::ShellCommand command;
        std::string file;
        bool splash;
        bool automated;
    };
    using C = CCommandLineInfo;
    // An argument with a slash is a switch only if its name is known; otherwise it is a path, as
    // "/data.zel" shows. An unknown one with a dash is dropped. The first file counts and later
    // ones are ignored. Automation turns the command into FileNothing wherever it stands in the
    // line, but the file name is kept.
    const Case cases[] = {
        {{}, C::FileNew, "", true, false},
        {{"m.zel"}, C::FileOpen, "m.zel", true, false},
        {{"/nologo", "a.zel", "b.zel"}, C::FileOpen, "a.zel", false, false},
        {{"-NoLogo"}, C::FileNew, "", false, false},
        {{"-Automation"}, C::FileNothing, "", false, true},
        {{"/automation"}, C::FileNothing, "", false, true},
        {{"-Embedding"}, C::FileNothing, "", false, true},
        {{"/EMBEDDING", "m.zel"}, C::FileNothing, "m.zel", false, true},
        {{"-unknown"}, C::FileNew, "", true, false},
        {{"/home/lab/m.zel", "-Automation"}, C::FileNothing, "/home/lab/m.zel", false, true},
        {{"/nologo", "/data/m.zel"}, C::FileOpen, "/data/m.zel", false, false},
        {{"/data.zel"}, C::FileOpen, "/data.zel", true, false},
        {{"/nologo", "/m.zel", "/AUTOMATION"}, C::FileNothing, "/m.zel", false, true},
    };
    for (const Case& c : cases) {
        const CCommandLineInfo info = ParseCommandLine(c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(info.m_nShellCommand, c.command) << what;
        EXPECT_EQ(info.m_strFileName, c.file) << what;
        EXPECT_EQ(info.m_bShowSplash, c.splash) << what;
        EXPECT_EQ(info.StartedForAutomation(), c.automated) << what;
    }
}

TEST(SplashTest, WhetherTheSplashIsShown)
{
    struct Case {
        std::vector<std::string> args;
        std::uint16_t flags;
        bool userControl;
        bool shown;
    };
    // kSplashAlwaysShow overrules /nologo, but it does not overrule a start without user control,
    // which never shows the splash here.
    const Case cases[] = {
        {{}, 0, true, true},
        {{"/nologo"}, 0, true, false},
        {{"-Automation"}, 0, true, false},
        {{"-Embedding"}, 0, true, false},
        {{"/nologo"}, kSplashAlwaysShow, true, true},
        {{}, 0, false, false},
        {{}, kSplashAlwaysShow, false, false},
    };
    for (const Case& c : cases) {
        SplashSettings settings;
        settings.flags = c.flags;
        EXPECT_EQ(SplashShouldShow(settings, ParseCommandLine(c.args), c.userControl), c.shown)
            << (c.args.empty() ? "(none)" : c.args.front()) << " flags " << c.flags;
    }
}

// Runs the splash's timer on a fake clock until it closes; returns the closing time.
std::uint32_t CloseTime(const SplashSettings& settings, std::uint32_t mainWindowAt)
{
    SplashTiming timing(settings);
    const std::uint32_t start = 50;
    // Start gives the delay to the first tick. The clock begins at 50 and not at 0, so that a
    // mix-up of elapsed and absolute time would show in the results.
    std::uint32_t now = start + *timing.Start(start);
    while (timing.OnTimer(now, now >= mainWindowAt) == SplashTiming::Tick::Rearm) {
        now += SplashTiming::kPollMs;
    }
    return now;
}

TEST(SplashTest, ShownAtLeastTheMinimumThenUntilTheMainWindowExists)
{
    // The program's own settings: with the start at 50, the minimum ends at 1050 and the maximum
    // at 180050.
    const SplashSettings settings = CZelApp::kSplash;
    EXPECT_EQ(CloseTime(settings, 0), 1050u) << "main window ready early";
    const std::uint32_t late = CloseTime(settings, 5050);
    EXPECT_GE(late, 5050u);
    EXPECT_LE(late, 5150u) << "within about 100 ms of the main window";
    // The main window's time lies far beyond the maximum, so only the maximum can end this run. It
    // must be passed, not just reached, hence the strict comparison.
    const std::uint32_t hung = CloseTime(settings, 0xFFFFFFFFu);
    EXPECT_GT(hung, 180050u);
    EXPECT_LE(hung, 180150u) << "at the first tick after the maximum";

    SplashSettings firstTick = settings;
    // With this flag the first tick closes the splash even though the main window is not there.
    firstTick.flags = kSplashCloseAtFirstTick;
    EXPECT_EQ(CloseTime(firstTick, 0xFFFFFFFFu), 1050u);

    SplashSettings untimed = settings;
    // This minimum means no timer at all: Start returns an empty optional, which CloseTime could
    // not use.
    untimed.minimumMs = 0xFFFFFFFFu;
    EXPECT_FALSE(SplashTiming(untimed).Start(0));

    EXPECT_FALSE(SplashTiming(settings).ClosesOnInput()) << "clicks do nothing";
    SplashSettings clickable = settings;
    clickable.flags = kSplashCloseOnInput;
    EXPECT_TRUE(SplashTiming(clickable).ClosesOnInput());
}

// The start is 256 ms before the 32-bit clock wraps, so 2000 ms later it reads 1744. Unsigned
// subtraction still gives 2000. The two ticks check both sides: the time is not past the maximum,
// or the first would close, and it is past the minimum, or the second would not.
TEST(SplashTest, AWrappedMillisecondClockStillCountsTheElapsedTime)
{
    SplashTiming timing(CZelApp::kSplash);
    const std::uint32_t start = 0xFFFFFF00u;
    timing.Start(start);
    EXPECT_EQ(timing.OnTimer(start + 2000u, false), SplashTiming::Tick::Rearm);
    EXPECT_EQ(timing.OnTimer(start + 2000u, true), SplashTiming::Tick::Close);
}

// The order of the members matters: the window takes the clock and the frame takes the window, so
// each must exist before the next. `fatal` collects the texts that the frame reports as fatal.
class MainFrameTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::FakeFrameWindow window{clock};
    std::vector<std::string> fatal;
    CMainFrame frame{window, [this](const std::string& text) { fatal.push_back(text); }};
};

TEST_F(MainFrameTest, CreationMakesTheStatusBarAndTheTenMillisecondTimer)
{
    EXPECT_EQ(frame.OnCreate(), 0);
    EXPECT_EQ(window.paneTexts, (std::vector<std::string>{"Ready..."}));
    EXPECT_EQ(window.timerId, 1u);
    EXPECT_EQ(window.timerPeriod, 10u);
    EXPECT_TRUE(fatal.empty());
    // Armed to know a timer is there, then stopped until acquisition arms it.
    EXPECT_FALSE(window.tick);
    // Arm gives back the timer's ID, the same 1 that OnCreate was given.
    EXPECT_EQ(frame.Arm(), 1u);
    EXPECT_TRUE(window.tick);
    frame.OnDestroy();
    EXPECT_FALSE(window.tick);
}

// The status bar comes before the timer, so its failure returns with no timer set and no fatal
// text. A missing timer also gives -1, but is reported.
TEST_F(MainFrameTest, CreationFailures)
{
    window.statusBarWorks = false;
    EXPECT_EQ(frame.OnCreate(), -1);
    EXPECT_TRUE(fatal.empty());
    EXPECT_EQ(window.timerId, 0u) << "no timer without the frame";

    window.statusBarWorks = true;
    window.timerWorks = false;
    EXPECT_EQ(frame.OnCreate(), -1);
    EXPECT_EQ(fatal, (std::vector<std::string>{"No timers available !"}));
}

// Pane 1 is ignored altogether: neither the stored text nor the window changes.
TEST_F(MainFrameTest, StatusTextGoesToPaneZeroOnly)
{
    frame.SetStatusText(0, "Moving...");
    frame.SetStatusText(1, "ignored");
    EXPECT_EQ(frame.StatusText(), "Moving...");
    EXPECT_EQ(window.paneTexts, (std::vector<std::string>{"Moving..."}));
}

TEST(MainFrameTickTest, TheTimerTicksTheDocumentOnlyWhileAcquisitionIsOn)
{
    test::AppRig rig;
    ASSERT_TRUE(rig.app.InitInstance({"-Automation"}));
    CZelDoc& doc = rig.app.Document();
    ASSERT_TRUE(doc.EnsureProfiler());
    int profiles = 0;
    // Counts the updates that carry the new-profiles hint; the comparison adds 1 or 0.
    struct Counter final : CView {
        explicit Counter(int& n) : count(n) {}
        void OnUpdate(CView*, long hint, void*) override { count += hint == HINT_NEW_PROFILES; }
        int& count;
    } counter(profiles);
    // The document holds a plain pointer to a local object, so the view is removed again at the
    // end, before `counter` goes away.
    doc.AddView(&counter);
    // An idle program is not woken: the timer runs from acquisition on to acquisition off.
    EXPECT_FALSE(rig.platform.frame->tick);
    ASSERT_TRUE(doc.Connection().SetAcquisition(TRUE));
    ASSERT_TRUE(rig.platform.frame->tick);
    rig.platform.frame->tick(1);
    // The ID decides: a tick with 2 leaves the count at 1.
    rig.platform.frame->tick(2); // another timer
    EXPECT_EQ(profiles, 1);
    ASSERT_TRUE(doc.Connection().SetAcquisition(FALSE));
    EXPECT_FALSE(rig.platform.frame->tick);

    // A tick that finds acquisition off stops the timer; switching it on arms it again.
    ASSERT_TRUE(doc.Connection().SetAcquisition(TRUE));
    // Clears the flag behind the connection's back, so the timer is still armed. The next tick has
    // to notice this by itself, send no update and stop the timer.
    doc.m_bAcquisitionOn = FALSE;
    rig.platform.frame->tick(1);
    EXPECT_EQ(profiles, 1);
    EXPECT_FALSE(rig.platform.frame->tick);
    ASSERT_TRUE(doc.Connection().SetAcquisition(TRUE));
    EXPECT_TRUE(rig.platform.frame->tick);
    doc.RemoveView(&counter);
}

// The live view waits for a lost profiler with an attempt a second; an attempt that had to wait
// (here a profiler that takes 150 ms to fail) is repeated only after ten times as long.
TEST(MainFrameTickTest, TheReconnectionWaitsLongerAfterAnAttemptThatHadToWait)
{
    test::AppRig rig;
    ASSERT_TRUE(rig.app.InitInstance({"-Automation"}));
    CZelDoc& doc = rig.app.Document();
    // The wait only makes sense without a profiler, so the test stops here if one is already
    // connected.
    ASSERT_FALSE(doc.m_pProfiler);
    test::FakeFrameWindow& window = *rig.platform.frame;
    EXPECT_FALSE(window.tick) << "an idle server is not woken";
    // Registered before the mode changes, so that the reconnection attempt meets this slow
    // factory.
    ClassFactoryRegistration silent(
        "Tamrel-Orbelant", [](const std::string&) -> std::shared_ptr<IDispatch> {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            throw COleException(RPC_E_TIMEOUT, "the profiler did not answer");
        });
    doc.SetMode(kModeAlignment);
    ASSERT_TRUE(window.tick) << "the live view waits for a profiler";
    EXPECT_EQ(window.timerId, CMainFrame::kReconnectTimerId);
    EXPECT_EQ(window.timerPeriod, CMainFrame::kReconnectPeriodMs);
    // Makes one attempt. It blocks for at least 150 ms, and ten times that is the 1500 ms expected
    // below. A busy machine can take longer, so the upper bound is the longest period and not an
    // exact figure.
    window.tick(CMainFrame::kReconnectTimerId);
    EXPECT_GE(window.timerPeriod, 1500u);
    EXPECT_LE(window.timerPeriod, CMainFrame::kReconnectLongestPeriodMs);
    EXPECT_TRUE(doc.m_bAwaitingProfiler);
    EXPECT_TRUE(rig.box.entries.empty()) << "the attempts say nothing";

    // Leaving the mode has to disarm the timer even though the profiler was never found.
    doc.SetMode(kModeIso);
    EXPECT_FALSE(window.tick) << "leaving the Alignment tab stops the waiting";
}

} // namespace
} // namespace zel
