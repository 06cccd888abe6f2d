/*
 * Answers D-Bus calls for a document by turning them into invocations on one DispatchTable, and
 * sends the document's signals. Publish builds the plain interface from the table and gives the
 * server a callback into Impl::Answer, which sorts calls into property, generic dispatch and plain
 * method calls. Each route that runs a member ends in Impl::Invoke, which resets the progress
 * filter and emits RunEnded. AppendValue and ReadValue convert between Variant and bus types on
 * the plain and property routes. EmitStatusText and EmitProgress drop repeats by comparing with
 * the last values kept in Impl.
 */
#include "apps/zel/DocumentBusServer.h"

#include "app/DocumentInterface.h"
#include "platform/automation/OleException.h"
#include "platform/automation/VariantCodec.h"
#include "platform/dbus/BusWire.h"
#include "platform/dbus/DispatchAnswer.h"

#include <cstring>
#include <tuple>

namespace zel {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Converts the value to the requested bus type before appending it, so the bytes match the
// signature whatever type the Variant held. Returns sd-bus's result, negative on failure; a
// conversion that throws COleException is turned into an error reply by Answer.
int AppendValue(sd_bus_message* m, char type, const Variant& value)
{
    switch (type) {
    case 'n': {
        const std::int16_t v = value.ConvertedTo(VT_I2).GetI2();
        return sd_bus_message_append_basic(m, 'n', &v);
    }
    case 'i': {
        const std::int32_t v = value.ConvertedTo(VT_I4).GetI4();
        return sd_bus_message_append_basic(m, 'i', &v);
    }
    case 'u': {
        const std::uint32_t v = value.ConvertedTo(VT_UI4).GetUI4();
        return sd_bus_message_append_basic(m, 'u', &v);
    }
    case 'd': {
        const double v = value.ConvertedTo(VT_R8).GetR8();
        return sd_bus_message_append_basic(m, 'd', &v);
    }
    case 'b': {
        // sd-bus takes a 'b' through a pointer to int, so a C++ bool or a 16-bit automation
        // boolean must not be passed by address here.
        const int v = value.ConvertedTo(VT_BOOL).GetBool() != FALSE;
        return sd_bus_message_append_basic(m, 'b', &v);
    }
    case 's': {
        const std::string v = value.ConvertedTo(VT_BSTR).GetBstr();
        return sd_bus_message_append_basic(m, 's', v.c_str());
    }
    default: {
        // A variant holds the value's own bus type; one without a counterpart goes as "".
        char inner = PlainBusType(value.vt());
        // By-reference and array values are marked 'v' like types without a counterpart, so they
        // too end up as an empty string.
        if (value.IsByRef() || (value.vt() & VT_ARRAY) != 0) {
            inner = 'v';
        }
        // The container's signature must name exactly what is appended next. If inner is 'd', the
        // contents are "d" and the recursive call appends a double; if inner is 'v', the contents
        // are "s" and an empty string follows.
        const char contents[2] = {inner == 'v' ? 's' : inner, '\0'};
        int r = sd_bus_message_open_container(m, 'v', contents);
        if (r < 0) {
            return r;
        }
        // The recursion receives an inner type other than 'v', so the value is not wrapped in a
        // second variant here.
        r = inner == 'v' ? sd_bus_message_append_basic(m, 's', "") : AppendValue(m, inner, value);
        return r < 0 ? r : sd_bus_message_close_container(m);
    }
    }
}

// A property's value as the variant that Get and GetAll carry: its declared type inside.
int AppendPropertyValue(sd_bus_message* m, VARTYPE type, const Variant& value)
{
    // The same character sets the container's signature and selects the conversion, so the two
    // cannot disagree. The declared type decides, not the type the Variant happens to hold. For a
    // declared type that maps to 'v', AppendValue opens a variant of its own inside this one.
    const char contents[2] = {PlainBusType(type), '\0'};
    int r = sd_bus_message_open_container(m, 'v', contents);
    r = r < 0 ? r : AppendValue(m, contents[0], value);
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// False for a bus type that has no automation counterpart here.
bool ReadValue(sd_bus_message* m, Variant& out)
{
    char type = 0;
    const char* contents = nullptr;
    // A result of 0 means that nothing is left to read, so a missing value is reported in the same
    // way as an unsupported one.
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0) {
        return false;
    }
    // sd_bus_message_read_basic writes as many bytes as the type needs through an untyped pointer,
    // so one union serves every basic type read below. A boolean is written as an int, and a
    // string as a pointer into the message, which stays the owner of the text.
    union {
        std::uint8_t y;
        std::int16_t n;
        std::uint16_t q;
        std::int32_t i;
        std::uint32_t u;
        std::int64_t x;
        std::uint64_t t;
        int b;
        double d;
        const char* s;
    } v{};
    switch (type) {
    case 'v': {
        if (sd_bus_message_enter_container(m, 'v', contents) < 0) {
            return false;
        }
        // Recursion unwraps variants of any nesting, so the caller receives the innermost value.
        const bool ok = ReadValue(m, out);
        // The exit is tried even when the inner read failed; both must succeed for the value to
        // count.
        return sd_bus_message_exit_container(m) >= 0 && ok;
    }
    case 'y':
    case 'n':
    case 'q':
    case 'i':
    case 'u':
    case 'x':
    case 't':
    case 'b':
    case 'd':
    case 's':
        if (sd_bus_message_read_basic(m, type, &v) < 0) {
            return false;
        }
        break;
    // Arrays, structs, object paths, signatures and file descriptors end here, so the second
    // switch sees only the basic types listed above.
    default:
        return false;
    }
    switch (type) {
    case 'y':
        // Unsigned types widen to a signed type that holds their whole range: a byte of 200 stays
        // 200 in 16 bits.
        out = Variant(std::int16_t(v.y));
        break;
    case 'n':
        out = Variant(v.n);
        break;
    case 'q':
        // A value of 65535 would turn into -1 in a 16-bit signed integer, so it goes into 32 bits.
        out = Variant(std::int32_t(v.q));
        break;
    case 'i':
        out = Variant(v.i);
        break;
    case 'u':
        out = Variant(v.u);
        break;
    case 'x':
        // 64-bit integers become doubles, which are exact up to 2^53; 9007199254740993 arrives as
        // 9007199254740992.
        out = Variant(double(v.x));
        break;
    case 't':
        out = Variant(double(v.t));
        break;
    case 'b':
        out = Variant::Bool(v.b ? TRUE : FALSE);
        break;
    case 'd':
        out = Variant(v.d);
        break;
    default:
        // Only 's' reaches this branch. The text is copied because v.s points into the message and
        // is not valid after the message is freed.
        out = Variant(std::string(v.s));
        break;
    }
    return true;
}

// Used both to describe a method and to check an incoming call in AnswerPlain, so the signature
// shown to clients is the one enforced.
std::string InSignature(const DispatchMember& m)
{
    return PlainInSignature(m.parameters);
}

std::string OutSignature(const DispatchMember& m)
{
    return PlainOutSignature(m.type, m.parameters);
}

// The plain interface, generated from the member table: a method per method (by-value
// parameters in, the result and then the by-reference outputs out), a property per property,
// and the signals.
void DescribePlainInterface(const DispatchTable& table, BusInterface& into)
{
    for (const DispatchMember& m : table.Members()) {
        if (m.kind == DispatchMemberKind::Property) {
            // The last argument tells whether the property can be written, which follows from the
            // member having a put function.
            into.Property(m.name, std::string(1, PlainBusType(m.type)), static_cast<bool>(m.put));
            continue;
        }
        std::vector<std::string> in;
        std::vector<std::string> out;
        // VT_EMPTY marks a method without a result. AnswerPlain makes the same test before
        // appending one; the two must stay in step, or replies would not match the described
        // signature.
        if (m.type != VT_EMPTY) {
            out.push_back("result");
        }
        // Names are used only when there is one for each parameter. Otherwise the index over all
        // parameters is used: for in, by-reference, in, the inputs are arg0 and arg2 and the
        // output is arg1.
        const bool named = m.parameterNames.size() == m.parameters.size();
        for (std::size_t i = 0; i < m.parameters.size(); ++i) {
            ((m.parameters[i] & VT_BYREF) ? out : in)
                .push_back(named ? m.parameterNames[i] : "arg" + std::to_string(i));
        }
        into.Method(m.name, InSignature(m), OutSignature(m), in, out);
    }
    // These signatures must match the format strings given to sd_bus_message_append where the
    // signals are emitted: "s", "iii" and "b".
    into.Signal(kStatusTextSignal, "s", {"text"});
    into.Signal(kProgressSignal, "iii", {"position", "lower", "upper"});
    into.Signal(kRunEndedSignal, "b", {"result"});
}

// The member name may be null for a message that is not a call or signal, and strcmp must not be
// given null.
bool IsMember(sd_bus_message* call, const char* name)
{
    const char* member = sd_bus_message_get_member(call);
    return member != nullptr && std::strcmp(member, name) == 0;
}

} // namespace

// State behind the server. The server is given raw pointers to both interface descriptions and a
// callback that refers to this object, so all of them must stay in place while it is published.
struct DocumentBusServer::Impl {
    std::shared_ptr<DispatchTable> table;
    BusInterface dispatch{kDispatchInterface};
    std::unique_ptr<BusInterface> plain;
    BusObjectServer server;
    // Dispatch id of Measure in the current table, looked up in Publish; DISPID_UNKNOWN when the
    // table has no such member.
    DISPID measure = DISPID_UNKNOWN;
    std::string lastStatus;
    // Tells "nothing sent yet" from "an empty text was sent"; without it a first status of ""
    // would equal lastStatus and be dropped.
    bool statusSent = false;
    std::tuple<int, int, int> lastProgress{-1, -1, -1};

    // Every call of both forms reaches the table here, so the end of a Measure is seen once.
    HRESULT Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args, Variant* result,
                   ExceptionInfo* info, unsigned* argErr, Variant& kept)
    {
        // Without the reset, a second run over the same range would look like a step back: after
        // (100, 0, 100), the new (0, 0, 100) would be dropped by EmitProgress. Property reads and
        // writes leave the filter alone, as a client may poll them freely.
        if ((flags & DISPATCH_METHOD) != 0) {
            // A run started by this call counts up from its own start.
            lastProgress = {-1, -1, -1};
        }
        // The result always goes into kept, so the outcome of Measure can be read even when the
        // caller passes no result pointer.
        const HRESULT hr = table->Invoke(dispid, flags, args, &kept, info, argErr);
        if (dispid == measure && (flags & DISPATCH_METHOD) != 0 && Succeeded(hr)) {
            int ok = 0;
            try {
                // A result that cannot be converted to a boolean leaves ok at 0, and the signal
                // still goes out, with false. A Measure whose HRESULT is a failure emits no
                // signal; its caller gets the error reply instead.
                ok = kept.ConvertedTo(VT_BOOL).GetBool() != FALSE;
            } catch (const COleException&) {
            }
            server.EmitSignal(kDocumentInterface, kRunEndedSignal, [ok](sd_bus_message* m) {
                return sd_bus_message_append(m, "b", ok);
            });
        }
        if (result) {
            *result = kept;
        }
        return hr;
    }

    void Answer(sd_bus_message* call)
    {
        // The interface is optional in a D-Bus method call, so null is normal here and becomes an
        // empty string.
        const char* interfaceText = sd_bus_message_get_interface(call);
        const std::string interface = interfaceText ? interfaceText : "";
        try {
            if (interface == kPropertiesInterface) {
                AnswerProperty(call);
            } else if (interface == kDispatchInterface ||
                       (interface.empty() &&
                        (IsMember(call, "Invoke") || IsMember(call, "GetIDsOfNames")))) {
                // Without an interface, only the names Invoke and GetIDsOfNames select the generic
                // form; other members are looked up as plain methods. The wrapper is used instead
                // of the table itself so that generic calls also pass through Impl::Invoke.
                Observed observed(*this);
                AnswerDispatchCall(observed, call);
            } else {
                AnswerPlain(call);
            }
        } catch (const COleException& e) {
            // Exceptions are turned into error replies here, so they do not unwind into the server
            // that called back and the client is not left waiting.
            ReplyError(call, DispatchExceptionErrorName(e.m_sc), e.GetErrorText());
        } catch (const std::exception& e) {
            ReplyError(call, DispatchExceptionErrorName(E_FAIL), e.what());
        }
    }

    // The table as the generic interface sees it, with the end of a Measure observed.
    class Observed final : public IDispatch {
    public:
        explicit Observed(Impl& impl) : m_impl(impl) {}
        HRESULT GetIDsOfNames(const std::string& name, DISPID& dispid) override
        {
            return m_impl.table->GetIDsOfNames(name, dispid);
        }
        HRESULT Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args, Variant* result,
                       ExceptionInfo* info, unsigned* argErr) override
        {
            // Only scratch space here: Impl::Invoke copies it to result when the caller asked for
            // one.
            Variant kept;
            return m_impl.Invoke(dispid, flags, args, result, info, argErr, kept);
        }

    private:
        Impl& m_impl;
    };

    void AnswerPlain(sd_bus_message* call)
    {
        const char* name = sd_bus_message_get_member(call);
        const DispatchMember* member = name ? table->FindMember(std::string(name)) : nullptr;
        // Properties share the table with methods, so a property's name called as a method is
        // answered as unknown.
        if (member == nullptr || member->kind != DispatchMemberKind::Method) {
            ReplyError(call, SD_BUS_ERROR_UNKNOWN_METHOD,
                       std::string("No such method: ") + (name ? name : ""));
            return;
        }
        // Calls without an interface did not pass sd-bus's check of the arguments.
        if (!sd_bus_message_has_signature(call, InSignature(*member).c_str())) {
            ReplyInvalidArgs(call, member->name + " takes (" + InSignature(*member) + ")");
            return;
        }
        std::vector<WireValue> wire;
        // Counts only the arguments the client sent, so error texts use the client's numbering:
        // with parameters in, by-reference, in, the last one is reported as argument 2.
        int next = 0;
        for (const VARTYPE parameter : member->parameters) {
            if (parameter & VT_BYREF) {
                const VARTYPE base = parameter & VT_TYPEMASK;
                // An output parameter is not read from the message but still takes its place in
                // the list, so the table sees the full parameter count in declared order. It
                // starts as an empty string or a 32-bit zero.
                wire.push_back({parameter, base == VT_BSTR ? Variant(std::string())
                                                           : Variant(std::int32_t(0))});
                continue;
            }
            WireValue value;
            if (!ReadValue(call, value.value)) {
                ReplyInvalidArgs(call, "argument " + std::to_string(next + 1) + " of " +
                                           member->name + " has an unsupported type");
                return;
            }
            value.vt = value.value.vt();
            wire.push_back(std::move(value));
            ++next;
        }
        // Holds the values behind the by-reference arguments, so it must outlive the Invoke below;
        // the outputs are taken from it only after that call has succeeded.
        ReferenceSlots references(std::move(wire));
        Variant result;
        ExceptionInfo info;
        unsigned argErr = 0;
        // The result variable is passed as kept, so it is filled directly and no separate result
        // pointer is needed.
        const HRESULT hr = Invoke(member->dispid, DISPATCH_METHOD, references.Arguments(), nullptr,
                                  &info, &argErr, result);
        if (Failed(hr)) {
            Failure(call, hr, info, member->name);
            return;
        }
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_return(call, &raw) < 0) {
            return;
        }
        SdMessagePtr reply(raw);
        int r = 0;
        if (member->type != VT_EMPTY) {
            r = AppendValue(raw, PlainBusType(member->type), result);
        }
        // Outputs follow the result in parameter order, the order in which DescribePlainInterface
        // lists them. After a failed append r stays negative and the remaining outputs are
        // skipped.
        std::size_t output = 0;
        const std::vector<Variant> outputs = references.TakeOutputs();
        for (const VARTYPE parameter : member->parameters) {
            if ((parameter & VT_BYREF) != 0 && r >= 0 && output < outputs.size()) {
                r = AppendValue(raw, PlainBusType(parameter), outputs[output++]);
            }
        }
        if (r < 0) {
            // The half-built reply has not been sent, so the error is the only answer to the call.
            ReplyError(call, SD_BUS_ERROR_FAILED,
                       "the reply of " + member->name + " cannot be built");
            return;
        }
        // With a null bus, sd-bus sends the message on the connection it belongs to, so the reply
        // returns on the one the call came from.
        sd_bus_send(nullptr, raw, nullptr);
    }

    void AnswerProperty(sd_bus_message* call)
    {
        const char* interface = nullptr;
        // The arguments of Get, Set and GetAll all start with an interface name; reading it moves
        // the message on to the property's name.
        if (sd_bus_message_read(call, "s", &interface) < 0) {
            ReplyInvalidArgs(call, "the interface is needed");
            return;
        }
        if (IsMember(call, "GetAll")) {
            sd_bus_message* raw = nullptr;
            if (sd_bus_message_new_method_return(call, &raw) < 0) {
                return;
            }
            SdMessagePtr reply(raw);
            int r = sd_bus_message_open_container(raw, 'a', "{sv}");
            for (const DispatchMember& m : table->Members()) {
                // Properties without a getter are left out, and after a failed append the rest are
                // skipped, as the message can no longer be completed.
                if (m.kind != DispatchMemberKind::Property || !m.get || r < 0) {
                    continue;
                }
                Variant value;
                ExceptionInfo info;
                unsigned argErr = 0;
                // The value is fetched before the dictionary entry is opened, so a property whose
                // getter fails is simply missing from the answer and leaves no half-written entry.
                if (Failed(Invoke(m.dispid, DISPATCH_PROPERTYGET, {}, nullptr, &info, &argErr,
                                  value))) {
                    continue;
                }
                r = sd_bus_message_open_container(raw, 'e', "sv");
                r = r < 0 ? r : sd_bus_message_append_basic(raw, 's', m.name.c_str());
                r = r < 0 ? r : AppendPropertyValue(raw, m.type, value);
                r = r < 0 ? r : sd_bus_message_close_container(raw);
            }
            r = r < 0 ? r : sd_bus_message_close_container(raw);
            if (r < 0) {
                ReplyError(call, SD_BUS_ERROR_FAILED, "the properties cannot be sent");
                return;
            }
            sd_bus_send(nullptr, raw, nullptr);
            return;
        }
        const char* name = nullptr;
        if (sd_bus_message_read(call, "s", &name) < 0) {
            ReplyInvalidArgs(call, "the interface and the property's name are needed");
            return;
        }
        const DispatchMember* member = table->FindMember(std::string(name));
        if (member == nullptr || member->kind != DispatchMemberKind::Property) {
            ReplyInvalidArgs(call, std::string("no property ") + name);
            return;
        }
        ExceptionInfo info;
        unsigned argErr = 0;
        if (IsMember(call, "Get")) {
            Variant value;
            const HRESULT hr =
                Invoke(member->dispid, DISPATCH_PROPERTYGET, {}, nullptr, &info, &argErr, value);
            if (Failed(hr)) {
                Failure(call, hr, info, member->name);
                return;
            }
            sd_bus_message* raw = nullptr;
            if (sd_bus_message_new_method_return(call, &raw) < 0) {
                return;
            }
            SdMessagePtr reply(raw);
            if (AppendPropertyValue(raw, member->type, value) >= 0) {
                sd_bus_send(nullptr, raw, nullptr);
            }
            return;
        }
        if (IsMember(call, "Set")) {
            Variant value;
            // Set carries its value in a variant, which ReadValue unwraps. The type is not
            // compared with the declared one here: the table receives it as it came, and a failing
            // HRESULT goes to Failure.
            if (!ReadValue(call, value)) {
                ReplyInvalidArgs(call, "the value of " + member->name + " has an unsupported type");
                return;
            }
            Variant ignored;
            const HRESULT hr = Invoke(member->dispid, DISPATCH_PROPERTYPUT, {value}, nullptr, &info,
                                      &argErr, ignored);
            if (Failed(hr)) {
                Failure(call, hr, info, member->name);
                return;
            }
            sd_bus_reply_method_return(call, "");
            return;
        }
        ReplyError(call, SD_BUS_ERROR_UNKNOWN_METHOD, "No such method of the properties");
    }

    // Chooses the error reply for a failed HRESULT. The exception details are used only for
    // DISP_E_EXCEPTION; codes that concern the arguments become an invalid-arguments error naming
    // the member, and others are named after the HRESULT itself.
    static void Failure(sd_bus_message* call, HRESULT hr, const ExceptionInfo& info,
                        const std::string& name)
    {
        if (hr == DISP_E_EXCEPTION) {
            ReplyError(call, DispatchExceptionErrorName(info.scode), info.description);
            return;
        }
        if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND ||
            hr == DISP_E_OVERFLOW) {
            ReplyInvalidArgs(call, name + ": " + COleException(hr).GetErrorText());
            return;
        }
        ReplyError(call, DispatchExceptionErrorName(hr), COleException(hr).GetErrorText());
    }
};

DocumentBusServer::DocumentBusServer() : m_impl(std::make_unique<Impl>())
{
    // The generic interface is the same for every table, so it is described once here; the plain
    // one is rebuilt in each Publish.
    DescribeDispatchInterface(m_impl->dispatch);
}

DocumentBusServer::~DocumentBusServer()
{
    // Ends publication while the whole Impl still exists, because the server's callback refers to
    // it.
    Unpublish();
}

bool DocumentBusServer::Publish(std::shared_ptr<DispatchTable> object, const std::string& busName,
                                const std::string& objectPath, std::string& error)
{
    // Must come before table and plain are replaced, as the server may still point to the old
    // description. It also means that a call with a null object leaves the server unpublished.
    Unpublish();
    if (!object) {
        error = "no object to publish";
        return false;
    }
    Impl& impl = *m_impl;
    impl.table = std::move(object);
    impl.plain = std::make_unique<BusInterface>(kDocumentInterface);
    DescribePlainInterface(*impl.table, *impl.plain);
    const DispatchMember* measure = impl.table->FindMember(std::string("Measure"));
    impl.measure = measure ? measure->dispid : DISPID_UNKNOWN;
    if (!impl.server.Publish(
            busName, objectPath, {&impl.dispatch, impl.plain.get()},
            [&impl](sd_bus_message* call) { impl.Answer(call); }, BusServerOptions{}, error)) {
        // The conflict is recognised by its wording in the transport's error text, so a change of
        // that text would let the original message through. Other errors are passed on as they
        // are.
        if (error.find("already owned") != std::string::npos) {
            error = "the bus name " + busName + " is owned by another process";
        }
        return false;
    }
    return true;
}

void DocumentBusServer::Unpublish()
{
    m_impl->server.Unpublish();
}

void DocumentBusServer::SetClientHandlers(std::function<void()> arrived, std::function<void()> gone)
{
    m_impl->server.SetClientHandlers(std::move(arrived), std::move(gone));
}

std::size_t DocumentBusServer::ClientCount() const
{
    return m_impl->server.ClientCount();
}

void DocumentBusServer::HoldCalls(bool hold)
{
    m_impl->server.HoldCalls(hold);
}

void DocumentBusServer::EmitStatusText(const std::string& text)
{
    Impl& impl = *m_impl;
    // Only a text equal to the one just before is dropped: "A", "B", "A" gives three signals.
    if (impl.statusSent && impl.lastStatus == text) {
        return;
    }
    impl.statusSent = true;
    impl.lastStatus = text;
    impl.server.EmitSignal(kDocumentInterface, kStatusTextSignal, [&text](sd_bus_message* m) {
        return sd_bus_message_append(m, "s", text.c_str());
    });
}

void DocumentBusServer::EmitProgress(int position, int lower, int upper)
{
    Impl& impl = *m_impl;
    const std::tuple<int, int, int> now{position, lower, upper};
    // The form's bar starts over past its end and is set back once the run is over; a client
    // counts up to the total and stops there, so a step back within the same range is not sent.
    const auto& [lastPosition, lastLower, lastUpper] = impl.lastProgress;
    // After (30, 0, 100), a step to (40, 0, 100) is sent and one to (0, 0, 100) is not, while (0,
    // 0, 50) is sent because the range changed.
    if (now == impl.lastProgress ||
        (lower == lastLower && upper == lastUpper && position < lastPosition)) {
        return;
    }
    // The names bound above refer to the fields of lastProgress itself, so the comparison has to
    // be finished before this assignment.
    impl.lastProgress = now;
    impl.server.EmitSignal(kDocumentInterface, kProgressSignal, [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "iii", position, lower, upper);
    });
}

} // namespace zel
