#pragma once
// A line's shared results store: a PostgreSQL server reached through libpq. The URL names the
// server and the database only; the password and TLS come from libpq's own places (~/.pgpass,
// PGPASSFILE, PGSSLMODE, the URL's sslmode), never from Zel's configuration.
#include "store/SqlConnection.h"

#include <memory>
#include <string>

struct pg_conn;

namespace zel {

class PostgresConnection final : public SqlConnection {
public:
    ~PostgresConnection() override;
    // Connects, waiting at most `timeoutSeconds`; `error` says why not and `transient` whether
    // a later try may succeed (the server is away) rather than never (a URL that does not parse,
    // a wrong password).
    static std::unique_ptr<PostgresConnection> Open(const std::string& url, int timeoutSeconds,
                                                    std::string& error, bool& transient);

    const char* Dialect() const override { return "postgresql"; }
    SqlStatus Execute(const std::string& sql, const std::vector<SqlValue>& params = {},
                      std::vector<SqlRow>* rows = nullptr) override;

private:
    explicit PostgresConnection(pg_conn* conn) : m_conn(conn) {}
    pg_conn* m_conn;
};

// True when `url` is one this store takes for PostgreSQL (postgresql:// or postgres://).
bool IsPostgresUrl(const std::string& url);

} // namespace zel
