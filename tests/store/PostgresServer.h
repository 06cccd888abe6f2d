#pragma once
// A PostgreSQL server of a test's own: a cluster made by initdb in a temporary folder, started
// by pg_ctl on a port of its own on 127.0.0.1, stopped and removed at the end. As root it runs as
// nobody, since PostgreSQL refuses root. Role "zel" gets in without a password; role
// "guarded" needs one ("right").
#include <string>

namespace zel::test {

class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Empty when the server runs; else why not.
    const std::string& Failure() const { return m_failure; }
    std::string Url(const std::string& role = "zel") const;
    int Port() const { return m_port; }
    // -9 to the server, as a crash; Start again afterwards.
    void Kill();
    bool Start();

private:
    bool Run(const std::string& command);

    std::string m_folder;
    std::string m_failure;
    int m_port = 0;
    bool m_asNobody = false;
};

} // namespace zel::test
