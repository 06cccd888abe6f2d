/*
 * Turns the words of a `zeltool call` command line into a request and typed variants, and turns
 * variants and member tables back into text or JSON. ParseCallRequest sorts options from
 * positional words; the words after the member name can then go to CallArguments::Parse, which
 * builds one variant per word and backs each by-reference one with a slot of its own. Once a call
 * has written through those references, Outputs reads them back, NameOutputs supplies names and
 * units in the same order, and FormatValue or WriteJsonValue renders the values. Parsers report
 * failure by returning false with a sentence in `problem`.
 */
#include "tools/call/CallArguments.h"

#include "app/DocumentAutomation.h"
#include "app/DocumentInterface.h"
#include "platform/automation/DispatchTable.h"
#include "platform/automation/SafeArray.h"
#include "record/RecordEnums.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zel {

namespace {

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Folds A to Z only and leaves other bytes alone, so the result does not depend on the locale and
// UTF-8 text passes through unharmed.
std::string Lower(std::string text)
{
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

// The whole text has to be the number: from_chars stops at the first foreign character, so "12abc"
// fails on ptr != end. It takes no leading blank or plus sign either, which means "+5" is no
// integer here. The limits are inclusive, and `value` may already be overwritten when the range
// test fails.
bool ParseInteger(const std::string& text, long long low, long long high, long long& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && value >= low && value <= high;
}

bool ParseDouble(const std::string& text, double& value)
{
    if (text.find_first_of("0123456789") == std::string::npos) {
        return false; // "nan" and "inf" stay texts unless typed
    }
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars accepts a minus sign but no plus, so a leading plus is stepped over by hand.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // A number beyond the range of a double, such as 1e400, sets ec and is refused rather than
    // turned into infinity.
    return ec == std::errc() && ptr == end;
}

// Converts `text` to exactly the type named, or fails with `problem` set and `value` untouched.
// `type` must already be in lower case, since the comparisons are exact; both callers in
// CallArguments::Parse pass it through Lower.
bool ParseTyped(const std::string& type, const std::string& text, Variant& value,
                std::string& problem)
{
    long long integer = 0;
    double real = 0;
    const std::string bad = "\"" + text + "\" is not a valid " + type + " value";
    if (type == "i2") {
        if (!ParseInteger(text, INT16_MIN, INT16_MAX, integer)) {
            problem = bad;
            return false;
        }
        // The cast picks the Variant constructor and with it the VT code, and the range test above
        // keeps it from losing digits: i2:32767 passes, i2:32768 is refused.
        value = Variant(static_cast<std::int16_t>(integer));
    } else if (type == "i4") {
        if (!ParseInteger(text, INT32_MIN, INT32_MAX, integer)) {
            problem = bad;
            return false;
        }
        value = Variant(static_cast<std::int32_t>(integer));
    } else if (type == "ui4") {
        if (!ParseInteger(text, 0, UINT32_MAX, integer)) {
            problem = bad;
            return false;
        }
        value = Variant(static_cast<std::uint32_t>(integer));
    } else if (type == "r4" || type == "r8") {
        const std::string lower = Lower(text);
        // NaN has to be caught by name, because ParseDouble refuses a text without digits.
        if (lower == "nan") {
            real = std::numeric_limits<double>::quiet_NaN();
        } else if (!ParseDouble(text, real)) {
            problem = bad;
            return false;
        }
        if (type == "r4") {
            // Narrowing a double beyond float's range is undefined, so r4:1e39 is refused here
            // (the largest float is about 3.4e38). NaN is let through by the isfinite test.
            if (std::isfinite(real) && std::fabs(real) > std::numeric_limits<float>::max()) {
                problem = bad;
                return false;
            }
            value = Variant(static_cast<float>(real));
        } else {
            value = Variant(real);
        }
    } else if (type == "bool") {
        const std::string lower = Lower(text);
        // -1 counts as true because that is how OLE Automation stores VARIANT_TRUE.
        if (lower == "1" || lower == "-1" || lower == "true") {
            value = Variant::Bool(TRUE);
        } else if (lower == "0" || lower == "false") {
            value = Variant::Bool(FALSE);
        } else {
            problem = bad;
            return false;
        }
    } else if (type == "str") {
        value = Variant(text);
    } else {
        problem = "unknown argument type \"" + type + "\"";
        return false;
    }
    return true;
}

// Tries the narrowest reading first and cannot fail: "42" becomes an I4, "3000000000" is too large
// for that and becomes an R8, as do "1e3" and "+5", and whatever is left stays text. A text that
// looks like a number therefore needs the str: prefix to remain one.
Variant ParseUntyped(const std::string& text)
{
    long long integer = 0;
    double real = 0;
    if (ParseInteger(text, INT32_MIN, INT32_MAX, integer)) {
        return Variant(static_cast<std::int32_t>(integer));
    }
    if (ParseDouble(text, real)) {
        return Variant(real);
    }
    return Variant(text);
}

// Text form of anything but an array; FormatValue deals with arrays and calls this for their
// elements. Types without a case of their own go through the variant conversion, and one that
// cannot convert shows its type name in parentheses instead of failing.
std::string FormatScalar(const Variant& value)
{
    switch (value.vt()) {
    case VT_EMPTY:
        return {};
    case VT_NULL:
        return "null";
    case VT_BOOL:
        return value.GetBool() ? "TRUE" : "FALSE";
    case VT_ERROR:
        // A negative HRESULT has the severity bit set and means failure, so it gets
        // FormatHResult's form; zero and positive codes print as plain decimals.
        return value.GetError() < 0 ? FormatHResult(value.GetError())
                                    : std::to_string(value.GetError());
    case VT_DATE:
        // An OLE date is a double counting days. Wrapping the bare number in a new Variant drops
        // the date type, so the conversion writes a number.
        return Variant(value.GetDate()).ConvertedTo(VT_BSTR).GetBstr();
    default: {
        Variant text;
        if (Succeeded(value.ChangeType(VT_BSTR, text))) {
            return text.GetBstr();
        }
        return "(" + DescribeVarType(value.vt()) + ")";
    }
    }
}

} // namespace

// Runs in two steps: the loop collects options and positional words in any order, then the checks
// below decide whether the combination makes sense. `request` is reset first, so nothing survives
// from an earlier parse, but after a failure it may be partly filled.
bool ParseCallRequest(const std::vector<std::string>& words, CallRequest& request,
                      std::string& problem)
{
    request = CallRequest{};
    bool get = false;
    bool set = false;
    bool positionalOnly = false;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        // --progid=ID and --set=VALUE as well as the two words.
        if (!positionalOnly && (StartsWith(word, "--progid=") || StartsWith(word, "--set="))) {
            // Splitting at the first equals sign keeps later ones in the value: --set=a=b gives
            // "a=b".
            const std::size_t equals = word.find('=');
            const std::string value = word.substr(equals + 1);
            word.resize(equals);
            if (word == "--progid") {
                request.progId = value;
            } else {
                set = true;
                request.setValue = value;
            }
            continue;
        }
        if (!positionalOnly && word == "-h") {
            // Apart from -h, a word with a single dash counts as positional, so a negative number
            // such as -5 can be an argument without a "--" before it.
            request.help = true;
        } else if (positionalOnly || !StartsWith(word, "--")) {
            positional.push_back(word);
        } else if (word == "--") {
            // From here on each word is positional, which lets an argument start with two dashes
            // or be "-h" itself.
            positionalOnly = true;
        } else if (word == "--json") {
            request.json = true;
        } else if (word == "--quiet") {
            request.quiet = true;
        } else if (word == "--get") {
            get = true;
        } else if (word == "--help") {
            request.help = true;
        } else if (word == "--list") {
            request.list = true;
        } else if (word == "--progid" || word == "--set") {
            // The next word is taken as the value whatever it looks like, even if it starts with
            // dashes. The ++i below consumes it, so that the loop does not read it a second time.
            if (i + 1 >= words.size()) {
                problem = word + " needs a value";
                return false;
            }
            if (word == "--progid") {
                request.progId = words[++i];
            } else {
                set = true;
                request.setValue = words[++i];
            }
        } else {
            problem = "unknown option " + word;
            return false;
        }
    }
    if (get && set) {
        problem = "--get and --set exclude each other";
        return false;
    }
    // Help returns before the member and ProgID checks, so `--help` works alone. An unknown option
    // or --get with --set has already failed by this point.
    if (request.help) {
        return true;
    }
    if (request.list) {
        if (!positional.empty() || get || set) {
            problem = "--list takes no MEMBER, --get or --set";
            return false;
        }
        if (request.progId.empty()) {
            problem = "empty ProgID";
            return false;
        }
        return true;
    }
    if (positional.empty()) {
        problem = "no MEMBER given";
        return false;
    }
    if (request.progId.empty()) {
        problem = "empty ProgID";
        return false;
    }
    // The first positional word is the member and the rest are its arguments, still unparsed; the
    // emptiness check above is what makes front() and begin() + 1 valid.
    request.member = positional.front();
    request.arguments.assign(positional.begin() + 1, positional.end());
    request.kind = get ? CallKind::Get : set ? CallKind::Set : CallKind::Method;
    if (set && !request.arguments.empty()) {
        problem = "--set takes no further arguments";
        return false;
    }
    return true;
}

// Builds m_values in word order, with a plain word giving a value and a word starting with "*" a
// reference. "r4:1.5" is passed by value, "*r4:1.5" is a float slot starting at 1.5, and "*r4" one
// starting at 0. A text that itself starts with "*" has to be written with the type, as in
// "str:*x". On failure the arguments read so far stay in the object, so the caller must go by the
// return value.
bool CallArguments::Parse(const std::vector<std::string>& words, std::string& problem)
{
    // Variants from an earlier parse point into the slots, so both containers have to be emptied
    // together.
    m_slots.clear();
    m_values.clear();
    for (const auto& word : words) {
        if (!StartsWith(word, "*")) {
            const auto colon = word.find(':');
            const std::string type = colon == std::string::npos ? "" : Lower(word.substr(0, colon));
            Variant value;
            // This list decides whether a prefix is a type at all and has to keep pace with
            // ParseTyped: a type known only there would be read as part of an untyped text.
            if (type == "i2" || type == "i4" || type == "ui4" || type == "r4" || type == "r8" ||
                type == "bool" || type == "str") {
                // Only the first colon separates, so "str:a:b" passes the text "a:b".
                if (!ParseTyped(type, word.substr(colon + 1), value, problem)) {
                    return false;
                }
            } else {
                value = ParseUntyped(word); // "C:\\path" and "a:b" stay texts
            }
            m_values.push_back(std::move(value));
            continue;
        }
        const auto colon = word.find(':');
        // Skips the star and stops before the colon: in "*r4:1.5" the colon is at 3, so two
        // characters from index 1 give "r4". Unlike a plain word, a reference with an unknown type
        // is an error, not a text.
        const std::string type =
            Lower(word.substr(1, colon == std::string::npos ? std::string::npos : colon - 1));
        const bool hasInitial = colon != std::string::npos;
        const std::string initialText = hasInitial ? word.substr(colon + 1) : std::string();
        // Each reference gets its own slot, of which only the field of its type is used. The
        // variants below keep the address of that field, so slots may only be appended while
        // m_values is alive.
        Slot& slot = m_slots.emplace_back();
        Variant initial;
        if (type == "variant") {
            slot.variant = hasInitial ? ParseUntyped(initialText) : Variant();
            m_values.push_back(Variant::Ref(&slot.variant));
            continue;
        }
        // An empty initial value still counts as given, so "*i4:" fails here because an empty text
        // is no integer, whereas "*i4" starts at 0.
        if (hasInitial && !ParseTyped(type, initialText, initial, problem)) {
            return false;
        }
        if (type == "i2") {
            slot.i2 = hasInitial ? initial.GetI2() : 0;
            m_values.push_back(Variant::Ref(&slot.i2));
        } else if (type == "i4") {
            slot.i4 = hasInitial ? initial.GetI4() : 0;
            m_values.push_back(Variant::Ref(&slot.i4));
        } else if (type == "ui4") {
            slot.ui4 = hasInitial ? initial.GetUI4() : 0;
            m_values.push_back(Variant::Ref(&slot.ui4));
        } else if (type == "r4") {
            slot.r4 = hasInitial ? initial.GetR4() : 0.0f;
            m_values.push_back(Variant::Ref(&slot.r4));
        } else if (type == "r8") {
            slot.r8 = hasInitial ? initial.GetR8() : 0.0;
            m_values.push_back(Variant::Ref(&slot.r8));
        } else if (type == "bool") {
            slot.b = hasInitial ? initial.GetBool() : FALSE;
            m_values.push_back(Variant::RefBool(&slot.b));
        } else if (type == "str") {
            slot.text = hasInitial ? initial.GetBstr() : std::string();
            m_values.push_back(Variant::Ref(&slot.text));
        } else {
            problem = "unknown reference type \"" + word + "\"";
            return false;
        }
    }
    return true;
}

// Dereferences at the time of the call, so it must run after the server has written its results;
// before that it returns the initial values. Arguments passed by value are left out, hence the
// positions count references only.
std::vector<Variant> CallArguments::Outputs() const
{
    std::vector<Variant> outputs;
    for (const auto& value : m_values) {
        if (value.IsByRef()) {
            outputs.push_back(value.Deref());
        }
    }
    return outputs;
}

namespace {

// Reads names joined by bars and combines their codes with OR: "VT_ARRAY|VT_R8" gives 0x2000 | 5 =
// 0x2005. An empty text, an empty part or a trailing bar matches no name and fails.
bool ParseVarType(const std::string& text, VARTYPE& vt)
{
    static const std::pair<const char*, VARTYPE> kNames[] = {
        {"VT_EMPTY", VT_EMPTY}, {"VT_NULL", VT_NULL},       {"VT_I2", VT_I2},
        {"VT_I4", VT_I4},       {"VT_R4", VT_R4},           {"VT_R8", VT_R8},
        {"VT_DATE", VT_DATE},   {"VT_BSTR", VT_BSTR},       {"VT_ERROR", VT_ERROR},
        {"VT_BOOL", VT_BOOL},   {"VT_VARIANT", VT_VARIANT}, {"VT_UI4", VT_UI4},
        {"VT_ARRAY", VT_ARRAY}, {"VT_BYREF", VT_BYREF},
    };
    vt = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t bar = text.find('|', start);
        const std::string part = text.substr(start, bar == std::string::npos ? bar : bar - start);
        // VT_EMPTY has the code 0, so a match cannot be told from `vt` and needs its own flag.
        bool known = false;
        for (const auto& [name, code] : kNames) {
            if (part == name) {
                vt = static_cast<VARTYPE>(vt | code);
                known = true;
            }
        }
        if (!known) {
            return false;
        }
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    return true;
}

// Keeps empty parts, so n separators give n + 1 parts and an empty text gives one empty part.
// ParseMemberTable relies on this to count the fields of a line whose last one is empty.
std::vector<std::string> SplitOn(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

std::string ParameterText(VARTYPE vt)
{
    return std::string((vt & VT_BYREF) ? "out " : "in ") + TypeName(vt);
}

} // namespace

// Each line holds five tab-separated fields: DISPID, kind, name, type, and then the parameter
// types of a method or the access of a property. The first bad line ends the parse, with the
// members before it left in `members`.
bool ParseMemberTable(const std::string& text, std::vector<ListedMember>& members,
                      std::string& problem)
{
    members.clear();
    int lineNumber = 0;
    for (const std::string& line : SplitOn(text, '\n')) {
        // Counted before empty lines are skipped, so the number in the message matches the text as
        // received. A final newline produces one such empty line.
        ++lineNumber;
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string> f = SplitOn(line, '\t');
        ListedMember m;
        long long dispid = 0;
        // The field count comes first because && stops there; the indexes after it are valid only
        // with five fields.
        bool ok = f.size() == 5 && ParseInteger(f[0], INT32_MIN, INT32_MAX, dispid) &&
                  (f[1] == "method" || f[1] == "property") && !f[2].empty() &&
                  ParseVarType(f[3], m.type);
        if (ok) {
            m.dispid = static_cast<DISPID>(dispid);
            m.method = f[1] == "method";
            m.name = f[2];
            if (m.method) {
                // A method without parameters has an empty last field. Splitting that would give
                // one empty part, which ParseVarType refuses.
                if (!f[4].empty()) {
                    for (const std::string& p : SplitOn(f[4], ',')) {
                        VARTYPE vt = 0;
                        // After one bad parameter `ok` stays false, and the whole line is refused
                        // below.
                        ok = ok && ParseVarType(p, vt);
                        m.parameters.push_back(vt);
                    }
                }
            } else {
                m.get = f[4].find("get") != std::string::npos;
                m.put = f[4].find("put") != std::string::npos;
                ok = m.get || m.put;
            }
        }
        if (!ok) {
            problem = "the member table's line " + std::to_string(lineNumber) + " does not read";
            return false;
        }
        members.push_back(std::move(m));
    }
    return true;
}

// Clears the by-reference bit before asking for the description, so a parameter and its plain type
// read the same; the direction is told separately by ParameterText or the JSON "direction". The
// prefix is then cut from each part, not just the first: "VT_ARRAY|VT_R8" becomes "ARRAY|R8".
std::string TypeName(VARTYPE vt)
{
    std::string text = DescribeVarType(static_cast<VARTYPE>(vt & ~VT_BYREF));
    std::string plain;
    for (const std::string& part : SplitOn(text, '|')) {
        plain += (plain.empty() ? "" : "|") + (StartsWith(part, "VT_") ? part.substr(3) : part);
    }
    return plain;
}

void WriteMemberList(const std::vector<ListedMember>& members, std::ostream& out)
{
    char line[256];
    std::snprintf(line, sizeof line, "%-7s %-9s %-20s %-7s %s\n", "DISPID", "KIND", "NAME", "TYPE",
                  "ARGUMENTS");
    out << line;
    for (const ListedMember& m : members) {
        std::string arguments;
        if (m.method) {
            for (const VARTYPE vt : m.parameters) {
                arguments += (arguments.empty() ? "" : ", ") + ParameterText(vt);
            }
        } else {
            arguments = m.get && m.put ? "get, put" : m.get ? "get" : "put";
        }
        // The column widths are minimums, so a longer name shifts the rest of its line. The
        // temporary string from TypeName lives until the end of this full expression, which keeps
        // its c_str() valid for snprintf.
        std::snprintf(line, sizeof line, "%-7d %-9s %-20s %-7s %s\n", static_cast<int>(m.dispid),
                      m.method ? "method" : "property", m.name.c_str(),
                      m.type == VT_EMPTY && m.method ? "-" : TypeName(m.type).c_str(),
                      arguments.c_str());
        out << line;
    }
    out << "in: passed by value; out: passed by reference (*TYPE), written by the server\n";
}

// Carries the same facts as WriteMemberList, but a method without a result keeps the name TypeName
// gives its type instead of a dash. Only methods have "parameters", and only properties have "get"
// and "put".
void WriteMemberListJson(const std::vector<ListedMember>& members, JsonWriter& json)
{
    json.BeginArray();
    for (const ListedMember& m : members) {
        json.BeginObject();
        json.Key("dispid").Integer(m.dispid);
        json.Key("kind").String(m.method ? "method" : "property");
        json.Key("name").String(m.name);
        json.Key("type").String(TypeName(m.type));
        if (m.method) {
            json.Key("parameters").BeginArray();
            for (const VARTYPE vt : m.parameters) {
                json.BeginObject();
                json.Key("type").String(TypeName(vt));
                json.Key("direction").String((vt & VT_BYREF) ? "out" : "in");
                json.EndObject();
            }
            json.EndArray();
        } else {
            json.Key("get").Bool(m.get);
            json.Key("put").Bool(m.put);
        }
        json.EndObject();
    }
    json.EndArray();
}

// Skips declared inputs just as CallArguments::Outputs skips values, so entry i here belongs to
// output i there as long as the caller passed references where the declaration has them.
std::vector<NamedOutput> NameOutputs(const std::string& progId, const std::string& member,
                                     long mode)
{
    const InterfaceMember* declared =
        AutomationNamesEqual(progId, "Zel.Document") ? FindDocumentMember(member) : nullptr;
    if (declared == nullptr) {
        return {};
    }
    std::vector<NamedOutput> named;
    for (const InterfaceArgument& a : declared->arguments) {
        if ((a.type & VT_BYREF) == 0) {
            continue;
        }
        std::string unit = a.unit;
        // Only arguments with a second unit depend on the mode. With mm and µm as the pair, an
        // unknown mode gives "mm (ISO) / µm (Rayleigh)", so the reader sees both possibilities.
        if (!a.rayleighUnit.empty()) {
            unit = mode == kModeIso        ? a.unit
                   : mode == kModeRayleigh ? a.rayleighUnit
                                           : a.unit + " (ISO) / " + a.rayleighUnit + " (Rayleigh)";
        }
        named.push_back({a.name, unit, a.note});
    }
    return named;
}

// Calls itself for each element, so nested arrays get nested brackets. Three integers give "[1 2
// 3]", an empty array "[]".
std::string FormatValue(const Variant& value)
{
    if (!value.IsArray()) {
        return FormatScalar(value);
    }
    const SafeArray& array = value.GetArray();
    std::string text = "[";
    for (ULONG i = 0; i < array.Count(); ++i) {
        Variant element;
        // Automation arrays need not start at index 0, so the counter is offset by the lower
        // bound.
        array.GetElement(array.LowerBound() + LONG(i), element);
        if (i > 0) {
            text += " ";
        }
        text += FormatValue(element);
    }
    return text + "]";
}

// Follows the same recursion as FormatValue, but keeps numbers as JSON numbers. A status code is
// written as its signed integer, not in hexadecimal, and a type without a case here becomes null.
void WriteJsonValue(JsonWriter& json, const Variant& value)
{
    if (value.IsArray()) {
        const SafeArray& array = value.GetArray();
        json.BeginArray();
        for (ULONG i = 0; i < array.Count(); ++i) {
            Variant element;
            array.GetElement(array.LowerBound() + LONG(i), element);
            WriteJsonValue(json, element);
        }
        json.EndArray();
        return;
    }
    switch (value.vt()) {
    case VT_I2:
        json.Integer(value.GetI2());
        break;
    case VT_I4:
        json.Integer(value.GetI4());
        break;
    case VT_UI4:
        json.Integer(value.GetUI4());
        break;
    case VT_ERROR:
        json.Integer(value.GetError());
        break;
    case VT_R4:
        json.Number(value.GetR4());
        break;
    case VT_R8:
        json.Number(value.GetR8());
        break;
    case VT_DATE:
        json.Number(value.GetDate());
        break;
    case VT_BOOL:
        json.Bool(value.GetBool() != FALSE);
        break;
    case VT_BSTR:
        json.String(value.GetBstr());
        break;
    default:
        json.Null();
        break;
    }
}

// With lower 5, upper 16 and position 8 the count reads "3 of 11". The comma appears only between
// a count and a status.
std::string FormatProgressLine(const std::string& member, int position, int lower, int upper,
                               const std::string& status)
{
    std::string line = member + ":";
    if (upper > lower) {
        // A position outside the range is held at its ends, so 20 in a range of 5 to 16 shows "11
        // of 11". std::clamp needs its lower limit not above the upper one, which the test above
        // ensures.
        const int done = std::clamp(position - lower, 0, upper - lower);
        line += " " + std::to_string(done) + " of " + std::to_string(upper - lower);
        if (!status.empty()) {
            line += ",";
        }
    }
    if (!status.empty()) {
        line += " " + status;
    }
    return line;
}

} // namespace zel
