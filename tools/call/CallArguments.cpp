/*
 * Turns the words of a call command into a request and a list of variants, and turns the variants
 * that come back into text or JSON. ParseCallRequest sorts options from positional words; the
 * words it leaves in the request's arguments have the form CallArguments::Parse reads. Parse
 * stores plain words by value and words with a leading star as references into its own slots.
 * Whatever is written through those references is read back by Outputs, so the CallArguments
 * object must outlive every use of its values. FormatValue and WriteJsonValue walk arrays
 * recursively.
 */
#include "tools/call/CallArguments.h"

#include "platform/automation/SafeArray.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zel {

namespace {

// With a start position of 0, rfind can match only at the beginning, so the rest of the text is
// not searched.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string Lower(std::string text)
{
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

// The whole text must be the number: the ptr test refuses "12abc", and from_chars itself refuses
// blanks and a leading plus. A number outside low..high returns false but has already been stored
// in value.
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
    // from_chars does not accept a leading plus, so it is stepped over here. That makes an untyped
    // "+5" a double, since ParseInteger has refused it before.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end;
}

// Sets value only on success and problem only on failure. An empty text is refused for the numeric
// types and bool, but is a valid str.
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
        // Has to come before ParseDouble, which refuses any text without a digit.
        if (lower == "nan") {
            real = std::numeric_limits<double>::quiet_NaN();
        } else if (!ParseDouble(text, real)) {
            problem = bad;
            return false;
        }
        if (type == "r4") {
            // A finite double beyond the float range, such as 1e39 against a limit of about
            // 3.4e38, must be refused before the cast, whose result would be undefined. NaN
            // passes.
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
        // -1 is accepted because automation stores a true boolean as -1.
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

// The order decides the type: "12" becomes a 32-bit integer, "1.5" a double, and "3000000000" also
// a double because it exceeds INT32_MAX. What neither parser takes in full stays text, the empty
// word included.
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
        // Negative status codes are the failures; zero and positive ones are printed as plain
        // decimals.
        return value.GetError() < 0 ? FormatHResult(value.GetError())
                                    : std::to_string(value.GetError());
    case VT_DATE:
        return Variant(value.GetDate()).ConvertedTo(VT_BSTR).GetBstr();
    default: {
        Variant text;
        // Other types are shown as whatever text the conversion gives; if it fails, the type's
        // description in parentheses stands in for the value.
        if (Succeeded(value.ChangeType(VT_BSTR, text))) {
            return text.GetBstr();
        }
        return "(" + DescribeVarType(value.vt()) + ")";
    }
    }
}

} // namespace

// Options may stand before, between or after the positional words, the first of which is the
// member. The request is reset first, so defaults hold for options not given; after a failure it
// may be partly filled.
bool ParseCallRequest(const std::vector<std::string>& words, CallRequest& request,
                      std::string& problem)
{
    request = CallRequest{};
    bool get = false;
    bool set = false;
    bool positionalOnly = false;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Only a double dash marks an option, so a negative argument such as -5 is positional as
        // it is. After a bare "--", words like "--json" are positional too.
        if (positionalOnly || !StartsWith(word, "--")) {
            positional.push_back(word);
        } else if (word == "--") {
            positionalOnly = true;
        } else if (word == "--json") {
            request.json = true;
        } else if (word == "--quiet") {
            request.quiet = true;
        } else if (word == "--get") {
            get = true;
        } else if (word == "--progid" || word == "--set") {
            // The next word is taken as the value whatever it looks like: "--set --json" sets the
            // text "--json". If the option is repeated, the last value wins.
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
    if (positional.empty()) {
        problem = "no MEMBER given";
        return false;
    }
    // The default is not empty, so this happens only when --progid was given an empty value.
    if (request.progId.empty()) {
        problem = "empty ProgID";
        return false;
    }
    request.member = positional.front();
    request.arguments.assign(positional.begin() + 1, positional.end());
    // The choice rests on the flag and not on setValue, so --set with an empty value is still a
    // Set.
    request.kind = get ? CallKind::Get : set ? CallKind::Set : CallKind::Method;
    if (set && !request.arguments.empty()) {
        problem = "--set takes no further arguments";
        return false;
    }
    return true;
}

// Starts by dropping the previous arguments. On failure the words already read stay in m_values,
// so the values are complete only after true is returned.
bool CallArguments::Parse(const std::vector<std::string>& words, std::string& problem)
{
    m_slots.clear();
    m_values.clear();
    for (const auto& word : words) {
        if (!StartsWith(word, "*")) {
            const auto colon = word.find(':');
            const std::string type = colon == std::string::npos ? "" : Lower(word.substr(0, colon));
            Variant value;
            // Only a known type name counts as a prefix. Without a colon the type is empty and
            // matches none, so the substr below always has a real colon position.
            if (type == "i2" || type == "i4" || type == "ui4" || type == "r4" || type == "r8" ||
                type == "bool" || type == "str") {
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
        // The count leaves out the star: in "*i4:7" the colon is at 3, so two characters from
        // position 1 give "i4".
        const std::string type =
            Lower(word.substr(1, colon == std::string::npos ? std::string::npos : colon - 1));
        const bool hasInitial = colon != std::string::npos;
        const std::string initialText = hasInitial ? word.substr(colon + 1) : std::string();
        Slot& slot = m_slots.emplace_back();
        Variant initial;
        // Handled before ParseTyped, which does not know this type name.
        if (type == "variant") {
            slot.variant = hasInitial ? ParseUntyped(initialText) : Variant();
            m_values.push_back(Variant::Ref(&slot.variant));
            continue;
        }
        // An unknown type with an initial value fails here with ParseTyped's message; without one
        // it reaches the last branch below.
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

// Reads through the references at the time of the call, so it gives the results once the callee
// has written them. Arguments passed by value are skipped.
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

// Indices run from the array's own lower bound: with bound 1 and three elements, 1, 2 and 3 are
// read. A nested array gets its own brackets, as in "[1 [2 3]]", and an empty one gives "[]".
std::string FormatValue(const Variant& value)
{
    if (!value.IsArray()) {
        return FormatScalar(value);
    }
    const SafeArray& array = value.GetArray();
    std::string text = "[";
    for (ULONG i = 0; i < array.Count(); ++i) {
        Variant element;
        array.GetElement(array.LowerBound() + LONG(i), element);
        if (i > 0) {
            text += " ";
        }
        text += FormatValue(element);
    }
    return text + "]";
}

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
        // Status codes go out as signed decimals here, unlike the text form: 0x80004005 becomes
        // -2147467259.
        json.Integer(value.GetError());
        break;
    case VT_R4:
        // The float is widened and written with nine digits, so 0.1 held as R4 appears as
        // 0.100000001.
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

std::string FormatProgressLine(const std::string& member, int position, int lower, int upper,
                               const std::string& status)
{
    std::string line = member + ":";
    if (upper > lower) {
        // A position outside the range is clamped: with 10 to 20, position 25 reads "10 of 10" and
        // position 5 "0 of 10". The test above guarantees clamp a valid interval.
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
