/*
 * Keeps measurements, their quantities, the limits and an outbox of ids in SQL tables, for SQLite
 * and PostgreSQL alike. Open runs Migrate before it hands out the store, so the other methods can
 * count on the tables being there. All methods share the one connection m_db, and those that
 * change several rows as a unit run between Begin and Commit and roll back on failure. The outbox
 * is filled by Put, listed by Waiting and emptied id by id through Forwarded.
 */
#include "store/ResultsStore.h"

#include <string_view>

namespace zel {
namespace {

// One step of the schema's history. A database already at this version skips the step, so a later
// change to the tables needs a new entry; editing this one would not reach existing databases.
struct Migration {
    int version;
    // The statements that take the schema from version - 1 to version; "BLOB" is written
    // "BYTEA" for PostgreSQL.
    std::vector<std::string_view> statements;
};

// Entries must stand in ascending order, because Migrate walks the list once from the front. The
// statements are views of string literals, which live as long as the program.
const std::vector<Migration>& Migrations()
{
    static const std::vector<Migration> migrations = {
        {1,
         {"CREATE TABLE measurements ("
          " id TEXT PRIMARY KEY, measured_utc TEXT NOT NULL, station TEXT NOT NULL,"
          " operator TEXT NOT NULL, laser_type TEXT NOT NULL, serial_number TEXT NOT NULL,"
          " method TEXT NOT NULL, results_json TEXT NOT NULL, verdict TEXT NOT NULL,"
          " verdict_reasons TEXT NOT NULL, zel_version TEXT NOT NULL,"
          " record_sha256 TEXT NOT NULL, record BLOB NOT NULL, companion BLOB,"
          " saved_path TEXT)",
          "CREATE INDEX measurements_serial ON measurements (serial_number, measured_utc)",
          "CREATE INDEX measurements_type ON measurements (laser_type, measured_utc)",
          "CREATE INDEX measurements_sha ON measurements (record_sha256)",
          "CREATE TABLE quantities ("
          " measurement_id TEXT NOT NULL REFERENCES measurements (id), quantity TEXT NOT NULL,"
          " axis TEXT NOT NULL, value DOUBLE PRECISION, sigma DOUBLE PRECISION,"
          " PRIMARY KEY (measurement_id, quantity, axis))",
          "CREATE TABLE limits ("
          " laser_type TEXT NOT NULL, quantity TEXT NOT NULL, axis TEXT NOT NULL,"
          " min_value DOUBLE PRECISION, max_value DOUBLE PRECISION,"
          " guard_sigma DOUBLE PRECISION NOT NULL, PRIMARY KEY (laser_type, quantity, axis))",
          "CREATE TABLE outbox (seq BIGINT NOT NULL, measurement_id TEXT PRIMARY KEY)"}},
    };
    return migrations;
}

// Replaces every occurrence of the four letters, wherever they stand, so no table or column name
// in a migration may contain "BLOB". The search restarts from the front each time and ends because
// "BYTEA" does not contain the word.
std::string ForDialect(std::string_view statement, const std::string& dialect)
{
    std::string text(statement);
    if (dialect == "postgresql") {
        for (std::size_t at; (at = text.find("BLOB")) != std::string::npos;) {
            text.replace(at, 4, "BYTEA");
        }
    }
    return text;
}

SqlValue Text(const std::string& s)
{
    return SqlValue::Text(s);
}

// NULL reads back as an empty string. This mirrors Put, which writes an empty saved path as NULL.
std::string TextOf(const SqlValue& v)
{
    return v.IsNull() ? std::string() : v.data;
}

} // namespace

// Takes ownership of the connection; when the migration fails, the store and its connection are
// destroyed and the caller gets null with `error` set.
std::unique_ptr<ResultsStore> ResultsStore::Open(std::unique_ptr<SqlConnection> db,
                                                 std::string& error)
{
    std::unique_ptr<ResultsStore> store(new ResultsStore(std::move(db)));
    if (!store->Migrate(error)) {
        return nullptr;
    }
    return store;
}

// Brings the schema up to date in one transaction: the version is read, each newer step is run and
// recorded, and all of it is committed together. A failed step rolls back to the schema that was
// there before, as both databases allow table creation inside a transaction.
SqlStatus ResultsStore::Migrate(std::string& error)
{
    const std::string dialect = m_db->Dialect();
    // Stations may open a new shared store at once: the first creates the version table, the
    // others find it.
    SqlStatus s = m_db->Execute("CREATE TABLE IF NOT EXISTS zel_schema (version INTEGER NOT NULL)");
    if (!s) {
        error = "the results store cannot be read: " + s.message;
        return s;
    }
    if (!(s = m_db->Begin())) {
        error = "the results store cannot be read: " + s.message;
        return s;
    }
    // This mode conflicts with itself, so a second station waits here until the first commits. It
    // then reads the new version and skips the steps already done, where it would otherwise try to
    // create the same tables again.
    if (dialect == "postgresql") {
        m_db->Execute("LOCK TABLE zel_schema IN EXCLUSIVE MODE");
    }
    std::vector<SqlRow> rows;
    s = m_db->Execute("SELECT version FROM zel_schema", {}, &rows);
    // An empty version table means a new database, which counts as version 0 and gets every step.
    int version = 0;
    if (s && !rows.empty() && !rows[0].empty()) {
        version = static_cast<int>(rows[0][0].AsNumber());
    }
    // Tables of a later schema may differ in ways this code does not know, so nothing is changed.
    // The rollback ends the transaction, and with it the lock.
    if (s && version > kStoreSchemaVersion) {
        m_db->Rollback();
        error = "the results store has schema version " + std::to_string(version) +
                ", newer than this Zel's " + std::to_string(kStoreSchemaVersion) +
                ": it is left as it is; use a newer Zel with it";
        return {false, false, error};
    }
    for (const Migration& m : Migrations()) {
        // Once a step fails, s stays false and the remaining steps are passed over, so the
        // rollback below is the next thing to happen.
        if (!s || m.version <= version) {
            continue;
        }
        for (std::string_view statement : m.statements) {
            if (!(s = m_db->Execute(ForDialect(statement, dialect)))) {
                break;
            }
        }
        if (s) {
            // The table holds a single row: the first step on a new database inserts it, and later
            // ones update it. Setting version afterwards is what makes a second step in the same
            // run take the update.
            s = version == 0 ? m_db->Execute("INSERT INTO zel_schema (version) VALUES ($1)",
                                             {Text(std::to_string(m.version))})
                             : m_db->Execute("UPDATE zel_schema SET version = $1",
                                             {Text(std::to_string(m.version))});
            version = m.version;
        }
    }
    if (s) {
        s = m_db->Commit();
    }
    if (!s) {
        m_db->Rollback();
        error = "the results store's schema cannot be brought up to date: " + s.message;
    }
    return s;
}

// Stores a measurement with its quantities, and its outbox entry if asked, in one transaction, so
// a reader never finds a measurement with half its rows. Putting the same id twice succeeds and
// leaves the first copy unchanged, which lets a forward be repeated after an interruption.
SqlStatus ResultsStore::Put(const StoredMeasurement& m, bool enqueue)
{
    SqlStatus s = m_db->Begin();
    if (!s) {
        return s;
    }
    std::vector<SqlRow> rows;
    s = m_db->Execute("SELECT 1 FROM measurements WHERE id = $1", {Text(m.id)}, &rows);
    if (s && rows.empty()) {
        // The measurement goes in before its quantities because they refer to it by foreign key.
        // An empty companion or saved path is stored as NULL.
        s = m_db->Execute(
            "INSERT INTO measurements (id, measured_utc, station, operator, laser_type,"
            " serial_number, method, results_json, verdict, verdict_reasons, zel_version,"
            " record_sha256, record, companion, saved_path)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)",
            {Text(m.id), Text(m.measuredUtc), Text(m.station), Text(m.operatorName),
             Text(m.laserType), Text(m.serialNumber), Text(m.method), Text(m.resultsJson),
             Text(m.verdict), Text(m.verdictReasons), Text(m.zelVersion), Text(m.recordSha256),
             SqlValue::Bytes(m.record),
             m.companion.empty() ? SqlValue::Null() : SqlValue::Bytes(m.companion),
             m.savedPath.empty() ? SqlValue::Null() : Text(m.savedPath)});
        for (const StoredQuantity& q : m.quantities) {
            if (!s) {
                break;
            }
            s = m_db->Execute(
                "INSERT INTO quantities (measurement_id, quantity, axis, value, sigma)"
                " VALUES ($1, $2, $3, $4, $5)",
                {Text(m.id), Text(q.quantity), Text(q.axis), SqlValue::Number(q.value),
                 SqlValue::Number(q.sigma)});
        }
    }
    // Runs for an id that was already stored too, so a repeated Put can queue it again if it has
    // left the outbox.
    if (s && enqueue) {
        s = Enqueue(m.id);
    }
    if (s) {
        s = m_db->Commit();
    }
    if (!s) {
        m_db->Rollback();
    }
    return s;
}

// Several measurements may share one record hash, as the index on it is not unique; only the
// latest by measured time gets the path. With no match the subquery yields NULL, which equals no
// id, so no row changes.
SqlStatus ResultsStore::SetSavedPath(const std::string& recordSha256, const std::string& path)
{
    return m_db->Execute("UPDATE measurements SET saved_path = $1 WHERE id = (SELECT id FROM"
                         " measurements WHERE record_sha256 = $2 ORDER BY measured_utc DESC"
                         " LIMIT 1)",
                         {Text(path), Text(recordSha256)});
}

// Builds the query from the filters that are set, then fetches the quantities of each row found
// with a query of its own. Results are appended to `out`; if a quantities query fails, the
// measurements read before it remain there.
SqlStatus ResultsStore::History(const HistoryFilter& f, std::vector<StoredMeasurement>& out)
{
    // The two NULL columns stand in for the large fields when they are not wanted, so that the
    // column positions used below stay the same.
    std::string sql = std::string("SELECT id, measured_utc, station, operator, laser_type,"
                                  " serial_number, method, results_json, verdict,"
                                  " verdict_reasons, zel_version, record_sha256, saved_path, ") +
                      (f.withRecord ? "record, companion" : "NULL, NULL") +
                      " FROM measurements WHERE 1 = 1";
    std::vector<SqlValue> params;
    // The value is added first, so the new size of params is its placeholder's number. With only
    // laserType and sinceUtc set, the text becomes " AND laser_type = $1 AND measured_utc >= $2".
    // Values travel as parameters and are never pasted into the SQL.
    const auto where = [&](const std::string& value, const char* clause) {
        if (!value.empty()) {
            params.push_back(Text(value));
            sql += std::string(" AND ") + clause + " $" + std::to_string(params.size());
        }
    };
    where(f.id, "id =");
    where(f.laserType, "laser_type =");
    where(f.serialNumber, "serial_number =");
    where(f.station, "station =");
    where(f.operatorName, "operator =");
    where(f.sinceUtc, "measured_utc >=");
    where(f.untilUtc, "measured_utc <=");
    // Times are compared as text, so they must be written in a form that sorts by time. The id
    // settles ties, which keeps the order the same from one query to the next.
    sql += " ORDER BY measured_utc DESC, id";
    // Zero or a negative limit returns all matches.
    if (f.limit > 0) {
        sql += " LIMIT " + std::to_string(f.limit);
    }
    std::vector<SqlRow> rows;
    SqlStatus s = m_db->Execute(sql, params, &rows);
    if (!s) {
        return s;
    }
    for (const SqlRow& r : rows) {
        StoredMeasurement m;
        m.id = TextOf(r[0]);
        m.measuredUtc = TextOf(r[1]);
        m.station = TextOf(r[2]);
        m.operatorName = TextOf(r[3]);
        m.laserType = TextOf(r[4]);
        m.serialNumber = TextOf(r[5]);
        m.method = TextOf(r[6]);
        m.resultsJson = TextOf(r[7]);
        m.verdict = TextOf(r[8]);
        m.verdictReasons = TextOf(r[9]);
        m.zelVersion = TextOf(r[10]);
        m.recordSha256 = TextOf(r[11]);
        m.savedPath = TextOf(r[12]);
        m.record.assign(r[13].data.begin(), r[13].data.end());
        m.companion.assign(r[14].data.begin(), r[14].data.end());
        std::vector<SqlRow> qs;
        if (!(s = m_db->Execute("SELECT quantity, axis, value, sigma FROM quantities WHERE"
                                " measurement_id = $1 ORDER BY quantity, axis",
                                {Text(m.id)}, &qs))) {
            return s;
        }
        for (const SqlRow& q : qs) {
            m.quantities.push_back({TextOf(q[0]), TextOf(q[1]), q[2].AsNumber(), q[3].AsNumber()});
        }
        out.push_back(std::move(m));
    }
    return s;
}

// Gives 0 when the query fails as well as when the store is empty, so it cannot serve as a check
// that the store is reachable.
std::size_t ResultsStore::Count()
{
    std::vector<SqlRow> rows;
    if (!m_db->Execute("SELECT COUNT(*) FROM measurements", {}, &rows) || rows.empty()) {
        return 0;
    }
    return static_cast<std::size_t>(rows[0][0].AsNumber());
}

// Replaces the limit for one laser type, quantity and axis: the old row is deleted first because
// these three form the primary key. The transaction brings the old limit back if the insert fails.
SqlStatus ResultsStore::SetLimit(const QuantityLimit& l)
{
    SqlStatus s = m_db->Begin();
    if (s) {
        s = m_db->Execute(
            "DELETE FROM limits WHERE laser_type = $1 AND quantity = $2 AND axis = $3",
            {Text(l.laserType), Text(l.quantity), Text(l.axis)});
    }
    if (s) {
        s = m_db->Execute("INSERT INTO limits (laser_type, quantity, axis, min_value, max_value,"
                          " guard_sigma) VALUES ($1, $2, $3, $4, $5, $6)",
                          {Text(l.laserType), Text(l.quantity), Text(l.axis),
                           SqlValue::Number(l.min), SqlValue::Number(l.max),
                           SqlValue::Number(l.guardSigma)});
    }
    if (s) {
        s = m_db->Commit();
    }
    if (!s) {
        m_db->Rollback();
    }
    return s;
}

SqlStatus ResultsStore::RemoveLimits(const std::string& laserType)
{
    return m_db->Execute("DELETE FROM limits WHERE laser_type = $1", {Text(laserType)});
}

// Appends to `out` without clearing it. A NULL bound leaves the default of QuantityLimit in place,
// and a NULL guard counts as 0.
SqlStatus ResultsStore::Limits(const std::string& laserType, std::vector<QuantityLimit>& out)
{
    std::vector<SqlRow> rows;
    SqlStatus s = m_db->Execute("SELECT quantity, axis, min_value, max_value, guard_sigma FROM"
                                " limits WHERE laser_type = $1 ORDER BY quantity, axis",
                                {Text(laserType)}, &rows);
    for (const SqlRow& r : rows) {
        QuantityLimit l;
        l.laserType = laserType;
        l.quantity = TextOf(r[0]);
        l.axis = TextOf(r[1]);
        if (!r[2].IsNull()) {
            l.min = r[2].AsNumber();
        }
        if (!r[3].IsNull()) {
            l.max = r[3].AsNumber();
        }
        l.guardSigma = r[4].IsNull() ? 0.0 : r[4].AsNumber();
        out.push_back(l);
    }
    return s;
}

// Has no transaction of its own; Put calls it inside the one that stores the measurement.
SqlStatus ResultsStore::Enqueue(const std::string& id)
{
    // MAX over an empty outbox is NULL, so the first entry gets 0 + 1 = 1; with 4 and 5 waiting
    // the next gets 6. An id already queued keeps its place. WHERE TRUE is there for SQLite, whose
    // parser could otherwise take ON for a join condition after the SELECT.
    return m_db->Execute(
        "INSERT INTO outbox (seq, measurement_id) SELECT COALESCE(MAX(seq), 0) + 1,"
        " $1 FROM outbox WHERE TRUE ON CONFLICT (measurement_id) DO NOTHING",
        {Text(id)});
}

// Oldest first by seq, the order in which the measurements were queued. Ids are appended to the
// list passed in.
SqlStatus ResultsStore::Waiting(std::vector<std::string>& ids)
{
    std::vector<SqlRow> rows;
    SqlStatus s = m_db->Execute("SELECT measurement_id FROM outbox ORDER BY seq", {}, &rows);
    for (const SqlRow& r : rows) {
        ids.push_back(TextOf(r[0]));
    }
    return s;
}

// To be called once the shared store holds the measurement: it deletes only the outbox entry, and
// the local measurement stays. An id that is not queued changes nothing.
SqlStatus ResultsStore::Forwarded(const std::string& id)
{
    return m_db->Execute("DELETE FROM outbox WHERE measurement_id = $1", {Text(id)});
}

} // namespace zel
