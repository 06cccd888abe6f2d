/*
 * Checks how device files become numbered COM names, how those names resolve back to paths, and
 * how both are kept in the machine hive. The fixture puts an empty hive and fake device folders
 * under one temporary folder, so a test sees just the devices and entries it made itself. A test
 * changes that tree and calls the map functions again; numbers carry over between calls through
 * the hive, not through objects in the test.
 */
#include "platform/serial/SerialPortMap.h"
#include "platform/registry/RegistryKey.h"
#include "tests/platform/registry/TempRegistryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {
namespace {

namespace fs = std::filesystem;

// A device tree of plain files standing in for /dev and /sys/class/tty.
class SerialPortMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folders.dev = registry.Folder() + "/dev";
        folders.sys = registry.Folder() + "/sys";
        fs::create_directories(folders.dev + "/serial/by-id");
        fs::create_directories(folders.sys);
    }

    void Plug(const std::string& name) { test::TempRegistryFolder::WriteFile(Dev(name), ""); }
    void Unplug(const std::string& name) { fs::remove(Dev(name)); }
    // The type file decides whether a ttyS port counts: "4" gets ttyS0 a number, "0" keeps ttyS1
    // out, and ttyS2, plugged without the file, stays out too.
    void Uart(const std::string& name, const char* type)
    {
        Plug(name);
        fs::create_directories(folders.sys + "/" + name);
        test::TempRegistryFolder::WriteFile(folders.sys + "/" + name + "/type", type);
    }
    std::string Dev(const std::string& name) const { return folders.dev + "/" + name; }

    // Pairs keep the order in which the call returned them, so comparisons check order as well as
    // numbers.
    std::vector<std::pair<std::string, std::string>> Map()
    {
        std::vector<SerialPortEntry> ports;
        const RegistryResult result = EnumerateSerialPorts(ports, folders);
        EXPECT_TRUE(result) << result.message;
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const SerialPortEntry& port : ports) {
            pairs.emplace_back(port.name, port.device);
        }
        return pairs;
    }

    using Pairs = std::vector<std::pair<std::string, std::string>>;

    test::TempRegistryFolder registry;
    SerialDeviceFolders folders;
};

TEST_F(SerialPortMapTest, PresentDevicesGetNumbersInAStableOrder)
{
    Plug("ttyUSB10");
    Plug("ttyUSB2");
    Plug("ttyACM0");
    Plug("ttyUSBx"); // not a numbered device
    Plug("tty0");
    Uart("ttyS0", "4\n");
    Uart("ttyS1", "0\n"); // a port without a UART behind it
    Plug("ttyS2");        // nothing known about it
    Plug("ttyUSB3");
    // The target is relative to by-id, so two steps up lead to ttyUSB3 in the dev folder. That
    // device is listed once, under the link's path, ahead of the unlinked ones.
    fs::create_symlink("../../ttyUSB3", Dev("serial/by-id/usb-FTDI_FT232R_A1-if00-port0"));

    // Trailing digits compare as numbers: ttyUSB2 precedes ttyUSB10, although ttyUSB10 was plugged
    // first.
    const Pairs expected = {
        {"COM1", Dev("serial/by-id/usb-FTDI_FT232R_A1-if00-port0")},
        {"COM2", Dev("ttyUSB2")},
        {"COM3", Dev("ttyUSB10")},
        {"COM4", Dev("ttyACM0")},
        {"COM5", Dev("ttyS0")},
    };
    EXPECT_EQ(Map(), expected);
    // Stored in the machine hive, where the port configuration utility lists them.
    RegistryKey key;
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, kSerialPortMapKey, KEY_READ, key));
    EXPECT_EQ(key.QueryString(Dev("ttyACM0")), "COM4");
    // Asking again changes nothing.
    EXPECT_EQ(Map(), expected);
}

TEST_F(SerialPortMapTest, GoneDevicesAreDroppedAndTheirNumbersReused)
{
    Plug("ttyUSB0");
    Plug("ttyUSB1");
    ASSERT_EQ(Map(), (Pairs{{"COM1", Dev("ttyUSB0")}, {"COM2", Dev("ttyUSB1")}}));

    Unplug("ttyUSB0");
    EXPECT_EQ(Map(), (Pairs{{"COM2", Dev("ttyUSB1")}}));
    Plug("ttyACM0");
    // The newcomer takes the freed COM1 while ttyUSB1 keeps COM2, so the list is not sorted by COM
    // number.
    EXPECT_EQ(Map(), (Pairs{{"COM2", Dev("ttyUSB1")}, {"COM1", Dev("ttyACM0")}}));
}

TEST_F(SerialPortMapTest, EntriesOfOthersStayWhileTheirDeviceExists)
{
    const std::string bench = registry.Folder() + "/bench-pty";
    test::TempRegistryFolder::WriteFile(bench, "");
    {
        RegistryKey key;
        ASSERT_TRUE(
            RegistryKey::Create(HKEY_LOCAL_MACHINE, kSerialPortMapKey, KEY_ALL_ACCESS, key));
        ASSERT_TRUE(key.SetString(bench, "COM1"));
        // Nothing exists at this path, so the entry must go before numbers are given out: ttyUSB0
        // then finds COM1 held by the bench file and takes COM2.
        ASSERT_TRUE(key.SetString(registry.Folder() + "/gone", "COM2"));
    }
    Plug("ttyUSB0");
    EXPECT_EQ(Map(), (Pairs{{"COM1", bench}, {"COM2", Dev("ttyUSB0")}}));
    fs::remove(bench);
    EXPECT_EQ(Map(), (Pairs{{"COM2", Dev("ttyUSB0")}}));
}

TEST_F(SerialPortMapTest, RegisteringGivesTheFirstFreeNumberOnce)
{
    Plug("ttyUSB0");
    const std::string pty = registry.Folder() + "/pty";
    test::TempRegistryFolder::WriteFile(pty, "");
    std::string name;
    // Nothing was listed before, yet the answer is COM2: registering first gives ttyUSB0 its COM1,
    // then picks the lowest free number.
    ASSERT_TRUE(RegisterSerialPort(pty, name, folders));
    EXPECT_EQ(name, "COM2");
    ASSERT_TRUE(RegisterSerialPort(pty, name, folders));
    EXPECT_EQ(name, "COM2");
    // A device already entered under another path to it keeps that entry.
    ASSERT_TRUE(RegisterSerialPort(registry.Folder() + "/./pty", name, folders));
    EXPECT_EQ(name, "COM2");
    EXPECT_EQ(RegisterSerialPort(registry.Folder() + "/none", name, folders).status,
              RegistryStatus::NotFound);

    ASSERT_TRUE(UnregisterSerialPort(pty));
    EXPECT_EQ(Map(), (Pairs{{"COM1", Dev("ttyUSB0")}}));
    EXPECT_EQ(UnregisterSerialPort(pty).status, RegistryStatus::NotFound);
}

TEST_F(SerialPortMapTest, NamesResolveToDevicePaths)
{
    Plug("ttyUSB0");
    Plug("ttyUSB1");
    Plug("ttyUSB2");
    struct Case {
        std::string name;
        std::string device;
    };
    const Case cases[] = {
        {"COM3", Dev("ttyUSB2")},
        {"com1", Dev("ttyUSB0")},
        {"\\\\.\\COM2", Dev("ttyUSB1")},
        {"/dev/anything", "/dev/anything"},
    };
    for (const Case& c : cases) {
        std::string device;
        const RegistryResult result = ResolvePortName(c.name, device, folders);
        EXPECT_TRUE(result) << c.name << ": " << result.message;
        EXPECT_EQ(device, c.device) << c.name;
    }
    // COM4 and COM12 have no entry, COM lacks a number, ttyUSB0 is a bare name without a folder,
    // and COM1x must not pass for COM1.
    for (const char* unknown : {"COM4", "COM12", "COM", "ttyUSB0", "COM1x"}) {
        std::string device = "left over";
        EXPECT_EQ(ResolvePortName(unknown, device, folders).status, RegistryStatus::NotFound)
            << unknown;
        EXPECT_EQ(device, "");
    }
}

TEST_F(SerialPortMapTest, ADamagedHiveIsReportedNotRebuilt)
{
    Plug("ttyUSB0");
    const std::string damaged = "[HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"/dev/ttyUSB0\"=sz:COM1\n";
    test::TempRegistryFolder::WriteFile(registry.MachineHive(), damaged);
    std::vector<SerialPortEntry> ports;
    EXPECT_EQ(EnumerateSerialPorts(ports, folders).status, RegistryStatus::Damaged);
    EXPECT_TRUE(ports.empty());
    std::string name;
    EXPECT_EQ(RegisterSerialPort(Dev("ttyUSB0"), name, folders).status, RegistryStatus::Damaged);
    // Neither call may write over a hive it cannot read, or the entries still in the file would be
    // lost.
    EXPECT_EQ(test::TempRegistryFolder::ReadFile(registry.MachineHive()), damaged);
}

TEST_F(SerialPortMapTest, WithoutTheRightToWriteTheMapIsStillRefreshed)
{
    Plug("ttyUSB0");
    ASSERT_EQ(::chmod(registry.Folder().c_str(), 0755), 0);
    // The body runs in a child process, so giving up root does not reach later tests. Root ignores
    // permission bits, hence the switch of user; exit codes 90 to 93 tell which step failed.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0) {
                // The group goes first, because after setuid the process has lost the right to
                // change it.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                    std::_Exit(90);
                }
            } else {
                ::chmod(registry.Folder().c_str(), 0555);
            }
            std::vector<SerialPortEntry> ports;
            if (!EnumerateSerialPorts(ports, folders) || ports.size() != 1 ||
                ports[0].name != "COM1") {
                std::_Exit(91);
            }
            std::string name;
            if (RegisterSerialPort(Dev("ttyUSB0"), name, folders).status !=
                RegistryStatus::AccessDenied) {
                std::_Exit(92);
            }
            std::_Exit(fs::exists(registry.MachineHive()) ? 93 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace zel
