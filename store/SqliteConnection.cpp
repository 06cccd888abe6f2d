#include "store/SqliteConnection.h"

#include <sqlite3.h>

namespace zel {
namespace {

// How long a writer waits for another process's transaction before it gives up, ms.
constexpr int kBusyTimeoutMs = 10000;

bool Transient(int code)
{
    // An extended code keeps its primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
    // 517 & 0xff is 5, SQLITE_BUSY.
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

} // namespace

SqliteConnection::~SqliteConnection()
{
    sqlite3_close_v2(m_db);
}

std::unique_ptr<SqliteConnection> SqliteConnection::Open(const std::string& path,
                                                         std::string& error)
{
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot open");
        // A failed open can still leave a handle that must be closed, and only after its message
        // has been copied. Closing null does nothing.
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Set before the first statement, since the switch to WAL can itself meet another process's
    // lock.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
    // Reading the schema is the first thing that finds a file that is not a database.
    std::vector<SqlRow> rows;
    if (SqlStatus s = connection->Execute("PRAGMA journal_mode=WAL", {}, &rows); !s) {
        error = path + ": " + s.message;
        return nullptr;
    }
    // These two are settings of the connection, not of the file, so they are made at every
    // opening.
    connection->Execute("PRAGMA synchronous=NORMAL");
    connection->Execute("PRAGMA foreign_keys=ON");
    return connection;
}

SqlStatus SqliteConnection::Execute(const std::string& sql, const std::vector<SqlValue>& params,
                                    std::vector<SqlRow>* rows)
{
    // Written with PostgreSQL's $n; SQLite numbers its parameters ?n.
    std::string text = sql;
    // Only a $ before 1 to 9 changes, so $12 becomes ?12.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            text[i] = '?';
        }
    }
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(m_db, text.c_str(), -1, &statement, nullptr);
    if (code != SQLITE_OK) {
        return {false, Transient(code), sqlite3_errmsg(m_db)};
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        const SqlValue& v = params[i];
        const int at = static_cast<int>(i + 1);
        if (v.kind == SqlValue::Kind::Null) {
            sqlite3_bind_null(statement, at);
        } else if (v.kind == SqlValue::Kind::Text) {
            // SQLITE_TRANSIENT makes SQLite take its own copy. An empty string still has a
            // non-null pointer, so it is bound as empty text and not as NULL.
            sqlite3_bind_text(statement, at, v.data.data(), static_cast<int>(v.data.size()),
                              SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_blob(statement, at, v.data.data(), static_cast<int>(v.data.size()),
                              SQLITE_TRANSIENT);
        }
    }
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        if (rows == nullptr) {
            // Stepping goes on to the end even when nobody wants the rows, so that the statement
            // completes.
            continue;
        }
        SqlRow row;
        const int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c) {
            const int type = sqlite3_column_type(statement, c);
            if (type == SQLITE_NULL) {
                row.push_back(SqlValue::Null());
            } else if (type == SQLITE_BLOB) {
                const auto* data =
                    static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, c));
                row.push_back(SqlValue::Bytes(
                    {data, static_cast<std::size_t>(sqlite3_column_bytes(statement, c))}));
            } else {
                // Integers and reals become text here. The conversion has to come before
                // sqlite3_column_bytes, which then counts the converted text.
                const auto* data = sqlite3_column_text(statement, c);
                row.push_back(SqlValue::Text(
                    std::string(reinterpret_cast<const char*>(data),
                                static_cast<std::size_t>(sqlite3_column_bytes(statement, c)))));
            }
        }
        rows->push_back(std::move(row));
    }
    SqlStatus status;
    if (code != SQLITE_DONE) {
        // The message is taken before the statement is finalized. Rows read before the failure
        // stay in `rows`.
        status = {false, Transient(code), sqlite3_errmsg(m_db)};
    }
    sqlite3_finalize(statement);
    return status;
}

} // namespace zel
