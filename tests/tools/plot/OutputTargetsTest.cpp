// Every writer of the program against every kind of thing that may stand at its output path: a
// regular file or nothing is written, a link of this user to this user's file is written
// through, and everything else (a folder, a FIFO, a device node, a link to nothing or of another
// user) is refused, left exactly as it was, and no debris is left beside it.
#include "platform/archive/WholeFile.h"
#include "platform/registry/HiveFile.h"
#include "record/DocumentData.h"
#include "record/MeasurementFile.h"
#include "tests/fakes/RecordingMessageSink.h"
#include "tests/fakes/TempFolder.h"
#include "tools/FileCommands.h"
#include "tools/plot/CausticPainter.h"
#include "tools/plot/ReportPainter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

namespace zel {
namespace {

namespace fs = std::filesystem;

const std::string kExample = std::string(ZEL_SOURCE_DIR) + "/examples/iso-measurement.zel";
constexpr uid_t kOtherUser = 65534;
// What stands in a file before a writer runs; a comment line, so the hive writer reads it too.
const std::string kOld = "# old\n";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What stands at each name of a folder: its kind, its owner when not ours, and for a file its
// text, for a link where it points.
std::map<std::string, std::string> Describe(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string what = S_ISREG(st.st_mode)    ? "file " + ReadText(path)
                           : S_ISLNK(st.st_mode)  ? "link to " + fs::read_symlink(path).string()
                           : S_ISDIR(st.st_mode)  ? "folder"
                           : S_ISFIFO(st.st_mode) ? "fifo"
                           : S_ISCHR(st.st_mode)  ? "character device"
                                                  : "other";
        if (st.st_uid != ::geteuid()) {
            what += " of " + std::to_string(st.st_uid);
        }
        entries[entry.path().filename().string()] = what;
    }
    return entries;
}

struct Writer {
    const char* name;
    // Writes `target`; false and `error` when it refused or failed.
    std::function<bool(const std::string& target, std::string& error)> write;
    // A file this writer keeps beside its target by design (the hive's lock), or empty.
    std::string beside = {};
};

bool RunTool(int (*command)(const std::vector<std::string>&, std::ostream&, std::ostream&),
             const std::vector<std::string>& args, std::string& error)
{
    std::ostringstream out, err;
    const int code = command(args, out, err);
    error = err.str();
    return code == 0;
}

std::vector<Writer> Writers(const std::string& csv)
{
    return {
        {"document save",
         [](const std::string& target, std::string& error) {
             CParameters params;
             test::RecordingMessageSink sink;
             LoadMeasurementFile(kExample, params, sink);
             try {
                 SaveMeasurementFile(target, params);
             } catch (const CFileException& e) {
                 error = e.what();
                 return false;
             }
             return true;
         }},
        {"zeltool report",
         [](const std::string& target, std::string& error) {
             return RunTool(RunReportCommand, {kExample, target}, error);
         }},
        // What zeltool report writes for OUT.pdf and what SaveReport and the window's report
        // write: one renderer.
        {"PDF report",
         [](const std::string& target, std::string& error) {
             DocumentData doc;
             test::RecordingMessageSink sink;
             LoadMeasurementFile(kExample, doc.m_params, sink);
             return SaveMeasurementReport(doc, target, error);
         }},
        {"zeltool import",
         [csv](const std::string& target, std::string& error) {
             return RunTool(RunImportCommand,
                            {csv, target, "--wavelength", "633", "--focal", "200", "--laser-lens",
                             "10", "--lens-head", "30"},
                            error);
         }},
        {"zeltool plot",
         [](const std::string& target, std::string& error) {
             std::ostringstream out, err;
             const int code = RunPlotCommand({kExample, target}, out, err, RenderCausticPlot);
             error = err.str();
             return code == 0;
         }},
        {"hive writer",
         [](const std::string& target, std::string& error) {
             const RegistryResult result =
                 UpdateHiveFile(target, [](RegistryNode& root, bool& changed) {
                     root.CreatePath({"SOFTWARE", "Zel"}).SetValue(RegistryValue::Dword("Port", 4));
                     changed = true;
                     return RegistryResult{};
                 });
             error = result.message;
             return result.ok();
         },
         ".lock"},
    };
}

struct Target {
    const char* name;
    // Makes what stands at "out.png" in `folder` (and whatever it leads to); false when this
    // process may not make it (a device node needs the right to make one).
    std::function<bool(const std::string& folder)> make;
    // Where the written bytes must land, relative to the folder; empty when it must be refused.
    const char* writtenAt;
};

bool Plain(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    return true;
}

const Target kTargets[] = {
    {"regular file", [](const std::string& f) { return Plain(f + "/out.png", kOld); }, "out.png"},
    {"nothing", [](const std::string&) { return true; }, "out.png"},
    {"folder", [](const std::string& f) { return fs::create_directory(f + "/out.png"); }, ""},
    {"fifo", [](const std::string& f) { return ::mkfifo((f + "/out.png").c_str(), 0600) == 0; },
     ""},
    {"device node",
     [](const std::string& f) {
         // The same device as /dev/null, made in the test's own folder.
         return ::mknod((f + "/out.png").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
     },
     ""},
    {"link to a file",
     [](const std::string& f) {
         fs::create_directory(f + "/real");
         Plain(f + "/real/plot.png", kOld);
         fs::create_symlink("real/plot.png", f + "/out.png");
         return true;
     },
     "real/plot.png"},
    {"dangling link",
     [](const std::string& f) {
         fs::create_symlink("nowhere.png", f + "/out.png");
         return true;
     },
     ""},
    {"link of another user",
     [](const std::string& f) {
         Plain(f + "/plot.png", kOld);
         fs::create_symlink("plot.png", f + "/out.png");
         return ::lchown((f + "/out.png").c_str(), kOtherUser, kOtherUser) == 0;
     },
     ""},
    {"link to another user's file",
     [](const std::string& f) {
         Plain(f + "/plot.png", kOld);
         fs::create_symlink("plot.png", f + "/out.png");
         return ::chown((f + "/plot.png").c_str(), kOtherUser, kOtherUser) == 0;
     },
     ""},
};

TEST(OutputTargets, OnlyRegularFilesAndTheUsersOwnLinksAreWritten)
{
    test::TempFolder temp("zel-outputs");
    const std::string csv = temp.Path("beam.csv");
    {
        std::ofstream file(csv);
        file << "position_mm,width_x_um,width_y_um\n";
        const double theta = 4.0 * 1.5 * 633e-6 / (3.14159265358979323846 * 0.1);
        for (int s = 170; s <= 270; s += 10) {
            const double dz = s + 30.0 - 250.0;
            file << s << "," << std::sqrt(0.01 + theta * theta * dz * dz) * 1000.0 << ","
                 << std::sqrt(0.01 + theta * theta * dz * dz) * 1000.0 << "\n";
        }
    }
    int made = 0;
    for (const Writer& writer : Writers(csv)) {
        for (const Target& target : kTargets) {
            SCOPED_TRACE(std::string(writer.name) + " onto " + target.name);
            const std::string folder = temp.Path(std::to_string(made++));
            ASSERT_TRUE(fs::create_directory(folder));
            if (!target.make(folder)) {
                ADD_FAILURE() << "cannot make the target here (needs root)";
                continue;
            }
            std::map<std::string, std::string> before = Describe(folder);
            std::string error;
            const bool written = writer.write(folder + "/out.png", error);
            std::map<std::string, std::string> after = Describe(folder);
            if (!writer.beside.empty()) {
                after.erase("out.png" + writer.beside);
            }
            if (target.writtenAt[0] == '\0') {
                EXPECT_FALSE(written);
                EXPECT_NE(error.find(folder + "/out.png"), std::string::npos) << error;
                EXPECT_EQ(after, before);
                continue;
            }
            EXPECT_TRUE(written) << error;
            const std::string landed = folder + "/" + target.writtenAt;
            struct stat st {};
            ASSERT_EQ(::lstat(landed.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_NE(ReadText(landed), kOld);
            EXPECT_GT(st.st_size, 0);
            // Only the written file changed: a link stays the same link, nothing new appeared
            // beside the target or beside the file it leads to.
            const std::string inner = fs::path(target.writtenAt).parent_path().string();
            if (inner.empty()) {
                before.erase("out.png");
                after.erase("out.png");
            } else {
                EXPECT_EQ(Describe(folder + "/" + inner).size(), 1u);
            }
            EXPECT_EQ(after, before);
        }
    }
}

} // namespace
} // namespace zel
