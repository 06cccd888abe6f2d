#include "tests/store/PostgresServer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::test {
namespace {

// A port nobody listens on now.
int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(s);
    return port;
}

} // namespace

bool PostgresServer::Run(const std::string& command)
{
    const std::string full =
        (m_asNobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups -- " : "") + command +
        " >>" + m_folder + "/log 2>&1";
    return std::system(full.c_str()) == 0;
}

PostgresServer::PostgresServer() : m_port(FreePort()), m_asNobody(::geteuid() == 0)
{
    char folder[] = "/tmp/zel-pg-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        m_failure = "cannot make a temporary folder";
        return;
    }
    m_folder = folder;
    if (m_asNobody && std::system(("chown nobody:nogroup " + m_folder).c_str()) != 0) {
        m_failure = "cannot give the folder to nobody";
        return;
    }
    const std::string bin = ZEL_TEST_PG_BIN;
    if (!Run(bin + "/initdb -D " + m_folder + "/data -U zel -A trust --no-sync")) {
        m_failure = "initdb failed; see " + m_folder + "/log";
        return;
    }
    // The guarded role signs in with its password over TCP; everyone else is trusted.
    {
        std::ifstream in(m_folder + "/data/pg_hba.conf");
        const std::string rest((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        std::ofstream out(m_folder + "/data/pg_hba.conf");
        out << "host all guarded 127.0.0.1/32 scram-sha-256\n" << rest;
    }
    if (!Start()) {
        return;
    }
    Run(bin + "/psql -h 127.0.0.1 -p " + std::to_string(m_port) +
        " -U zel -d postgres -c \"CREATE ROLE guarded LOGIN PASSWORD 'right'\"");
}

bool PostgresServer::Start()
{
    const std::string bin = ZEL_TEST_PG_BIN;
    if (!Run(bin + "/pg_ctl -D " + m_folder + "/data -w -t 60 -o \"-p " + std::to_string(m_port) +
             " -k " + m_folder + " -c listen_addresses=127.0.0.1 -c fsync=off\" start")) {
        m_failure = "pg_ctl start failed; see " + m_folder + "/log";
        return false;
    }
    m_failure.clear();
    return true;
}

void PostgresServer::Kill()
{
    std::ifstream pidFile(m_folder + "/data/postmaster.pid");
    int pid = 0;
    if (pidFile >> pid && pid > 0) {
        ::kill(pid, SIGKILL);
        // Its backends end when the postmaster has gone; wait until the port is free.
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) {
            ::usleep(50000);
        }
        ::usleep(300000);
    }
}

PostgresServer::~PostgresServer()
{
    if (!m_folder.empty()) {
        Run(std::string(ZEL_TEST_PG_BIN) + "/pg_ctl -D " + m_folder + "/data -m immediate stop");
        std::system(("rm -rf " + m_folder).c_str());
    }
}

std::string PostgresServer::Url(const std::string& role) const
{
    return "postgresql://" + role + "@127.0.0.1:" + std::to_string(m_port) +
           "/postgres?sslmode=disable";
}

} // namespace zel::test
