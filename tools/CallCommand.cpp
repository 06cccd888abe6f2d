#include "tools/CallCommand.h"

#include "platform/automation/DispatchDriver.h"
#include "platform/automation/SafeArray.h"
#include "platform/dbus/BusDispatchClient.h"
#include "tools/JsonWriter.h"
#include "tools/call/CallArguments.h"

namespace zel {

namespace {

constexpr const char* kUsage =
    "usage: zeltool call [--progid ID] [--json] [--get | --set VALUE] MEMBER [ARGS...]\n"
    "  ARGS: i2:N i4:N ui4:N r4:X r8:X bool:0|1 str:TEXT, untyped numbers and text,\n"
    "        references *i2 *i4 *ui4 *r4 *r8 *bool *str *variant (*TYPE:VALUE sets the\n"
    "        initial value)\n";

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
    CallArguments arguments;
    if (!arguments.Parse(request.arguments, problem)) {
        return Usage(err, problem);
    }
    Variant putValue;
    if (request.kind == CallKind::Set) {
        CallArguments value;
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
            driver.InvokeHelper(dispid, DISPATCH_PROPERTYPUT, VT_EMPTY, {putValue});
            break;
        }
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
