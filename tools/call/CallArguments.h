#pragma once
// The command line of `zeltool call` as data: the options, the typed arguments with their
// by-reference slots, and the text and JSON forms of the values that come back. Pure functions
// over strings and variants, without a bus.
#include "platform/automation/Variant.h"
#include "tools/JsonWriter.h"

#include <deque>
#include <string>
#include <vector>

namespace zel {

enum class CallKind { Method, Get, Set };

struct CallRequest {
    std::string progId = "Zel.Document";
    std::string member;
    CallKind kind = CallKind::Method;
    std::string setValue;
    bool json = false;
    bool quiet = false; // no progress line while the call waits
    std::vector<std::string> arguments;
};

// False with the problem on an unknown option, a missing MEMBER or option value, or both
// --get and --set.
bool ParseCallRequest(const std::vector<std::string>& words, CallRequest& request,
                      std::string& problem);

// The call's arguments; references point at variables held here, which stay in place.
class CallArguments {
public:
    CallArguments() = default;
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;

    // False with the problem on an unknown type or a value the type cannot hold. The initial
    // value of *variant:VALUE is read as an untyped argument.
    bool Parse(const std::vector<std::string>& words, std::string& problem);
    const std::vector<Variant>& Values() const { return m_values; }
    // The current value of each reference, in argument order.
    std::vector<Variant> Outputs() const;

private:
    struct Slot {
        std::int16_t i2 = 0;
        std::int32_t i4 = 0;
        std::uint32_t ui4 = 0;
        float r4 = 0;
        double r8 = 0;
        BOOL b = FALSE;
        std::string text;
        Variant variant;
    };
    std::deque<Slot> m_slots; // a deque keeps earlier slots in place while it grows
    std::vector<Variant> m_values;
};

// One line of text: numbers as the C locale writes them (R4 to 7 significant digits, R8 to
// 15), booleans TRUE / FALSE, failing status codes in hexadecimal, texts as they are, arrays
// as their elements between brackets, separated by blanks.
std::string FormatValue(const Variant& value);
// Numbers, true / false, strings, arrays; empty and null as null.
void WriteJsonValue(JsonWriter& json, const Variant& value);

// The progress line of a call that waits: "Measure: 3 of 11, <status>" while the form's
// progress range is set (position - lower of upper - lower steps done), "Measure: <status>"
// otherwise.
std::string FormatProgressLine(const std::string& member, int position, int lower, int upper,
                               const std::string& status);

} // namespace zel
