/*
 * Checks the registry data that make the bench look like an installed profiler: an entry in the
 * uninstall list and the configured port number. Each test calls a bench function on the fixture's
 * temporary registry folder and reads the result back through RegistryKey.
 */
#include "sim/bench/BenchInstallation.h"

#include "platform/registry/RegistryKey.h"

#include "tests/platform/registry/TempRegistryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zel {
namespace {

class BenchInstallationTest : public ::testing::Test {
protected:
    test::TempRegistryFolder registry;
};

TEST_F(BenchInstallationTest, ListsTheProfilerApplicationAsInstalled)
{
    ASSERT_TRUE(WriteUninstallEntry());
    ASSERT_TRUE(WriteUninstallEntry()); // a second start changes nothing
    RegistryKey list;
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ, list));
    std::vector<std::string> names;
    ASSERT_TRUE(list.EnumKeys(names));
    // Comparing the whole list, rather than searching it, also fails on a second or stray subkey.
    ASSERT_EQ(names, std::vector<std::string>{kBenchUninstallSubkey});
    RegistryKey entry;
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\" + names[0],
                                  KEY_READ, entry));
    EXPECT_EQ(entry.QueryString("DisplayName"), "Orbelant v2");
}

TEST_F(BenchInstallationTest, PortConfigurationKeepsTheScanHeadSerial)
{
    RegistryKey key;
    ASSERT_TRUE(RegistryKey::Create(HKEY_LOCAL_MACHINE, kParametersKey, KEY_WRITE, key));
    ASSERT_TRUE(key.SetDword("LorvaneScanHeadSN", 41001));
    ASSERT_TRUE(key.SetDword("PortCommunication", 1));
    // PortCommunication goes from 1 to 12, while the serial number beside it must survive, so the
    // key may not be rebuilt from nothing.
    ASSERT_TRUE(WritePortConfiguration(12));
    EXPECT_EQ(key.QueryDword("PortCommunication"), 12u);
    EXPECT_EQ(key.QueryDword("LorvaneScanHeadSN"), 41001u);
}

} // namespace
} // namespace zel
