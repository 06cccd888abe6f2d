#include "platform/archive/WholeFile.h"

#include "tests/fakes/FileSizeLimit.h"
#include "tests/fakes/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel {
namespace {

class WholeFile : public ::testing::Test {
protected:
    test::TempFolder temp{"zel-wholefile-test"};
    // Members are initialised in the order they are declared, so this has to follow `temp`.
    std::string folder = temp.Folder();
    std::size_t Entries() const
    {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                      std::filesystem::directory_iterator()));
    }
};

TEST_F(WholeFile, WriteReplacesAndReadsBack)
{
    const std::string path = folder + "/a.bin";
    WriteWholeFileAtomically(path, std::string_view("first"));
    WriteWholeFileAtomically(path, std::string_view("second, longer"));
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second, longer");
    // Two writes to one path must leave one entry, the file itself.
    EXPECT_EQ(Entries(), 1u);

    WriteWholeFileAtomically(path, std::string_view(""));
    EXPECT_TRUE(ReadWholeFile(path).empty());
}

TEST_F(WholeFile, ReplacedFileKeepsItsPermissions)
{
    const std::string path = folder + "/mode.bin";
    WriteWholeFileAtomically(path, std::string_view("x"));
    // The mode is changed between the writes, so the second one has to carry 0640 over from the
    // file it replaces.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    WriteWholeFileAtomically(path, std::string_view("y"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(WholeFile, FailuresRaiseWithTheSystemText)
{
    struct Case {
        const char* name;
        std::string path;
        bool write;
        int error;
    };
    // The same folder serves for reading and for writing, and both must give EISDIR. The error has
    // to name the path that was asked for, not that of a helper file.
    const Case cases[] = {
        {"read missing", folder + "/missing", false, ENOENT},
        {"read folder", folder, false, EISDIR},
        {"write into missing folder", folder + "/no/file", true, ENOENT},
        {"write over a folder", folder, true, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            if (c.write) {
                WriteWholeFileAtomically(c.path, std::string_view("data"));
            } else {
                ReadWholeFile(c.path);
            }
            ADD_FAILURE() << "no error";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_lOsError, c.error);
            EXPECT_EQ(e.m_strFileName, c.path);
            const std::string text = e.what();
            EXPECT_NE(text.find(c.path), std::string::npos) << text;
            EXPECT_NE(text.find(std::strerror(c.error)), std::string::npos) << text;
        }
    }
    // The failed writes must not have left anything in the folder.
    EXPECT_EQ(Entries(), 0u);
}

// Things that are not files are refused at once, before a byte is read: a FIFO without a writer
// would block the reader for good, /dev/zero would grow it without bound.
TEST_F(WholeFile, ReadRefusesWhatIsNotARegularFileAndWhatIsTooLarge)
{
    const std::string fifo = folder + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = folder + "/big.bin";
    WriteWholeFileAtomically(big, std::string(4097, 'x'));
    const struct {
        const char* name;
        std::string path;
        std::uint64_t limit;
        int error;
        const char* text;
    } cases[] = {
        {"fifo", fifo, kNoSizeLimit, EINVAL, "not a regular file"},
        {"character device", "/dev/zero", kNoSizeLimit, EINVAL, "not a regular file"},
        {"folder", folder, kNoSizeLimit, EISDIR, std::strerror(EISDIR)},
        {"above the limit", big, 4096, EFBIG, "too large (4097 bytes, at most 4096)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ReadWholeFile(c.path, c.limit);
            ADD_FAILURE() << "no error";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_lOsError, c.error);
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadWholeFile(big, 4097).size(), 4097u);
}

// A save killed before its rename leaves "<target>.<pid>.<random>.tmp" (older saves used a
// count for the random part); the next save of the same target removes those of processes that
// are gone, and nothing else.
TEST_F(WholeFile, ASaveRemovesTheTemporaryFilesOfKilledSaves)
{
    const std::string path = folder + "/m.zel";
    const pid_t gone = [] {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return child;
    }();
    const std::string stale = path + "." + std::to_string(gone) + ".3.tmp";
    const std::string staleRandom = path + "." + std::to_string(gone) + ".q7ZkP0aXw2.tmp";
    const std::string live = path + "." + std::to_string(::getppid()) + ".0.tmp";
    const std::string other = folder + "/other.zel." + std::to_string(gone) + ".0.tmp";
    const std::string unrelated = path + ".backup.tmp";
    for (const std::string& name : {stale, staleRandom, live, other, unrelated}) {
        WriteWholeFileAtomically(name, std::string_view("left"));
    }

    WriteWholeFileAtomically(path, std::string_view("saved"));

    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(staleRandom));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
    EXPECT_EQ(Entries(), 4u);
}

// Names planted beside the target before a save (links to a file elsewhere, as another user
// would plant them in a shared folder) neither block the save nor are followed or removed,
// and a failed save leaves no temporary file of its own.
TEST_F(WholeFile, PlantedNamesNeitherBlockNorMisleadASave)
{
    const std::string path = folder + "/m.zel";
    const std::string victim = folder + "/victim";
    WriteWholeFileAtomically(victim, std::string_view("keep"));
    for (int n = 0; n < 300; ++n) {
        const std::string planted =
            path + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
        ASSERT_EQ(::symlink("victim", planted.c_str()), 0);
    }
    WriteWholeFileAtomically(path, std::string_view("saved"));
    const std::vector<std::uint8_t> saved = ReadWholeFile(path);
    EXPECT_EQ(std::string(saved.begin(), saved.end()), "saved");
    const std::vector<std::uint8_t> kept = ReadWholeFile(victim);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
    EXPECT_EQ(Entries(), 302u);

    // A save that fails while writing (as on a full disk) removes its temporary file.
    {
        test::FileSizeLimit full(16);
        EXPECT_THROW(WriteWholeFileAtomically(path, std::string(1000, 'x')), CFileException);
    }
    EXPECT_EQ(Entries(), 302u);
    EXPECT_EQ(ReadWholeFile(path).size(), 5u);
}

} // namespace
} // namespace zel
