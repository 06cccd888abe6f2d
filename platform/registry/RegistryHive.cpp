/*
 * Holds a registry hive as a tree of nodes and converts it to and from a line-based text.
 * ParseHive cuts the text into lines, turns key lines into nodes through SplitRegistryPath and
 * CreatePath, and appends each value line to the key opened last. FormatHive walks the tree the
 * other way, and its quoting must stay in step with what ParseQuoted accepts. Lookups and
 * duplicate checks fold ASCII case the same way, and CreatePath keeps sibling keys sorted as it
 * inserts them.
 */
#include "platform/registry/RegistryHive.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

namespace zel {

namespace {

// Only ASCII letters change, whatever the locale; bytes of UTF-8 sequences pass through, so "é"
// and "É" remain different names.
char FoldCase(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Orders names as the registry enumerates subkeys: case-insensitively, then by bytes.
bool NameLess(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Folding to upper case decides where the characters between 'Z' and 'a' sort: '_' (0x5F)
        // comes after 'B' (0x42), so "ab" precedes "a_b". The unsigned cast puts bytes from 0x80
        // up after ASCII.
        const auto ca = static_cast<unsigned char>(FoldCase(a[i]));
        const auto cb = static_cast<unsigned char>(FoldCase(b[i]));
        if (ca != cb) {
            return ca < cb;
        }
    }
    return a.size() < b.size();
}

// The parameter is unsigned so that bytes from 0x80 up do not turn negative and pass for control
// characters.
bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Length of the valid UTF-8 sequence of two to four bytes starting at s[i], or 0.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms. As an
    // example, C3 A9 keeps the bits 3 from its lead byte, and the loop below makes (3 << 6) | 0x29
    // = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07u;
    } else {
        return 0;
    }
    if (i + length > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0u) != 0x80u) {
            return 0;
        }
        code = (code << 6) | (t & 0x3Fu);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, which is overlong, and
    // F4 90 80 80 decodes to 0x110000, which is past the last code point.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

// The output never holds a raw line break, which matters because ParseHive cuts the text at '\n'
// before it looks at quotes.
void AppendQuoted(std::string& out, std::string_view s)
{
    static const char* const hex = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x80) {
            // A valid sequence is copied whole and stays readable. Otherwise just this one byte is
            // escaped and the scan resumes at the next, so the bytes FF 41 become \xffA and no
            // byte is lost.
            const std::size_t length = Utf8SequenceLength(s, i);
            if (length != 0) {
                out.append(s.substr(i, length));
                i += length;
                continue;
            }
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else if (IsControl(c)) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

// Returns -1 for anything but a digit, and callers use that both to reject bad input and to find
// where a number ends.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads a quoted, escaped text starting at line[pos] == '"'; leaves pos after the closing quote.
bool ParseQuoted(std::string_view line, std::size_t& pos, std::string& out, std::string& error)
{
    out.clear();
    ++pos;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') {
            return true;
        }
        // Unescaped bytes are taken as they are, so hand-edited text need not escape what
        // AppendQuoted would.
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character of the line has nothing to escape and is reported as
        // unterminated text.
        if (pos >= line.size()) {
            break;
        }
        const char e = line[pos++];
        switch (e) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            // A position past the end of the line counts as a bad digit, so a cut-off escape such
            // as \x4 fails without reading beyond the line.
            const int hi = pos < line.size() ? HexDigit(line[pos]) : -1;
            const int lo = pos + 1 < line.size() ? HexDigit(line[pos + 1]) : -1;
            if (hi < 0 || lo < 0) {
                error = "\\x needs two hexadecimal digits";
                return false;
            }
            // \x41 gives 4 * 16 + 1 = 65, the letter A.
            out += static_cast<char>(hi * 16 + lo);
            pos += 2;
            break;
        }
        default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
    }
    error = "unterminated quoted text";
    return false;
}

void SkipBlanks(std::string_view line, std::size_t& pos)
{
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
        ++pos;
    }
}

// Expects `pos` on the type tag and the name already in `value`. The factories build a fresh
// value, so the name is moved through them. On success `pos` is just after the data, and ParseHive
// checks that nothing else follows.
bool ParseValueData(std::string_view line, std::size_t& pos, RegistryValue& value,
                    std::string& error)
{
    const std::string_view rest = line.substr(pos);
    if (rest.starts_with("dword:")) {
        pos += 6;
        std::uint32_t number = 0;
        std::size_t digits = 0;
        while (pos < line.size() && HexDigit(line[pos]) >= 0) {
            // Eight digits fill 32 bits, so stopping at the ninth keeps the number from
            // overflowing. Fewer are accepted: dword:1f is 31.
            if (++digits > 8) {
                error = "dword has more than 8 hexadecimal digits";
                return false;
            }
            number = number * 16 + static_cast<std::uint32_t>(HexDigit(line[pos++]));
        }
        if (digits == 0) {
            error = "dword needs hexadecimal digits";
            return false;
        }
        value = RegistryValue::Dword(std::move(value.name), number);
        return true;
    }
    if (rest.starts_with("sz:")) {
        pos += 3;
        if (pos >= line.size() || line[pos] != '"') {
            error = "sz needs a quoted text";
            return false;
        }
        std::string text;
        if (!ParseQuoted(line, pos, text, error)) {
            return false;
        }
        value = RegistryValue::String(std::move(value.name), text);
        return true;
    }
    if (rest.starts_with("binary:")) {
        pos += 7;
        std::vector<std::uint8_t> bytes;
        for (;;) {
            // Separators are optional and may repeat, so "00 ff 10" and "00ff,10" both give three
            // bytes. With nothing after the tag the value is empty, which is valid.
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == ',')) {
                ++pos;
            }
            if (pos >= line.size()) {
                break;
            }
            const int hi = HexDigit(line[pos]);
            const int lo = pos + 1 < line.size() ? HexDigit(line[pos + 1]) : -1;
            if (hi < 0 || lo < 0) {
                error = "binary data must be pairs of hexadecimal digits";
                return false;
            }
            bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
            pos += 2;
        }
        value = RegistryValue::Binary(std::move(value.name), std::move(bytes));
        return true;
    }
    error = "unknown value type (expected dword:, sz: or binary:)";
    return false;
}

// Writes a key, its values and then its subkeys by recursion. Values must come before subkeys,
// because ParseHive gives each value to the latest key line.
void FormatKey(const RegistryNode& key, const std::string& path, bool isRoot, std::string& out)
{
    static const char* const hex = "0123456789abcdef";
    // The top key gets its "[]" line only when it has values, since values need a key line before
    // them. Other keys are written even when empty; otherwise they would vanish on the next read.
    if (!isRoot || !key.Values().empty()) {
        out += '[';
        out += path;
        out += "]\n";
    }
    for (const RegistryValue& v : key.Values()) {
        AppendQuoted(out, v.name);
        out += '=';
        if (v.type == REG_DWORD) {
            char number[16];
            std::uint32_t n = 0;
            // Rebuilds the number from little-endian bytes: 03 00 00 00 becomes dword:00000003.
            // Missing bytes count as zero, and bytes after the fourth are ignored.
            for (std::size_t i = 0; i < 4 && i < v.data.size(); ++i) {
                n |= static_cast<std::uint32_t>(v.data[i]) << (8 * i);
            }
            std::snprintf(number, sizeof number, "dword:%08x", static_cast<unsigned>(n));
            out += number;
        } else if (v.type == REG_SZ) {
            out += "sz:";
            AppendQuoted(
                out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
        } else {
            out += "binary:";
            for (std::size_t i = 0; i < v.data.size(); ++i) {
                if (i != 0) {
                    out += ' ';
                }
                out += hex[v.data[i] >> 4];
                out += hex[v.data[i] & 0xF];
            }
        }
        out += '\n';
    }
    for (const RegistryNode& sub : key.Subkeys()) {
        // Keys directly below the top one get no leading backslash, because SplitRegistryPath
        // would reject the empty name before it.
        FormatKey(sub, isRoot ? sub.Name() : path + "\\" + sub.Name(), false, out);
    }
}

} // namespace

std::vector<std::uint8_t> RegistryValue::RawBytes() const
{
    std::vector<std::uint8_t> bytes = data;
    // Stored text has no terminator, so the zero is added to the copy and `data` keeps its form.
    if (type == REG_SZ) {
        bytes.push_back(0);
    }
    return bytes;
}

RegistryValue RegistryValue::Dword(std::string name, std::uint32_t value)
{
    RegistryValue v;
    v.name = std::move(name);
    v.type = REG_DWORD;
    // Shifting fixes the byte order whatever the host uses: 0x12345678 is stored as 78 56 34 12.
    v.data = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
              static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return v;
}

RegistryValue RegistryValue::String(std::string name, std::string_view text)
{
    RegistryValue v;
    v.name = std::move(name);
    v.type = REG_SZ;
    // The length comes from the view, so zero bytes inside the text are kept.
    v.data.assign(text.begin(), text.end());
    return v;
}

RegistryValue RegistryValue::Binary(std::string name, std::vector<std::uint8_t> bytes)
{
    RegistryValue v;
    v.name = std::move(name);
    v.type = REG_BINARY;
    v.data = std::move(bytes);
    return v;
}

bool RegistryNamesEqual(std::string_view a, std::string_view b)
{
    // Folding never changes the length of a name, so names of different length cannot match.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

// On failure `names` may still hold the parts before the bad one, so callers must not use it then.
bool SplitRegistryPath(std::string_view path, std::vector<std::string>& names)
{
    names.clear();
    if (path.empty()) {
        return true;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        const std::string_view name = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Also catches a trailing backslash: for "A\B\" the third round starts at the end of the
        // path and finds an empty part.
        if (name.empty()) {
            return false;
        }
        for (char c : name) {
            if (IsControl(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        // The name keeps its case here; folding happens only when names are compared.
        names.emplace_back(name);
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

const RegistryNode* RegistryNode::FindSubkey(std::string_view name) const
{
    for (const RegistryNode& sub : m_subkeys) {
        if (RegistryNamesEqual(sub.m_name, name)) {
            return &sub;
        }
    }
    return nullptr;
}

RegistryNode* RegistryNode::FindSubkey(std::string_view name)
{
    // Casting away const is valid because this overload runs only on a node that is not const.
    return const_cast<RegistryNode*>(std::as_const(*this).FindSubkey(name));
}

const RegistryNode* RegistryNode::FindPath(const std::vector<std::string>& names) const
{
    // An empty list of names gives this key itself.
    const RegistryNode* node = this;
    for (const std::string& name : names) {
        node = node->FindSubkey(name);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node;
}

RegistryNode* RegistryNode::FindPath(const std::vector<std::string>& names)
{
    return const_cast<RegistryNode*>(std::as_const(*this).FindPath(names));
}

RegistryNode& RegistryNode::CreatePath(const std::vector<std::string>& names, bool* created)
{
    RegistryNode* node = this;
    bool isNew = false;
    for (const std::string& name : names) {
        RegistryNode* sub = node->FindSubkey(name);
        // Overwritten on each step, so the final value speaks for the last name alone; it stays
        // false when `names` is empty.
        isNew = sub == nullptr;
        if (isNew) {
            // Inserting before the first sibling that sorts after the new name keeps the list in
            // order: "Beta" goes between "alpha" and "Gamma".
            auto at = std::find_if(node->m_subkeys.begin(), node->m_subkeys.end(),
                                   [&](const RegistryNode& s) { return NameLess(name, s.m_name); });
            // Inserting may move the siblings in memory, so pointers and references to subkeys of
            // this parent taken earlier are no longer valid. `sub` is therefore taken from the
            // result of insert.
            sub = &*node->m_subkeys.insert(at, RegistryNode(name));
        }
        node = sub;
    }
    if (created != nullptr) {
        *created = isNew;
    }
    return *node;
}

bool RegistryNode::RemoveSubkey(std::string_view name)
{
    auto it = std::find_if(m_subkeys.begin(), m_subkeys.end(), [&](const RegistryNode& s) {
        return RegistryNamesEqual(s.m_name, name);
    });
    if (it == m_subkeys.end()) {
        return false;
    }
    // Erasing the node drops everything below it too, and the siblings after it move up, so
    // pointers to them must be looked up again.
    m_subkeys.erase(it);
    return true;
}

const RegistryValue* RegistryNode::FindValue(std::string_view name) const
{
    for (const RegistryValue& v : m_values) {
        if (RegistryNamesEqual(v.name, name)) {
            return &v;
        }
    }
    return nullptr;
}

void RegistryNode::SetValue(RegistryValue value)
{
    for (RegistryValue& v : m_values) {
        // Only type and data are replaced, so setting "NAME" over an existing "Name" leaves the
        // old spelling and position.
        if (RegistryNamesEqual(v.name, value.name)) {
            v.type = value.type;
            v.data = std::move(value.data);
            return;
        }
    }
    m_values.push_back(std::move(value));
}

bool RegistryNode::RemoveValue(std::string_view name)
{
    auto it = std::find_if(m_values.begin(), m_values.end(), [&](const RegistryValue& v) {
        return RegistryNamesEqual(v.name, name);
    });
    if (it == m_values.end()) {
        return false;
    }
    m_values.erase(it);
    return true;
}

// Stricter than lookup: spelling, case and the order of values all count, so two hives that answer
// every query alike can still differ. Comparing the subkey lists calls this operator again for
// each level below.
bool RegistryNode::operator==(const RegistryNode& other) const
{
    if (m_name != other.m_name || m_subkeys != other.m_subkeys ||
        m_values.size() != other.m_values.size()) {
        return false;
    }
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        const RegistryValue& a = m_values[i];
        const RegistryValue& b = other.m_values[i];
        if (a.name != b.name || a.type != b.type || a.data != b.data) {
            return false;
        }
    }
    return true;
}

// After a failure `root` still holds what was read before the bad line, so callers must discard
// it, as ReadHiveFile does.
bool ParseHive(std::string_view text, RegistryNode& root, int& errorLine, std::string& error)
{
    root = RegistryNode();
    RegistryNode* current = nullptr;
    // Upper-cased value names of the current key, so that duplicates are found in one pass;
    // a key whose lines are split over several sections is searched instead.
    std::unordered_set<std::string> seen;
    bool searchKey = false;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its line break; `start` then moves past the end of the text and
        // the loop stops.
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Files saved with CRLF line ends are accepted.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::size_t pos = 0;
        SkipBlanks(line, pos);
        if (pos == line.size() || line[pos] == ';' || line[pos] == '#') {
            continue;
        }
        // Set before any check so that each error return below reports this line; it goes back to
        // 0 once the whole text is read.
        errorLine = lineNumber;
        if (line[pos] == '[') {
            // Searching from the right lets a key name contain ']': "[A]B]" names the key "A]B".
            const std::size_t close = line.rfind(']');
            // When there is no ']', npos + 1 wraps to 0, which is harmless because the test below
            // rejects the line.
            std::size_t after = close + 1;
            SkipBlanks(line, after);
            if (close == std::string_view::npos || close < pos || after != line.size()) {
                error = "key line must be [KEY\\PATH]";
                return false;
            }
            std::vector<std::string> names;
            // "[]" has an empty path, which yields no names, so CreatePath returns the top key.
            if (!SplitRegistryPath(line.substr(pos + 1, close - pos - 1), names)) {
                error = "key path holds an empty name or a control character";
                return false;
            }
            // The pointer is good only until the next CreatePath, which may move nodes; each key
            // line replaces it before any further value is added.
            current = &root.CreatePath(names);
            seen.clear();
            // If an earlier section already gave this key values, the freshly cleared `seen` does
            // not know them, so FindValue must look through the key itself.
            searchKey = !current->Values().empty();
            continue;
        }
        if (line[pos] != '"') {
            error = "expected [KEY\\PATH] or a quoted value name";
            return false;
        }
        if (current == nullptr) {
            error = "value before the first key line";
            return false;
        }
        RegistryValue value;
        if (!ParseQuoted(line, pos, value.name, error)) {
            return false;
        }
        SkipBlanks(line, pos);
        if (pos >= line.size() || line[pos] != '=') {
            error = "expected '=' after the value name";
            return false;
        }
        ++pos;
        SkipBlanks(line, pos);
        if (!ParseValueData(line, pos, value, error)) {
            return false;
        }
        SkipBlanks(line, pos);
        if (pos != line.size()) {
            error = "unexpected text after the value";
            return false;
        }
        // The set compares exactly, so it needs folded names for "Port" and "PORT" to collide; the
        // value keeps its own spelling.
        std::string folded = value.name;
        for (char& c : folded) {
            c = FoldCase(c);
        }
        const bool duplicate = searchKey ? current->FindValue(value.name) != nullptr
                                         : !seen.insert(std::move(folded)).second;
        if (duplicate) {
            error = "value \"" + value.name + "\" appears twice in its key";
            return false;
        }
        // The check above has ruled out a second value of this name, so appending without a search
        // keeps names unique and large keys quick to load.
        current->AppendValue(std::move(value));
    }
    errorLine = 0;
    error.clear();
    return true;
}

std::string FormatHive(const RegistryNode& root)
{
    // The leading ';' makes ParseHive skip this line, so it does not pile up when a hive is read
    // and written again.
    std::string out = "; Zel registry hive. Names are case-insensitive; texts use C escapes.\n";
    FormatKey(root, "", true, out);
    return out;
}

} // namespace zel
