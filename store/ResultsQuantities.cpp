/*
 * Parses a whole results document into a tree of JsonNode values with a small recursive reader,
 * then picks out the numbers to be stored as rows. ResultsQuantities looks up one method's
 * section, then each axis in it, then a fixed list of names, and passes over whatever is absent or
 * of another kind. Text that does not parse gives an empty list, not a partial one.
 */
#include "store/ResultsQuantities.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

namespace zel {
namespace {

// Just enough JSON to read the results document back: objects, arrays, numbers, strings,
// true, false and null.
struct JsonNode {
    // Says which of the fields below holds the value. Booleans use number too, as 1 or 0, so a
    // reader of numbers must check kind first.
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    double number = std::nan("");
    std::string text;
    std::vector<JsonNode> items;
    std::map<std::string, JsonNode> members;
};

// Holds a reference to the text, which must outlive the reader. The position only moves forward,
// and after a failed Read the node may be partly filled, so it should be dropped.
class JsonReader {
public:
    explicit JsonReader(const std::string& s) : m_s(s) {}
    bool Read(JsonNode& node, int depth = 0)
    {
        Space();
        // The root is depth 0 and each nested value adds one; the bound keeps deeply nested text
        // from using up the stack.
        if (m_at >= m_s.size() || depth > 64) {
            return false;
        }
        const char c = m_s[m_at];
        if (c == '{') {
            node.kind = JsonNode::Kind::Object;
            ++m_at;
            Space();
            if (Peek('}')) {
                return true;
            }
            do {
                Space();
                std::string key;
                // The comma expression skips blanks between the key and its colon. A trailing
                // comma as in {"a":1,} fails here, because a key must follow each comma.
                if (!String(key) || (Space(), !Peek(':'))) {
                    return false;
                }
                // A repeated key reads into the same node, so a later number replaces an earlier
                // one.
                if (!Read(node.members[key], depth + 1)) {
                    return false;
                }
                Space();
            } while (Peek(','));
            return Peek('}');
        }
        if (c == '[') {
            node.kind = JsonNode::Kind::Array;
            ++m_at;
            Space();
            if (Peek(']')) {
                return true;
            }
            do {
                // The element is added first and then read in place. The reference stays valid
                // because nested reads grow only their own lists.
                node.items.emplace_back();
                if (!Read(node.items.back(), depth + 1)) {
                    return false;
                }
                Space();
            } while (Peek(','));
            return Peek(']');
        }
        if (c == '"') {
            node.kind = JsonNode::Kind::String;
            return String(node.text);
        }
        for (const auto& [word, kind, value] :
             {std::tuple{"true", JsonNode::Kind::Bool, 1.0},
              std::tuple{"false", JsonNode::Kind::Bool, 0.0},
              std::tuple{"null", JsonNode::Kind::Null, std::nan("")}}) {
            if (m_s.compare(m_at, std::string(word).size(), word) == 0) {
                m_at += std::string(word).size();
                node.kind = kind;
                node.number = value;
                return true;
            }
        }
        // strtod stops at the first character that is not part of a number, and the distance it
        // moved is how far to advance: "1.25," moves four characters and leaves the comma. No
        // movement means that no value starts here.
        const char* begin = m_s.c_str() + m_at;
        char* end = nullptr;
        node.number = std::strtod(begin, &end);
        if (end == begin) {
            return false;
        }
        node.kind = JsonNode::Kind::Number;
        m_at += static_cast<std::size_t>(end - begin);
        return true;
    }

private:
    void Space()
    {
        while (m_at < m_s.size() &&
               (m_s[m_at] == ' ' || m_s[m_at] == '\n' || m_s[m_at] == '\t' || m_s[m_at] == '\r')) {
            ++m_at;
        }
    }
    // Consumes the character when it matches, so a true result has already moved past it; a false
    // one leaves the position alone.
    bool Peek(char c)
    {
        if (m_at < m_s.size() && m_s[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool String(std::string& out)
    {
        if (!Peek('"')) {
            return false;
        }
        // After a backslash the next character is taken as it stands, so an escaped quote does not
        // end the string. Text that runs out before the closing quote fails at the last Peek.
        while (m_at < m_s.size() && m_s[m_at] != '"') {
            if (m_s[m_at] == '\\' && m_at + 1 < m_s.size()) {
                ++m_at;
                if (m_s[m_at] == 'u') {
                    m_at += 4; // only names and verdicts are read; their text is ASCII
                    out += '?';
                    ++m_at;
                    continue;
                }
            }
            out += m_s[m_at++];
        }
        return Peek('"');
    }

    const std::string& m_s;
    std::size_t m_at = 0;
};

// Uses find because indexing would add a missing key. A node that is not an object has no members
// and gives null as well.
const JsonNode* Member(const JsonNode& node, const std::string& key)
{
    const auto it = node.members.find(key);
    return it == node.members.end() ? nullptr : &it->second;
}

} // namespace

std::vector<StoredQuantity> ResultsQuantities(const std::string& resultsJson,
                                              const std::string& method)
{
    JsonNode root;
    JsonReader reader(resultsJson);
    std::vector<StoredQuantity> out;
    if (!reader.Read(root)) {
        return out;
    }
    const JsonNode* section = Member(root, method == "rayleigh" ? "rayleigh" : "iso");
    if (section == nullptr || section->kind != JsonNode::Kind::Object) {
        return out;
    }
    for (const char* axis : {"x", "y"}) {
        const JsonNode* a = Member(*section, axis);
        if (a == nullptr || a->kind != JsonNode::Kind::Object) {
            continue;
        }
        for (const char* name : {"m2", "d0_um", "d0_mm", "z0_mm", "theta_mrad", "zr_mm"}) {
            const JsonNode* v = Member(*a, name);
            if (v == nullptr || v->kind != JsonNode::Kind::Number) {
                continue;
            }
            // For "m2" this looks up "m2_sigma". A missing sigma does not drop the quantity; it is
            // kept with NaN.
            const JsonNode* s = Member(*a, std::string(name) + "_sigma");
            out.push_back(
                {name, axis, v->number,
                 s != nullptr && s->kind == JsonNode::Kind::Number ? s->number : std::nan("")});
        }
    }
    return out;
}

} // namespace zel
