/*
 * Carries out one automation call from the command line and turns its outcome into text or JSON
 * and an exit status. RunCallCommand parses the words, creates the server's dispatch object,
 * resolves the member and invokes it. For Zel.Document it also reads some state before the call
 * (ReadBefore), because that document can ignore a request without an error; ChangedNothing
 * compares that state afterwards, and ExplainOutcome puts the reason together from the mode, the
 * arguments and the message log. For other servers the declared member is null and these steps are
 * skipped.
 */
#include "tools/CallCommand.h"

#include "app/DocumentAutomation.h"
#include "app/DocumentInterface.h"
#include "platform/automation/DispatchDriver.h"
#include "platform/automation/DispatchTable.h"
#include "platform/automation/SafeArray.h"
#include "platform/dbus/BusDispatchClient.h"
#include "record/JsonWriter.h"
#include "record/RecordEnums.h"
#include "tools/call/CallArguments.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace zel {

namespace {

constexpr const char* kUsage =
    "usage: zeltool call [--progid ID] [--json] [--quiet] [--get | --set VALUE] MEMBER [ARGS...]\n"
    "       zeltool call [--progid ID] [--json] --list\n"
    "       zeltool call --help\n";

// The output forms and exit statuses described here are produced by RunCallCommand, so a change
// there has to be made in this text too.
constexpr const char* kHelp =
    "Calls one automation member of a server by name (default ProgID Zel.Document), starting\n"
    "the server when it is not running.\n"
    "\n"
    "  --list          list the server's members: DISPID, kind, name, type, arguments\n"
    "  --get MEMBER    read a property;  --set VALUE MEMBER  write one\n"
    "  --progid ID     another server, e.g. Tamrel-Orbelant\n"
    "  --json          {\"result\": ..., \"out\": [...]} instead of lines\n"
    "  --quiet         no progress line on a terminal while a method waits\n"
    "  --              every word after it is an argument\n"
    "\n"
    "ARGS: i2:N i4:N ui4:N r4:X r8:X bool:0|1 str:TEXT, untyped numbers (i4 or r8) and text;\n"
    "      references *i2 *i4 *ui4 *r4 *r8 *bool *str *variant for the outputs the server\n"
    "      writes (*TYPE:VALUE sets the initial value).\n"
    "\n"
    "Output: the result, then each reference's value, one per line. The outputs of\n"
    "Zel.Document's members are named as its interface declares them, with their units\n"
    "(VALUE UNIT<tab>NAME (what it is); --json adds \"values\" and \"units\" by the same names).\n"
    "GetParams gives D0 in mm in the ISO mode (Mode 2) and in µm in the Rayleigh mode (Mode 3).\n"
    "GetResults gives the current mode's results as JSON in the results schema (docs/results.md),\n"
    "as zeltool fit --json does; --json puts that object under \"result\".\n"
    "\n"
    "Exit status: 0 the call was made (and a method's BOOL result is TRUE), 1 the call was made\n"
    "and the method returned FALSE or Zel.Document ignored it (an AddPosition that added nothing,\n"
    "a property that kept its value; the reason and the message log go to standard error), 2\n"
    "the call could not be made (bad usage, no server, unknown member, wrong arguments, the "
    "server's\n"
    "exception). A property read as FALSE exits 0.\n"
    "\n"
    "Examples:\n"
    "  zeltool call --list\n"
    "  zeltool call --set 2 Mode\n"
    "  zeltool call AddPosition r4:120.5\n"
    "  zeltool call GetParams *r4 *r4 *r4 *r4 *r4 *r4 *r4 *r4 *r4 *r4\n"
    "  zeltool call SaveFile str:/data/run1.zel\n";

// How a member of Zel.Document is called from this command line: "GetPosAt i4:INDEX *r4 *r4
// *r4", a property as "--get|--set VALUE Mode".
std::string CallSyntax(const InterfaceMember& m)
{
    if (m.kind == InterfaceMemberKind::Property) {
        return (m.writable ? "--get|--set VALUE " : "--get ") + m.name;
    }
    std::string text = m.name;
    for (const InterfaceArgument& a : m.arguments) {
        std::string type;
        // The mask removes VT_BYREF, so a float passed by value and one passed by reference both
        // reach the VT_R4 case; the flag is looked at again below to choose between "r4:NAME" and
        // "*r4".
        switch (a.type & VT_TYPEMASK) {
        case VT_I2:
            type = "i2";
            break;
        case VT_I4:
            type = "i4";
            break;
        case VT_UI4:
            type = "ui4";
            break;
        case VT_R4:
            type = "r4";
            break;
        case VT_R8:
            type = "r8";
            break;
        case VT_BOOL:
            type = "bool";
            break;
        case VT_BSTR:
            type = "str";
            break;
        default:
            type = "variant";
            break;
        }
        // An input's name in capitals, as a placeholder: "r4:POSITION_MM".
        std::string placeholder = a.name;
        for (char& c : placeholder) {
            // The cast to unsigned char is needed because toupper is undefined for negative
            // values, which a plain char can hold for non-ASCII text.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        text += (a.type & VT_BYREF) != 0 ? " *" + type : " " + type + ":" + placeholder;
    }
    return text;
}

// Zel.Document's members as the help lists them: how each is called, and the names of its
// outputs.
void WriteDocumentMembers(std::ostream& out)
{
    out << "\nZel.Document's members (names in any case):\n";
    for (const InterfaceMember& m : DocumentInterface()) {
        out << "  " << CallSyntax(m);
        std::string outputs;
        // Only the names are printed here, not the units, so no mode has to be read from a server
        // and 0 is passed.
        for (const NamedOutput& n : NameOutputs("Zel.Document", m.name, 0)) {
            outputs += (outputs.empty() ? "" : " ") + n.name;
        }
        if (!outputs.empty()) {
            out << "  -> " << outputs;
        }
        out << "\n";
    }
}

// The line on a terminal's standard error that shows how a call is getting on, from the
// server's signals (the document's status text and the run's progress).
class ProgressLine {
public:
    // Keeps a reference to the stream, which must outlive this object because the destructor may
    // still write to it.
    ProgressLine(std::string member, std::ostream& err) : m_member(std::move(member)), m_err(err) {}
    ~ProgressLine() { Clear(); }

    // Each accepted signal updates its part of the state and redraws the whole line, so a new
    // status text keeps the last progress numbers and the other way round. Signals with another
    // name, argument count or status type change nothing.
    void OnSignal(const BusSignal& signal)
    {
        if (signal.member == "StatusText" && signal.args.size() == 1 &&
            signal.args[0].vt() == VT_BSTR) {
            m_status = signal.args[0].GetBstr();
        } else if (signal.member == "Progress" && signal.args.size() == 3) {
            m_position = signal.args[0].ConvertedTo(VT_I4).GetI4();
            m_lower = signal.args[1].ConvertedTo(VT_I4).GetI4();
            m_upper = signal.args[2].ConvertedTo(VT_I4).GetI4();
        } else if (signal.member == "RunEnded") {
            Clear();
            return;
        } else {
            return;
        }
        const std::string line =
            FormatProgressLine(m_member, m_position, m_lower, m_upper, m_status);
        // The carriage return goes back to the start of the line and the escape sequence erases
        // what a longer earlier line left behind. There is no newline, so the flush is needed to
        // make it appear.
        m_err << "\r" << line << "\x1b[K" << std::flush;
        m_shown = true;
    }

private:
    void Clear()
    {
        // Without this test the destructor would send escape sequences even when no line was
        // drawn, or a second time after RunEnded.
        if (m_shown) {
            m_err << "\r\x1b[K" << std::flush;
            m_shown = false;
        }
    }

    std::string m_member;
    std::ostream& m_err;
    std::string m_status;
    int m_position = 0;
    int m_lower = 0;
    int m_upper = 0;
    bool m_shown = false;
};

// Returns the exit status 2 so that callers can write the message and leave in one statement.
int Usage(std::ostream& err, const std::string& problem)
{
    err << "zeltool call: " << problem << "\n" << kUsage;
    return 2;
}

// The server's member table through the standard member; empty when it has none.
std::optional<std::vector<ListedMember>> ReadMemberTable(const COleDispatchDriver& driver,
                                                         std::string& problem)
{
    DISPID dispid = DISPID_UNKNOWN;
    // Asks the dispatch object directly, so that a server without the table member yields a
    // problem text instead of an exception. The driver must already hold an object. An exception
    // from the call below is not caught here and goes to the caller.
    if (Failed(driver.m_lpDispatch->GetIDsOfNames(kMemberTableName, dispid))) {
        problem = "the server lists no members";
        return std::nullopt;
    }
    const Variant text = driver.InvokeHelper(dispid, DISPATCH_METHOD, VT_BSTR);
    std::vector<ListedMember> members;
    if (!ParseMemberTable(text.GetBstr(), members, problem)) {
        return std::nullopt;
    }
    return members;
}

// The result points into `members` and is valid only as long as that vector lives unchanged.
const ListedMember* Find(const std::vector<ListedMember>& members, const std::string& name)
{
    for (const ListedMember& m : members) {
        if (AutomationNamesEqual(m.name, name)) {
            return &m;
        }
    }
    return nullptr;
}

// The document's mode for the units of GetParams; 0 when it cannot be read.
long ReadMode(const COleDispatchDriver& driver)
{
    try {
        const DISPID mode = driver.GetIDOfName("Mode");
        return driver.GetProperty(mode, VT_I4).GetI4();
    } catch (const COleException&) {
        return 0;
    }
}

// Needs at least as many names as outputs, because both are indexed together; RunCallCommand calls
// it only when the counts are equal.
void PrintNamed(const std::vector<NamedOutput>& names, const std::vector<Variant>& outputs,
                std::ostream& out)
{
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        out << FormatValue(outputs[i]) << (names[i].unit.empty() ? "" : " " + names[i].unit) << "\t"
            << names[i].name << " (" << names[i].note << ")\n";
    }
}

// The declared member of Zel.Document that the request names; null for another server.
const InterfaceMember* DeclaredMember(const CallRequest& request)
{
    return AutomationNamesEqual(request.progId, "Zel.Document") ? FindDocumentMember(request.member)
                                                                : nullptr;
}

// The types and names of a declared member's arguments for people, one per line after the call
// syntax: "  in  position_mm (mm)  stage position, 0 to 500", "  out z0_x_mm (mm)  waist location
// X".
void WriteSignature(const InterfaceMember& m, std::ostream& err)
{
    err << "usage: zeltool call " << CallSyntax(m) << "\n";
    for (const InterfaceArgument& a : m.arguments) {
        std::string unit = a.unit;
        // An argument whose unit depends on the mode shows both, as in "mm in the ISO mode, µm in
        // the Rayleigh mode".
        if (!a.rayleighUnit.empty()) {
            unit = a.unit + " in the ISO mode, " + a.rayleighUnit + " in the Rayleigh mode";
        }
        err << "  " << ((a.type & VT_BYREF) != 0 ? "out " : "in  ") << a.name
            << (unit.empty() ? "" : " (" + unit + ")") << "  " << a.note << "\n";
    }
    err << "  " << m.summary << "\n";
}

// The document's message log, one message a line; empty when it holds none.
std::vector<std::string> ReadMessageLog(const COleDispatchDriver& driver)
{
    // Splits the log at each "--" that ends a line and trims trailing newlines and spaces.
    // "first\n--\nsecond\n--\n" gives "first" and "second"; text after the last separator counts
    // as a message, and empty ones are dropped.
    std::vector<std::string> messages;
    try {
        const DISPID dispid = driver.GetIDOfName("GetLastMsgboxString");
        const std::string log = driver.InvokeHelper(dispid, DISPATCH_METHOD, VT_BSTR).GetBstr();
        std::size_t start = 0;
        while (start < log.size()) {
            std::size_t end = log.find("--\n", start);
            std::string message = log.substr(start, end == std::string::npos ? end : end - start);
            while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
                message.pop_back();
            }
            if (!message.empty()) {
                messages.push_back(message);
            }
            start = end == std::string::npos ? log.size() : end + 3;
        }
    } catch (const COleException&) {
    }
    return messages;
}

// Lets the driver's COleException through; the callers catch it, each with its own fallback.
long CallLong(const COleDispatchDriver& driver, const char* member)
{
    return driver.InvokeHelper(driver.GetIDOfName(member), DISPATCH_METHOD, VT_I4).GetI4();
}

// What Zel.Document's state says before a call that may be ignored without a word.
struct DocumentBefore {
    long mode = 0;
    // -1 means the count was not read. It equals no real count, so ChangedNothing cannot then take
    // an AddPosition for ignored.
    long positions = -1;
    Variant property; // a property's value before --set
};

// Has to run before the member is invoked. Apart from the mode it reads only what ChangedNothing
// compares for this request, and a value that cannot be read keeps its default so that the call
// itself still goes ahead.
DocumentBefore ReadBefore(const COleDispatchDriver& driver, const CallRequest& request)
{
    DocumentBefore before;
    before.mode = ReadMode(driver);
    try {
        if (AutomationNamesEqual(request.member, "AddPosition")) {
            before.positions = CallLong(driver, "GetNumPositions");
        }
        if (request.kind == CallKind::Set) {
            before.property = driver.GetProperty(driver.GetIDOfName(request.member), VT_VARIANT);
        }
    } catch (const COleException&) {
    }
    return before;
}

std::string ModeText(long mode)
{
    return mode == kModeIso         ? "the ISO mode (Mode 2)"
           : mode == kModeRayleigh  ? "the Rayleigh mode (Mode 3)"
           : mode == kModeAlignment ? "the Alignment mode (Mode 1)"
                                    : "Mode " + std::to_string(mode);
}

// The reason a member of Zel.Document refuses to work in the document's mode; empty when the
// mode is not the reason. Such a call leaves the message log as the last call left it.
std::string ModeRefusal(const CallRequest& request, const DocumentBefore& before)
{
    const auto is = [&](const char* name) { return AutomationNamesEqual(request.member, name); };
    const std::string now = "; the document is in " + ModeText(before.mode);
    if (is("Measure") && before.mode != kModeIso && before.mode != kModeRayleigh) {
        return "Measure runs in the ISO mode (Mode 2) or the Rayleigh mode (Mode 3)" + now;
    }
    if ((is("MeasureSweep") || is("AddPosition") || is("DeleteAllPositions") || is("GetPosAt")) &&
        before.mode != kModeIso) {
        return request.member + " works in the ISO mode (Mode 2) only" + now;
    }
    return {};
}

// Why a call of Zel.Document failed or changed nothing, as far as the document's state tells;
// empty when it does not.
std::string ExplainFromState(const COleDispatchDriver& driver, const CallRequest& request,
                             const CallArguments& arguments, const DocumentBefore& before)
{
    const auto is = [&](const char* name) { return AutomationNamesEqual(request.member, name); };
    // The mode is tested first, so an AddPosition of 600 in Mode 3 is put down to the mode and not
    // to the range.
    if (std::string refusal = ModeRefusal(request, before); !refusal.empty()) {
        return refusal;
    }
    if (is("AddPosition") && !arguments.Values().empty()) {
        const float mm = arguments.Values()[0].ConvertedTo(VT_R4).GetR4();
        // Both ends are allowed. Written as a negated range so that NaN, for which every
        // comparison is false, is reported as out of range as well.
        if (!(mm >= 0.0f && mm <= 500.0f)) {
            return "stage positions are 0 to 500 mm";
        }
        return "the location list did not take it";
    }
    if (is("GetPosAt")) {
        try {
            // With three locations, index 5 gives "no location 5: there are 3 (from index 0)".
            // at() throws when the call had no argument, and then no reason is given.
            return "no location " + FormatValue(arguments.Values().at(0)) + ": there are " +
                   std::to_string(CallLong(driver, "GetNumPositions")) + " (from index 0)";
        } catch (const std::exception&) {
            return {};
        }
    }
    if (is("GetParams")) {
        return "no results to give: GetParams gives the results of a successful Measure once";
    }
    if (is("SetLaserProperties")) {
        return "the set-up is taken only while the profiler is connected (InitializeOrbelant)";
    }
    return {};
}

// A call of Zel.Document that the document ignores without a word: an AddPosition that added no
// location, a property that kept its value, a laser set-up that was not taken.
bool ChangedNothing(const COleDispatchDriver& driver, const CallRequest& request,
                    const CallArguments& arguments, const Variant& putValue,
                    const DocumentBefore& before)
{
    try {
        if (request.kind == CallKind::Set) {
            // The requested value is converted to the property's own type before comparing, so
            // text or a wider number can still match. The set counts as ignored only if the
            // property differs from the request and also equals its old value: setting Mode to 2
            // when it is 2 is a success, and a value the server adjusted to something new is not
            // called ignored.
            const Variant after =
                driver.GetProperty(driver.GetIDOfName(request.member), VT_VARIANT);
            Variant wanted;
            return Succeeded(putValue.ChangeType(after.vt(), wanted)) && !(after == wanted) &&
                   after == before.property;
        }
        if (AutomationNamesEqual(request.member, "AddPosition")) {
            return CallLong(driver, "GetNumPositions") == before.positions;
        }
        if (AutomationNamesEqual(request.member, "DeleteAllPositions")) {
            // Decided by the mode alone, because the count cannot tell: an empty list holds 0
            // locations whether or not the call was carried out.
            return before.mode != kModeIso;
        }
        if (AutomationNamesEqual(request.member, "SetLaserProperties") &&
            !arguments.Values().empty()) {
            CallArguments read;
            std::string ignored;
            // Seven references that receive the current properties; the call writes through them
            // and Outputs gives the values back.
            read.Parse({"*r4", "*r4", "*r4", "*r4", "*bool", "*r4", "*r4"}, ignored);
            driver.InvokeHelper(driver.GetIDOfName("GetLaserProperties"), DISPATCH_METHOD, VT_EMPTY,
                                read.Values());
            // Looks at the first value only. Both sides are floats, since 0.1 given as r8 would
            // differ from the 0.1 the document keeps as r4.
            return read.Outputs()[0].GetR4() != arguments.Values()[0].ConvertedTo(VT_R4).GetR4();
        }
    } catch (const COleException&) {
    }
    // Members without a check above, and checks that could not be made, count as having worked.
    return false;
}

// Says on `err` what the message log holds about a call that failed or changed nothing, or else
// the reason the document's state gives.
void ExplainOutcome(const COleDispatchDriver& driver, const CallRequest& request,
                    const CallArguments& arguments, const DocumentBefore& before,
                    const std::string& what, std::ostream& err)
{
    // Builds one line from the parts, such as "zeltool call: AddPosition: ignored r4:600: stage
    // positions are 0 to 500 mm", followed by the log messages, indented, one to a line.
    err << "zeltool call: " << request.member << ": " << what;
    // The log is the call's own only where the member got as far as its work: not for a
    // property, a refusal for the mode, or the members that answer from the record.
    const auto is = [&](const char* name) { return AutomationNamesEqual(request.member, name); };
    const bool ownLog = request.kind == CallKind::Method && ModeRefusal(request, before).empty() &&
                        !is("GetParams") && !is("GetPosAt") && !is("SetLaserProperties");
    const std::vector<std::string> log =
        ownLog ? ReadMessageLog(driver) : std::vector<std::string>{};
    const std::string reason = ExplainFromState(driver, request, arguments, before);
    if (!reason.empty()) {
        err << ": " << reason;
    }
    err << "\n";
    for (const std::string& message : log) {
        err << "  message log: " << message << "\n";
    }
}

// A Zel.Document member whose first argument names a file (OpenFile, SaveFile, SaveReport) names
// it in the caller's folder, which is not the server's: a relative path goes out made absolute.
// Other arguments are left as they are.
void MakeFileArgumentAbsolute(CallRequest& request)
{
    const InterfaceMember* declared = DeclaredMember(request);
    if (declared == nullptr || !declared->takesPath || request.kind != CallKind::Method ||
        request.arguments.empty()) {
        return;
    }
    CallArguments first;
    std::string ignored;
    // Parsed on its own to learn its type. An argument that does not parse is left as typed, so
    // that the full parse in RunCallCommand reports it.
    if (!first.Parse({request.arguments[0]}, ignored) || first.Values()[0].vt() != VT_BSTR) {
        return;
    }
    const std::string path = first.Values()[0].GetBstr();
    if (path.empty() || path.front() == '/') {
        return;
    }
    std::string folder(4096, '\0');
    // If the folder cannot be read the path goes out as it was typed.
    if (::getcwd(folder.data(), folder.size()) == nullptr) {
        return;
    }
    // The buffer was filled with zeros, so the first one marks the end of what getcwd wrote.
    folder.resize(folder.find('\0'));
    // In /data, "run1.zel" becomes "str:/data/run1.zel". The prefix keeps the result text whatever
    // it looks like, and the root folder gets no second slash.
    request.arguments[0] = "str:" + folder + (folder == "/" ? "" : "/") + path;
}

} // namespace

// Errors in the words themselves are reported before the dispatch object is created, so they start
// no server. Whether the member exists, and whether it is a property, can only be found out from
// the server.
int RunCallCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    CallRequest request;
    std::string problem;
    if (!ParseCallRequest(args, request, problem)) {
        return Usage(err, problem);
    }
    if (request.help) {
        out << kUsage << "\n" << kHelp;
        WriteDocumentMembers(out);
        return 0;
    }
    // Rewrites request.arguments, so it has to come before they are parsed.
    MakeFileArgumentAbsolute(request);
    CallArguments arguments;
    if (!arguments.Parse(request.arguments, problem)) {
        return Usage(err, problem);
    }
    Variant putValue;
    if (request.kind == CallKind::Set) {
        CallArguments value;
        if (!value.Parse({request.setValue}, problem) || value.Values()[0].IsByRef()) {
            // `problem` is still empty when the value parsed well but is a reference, which has
            // nothing to read a value from.
            return Usage(err, problem.empty() ? "--set takes a value, not a reference" : problem);
        }
        putValue = value.Values()[0];
    }

    // Declared outside the try block because the handler still uses it to read the message log;
    // its pointer is null there if creation failed.
    COleDispatchDriver driver;
    const InterfaceMember* declared = DeclaredMember(request);
    try {
        // Installed before CreateDispatch, which may start the server, so that the user learns the
        // document is a new, empty one.
        InstallBusActivation([&err](const std::string& progId, int pid) {
            err << "zeltool call: " << progId << " was not running; started it (process " << pid
                << "): a new server with an empty document\n";
        });
        COleException error(S_OK);
        if (!driver.CreateDispatch(request.progId, &error)) {
            err << "zeltool call: cannot create " << request.progId << ": " << error.GetErrorText()
                << "\n";
            return 2;
        }
        if (request.list) {
            const auto members = ReadMemberTable(driver, problem);
            if (!members) {
                err << "zeltool call: " << request.progId << ": " << problem << "\n";
                return 2;
            }
            if (request.json) {
                JsonWriter json(out);
                WriteMemberListJson(*members, json);
                out << "\n";
            } else {
                WriteMemberList(*members, out);
            }
            return 0;
        }
        std::unique_ptr<ProgressLine> progress;
        // isatty asks about descriptor 2, which says something about `err` only when `err` is
        // std::cerr; a caller that passes another stream gets no progress line.
        if (!request.quiet && request.kind == CallKind::Method && &err == &std::cerr &&
            ::isatty(STDERR_FILENO)) {
            progress = std::make_unique<ProgressLine>(request.member, err);
            WatchBusSignals(*driver.m_lpDispatch,
                            [&progress](const BusSignal& signal) { progress->OnSignal(signal); });
        }
        const DISPID dispid = driver.GetIDOfName(request.member);
        if (request.kind != CallKind::Method) {
            // A method read as a property would run; a server without a table is asked as is.
            std::string ignored;
            if (const auto members = ReadMemberTable(driver, ignored)) {
                const ListedMember* member = Find(*members, request.member);
                if (member != nullptr && member->method) {
                    return Usage(err, request.member +
                                          " is a method, not a property: call it without "
                                          "--get / --set");
                }
            }
        }
        // Reading a property has no effect that could be ignored, and GetLastMsgboxString is the
        // very member ReadMessageLog calls, so neither is checked or explained.
        const bool documentCall = declared != nullptr && request.kind != CallKind::Get &&
                                  declared->dispid != DocumentDispid::GetLastMsgboxString;
        const DocumentBefore before = documentCall ? ReadBefore(driver, request) : DocumentBefore{};
        Variant result;
        switch (request.kind) {
        case CallKind::Method:
            // Outputs come back through the references held in `arguments`, which Outputs() reads
            // after the call.
            result = driver.InvokeHelper(dispid, DISPATCH_METHOD, VT_VARIANT, arguments.Values());
            break;
        case CallKind::Get:
            result =
                driver.InvokeHelper(dispid, DISPATCH_PROPERTYGET, VT_VARIANT, arguments.Values());
            break;
        case CallKind::Set:
            // A property put has no result, so `result` stays empty and the text output prints no
            // line for it.
            driver.InvokeHelper(dispid, DISPATCH_PROPERTYPUT, VT_EMPTY, {putValue});
            break;
        }
        // Destroying the object erases the progress line, which has to happen before results are
        // printed to the same terminal.
        progress.reset();
        // A method's FALSE is its failure; a property's FALSE is just its value.
        const bool returnedFalse =
            request.kind == CallKind::Method && result.vt() == VT_BOOL && result.GetBool() == FALSE;
        const std::vector<Variant> outputs = arguments.Outputs();
        std::vector<NamedOutput> names = NameOutputs(request.progId, request.member, 0);
        if (declared != nullptr &&
            std::any_of(declared->arguments.begin(), declared->arguments.end(),
                        [](const InterfaceArgument& a) { return !a.rayleighUnit.empty(); })) {
            // Asks the server for its mode only if a declared argument has a second unit, because
            // only then do the units depend on it.
            names = NameOutputs(request.progId, request.member, ReadMode(driver));
        }
        // With fewer or more references than declared outputs the names cannot be matched to
        // values, so the values are printed bare.
        const bool named = names.size() == outputs.size() && !names.empty();
        // A member whose FALSE is a failure wrote none of its outputs.
        const bool failed = returnedFalse && (declared == nullptr || declared->failsOnFalse);
        if (request.json) {
            JsonWriter json(out);
            json.BeginObject().Key("result");
            // The results member's text is a JSON object of its own.
            if (AutomationNamesEqual(request.member, "GetResults") && result.vt() == VT_BSTR &&
                AutomationNamesEqual(request.progId, "Zel.Document")) {
                // Written without quoting, so the results appear as a nested object; as an
                // ordinary value they would be one escaped string.
                json.Raw(result.GetBstr());
            } else {
                WriteJsonValue(json, result);
            }
            json.Key("out").BeginArray();
            for (const auto& value : outputs) {
                WriteJsonValue(json, value);
            }
            json.EndArray();
            // "out" lists the outputs even after a failure, while "values" and "units" are left
            // out, so their presence tells a reader that the named values were written.
            if (named && !failed) {
                json.Key("values").BeginObject();
                for (std::size_t i = 0; i < outputs.size(); ++i) {
                    json.Key(names[i].name);
                    WriteJsonValue(json, outputs[i]);
                }
                json.EndObject().Key("units").BeginObject();
                for (const NamedOutput& n : names) {
                    json.Key(n.name).String(n.unit);
                }
                json.EndObject();
            }
            json.EndObject();
            out << "\n";
        } else {
            // Methods without a result print no blank line here, so the first line is then the
            // first output.
            if (!result.IsEmpty()) {
                out << FormatValue(result) << "\n";
            }
            if (named) {
                if (!failed) {
                    PrintNamed(names, outputs, out);
                }
            } else {
                for (const auto& value : outputs) {
                    out << FormatValue(value) << "\n";
                }
            }
        }
        if (documentCall && failed) {
            // ChangedNothing makes further calls to the server, so it is asked only when the
            // member did not already report failure.
            ExplainOutcome(driver, request, arguments, before, "returned FALSE", err);
        } else if (documentCall && ChangedNothing(driver, request, arguments, putValue, before)) {
            const std::string value = request.kind == CallKind::Set ? request.setValue
                                      : request.arguments.empty()   ? std::string()
                                                                    : request.arguments[0];
            ExplainOutcome(driver, request, arguments, before,
                           value.empty() ? "ignored" : "ignored " + value, err);
            // The call itself raised no error, but the exit status still has to tell a script that
            // nothing changed.
            return 1;
        }
        return returnedFalse ? 1 : 0;
    } catch (const COleException& e) {
        // `progress` belongs to the try block, so unwinding has already erased its line when this
        // is written.
        err << "zeltool call: " << request.member << ": " << e.GetErrorText() << "\n";
        // A wrong number of arguments is the case where the signature helps, so it is shown
        // whatever error the server gave.
        if (declared != nullptr && request.kind == CallKind::Method &&
            declared->kind == InterfaceMemberKind::Method &&
            declared->arguments.size() != request.arguments.size()) {
            WriteSignature(*declared, err);
        } else if (declared != nullptr && driver.m_lpDispatch != nullptr &&
                   e.m_sc == DISP_E_EXCEPTION && request.kind == CallKind::Method) {
            // The member ran and raised: what it logged on the way is its own.
            for (const std::string& message : ReadMessageLog(driver)) {
                err << "  message log: " << message << "\n";
            }
        }
        return 2;
    }
}

} // namespace zel
