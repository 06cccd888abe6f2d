#pragma once
// A small streaming JSON writer for the results schema and zeltool's --json output: objects,
// arrays, strings with escapes, numbers (non-finite numbers become null, as JSON has no NaN;
// nine significant digits, so a float reads back exactly).
#include <ostream>
#include <string>
#include <vector>

namespace zel {

class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : m_out(out) {}

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(const std::string& name);
    JsonWriter& String(const std::string& value);
    JsonWriter& Number(double value);
    JsonWriter& Integer(long long value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    // A value that is JSON text already (one complete value; not checked).
    JsonWriter& Raw(const std::string& json);

    static std::string Escape(const std::string& text);

private:
    void Separate();
    std::ostream& m_out;
    std::vector<bool> m_first; // per open container: nothing written in it yet
    bool m_afterKey = false;
};

} // namespace zel
