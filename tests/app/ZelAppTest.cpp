/*
 * Drives the application object through its prerequisite check, start-up and shutdown against
 * AppRig, whose fake platform, port, message box and bench record what the application does. A
 * test first puts the registry or the fake platform into the wanted state, then calls InitInstance
 * with command-line words and reads the records back. Registry contents must be in place before
 * that call, because start-up takes the port, the read interval and the list of installed programs
 * from there. The shutdown tests go on to ExitInstance and look at the order of port events and at
 * the stored list of recent files.
 */
#include "app/ZelApp.h"
#include "platform/registry/RegistryKey.h"
#include "tests/app/AppRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zel {
namespace {

using test::AppRig;

// Replaces the whole uninstall list, putting names[i] under the subkey App<i>. An empty vector
// leaves the list key present without subkeys, which is a different state from a deleted key: the
// first fails the check, the second passes it. A failed ASSERT returns from this helper, not from
// the calling test.
void SetDisplayNames(const std::vector<std::string>& names)
{
    RegistryKey::Delete(HKEY_LOCAL_MACHINE, kUninstallKey);
    RegistryKey list;
    ASSERT_TRUE(RegistryKey::Create(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_ALL_ACCESS, list));
    for (std::size_t i = 0; i < names.size(); ++i) {
        RegistryKey key;
        ASSERT_TRUE(RegistryKey::Create(HKEY_LOCAL_MACHINE,
                                        std::string(kUninstallKey) + "\\App" + std::to_string(i),
                                        KEY_ALL_ACCESS, key));
        ASSERT_TRUE(key.SetString("DisplayName", names[i]));
    }
}

TEST(CheckPrerequisiteTest, OnlyTheExactDisplayNamesCount)
{
    struct Case {
        std::vector<std::string> names;
        bool passes;
    };
    // A name has to match in full: a trailing blank, another case or a mere beginning doesn't
    // count. Its place in the list is of no matter, as the third row shows.
    const Case cases[] = {
        {{"Orbelant v2"}, true},
        {{"Orbelant Beam Profiling and Analysis Software"}, true},
        {{"Some Editor", "Orbelant v2", "Another"}, true},
        {{"Orbelant v2 "}, false},
        {{"orbelant v2"}, false},
        {{"Orbelant"}, false},
        {{}, false},
        {{std::string(1100, 'x')}, false}, // longer than the name buffer: skipped
    };
    AppRig rig(false);
    for (const Case& c : cases) {
        SetDisplayNames(c.names);
        // The check returns a number, not a flag; any value but 0 lets the program start.
        EXPECT_EQ(rig.app.CheckPrerequisite() != 0, c.passes)
            << (c.names.empty() ? "(none)" : c.names.front());
    }
}

TEST(CheckPrerequisiteTest, AnUnreadableUninstallListLetsTheProgramStart)
{
    AppRig rig(false);
    ASSERT_TRUE(RegistryKey::Delete(HKEY_LOCAL_MACHINE, kUninstallKey));
    // With the list key gone there is nothing to search, and 99 is returned. Being non-zero, it
    // counts as passed.
    EXPECT_EQ(rig.app.CheckPrerequisite(), 99);
    // A subkey without a display name, and the names of both applications, add up.
    SetDisplayNames({"Orbelant v2", "Orbelant Beam Profiling and Analysis Software"});
    RegistryKey empty;
    ASSERT_TRUE(RegistryKey::Create(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Bare",
                                    KEY_ALL_ACCESS, empty));
    EXPECT_EQ(rig.app.CheckPrerequisite(), 3);
}

TEST(InitInstanceTest, RefusedStartsEndWithExitCode13AndTheirMessage)
{
    struct Case {
        const char* what;
        bool installed;
        bool configured;
        const char* message;
    };
    const Case cases[] = {
        {"no profiler application", false, true, kNotInstalledText},
        {"no configuration", true, false,
         "Couldn't open configuration information.\nCheck the configuration. Program aborted."},
    };
    for (const Case& c : cases) {
        AppRig rig(false);
        // The rig starts out installed and configured, so each row takes away just the one thing
        // it names.
        if (!c.installed) {
            SetDisplayNames({"Something else"});
        }
        if (!c.configured) {
            ASSERT_TRUE(RegistryKey::Delete(HKEY_LOCAL_MACHINE, kConfigurationKey));
        }
        // Started for automation the refusal is still a message box, not a log entry.
        EXPECT_FALSE(rig.app.InitInstance({"-Automation"})) << c.what;
        EXPECT_EQ(rig.exitCode, 13) << c.what;
        ASSERT_FALSE(rig.box.entries.empty()) << c.what;
        EXPECT_EQ(rig.box.entries[0].text, c.message);
        EXPECT_EQ(rig.box.entries[0].type, MB_ICONERROR);
        // The log stays empty although the start was for automation, because the refusal comes out
        // through the box.
        EXPECT_TRUE(rig.app.m_messages.m_strMessageLog.empty());
        // The start has ended before the class object was offered to clients.
        EXPECT_TRUE(rig.platform.registeredProgId.empty()) << c.what;
    }
}

TEST(InitInstanceTest, ANormalStartOpensThePortConnectsTheProfilerAndShowsTheWindow)
{
    AppRig rig;
    // The number becomes the port name: 12 here gives the COM12 expected below.
    test::InstallAndConfigure(12);
    RegistryKey parameters;
    ASSERT_TRUE(
        RegistryKey::Open(HKEY_LOCAL_MACHINE, kConfigurationKey, KEY_ALL_ACCESS, parameters));
    ASSERT_TRUE(parameters.SetDword(kScanHeadValue, 0)); // any head

    ASSERT_TRUE(rig.app.InitInstance({}));
    EXPECT_FALSE(rig.app.m_bAutomated);
    EXPECT_EQ(rig.platform.port.opened, (std::vector<std::string>{"COM12"}));
    EXPECT_TRUE(rig.app.m_motion.IsOpen());
    // This test stores no kMotionReadIntervalValue, so the default applies; a later test stores 0
    // and gets 0.
    EXPECT_EQ(rig.app.m_motion.ReadInterval(), kReplyIntervalMs);
    ASSERT_TRUE(rig.platform.splash);
    EXPECT_EQ(rig.platform.splash->bitmapId, 134u);
    EXPECT_EQ(rig.platform.splash->minimumMs, 1000u);
    EXPECT_EQ(rig.platform.splash->maximumMs, 180000u);
    EXPECT_EQ(rig.platform.splash->flags, 0);
    EXPECT_TRUE(rig.platform.registeredProgId.empty()) << "class objects only for automation";
    EXPECT_EQ(rig.platform.updatedProgId, "Zel.Document");
    ASSERT_NE(rig.app.ActiveDocument(), nullptr);
    // A normal start connects the profiler within InitInstance, whereas a start for automation
    // leaves this to the client.
    EXPECT_EQ(rig.bench->ProfilersCreated(), 1);
    EXPECT_TRUE(rig.app.ActiveDocument()->m_pProfiler);
    ASSERT_NE(rig.platform.frame, nullptr);
    EXPECT_TRUE(rig.platform.frame->visible);
    EXPECT_EQ(rig.platform.frame->timerId, 1u);
    EXPECT_EQ(rig.platform.frame->timerPeriod, 10u);
    EXPECT_EQ(rig.app.MainFrame()->StatusText().empty(), false);

    RegistryKey extension;
    ASSERT_TRUE(RegistryKey::Open(HKEY_CLASSES_ROOT, ".zel", KEY_READ, extension));
    EXPECT_EQ(extension.QueryString(""), "Zel.Document");
    // A clean start shows no box at all; the loop reports the text of each one instead of just
    // their number.
    for (const auto& e : rig.box.entries) {
        ADD_FAILURE() << "unexpected message: " << e.text;
    }
}

TEST(InitInstanceTest, AStartForAutomationWaitsForItsClientHiddenAndUnconnected)
{
    // Both words work with either prefix and without regard to case. Each gets a new rig, so no
    // document or registration is carried over.
    for (const char* word : {"-Automation", "/Automation", "-Embedding", "/embedding"}) {
        AppRig rig;
        ASSERT_TRUE(rig.app.InitInstance({word})) << word;
        EXPECT_TRUE(rig.app.m_bAutomated);
        EXPECT_FALSE(rig.platform.splash) << word;
        EXPECT_EQ(rig.platform.registeredProgId, "Zel.Document");
        EXPECT_EQ(rig.platform.classObject, rig.app.DispatchObject());
        EXPECT_EQ(rig.app.ActiveDocument(), nullptr) << "the client's request makes it";

        // The first request makes the document, still without the profiler and hidden; the
        // form's start-up has selected the record's tab.
        EXPECT_EQ(rig.Get("Mode").GetI4(), 2);
        ASSERT_NE(rig.app.ActiveDocument(), nullptr);
        EXPECT_TRUE(rig.app.ActiveDocument()->m_bAutomated);
        EXPECT_EQ(rig.bench->ProfilersCreated(), 0);
        EXPECT_FALSE(rig.Get("ShowWindow").GetBool());

        // This call is what connects the profiler: the count of created profilers goes from 0 to
        // 1, and only then are there speeds to ask for.
        EXPECT_TRUE(rig.Call("InitializeOrbelant").GetBool());
        EXPECT_EQ(rig.bench->ProfilersCreated(), 1);
        EXPECT_GT(rig.Call("GetNumSpeeds").GetI4(), 0);

        rig.Put("ShowWindow", Variant::Bool(TRUE));
        EXPECT_TRUE(rig.platform.frame->visible);
    }
}

TEST(InitInstanceTest, TheMachineHiveCanRestoreReadsThatWaitOutTheirTotal)
{
    AppRig rig;
    test::InstallAndConfigure(12);
    RegistryKey parameters;
    ASSERT_TRUE(
        RegistryKey::Open(HKEY_LOCAL_MACHINE, kConfigurationKey, KEY_ALL_ACCESS, parameters));
    // A stored 0 has to be told apart from a missing value. Taken for "not set", it would give
    // kReplyIntervalMs instead of the 0 checked below.
    ASSERT_TRUE(parameters.SetDword(kMotionReadIntervalValue, 0));
    ASSERT_TRUE(rig.app.InitInstance({"-Automation"}));
    EXPECT_EQ(rig.app.m_motion.ReadInterval(), 0u);
    EXPECT_TRUE(rig.app.m_motion.IsOpen());
}

TEST(InitInstanceTest, TheNoLogoSwitchOnlyDropsTheSplash)
{
    AppRig rig;
    ASSERT_TRUE(rig.app.InitInstance({"/NOLOGO"}));
    EXPECT_FALSE(rig.platform.splash);
    EXPECT_FALSE(rig.app.m_bAutomated);
    EXPECT_TRUE(rig.platform.frame->visible);
}

TEST(InitInstanceTest, AStageThatDoesNotAnswerLeavesTheLinkClosedAndStartUpGoesOn)
{
    // A rig built with false has no stage that answers. The port of the rig's own configuration,
    // COM3, is still opened, but m_motion doesn't stay open, and the class object is registered
    // all the same.
    AppRig rig(false);
    ASSERT_TRUE(rig.app.InitInstance({"-Automation"}));
    EXPECT_EQ(rig.platform.port.opened, (std::vector<std::string>{"COM3"}));
    EXPECT_FALSE(rig.app.m_motion.IsOpen());
    EXPECT_EQ(rig.platform.registeredProgId, "Zel.Document");
}

TEST(InitInstanceTest, FailuresOfThePlatformEndTheStartWithAClearMessage)
{
    struct Case {
        const char* what;
        bool automation;
        bool classObject;
        std::vector<std::string> args;
        const char* startsWith;
    };
    // The bus is needed with and without the automation switch, so the first two rows end alike.
    // In the third the bus works and only the registration of the class object fails.
    const Case cases[] = {
        {"no bus", false, true, {}, "OLE initialization failed!"},
        {"no bus, automated", false, true, {"-Automation"}, "OLE initialization failed!"},
        {"second server", true, false, {"-Automation"}, "The automation server \"Zel.Document\""},
    };
    for (const Case& c : cases) {
        AppRig rig;
        rig.platform.automationWorks = c.automation;
        rig.platform.classObjectWorks = c.classObject;
        EXPECT_FALSE(rig.app.InitInstance(c.args)) << c.what;
        // No exit code is set here, unlike the 13 for a missing application or configuration; the
        // false result and the single box report the failure.
        EXPECT_FALSE(rig.exitCode) << c.what;
        ASSERT_EQ(rig.box.entries.size(), 1u) << c.what;
        // rfind with start 0 can match at the very beginning only, so a result of 0 means "starts
        // with".
        EXPECT_EQ(rig.box.entries[0].text.rfind(c.startsWith, 0), 0u) << rig.box.entries[0].text;
        EXPECT_EQ(rig.box.entries[0].type, MB_ICONERROR);
        EXPECT_EQ(rig.app.ActiveDocument(), nullptr) << c.what;
    }
}

TEST(InitInstanceTest, AFileOnTheCommandLineIsOpenedAndAMissingOneEndsTheStart)
{
    test::TempRegistryFolder scratch; // a folder of our own for the file
    // Read before a rig is built, so that it names the folder of scratch. That object is declared
    // first and thus outlives the rigs that write and read the file.
    const std::string folder = std::getenv("ZEL_REGISTRY_DIR");
    {
        AppRig rig(false);
        ASSERT_TRUE(rig.app.InitInstance({"/nologo"}));
        CZelDoc& doc = *rig.app.ActiveDocument();
        // Each position has one width per axis, so the three lists have the same length.
        doc.m_params.m_lstPosition = {100.0f, 120.0f, 140.0f};
        doc.m_params.m_lstWidth[0] = {300.0f, 250.0f, 300.0f};
        doc.m_params.m_lstWidth[1] = {310.0f, 260.0f, 310.0f};
        ASSERT_TRUE(doc.OnSaveDocument(folder + "/m.zel"));
        rig.app.ExitInstance();
    }
    AppRig rig(false);
    ASSERT_TRUE(rig.app.InitInstance({folder + "/m.zel"}));
    EXPECT_EQ(rig.app.ActiveDocument()->m_params.m_lstPosition.size(), 3u);
    EXPECT_EQ(rig.app.m_recentFiles.Files().front(), folder + "/m.zel");

    AppRig missing(false);
    EXPECT_FALSE(missing.app.InitInstance({folder + "/none.zel"}));
    ASSERT_EQ(missing.box.entries.size(), 1u);
    EXPECT_EQ(missing.box.entries[0].text.rfind("Failed to open document.", 0), 0u);
    EXPECT_EQ(missing.app.ActiveDocument(), nullptr);
}

TEST(ShutdownTest, TheStageGoesHomeBeforeThePortCloses)
{
    AppRig rig;
    ASSERT_TRUE(rig.app.InitInstance({"-Automation"}));
    CZelDoc& doc = rig.app.Document();
    ASSERT_TRUE(rig.Call("InitializeOrbelant").GetBool());
    // Set by hand because the move below goes straight to m_motion, past the document. Both then
    // agree that the stage is at 1000.
    doc.m_nStagePosition = 1000; // as a run leaves it when it is cut short
    ASSERT_TRUE(rig.app.m_motion.GoPosition(1000, 0));
    // Drops the traffic of start-up and of the move above, so a write found later can only come
    // from ExitInstance.
    rig.platform.port.events.clear();

    EXPECT_EQ(rig.app.ExitInstance(), 0);
    const std::vector<std::string>& events = rig.platform.port.events;
    ASSERT_FALSE(events.empty());
    // With "close" as the last event, the write looked for next must have come before it.
    EXPECT_EQ(events.back(), "close");
    const auto firstWrite = std::find_if(events.begin(), events.end(), [](const std::string& e) {
        return e.rfind("write ", 0) == 0;
    });
    EXPECT_NE(firstWrite, events.end()) << "the stage was sent home";
    EXPECT_NEAR(rig.bench->stage.PositionMm(), 0.0, 1e-6);
    EXPECT_EQ(rig.app.ActiveDocument(), nullptr);
    EXPECT_FALSE(rig.app.m_motion.IsOpen());
}

TEST(ShutdownTest, TheRecentFileListKeepsFourFilesPerUser)
{
    AppRig rig(false);
    // After five names the list is e, d, c, b, as a has dropped out. "/B.ZEL" then goes to the
    // front and b is gone. Ignoring case would give the same four names, so the second half of the
    // test settles that question.
    for (const char* f : {"/a.zel", "/b.zel", "/c.zel", "/d.zel", "/e.zel", "/B.ZEL"}) {
        rig.app.AddToRecentFileList(f);
    }
    rig.app.ExitInstance();
    // A new list reads back what ExitInstance stored, not what the application still holds in
    // memory.
    RecentFileList list;
    list.ReadList();
    EXPECT_EQ(list.Files(), (std::vector<std::string>{"/B.ZEL", "/e.zel", "/d.zel", "/c.zel"}));

    // Two names that differ only in case are two files; the same name is moved to the front.
    RecentFileList cased;
    // The list goes from run to Run, run and then, with the repeated name moved instead of added,
    // to run, Run.
    for (const char* f : {"/data/run.zel", "/data/Run.zel", "/data/run.zel"}) {
        cased.Add(f);
    }
    EXPECT_EQ(cased.Files(), (std::vector<std::string>{"/data/run.zel", "/data/Run.zel"}));
}

} // namespace
} // namespace zel
