/*
 * Checks how the program's start-up settings are read from the registry: the port, the scan head's
 * serial number and two optional values. Each test writes values under the configuration key, runs
 * ReadConfiguration and compares the port it returns, the members it fills, the messages shown and
 * the exit code. Exit is a callback that only records its code, so a failed reading can be
 * examined afterwards; one test uses the real exit in a child process.
 */
#include "app/AppConfiguration.h"
#include "app/AppMessages.h"
#include "platform/registry/RegistryKey.h"
#include "tests/fakes/RecordingMessageSink.h"
#include "tests/platform/registry/TempRegistryFolder.h"

#include <gtest/gtest.h>

#include <optional>

namespace zel {
namespace {

constexpr const char* kOpenFailed =
    "Couldn't open configuration information.\nCheck the configuration. Program aborted.";
constexpr const char* kPortFailed =
    "Couldn't read COM port configuration.\nCheck the configuration. Program aborted.";

// Holds what a reading leaves behind: `box` collects the messages, `exitCode` stays empty unless
// exit was asked for, and `serial` is copied out because the configuration object lives only
// inside Read.
class ReadConfigurationTest : public ::testing::Test {
protected:
    // Creates the key if need be and opens it for writing. The values of an earlier call are still
    // there, so a test that loops over cases must delete or overwrite them itself.
    RegistryKey Parameters()
    {
        RegistryKey key;
        EXPECT_TRUE(
            RegistryKey::Create(HKEY_LOCAL_MACHINE, kConfigurationKey, KEY_ALL_ACCESS, key));
        return key;
    }

    int Read()
    {
        AppConfiguration configuration(box, [this](int code) { exitCode = code; });
        // A value no test expects, so that a serial number of 0 afterwards proves that the reading
        // wrote it.
        configuration.m_dwScanHeadSN = 0xDEAD;
        const int port = configuration.ReadConfiguration();
        serial = configuration.m_dwScanHeadSN;
        return port;
    }

    test::TempRegistryFolder registry;
    test::RecordingMessageSink box;
    std::optional<int> exitCode;
    std::uint32_t serial = 0;
};

TEST_F(ReadConfigurationTest, ReturnsThePortAndStoresTheSerialNumber)
{
    RegistryKey key = Parameters();
    ASSERT_TRUE(key.SetDword(kPortValue, 3));
    ASSERT_TRUE(key.SetDword(kScanHeadValue, 123456));
    EXPECT_EQ(Read(), 3);
    EXPECT_EQ(serial, 123456u);
    EXPECT_FALSE(exitCode);
    EXPECT_TRUE(box.entries.empty());
}

TEST_F(ReadConfigurationTest, TheMotionReadIntervalIsReadWhenPresent)
{
    struct Case {
        const char* what;
        std::optional<std::uint32_t> value;
    };
    // Absent and 0 must stay apart: the first gives an empty optional, the second an optional that
    // holds 0.
    const Case cases[] = {{"absent", std::nullopt}, {"0", 0u}, {"35 ms", 35u}};
    for (const Case& c : cases) {
        RegistryKey key = Parameters();
        ASSERT_TRUE(key.SetDword(kPortValue, 4));
        // Removes what the case before wrote; without this an "absent" case placed after another
        // would find the old value.
        key.DeleteValue(kMotionReadIntervalValue);
        if (c.value) {
            ASSERT_TRUE(key.SetDword(kMotionReadIntervalValue, *c.value));
        }
        AppConfiguration configuration(box, [this](int code) { exitCode = code; });
        // A stale value the reading has to replace, even with an empty optional when the registry
        // has none.
        configuration.m_motionReadInterval = 99u;
        EXPECT_EQ(configuration.ReadConfiguration(), 4) << c.what;
        EXPECT_EQ(configuration.m_motionReadInterval, c.value) << c.what;
    }
    EXPECT_FALSE(exitCode);
}

TEST_F(ReadConfigurationTest, TheKeptProfileRevolutionsAreReadWithinTheirRange)
{
    struct Case {
        const char* what;
        std::optional<std::uint32_t> value;
        std::uint16_t expected;
    };
    // Both ends of the range, 1 and the maximum, are kept. One step outside on either side gives
    // the default, not the nearest bound.
    const Case cases[] = {
        {"absent", std::nullopt, kDefaultKeptProfileRevolutions},
        {"1", 1u, 1},
        {"the most", kMaxKeptProfileRevolutions, kMaxKeptProfileRevolutions},
        {"0", 0u, kDefaultKeptProfileRevolutions},
        {"beyond the most", kMaxKeptProfileRevolutions + 1, kDefaultKeptProfileRevolutions},
    };
    for (const Case& c : cases) {
        RegistryKey key = Parameters();
        ASSERT_TRUE(key.SetDword(kPortValue, 4));
        key.DeleteValue(kKeptProfileRevolutionsValue);
        if (c.value) {
            ASSERT_TRUE(key.SetDword(kKeptProfileRevolutionsValue, *c.value));
        }
        AppConfiguration configuration(box, [this](int code) { exitCode = code; });
        EXPECT_EQ(configuration.ReadConfiguration(), 4) << c.what;
        EXPECT_EQ(configuration.m_wKeptProfileRevolutions, c.expected) << c.what;
    }
    EXPECT_FALSE(exitCode);
}

// A bad serial number is no reason to stop: the port still comes back, and exit is not called.
TEST_F(ReadConfigurationTest, AScanHeadNumberThatCannotBeReadIsZero)
{
    struct Case {
        const char* what;
        std::optional<RegistryValue> value;
    };
    // The text fails for the same reason as the binary value: its four characters and the closing
    // NUL make 5 bytes, one more than a DWORD holds.
    const Case cases[] = {
        {"absent", std::nullopt},
        {"longer than 4 bytes", RegistryValue::Binary(kScanHeadValue, {1, 2, 3, 4, 5})},
        {"a text of 4 characters", RegistryValue::String(kScanHeadValue, "1234")},
    };
    for (const Case& c : cases) {
        RegistryKey key = Parameters();
        ASSERT_TRUE(key.SetDword(kPortValue, 12));
        key.DeleteValue(kScanHeadValue);
        if (c.value) {
            ASSERT_TRUE(key.SetValue(*c.value));
        }
        EXPECT_EQ(Read(), 12) << c.what;
        EXPECT_EQ(serial, 0u) << c.what;
        EXPECT_FALSE(exitCode) << c.what;
    }
}

TEST_F(ReadConfigurationTest, ThePortValueIsReadAsUpToFourBytesOfAnyType)
{
    struct Case {
        RegistryValue value;
        int port;
    };
    // Bytes are taken lowest first and missing ones count as 0. "3" is the byte 0x33 and a NUL, so
    // the port is 51, the character's code; "12" gives 0x31 | 0x32 << 8, which is 12849. All bits
    // set read as the signed number -1.
    const Case cases[] = {
        {RegistryValue::Dword(kPortValue, 0xFFFFFFFFu), -1},
        {RegistryValue::Binary(kPortValue, {7, 0, 0, 0}), 7},
        {RegistryValue::Binary(kPortValue, {9}), 9},
        {RegistryValue::Binary(kPortValue, {}), 0},
        {RegistryValue::String(kPortValue, "3"), '3'},
        {RegistryValue::String(kPortValue, "12"), '1' | '2' << 8},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Parameters().SetValue(c.value));
        EXPECT_EQ(Read(), c.port);
        EXPECT_FALSE(exitCode);
    }
}

// Two failures have their own texts: the key cannot be opened, or the port value cannot be read. A
// missing serial number is not among them.
TEST_F(ReadConfigurationTest, MissingConfigurationShowsTheErrorAndExitsWith13)
{
    struct Case {
        const char* what;
        std::function<void(test::TempRegistryFolder&)> prepare;
        const char* message;
        // A hive that cannot be read is named, with the line, in a second message.
        const char* detail = nullptr;
    };
    const Case cases[] = {
        {"no key", [](test::TempRegistryFolder&) {}, kOpenFailed},
        {"damaged hive",
         [](test::TempRegistryFolder& r) {
             test::TempRegistryFolder::WriteFile(r.MachineHive(), "[SOFTWARE\n");
         },
         kOpenFailed, "/machine.hive:1: damaged registry hive"},
        {"no port value",
         [](test::TempRegistryFolder&) {
             RegistryKey key;
             RegistryKey::Create(HKEY_LOCAL_MACHINE, kConfigurationKey, KEY_ALL_ACCESS, key);
             key.SetDword(kScanHeadValue, 5);
         },
         kPortFailed},
        {"port value of 5 bytes",
         [](test::TempRegistryFolder&) {
             RegistryKey key;
             RegistryKey::Create(HKEY_LOCAL_MACHINE, kConfigurationKey, KEY_ALL_ACCESS, key);
             // Four characters and the closing NUL: one byte too many for the port, where "12"
             // with its 3 bytes would still be read.
             key.SetString(kPortValue, "1234");
         },
         kPortFailed},
    };
    for (const Case& c : cases) {
        // A folder for each case, so that the keys one case creates do not turn up in the next.
        test::TempRegistryFolder fresh;
        c.prepare(fresh);
        box.entries.clear();
        exitCode.reset();
        // The recording callback returns where the real exit would not, so ReadConfiguration runs
        // on and gives back 0.
        EXPECT_EQ(Read(), 0) << c.what;
        EXPECT_EQ(exitCode, 13) << c.what;
        ASSERT_EQ(box.entries.size(), c.detail ? 2u : 1u) << c.what;
        EXPECT_EQ(box.entries[0].text, c.message) << c.what;
        EXPECT_EQ(box.entries[0].type, MB_ICONERROR) << c.what;
        if (c.detail) {
            // rfind from position 0 finds only a match at the very start, so this checks a prefix
            // and leaves the rest of the message open.
            EXPECT_EQ(box.entries[1].text.rfind(fresh.Folder() + c.detail, 0), 0u)
                << box.entries[1].text;
        }
    }
}

// EXPECT_EXIT runs the statement in a child process and matches its error output, so the test
// program itself survives the exit. The fixture's registry has no configuration key here, which
// leads to the first of the two messages.
TEST_F(ReadConfigurationTest, TheRealExitEndsTheProcessWithCode13)
{
    AppMessages messages;
    EXPECT_EXIT(AppConfiguration(messages).ReadConfiguration(), ::testing::ExitedWithCode(13),
                "Couldn't open configuration information.\nCheck the configuration. Program "
                "aborted.");
}

// The number is written as it is, with no range check: 0 and negative ports get a name too.
TEST(PortName, IsComAndTheSignedNumber)
{
    EXPECT_EQ(PortName(3), "COM3");
    EXPECT_EQ(PortName(12), "COM12");
    EXPECT_EQ(PortName(0), "COM0");
    EXPECT_EQ(PortName(-1), "COM-1");
}

} // namespace
} // namespace zel
