/*
 * Turns the words of a command line into one automation call and prints what comes back. All words
 * are parsed first, so a usage error is reported before any server is started. The member name is
 * then resolved to an id, the call is made with the parsed arguments, and the by-reference outputs
 * are read from those same arguments afterwards. During a method call, bus signals may drive a
 * progress line on the terminal, which is erased before results or errors are printed.
 */
#include "tools/CallCommand.h"

#include "platform/automation/DispatchDriver.h"
#include "platform/automation/SafeArray.h"
#include "platform/dbus/BusDispatchClient.h"
#include "tools/JsonWriter.h"
#include "tools/call/CallArguments.h"

#include <iostream>
#include <unistd.h>

namespace zel {

namespace {

constexpr const char* kUsage =
    "usage: zeltool call [--progid ID] [--json] [--quiet] [--get | --set VALUE] MEMBER [ARGS...]\n"
    "  ARGS: i2:N i4:N ui4:N r4:X r8:X bool:0|1 str:TEXT, untyped numbers and text,\n"
    "        references *i2 *i4 *ui4 *r4 *r8 *bool *str *variant (*TYPE:VALUE sets the\n"
    "        initial value)\n";

// The line on a terminal's standard error that shows how a call is getting on, from the
// server's signals (the document's status text and the run's progress).
class ProgressLine {
public:
    ProgressLine(std::string member, std::ostream& err) : m_member(std::move(member)), m_err(err) {}
    // Also runs when the call throws: unwinding destroys the object before the catch block prints,
    // so the error text starts on an empty line.
    ~ProgressLine() { Clear(); }

    // Each signal carries only part of the line, so the other part comes from the members: a new
    // position is drawn with the last status text, and the reverse. Signals with another name or
    // argument count draw nothing.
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
            // Erases the line but keeps the stored status and position.
            Clear();
            return;
        } else {
            return;
        }
        const std::string line =
            FormatProgressLine(m_member, m_position, m_lower, m_upper, m_status);
        // The carriage return overwrites the old text in place and the escape sequence erases what
        // a longer previous line left behind. The flush is needed because no newline is written.
        m_err << "\r" << line << "\x1b[K" << std::flush;
        m_shown = true;
    }

private:
    void Clear()
    {
        // Writes no escape codes when no line is on screen, so a second call has no effect.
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

int Usage(std::ostream& err, const std::string& problem)
{
    err << "zeltool call: " << problem << "\n" << kUsage;
    return 2;
}

} // namespace

int RunCallCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    CallRequest request;
    std::string problem;
    if (!ParseCallRequest(args, request, problem)) {
        return Usage(err, problem);
    }
    // Must live until the results are printed, since Outputs() reads the references after the
    // call.
    CallArguments arguments;
    if (!arguments.Parse(request.arguments, problem)) {
        return Usage(err, problem);
    }
    Variant putValue;
    if (request.kind == CallKind::Set) {
        CallArguments value;
        // Reuses the argument parser, so --set accepts the same type prefixes. A reference such as
        // *i4:5 parses without a problem text, which is why the message is chosen by whether that
        // text is empty.
        if (!value.Parse({request.setValue}, problem) || value.Values()[0].IsByRef()) {
            return Usage(err, problem.empty() ? "--set takes a value, not a reference" : problem);
        }
        putValue = value.Values()[0];
    }

    try {
        InstallBusActivation();
        COleDispatchDriver driver;
        COleException error(S_OK);
        if (!driver.CreateDispatch(request.progId, &error)) {
            err << "zeltool call: cannot create " << request.progId << ": " << error.GetErrorText()
                << "\n";
            return 1;
        }
        std::unique_ptr<ProgressLine> progress;
        // isatty tests the process's descriptor, not the stream passed in. Comparing the addresses
        // keeps escape codes out of any other stream a caller supplies.
        if (!request.quiet && request.kind == CallKind::Method && &err == &std::cerr &&
            ::isatty(STDERR_FILENO)) {
            progress = std::make_unique<ProgressLine>(request.member, err);
            WatchBusSignals(*driver.m_lpDispatch,
                            [&progress](const BusSignal& signal) { progress->OnSignal(signal); });
        }
        const DISPID dispid = driver.GetIDOfName(request.member);
        Variant result;
        switch (request.kind) {
        case CallKind::Method:
            result = driver.InvokeHelper(dispid, DISPATCH_METHOD, VT_VARIANT, arguments.Values());
            break;
        case CallKind::Get:
            result =
                driver.InvokeHelper(dispid, DISPATCH_PROPERTYGET, VT_VARIANT, arguments.Values());
            break;
        case CallKind::Set:
            // Leaves result empty, so plain output prints no result line for a property put.
            driver.InvokeHelper(dispid, DISPATCH_PROPERTYPUT, VT_EMPTY, {putValue});
            break;
        }
        // Erased before printing, because standard output may go to the same terminal.
        progress.reset();
        const std::vector<Variant> outputs = arguments.Outputs();
        if (request.json) {
            JsonWriter json(out);
            json.BeginObject().Key("result");
            WriteJsonValue(json, result);
            json.Key("out").BeginArray();
            for (const auto& value : outputs) {
                WriteJsonValue(json, value);
            }
            json.EndArray().EndObject();
            out << "\n";
        } else {
            if (!result.IsEmpty()) {
                out << FormatValue(result) << "\n";
            }
            for (const auto& value : outputs) {
                out << FormatValue(value) << "\n";
            }
        }
        return 0;
    } catch (const COleException& e) {
        err << "zeltool call: " << request.member << ": " << e.GetErrorText() << "\n";
        return 1;
    }
}

} // namespace zel
