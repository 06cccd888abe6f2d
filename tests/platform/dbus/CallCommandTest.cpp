/*
 * Tests the call command at three levels: words parsed into typed values and values formatted
 * back, calls against a small test instrument, and calls against a fake document whose refusals
 * have to be explained. The call tests register a name for a server that runs on a thread of its
 * own, run the command in the test's thread, and compare exit code, standard output and standard
 * error. The server's state is shared with the test, which checks it directly. A server must be
 * published and registered before the first call.
 */
#include "tools/CallCommand.h"

#include "app/DocumentInterface.h"
#include "platform/automation/SafeArray.h"
#include "platform/dbus/BusDispatchClient.h"
#include "platform/dbus/BusDispatchServer.h"
#include "tests/platform/dbus/BusServerThread.h"
#include "tests/platform/dbus/TestInstrument.h"
#include "tools/call/CallArguments.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <sstream>

namespace zel::test {
namespace {

// A known type name before the colon fixes the type. A bare word is tried as a number and
// otherwise stays a string, and a leading star makes a reference.
TEST(CallArgumentsTest, WordsBecomeTypedValuesAndReferences)
{
    struct Case {
        const char* word;
        VARTYPE vt;
        Variant value; // the value, or the referenced value before the call
    };
    // 42 fits VT_I4, but 3000000000 is above 2147483647 and so becomes VT_R8, while the ui4 prefix
    // lets 4000000000 stay an integer. "C:\runs\a.zel" keeps its colon because C is not a type,
    // and "nan" must not turn into a floating-point value. A reference without a value starts at
    // zero, FALSE or an empty variant.
    const Case cases[] = {
        {"i2:3", VT_I2, Variant(std::int16_t(3))},
        {"I4:-3", VT_I4, Variant(-3)},
        {"ui4:4000000000", VT_UI4, Variant(std::uint32_t(4000000000u))},
        {"r4:1.5", VT_R4, Variant(1.5f)},
        {"r8:2.5e-3", VT_R8, Variant(2.5e-3)},
        {"bool:1", VT_BOOL, Variant::Bool(TRUE)},
        {"bool:false", VT_BOOL, Variant::Bool(FALSE)},
        {"str:42", VT_BSTR, Variant("42")},
        {"str:", VT_BSTR, Variant("")},
        {"42", VT_I4, Variant(42)},
        {"-7", VT_I4, Variant(-7)},
        {"3000000000", VT_R8, Variant(3e9)},
        {"1.25", VT_R8, Variant(1.25)},
        {"/data/run 1.zel", VT_BSTR, Variant("/data/run 1.zel")},
        {"C:\\runs\\a.zel", VT_BSTR, Variant("C:\\runs\\a.zel")},
        {"nan", VT_BSTR, Variant("nan")},
        {"*r4", VT_BYREF | VT_R4, Variant(0.0f)},
        {"*i2:5", VT_BYREF | VT_I2, Variant(std::int16_t(5))},
        {"*bool", VT_BYREF | VT_BOOL, Variant::Bool(FALSE)},
        {"*str:x", VT_BYREF | VT_BSTR, Variant("x")},
        {"*variant", VT_BYREF | VT_VARIANT, Variant()},
        {"*variant:2", VT_BYREF | VT_VARIANT, Variant(2)},
    };
    for (const auto& c : cases) {
        CallArguments arguments;
        std::string problem;
        // Parse must succeed before Values()[0] is read, so a failure here ends the test instead
        // of moving on to the next case.
        ASSERT_TRUE(arguments.Parse({c.word}, problem)) << c.word << ": " << problem;
        EXPECT_EQ(arguments.Values()[0].vt(), c.vt) << c.word;
        // Deref lets one table serve both kinds: it is compared with the plain value for by-value
        // words and with the referenced one for starred words.
        EXPECT_EQ(arguments.Values()[0].Deref(), c.value) << c.word;
    }
    // Once a type is named, a bad value is an error and does not fall back to a string: 70000 is
    // above the I2 limit of 32767, and 1e39 is above the largest float, about 3.4e38. An empty
    // value is refused for i4 although "str:" accepts it, and an unknown type after a star is
    // refused too.
    for (const char* bad :
         {"i2:70000", "i2:1.5", "r4:1e39", "bool:yes", "ui4:-1", "*r5", "*i4:x", "i4:"}) {
        CallArguments arguments;
        std::string problem;
        EXPECT_FALSE(arguments.Parse({bad}, problem)) << bad;
        EXPECT_FALSE(problem.empty()) << bad;
    }
}

TEST(CallArgumentsTest, ValuesAreFormattedForPeople)
{
    SafeArray floats(VT_R4, 3);
    floats.Data<float>()[0] = 0.1f;
    floats.Data<float>()[1] = -2.0f;
    floats.Data<float>()[2] = 1e-9f;
    // A float must print in its own short precision, so 0.1f gives 0.1 and not the digits of its
    // double value, while a double gets 15 digits. An error code of zero prints as a plain 0,
    // others as eight hexadecimal digits.
    const std::pair<Variant, const char*> cases[] = {
        {Variant(), ""},
        {Variant(0.1f), "0.1"},
        {Variant(1.0 / 3.0), "0.333333333333333"},
        {Variant::Bool(TRUE), "TRUE"},
        {Variant::Error(0), "0"},
        {Variant::Error(OLE_E_CANT_BINDTOSOURCE), "0x8004000A"},
        {Variant("text"), "text"},
        {Variant(floats), "[0.1 -2 1E-09]"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FormatValue(value), text) << DescribeVarType(value.vt());
    }
}

// Runs the test instrument's server on m_thread, so that it can answer while the test's thread
// waits inside RunCallCommand.
class CallCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The thread must be running and m_context moved to it before the blocking call below:
        // that call waits for m_thread's event loop, and would deadlock if m_context still
        // belonged to the calling thread.
        m_thread.start();
        m_context.moveToThread(&m_thread);
        // The lambda fills these locals by reference, which works because the blocking call
        // returns only after it has run. The assertion comes afterwards, since a fatal assertion
        // inside the lambda would leave only the lambda.
        bool published = false;
        std::string error;
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_server = std::make_unique<BusDispatchServer>();
                published = m_server->Publish(MakeTestInstrument(state), "org.zel.Test.Call",
                                              "/org/zel/Test", error);
            },
            Qt::BlockingQueuedConnection);
        ASSERT_TRUE(published) << error;
        ASSERT_TRUE(RegisterBusServer("Test.Call", {"org.zel.Test.Call", "/org/zel/Test", ""}));
    }
    void TearDown() override
    {
        // The server is destroyed on the thread that created it, and before quit(), because the
        // queued call needs the event loop still running. wait() then makes sure the thread has
        // ended before the QThread object is destroyed.
        QMetaObject::invokeMethod(
            &m_context, [&] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    int Run(std::vector<std::string> words)
    {
        // Both streams are emptied first, so each check sees the output of the latest call only.
        out.str("");
        err.str("");
        // The default name goes in front of the caller's words, so a test can pass a second
        // --progid, which has to win over this one.
        words.insert(words.begin(), {"--progid", "Test.Call"});
        return RunCallCommand(words, out, err);
    }

    // The server's instrument holds the same object, so a test can see what a call changed without
    // asking through the command.
    std::shared_ptr<TestInstrumentState> state = std::make_shared<TestInstrumentState>();
    std::ostringstream out;
    std::ostringstream err;

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<BusDispatchServer> m_server;
};

// The result comes first, then one line for each reference in argument order. The second array
// counts up from the second argument and stops short of the third: 0 1 2 for 0 to 3, and 10 11 for
// 10 to 12. The lower-case "readprofile" shows that member names ignore case.
TEST_F(CallCommandTest, MethodsPrintTheResultAndEveryReference)
{
    EXPECT_EQ(Run({"Scale", "i2:3", "r4:1.5"}), 0) << err.str();
    EXPECT_EQ(out.str(), "4.5\n");
    EXPECT_EQ(Run({"readprofile", "i2:1", "r4:0", "r4:3", "i2:2", "*variant", "*variant"}), 0)
        << err.str();
    EXPECT_EQ(out.str(), "0\n[0 2 4]\n[0 1 2]\n");
    EXPECT_EQ(
        Run({"--json", "ReadProfile", "i2:1", "r4:10", "r4:12", "i2:1", "*variant", "*variant"}), 0)
        << err.str();
    EXPECT_EQ(out.str(), "{\"result\":0,\"out\":[[0,1],[10,11]]}\n");
}

TEST_F(CallCommandTest, PropertiesAreReadAndWritten)
{
    EXPECT_EQ(Run({"--set", "3", "Mode"}), 0) << err.str();
    EXPECT_EQ(out.str(), "");
    // Writing prints nothing, so the shared state is what proves that the value arrived.
    EXPECT_EQ(state->mode, 3);
    // Here the option follows the member name, and above it came first: both orders must work.
    EXPECT_EQ(Run({"Mode", "--get"}), 0) << err.str();
    EXPECT_EQ(out.str(), "3\n");
    EXPECT_EQ(Run({"--get", "--json", "Mode"}), 0) << err.str();
    // In JSON the "out" list is present even when the call had no references.
    EXPECT_EQ(out.str(), "{\"result\":3,\"out\":[]}\n");
}

TEST_F(CallCommandTest, ErrorsGiveExitCodesAndTexts)
{
    struct Case {
        std::vector<std::string> words;
        int code;
        const char* text;
    };
    // The bare 1 for Scale is a VT_I4 that converts to the I2 parameter, so "wide" is what causes
    // the type mismatch. 99999 is already refused as an i2 word.
    const Case cases[] = {
        {{"NoSuchMember"}, 2, "Unknown name."},
        {{"Scale", "1"}, 2, "Invalid number of parameters."},
        {{"Scale", "1", "wide"}, 2, "Type mismatch."},
        {{"Refuse"}, 2, kRefusalText},
        {{"--progid", "No.Such.Server", "Mode"}, 2, "\"No.Such.Server\" is not registered"},
        {{"--get", "Scale"}, 2, "Scale is a method, not a property"},
        {{"--set", "1", "Refuse"}, 2, "Refuse is a method, not a property"},
        {{"--list", "Mode"}, 2, "--list takes no MEMBER"},
        {{}, 2, "no MEMBER"},
        {{"--frobnicate", "Mode"}, 2, "unknown option --frobnicate"},
        {{"Scale", "i2:99999", "1"}, 2, "not a valid i2 value"},
        {{"--get", "--set", "1", "Mode"}, 2, "exclude"},
    };
    for (const auto& c : cases) {
        // The empty command line is one of the cases, and words[0] must not be read on it.
        EXPECT_EQ(Run(c.words), c.code) << (c.words.empty() ? "" : c.words[0]);
        EXPECT_NE(err.str().find(c.text), std::string::npos) << err.str();
        // Nothing may reach standard output on an error, so that a script does not take a message
        // for a result.
        EXPECT_EQ(out.str(), "");
    }
}

TEST_F(CallCommandTest, TheServerListsItsMembersAndHelpExplains)
{
    EXPECT_EQ(Run({"--list"}), 0) << err.str();
    const std::string list = out.str();
    EXPECT_NE(list.find("13      method    Scale                R4      in I2, in R4\n"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find(" property  Mode "), std::string::npos) << list;
    EXPECT_NE(list.find("out VARIANT"), std::string::npos) << list;
    EXPECT_EQ(Run({"--list", "--json"}), 0) << err.str();
    EXPECT_NE(out.str().find("{\"dispid\":13,\"kind\":\"method\",\"name\":\"Scale\",\"type\":"
                             "\"R4\",\"parameters\":[{\"type\":\"I2\",\"direction\":\"in\"},"),
              std::string::npos)
        << out.str();

    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(out.str().find("Exit status: 0"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("D0 in mm in the ISO mode"), std::string::npos) << out.str();
    // Zel.Document's members, as its declaration gives them: how to call each, its outputs.
    EXPECT_NE(out.str().find("\n  GetPosAt i4:INDEX *r4 *r4 *r4  -> position_mm width_x_um "
                             "width_y_um\n"),
              std::string::npos)
        << out.str();
    // Run empties the streams each time, so this covers the --help call only.
    EXPECT_EQ(err.str(), "");
}

// A stand-in for Zel.Document with the behaviour that zeltool explains: locations that are taken
// only in the ISO mode and within the stage, modes 1 to 3, a Measure that fails with a message in
// the log and results that are given once.
struct FakeDocument {
    std::int32_t mode = 2;
    std::vector<float> positions;
    std::string log;
};

// Each closure that needs the document keeps its own shared pointer to it, so test and server work
// on one object.
std::shared_ptr<DispatchTable> MakeFakeDocument(std::shared_ptr<FakeDocument> d)
{
    using Args = const std::vector<Variant>&;
    auto id = [](DocumentDispid dispid) { return ToDispid(dispid); };
    const VARTYPE r4 = VT_BYREF | VT_R4;
    return std::make_shared<DispatchTable>(std::vector<DispatchMember>{
        DispatchMember::Property(
            "Mode", id(DocumentDispid::Mode), VT_I4, [d] { return Variant(d->mode); },
            [d](const Variant& v) {
                // A mode outside 1 to 3 is dropped without an error, so the call itself looks
                // successful to the client.
                if (v.GetI4() >= 1 && v.GetI4() <= 3) {
                    d->mode = v.GetI4();
                }
            }),
        DispatchMember::Method("AddPosition", id(DocumentDispid::AddPosition), {VT_R4}, VT_EMPTY,
                               [d](Args a) {
                                   // Refusals are silent here too: outside mode 2 nothing happens
                                   // at all, and the log keeps its old text. GetNumPositions shows
                                   // the difference, as its count grows only when a location was
                                   // taken; outside mode 2 it gives -1.
                                   if (d->mode == 2) {
                                       d->log.clear();
                                       if (a[0].GetR4() >= 0 && a[0].GetR4() <= 500) {
                                           d->positions.push_back(a[0].GetR4());
                                       }
                                   }
                                   return Variant();
                               }),
        DispatchMember::Method(
            "GetNumPositions", id(DocumentDispid::GetNumPositions), {}, VT_I4,
            [d](Args) { return Variant(d->mode == 2 ? std::int32_t(d->positions.size()) : -1); }),
        DispatchMember::Method("Measure", id(DocumentDispid::Measure), {}, VT_BOOL,
                               [d](Args) {
                                   // Mode 1 fails without touching the log, so whatever is in it
                                   // belongs to an earlier call.
                                   if (d->mode == 1) {
                                       return Variant::Bool(FALSE);
                                   }
                                   d->log = "Could not compute M² parameters!\n--\n";
                                   return Variant::Bool(FALSE);
                               }),
        DispatchMember::Method("GetLastMsgboxString", id(DocumentDispid::GetLastMsgboxString), {},
                               VT_BSTR, [d](Args) { return Variant(d->log); }),
        DispatchMember::Method("GetParams", id(DocumentDispid::GetParams),
                               std::vector<VARTYPE>(10, r4), VT_BOOL,
                               [](Args) { return Variant::Bool(FALSE); }),
    });
}

class DocumentCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Published()) << m_server.Error();
        ASSERT_TRUE(
            RegisterBusServer("Zel.Document", {"org.zel.Test.Document", "/org/zel/Test", ""}));
    }

    // Must stay declared above m_server, whose initializer uses it: members are initialized in the
    // order of declaration.
    std::shared_ptr<FakeDocument> document = std::make_shared<FakeDocument>();

private:
    BusServerThread m_server{MakeFakeDocument(document), "org.zel.Test.Document", "/org/zel/Test"};
};

// What a call that changed nothing or failed says, and what a call with too few arguments shows.
TEST_F(DocumentCallTest, CallsThatFailOrChangeNothingAreExplained)
{
    struct Case {
        std::int32_t mode;
        std::vector<std::string> words;
        int code;
        std::vector<const char*> err; // each on standard error
        const char* out;
    };
    // Exit code 0 means the call took effect, 1 that it was answered but changed nothing or
    // returned FALSE, and 2 that it failed as a call. A FALSE result is still printed on standard
    // output, with the explanation on standard error.
    const Case cases[] = {
        {2, {"AddPosition", "r4:120"}, 0, {}, ""},
        {2,
         {"AddPosition", "r4:900"},
         1,
         {"AddPosition: ignored r4:900: stage positions are 0 to 500 mm\n"},
         ""},
        {3,
         {"AddPosition", "r4:100"},
         1,
         {"AddPosition works in the ISO mode (Mode 2) only; the document is in the Rayleigh "
          "mode (Mode 3)"},
         ""},
        {2, {"--set", "7", "Mode"}, 1, {"Mode: ignored 7\n"}, ""},
        {2, {"--set", "3", "Mode"}, 0, {}, ""},
        {2,
         {"Measure"},
         1,
         {"Measure: returned FALSE\n", "  message log: Could not compute M² parameters!\n"},
         "FALSE\n"},
        {1,
         {"Measure"},
         1,
         {"Measure runs in the ISO mode (Mode 2) or the Rayleigh mode"},
         "FALSE\n"},
        {2,
         {"GetParams", "*r4", "*r4", "*r4", "*r4", "*r4", "*r4", "*r4", "*r4", "*r4", "*r4"},
         1,
         {"no results to give"},
         "FALSE\n"},
        {2,
         {"GetParams"},
         2,
         {"Invalid number of parameters.\n",
          "usage: zeltool call GetParams *r4 *r4 *r4 *r4 *r4 *r4 *r4 *r4 *r4 *r4\n",
          "  out m2_x  M² X\n", "  out d0_x (mm in the ISO mode, µm in the Rayleigh mode)  ",
          "  out z0_x_mm (mm)  waist location X\n", "  out zr_y_mm (mm)  Rayleigh length Y\n"},
         ""},
        {2,
         {"AddPosition"},
         2,
         {"usage: zeltool call AddPosition r4:POSITION_MM\n",
          "  in  position_mm (mm)  stage position, 0 to 500\n"},
         ""},
    };
    for (const Case& c : cases) {
        // Mode and log are set anew for each case, while positions carry over to the check after
        // the loop.
        document->mode = c.mode;
        // An old message is planted so that a command which shows the log without checking that
        // this call wrote it is caught below.
        document->log = "stale\n--\n";
        std::ostringstream out;
        std::ostringstream err;
        const std::string words = [&] {
            std::string text;
            for (const auto& w : c.words) {
                text += w + " ";
            }
            return text;
        }();
        // No --progid is passed, so these calls also check that the command goes to Zel.Document
        // by default.
        EXPECT_EQ(RunCallCommand(c.words, out, err), c.code) << words << err.str();
        for (const char* text : c.err) {
            EXPECT_NE(err.str().find(text), std::string::npos) << words << "\n" << err.str();
        }
        EXPECT_EQ(err.str().find("stale"), std::string::npos) << words << ": not this call's";
        if (c.err.empty()) {
            EXPECT_EQ(err.str(), "") << words;
        }
        EXPECT_EQ(out.str(), c.out) << words;
    }
    // Of the locations tried, only 120 was taken: 900 is beyond 500, and 100 was sent in mode 3.
    EXPECT_EQ(document->positions, std::vector<float>{120.0f});
}

TEST(CallArgumentsTest, KnownOutputsAreNamedWithUnits)
{
    // The last argument is the document's mode, which decides the unit of d0: mm for 2, µm for 3,
    // and both spelled out for 0. Server and member names are matched without regard to case.
    const std::vector<NamedOutput> iso = NameOutputs("zel.document", "GETPARAMS", 2);
    ASSERT_EQ(iso.size(), 10u);
    EXPECT_EQ(iso[0].name, "m2_x");
    EXPECT_EQ(iso[3].name, "d0_y");
    EXPECT_EQ(iso[3].unit, "mm");
    EXPECT_EQ(NameOutputs("Zel.Document", "GetParams", 3)[2].unit, "µm");
    EXPECT_EQ(NameOutputs("Zel.Document", "GetParams", 3)[9].name, "zr_y_mm");
    EXPECT_EQ(NameOutputs("Zel.Document", "GetParams", 0)[2].unit, "mm (ISO) / µm (Rayleigh)");
    EXPECT_EQ(NameOutputs("Zel.Document", "GetPosAt", 0)[2].unit, "µm");
    EXPECT_EQ(NameOutputs("Zel.Document", "GetLaserProperties", 0).size(), 7u);
    EXPECT_EQ(NameOutputs("Zel.Document", "GetIsoQuality", 2).size(), 9u) << "not the axis";
    // Another server's member of the same name gets no names, and neither does a member without
    // outputs.
    EXPECT_TRUE(NameOutputs("Tamrel-Orbelant", "GetParams", 2).empty());
    EXPECT_TRUE(NameOutputs("Zel.Document", "Measure", 2).empty());
}

} // namespace
} // namespace zel::test
