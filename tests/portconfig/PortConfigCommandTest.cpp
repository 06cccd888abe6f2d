/*
 * Runs the obconfig command in process and checks its exit code, its printed text, the values left
 * in the registry and the command line it would start with more rights. The fixture gives each
 * test a hive of its own with two ports and a stored configuration, and replaces the rights
 * question, the environment, the file lookup and the program start with fixed answers. Within a
 * test the runs share that hive, so the order of the cases is part of what they expect. Code 0
 * goes with text on standard output, 2 with a refused request and 1 with an elevated start that
 * failed.
 */
#include "portconfig/PortConfigCommand.h"

#include "tests/portconfig/PortDialogRig.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zel {
namespace {

// obconfig without a window: the dialog's list and checks, its write, its elevated start.
class PortConfigCommandTest : public ::testing::Test {
protected:
    // COM10 is entered before COM1 on purpose: the expected texts list them in that order, so a
    // sorted list would fail. The stored 10 and 42 differ from what the tests write, which lets an
    // untouched value be told from a written one.
    void SetUp() override
    {
        rig.WriteSerialMap({"COM10", "COM1"});
        rig.WriteConfiguration(10, 42);
    }

    // Both streams are emptied first, so a check sees the text of the latest run alone. The
    // recorded starts are kept from run to run, and a test that counts them has to allow for the
    // earlier ones or clear them.
    int Run(const PortConfigRequest& request, bool elevated, int elevatedExitCode = 0)
    {
        out.str("");
        err.str("");
        PortConfigServices services;
        services.elevation = [elevated]() -> std::optional<bool> { return elevated; };
        services.deviceFolders = {rig.devices, rig.devices};
        // This path is the one expected after pkexec in the recorded command lines; the installed
        // path below must not turn up there.
        services.runningProgram = "/opt/zel/build/obconfig";
        services.installedProgram = "/usr/local/bin/obconfig";
        services.environment = [](const std::string&) -> std::optional<std::string> {
            return std::nullopt;
        };
        services.fileExists = [](const std::string&) { return false; };
        // The start function only records its words and hands back the chosen code. No second
        // process runs, so even a successful elevated start leaves the hive as it was.
        return RunPortConfigCommand(
            request, services,
            [this, elevatedExitCode](const std::vector<std::string>& argv) {
                elevatedStarts.push_back(argv);
                return elevatedExitCode;
            },
            out, err);
    }

    static std::optional<std::uint32_t> Port()
    {
        return test::PortDialogRig::Stored(kPortCommunicationValue);
    }
    static std::optional<std::uint32_t> Serial()
    {
        return test::PortDialogRig::Stored(kScanHeadSNValue);
    }

    test::PortDialogRig rig;
    std::ostringstream out, err;
    std::vector<std::vector<std::string>> elevatedStarts;
};

TEST_F(PortConfigCommandTest, StoresWhatTheDialogWouldAndRefusesWhatItWouldNot)
{
    struct Case {
        PortConfigRequest request;
        int code;
        std::uint32_t port, serial; // stored afterwards
        const char* says;           // on standard output (0) or standard error
    };
    // Each row builds on the one before. The second gives only a serial number, so port 1 from the
    // first stays; None then stores port 0 and keeps serial 7, and the three refused rows must
    // leave exactly 0 and 7. The name com1 is matched without regard to case, and 4294967295 is
    // taken with blanks around it while 4294967296, one past 32 bits, is refused.
    const Case cases[] = {
        {{false, "com1", "5"},
         0,
         1,
         5,
         "stored PortCommunication 1 (COM1) and LorvaneScanHeadSN 5"},
        {{false, std::nullopt, "7"}, 0, 1, 7, "(COM1)"},
        {{false, "None", std::nullopt}, 0, 0, 7, "(None)"},
        {{false, "COM7", "9"},
         2,
         0,
         7,
         "COM7 is not a port of this machine; the list holds None, "
         "COM10, COM1"},
        {{false, "COM10", "12x"}, 2, 0, 7, "Please enter a positive integer."},
        {{false, "COM10", "4294967296"}, 2, 0, 7, "Please enter a positive integer."},
        {{false, "COM10", " 4294967295 "}, 0, 10, 4294967295u, "(COM10)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.request, true), c.code) << c.says;
        // Errors go to the other stream, so the expected code decides which text is searched.
        const std::string said = c.code == 0 ? out.str() : err.str();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(Port(), c.port) << c.says;
        EXPECT_EQ(Serial(), c.serial) << c.says;
    }
    EXPECT_TRUE(elevatedStarts.empty());
}

TEST_F(PortConfigCommandTest, WithoutTheRightsStartsTheElevatedCopyWithTheSameRequest)
{
    EXPECT_EQ(Run({false, "COM1", "5"}, false, 0), 0) << err.str();
    ASSERT_EQ(elevatedStarts.size(), 1u);
    // The port and the serial number travel as an option word followed by a value word, in the
    // spelling of the request.
    const std::vector<std::string> expected = {
        "pkexec", "/opt/zel/build/obconfig", "--port", "COM1", "--serial", "5"};
    EXPECT_EQ(elevatedStarts[0], expected);
    EXPECT_EQ(Port(), 10u) << "the copy writes, not this process";

    // pkexec itself exits with 126 when the user dismisses the password dialog and with 127 when
    // authorization fails. These and -1 all come back as 1, so a caller of the command never sees
    // the raw code.
    for (const int refused : {126, 127, -1}) {
        EXPECT_EQ(Run({false, "COM1", std::nullopt}, false, refused), 1);
        EXPECT_NE(err.str().find("refused or failed; nothing was stored"), std::string::npos);
    }
    // A mistake is said before any password is asked for.
    elevatedStarts.clear();
    EXPECT_EQ(Run({false, "COM3", std::nullopt}, false), 2);
    // The four starts recorded above had to be cleared for this check to mean anything. COM3 is
    // not in the port map, so the request ends with 2 although the rights are missing as well.
    EXPECT_TRUE(elevatedStarts.empty());
}

// The optional numbers: what zel takes is stored, what it would not take is refused with its
// range, an empty value removes one; each case runs on what the cases before it stored.
TEST_F(PortConfigCommandTest, StoresTheOptionalValuesThatZelTakesAndRefusesTheOthers)
{
    struct Case {
        std::vector<std::string> words;
        int code;
        const char* name;                    // the value looked at afterwards
        std::optional<std::uint32_t> stored; // what zel reads of it then
        const char* says;                    // on standard output (0) or standard error
    };
    // For example, 16 is stored, 64 replaces it, 65 and 0 are refused and leave 64, and the empty
    // value then removes it. Both ends of a range and the first number beyond are tried, and the
    // lower end differs: the read interval may be 0, the sweep speed unit may not.
    const Case cases[] = {
        {{"--kept-profile-revolutions", "16"},
         0,
         kKeptProfileRevolutionsValue,
         16u,
         "stored KeptProfileRevolutions 16 in "},
        {{"--kept-profile-revolutions=64"}, 0, kKeptProfileRevolutionsValue, 64u, "64"},
        {{"--kept-profile-revolutions", "65"},
         2,
         kKeptProfileRevolutionsValue,
         64u,
         "--kept-profile-revolutions 65: zel takes 1 to 64 for KeptProfileRevolutions (an empty "
         "value removes it; zel then takes 8)"},
        {{"--kept-profile-revolutions", "0"}, 2, kKeptProfileRevolutionsValue, 64u, "1 to 64"},
        {{"--kept-profile-revolutions="},
         0,
         kKeptProfileRevolutionsValue,
         std::nullopt,
         "removed KeptProfileRevolutions"},
        {{"--motion-read-interval", "0"}, 0, kMotionReadIntervalValue, 0u, "MotionReadInterval 0"},
        {{"--motion-read-interval", "4294967295"}, 0, kMotionReadIntervalValue, 4294967295u, ""},
        {{"--motion-read-interval", "4294967296"},
         2,
         kMotionReadIntervalValue,
         4294967295u,
         "zel takes 0 to 4294967295 ms"},
        {{"--sweep-speed-unit", "0"},
         2,
         kSweepSpeedUnitValue,
         std::nullopt,
         "zel takes 1 to 4294967295 steps/s for SweepSpeedUnit"},
        {{"--sweep-speed-unit", "-5"}, 2, kSweepSpeedUnitValue, std::nullopt, "-5"},
        {{"--sweep-speed-unit", "250", "--sweep-ramp-unit", "1200"},
         0,
         kSweepSpeedUnitValue,
         250u,
         "stored SweepSpeedUnit 250, stored SweepRampUnit 1200"},
        {{"--sweep-ramp-unit", "12.5"}, 2, kSweepRampUnitValue, 1200u, "12.5"},
        // With a value of the dialog: both are stored, or, when one is refused, neither.
        {{"--serial", "9", "--sweep-ramp-unit", "700"},
         0,
         kSweepRampUnitValue,
         700u,
         "LorvaneScanHeadSN 9"},
        {{"--serial", "11", "--sweep-ramp-unit", "x"}, 2, kSweepRampUnitValue, 700u, "x: zel"},
        {{"--camera-iso-frames", "4"}, 0, kCameraIsoFramesValue, 4u, "CameraIsoFrames 4"},
        {{"--camera-iso-frames", "65"}, 2, kCameraIsoFramesValue, 4u, "1 to 64"},
        {{"--camera-bits", "12"}, 0, kCameraBitsValue, 12u, "CameraBits 12"},
        {{"--camera-bits", "7"}, 2, kCameraBitsValue, 12u, "zel takes 8 to 16 bits for CameraBits"},
        {{"--camera-bits", "17"}, 2, kCameraBitsValue, 12u, "8 to 16"},
    };
    for (const Case& c : cases) {
        // A new request for each row, because a value parsed for an earlier row would otherwise be
        // sent again with the next one.
        PortConfigRequest request;
        std::vector<std::string> others;
        std::string problem;
        ASSERT_TRUE(ParsePortConfigRequest(c.words, request, others, problem)) << problem;
        // Words the parser does not know are passed back here, so a misspelt option in the table
        // stops the test instead of running an empty request.
        ASSERT_TRUE(others.empty());
        EXPECT_EQ(Run(request, true), c.code) << c.says;
        const std::string said = c.code == 0 ? out.str() : err.str();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        RegistryKey key;
        ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, kPortConfigurationKey, KEY_READ, key));
        EXPECT_EQ(ReadMachineSetting(key, c.name), c.stored) << c.says;
    }
    EXPECT_EQ(Port(), 10u);
    // The 9 was stored together with ramp unit 700. The later row with serial 11 had an unreadable
    // ramp unit, so its serial number must not have been written either.
    EXPECT_EQ(Serial(), 9u);

    // --show says what zel takes of each, a value stored outside its range too.
    RegistryKey key;
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, kPortConfigurationKey, KEY_SET_VALUE, key));
    // Written straight to the key, since the command itself refuses 70 and could not produce this
    // state.
    ASSERT_TRUE(key.SetDword(kKeptProfileRevolutionsValue, 70));
    ASSERT_TRUE(key.SetString(kCameraBitsValue, "12")); // the camera's are read as REG_DWORD only
    // Values that cannot be used are reported in the listing with what is taken instead; they do
    // not make the listing fail, hence code 0.
    EXPECT_EQ(Run({true, std::nullopt, std::nullopt}, true), 0) << err.str();
    for (const char* line :
         {"  MotionReadInterval\t4294967295\n",
          "  KeptProfileRevolutions\t70, outside 1 to 64 (zel takes 8)\n", "  CameraIsoFrames\t4\n",
          "  CameraBits\tnot a REG_DWORD (zel takes the pixel format's depth)\n"})
        EXPECT_NE(out.str().find(line), std::string::npos) << out.str();

    // Without the rights the elevated copy is asked for the same values.
    PortConfigRequest request;
    // Settings are held as text beside their description, so an empty text can still mean removal
    // when it is handed on.
    request.settings = {{FindMachineSetting(kSweepSpeedUnitValue), "300"},
                        {FindMachineSetting(kSweepRampUnitValue), ""}};
    EXPECT_EQ(Run(request, false), 0) << err.str();
    ASSERT_EQ(elevatedStarts.size(), 1u);
    // The optional values are joined to their names with an equals sign, which keeps an empty
    // value visible: --sweep-ramp-unit= still asks the copy to remove it.
    const std::vector<std::string> expected = {"pkexec", "/opt/zel/build/obconfig",
                                               "--sweep-speed-unit=300", "--sweep-ramp-unit="};
    EXPECT_EQ(elevatedStarts[0], expected);
}

TEST_F(PortConfigCommandTest, ShowListsThePortsWithTheirDevicesAndWhatIsStored)
{
    // Listing only reads, so it succeeds without the rights and starts nothing; the text merely
    // mentions that they are needed.
    EXPECT_EQ(Run({true, std::nullopt, std::nullopt}, false), 0) << err.str();
    const std::string text = out.str();
    // Device files are numbered in map order, so COM10, entered first, belongs to port0.
    EXPECT_NE(text.find("Ports:\n  None\n  COM10\t" + rig.devices + "/port0\n  COM1\t"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  PortCommunication\t10 (COM10)\n  LorvaneScanHeadSN\t42\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("needs administrator rights"), std::string::npos) << text;

    PortConfigRequest request;
    std::vector<std::string> others;
    std::string problem;
    // Both spellings of an option are accepted in one call, and unknown words come back in their
    // original order for the caller to deal with.
    ASSERT_TRUE(ParsePortConfigRequest({"--port=COM1", "--serial", "3", "--env", "X=1"}, request,
                                       others, problem));
    EXPECT_EQ(request.port, "COM1");
    EXPECT_EQ(request.serial, "3");
    EXPECT_EQ(others, (std::vector<std::string>{"--env", "X=1"}));
    // An option that ends the command line has no value to take, so parsing fails and names the
    // option.
    EXPECT_FALSE(ParsePortConfigRequest({"--serial"}, request, others, problem));
    EXPECT_EQ(problem, "--serial needs a value");
}

} // namespace
} // namespace zel

namespace zel {
namespace {

TEST_F(PortConfigCommandTest, ChoosesTheCameraOrTheScanHeadAsTheDialogDoes)
{
    PortConfigRequest camera;
    camera.camera = "Aravis-Fake-GV01";
    camera.pixelUm = "5.5";
    EXPECT_EQ(Run(camera, true), 0) << err.str();
    EXPECT_NE(out.str().find("HeadKind Camera, CameraId Aravis-Fake-GV01, CameraPixelSize 5.5"),
              std::string::npos)
        << out.str();
    RegistryKey key;
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, kPortConfigurationKey, KEY_READ, key));
    const HeadConfiguration head = ReadHeadConfiguration(key);
    EXPECT_TRUE(head.camera);
    EXPECT_EQ(head.cameraId, "Aravis-Fake-GV01");
    EXPECT_EQ(head.pixelSizeUm, 5.5);
    EXPECT_EQ(Port(), 10u);
    EXPECT_EQ(Serial(), 42u);

    // Refused before anything is written or any password asked for.
    PortConfigRequest both = camera;
    // A camera and the slit head exclude each other, so asking for both is an error, not a matter
    // of which comes last.
    both.slit = true;
    PortConfigRequest badPixel;
    badPixel.pixelUm = "-1";
    for (const PortConfigRequest& r : {both, badPixel}) {
        // Run without the rights, so that a check made too late would show up as a recorded start.
        EXPECT_EQ(Run(r, false), 2);
        EXPECT_TRUE(elevatedStarts.empty());
    }

    PortConfigRequest slit;
    slit.slit = true;
    EXPECT_EQ(Run(slit, false), 0);
    ASSERT_EQ(elevatedStarts.size(), 1u);
    EXPECT_EQ(elevatedStarts[0].back(), "--slit");
    // The run before only recorded its command, so the hive still names the camera until this one
    // writes.
    EXPECT_EQ(Run(slit, true), 0) << err.str();
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, kPortConfigurationKey, KEY_READ, key));
    EXPECT_FALSE(ReadHeadConfiguration(key).camera);
}

} // namespace
} // namespace zel
