/*
 * Answers name look-ups and invocations that arrive as bus messages by calling an IDispatch object
 * and sending its result back. AnswerDispatchCall picks the member and checks the signature;
 * AnswerInvoke decodes the arguments, makes the call and encodes the return value together with
 * the by-reference outputs. An ordinary failure travels as an HRESULT inside a normal reply, while
 * a server exception becomes a bus error whose name carries the status code.
 */
#include "platform/dbus/DispatchAnswer.h"

#include "platform/automation/OleException.h"
#include "platform/automation/VariantCodec.h"
#include "platform/dbus/BusObjectServer.h"
#include "platform/dbus/BusWire.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace zel {

std::string DispatchExceptionErrorName(SCODE scode)
{
    // The cast makes a negative code print as plain hexadecimal: 0x80020009 gives ".E80020009", 10
    // characters and the terminator.
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".E%08X", static_cast<unsigned>(scode));
    return std::string(kDispatchExceptionError) + suffix;
}

void DescribeDispatchInterface(BusInterface& into)
{
    into.Method("GetIDsOfNames", "s", "ii", {"name"}, {"hresult", "dispid"});
    into.Method("Invoke", "iqay", "iuay", {"dispid", "flags", "args"},
                {"hresult", "argErr", "values"});
    into.Method(kPeerAddressMember, "", "s", {}, {"address"},
                BusObjectServer::PeerAddressHandler());
}

namespace {

void AnswerInvoke(IDispatch& object, sd_bus_message* call)
{
    std::int32_t dispid = 0;
    std::uint16_t flags = 0;
    const void* bytes = nullptr;
    std::size_t size = 0;
    // The byte array is not copied; `bytes` points into `call` and is good only as long as that
    // message lives.
    if (sd_bus_message_read(call, "iq", &dispid, &flags) < 0 ||
        sd_bus_message_read_array(call, 'y', &bytes, &size) < 0) {
        ReplyInvalidArgs(call, "Invoke takes (iqay)");
        return;
    }
    std::vector<WireValue> wire;
    std::string error;
    if (!DecodeVariants(static_cast<const std::uint8_t*>(bytes), size, wire, error)) {
        ReplyInvalidArgs(call, "Invoke arguments: " + error);
        return;
    }
    try {
        ReferenceSlots references(std::move(wire));
        Variant result;
        ExceptionInfo info;
        unsigned argErr = 0;
        const HRESULT hr =
            object.Invoke(dispid, flags, references.Arguments(), &result, &info, &argErr);
        // Only this result becomes a bus error. Other failures fall through to a normal reply, so
        // the client still gets hr and argErr.
        if (hr == DISP_E_EXCEPTION) {
            ReplyError(call, DispatchExceptionErrorName(info.scode), info.description);
            return;
        }
        // Taken only after Invoke has returned: the buffer is shared by the whole thread, and a
        // call made inside Invoke could use it as well.
        ScratchBytes out;
        if (Succeeded(hr)) {
            std::vector<Variant> values = references.TakeOutputs();
            // The return value goes first, so a call with two outputs sends three values in the
            // order result, output, output.
            values.insert(values.begin(), std::move(result));
            EncodeVariants(values, *out);
        } else {
            // The list is encoded even when empty, as the reply's signature has a byte array in
            // every case.
            EncodeVariants({}, *out);
        }
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_return(call, &raw) < 0) {
            return;
        }
        SdMessagePtr reply(raw);
        if (sd_bus_message_append(raw, "iu", std::int32_t(hr), std::uint32_t(argErr)) < 0 ||
            sd_bus_message_append_array(raw, 'y', out->data(), out->size()) < 0) {
            ReplyError(call, SD_BUS_ERROR_NO_MEMORY, "the reply cannot be built");
            return;
        }
        sd_bus_send(nullptr, raw, nullptr);
    } catch (const COleException& e) {
        ReplyError(call, DispatchExceptionErrorName(e.m_sc), e.GetErrorText());
    } catch (const std::exception& e) {
        // A standard exception has no status code of its own, so it goes out as E_FAIL,
        // ".E80004005".
        ReplyError(call, DispatchExceptionErrorName(E_FAIL), e.what());
    }
}

} // namespace

void AnswerDispatchCall(IDispatch& object, sd_bus_message* call)
{
    const char* member = sd_bus_message_get_member(call);
    if (member != nullptr && std::strcmp(member, "GetIDsOfNames") == 0) {
        const char* name = nullptr;
        if (!sd_bus_message_has_signature(call, "s") || sd_bus_message_read(call, "s", &name) < 0) {
            ReplyInvalidArgs(call, "GetIDsOfNames takes (s)");
            return;
        }
        // What the client receives if the object leaves the id unset.
        DISPID dispid = DISPID_UNKNOWN;
        const HRESULT hr = object.GetIDsOfNames(name, dispid);
        sd_bus_reply_method_return(call, "ii", std::int32_t(hr), std::int32_t(dispid));
        return;
    }
    // Any member other than GetIDsOfNames is treated as Invoke, so the caller must route only
    // these two here.
    if (!sd_bus_message_has_signature(call, "iqay")) {
        const char* signature = sd_bus_message_get_signature(call, 1);
        ReplyInvalidArgs(call, std::string("Invoke takes (iqay), not (") +
                                   (signature ? signature : "") + ")");
        return;
    }
    AnswerInvoke(object, call);
}

} // namespace zel
