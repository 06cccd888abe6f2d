/*
 * Streams JSON text with the commas put in by Separate, which runs before each key, value and
 * opening bracket. Its state is one flag per open container in m_first, plus m_afterKey while a
 * key waits for its value. The caller keeps the structure right: each Begin paired with its own
 * End, and a Key before each value in an object.
 */
#include "record/JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace zel {

// For {"a":1,"b":2} the key a clears the object's flag without a comma, 1 follows its key and
// returns early, and the key b finds the flag cleared and writes the comma. Outside any container
// nothing is written.
void JsonWriter::Separate()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first.empty()) {
        if (!m_first.back())
            m_out << ',';
        m_first.back() = false;
    }
}

JsonWriter& JsonWriter::BeginObject()
{
    // Must come before the push, as the comma belongs to the enclosing container, whose flag is
    // still the last one.
    Separate();
    m_out << '{';
    m_first.push_back(true);
    return *this;
}

// No Separate here, or a comma would precede the bracket. A container must be open, since pop_back
// needs an element.
JsonWriter& JsonWriter::EndObject()
{
    m_out << '}';
    m_first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray()
{
    Separate();
    m_out << '[';
    m_first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray()
{
    m_out << ']';
    m_first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(const std::string& name)
{
    Separate();
    m_out << '"' << Escape(name) << "\":";
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& value)
{
    Separate();
    m_out << '"' << Escape(value) << '"';
    return *this;
}

JsonWriter& JsonWriter::Raw(const std::string& json)
{
    Separate();
    m_out << json;
    return *this;
}

JsonWriter& JsonWriter::Number(double value)
{
    Separate();
    if (!std::isfinite(value)) {
        m_out << "null";
        return *this;
    }
    char buffer[32];
    // The longest text, such as -1.23456789e-308, has 16 characters.
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    m_out << buffer;
    return *this;
}

JsonWriter& JsonWriter::Integer(long long value)
{
    Separate();
    m_out << value;
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value)
{
    Separate();
    m_out << (value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    Separate();
    m_out << "null";
    return *this;
}

std::string JsonWriter::Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Where char is signed, the bytes of UTF-8 text are negative; without the cast they
            // would be escaped as control characters instead of passing through unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out;
}

} // namespace zel
