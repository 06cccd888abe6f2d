// A campaign of kill -9 at random moments during saves of a record and its companion: a child
// process saves three records in turn to one path (two with kept profiles at their own
// locations, one without any), and is killed with SIGKILL after a random delay; after each kill
// what stands at the path is judged as the program would read it. A save may leave the old pair
// or the new pair, or a record whose companion is refused as not its own; it must never leave a
// torn record, or a record read with another record's profiles.
// Usage: zel_save_kills [KILLS] [FOLDER] [SEED]   (200, a fresh folder under /tmp, 1)
#include "platform/archive/WholeFile.h"
#include "record/MeasurementFile.h"
#include "record/ProfileCompanion.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zel {
namespace {

constexpr int kRecords = 3;
constexpr int kLocations = 11;
constexpr int kSamples = 4096;

// Record `k` (0, 1, 2): its own locations, and the companion that belongs to it (record 2
// keeps none). Each profile's peak is 1000 + k, so a companion read says whose it is.
CParameters RecordOf(int k)
{
    CParameters p;
    for (int i = 0; i < kLocations; ++i) {
        p.m_lstPosition.push_back(100.0f + 10.0f * static_cast<float>(i) + static_cast<float>(k));
        p.m_lstWidth[0].push_back(400.0f + static_cast<float>(i + k));
        p.m_lstWidth[1].push_back(410.0f + static_cast<float>(i + k));
    }
    p.m_wMode = 2;
    return p;
}

CompanionFile CompanionOfRecord(int k, const CParameters& record)
{
    CompanionFile c;
    if (k == 2) {
        return c;
    }
    for (const float z : record.m_lstPosition) {
        LocationProfiles l;
        l.positionMm = z;
        for (StoredAxisProfile& a : l.axis) {
            for (int s = 0; s < kSamples; ++s) {
                a.positions.push_back(static_cast<float>(s));
                a.amplitudes.push_back(s == kSamples / 2 ? 1000.0f + static_cast<float>(k) : 1.0f);
            }
        }
        c.profiles.locations.push_back(l);
    }
    return c;
}

[[noreturn]] void SaveForever(const std::string& path, int readyFd)
{
    std::vector<CParameters> records;
    std::vector<CompanionFile> companions;
    for (int k = 0; k < kRecords; ++k) {
        records.push_back(RecordOf(k));
        companions.push_back(CompanionOfRecord(k, records.back()));
    }
    const char ready = 'r';
    if (::write(readyFd, &ready, 1) != 1) {
        ::_exit(3);
    }
    ::close(readyFd);
    for (unsigned n = 0;; ++n) {
        const int k = static_cast<int>(n % kRecords);
        SaveMeasurementWithCompanion(path, records[static_cast<std::size_t>(k)],
                                     companions[static_cast<std::size_t>(k)]);
    }
}

enum Outcome { pair, refused, torn, damaged, mixture, kOutcomes };
constexpr const char* kOutcomeNames[kOutcomes] = {
    "a record with its own companion (or none where it keeps none)",
    "a record whose companion is refused as not its own", "a torn or unreadable record",
    "a record whose companion is damaged", "a record read with another record's profiles"};

Outcome Judge(const std::string& path, std::string& detail)
{
    std::vector<std::uint8_t> bytes;
    int whose = -1;
    try {
        bytes = ReadWholeFile(path, kMaxMeasurementFileBytes);
        for (int k = 0; k < kRecords; ++k) {
            if (bytes == StoreMeasurement(RecordOf(k))) {
                whose = k;
            }
        }
    } catch (const CFileException& e) {
        detail = e.what();
        return torn;
    }
    if (whose < 0) {
        detail = "the record's bytes are none of the records saved";
        return torn;
    }
    CompanionFile c;
    const CompanionRead read = ReadCompanionBeside(path, bytes, c, detail);
    if (read == CompanionRead::refused) {
        return detail.find("belongs to another measurement file") != std::string::npos ? refused
                                                                                       : damaged;
    }
    const std::size_t expected = whose == 2 ? 0u : static_cast<std::size_t>(kLocations);
    if (c.profiles.locations.size() != expected) {
        detail = "record " + std::to_string(whose) + " with " +
                 std::to_string(c.profiles.locations.size()) + " locations of profiles";
        return mixture;
    }
    for (const LocationProfiles& l : c.profiles.locations) {
        if (l.axis[0].amplitudes[kSamples / 2] != 1000.0f + static_cast<float>(whose)) {
            detail = "record " + std::to_string(whose) + " with another record's profiles";
            return mixture;
        }
    }
    return pair;
}

int Campaign(int kills, const std::string& folder, unsigned seed)
{
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/run.zel";
    // The time of one save here, for the range of the random delays.
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 2 * kRecords; ++k) {
        const CParameters r = RecordOf(k % kRecords);
        SaveMeasurementWithCompanion(path, r, CompanionOfRecord(k % kRecords, r));
    }
    const double saveUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
        (2 * kRecords);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> delay(0.0, 4.0 * saveUs);
    int counts[kOutcomes] = {};
    std::size_t leftovers = 0;
    for (int i = 0; i < kills; ++i) {
        int ready[2];
        if (::pipe(ready) != 0) {
            std::perror("pipe");
            return 2;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            SaveForever(path, ready[1]);
        }
        ::close(ready[1]);
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1) {
            std::fprintf(stderr, "the saving process did not start\n");
            return 2;
        }
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string detail;
        const Outcome o = Judge(path, detail);
        ++counts[o];
        if (o == torn || o == damaged || o == mixture) {
            std::printf("kill %d: %s: %s\n", i + 1, kOutcomeNames[o], detail.c_str());
        }
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            leftovers += e.path().extension() == ".tmp" ? 1 : 0;
        }
    }
    std::printf("%d kills -9 at random moments during saves (one save %.0f µs; delays 0-%.0f µs, "
                "seed %u):\n",
                kills, saveUs, 4.0 * saveUs, seed);
    for (int o = 0; o < kOutcomes; ++o) {
        std::printf("  %4d  %s\n", counts[o], kOutcomeNames[o]);
    }
    std::printf("  temporary files found after a kill (removed by the next save): %zu in all\n",
                leftovers);
    return counts[torn] + counts[damaged] + counts[mixture] == 0 ? 0 : 1;
}

} // namespace
} // namespace zel

int main(int argc, char** argv)
{
    const int kills = argc > 1 ? std::atoi(argv[1]) : 200;
    std::string folder = argc > 2 ? argv[2] : "";
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1;
    bool made = false;
    if (folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zel-save-kills-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 2;
        }
        folder = pattern;
        made = true;
    }
    const int result = zel::Campaign(kills, folder, seed);
    if (made) {
        std::filesystem::remove_all(folder);
    }
    return result;
}
