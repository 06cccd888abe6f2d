#pragma once
// The results store over one database (SQLite or PostgreSQL): its versioned schema and the
// migrations that bring an older one up, measurements written in one transaction and idempotent
// by ID, the history query, the limits per laser type, and the local store's outbox of
// measurements that wait for a shared server. A store whose schema is newer than this program's
// is refused and never written.
#include "store/SqlConnection.h"
#include "store/StoredMeasurement.h"
#include "store/Verdict.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel {

// The schema this program writes; a store at a higher version is refused.
inline constexpr int kStoreSchemaVersion = 1;

struct HistoryFilter {
    std::string laserType, serialNumber, station, operatorName;
    std::string sinceUtc, untilUtc; // ISO 8601 bounds, inclusive; empty: open
    std::string id;                 // one measurement
    int limit = 0;                  // at most this many, newest first; 0: all
    bool withRecord = false;        // fetch the record's bytes too
};

class ResultsStore {
public:
    // Takes the connection, brings its schema to kStoreSchemaVersion (creating it in an empty
    // database) and says in `error` why not: a newer schema, a database it cannot read.
    static std::unique_ptr<ResultsStore> Open(std::unique_ptr<SqlConnection> db,
                                              std::string& error);

    const char* Dialect() const { return m_db->Dialect(); }

    // Writes the measurement and its quantities in one transaction. A measurement whose ID is
    // there already is left as it is (a retry makes no duplicate) and counts as written.
    // With `enqueue` its ID joins the outbox in the same transaction.
    SqlStatus Put(const StoredMeasurement& m, bool enqueue = false);
    // The path a save gave the record with this SHA-256 (the newest such measurement).
    SqlStatus SetSavedPath(const std::string& recordSha256, const std::string& path);

    SqlStatus History(const HistoryFilter& filter, std::vector<StoredMeasurement>& out);
    std::size_t Count();

    SqlStatus SetLimit(const QuantityLimit& limit);
    SqlStatus RemoveLimits(const std::string& laserType);
    SqlStatus Limits(const std::string& laserType, std::vector<QuantityLimit>& out);

    // The outbox (local store only): IDs of measurements that wait for the shared server, oldest
    // first.
    SqlStatus Enqueue(const std::string& id);
    SqlStatus Waiting(std::vector<std::string>& ids);
    SqlStatus Forwarded(const std::string& id);

private:
    explicit ResultsStore(std::unique_ptr<SqlConnection> db) : m_db(std::move(db)) {}
    SqlStatus Migrate(std::string& error);

    std::unique_ptr<SqlConnection> m_db;
};

} // namespace zel
