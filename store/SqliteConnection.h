#pragma once
// The local results store's database: one SQLite file, in WAL mode with a busy timeout, so that
// several Zel processes write it safely at once.
#include "store/SqlConnection.h"

#include <memory>
#include <string>

struct sqlite3;

namespace zel {

class SqliteConnection final : public SqlConnection {
public:
    ~SqliteConnection() override;
    // Opens (creating) the file; `error` says why not. A file that is not a database is refused
    // here, before anything is written to it.
    static std::unique_ptr<SqliteConnection> Open(const std::string& path, std::string& error);

    const char* Dialect() const override { return "sqlite"; }
    SqlStatus Execute(const std::string& sql, const std::vector<SqlValue>& params = {},
                      std::vector<SqlRow>* rows = nullptr) override;

private:
    explicit SqliteConnection(sqlite3* db) : m_db(db) {}
    sqlite3* m_db;
};

} // namespace zel
