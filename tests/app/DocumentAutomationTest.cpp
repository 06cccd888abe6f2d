/*
 * Drives the application's automation object by member name, as an outside client would, and
 * checks the return values, the outputs passed by reference, the message log, the document's
 * fields and the hints its views receive. One fixture starts the application without a bench and
 * plants results by hand; a derived one adds the in-process bench and compares measured values
 * with its known truth. Two pieces of state tie the calls of a test together: the log, which
 * reading empties, and the results flag, which GetParams and a mode change lower. The mode
 * therefore has to be put before results are planted or a measurement is started, and the log read
 * at the right moment.
 */
#include "app/DocumentAutomation.h"
#include "app/DocumentInterface.h"
#include "app/ZelDoc.h"
#include "platform/archive/WholeFile.h"
#include "record/MeasurementFile.h"
#include "tests/app/AppRig.h"
#include "tests/fakes/RecordingMessageSink.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zel {
namespace {

using test::AppRig;

// Stands in for a window on the document and keeps the hints in the order they arrive. An empty
// list proves that a call changed nothing the views were told about; a list of one proves that it
// notified them once.
class RecordingView final : public CView {
public:
    void OnUpdate(CView*, long hint, void*) override { hints.push_back(hint); }
    std::vector<long> hints;
};

// A started application whose document records its hints, as an automation client meets it.
class AutomationTest : public ::testing::Test {
protected:
    // The view is added after start-up, so the hints that start-up itself causes are not recorded
    // and a test body begins with an empty list.
    explicit AutomationTest(bool withBench = false) : rig(withBench, Optics())
    {
        // A non-fatal check, because GoogleTest's ASSERT macros return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(rig.app.InitInstance({"-Automation"}));
        doc().AddView(&view);
    }
    ~AutomationTest() override
    {
        // The document lives in the rig, which outlives the view, so the view has to be taken off
        // before it is destroyed or the document would keep a dangling pointer. Without an active
        // document there is no list to leave.
        if (rig.app.ActiveDocument()) {
            doc().RemoveView(&view);
        }
    }

    // Static because the constructor calls it while the members are still being initialised. The
    // two axes get different values, so results mixed up between X and Y do not go unnoticed.
    static OpticsSettings Optics()
    {
        OpticsSettings o;
        o.axis[0] = {1.3, 1000.0, 0.0};
        o.axis[1] = {1.5, 1200.0, -50.0};
        o.laserLensDistanceMm = 100.0;
        return o;
    }
    CZelDoc& doc() { return rig.app.Document(); }
    // Reading empties the log: a second call returns only what was added since the first. Each
    // message is followed by a line holding "--", so one message "earlier" reads "earlier\n--\n".
    std::string Log() { return rig.Call("GetLastMsgboxString").GetBstr(); }

    // GetParams through the member table: the result and the ten outputs.
    BOOL GetParams(float out[10])
    {
        // The outputs start at -7, a value the tests never expect as a result, so a caller can
        // tell an output that was written from one left alone. The caller must pass ten floats
        // that outlive the call, since the arguments refer straight to them.
        std::vector<Variant> args;
        for (int i = 0; i < 10; ++i) {
            out[i] = -7.0f;
            args.push_back(Variant::Ref(&out[i]));
        }
        return rig.Call("GetParams", args).GetBool();
    }

    // Declared before the view and so destroyed after it, which is why the destructor has to
    // detach the view by hand.
    AppRig rig;
    RecordingView view;
};

// Clients may have bound to the numbers as well as the names, so a changed dispid breaks them even
// when the name stays.
TEST_F(AutomationTest, TheMemberTableHasTheDocumentedNamesAndDispids)
{
    const std::pair<const char*, DISPID> members[] = {
        {"Mode", 1},
        {"ShowWindow", 2},
        {"BeamWidthMethod", 3},
        {"WeightFit", 4},
        {"InitializeOrbelant", 100},
        {"OpenFile", 101},
        {"Measure", 102},
        {"GetLastMsgboxString", 103},
        {"GetParams", 104},
        {"AddPosition", 105},
        {"DeleteAllPositions", 106},
        {"GetNumPositions", 107},
        {"GetPosAt", 108},
        {"SetLaserProperties", 109},
        {"GetLaserProperties", 110},
        {"GetNumSpeeds", 111},
        {"GetSpeed", 112},
        {"SaveFile", 113},
        {"GetIsoQuality", 114},
        {"GetResults", 115},
        {"GetRayleighQuality", 116},
        {"MeasureSweep", 117},
        {"SaveReport", 118},
        {"LaserSerialNumber", 119},
        {"GetVerdict", 120},
    };
    IDispatch& object = *rig.app.DispatchObject();
    for (const auto& [name, dispid] : members) {
        DISPID found = 0;
        // The lookup uses the lower-case spelling, which also proves that names are matched
        // without regard to case.
        std::string lower = name;
        for (char& c : lower) {
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values other than EOF, and a plain char can be negative.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        ASSERT_EQ(object.GetIDsOfNames(lower, found), S_OK) << name;
        EXPECT_EQ(found, dispid) << name;
    }
    // The loop finds a member that was removed or renumbered; this comparison finds one that was
    // added to the object but not to the list above.
    EXPECT_EQ(rig.app.DispatchObject()->Members().size(), std::size(members));
}

// The member table that users read is the declaration's; a member added or changed without
// it fails here, with the table to put in.
TEST(DocumentInterfaceTest, TheResultsGuideListsTheDeclaredMembers)
{
    // ZEL_SOURCE_DIR is a macro supplied by the build, so the test reads the guide in the source
    // tree whatever the working directory is.
    std::ifstream guide(std::string(ZEL_SOURCE_DIR) + "/docs/results.md");
    ASSERT_TRUE(guide) << "docs/results.md";
    const std::string text((std::istreambuf_iterator<char>(guide)), {});
    const std::string begin = "<!-- members: begin -->\n";
    const std::size_t from = text.find(begin);
    const std::size_t to = text.find("<!-- members: end -->");
    // The order of the markers matters for the arithmetic that follows: with the end before the
    // beginning, the unsigned length would wrap round and the comparison would take the rest of
    // the file.
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
    // What is compared is the text strictly between the markers, byte for byte. The newline after
    // the opening marker belongs to the marker, while the newline that ends the table's last row
    // belongs to the table.
    EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()),
              DocumentInterfaceMarkdown())
        << "docs/results.md's member table, as app/DocumentInterface.cpp declares it:\n"
        << DocumentInterfaceMarkdown();
}

// A put of the current mode counts as no change: it must send no hint, or the form would switch
// tabs again.
TEST_F(AutomationTest, ModePutsOutsideOneToThreeOrOfTheCurrentModeDoNothing)
{
    ASSERT_EQ(rig.Get("Mode").GetI4(), 2) << "the form's start-up selects the record's tab";
    for (long mode : {2L, 4L, 0L, -1L}) {
        rig.Put("Mode", Variant(std::int32_t(mode)));
    }
    EXPECT_TRUE(view.hints.empty());
    EXPECT_EQ(rig.Get("Mode").GetI4(), 2);

    // Raised by hand so that the switch to mode 1 can be seen to lower it: results belong to the
    // mode in which they were computed.
    doc().m_bResultsReady = true;
    rig.Put("Mode", Variant(std::int32_t(1)));
    // The put reaches the form as a single hint; both the mode read back and the one in the record
    // show that the switch went through.
    EXPECT_EQ(view.hints, (std::vector<long>{HINT_SELECT_MODE}));
    EXPECT_EQ(rig.Get("Mode").GetI4(), 1) << "the form switched the mode";
    EXPECT_EQ(doc().m_params.m_wMode, 1);
    EXPECT_FALSE(doc().m_bResultsReady);
}

TEST_F(AutomationTest, CallsInTheWrongModeDoNothingAndLeaveTheLogAlone)
{
    rig.Put("Mode", Variant(std::int32_t(1)));
    // The switch to mode 1 has left its own hint, which would hide whether the calls below send
    // any.
    view.hints.clear();
    ASSERT_EQ(rig.Get("Mode").GetI4(), 1);
    // While the application is quiet a message goes to the log instead of the screen. The planted
    // text lets the test tell a log left alone from one that was cleared.
    rig.app.SetQuiet(true);
    rig.app.ShowMessage("earlier", MB_OK);
    rig.app.SetQuiet(false);

    EXPECT_FALSE(rig.Call("Measure").GetBool());
    rig.Call("AddPosition", {Variant(10.0f)});
    rig.Call("DeleteAllPositions");
    // -1 means that the mode has no list of locations, as opposed to 0, which the same call gives
    // in mode 2 when the list is empty.
    EXPECT_EQ(rig.Call("GetNumPositions").GetI4(), -1);
    float p = 0, w1 = 0, w2 = 0;
    EXPECT_FALSE(rig.Call("GetPosAt", {Variant(std::int32_t(0)), Variant::Ref(&p),
                                       Variant::Ref(&w1), Variant::Ref(&w2)})
                     .GetBool());
    float out[10];
    EXPECT_FALSE(GetParams(out));
    EXPECT_TRUE(view.hints.empty());
    // The log is read once, after all the calls, because the read itself empties it; a read in
    // between would make this check meaningless.
    EXPECT_EQ(Log(), "earlier\n--\n");
    EXPECT_TRUE(doc().m_params.m_lstPosition.empty());
}

TEST_F(AutomationTest, LocationsAreAddedInOrderOnceAndOnlyOnTheRail)
{
    rig.Put("Mode", Variant(std::int32_t(2)));
    // Given out of order to show that the list is kept sorted. 0 and 500 are the two ends of the
    // travel and are both accepted; 100.004 is kept as 100.
    for (float p : {200.0f, 100.004f, 150.0f, 500.0f, 0.0f}) {
        rig.Call("AddPosition", {Variant(p)});
        EXPECT_EQ(Log(), "") << p;
    }
    // What is not on the rail is not added, and the call says so.
    const float inf = std::numeric_limits<float>::infinity();
    // NaN has its own case because comparisons with it are false: a test written as "below 0 or
    // above 500" would let it through.
    const struct {
        float mm;
        const char* said;
    } ignored[] = {{501.0f, "501"},
                   {-1.0f, "-1"},
                   {std::numeric_limits<float>::quiet_NaN(), "nan"},
                   {inf, "inf"},
                   {-inf, "-inf"}};
    for (const auto& c : ignored) {
        rig.Call("AddPosition", {Variant(c.mm)});
        EXPECT_EQ(Log(), "AddPosition ignored " + std::string(c.said) +
                             " mm: a location lies on the stage's travel, 0 to 500 mm.\n--\n");
    }
    EXPECT_EQ(doc().m_params.m_lstPosition,
              (std::vector<float>{0.0f, 100.0f, 150.0f, 200.0f, 500.0f}));
    // Adding a location also adds a width of -1, meaning not measured, so the widths keep the same
    // length and order as the locations. Five locations give five times -1.
    EXPECT_EQ(doc().m_params.m_lstWidth[1], std::vector<float>(5, -1.0f));

    // Duplicates are judged on the value as it is kept: 150.001 comes down to the 150 already in
    // the list, so the count stays at 5.
    rig.Call("AddPosition", {Variant(150.001f)});
    EXPECT_EQ(Log(), "Duplicate position: You already entered this position.\n--\n");
    EXPECT_EQ(rig.Call("GetNumPositions").GetI4(), 5);

    float p = 0, wx = 0, wy = 0;
    // The three outputs are captured by reference and overwritten by a successful call, so they
    // have to be checked before the next one.
    const auto at = [&](std::int32_t i) {
        return rig
            .Call("GetPosAt", {Variant(i), Variant::Ref(&p), Variant::Ref(&wx), Variant::Ref(&wy)})
            .GetBool();
    };
    // Indices run from 0 to the count less one. With five sorted locations, index 4 is the last,
    // at 500 mm, and index 5 is already out.
    EXPECT_TRUE(at(4));
    EXPECT_EQ(p, 500.0f);
    EXPECT_EQ(wx, -1.0f);
    EXPECT_FALSE(at(5)) << "index equal to GetNumPositions";
    EXPECT_FALSE(at(-1));

    // The widths must go together with the locations; widths left behind would be paired with
    // whatever is added next.
    rig.Call("DeleteAllPositions");
    EXPECT_EQ(rig.Call("GetNumPositions").GetI4(), 0);
    EXPECT_TRUE(doc().m_params.m_lstWidth[0].empty());
}

TEST_F(AutomationTest, PropertiesTakeOnlyTheirValidValues)
{
    // The put of 1 is taken and sends the one hint expected below; the put of 2 is ignored, so it
    // neither changes the value nor adds a second hint.
    rig.Put("BeamWidthMethod", Variant(std::int32_t(1)));
    rig.Put("BeamWidthMethod", Variant(std::int32_t(2)));
    EXPECT_EQ(rig.Get("BeamWidthMethod").GetI4(), 1);
    EXPECT_EQ(view.hints, (std::vector<long>{HINT_BEAM_WIDTH_METHOD}));

    struct Case {
        Variant value;
        bool weighted;
    };
    // Clients send a flag either as a boolean or as an integer, depending on their language, so
    // both kinds of Variant have to give the same result.
    const Case cases[] = {{Variant::Bool(TRUE), true},
                          {Variant::Bool(FALSE), false},
                          {Variant(std::int32_t(1)), true},
                          {Variant(std::int32_t(0)), false}};
    for (const Case& c : cases) {
        rig.Put("WeightFit", c.value);
        EXPECT_EQ(doc().m_bWeightFit, c.weighted);
        EXPECT_EQ(rig.Get("WeightFit").GetBool(), c.weighted ? TRUE : FALSE);
    }
    EXPECT_EQ(view.hints.back(), HINT_WEIGHT_FIT);
    // Any other value of the flag clears it.
    DocumentAutomation direct(rig.app, rig.app.m_messages);
    direct.SetWeightFit(2);
    EXPECT_FALSE(doc().m_bWeightFit);
}

TEST_F(AutomationTest, WithoutAProfilerLaserPropertiesAreNotSetAndSpeedsAreEmpty)
{
    // The fixture has no bench, so there is no profiler to take the settings. The call then
    // applies nothing, not even the values that would concern the record alone, such as the
    // wavelength.
    rig.Call("SetLaserProperties",
             {Variant(1064.0f), Variant(10.0f), Variant(20.0f), Variant(300.0f),
              Variant::Bool(FALSE), Variant(5.0f), Variant(7.5f)});
    EXPECT_TRUE(view.hints.empty());
    EXPECT_NE(doc().m_params.m_fWavelength, 1064.0f);
    EXPECT_EQ(rig.Call("GetNumSpeeds").GetI4(), 0);
    EXPECT_EQ(rig.Call("GetSpeed", {Variant(std::int32_t(0))}).GetR4(), 0.0f);

    float v[6] = {};
    // Neither TRUE nor FALSE, so the check below proves that the call wrote the flag. Unlike the
    // setter, the getter works without a profiler and reads from the record.
    BOOL pulsed = -5;
    // The pulsed flag sits fifth in the argument list, between v[3] and v[4], so v[3] is the focal
    // length and v[5] the rotation frequency.
    rig.Call("GetLaserProperties",
             {Variant::Ref(&v[0]), Variant::Ref(&v[1]), Variant::Ref(&v[2]), Variant::Ref(&v[3]),
              Variant::RefBool(&pulsed), Variant::Ref(&v[4]), Variant::Ref(&v[5])});
    EXPECT_EQ(v[0], doc().m_params.m_fWavelength);
    EXPECT_EQ(v[3], doc().m_params.m_fFocalLength);
    EXPECT_EQ(pulsed, FALSE);
    EXPECT_EQ(v[5], doc().m_params.m_fRotationFrequency);
}

TEST_F(AutomationTest, GetParamsIsConsumedAndRayleighGivesZrFromTheWaistAndDivergence)
{
    rig.Put("Mode", Variant(std::int32_t(2)));
    // The values are all told apart by the expected list below. It goes by quantity with X before
    // Y, not in the order of the fields: the first field fills outputs 0 and 1, the second 2 and
    // 3, the fifth 4 and 5, the fourth 6 and 7, the third 8 and 9.
    doc().m_iso[0] = {1.2f, 0.9f, 800.0f, 1.1f, -30.0f};
    doc().m_iso[1] = {1.4f, 1.1f, 900.0f, 1.3f, -40.0f};
    doc().m_bResultsReady = true;
    float out[10];
    ASSERT_TRUE(GetParams(out));
    EXPECT_EQ(
        std::vector<float>(out, out + 10),
        (std::vector<float>{1.2f, 1.4f, 0.9f, 1.1f, -30.0f, -40.0f, 1.1f, 1.3f, 800.0f, 900.0f}));
    // The first GetParams lowered the results flag, so the second has nothing to hand out. The
    // helper set the outputs to -7 again before the call, which is how the next check knows they
    // were not written.
    EXPECT_FALSE(GetParams(out)) << "a second GetParams";
    EXPECT_EQ(out[0], -7.0f) << "outputs untouched";

    // The mode is put before the results are planted, because a switch of mode lowers the flag
    // that makes them available.
    rig.Put("Mode", Variant(std::int32_t(3)));
    doc().m_ray[0].fM2 = 1.25f;
    doc().m_ray[0].fD0 = 950.0f; // µm
    doc().m_ray[0].fTheta = 1.9f;
    doc().m_ray[1].fD0 = 1000.0f;
    doc().m_ray[1].fTheta = 2.0f;
    doc().m_bResultsReady = true;
    ASSERT_TRUE(GetParams(out));
    EXPECT_EQ(out[0], 1.25f);
    EXPECT_EQ(out[2], 950.0f);
    // The Rayleigh record needs no stored length, as it follows from waist and divergence: µm
    // divided by mrad gives mm, so 950 / 1.9 is 500 mm for X and 1000 / 2 is 500 mm for Y.
    EXPECT_EQ(out[8], 950.0f / 1.9f);
    EXPECT_EQ(out[9], 500.0f);
}

TEST_F(AutomationTest, OpenFileCollectsTheMessagesOfTheLoad)
{
    // std::getenv gives null for an unset variable, from which no std::string can be built, so the
    // variable has to be set before the test body runs.
    const std::string folder = std::getenv("ZEL_REGISTRY_DIR");
    CParameters p;
    p.m_lstPosition = {1.0f, 2.0f};
    p.m_lstWidth[0] = {3.0f, 4.0f};
    p.m_lstWidth[1] = {5.0f, 6.0f};
    std::vector<std::uint8_t> bytes = StoreMeasurement(p);
    bytes[2] = 2; // schema 2
    // The stream is a temporary, closed at the end of the statement, so the whole file is on disk
    // before OpenFile reads it.
    std::ofstream(folder + "/old.zel", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    // An old schema is not a failure: the call returns TRUE, the path is taken over and the views
    // are told, with the message left in the log as a warning.
    EXPECT_TRUE(rig.Call("OpenFile", {Variant(folder + "/old.zel")}).GetBool());
    // The message with its separator; the reload's analysis may add its own after it.
    const std::string message =
        "File version not supported.\n Please use software version 1.35 to open this file\n--\n";
    EXPECT_EQ(Log().substr(0, message.size()), message);
    EXPECT_EQ(doc().GetPathName(), folder + "/old.zel");
    EXPECT_EQ(view.hints, (std::vector<long>{HINT_DOCUMENT_LOADED}));
    // A client may run unattended, and a box on the screen would block its call until somebody
    // closed it; that is why messages are collected instead.
    EXPECT_TRUE(rig.box.entries.empty()) << "nothing shown during the call";

    std::ofstream(folder + "/damaged.zel") << "not a measurement";
    // Content that is no measurement at all does fail, and the reason still arrives as a complete
    // message with its separator.
    EXPECT_FALSE(rig.Call("OpenFile", {Variant(folder + "/damaged.zel")}).GetBool());
    const std::string log = Log();
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.substr(log.size() - 3), "--\n");
    EXPECT_TRUE(rig.box.entries.empty());
}

// An open that fails takes nothing from the document: the measurement, its results and its
// path stay, whatever made the file unreadable.
TEST_F(AutomationTest, AFailedOpenFileKeepsTheDocument)
{
    const std::string folder = std::getenv("ZEL_REGISTRY_DIR");
    rig.Put("Mode", Variant(std::int32_t(2)));
    CParameters measured;
    for (int i = 0; i < 11; ++i) {
        measured.m_lstPosition.push_back(170.0f + 10.0f * static_cast<float>(i));
        measured.m_lstWidth[0].push_back(400.0f + static_cast<float>(i));
        measured.m_lstWidth[1].push_back(420.0f + static_cast<float>(i));
    }
    const std::vector<std::uint8_t> image = StoreMeasurement(measured);
    std::ofstream(folder + "/run.zel", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    ASSERT_TRUE(rig.Call("OpenFile", {Variant(folder + "/run.zel")}).GetBool()) << Log();
    // Planted after the open, because loading replaces the record and may run an analysis of its
    // own. From here on the document holds something that a failed open could lose.
    doc().m_iso[0] = {1.2f, 0.9f, 800.0f, 1.1f, -30.0f};
    doc().m_bResultsReady = true; // a Measure that succeeded

    std::ofstream(folder + "/damaged.zel") << "not a measurement";
    // Twenty bytes short, the file begins as a valid measurement and breaks off near its end. A
    // loader that filled the document as it read would already have overwritten it by then.
    std::ofstream(folder + "/cut.zel", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size() - 20));
    std::filesystem::create_directory(folder + "/folder.zel");
    // The document is not restored between the names, so each failure is checked on top of the
    // ones before it. Reading the log in each pass empties it, which ties the message found to the
    // name at hand.
    for (const char* name : {"missing.zel", "damaged.zel", "cut.zel", "folder.zel"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(rig.Call("OpenFile", {Variant(folder + "/" + name)}).GetBool());
        EXPECT_FALSE(Log().empty()) << "the cause is in the log";
        EXPECT_EQ(doc().m_params.m_lstPosition, measured.m_lstPosition);
        EXPECT_EQ(doc().m_params.m_lstWidth[1], measured.m_lstWidth[1]);
        EXPECT_EQ(doc().m_wCurrentMode, 2);
        EXPECT_EQ(doc().GetPathName(), folder + "/run.zel");
        EXPECT_TRUE(doc().m_bResultsReady);
        EXPECT_EQ(doc().m_iso[0].fM2, 1.2f);
    }
}

TEST_F(AutomationTest, SaveFileSavesAsTheFormDoesAndLogsAFailure)
{
    const std::string folder = std::getenv("ZEL_REGISTRY_DIR");
    // Mode 3 is saved along with the values and is expected back from the file, so the record
    // itself remembers which kind of measurement it is.
    rig.Put("Mode", Variant(std::int32_t(3)));
    doc().m_params.m_fRayWaistWidth[0] = 123.5f;
    doc().m_params.m_fRayZPlus[1] = 210.25f;
    ASSERT_TRUE(rig.Call("SaveFile", {Variant(folder + "/run")}).GetBool()) << Log();
    EXPECT_EQ(doc().GetPathName(), folder + "/run.zel") << "the extension added";
    test::RecordingMessageSink notes;
    CParameters back;
    // Loaded into a separate record, past the document, so the values compared come from the disk
    // and not from what the document still holds in memory.
    LoadMeasurementFile(folder + "/run.zel", back, notes);
    EXPECT_EQ(back.m_fRayWaistWidth[0], 123.5f);
    EXPECT_EQ(back.m_fRayZPlus[1], 210.25f);
    EXPECT_EQ(back.m_wMode, 3);

    ASSERT_TRUE(rig.Call("SaveFile", {Variant(folder + "/again.zel")}).GetBool());
    EXPECT_EQ(doc().GetPathName(), folder + "/again.zel") << "not doubled";

    // The folder does not exist, so the write fails. The document must keep the path of its last
    // successful save; otherwise a later save would aim at a file that was never written.
    EXPECT_FALSE(rig.Call("SaveFile", {Variant(folder + "/no/such/folder/x.zel")}).GetBool());
    const std::string log = Log();
    EXPECT_NE(log.find("no/such/folder/x.zel"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 3), "--\n");
    EXPECT_EQ(doc().GetPathName(), folder + "/again.zel");
    EXPECT_TRUE(rig.box.entries.empty()) << "nothing shown during the call";
}

// SaveFile never replaces a measurement with less: what counts is what the document holds
// (measured widths, a Rayleigh result), not its locations or its path.
TEST_F(AutomationTest, SaveFileNeverReplacesAMeasurementWithLess)
{
    const std::string folder = std::getenv("ZEL_REGISTRY_DIR");
    const std::string target = folder + "/run.zel";
    CParameters measured;
    measured.m_lstPosition = {170.0f, 180.0f, 190.0f};
    measured.m_lstWidth[0] = {400.0f, 300.0f, 400.0f};
    measured.m_lstWidth[1] = {410.0f, 310.0f, 410.0f};
    CParameters failed = measured; // the same locations after a run that failed
    // -1 in each place stands for a width that was not measured, so this record has as many widths
    // as locations and still holds no measurement.
    failed.m_lstWidth[0] = failed.m_lstWidth[1] = {-1.0f, -1.0f, -1.0f};
    CParameters rayleigh;
    rayleigh.m_fRayWaistWidth[1] = 250.0f;
    // A plan has locations but no widths at all. Like the failed run it holds nothing measured, so
    // replacing one with the other loses nothing.
    CParameters planned = failed;
    planned.m_lstWidth[0].clear();
    planned.m_lstWidth[1].clear();
    struct Case {
        const char* name;
        const CParameters* document; // null: a fresh document
        bool withPath;
        const CParameters* file; // what run.zel holds; null: nothing there
        const char* refusal;     // null: saved
    };
    // Fragments of the two refusals. The first ends with the quotation mark that opens the path of
    // the file to be kept; the second is the answer of a document with nothing in it, which may
    // not replace even a plan.
    const char* const less = "holds no measured width and no Rayleigh result, and \"";
    const char* const blank = "holds nothing measured or opened";
    const Case cases[] = {
        {"a failed run over a measurement", &failed, true, &measured, less},
        {"a failed run over a Rayleigh result", &failed, true, &rayleigh, less},
        {"a fresh document over a measurement", nullptr, false, &measured, less},
        {"a fresh document over a plan", nullptr, false, &planned, blank},
        {"a failed run over a plan", &failed, true, &planned, nullptr},
        {"a fresh document where nothing is", nullptr, false, nullptr, nullptr},
        {"a measurement over a measurement", &measured, true, &measured, nullptr},
        {"a Rayleigh result over a measurement", &rayleigh, false, &measured, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target and its companion are removed first, so a case sees only the file it sets up
        // itself and not the one saved by the case before.
        std::filesystem::remove(target);
        std::filesystem::remove(target + ".profiles");
        doc().OnNewDocument();
        if (c.document) {
            doc().m_params = *c.document;
        }
        // With the path set, the target is the document's own file. The refusal has to hold then
        // too: having been opened from or saved to a file gives no right to replace it with less.
        if (c.withPath) {
            doc().SetPathName(target);
        }
        std::vector<std::uint8_t> before;
        if (c.file) {
            SaveMeasurementFile(target, *c.file);
            before = ReadWholeFile(target);
        }
        // Setting up the case may have left messages; they are dropped here so that the log read
        // after SaveFile belongs to that call alone.
        Log(); // emptied
        const bool saved = rig.Call("SaveFile", {Variant(target)}).GetBool();
        const std::string log = Log();
        EXPECT_EQ(saved, c.refusal == nullptr) << log;
        if (c.refusal) {
            EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
            EXPECT_NE(log.find(target), std::string::npos) << log;
            EXPECT_EQ(before, ReadWholeFile(target)) << "the file was left as it is";
        } else {
            // Where the save is allowed, the file must hold exactly the bytes the document's
            // record stores as, which shows that any earlier content was replaced as a whole.
            EXPECT_EQ(StoreMeasurement(doc().m_params), ReadWholeFile(target));
        }
    }
}

// The whole automated measurement on the in-process bench.
class BenchAutomationTest : public AutomationTest {
protected:
    // With the bench, the motion port opens on a simulated stage and a profiler can be created, so
    // Measure runs its whole course in this process.
    BenchAutomationTest() : AutomationTest(true) {}

    void SetUpLaser()
    {
        // Tells the application the geometry the bench really has. With other distances the
        // measurement would run but its results would not come near the truth.
        const Truth truth = rig.bench->GetTruth();
        // The profiler has to be initialised first: without it SetLaserProperties applies nothing
        // and there are no speeds to choose from. A failed ASSERT here leaves this helper only,
        // and the calling test goes on.
        ASSERT_TRUE(rig.Call("InitializeOrbelant").GetBool());
        rig.Call("SetLaserProperties",
                 {Variant(float(truth.wavelengthNm)), Variant(float(truth.laserLensDistanceMm)),
                  Variant(float(truth.lensScanHeadDistanceMm)), Variant(float(truth.focalLengthMm)),
                  Variant::Bool(FALSE), Variant(1.0f),
                  Variant(rig.Call("GetSpeed", {Variant(std::int32_t(0))}).GetR4())});
    }
};

// Values that cannot be a laser's set-up are refused with the reason, and nothing of the call is
// applied: not the other values, not the profiler's settings.
TEST_F(BenchAutomationTest, SetLaserPropertiesRefusesWhatCannotBeALasersSetUp)
{
    SetUpLaser();
    // A copy taken after a successful set-up, so the comparison below is with values that were
    // really applied and not with a new document's defaults.
    const CParameters before = doc().m_params;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One value is wrong in each case but the last, where two are, and the refusal has to name
    // both. NaN and infinity appear among them because a check for a lower or an upper bound alone
    // lets one or the other through.
    const struct {
        float wavelength, laserLens, lensHead, focal;
        const char* said;
    } cases[] = {
        {nan, 100.0f, 50.0f, 200.0f, "the wavelength nan nm is not between 150 and 20000 nm"},
        {149.0f, 100.0f, 50.0f, 200.0f, "the wavelength 149 nm"},
        {20001.0f, 100.0f, 50.0f, 200.0f, "the wavelength 20001 nm"},
        {633.0f, -1.0f, 50.0f, 200.0f,
         "the laser-lens distance -1 mm is not between 0 and 10000 mm"},
        {633.0f, 100.0f, inf, 200.0f, "the lens-scan head distance inf mm"},
        {633.0f, 100.0f, 10001.0f, 200.0f, "the lens-scan head distance 10001 mm"},
        {633.0f, 100.0f, 50.0f, 0.0f,
         "the focal length 0 mm is not a finite length of 1 mm or more"},
        {633.0f, 100.0f, 50.0f, inf, "the focal length inf mm"},
        // Every value out of range is named.
        {0.0f, nan, 50.0f, -5.0f,
         "the wavelength 0 nm is not between 150 and 20000 nm; the "
         "laser-lens distance nan mm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        // The pulsed flag is TRUE here while SetUpLaser passed FALSE, so a call that applied its
        // valid arguments before checking the others would show in the comparison.
        rig.Call("SetLaserProperties",
                 {Variant(c.wavelength), Variant(c.laserLens), Variant(c.lensHead),
                  Variant(c.focal), Variant::Bool(TRUE), Variant(25.0f), Variant(2.5f)});
        const std::string log = Log();
        // Searching backwards from position 0 can match at the very start only, so this tests for
        // a prefix; the reasons follow after it.
        EXPECT_EQ(log.rfind("SetLaserProperties was refused and changed nothing: ", 0), 0u) << log;
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(doc().m_params.m_fWavelength, before.m_fWavelength);
        EXPECT_EQ(doc().m_params.m_fLaserLensDistance, before.m_fLaserLensDistance);
        EXPECT_EQ(doc().m_params.m_fLensScanHeadDistance, before.m_fLensScanHeadDistance);
        EXPECT_EQ(doc().m_params.m_fFocalLength, before.m_fFocalLength);
        EXPECT_EQ(doc().m_params.m_bPulsed, before.m_bPulsed);
        EXPECT_EQ(doc().m_params.m_fRotationFrequency, before.m_fRotationFrequency);
    }
    // The range's own ends are taken.
    rig.Call("SetLaserProperties",
             {Variant(150.0f), Variant(0.0f), Variant(10000.0f), Variant(1.0f),
              Variant::Bool(FALSE), Variant(1.0f), Variant(before.m_fRotationFrequency)});
    // 150 nm, 0 mm, 10000 mm and 1 mm each lie exactly on a limit, so the limits are inclusive.
    // The focal length has no upper one, except that it must be finite.
    EXPECT_EQ(doc().m_params.m_fWavelength, 150.0f);
    EXPECT_EQ(doc().m_params.m_fFocalLength, 1.0f);
}

// A plane count out of the sweep's range is refused before anything moves.
TEST_F(BenchAutomationTest, MeasureSweepRefusesPlaneCountsOutOfItsRangeBeforeItMoves)
{
    SetUpLaser();
    rig.Put("Mode", Variant(std::int32_t(2)));
    // 2147483647 is the largest 32-bit integer: adding one to it before the check would overflow.
    // A billion planes would ask for a huge list if the positions were worked out before the count
    // is refused.
    for (const std::int32_t planes : {-5, 5, 1001, 1000000000, 2147483647}) {
        SCOPED_TRACE(planes);
        EXPECT_FALSE(rig.Call("MeasureSweep", {Variant(150.0f), Variant(250.0f), Variant(planes)})
                         .GetBool());
        const std::string log = Log();
        EXPECT_EQ(log.rfind("The sweep cannot start: a sweep ", 0), 0u) << log;
        // Compared exactly, without a tolerance, because a stage that was never told to move is
        // still at precisely 0.
        EXPECT_EQ(rig.bench->stage.PositionMm(), 0.0) << "the stage stays at home";
    }
}

TEST_F(BenchAutomationTest, AnIsoMeasurementComesNearTheTruth)
{
    SetUpLaser();
    rig.Put("Mode", Variant(std::int32_t(2)));
    const Truth truth = rig.bench->GetTruth();
    const double focus = truth.axis[0].focusStageMm;
    const double zr = truth.axis[0].focusRayleighMm;
    // The factors are multiples of the Rayleigh length around the X focus: five lie within one
    // length, where the waist is determined, and six lie at two lengths or more, where the
    // divergence is.
    for (double k : {-3.0, -2.5, -2.0, -0.8, -0.4, 0.0, 0.4, 0.8, 2.0, 2.5, 3.0}) {
        rig.Call("AddPosition", {Variant(float(focus + k * zr))});
    }
    // A location off the rail or a duplicate would be left out with no more than a message, so the
    // count is checked before the run relies on eleven.
    ASSERT_EQ(rig.Call("GetNumPositions").GetI4(), 11);
    ASSERT_TRUE(rig.Call("Measure").GetBool()) << Log();
    EXPECT_EQ(Log(), "");
    float out[10];
    ASSERT_TRUE(GetParams(out));
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_NEAR(out[axis], truth.axis[axis].m2, 0.1 * truth.axis[axis].m2) << axis;
        // For this method GetParams gives the waist diameter in mm while the truth is in µm, hence
        // the division: 1000 µm would be compared as 1.0, give or take 0.1.
        EXPECT_NEAR(out[2 + axis], truth.axis[axis].d0Um / 1000.0,
                    0.1 * truth.axis[axis].d0Um / 1000.0)
            << axis;
        EXPECT_NEAR(out[6 + axis], truth.axis[axis].divergenceMrad,
                    0.1 * truth.axis[axis].divergenceMrad)
            << axis;
    }
    // The uncertainty and placement of each axis, after GetParams has consumed the results.
    std::int32_t p0 = 0;
    BOOL b0 = 0;
    float f0 = 0;
    for (std::int32_t axis = 0; axis < 2; ++axis) {
        // -1 is no valid count, flag or uncertainty, so an output the call failed to write is
        // caught by the checks below.
        std::int32_t counts[3] = {-1, -1, -1};
        BOOL meets = -1;
        float sigma[5] = {-1, -1, -1, -1, -1};
        std::vector<Variant> args = {Variant(axis)};
        for (std::int32_t& c : counts)
            args.push_back(Variant::Ref(&c));
        args.push_back(Variant::RefBool(&meets));
        for (float& v : sigma)
            args.push_back(Variant::Ref(&v));
        ASSERT_TRUE(rig.Call("GetIsoQuality", args).GetBool()) << axis;
        EXPECT_EQ(counts[0], 11);
        // The locations near the waist and those far from it are counted separately, and one lying
        // between the two zones belongs to neither, so the sum may fall short of the total but
        // never exceed it.
        EXPECT_LE(counts[1] + counts[2], 11);
        if (axis == 0) { // the positions follow X's caustic
            EXPECT_EQ(counts[1], 5) << "the five within ±0.8 zR";
            EXPECT_GE(counts[2], 4) << "±2.5 and ±3 zR at least";
            EXPECT_EQ(meets, TRUE);
        }
        for (float v : sigma)
            EXPECT_GT(v, 0.0f) << axis;
        EXPECT_LT(sigma[0], 0.1f * out[axis]) << axis;
    }
    // The axis is checked before anything is written, so one variable can stand in for several
    // outputs here.
    EXPECT_FALSE(
        rig.Call("GetIsoQuality",
                 {Variant(std::int32_t(2)), Variant::Ref(&p0), Variant::Ref(&p0), Variant::Ref(&p0),
                  Variant::RefBool(&b0), Variant::Ref(&f0), Variant::Ref(&f0), Variant::Ref(&f0),
                  Variant::Ref(&f0), Variant::Ref(&f0)})
            .GetBool())
        << "no third axis";
    // The results once more, after GetParams has consumed them: the same numbers, as often as
    // asked, and GetParams' flag is left as it is.
    doc().m_bResultsReady = true;
    // GetParams has lowered the flag by now, so it was raised by hand to show that GetResults,
    // unlike GetParams, does not use it up; two calls in a row give the same text.
    const std::string results = rig.Call("GetResults").GetBstr();
    EXPECT_EQ(rig.Call("GetResults").GetBstr(), results);
    EXPECT_TRUE(doc().m_bResultsReady);
    doc().m_bResultsReady = false;
    EXPECT_EQ(results.rfind("{\"schema\":\"zel-results\",\"version\":1,\"method\":\"iso\",", 0), 0u)
        << results;
    // The completed run was stored, and judged: its type has no limits.
    EXPECT_NE(
        results.find("\"rayleigh\":null,\"verdict\":{\"verdict\":\"no limits\",\"reasons\":\"\"}}"),
        std::string::npos)
        << results;
    for (int axis = 0; axis < 2; ++axis) {
        const std::size_t at =
            results.find(axis == 0 ? "\"x\":{\"code\":1,\"m2\":" : "\"y\":{\"code\":1,\"m2\":");
        ASSERT_NE(at, std::string::npos) << results;
        // Skips to the number after "m2". Counted from the match, the colon after "code" is at 11
        // and the one after "m2" at 18, so a search from 12 finds the latter and the number begins
        // at 19. Narrowed to float, it must equal GetParams' value exactly.
        EXPECT_EQ(static_cast<float>(
                      std::strtod(results.c_str() + results.find(':', at + 12) + 1, nullptr)),
                  out[axis])
            << "GetParams' M² to the last digit";
    }
    // The eleven locations are sorted and five lie before the focus, so index 5 is the one at
    // factor 0, where the measured X width should be the focus diameter.
    float p = 0, wx = 0, wy = 0;
    ASSERT_TRUE(rig.Call("GetPosAt", {Variant(std::int32_t(5)), Variant::Ref(&p), Variant::Ref(&wx),
                                      Variant::Ref(&wy)})
                    .GetBool());
    EXPECT_NEAR(wx, truth.axis[0].focusDiameterUm, 0.1 * truth.axis[0].focusDiameterUm);
    EXPECT_NEAR(rig.bench->stage.PositionMm(), 0.0, 1e-6) << "home after the run";
    EXPECT_TRUE(doc().m_params.m_dtMeasurement.GetStatus() == COleDateTime::valid);
    // Outside the two measuring modes the text is still returned, with null in place of a method.
    rig.Put("Mode", Variant(std::int32_t(1)));
    EXPECT_NE(rig.Call("GetResults").GetBstr().find("\"method\":null,"), std::string::npos);
}

TEST_F(BenchAutomationTest, ARayleighMeasurementComesNearTheTruth)
{
    SetUpLaser();
    rig.Put("Mode", Variant(std::int32_t(3)));
    ASSERT_TRUE(rig.Call("Measure").GetBool()) << Log();
    float out[10];
    ASSERT_TRUE(GetParams(out));
    const Truth truth = rig.bench->GetTruth();
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_NEAR(out[axis], truth.axis[axis].m2, 0.15 * truth.axis[axis].m2) << axis;
        // In this mode the waist diameter stays in µm, so it is compared without the division that
        // the other method needs.
        EXPECT_NEAR(out[2 + axis], truth.axis[axis].d0Um, 0.15 * truth.axis[axis].d0Um) << axis;
        // Each result with its σ; the truth within a few of them.
        BOOL poorly = -1;
        float sigma[5] = {-1, -1, -1, -1, -1};
        std::vector<Variant> args = {Variant(std::int32_t(axis)), Variant::RefBool(&poorly)};
        for (float& v : sigma)
            args.push_back(Variant::Ref(&v));
        ASSERT_TRUE(rig.Call("GetRayleighQuality", args).GetBool()) << axis;
        EXPECT_TRUE(poorly == TRUE || poorly == FALSE);
        for (float v : sigma)
            EXPECT_GT(v, 0.0f) << axis;
        // The first uncertainty belongs to M² and the third to the waist position. This checks
        // that they are of a believable size: far too small a σ would put the truth outside five
        // of them.
        EXPECT_LT(std::fabs(out[axis] - truth.axis[axis].m2), 5.0f * sigma[0]) << axis;
        EXPECT_LT(std::fabs(out[4 + axis] - truth.axis[axis].z0Mm), 5.0f * sigma[2]) << axis;
    }

    // The run's readings travel with the record: saved and opened again, the record gives the
    // same σ and the same verdicts, in GetRayleighQuality and in GetResults.
    const auto quality = [this](int axis, BOOL& poorly, float(&sigma)[5]) {
        std::vector<Variant> args = {Variant(std::int32_t(axis)), Variant::RefBool(&poorly)};
        for (float& v : sigma)
            args.push_back(Variant::Ref(&v));
        return rig.Call("GetRayleighQuality", args).GetBool();
    };
    // Up to the verdict of the stored measurement, which only the run itself has.
    const auto rayleighSection = [this] {
        const std::string results = rig.Call("GetResults").GetBstr();
        const std::size_t from = results.find("\"rayleigh\":{");
        const std::size_t verdict = results.find(",\"verdict\":", from);
        // The run itself has a verdict after the section, a reopened record may not. Without one
        // the section reaches to the end of the text, and the final brace, which closes the outer
        // object, is left off so that both cases give the same piece.
        return results.substr(from,
                              (verdict == std::string::npos ? results.size() - 1 : verdict) - from);
    };
    const std::string live = rayleighSection();
    EXPECT_NE(live.find("\"sigma_estimated\":true"), std::string::npos) << live;
    BOOL livePoorly[2] = {};
    float liveSigma[2][5] = {};
    for (int axis = 0; axis < 2; ++axis)
        ASSERT_TRUE(quality(axis, livePoorly[axis], liveSigma[axis]));
    const std::string folder = std::getenv("ZEL_REGISTRY_DIR");
    // The text after an assertion is evaluated only when it fails, so these two lines do not empty
    // the log, and the check that follows covers the save as well as the open.
    ASSERT_TRUE(rig.Call("SaveFile", {Variant(folder + "/ray.zel")}).GetBool()) << Log();
    ASSERT_TRUE(rig.Call("OpenFile", {Variant(folder + "/ray.zel")}).GetBool()) << Log();
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(rayleighSection(), live);
    for (int axis = 0; axis < 2; ++axis) {
        BOOL poorly = -1;
        float sigma[5] = {};
        ASSERT_TRUE(quality(axis, poorly, sigma)) << axis;
        EXPECT_EQ(poorly, livePoorly[axis]);
        // Compared without a tolerance: the stored readings must bring back the very same numbers,
        // not merely similar ones.
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(sigma[k], liveSigma[axis][k]) << axis << " " << k;
    }
    // Another file's companion beside it is refused with the reason, and the record opens
    // without σ.
    rig.Put("Mode", Variant(std::int32_t(2)));
    ASSERT_TRUE(rig.Call("SaveFile", {Variant(folder + "/other.zel")}).GetBool()) << Log();
    // Overwriting is allowed because the save may already have put a companion there, and copying
    // onto an existing file is otherwise an error.
    std::filesystem::copy_file(folder + "/ray.zel.profiles", folder + "/other.zel.profiles",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(rig.Call("OpenFile", {Variant(folder + "/other.zel")}).GetBool()) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("The profiles and readings kept beside the file were not used: \"" + folder +
                       "/other.zel.profiles\" belongs to another measurement file"),
              std::string::npos)
        << log;
    rig.Put("Mode", Variant(std::int32_t(3)));
    BOOL poorly = -1;
    float sigma[5] = {};
    // The readings were refused, so there is nothing to estimate σ from: the call returns FALSE,
    // and the results say so with their own flag instead of giving invented values.
    EXPECT_FALSE(quality(0, poorly, sigma));
    EXPECT_NE(rayleighSection().find("\"sigma_estimated\":false"), std::string::npos);
    // Outside the Rayleigh mode there is nothing to judge.
    rig.Put("Mode", Variant(std::int32_t(2)));
    // One variable serves for all five outputs, since the refused call is judged by its return
    // value alone.
    BOOL b = 0;
    float f = 0;
    EXPECT_FALSE(rig.Call("GetRayleighQuality",
                          {Variant(std::int32_t(0)), Variant::RefBool(&b), Variant::Ref(&f),
                           Variant::Ref(&f), Variant::Ref(&f), Variant::Ref(&f), Variant::Ref(&f)})
                     .GetBool());
}

TEST_F(BenchAutomationTest, AFailedMeasureReportsWhyInTheLog)
{
    SetUpLaser();
    rig.Put("Mode", Variant(std::int32_t(2)));
    for (float p : {100.0f, 120.0f}) {
        rig.Call("AddPosition", {Variant(p)});
    }
    // Two locations are too few for the fit.
    EXPECT_FALSE(rig.Call("Measure").GetBool());
    // \xC2\xB2 is the superscript two in UTF-8. The comparison is with the whole log, so the
    // failure has to be reported once and with nothing else beside it.
    EXPECT_EQ(Log(), "Could not compute M\xC2\xB2 parameters!\n--\n");
    float out[10];
    // A run that failed must leave no results to fetch.
    EXPECT_FALSE(GetParams(out));
}

} // namespace
} // namespace zel
