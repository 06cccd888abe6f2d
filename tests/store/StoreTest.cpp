#include "store/PostgresConnection.h"
#include "store/ResultsKeeper.h"
#include "store/ResultsQuantities.h"
#include "store/SqliteConnection.h"
#include "tests/store/PostgresServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace zel {
namespace {

class TempFolder {
public:
    TempFolder()
    {
        char name[] = "/tmp/zel-store-test-XXXXXX";
        m_path = ::mkdtemp(name);
    }
    ~TempFolder() { std::system(("rm -rf " + m_path).c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

StoredMeasurement Sample(const std::string& type, double m2x, double sigma = 0.01)
{
    StoredMeasurement m;
    m.id = NewUuid();
    m.measuredUtc = UtcNowText();
    m.station = "bench-1";
    m.operatorName = "A. Tester";
    m.laserType = type;
    m.serialNumber = "SN-1";
    m.method = "iso";
    m.resultsJson = "{}";
    m.quantities = {{"m2", "x", m2x, sigma}, {"m2", "y", 1.1, sigma}, {"d0_um", "x", 1000.0, 5.0}};
    m.zelVersion = "test";
    m.record = {1, 2, 3, 0, 255};
    m.recordSha256 = std::string(64, 'a');
    return m;
}

std::unique_ptr<ResultsStore> OpenSqlite(const std::string& path, std::string& error)
{
    auto db = SqliteConnection::Open(path, error);
    return db ? ResultsStore::Open(std::move(db), error) : nullptr;
}

TEST(VerdictTest, LimitsGiveVerdictsWithTheirReasons)
{
    const std::vector<StoredQuantity> q = {
        {"m2", "x", 1.25, 0.03}, {"m2", "y", 1.35, 0.03}, {"d0_um", "x", 1000.0, std::nan("")}};
    const auto limit = [](const char* quantity, const char* axis, double min, double max,
                          double guard = 0.0) {
        QuantityLimit l;
        l.quantity = quantity;
        l.axis = axis;
        l.min = min;
        l.max = max;
        l.guardSigma = guard;
        return l;
    };
    struct Case {
        const char* what;
        std::vector<QuantityLimit> limits;
        const char* verdict;
        const char* reasons;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"no limits", {}, "no limits", ""},
        {"both axes within", {limit("m2", "both", -inf, 1.4)}, "pass", ""},
        {"one axis beyond", {limit("m2", "both", -inf, 1.3)}, "fail", "m2 y 1.35 > 1.3 (max)"},
        {"a guard band of 2σ takes the margin",
         {limit("m2", "x", -inf, 1.3, 2.0)},
         "fail",
         "m2 x 1.25 > 1.3 (max with 2 σ guard)"},
        {"a guard band needs a σ",
         {limit("d0_um", "x", 900, 1100, 1.0)},
         "fail",
         "d0_um x has no σ for its guard band"},
        {"a quantity not measured fails",
         {limit("zr_mm", "y", 1, 2)},
         "fail",
         "zr_mm y not measured"},
        {"a minimum", {limit("d0_um", "x", 1050, inf)}, "fail", "d0_um x 1000 < 1050 (min)"},
    };
    for (const Case& c : cases) {
        const MeasurementVerdict v = JudgeMeasurement(q, c.limits);
        EXPECT_EQ(v.verdict, c.verdict) << c.what;
        EXPECT_EQ(JoinReasons(v.reasons), c.reasons) << c.what;
    }
}

TEST(ResultsQuantitiesTest, ReadsEachResultWithItsSigmaFromTheResultsDocument)
{
    const std::string json =
        "{\"schema\":\"zel-results\",\"iso\":{\"computed\":true,\"x\":{\"code\":1,\"m2\":1.3,"
        "\"d0_um\":398.5,\"m2_sigma\":0.01,\"placement\":{\"verdict\":\"meets \\\"ISO\\\"\"}},"
        "\"y\":{\"code\":-3,\"m2\":null}},\"rayleigh\":null}";
    const std::vector<StoredQuantity> q = ResultsQuantities(json, "iso");
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].quantity, "m2");
    EXPECT_DOUBLE_EQ(q[0].value, 1.3);
    EXPECT_DOUBLE_EQ(q[0].sigma, 0.01);
    EXPECT_EQ(q[1].quantity, "d0_um");
    EXPECT_TRUE(std::isnan(q[1].sigma));
    EXPECT_TRUE(ResultsQuantities(json, "rayleigh").empty());
    EXPECT_TRUE(ResultsQuantities("{\"iso\":{\"x\":", "iso").empty());
}

TEST(SqliteStoreTest, KeepsFindsAndNeverDuplicates)
{
    TempFolder folder;
    std::string error;
    auto store = OpenSqlite(folder.Path() + "/results.db", error);
    ASSERT_NE(store, nullptr) << error;
    const StoredMeasurement a = Sample("HeNe", 1.2);
    StoredMeasurement b = Sample("YAG", 1.4);
    b.serialNumber = "SN-2";
    b.recordSha256 = std::string(64, 'b');
    ASSERT_TRUE(store->Put(a));
    ASSERT_TRUE(store->Put(b));
    ASSERT_TRUE(store->Put(a)) << "a retry counts as written";
    EXPECT_EQ(store->Count(), 2u);

    HistoryFilter bySerial;
    bySerial.serialNumber = "SN-2";
    bySerial.withRecord = true;
    std::vector<StoredMeasurement> found;
    ASSERT_TRUE(store->History(bySerial, found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, b.id);
    EXPECT_EQ(found[0].record, b.record) << "the record's bytes, a NUL and 255 among them";
    ASSERT_EQ(found[0].quantities.size(), 3u);
    EXPECT_DOUBLE_EQ(found[0].quantities[1].value, 1.4); // ordered: d0_um x, m2 x, m2 y

    ASSERT_TRUE(store->SetSavedPath(b.recordSha256, "/data/run2.zel"));
    found.clear();
    store->History(bySerial, found);
    EXPECT_EQ(found[0].savedPath, "/data/run2.zel");
}

TEST(SqliteStoreTest, RefusesWhatItCannotTrust)
{
    TempFolder folder;
    std::string error;
    // A file that is no database.
    const std::string junk = folder.Path() + "/junk.db";
    std::ofstream(junk) << "this is not a database, it is a shopping list\n";
    EXPECT_EQ(OpenSqlite(junk, error), nullptr);
    EXPECT_NE(error.find("not a database"), std::string::npos) << error;
    std::ifstream again(junk);
    std::string first;
    std::getline(again, first);
    EXPECT_EQ(first, "this is not a database, it is a shopping list") << "left as it was";

    // A store of a newer Zel: refused and never rewritten.
    const std::string newer = folder.Path() + "/newer.db";
    {
        auto store = OpenSqlite(newer, error);
        ASSERT_NE(store, nullptr) << error;
    }
    {
        auto db = SqliteConnection::Open(newer, error);
        ASSERT_TRUE(db->Execute("UPDATE zel_schema SET version = 99"));
    }
    error.clear();
    EXPECT_EQ(OpenSqlite(newer, error), nullptr);
    EXPECT_NE(error.find("schema version 99, newer than this Zel's 1"), std::string::npos) << error;
    auto db = SqliteConnection::Open(newer, error);
    std::vector<SqlRow> rows;
    ASSERT_TRUE(db->Execute("SELECT version FROM zel_schema", {}, &rows));
    EXPECT_EQ(rows[0][0].data, "99");
}

TEST(SqliteStoreTest, SeveralProcessesWriteAtOnceAndNoneIsLost)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/results.db";
    {
        std::string error;
        ASSERT_NE(OpenSqlite(path, error), nullptr) << error;
    }
    constexpr int kWriters = 8;
    constexpr int kEach = 60;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::string error;
            auto store = OpenSqlite(path, error);
            int failed = store == nullptr ? kEach : 0;
            for (int i = 0; store && i < kEach; ++i) {
                failed += store->Put(Sample("HeNe", 1.0 + i * 0.001)) ? 0 : 1;
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string error;
    auto store = OpenSqlite(path, error);
    EXPECT_EQ(store->Count(), static_cast<std::size_t>(kWriters * kEach));
    auto db = SqliteConnection::Open(path, error);
    std::vector<SqlRow> rows;
    ASSERT_TRUE(db->Execute("PRAGMA integrity_check", {}, &rows));
    EXPECT_EQ(rows.at(0).at(0).data, "ok");
}

class PostgresStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server.Failure(), ""); }
    test::PostgresServer server;
    TempFolder folder;

    StoreSettings Settings(const std::string& name) const
    {
        StoreSettings s;
        s.localPath = folder.Path() + "/" + name + ".db";
        s.sharedUrl = server.Url();
        s.station = name;
        s.connectTimeoutSeconds = 2;
        return s;
    }
    std::size_t SharedCount()
    {
        std::string error;
        bool transient = false;
        auto db = PostgresConnection::Open(server.Url(), 5, error, transient);
        auto store = db ? ResultsStore::Open(std::move(db), error) : nullptr;
        return store ? store->Count() : 0;
    }
};

TEST_F(PostgresStoreTest, BadUrlsAndWrongPasswordsSayWhy)
{
    struct Case {
        std::string url;
        const char* says;
        bool transient;
    };
    const Case cases[] = {
        {"postgresql://zel@127.0.0.1:notaport/postgres", "does not parse", false},
        {"postgresql://zel:secret@127.0.0.1/postgres", "holds a password", false},
        {"postgresql://guarded@127.0.0.1:" + std::to_string(server.Port()) + "/postgres",
         "cannot be reached", false},
        {"postgresql://zel@127.0.0.1:1/postgres?connect_timeout=2", "cannot be reached", true},
    };
    ::setenv("PGPASSFILE", "/nonexistent", 1);
    for (const Case& c : cases) {
        std::string error;
        bool transient = !c.transient;
        EXPECT_EQ(PostgresConnection::Open(c.url, 2, error, transient), nullptr) << c.url;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.url << ": " << error;
        EXPECT_EQ(transient, c.transient) << c.url << ": " << error;
    }
    // The right password, from libpq's own password file.
    const std::string pgpass = folder.Path() + "/pgpass";
    std::ofstream(pgpass) << "127.0.0.1:" << server.Port() << ":*:guarded:right\n";
    ::chmod(pgpass.c_str(), 0600);
    ::setenv("PGPASSFILE", pgpass.c_str(), 1);
    std::string error;
    bool transient = false;
    EXPECT_NE(PostgresConnection::Open(cases[2].url, 2, error, transient), nullptr) << error;
    ::unsetenv("PGPASSFILE");
}

TEST_F(PostgresStoreTest, AMeasurementWaitsWhileTheServerIsAwayAndIsForwardedInOrder)
{
    ResultsKeeper keeper(Settings("station"));
    KeepOutcome kept = keeper.Keep(Sample("HeNe", 1.2));
    EXPECT_TRUE(kept.stored && kept.shared) << kept.note;

    server.Kill();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        StoredMeasurement m = Sample("HeNe", 1.3 + i);
        ids.push_back(m.id);
        kept = keeper.Keep(m);
        EXPECT_TRUE(kept.stored) << "a measurement never fails because the store is away";
        EXPECT_FALSE(kept.shared);
        EXPECT_EQ(kept.waiting, i + 1);
        EXPECT_NE(kept.note.find(" in the outbox for the results store"), std::string::npos)
            << kept.note;
    }
    ASSERT_TRUE(server.Start()) << server.Failure();
    kept = keeper.Sync();
    EXPECT_TRUE(kept.shared) << kept.note;
    EXPECT_EQ(kept.waiting, 0);
    EXPECT_EQ(SharedCount(), 4u);
    kept = keeper.Sync();
    EXPECT_EQ(SharedCount(), 4u) << "a second sync sends nothing twice";
}

TEST_F(PostgresStoreTest, StationsWriteAtOnceThroughACrashOfTheServer)
{
    constexpr int kStations = 6;
    constexpr int kEach = 40;
    std::vector<pid_t> children;
    for (int s = 0; s < kStations; ++s) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ResultsKeeper keeper(Settings("station-" + std::to_string(s)));
            int lost = 0;
            for (int i = 0; i < kEach; ++i) {
                lost += keeper.Keep(Sample("HeNe", 1.0 + i * 0.01)).stored ? 0 : 1;
                ::usleep(10000);
            }
            ::_exit(lost == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::usleep(150000);
    server.Kill();
    ::usleep(200000);
    ASSERT_TRUE(server.Start()) << server.Failure();
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int s = 0; s < kStations; ++s) {
        ResultsKeeper keeper(Settings("station-" + std::to_string(s)));
        const KeepOutcome synced = keeper.Sync();
        EXPECT_EQ(synced.waiting, 0) << synced.note;
    }
    EXPECT_EQ(SharedCount(), static_cast<std::size_t>(kStations * kEach));
}

} // namespace
} // namespace zel
