/*
 * Runs SQL against a PostgreSQL results store through libpq. Open checks the URL, connects and
 * returns an owning object, or null with an error text and a hint whether trying again could help.
 * Execute then sends parameters as text and copies text results into rows, so bytea travels as
 * hexadecimal both ways. Failures of the server or connection come back as values.
 */
#include "store/PostgresConnection.h"

#include <libpq-fe.h>

#include <cstring>

namespace zel {
namespace {

// Null gives an empty string. The loop removes the newline with which libpq ends its messages, so
// they can be embedded in longer ones.
std::string Trimmed(const char* text)
{
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

const char* kHexDigits = "0123456789abcdef";

// bytea's text input: \x and two hexadecimal digits a byte.
std::string ByteaText(const std::string& bytes)
{
    std::string text = "\\x";
    text.reserve(2 + bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xff would be negative and index before the digit
        // table; as unsigned it gives 15 and 15, "ff".
        const auto b = static_cast<unsigned char>(c);
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 15];
    }
    return text;
}

// Takes lower-case digits only, the form in which the server writes bytea: 'c' gives 12, anything
// else -1.
int HexValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

bool IsPostgresUrl(const std::string& url)
{
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

PostgresConnection::~PostgresConnection()
{
    PQfinish(m_conn);
}

std::unique_ptr<PostgresConnection> PostgresConnection::Open(const std::string& url,
                                                             int timeoutSeconds, std::string& error,
                                                             bool& transient)
{
    transient = false;
    char* parseError = nullptr;
    // Parses without contacting a server and fills in no defaults, so a password found below comes
    // from the URL itself.
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &parseError);
    if (options == nullptr) {
        error = "the results store's URL does not parse: " +
                Trimmed(parseError != nullptr ? parseError : "out of memory");
        PQfreemem(parseError);
        return nullptr;
    }
    bool hasPassword = false;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val != '\0') {
            hasPassword = true;
        }
    }
    PQconninfoFree(options);
    if (hasPassword) {
        // A password in the URL ends up in the configuration and in logs in the clear.
        error = "the results store's URL holds a password: give it in ~/.pgpass or PGPASSFILE "
                "instead, and leave it out of the URL";
        return nullptr;
    }
    const std::string timeout = std::to_string(timeoutSeconds);
    const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {url.c_str(), timeout.c_str(), "zel", nullptr};
    // The final 1 makes libpq expand dbname as a whole URL. Later keys win, so the timeout and
    // application name here override those in the URL.
    pg_conn* conn = PQconnectdbParams(keys, values, 1);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        const std::string said = Trimmed(conn != nullptr ? PQerrorMessage(conn) : "out of memory");
        // An answering server that refuses (authentication, no such database) will refuse again.
        transient = said.find("authentication failed") == std::string::npos &&
                    said.find("does not exist") == std::string::npos &&
                    said.find("no password supplied") == std::string::npos;
        // Parsing checks the option names but not all values, so a bad port, for instance, shows
        // up only on connecting. Such an error is permanent too.
        error = said.find("invalid ") != std::string::npos
                    ? "the results store's URL does not parse: " + said
                    : "the results store " + url + " cannot be reached: " + said;
        transient = transient && said.find("invalid ") == std::string::npos;
        // A failed attempt still leaves a connection object to free; null is accepted.
        PQfinish(conn);
        return nullptr;
    }
    // Replaces libpq's default processor, which prints server notices to stderr.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<PostgresConnection>(new PostgresConnection(conn));
}

SqlStatus PostgresConnection::Execute(const std::string& sql, const std::vector<SqlValue>& params,
                                      std::vector<SqlRow>* rows)
{
    // Sized up front because values points into these strings, which must not move before the
    // call. Entries left null are sent as SQL NULL.
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].kind == SqlValue::Kind::Bytes) {
            texts[i] = ByteaText(params[i].data);
            values[i] = texts[i].c_str();
        } else if (params[i].kind == SqlValue::Kind::Text) {
            values[i] = params[i].data.c_str();
        }
    }
    PGresult* result = PQexecParams(m_conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    // A null result reads as a fatal error here, so it takes the failure path.
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const bool lost = PQstatus(m_conn) != CONNECTION_OK;
        SqlStatus failed{false, lost, Trimmed(PQerrorMessage(m_conn))};
        PQclear(result);
        return failed;
    }
    if (rows != nullptr && status == PGRES_TUPLES_OK) {
        const int n = PQntuples(result);
        const int columns = PQnfields(result);
        for (int r = 0; r < n; ++r) {
            SqlRow row;
            for (int c = 0; c < columns; ++c) {
                // PQgetvalue returns an empty string for NULL as well, so only this test tells the
                // two apart.
                if (PQgetisnull(result, r, c)) {
                    row.push_back(SqlValue::Null());
                    continue;
                }
                std::string text(PQgetvalue(result, r, c),
                                 static_cast<std::size_t>(PQgetlength(result, r, c)));
                // bytea comes back as its hex text.
                if (PQftype(result, c) == 17 && text.rfind("\\x", 0) == 0) {
                    std::string bytes;
                    // Starts past the \x prefix: "\x4a6f" gives 4*16+10 = 74 and 6*16+15 = 111.
                    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
                        bytes += static_cast<char>(HexValue(text[i]) * 16 + HexValue(text[i + 1]));
                    }
                    row.push_back({SqlValue::Kind::Bytes, std::move(bytes)});
                } else {
                    row.push_back(SqlValue::Text(std::move(text)));
                }
            }
            // Appends, so rows the caller already holds stay.
            rows->push_back(std::move(row));
        }
    }
    PQclear(result);
    return {};
}

} // namespace zel
