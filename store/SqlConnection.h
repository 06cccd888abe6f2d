#pragma once
// The little the results store asks of a database: statements with numbered parameters ($1, $2,
// ...), rows of text back, transactions. SQLite (the local store) and PostgreSQL (a line's shared
// store) stand behind it; the store's logic is written once above it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zel {

// A parameter or a column: text, bytes, or SQL NULL.
struct SqlValue {
    enum class Kind { Null, Text, Bytes };
    Kind kind = Kind::Null;
    std::string data;

    static SqlValue Null() { return {}; }
    static SqlValue Text(std::string text) { return {Kind::Text, std::move(text)}; }
    static SqlValue Bytes(std::span<const std::uint8_t> bytes)
    {
        return {Kind::Bytes, std::string(bytes.begin(), bytes.end())};
    }
    static SqlValue Number(double value);
    bool IsNull() const { return kind == Kind::Null; }
    // NaN for NULL or text that is no number.
    double AsNumber() const;
};

using SqlRow = std::vector<SqlValue>;

// What a statement came to. `transient` marks a failure that a later try may not meet (the
// server is away, a lock was busy); otherwise the statement or the store itself is at fault.
struct SqlStatus {
    bool ok = true;
    bool transient = false;
    std::string message;
    explicit operator bool() const { return ok; }
};

class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    // The SQL dialect's name: "sqlite" or "postgresql".
    virtual const char* Dialect() const = 0;
    // Runs `sql` (one statement) with `params` bound to $1, $2, ...; rows, when it returns any,
    // go to `rows` (each column as text, bytes as bytes; NULL as Null).
    virtual SqlStatus Execute(const std::string& sql, const std::vector<SqlValue>& params = {},
                              std::vector<SqlRow>* rows = nullptr) = 0;
    SqlStatus Begin()
    {
        return Execute(Dialect() == std::string("sqlite") ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    SqlStatus Commit() { return Execute("COMMIT"); }
    void Rollback() { Execute("ROLLBACK"); }
};

} // namespace zel
