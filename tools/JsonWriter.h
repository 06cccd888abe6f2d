#pragma once
// A small streaming JSON writer for zeltool's --json output: objects, arrays, strings with
// escapes, numbers (non-finite numbers become null, as JSON has no NaN).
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

    static std::string Escape(const std::string& text);

private:
    void Separate();
    std::ostream& m_out;
    std::vector<bool> m_first; // per open container: nothing written in it yet
    bool m_afterKey = false;
};

} // namespace zel
