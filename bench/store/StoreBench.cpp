// Campaigns on the results store, run by hand (never as tests), each printing its figures:
//   zel_store_bench pg-stations [STATIONS] [EACH]   stations (processes) at once into one
//                                                   PostgreSQL; lost and duplicated rows
//   zel_store_bench pg-crash [STATIONS] [EACH]      the same with the server killed (-9) and
//                                                   restarted midway, then a sync per station
//   zel_store_bench sqlite-writers [WRITERS] [EACH] processes at once into one SQLite file
//   zel_store_bench write-time [COUNT]              the time a stored write adds, SQLite alone
//                                                   and with PostgreSQL on loopback
//   zel_store_bench serial-query [MEASUREMENTS]     a serial-number query on a full store
//   zel_store_bench sqlite-kills [KILLS]            a writer killed (-9) mid-transaction again
//                                                   and again; what it acknowledged is there
//                                                   and PRAGMA integrity_check says ok
//   zel_store_bench full-disk [TMPFS_MOUNT]         a store on a full file system: the error
//                                                   said, nothing stored before it lost
// The PostgreSQL server is the tests' own (initdb and pg_ctl in a temporary folder).
#include "store/PostgresConnection.h"
#include "store/ResultsKeeper.h"
#include "store/ResultsStore.h"
#include "store/SqliteConnection.h"
#include "tests/store/PostgresServer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on a monotonic clock, so a change to the system time during a campaign cannot bend a
// figure; the result keeps fractions of a millisecond.
double MsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string TempFolder()
{
    // mkdtemp writes the chosen letters over the six X's, so the name has to be a writable array;
    // the returned pointer leads into it and is copied into the string before the array goes.
    char name[] = "/tmp/zel-store-bench-XXXXXX";
    return ::mkdtemp(name);
}

// Every call takes a new ID, so two samples with the same serial number still count as two
// measurements. The campaigns find lost and duplicated rows by these IDs alone.
StoredMeasurement Sample(const std::string& serial, double m2x)
{
    StoredMeasurement m;
    m.id = NewUuid();
    m.measuredUtc = UtcNowText();
    m.operatorName = "bench";
    m.laserType = "HeNe-633";
    m.serialNumber = serial;
    m.method = "iso";
    m.resultsJson = "{\"schema\":\"zel-results\"}";
    m.quantities = {{"m2", "x", m2x, 0.01},      {"m2", "y", 1.1, 0.01},
                    {"d0_um", "x", 1000.0, 5.0}, {"d0_um", "y", 1010.0, 5.0},
                    {"z0_mm", "x", -900.0, 1.0}, {"z0_mm", "y", -905.0, 1.0}};
    m.zelVersion = "bench";
    m.record.assign(9000, 0x5a); // about the size of a 13-location record
    // A filler of the length of a SHA-256 in hex, not computed from the record above.
    m.recordSha256 = std::string(64, 'b');
    return m;
}

std::unique_ptr<ResultsStore> OpenSqlite(const std::string& path)
{
    std::string error;
    auto db = SqliteConnection::Open(path, error);
    // The store takes the connection over, so a campaign that also needs plain SQL opens a second
    // connection to the same path. A null result has already been reported on stderr.
    auto store = db ? ResultsStore::Open(std::move(db), error) : nullptr;
    if (!store)
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), error.c_str());
    return store;
}

std::unique_ptr<ResultsStore> OpenPostgres(const std::string& url)
{
    std::string error;
    // Open asks for this flag, but nothing reads it: a failed connection is final here and is not
    // tried again.
    bool transient = false;
    auto db = PostgresConnection::Open(url, 5, error, transient);
    auto store = db ? ResultsStore::Open(std::move(db), error) : nullptr;
    if (!store)
        std::fprintf(stderr, "cannot open %s: %s\n", url.c_str(), error.c_str());
    return store;
}

// Each index has its own local file and station name while the URL is common to all. The same
// index gives the same settings again, which is how PgStations reopens a station's outbox after
// its process has ended.
StoreSettings Station(const std::string& folder, const std::string& url, int s)
{
    StoreSettings settings;
    settings.localPath = folder + "/station-" + std::to_string(s) + ".db";
    settings.sharedUrl = url;
    settings.station = "station-" + std::to_string(s);
    settings.connectTimeoutSeconds = 2;
    return settings;
}

// The distinct IDs the store holds, read back through its own history query.
std::size_t DistinctIds(ResultsStore& store)
{
    std::vector<StoredMeasurement> all;
    store.History({}, all);
    // The set folds repeated IDs into one, so the store's Count() less this size is the number of
    // duplicated rows.
    std::set<std::string> ids;
    for (const StoredMeasurement& m : all)
        ids.insert(m.id);
    return ids.size();
}

int WaitAll(const std::vector<pid_t>& pids)
{
    int failed = 0;
    for (const pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal has no exit status and counts as failed, just like one that
        // exits with anything but 0.
        failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    return failed;
}

// Forks `count` children running `body(index)`; with `pids` their IDs, else it waits for them
// and gives the number that did not exit 0.
template <typename Body> int ForkAll(int count, Body body, std::vector<pid_t>* pids = nullptr)
{
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        // The child must end here: going on would make it fork children of its own and later
        // destroy objects that belong to the parent, such as the running server. _exit also leaves
        // inherited stdio buffers unflushed, so no text is printed twice.
        if (pid == 0)
            ::_exit(body(i));
        children.push_back(pid);
    }
    // The caller now owes the children a WaitAll. PgStations takes this way because it has to stop
    // the server while they are still writing.
    if (pids != nullptr) {
        *pids = children;
        return 0;
    }
    return WaitAll(children);
}

// Stations write side by side, the server may go down and come back, and once all have ended each
// outbox is reopened and synced. Only then are the shared rows compared with stations times each.
int PgStations(int stations, int each, bool crash)
{
    test::PostgresServer server;
    if (!server.Failure().empty()) {
        std::fprintf(stderr, "%s\n", server.Failure().c_str());
        return 1;
    }
    const std::string folder = TempFolder();
    // The store is dropped at the end of this statement, so no connection is open when the
    // processes fork; each child makes its own.
    OpenPostgres(server.Url()); // the schema, before the stations race to make it
    const auto t0 = Clock::now();
    std::vector<pid_t> pids;
    ForkAll(
        stations,
        [&](int s) {
            ResultsKeeper keeper(Station(folder, server.Url(), s));
            int lost = 0;
            for (int i = 0; i < each; ++i) {
                // The first value rises by 0.0001 a measurement, from 1.0 to 1.0499 over the
                // default 500. Only the outcome's stored flag decides whether a write counts as
                // lost.
                lost +=
                    keeper.Keep(Sample("SN-" + std::to_string(s), 1.0 + i * 1e-4)).stored ? 0 : 1;
                // The pause stretches the run so that the kill at 1.5 s can land inside it. The
                // default 500 measurements pause for 1 s in all and the writes add the rest; a
                // small EACH may finish before the kill.
                if (crash)
                    ::usleep(2000);
            }
            return lost == 0 ? 0 : 1;
        },
        &pids);
    double downMs = 0;
    if (crash) {
        ::usleep(1500000);
        server.Kill();
        const auto down = Clock::now();
        ::usleep(1000000);
        if (!server.Start()) {
            std::fprintf(stderr, "restart: %s\n", server.Failure().c_str());
            return 1;
        }
        // At least the 1000 ms slept, plus the time Start() needed to bring the server back.
        downMs = MsSince(down);
    }
    const int failedStations = WaitAll(pids);
    // This covers forking, connecting and, for pg-crash, the time the server was down, so the rate
    // printed is that of the whole campaign and not of a single write.
    const double writeMs = MsSince(t0);
    int waitingBefore = 0, waitingAfter = 0;
    for (int s = 0; s < stations; ++s) {
        ResultsKeeper keeper(Station(folder, server.Url(), s));
        std::string error;
        std::vector<std::string> ids;
        // The outbox is counted before Sync(), which may empty it; the other order would hide how
        // much the stations had left behind.
        if (ResultsStore* local = keeper.LocalStore(error); local && local->Waiting(ids))
            waitingBefore += static_cast<int>(ids.size());
        waitingAfter += keeper.Sync().waiting;
    }
    auto shared = OpenPostgres(server.Url());
    // A shared store that cannot be opened counts as holding nothing, so every measurement shows
    // as lost and the campaign fails.
    const std::size_t rows = shared ? shared->Count() : 0;
    const std::size_t distinct = shared ? DistinctIds(*shared) : 0;
    const long expected = static_cast<long>(stations) * each;
    std::printf(
        "%s: %d stations x %d measurements into PostgreSQL in %.0f ms (%.0f /s)%s\n",
        crash ? "pg-crash" : "pg-stations", stations, each, writeMs,
        1000.0 * static_cast<double>(expected) / writeMs,
        crash ? (" with the server down " + std::to_string(static_cast<int>(downMs)) + " ms midway")
                    .c_str()
              : "");
    // Lost is reckoned from distinct IDs so that a duplicate cannot cover a gap: 8000 rows with
    // 7999 distinct IDs, out of 8000 expected, give one lost and one duplicated.
    std::printf("  stations failing a write: %d\n  rows %zu of %ld: lost %ld, duplicated %ld\n"
                "  waiting in outboxes before the final sync %d, after it %d\n",
                failedStations, rows, expected, expected - static_cast<long>(distinct),
                static_cast<long>(rows) - static_cast<long>(distinct), waitingBefore, waitingAfter);
    std::system(("rm -rf " + folder).c_str());
    return rows == static_cast<std::size_t>(expected) && distinct == rows && waitingAfter == 0 &&
                   failedStations == 0
               ? 0
               : 1;
}

int SqliteWriters(int writers, int each)
{
    const std::string folder = TempFolder();
    const std::string path = folder + "/results.db";
    // Makes the schema and closes the file again before the fork, since an SQLite connection must
    // not be carried into a child process.
    OpenSqlite(path);
    const auto t0 = Clock::now();
    const int failed = ForkAll(writers, [&](int w) {
        StoreSettings settings;
        settings.localPath = path;
        settings.station = "writer-" + std::to_string(w);
        ResultsKeeper keeper(settings);
        int lost = 0;
        for (int i = 0; i < each; ++i)
            lost += keeper.Keep(Sample("SN-" + std::to_string(w), 1.0)).stored ? 0 : 1;
        return lost == 0 ? 0 : 1;
    });
    const double ms = MsSince(t0);
    auto store = OpenSqlite(path);
    std::string error;
    auto db = SqliteConnection::Open(path, error);
    std::vector<SqlRow> rows;
    db->Execute("PRAGMA integrity_check", {}, &rows);
    const long expected = static_cast<long>(writers) * each;
    std::printf("sqlite-writers: %d processes x %d measurements in %.0f ms (%.0f /s)\n"
                "  writers failing a write: %d\n  rows %zu of %ld: lost %ld\n"
                "  integrity_check: %s\n",
                writers, each, ms, 1000.0 * static_cast<double>(expected) / ms, failed,
                store->Count(), expected, expected - static_cast<long>(store->Count()),
                rows.empty() ? "?" : rows[0][0].data.c_str());
    std::system(("rm -rf " + folder).c_str());
    return 0;
}

// Takes the times by value, so sorting leaves the caller's order alone, and needs at least one.
// For 300 times the median is element 150 and p95 element 285 of the sorted list; for 50 they are
// 25 and 47.
void Percentiles(const char* what, std::vector<double> ms, const char* unit = "writes")
{
    std::sort(ms.begin(), ms.end());
    std::printf("  %-34s median %.2f ms, p95 %.2f ms, max %.2f ms (%zu %s)\n", what,
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), ms.size(), unit);
}

int WriteTime(int count)
{
    const std::string folder = TempFolder();
    std::printf("write-time: ResultsKeeper::Keep, a 9 kB record and 6 results, no companion\n");
    {
        // The block closes this keeper before the PostgreSQL server starts, so neither disturbs
        // the other's figures.
        ResultsKeeper keeper(Station(folder, "", 0));
        std::vector<double> ms;
        for (int i = 0; i < count; ++i) {
            // The clock starts before Sample(), so each time includes making the ID and filling
            // the record. Both series do so alike, and their difference is still what PostgreSQL
            // adds.
            const auto t0 = Clock::now();
            keeper.Keep(Sample("SN-1", 1.0));
            ms.push_back(MsSince(t0));
        }
        Percentiles("SQLite (WAL) alone:", ms);
    }
    test::PostgresServer server;
    if (!server.Failure().empty()) {
        std::fprintf(stderr, "%s\n", server.Failure().c_str());
        return 1;
    }
    // Station 1 has a local file of its own, so this series does not start on the rows the first
    // one left.
    ResultsKeeper keeper(Station(folder, server.Url(), 1));
    keeper.Keep(Sample("SN-1", 1.0)); // connects and makes the schema
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        keeper.Keep(Sample("SN-1", 1.0));
        ms.push_back(MsSince(t0));
    }
    Percentiles("SQLite + PostgreSQL on loopback:", ms);
    std::system(("rm -rf " + folder).c_str());
    return 0;
}

int SerialQuery(long measurements)
{
    const std::string folder = TempFolder();
    const std::string path = folder + "/results.db";
    OpenSqlite(path);
    std::string error;
    auto db = SqliteConnection::Open(path, error);
    const auto t0 = Clock::now();
    // Ten measurements per serial number, two results each, written in one statement apiece.
    const std::string n = std::to_string(measurements);
    // One transaction around both inserts, so the rows are committed once and not statement by
    // statement.
    db->Execute("BEGIN");
    // Counts i from 0 to one below the number asked for and derives each column from it. For i =
    // 25 that is m-00000025, 2026-02-26T01:25:00Z, station-9 and SN-2; days stop at 28, so every
    // month has them.
    db->Execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                n +
                ") INSERT INTO measurements (id, measured_utc, station, operator, laser_type,"
                " serial_number, method, results_json, verdict, verdict_reasons, zel_version,"
                " record_sha256, record) SELECT printf('m-%08d', i),"
                " printf('2026-%02d-%02dT%02d:%02d:00Z', 1 + i % 12, 1 + i % 28, i % 24, i % 60),"
                " 'station-' || (i % 16), 'bench', 'type-' || (i % 20), 'SN-' || (i / 10), 'iso',"
                " '{}', 'pass', '', 'bench', hex(randomblob(32)), zeroblob(2000) FROM n");
    // The ID is built with the same format as above, which is what ties these rows to their
    // measurements. The counter is read twice, once for the x rows and once for the y rows.
    db->Execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                n +
                ") INSERT INTO quantities (measurement_id, quantity, axis, value, sigma)"
                " SELECT printf('m-%08d', i), 'm2', 'x', 1.2, 0.01 FROM n UNION ALL"
                " SELECT printf('m-%08d', i), 'm2', 'y', 1.3, 0.01 FROM n");
    db->Execute("COMMIT");
    const double fillMs = MsSince(t0);
    auto store = OpenSqlite(path);
    std::printf("serial-query: %zu measurements stored (filled in %.0f s)\n", store->Count(),
                fillMs / 1000.0);
    // A fixed seed, so each run on a store of the same size asks for the same serial numbers.
    std::mt19937 random(7);
    std::vector<double> ms;
    std::size_t found = 0;
    for (int q = 0; q < 50; ++q) {
        HistoryFilter f;
        // A million measurements have serial numbers SN-0 to SN-99999, so each query hits a stored
        // one and finds ten rows. The division needs at least ten measurements.
        f.serialNumber = "SN-" + std::to_string(random() % (measurements / 10));
        std::vector<StoredMeasurement> out;
        const auto t1 = Clock::now();
        store->History(f, out);
        ms.push_back(MsSince(t1));
        found += out.size();
    }
    Percentiles("History by serial number (SQLite):", ms, "queries");
    std::printf("  %.1f measurements per answer\n", static_cast<double>(found) / 50.0);
    std::system(("rm -rf " + folder).c_str());
    return 0;
}

// What a SQLite store holds after the campaign: how many measurements, how many of `expected`
// are missing, and what PRAGMA integrity_check says.
struct Kept {
    std::size_t stored = 0;
    long lost = 0;
    std::string integrity = "?";
};

// A template because SqliteKills passes a set and FullDisk a vector. If the store does not open,
// no ID is found and every expected one counts as lost.
template <typename Ids> Kept CheckStore(const std::string& path, const Ids& expected)
{
    Kept kept;
    std::set<std::string> there;
    if (auto store = OpenSqlite(path)) {
        std::vector<StoredMeasurement> all;
        store->History({}, all);
        for (const StoredMeasurement& m : all)
            there.insert(m.id);
    }
    kept.stored = there.size();
    for (const std::string& id : expected)
        kept.lost += there.count(id) ? 0 : 1;
    std::string error;
    auto db = SqliteConnection::Open(path, error);
    std::vector<SqlRow> rows;
    if (db && db->Execute("PRAGMA integrity_check", {}, &rows) && !rows.empty())
        kept.integrity = rows[0][0].data;
    else
        kept.integrity = error;
    return kept;
}

int SqliteKills(int kills)
{
    const std::string folder = TempFolder();
    const std::string path = folder + "/results.db";
    // The schema is in place before the first writer, so the kills fall on writers that find a
    // finished store.
    OpenSqlite(path);
    // The seed fixes the series of pauses, 20,000 to 99,999 microseconds, but where in a write
    // each kill lands still varies from run to run.
    std::mt19937 random(11);
    std::set<std::string> acknowledged;
    for (int k = 0; k < kills; ++k) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return 1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            auto store = OpenSqlite(path);
            for (;;) {
                const StoredMeasurement m = Sample("SN-kill", 1.0);
                // The ID goes into the pipe only after Put() has reported success. A kill between
                // the two leaves a measurement stored but not acknowledged, so stored may exceed
                // acknowledged without anything being wrong.
                if (store->Put(m)) {
                    const std::string line = m.id + "\n";
                    if (::write(pipeFds[1], line.data(), line.size()) < 0)
                        ::_exit(1);
                }
            }
        }
        ::close(pipeFds[1]);
        ::usleep(20000 + random() % 80000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // What the writer put in the pipe outlives it. With the parent's write end closed and the
        // child dead, reading ends at end of file and does not block.
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(pipeFds[0]);
        // Only lines ended by a newline are taken, so an ID cut short is ignored: "a\nb\nc" gives
        // a and b.
        for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            acknowledged.insert(text.substr(at, nl - at));
    }
    const Kept kept = CheckStore(path, acknowledged);
    std::string error;
    auto db = SqliteConnection::Open(path, error);
    std::vector<SqlRow> orphans;
    // Looks for quantities whose measurement is absent, the trace a half-applied write would leave
    // if the two were not committed together.
    db->Execute("SELECT COUNT(*) FROM quantities WHERE measurement_id NOT IN"
                " (SELECT id FROM measurements)",
                {}, &orphans);
    std::printf("sqlite-kills: %d writers killed (-9) at random moments while writing\n"
                "  acknowledged %zu, stored %zu, acknowledged but lost %ld\n"
                "  quantities without their measurement: %s\n  integrity_check: %s\n",
                kills, acknowledged.size(), kept.stored, kept.lost,
                orphans.empty() ? "?" : orphans[0][0].data.c_str(), kept.integrity.c_str());
    std::system(("rm -rf " + folder).c_str());
    return kept.lost == 0 && kept.integrity == "ok" ? 0 : 1;
}

int FullDisk(const std::string& mount)
{
    const std::string path = mount + "/results.db";
    StoreSettings settings;
    settings.localPath = path;
    settings.station = "full";
    ResultsKeeper keeper(settings);
    std::vector<std::string> kept;
    std::string firstNote;
    int refused = 0;
    // Goes on after the first refusal, so any write accepted later is checked too, and stops at 20
    // refusals in all. The cap ends the run on a mount that does not fill; 100,000 records are
    // about 900 MB.
    for (int i = 0; i < 100000 && refused < 20; ++i) {
        const StoredMeasurement m = Sample("SN-full", 1.0);
        const KeepOutcome outcome = keeper.Keep(m);
        if (outcome.stored) {
            kept.push_back(m.id);
        } else {
            ++refused;
            if (firstNote.empty())
                firstNote = outcome.note;
        }
    }
    const Kept stored = CheckStore(path, kept);
    std::printf("full-disk: stored %zu before the file system filled, then %d refused\n"
                "  the note: %s\n  stored and lost: %ld; integrity_check: %s\n",
                kept.size(), refused, firstNote.c_str(), stored.lost, stored.integrity.c_str());
    // A run without a refusal fails as well, because the file system never filled and nothing was
    // shown.
    return stored.lost == 0 && refused > 0 ? 0 : 1;
}

} // namespace
} // namespace zel

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    // The fallback serves only for a missing argument; text that is not a number becomes 0.
    const auto arg = [&](int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; };
    if (what == "pg-stations" || what == "pg-crash")
        return zel::PgStations(static_cast<int>(arg(2, 16)), static_cast<int>(arg(3, 500)),
                               what == "pg-crash");
    if (what == "sqlite-writers")
        return zel::SqliteWriters(static_cast<int>(arg(2, 8)), static_cast<int>(arg(3, 500)));
    if (what == "write-time")
        return zel::WriteTime(static_cast<int>(arg(2, 300)));
    if (what == "serial-query")
        return zel::SerialQuery(arg(2, 1000000));
    if (what == "sqlite-kills")
        return zel::SqliteKills(static_cast<int>(arg(2, 30)));
    // The mount has no default, so leaving it out falls through to the usage text.
    if (what == "full-disk" && argc > 2)
        return zel::FullDisk(argv[2]);
    std::fprintf(stderr, "usage: zel_store_bench pg-stations|pg-crash|sqlite-writers|write-time|"
                         "serial-query|sqlite-kills|full-disk MOUNT [...]\n");
    // 2 tells a wrong command line from a campaign that ran and failed, which gives 1.
    return 2;
}
