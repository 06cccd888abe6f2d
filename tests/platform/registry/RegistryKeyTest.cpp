/*
 * Checks registry keys that are kept as text in two hive files, one for the machine and one for
 * the user. A test changes values through a RegistryKey, then looks at the result through another
 * key or in the raw file, so that both the calls and the stored text are covered. The fixture
 * gives every test a fresh folder, and later tests put other things in place of the hive or its
 * lock, or change owner and mode. Where two processes or fewer rights are needed, a child process
 * does the work and reports by its exit code. The last test only computes where hives would lie.
 */
#include "platform/registry/RegistryKey.h"
#include "tests/fakes/FileSizeLimit.h"
#include "tests/platform/registry/TempRegistryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel {
namespace {

using test::TempRegistryFolder;

constexpr const char* kParameters = "SOFTWARE\\Tamrel\\Orbelant\\Parameters";

class RegistryKeyTest : public ::testing::Test {
protected:
    // EXPECT is used because the ASSERT macros need a function that returns void. After a failed
    // Create the test therefore goes on with the key it got, and the failure is recorded here.
    RegistryKey CreateKey(RegistryRoot root, const char* path)
    {
        RegistryKey key;
        const RegistryResult result = RegistryKey::Create(root, path, KEY_ALL_ACCESS, key);
        EXPECT_TRUE(result) << result.message;
        return key;
    }

    // GoogleTest builds a new fixture for each test, so ZEL_REGISTRY_DIR is already set when a
    // test body starts, and keys local to the body are gone before the folder is.
    TempRegistryFolder registry;
};

TEST_F(RegistryKeyTest, TypedValuesAreWrittenAndReadBack)
{
    RegistryKey key = CreateKey(HKEY_LOCAL_MACHINE, kParameters);
    ASSERT_TRUE(key.SetDword("PortCommunication", 12));
    // The quotes and the line break would end a quoted value or its line in the hive text if they
    // were stored as they are, so this string covers their escaping.
    ASSERT_TRUE(key.SetString("Label", "stage \"1\"\n"));
    ASSERT_TRUE(key.SetBinary("Blob", {0, 1, 0xFE}));

    // A second key is used for reading, which shows that the values can be found outside the key
    // that wrote them.
    RegistryKey reader;
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, kParameters, KEY_READ, reader));
    EXPECT_EQ(reader.QueryDword("PortCommunication"), 12u);
    EXPECT_EQ(reader.QueryString("Label"), "stage \"1\"\n");
    EXPECT_EQ(reader.QueryBinary("Blob"), (std::vector<std::uint8_t>{0, 1, 0xFE}));

    // The typed queries refuse other types; the raw one reports type and bytes.
    EXPECT_FALSE(reader.QueryString("PortCommunication"));
    EXPECT_FALSE(reader.QueryDword("Label"));
    EXPECT_FALSE(reader.QueryDword("Blob"));
    EXPECT_FALSE(reader.QueryDword("Missing"));
    RegistryValue raw;
    ASSERT_TRUE(reader.QueryValue("Label", raw));
    EXPECT_EQ(raw.type, REG_SZ);
    // The text has 10 characters (five letters, a space, two quotes, a digit and a line break),
    // and the terminating NUL makes 11 bytes.
    EXPECT_EQ(raw.RawBytes().size(), 11u);
    EXPECT_EQ(reader.QueryValue("Missing", raw).status, RegistryStatus::NotFound);

    // Overwriting changes the type too.
    ASSERT_TRUE(key.SetString("PortCommunication", "3"));
    // The reader was opened before this overwrite and still sees it, so a query may not answer
    // from what was there at opening.
    EXPECT_EQ(reader.QueryString("PortCommunication"), "3");
}

TEST_F(RegistryKeyTest, AValueWrittenAgainAsItStandsLeavesTheFileAlone)
{
    RegistryKey key = CreateKey(HKEY_LOCAL_MACHINE, kParameters);
    ASSERT_TRUE(key.SetValues(
        {RegistryValue::Dword("PortCommunication", 3), RegistryValue::String("Label", "stage")}));
    // A comment of our own survives only while nobody rewrites the file.
    const std::string marked = TempRegistryFolder::ReadFile(registry.MachineHive()) + "; mark\n";
    // The mark is written past the registry code, straight into the file. A rewrite builds the
    // text from keys and values and drops it, so its presence tells whether a write took place.
    TempRegistryFolder::WriteFile(registry.MachineHive(), marked);

    ASSERT_TRUE(key.SetValues(
        {RegistryValue::Dword("PortCommunication", 3), RegistryValue::String("Label", "stage")}));
    // A name in other letter case means the same value, so this too is no change: it neither
    // rewrites the file nor changes the stored spelling.
    ASSERT_TRUE(key.SetDword("portcommunication", 3));
    EXPECT_EQ(TempRegistryFolder::ReadFile(registry.MachineHive()), marked);

    // A changed type or value is written.
    for (const RegistryValue& value : {RegistryValue::String("PortCommunication", "3"),
                                       RegistryValue::String("Label", "other")}) {
        // The mark is added again in each round because the write of the round before has removed
        // it.
        TempRegistryFolder::WriteFile(registry.MachineHive(),
                                      TempRegistryFolder::ReadFile(registry.MachineHive()) +
                                          "; mark\n");
        ASSERT_TRUE(key.SetValue(value));
        EXPECT_EQ(TempRegistryFolder::ReadFile(registry.MachineHive()).find("; mark"),
                  std::string::npos)
            << value.name;
        // Type and data are compared separately: the first round turns the number 3 into the text
        // "3", the second keeps the type and changes only the text.
        RegistryValue read;
        ASSERT_TRUE(key.QueryValue(value.name, read));
        EXPECT_EQ(read.type, value.type);
        EXPECT_EQ(read.data, value.data);
    }
}

TEST_F(RegistryKeyTest, SeveralValuesChangeTogetherOrNotAtAll)
{
    RegistryKey key = CreateKey(HKEY_LOCAL_MACHINE, kParameters);
    // Both values exist and are equal before the writer starts, so the reader may count two values
    // from its first look on.
    ASSERT_TRUE(key.SetValues({RegistryValue::Dword("PortCommunication", 0),
                               RegistryValue::Dword("LorvaneScanHeadSN", 0)}));

    // A writer changes both values to the same number again and again; a reader that takes
    // both from one read of the hive never sees them differ.
    constexpr std::uint32_t kRounds = 150;
    // The child leaves only through _Exit. It thus never returns into the fixture's destructor,
    // which would remove the folder the parent still uses, and does not flush output buffers
    // copied from the parent.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The child opens a key of its own instead of using the inherited one. Exit code 1 means
        // that opening failed, 2 that a write did.
        RegistryKey own;
        if (!RegistryKey::Open(HKEY_LOCAL_MACHINE, kParameters, KEY_ALL_ACCESS, own)) {
            std::_Exit(1);
        }
        for (std::uint32_t n = 1; n <= kRounds; ++n) {
            if (!own.SetValues({RegistryValue::Dword("PortCommunication", n),
                                RegistryValue::Dword("LorvaneScanHeadSN", n)})) {
                std::_Exit(2);
            }
        }
        std::_Exit(0);
    }
    int mismatches = 0;
    int status = 0;
    std::vector<RegistryValue> values;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, so the
    // loop reads for as long as the writer is at work. The call that ends the loop also fills in
    // the status tested below.
    while (::waitpid(writer, &status, WNOHANG) == 0) {
        ASSERT_TRUE(key.EnumValues(values));
        ASSERT_EQ(values.size(), 2u);
        // One EnumValues call delivers both values. Two separate queries could fall on either side
        // of a write and differ without any fault in the writer.
        mismatches += values[0].data != values[1].data ? 1 : 0;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(key.QueryDword("LorvaneScanHeadSN"), kRounds);

    // A REG_DWORD of the wrong size among them: nothing is written.
    RegistryValue bad = RegistryValue::Dword("LorvaneScanHeadSN", 1);
    // This leaves three of the four bytes of a REG_DWORD. The valid value stands first in the list
    // and differs from the stored one (1 against 150), so applying the list only up to the bad
    // entry would show in the file.
    bad.data.pop_back();
    const std::string hive = TempRegistryFolder::ReadFile(registry.MachineHive());
    EXPECT_FALSE(key.SetValues({RegistryValue::Dword("PortCommunication", 1), bad}));
    EXPECT_EQ(TempRegistryFolder::ReadFile(registry.MachineHive()), hive);
}

TEST_F(RegistryKeyTest, KeyAndValueNamesAreCaseInsensitiveAndKeepTheirCase)
{
    RegistryKey key = CreateKey(HKEY_LOCAL_MACHINE, kParameters);
    ASSERT_TRUE(key.SetDword("LorvaneScanHeadSN", 1));

    RegistryKey other;
    // Every part of the path is spelled differently from the way it was created, and Open, unlike
    // Create, cannot hide a mismatch by making a new key.
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, "software\\TAMREL\\orbelant\\parameters",
                                  KEY_ALL_ACCESS, other));
    EXPECT_EQ(other.QueryDword("lorvanescanheadsn"), 1u);
    ASSERT_TRUE(other.SetDword("LORVANESCANHEADSN", 2));

    std::vector<RegistryValue> values;
    ASSERT_TRUE(key.EnumValues(values));
    // A single value shows that the third spelling overwrote the first instead of adding a value
    // beside it. The name stays as it was first written, while the number is the new one.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "LorvaneScanHeadSN");
    EXPECT_EQ(key.QueryDword("LorvaneScanHeadSN"), 2u);

    RegistryKey tamrel;
    // Listing SOFTWARE shows the same for keys: opening by "TAMREL" left one subkey, spelled as at
    // its creation.
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, tamrel));
    std::vector<std::string> names;
    ASSERT_TRUE(tamrel.EnumKeys(names));
    EXPECT_EQ(names, std::vector<std::string>{"Tamrel"});
}

TEST_F(RegistryKeyTest, EnumeratesSubkeysSortedAndValuesInWritingOrder)
{
    RegistryKey map = CreateKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
    // The names are deliberately out of order: sorted, "/dev/pts/7" would come first. Only a list
    // kept in writing order passes the loop below.
    const char* devices[] = {"/dev/ttyUSB1", "/dev/pts/7", "/dev/ttyS0"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(map.SetString(devices[i], "COM" + std::to_string(10 - i)));
    }
    std::vector<RegistryValue> values;
    ASSERT_TRUE(map.EnumValues(values));
    ASSERT_EQ(values.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(values[i].name, devices[i]);
    }

    RegistryKey top = CreateKey(HKEY_CURRENT_USER, "Software");
    for (const char* name : {"zeta", "Alpha", "mid"}) {
        RegistryKey sub;
        // KEY_READ limits what the returned key may do, not the creation itself, so the subkey is
        // still made.
        ASSERT_TRUE(RegistryKey::Create(HKEY_CURRENT_USER, std::string("Software\\") + name,
                                        KEY_READ, sub));
    }
    std::vector<std::string> names;
    ASSERT_TRUE(top.EnumKeys(names));
    // The expected order differs from the creation order zeta, Alpha, mid.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "mid", "zeta"}));
}

TEST_F(RegistryKeyTest, OpenCreateAndDeleteReportWhatHappened)
{
    RegistryKey key;
    EXPECT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, kParameters, KEY_READ, key).status,
              RegistryStatus::NotFound);
    EXPECT_FALSE(key.IsOpen());
    // After C++ escaping the path is A, two separators and B, so it holds an empty key name. That
    // is reported as a bad name, not as a key that was not found.
    EXPECT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, "A\\\\B", KEY_READ, key).status,
              RegistryStatus::InvalidName);

    bool created = false;
    // The flag starts as false, so true must come from the first Create. The second call has to
    // set it back to false, since the variable still holds true by then.
    ASSERT_TRUE(
        RegistryKey::Create(HKEY_LOCAL_MACHINE, kParameters, KEY_ALL_ACCESS, key, &created));
    EXPECT_TRUE(created);
    ASSERT_TRUE(
        RegistryKey::Create(HKEY_LOCAL_MACHINE, kParameters, KEY_ALL_ACCESS, key, &created));
    EXPECT_FALSE(created);
    ASSERT_TRUE(key.SetDword("v", 1));
    // The value is deleted under another letter case than it was written in. The second attempt
    // then finds nothing, which is an error status and not a silent success.
    ASSERT_TRUE(key.DeleteValue("V"));
    EXPECT_EQ(key.DeleteValue("v").status, RegistryStatus::NotFound);

    // A key opened for reading refuses changes.
    RegistryKey reader;
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, kParameters, KEY_READ, reader));
    EXPECT_EQ(reader.SetDword("v", 1).status, RegistryStatus::AccessDenied);

    // Deleting a key removes its whole tree; keys opened on it then report NotFound.
    RegistryKey software;
    // DeleteSubKey takes a name below an open key, so the parent is opened here. The keys `reader`
    // and `key` stay open deep inside the tree that is about to go.
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, "software", KEY_ALL_ACCESS, software));
    ASSERT_TRUE(software.DeleteSubKey("TAMREL"));
    RegistryValue value;
    EXPECT_EQ(reader.QueryValue("v", value).status, RegistryStatus::NotFound);
    // A write through such a key must not bring the deleted path back to life.
    EXPECT_EQ(key.SetDword("v", 1).status, RegistryStatus::NotFound);
    EXPECT_EQ(RegistryKey::Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tamrel", KEY_READ, key).status,
              RegistryStatus::NotFound);
    EXPECT_EQ(software.DeleteSubKey("Tamrel").status, RegistryStatus::NotFound);

    // The returned key is dropped at once, but the path stays in the hive. Deleting "Gone" has to
    // take "Deeper" along.
    CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone\\Deeper");
    ASSERT_TRUE(RegistryKey::Delete(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone"));
    EXPECT_EQ(RegistryKey::Delete(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone").status,
              RegistryStatus::NotFound);
    // An empty path names the root itself, which can be opened but not deleted.
    EXPECT_FALSE(RegistryKey::Delete(HKEY_LOCAL_MACHINE, ""));

    key.Close();
    // A closed key answers NotOpen, which callers can tell from the NotFound of an open key whose
    // path was deleted.
    EXPECT_EQ(key.SetDword("v", 1).status, RegistryStatus::NotOpen);
}

TEST_F(RegistryKeyTest, RootsLiveInTheirOwnHives)
{
    // The same path is used under two roots, so a mix-up of the hives would make the second write
    // replace the first.
    RegistryKey machine = CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zel");
    RegistryKey user = CreateKey(HKEY_CURRENT_USER, "SOFTWARE\\Zel");
    RegistryKey classes = CreateKey(HKEY_CLASSES_ROOT, "Tamrel-Orbelant");
    ASSERT_TRUE(machine.SetString("where", "machine"));
    ASSERT_TRUE(user.SetString("where", "user"));
    ASSERT_TRUE(classes.SetString("BusName", "org.example.Orbelant"));

    EXPECT_EQ(machine.QueryString("where"), "machine");
    EXPECT_EQ(user.QueryString("where"), "user");
    // HKEY_CLASSES_ROOT is the machine hive's SOFTWARE\Classes.
    RegistryKey viaMachine;
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Tamrel-Orbelant",
                                  KEY_READ, viaMachine));
    EXPECT_EQ(viaMachine.QueryString("BusName"), "org.example.Orbelant");

    const std::string machineText = TempRegistryFolder::ReadFile(registry.MachineHive());
    const std::string userText = TempRegistryFolder::ReadFile(registry.UserHive());
    // The raw text is compared as well, because queries alone would also pass if both roots shared
    // one file under different paths.
    EXPECT_NE(machineText.find("\"where\"=sz:\"machine\""), std::string::npos);
    EXPECT_EQ(machineText.find("user"), std::string::npos);
    EXPECT_NE(userText.find("\"where\"=sz:\"user\""), std::string::npos);

    // The user hive holds the user's recent file paths: only the user reads it, also when it
    // was readable by others before. The machine hive stays readable by everyone.
    ASSERT_EQ(::chmod(registry.UserHive().c_str(), 0644), 0);
    ASSERT_TRUE(user.SetString("again", "user"));
    struct stat userInfo {};
    struct stat machineInfo {};
    ASSERT_EQ(::stat(registry.UserHive().c_str(), &userInfo), 0);
    ASSERT_EQ(::stat(registry.MachineHive().c_str(), &machineInfo), 0);
    // st_mode also holds the file type, so the mask keeps just the nine permission bits.
    EXPECT_EQ(userInfo.st_mode & 0777, 0600u);
    EXPECT_EQ(machineInfo.st_mode & 0777, 0644u);
}

TEST_F(RegistryKeyTest, ARootOpensEvenWhenItsHiveIsEmpty)
{
    RegistryKey classes;
    ASSERT_TRUE(RegistryKey::Open(HKEY_CLASSES_ROOT, "", KEY_ALL_ACCESS, classes));
    std::vector<std::string> names;
    ASSERT_TRUE(classes.EnumKeys(names));
    EXPECT_TRUE(names.empty());
    // An empty value name stands for the key's default value. Nothing has created SOFTWARE\Classes
    // so far, so this write has to make those keys, and the Open below relies on it.
    ASSERT_TRUE(classes.SetString("", "default value"));
    RegistryKey viaMachine;
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", KEY_READ, viaMachine));
    EXPECT_EQ(viaMachine.QueryString(""), "default value");
}

TEST_F(RegistryKeyTest, ADamagedHiveIsReportedAndLeftUntouched)
{
    const std::string damaged = "[SOFTWARE\\Tamrel\\Orbelant\\Parameters]\n"
                                "\"PortCommunication\"=dword:00000003\n"
                                "\"LorvaneScanHeadSN\"=dword:zz\n";
    TempRegistryFolder::WriteFile(registry.MachineHive(), damaged);

    RegistryKey key;
    RegistryResult result = RegistryKey::Open(HKEY_LOCAL_MACHINE, kParameters, KEY_READ, key);
    EXPECT_EQ(result.status, RegistryStatus::Damaged);
    EXPECT_NE(result.message.find(registry.MachineHive() + ":3:"), std::string::npos)
        << result.message;

    // Neither a new key nor a change to an already open one may replace the damaged file.
    result = RegistryKey::Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", KEY_ALL_ACCESS, key);
    EXPECT_EQ(result.status, RegistryStatus::Damaged);
    EXPECT_EQ(RegistryKey::Delete(HKEY_LOCAL_MACHINE, kParameters).status, RegistryStatus::Damaged);
    // The user hive is a file of its own, so damage to the machine hive must not stop work there.
    RegistryKey root;
    ASSERT_TRUE(RegistryKey::Open(HKEY_CURRENT_USER, "", KEY_ALL_ACCESS, root));
    EXPECT_TRUE(root.SetDword("user hive is fine", 1));
    // The damaged text has to be unchanged byte for byte, so that it can still be repaired by
    // hand.
    EXPECT_EQ(TempRegistryFolder::ReadFile(registry.MachineHive()), damaged);
}

TEST_F(RegistryKeyTest, AFailedWriteLeavesTheOldFile)
{
    RegistryKey key = CreateKey(HKEY_LOCAL_MACHINE, kParameters);
    ASSERT_TRUE(key.SetDword("PortCommunication", 3));
    const std::string before = TempRegistryFolder::ReadFile(registry.MachineHive());

    // Any file write beyond a few bytes fails, as on a full disk.
    RegistryResult result;
    {
        // The 1000 characters written below cannot fit into 64 bytes. The inner block ends the
        // life of `full` before the checks, which therefore run without it.
        test::FileSizeLimit full(64);
        result = key.SetString("Large", std::string(1000, 'x'));
    }

    EXPECT_EQ(result.status, RegistryStatus::IoError);
    EXPECT_NE(result.message.find("cannot write"), std::string::npos) << result.message;
    EXPECT_EQ(TempRegistryFolder::ReadFile(registry.MachineHive()), before);
    // The open key, too, still answers with the old value after the failure.
    EXPECT_EQ(key.QueryDword("PortCommunication"), 3u);
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(registry.Folder())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "machine.hive" || name == "machine.hive.lock") << name;
    }
}

TEST_F(RegistryKeyTest, WritingNeedsTheRightToWriteTheHiveFolder)
{
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, kParameters).SetDword("PortCommunication", 4));
    // Mode 0755 lets other users enter and list the folder but not write to it. The child needs
    // that to read the hive once it has become user 65534.
    ASSERT_EQ(::chmod(registry.Folder().c_str(), 0755), 0);
    // In a child that is not allowed to write the folder: root gives its rights away, others
    // lose the write permission on the folder.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0) {
                // The group goes first: after setuid the process is no longer root and may not
                // change its group. Exit code 90 means that the rights could not be given up.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                    std::_Exit(90);
                }
            } else {
                ::chmod(registry.Folder().c_str(), 0555);
            }
            RegistryKey key;
            if (!RegistryKey::Open(HKEY_LOCAL_MACHINE, kParameters, KEY_READ, key) ||
                key.QueryDword("PortCommunication") != 4u) {
                // Code 91 stands for a failed read. Missing write permission on the folder must
                // not get in the way of a key opened with KEY_READ.
                std::_Exit(91);
            }
            const RegistryResult opened =
                RegistryKey::Open(HKEY_LOCAL_MACHINE, kParameters, KEY_WRITE, key);
            const RegistryResult created =
                RegistryKey::Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", KEY_READ, key);
            if (opened.status != RegistryStatus::AccessDenied ||
                created.status != RegistryStatus::AccessDenied) {
                // Code 92: the refusal has to come when the key is opened for writing, not at the
                // first change. Create is refused even with KEY_READ, since making a key writes
                // the hive. The message is then printed because EXPECT_EXIT matches its pattern
                // against the child's standard error.
                std::_Exit(92);
            }
            std::fprintf(stderr, "%s\n", opened.message.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "no right to write the registry folder .*Permission denied");
}

TEST_F(RegistryKeyTest, TheFolderOwnerStillWritesAfterRootHasAndRootKeepsOutOfTheirFolder)
{
    // Both chown and the change of user in the child need root, so without it the test is skipped
    // and not failed.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to write as another user";
    }
    // A hive that root wrote (the lock and hive files are root's) in a folder that an ordinary
    // user then owns: root no longer reads or writes there, the folder's owner still does.
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, kParameters).SetDword("PortCommunication", 4));
    // Only the folder changes hands; the hive and lock files in it still belong to root.
    ASSERT_EQ(::chown(registry.Folder().c_str(), 65534, 65534), 0);
    RegistryKey refused;
    const RegistryResult byRoot =
        RegistryKey::Open(HKEY_LOCAL_MACHINE, kParameters, KEY_READ, refused);
    // The operating system would let root read here, so the refusal comes from the registry's own
    // check of the folder's owner.
    EXPECT_EQ(byRoot.status, RegistryStatus::AccessDenied);
    EXPECT_NE(byRoot.message.find(registry.Folder() + ": it belongs to user 65534"),
              std::string::npos)
        << byRoot.message;
    // The child drops the extra groups, then the group, then the user, since each step needs the
    // root rights that the last one gives up. It exits with 0 only if opening, writing and reading
    // back 5 all succeed. The empty pattern accepts whatever it prints, which is there to explain
    // a failure.
    EXPECT_EXIT(
        {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                std::_Exit(90);
            }
            RegistryKey key;
            const RegistryResult opened =
                RegistryKey::Open(HKEY_LOCAL_MACHINE, kParameters, KEY_ALL_ACCESS, key);
            const RegistryResult written = key.SetDword("PortCommunication", 5);
            std::fprintf(stderr, "%s%s\n", opened.message.c_str(), written.message.c_str());
            std::_Exit(opened && written && key.QueryDword("PortCommunication") == 5u ? 0 : 91);
        },
        ::testing::ExitedWithCode(0), "");
}

// What stands in the machine hive's place is read only when it is a regular file of a sane size
// that root or this user owns and no one else may write; anything else is refused at once with
// the file's name, and nothing is read from it (a FIFO would block, /dev/zero never end).
TEST_F(RegistryKeyTest, AHiveThatIsNotATrustedFileIsRefusedAtOnce)
{
    const std::string hive = registry.MachineHive();
    // `make` puts the thing at the hive's path and returns false if it cannot; `status` and `text`
    // are what Open must then report. The lambdas hold `hive` by reference, which is fine as it
    // outlives the table.
    const struct {
        const char* name;
        std::function<bool()> make;
        RegistryStatus status;
        std::string text;
    } cases[] = {
        {"fifo", [&] { return ::mkfifo(hive.c_str(), 0600) == 0; }, RegistryStatus::IoError,
         "not a regular file"},
        {"link to /dev/zero", [&] { return ::symlink("/dev/zero", hive.c_str()) == 0; },
         RegistryStatus::IoError, "not a regular file"},
        {"larger than any hive",
         [&] {
             // 17 << 20 is 17 825 792 bytes (17 MiB). truncate sets that length without the test
             // writing the data.
             TempRegistryFolder::WriteFile(hive, "");
             return ::truncate(hive.c_str(), 17 << 20) == 0;
         },
         RegistryStatus::IoError, "too large"},
        {"writable by others",
         [&] {
             // The mode is set after writing, because the mode of a newly created file is cut down
             // by the umask.
             TempRegistryFolder::WriteFile(hive, "[SOFTWARE]\n");
             return ::chmod(hive.c_str(), 0666) == 0;
         },
         RegistryStatus::AccessDenied, hive + ": other users may write it (mode 0666)"},
        {"of another user",
         [&] {
             // Only root can give a file away, so for other users this returns false and the loop
             // reports the case as a failure.
             TempRegistryFolder::WriteFile(hive, "[SOFTWARE]\n");
             return ::geteuid() == 0 && ::chown(hive.c_str(), 65534, 65534) == 0;
         },
         RegistryStatus::AccessDenied, hive + ": it belongs to user 65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This clears away what the round before left. For a symbolic link it removes the link
        // itself, not /dev/zero.
        std::filesystem::remove(hive);
        if (!c.make()) {
            ADD_FAILURE() << "cannot make the case (needs root)";
            continue;
        }
        RegistryKey key;
        const RegistryResult opened =
            RegistryKey::Open(HKEY_LOCAL_MACHINE, kParameters, KEY_READ, key);
        EXPECT_EQ(opened.status, c.status);
        EXPECT_NE(opened.message.find(c.text), std::string::npos) << opened.message;
        // Some expected texts do not contain the path, so it is looked for separately in every
        // case.
        EXPECT_NE(opened.message.find(hive), std::string::npos) << opened.message;
        EXPECT_FALSE(RegistryKey::Create(HKEY_LOCAL_MACHINE, kParameters, KEY_ALL_ACCESS, key))
            << "nor written";
    }
}

// The lock file beside the hive is never followed: a link planted in its place (by another
// user of a shared folder) makes the write fail, and nothing is created where it points.
TEST_F(RegistryKeyTest, ALinkInPlaceOfTheLockIsRefusedAndNotFollowed)
{
    // The link points at a name that does not exist. Opening the lock through it with permission
    // to create would make that file, so its absence below shows that the link was not followed.
    const std::string elsewhere = registry.Folder() + "/elsewhere";
    ASSERT_EQ(::symlink(elsewhere.c_str(), (registry.MachineHive() + ".lock").c_str()), 0);
    RegistryKey key;
    const RegistryResult result =
        RegistryKey::Create(HKEY_LOCAL_MACHINE, kParameters, KEY_ALL_ACCESS, key);
    EXPECT_FALSE(result);
    EXPECT_NE(result.message.find("symbolic link"), std::string::npos) << result.message;
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    // Without the lock no hive may be written either.
    EXPECT_FALSE(std::filesystem::exists(registry.MachineHive()));
}

TEST_F(RegistryKeyTest, ConcurrentWritersLoseNoChange)
{
    // The key is made before the fork, so both writers only need to open it.
    CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race");
    constexpr int kEach = 40;
    // Success is returned and not asserted, because a failure recorded in the child would never
    // reach the parent's test report. The tag keeps the names apart (c0 to c39 and p0 to p39), so
    // neither writer overwrites the other's values.
    auto writeValues = [](char tag) {
        RegistryKey key;
        if (!RegistryKey::Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", KEY_ALL_ACCESS, key)) {
            return false;
        }
        for (int i = 0; i < kEach; ++i) {
            if (!key.SetDword(std::string(1, tag) + std::to_string(i), static_cast<unsigned>(i))) {
                return false;
            }
        }
        return true;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::_Exit(writeValues('c') ? 0 : 1);
    }
    // The result is kept until the child has been waited for; asserting it here could leave the
    // test with the child still running in the folder.
    const bool parentOk = writeValues('p');
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(parentOk);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    RegistryKey key;
    ASSERT_TRUE(RegistryKey::Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", KEY_READ, key));
    std::vector<RegistryValue> values;
    ASSERT_TRUE(key.EnumValues(values));
    // 2 * 40 = 80 values. If both writers read the same state and the later one wrote over the
    // earlier, fewer would be left.
    EXPECT_EQ(values.size(), 2u * kEach);
}

TEST(RegistryLocation, FollowsTheEnvironment)
{
    // A null pointer means that the variable is unset, while "" means set but empty.
    struct Case {
        const char* movedTo;
        const char* xdg;
        const char* home;
        RegistryRoot root;
        const char* file;
    };
    // ZEL_REGISTRY_DIR wins for both hives. Without it the machine hive has a fixed place, and the
    // user hive follows XDG_CONFIG_HOME, then HOME. The last row shows that an empty folder
    // setting and a relative XDG path are passed over, which leads to /h/.config.
    const Case cases[] = {
        {"/tmp/r", "/x", "/h", HKEY_LOCAL_MACHINE, "/tmp/r/machine.hive"},
        {"/tmp/r", "/x", "/h", HKEY_CURRENT_USER, "/tmp/r/user.hive"},
        {nullptr, "/x", "/h", HKEY_LOCAL_MACHINE, "/etc/zel/machine.hive"},
        {nullptr, "/x", "/h", HKEY_CLASSES_ROOT, "/etc/zel/machine.hive"},
        {nullptr, "/x", "/h", HKEY_CURRENT_USER, "/x/zel/user.hive"},
        {nullptr, nullptr, "/h", HKEY_CURRENT_USER, "/h/.config/zel/user.hive"},
        {"", "relative", "/h", HKEY_CURRENT_USER, "/h/.config/zel/user.hive"},
    };
    // Nothing reads this object; its destructor puts ZEL_REGISTRY_DIR back after the loop has
    // changed it.
    TempRegistryFolder keepEnvironment;
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    // The text is copied before the loop, since setenv may invalidate the pointer from getenv.
    // Later the pointer is only compared with null, to tell an unset variable from an empty one.
    const std::string xdg = savedXdg ? savedXdg : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    for (const Case& c : cases) {
        set("ZEL_REGISTRY_DIR", c.movedTo);
        set("XDG_CONFIG_HOME", c.xdg);
        set("HOME", c.home);
        const HiveLocation location = LocateHive(c.root);
        EXPECT_EQ(location.file, c.file);
        // HKEY_CLASSES_ROOT shares the machine file and is told apart by its prefix of two names,
        // SOFTWARE and Classes. The other roots start at the top of their file.
        EXPECT_EQ(location.prefix.size(), c.root == HKEY_CLASSES_ROOT ? 2u : 0u);
    }
    set("XDG_CONFIG_HOME", savedXdg ? xdg.c_str() : nullptr);
    set("HOME", home.empty() ? nullptr : home.c_str());
}

} // namespace
} // namespace zel
