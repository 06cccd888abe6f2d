#pragma once
// The command line of `zeltool call` as data: the options, the typed arguments with their
// by-reference slots, and the text and JSON forms of the values that come back. Pure functions
// over strings and variants, without a bus.
#include "platform/automation/Variant.h"
#include "record/JsonWriter.h"

#include <deque>
#include <ostream>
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
    bool help = false;  // --help / -h: the usage, nothing called
    bool list = false;  // --list: the server's member table, no MEMBER
    std::vector<std::string> arguments;
};

// False with the problem on an unknown option, a missing MEMBER or option value, or both
// --get and --set. With --help or --list no MEMBER is needed.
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

// One member of a server's member table as the standard member reports it.
struct ListedMember {
    DISPID dispid = 0;
    bool method = true;
    std::string name;
    VARTYPE type = VT_EMPTY;         // result or property type
    std::vector<VARTYPE> parameters; // methods
    bool get = false, put = false;   // properties
};

// The standard member's text (one tab-separated line per member). False with the problem for a
// line that does not read.
bool ParseMemberTable(const std::string& text, std::vector<ListedMember>& members,
                      std::string& problem);
// "R4", "BOOL", "ARRAY|VARIANT": the type without the VT_ prefixes and the by-reference bit.
std::string TypeName(VARTYPE vt);
// The table for people: one line per member with DISPID, kind, name, result type and the
// parameters with their directions (in: by value, out: by reference, written by the server).
void WriteMemberList(const std::vector<ListedMember>& members, std::ostream& out);
void WriteMemberListJson(const std::vector<ListedMember>& members, JsonWriter& json);

// A by-reference output of a known member with its name (as --json writes it) and unit.
struct NamedOutput {
    std::string name; // "z0_x_mm", as the interface declares it
    std::string unit; // "mm"; empty for a number without unit or a flag
    std::string note; // a few words for people, "waist diameter X"
};
// The outputs of a member of Zel.Document as its declaration names them, in argument order;
// empty for a member without outputs and for any other server. `mode` is the document's Mode
// (GetParams gives D0 in mm in the ISO mode 2 and in µm in the Rayleigh mode 3; 0 when unknown).
std::vector<NamedOutput> NameOutputs(const std::string& progId, const std::string& member,
                                     long mode);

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
