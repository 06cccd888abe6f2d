/*
 * Checks that a whole file can be replaced and read back, that the replacement keeps the old
 * file's mode, and that failures raise an error with the system's code and text. The tests work in
 * a temporary folder and count its entries afterwards, so that a helper file left behind by a
 * write would be noticed.
 */
#include "platform/archive/WholeFile.h"

#include "tests/fakes/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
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

} // namespace
} // namespace zel
