// A record and its companion saved and read as one: a companion that is not its record's own
// is refused with the reason, both targets are checked before either is replaced, and a save
// cut off after any of its renames leaves the old pair, the new pair, or the old record beside
// a companion that is refused — never a record with another's profiles taken as its own.
#include "platform/archive/WholeFile.h"
#include "record/DocumentData.h"
#include "record/MeasurementFile.h"
#include "record/ProfileCompanion.h"
#include "tests/fakes/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Renames left before the process ends on the next one; below 0, no end. The saves of this
// test run in a child process that sets it, so the save stops exactly between two renames as
// a kill there would stop it.
int g_renamesBeforeExit = -1;

} // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    if (g_renamesBeforeExit == 0) {
        ::_exit(0);
    }
    if (g_renamesBeforeExit > 0) {
        --g_renamesBeforeExit;
    }
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

namespace zel {
namespace {

CParameters Record(float firstPosition)
{
    CParameters p;
    p.m_lstPosition = {firstPosition, firstPosition + 10.0f};
    p.m_lstWidth[0] = {400.0f, 500.0f};
    p.m_lstWidth[1] = {410.0f, 510.0f};
    p.m_wMode = 2;
    return p;
}

CompanionFile ProfilesFor(const CParameters& record, float amplitude)
{
    CompanionFile c;
    for (float z : record.m_lstPosition) {
        LocationProfiles l;
        l.positionMm = z;
        for (StoredAxisProfile& a : l.axis) {
            a.positions = {0.0f, 1.0f, 2.0f};
            a.amplitudes = {1.0f, amplitude, 1.0f};
        }
        c.profiles.locations.push_back(l);
    }
    return c;
}

class CompanionSave : public ::testing::Test {
protected:
    test::TempFolder temp{"zel-companion-save"};
    std::string zel = temp.Path("run.zel");
    std::string companion = ProfileCompanionPath(zel);

    // What stands at the path now: the record's bytes, and how its companion reads.
    struct Pair {
        std::vector<std::uint8_t> record;
        CompanionRead read;
        CompanionFile companion;
        std::string why;
    };
    Pair Now() const
    {
        Pair now;
        now.record = ReadWholeFile(zel);
        now.read = ReadCompanionBeside(zel, now.record, now.companion, now.why);
        return now;
    }

    // The save in a child process that ends before its rename number `renames` + 1 (or runs
    // through with a negative count).
    void SaveEndingAfter(int renames, const CParameters& record, const CompanionFile& c)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_renamesBeforeExit = renames;
            try {
                SaveMeasurementWithCompanion(zel, record, c);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

TEST_F(CompanionSave, ACompanionThatIsNotItsRecordsOwnIsRefusedWithTheReason)
{
    const CParameters a = Record(100.0f);
    SaveMeasurementWithCompanion(zel, a, ProfilesFor(a, 50.0f));
    Pair own = Now();
    ASSERT_EQ(CompanionRead::read, own.read) << own.why;
    EXPECT_EQ(2u, own.companion.profiles.locations.size());

    // Another run at the same positions, saved elsewhere; its companion copied beside run.zel.
    const std::string other = temp.Path("other.zel");
    CParameters b = a;
    b.m_lstWidth[0][0] = 420.0f;
    SaveMeasurementWithCompanion(other, b, ProfilesFor(b, 70.0f));
    std::filesystem::copy_file(ProfileCompanionPath(other), companion,
                               std::filesystem::copy_options::overwrite_existing);
    Pair foreign = Now();
    EXPECT_EQ(CompanionRead::refused, foreign.read);
    EXPECT_NE(foreign.why.find("belongs to another measurement file than \"" + zel + "\""),
              std::string::npos)
        << foreign.why;
    EXPECT_TRUE(foreign.companion.profiles.locations.empty());

    // A damaged one says what is wrong with it; a companion of version 2 (no identity) is taken.
    std::vector<std::uint8_t> bytes = ReadWholeFile(ProfileCompanionPath(other));
    WriteWholeFileAtomically(companion, std::span(bytes).first(bytes.size() - 5));
    Pair damaged = Now();
    EXPECT_EQ(CompanionRead::refused, damaged.read);
    EXPECT_EQ("\"" + companion + "\" cannot be read: the profiles file ends inside a section",
              damaged.why);
    std::vector<std::uint8_t> second(bytes.begin(), bytes.begin() + 12);
    second[8] = 2;
    second.insert(second.end(), bytes.begin() + 52, bytes.end());
    WriteWholeFileAtomically(companion, second);
    EXPECT_EQ(CompanionRead::read, Now().read);

    // Loaded into a document, a refused companion leaves neither profiles nor readings.
    std::filesystem::copy_file(ProfileCompanionPath(other), companion,
                               std::filesystem::copy_options::overwrite_existing);
    DocumentData doc;
    doc.m_profileCompanion = ProfilesFor(a, 1.0f).profiles;
    doc.m_rayReadings[0].measured = true;
    std::string why;
    EXPECT_EQ(CompanionRead::refused, LoadCompanionInto(zel, ReadWholeFile(zel), doc, why));
    EXPECT_TRUE(doc.m_profileCompanion.locations.empty());
    EXPECT_FALSE(doc.m_rayReadings[0].measured);
}

// Every moment a save can be cut off at, for each kind of pair it replaces and with or without
// profiles to keep.
TEST_F(CompanionSave, ASaveCutOffAnywhereLeavesTheOldPairTheNewPairOrARefusedCompanion)
{
    enum class Before { v3, v2, none };
    const CParameters oldRecord = Record(100.0f);
    const CParameters newRecord = Record(120.0f);
    const std::vector<std::uint8_t> oldBytes = StoreMeasurement(oldRecord);
    const std::vector<std::uint8_t> newBytes = StoreMeasurement(newRecord);
    for (const Before before : {Before::v3, Before::v2, Before::none}) {
        for (const bool newProfiles : {true, false}) {
            for (int renames = 0; renames <= 3; ++renames) {
                SCOPED_TRACE(testing::Message()
                             << "before " << static_cast<int>(before) << ", new profiles "
                             << newProfiles << ", " << renames << " renames");
                std::filesystem::remove(companion);
                SaveMeasurementWithCompanion(
                    zel, oldRecord,
                    before == Before::none ? CompanionFile{} : ProfilesFor(oldRecord, 50.0f));
                if (before == Before::v2) {
                    std::vector<std::uint8_t> v3 = ReadWholeFile(companion);
                    std::vector<std::uint8_t> v2(v3.begin(), v3.begin() + 12);
                    v2[8] = 2;
                    v2.insert(v2.end(), v3.begin() + 52, v3.end());
                    WriteWholeFileAtomically(companion, v2);
                }
                const CompanionFile kept =
                    newProfiles ? ProfilesFor(newRecord, 70.0f) : CompanionFile{};
                SaveEndingAfter(renames == 3 ? -1 : renames, newRecord, kept);

                const Pair now = Now();
                if (now.record == oldBytes) {
                    // The old record: with its own companion, or one refused as not its own.
                    if (now.read == CompanionRead::refused) {
                        EXPECT_NE(now.why.find("belongs to another measurement file"),
                                  std::string::npos)
                            << now.why;
                    } else if (before == Before::none) {
                        EXPECT_EQ(CompanionRead::none, now.read);
                    } else {
                        ASSERT_EQ(CompanionRead::read, now.read);
                        ASSERT_EQ(2u, now.companion.profiles.locations.size());
                        EXPECT_EQ(50.0f, now.companion.profiles.locations[0].axis[0].amplitudes[1]);
                    }
                    EXPECT_LT(renames, 2);
                } else {
                    ASSERT_EQ(newBytes, now.record);
                    EXPECT_GE(renames, 1);
                    ASSERT_NE(CompanionRead::refused, now.read) << now.why;
                    ASSERT_EQ(newProfiles ? 2u : 0u, now.companion.profiles.locations.size());
                    if (newProfiles) {
                        EXPECT_EQ(70.0f, now.companion.profiles.locations[0].axis[0].amplitudes[1]);
                    }
                }
                if (renames == 3) {
                    // Through to the end: the new pair, and no companion without anything in it.
                    EXPECT_EQ(newBytes, now.record);
                    EXPECT_EQ(newProfiles, std::filesystem::exists(companion));
                }
                if (renames == 0) {
                    EXPECT_EQ(oldBytes, now.record);
                    EXPECT_EQ(before == Before::none ? CompanionRead::none : CompanionRead::read,
                              now.read);
                }
            }
        }
    }
    // No temporary file of a save that was cut off is left once a later save has run.
    SaveMeasurementWithCompanion(zel, newRecord, CompanionFile{});
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(temp.Folder())) {
        ++entries;
        EXPECT_EQ(zel, e.path().string());
    }
    EXPECT_EQ(1u, entries);
}

// Either target that cannot be written refuses the save before anything is replaced.
TEST_F(CompanionSave, BothTargetsAreCheckedBeforeEitherIsReplaced)
{
    const CParameters oldRecord = Record(100.0f);
    const CParameters newRecord = Record(120.0f);
    for (const bool companionBlocked : {true, false}) {
        SCOPED_TRACE(companionBlocked ? "the companion's path" : "the record's path");
        std::filesystem::remove_all(zel);
        std::filesystem::remove_all(companion);
        const std::string blocked = companionBlocked ? companion : zel;
        if (companionBlocked) {
            SaveMeasurementFile(zel, oldRecord);
        } else {
            SaveMeasurementWithCompanion(temp.Path("x.zel"), oldRecord,
                                         ProfilesFor(oldRecord, 50.0f));
            std::filesystem::rename(ProfileCompanionPath(temp.Path("x.zel")), companion);
        }
        for (const bool fifo : {true, false}) {
            std::filesystem::remove_all(blocked);
            if (fifo) {
                ASSERT_EQ(0, ::mkfifo(blocked.c_str(), 0600));
            } else {
                std::filesystem::create_directory(blocked);
            }
            const std::vector<std::uint8_t> untouched =
                ReadWholeFile(companionBlocked ? zel : companion);
            EXPECT_THROW(SaveMeasurementWithCompanion(zel, newRecord, ProfilesFor(newRecord, 7.0f)),
                         CFileException);
            EXPECT_THROW(SaveMeasurementFile(zel, newRecord), CFileException);
            EXPECT_EQ(untouched, ReadWholeFile(companionBlocked ? zel : companion));
            struct stat st {};
            ASSERT_EQ(0, ::lstat(blocked.c_str(), &st));
            EXPECT_EQ(fifo, S_ISFIFO(st.st_mode));
        }
    }
}

// The document's companion holds what belongs to its record and nothing else.
TEST(CompanionOfDocument, KeepsOnlyWhatBelongsToTheRecord)
{
    DocumentData doc;
    doc.m_params = Record(100.0f);
    doc.m_profileCompanion = ProfilesFor(doc.m_params, 5.0f).profiles;
    for (const float mm : doc.m_params.m_lstPosition) {
        doc.m_imageCrops.locations.push_back({mm, 900.0, 1, 0, 0, 1, 1, {3.0f}});
    }
    EXPECT_EQ(2u, CompanionOf(doc).profiles.locations.size());
    EXPECT_EQ(2u, CompanionOf(doc).imageCrops.locations.size());
    // Another run's profiles and crops (the positions or the count differ) are not written.
    doc.m_params.m_lstPosition[1] = 111.0f;
    EXPECT_TRUE(CompanionOf(doc).profiles.locations.empty());
    EXPECT_TRUE(CompanionOf(doc).imageCrops.locations.empty());
    doc.m_params.m_lstPosition = {100.0f, 110.0f, 120.0f};
    EXPECT_TRUE(CompanionOf(doc).profiles.locations.empty());
    EXPECT_TRUE(CompanionOf(doc).imageCrops.locations.empty());

    // Readings of the record's Rayleigh values; readings of other values are not written.
    RayleighReadings r;
    r.measured = true;
    r.count = 10;
    r.waistWidth = doc.m_params.m_fRayWaistWidth[1] = 300.0f;
    doc.m_rayReadings[1] = r;
    EXPECT_TRUE(CompanionOf(doc).rayleighReadings[1].measured);
    doc.m_params.m_fRayWaistWidth[1] = 301.0f;
    EXPECT_FALSE(CompanionOf(doc).rayleighReadings[1].measured);
}

} // namespace
} // namespace zel
