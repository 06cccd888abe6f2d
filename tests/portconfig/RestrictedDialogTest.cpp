// The restricted dialog as a user who may not write the machine hive: the test runs its own
// executable again as "nobody" (setpriv, all groups dropped) against a hive folder owned by
// root, and the copy reports what its dialog shows. A test that is not run as root is such a
// user already and checks in a child against a folder it has made read-only.
#include "tests/portconfig/RestrictedDialogCheck.h"
#include "tests/portconfig/RunProgram.h"

#include "platform/registry/RegistryKey.h"
#include "portconfig/OBConfigDlg.h"
#include "tests/platform/registry/TempRegistryFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel {
namespace {

std::string SelfPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

TEST(RestrictedDialog, AUserWhoCannotWriteTheHiveGetsTheElevateDialog)
{
    test::TempRegistryFolder registry;
    {
        RegistryKey map;
        ASSERT_TRUE(
            RegistryKey::Create(HKEY_LOCAL_MACHINE, kSerialPortMapKey, KEY_ALL_ACCESS, map));
        ASSERT_TRUE(map.SetString("/dev/null", "COM3"));
        RegistryKey parameters;
        ASSERT_TRUE(RegistryKey::Create(HKEY_LOCAL_MACHINE, kPortConfigurationKey, KEY_ALL_ACCESS,
                                        parameters));
        ASSERT_TRUE(parameters.SetDword(kPortCommunicationValue, 3));
        ASSERT_TRUE(parameters.SetDword(kScanHeadSNValue, 777));
    }
    const std::string hive = test::TempRegistryFolder::ReadFile(registry.MachineHive());
    std::string output;
    int code = -1;
    if (::geteuid() == 0) {
        if (!OnPath("setpriv")) {
            GTEST_SKIP() << "setpriv is not installed";
        }
        // Readable for everyone, writable only by root.
        ASSERT_EQ(::chmod(registry.Folder().c_str(), 0755), 0);
        code = test::RunProgram({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                 SelfPath(), test::kRestrictedDialogCheck},
                                output);
    } else {
        ASSERT_EQ(::chmod(registry.Folder().c_str(), 0555), 0);
        code = test::RunProgram({SelfPath(), test::kRestrictedDialogCheck}, output);
        ::chmod(registry.Folder().c_str(), 0755);
    }
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(test::TempRegistryFolder::ReadFile(registry.MachineHive()), hive);
}

} // namespace
} // namespace zel
