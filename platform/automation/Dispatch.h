#pragma once
// The late-bound object interface: look a member's dispatch identifier up by name, then invoke
// it as a method, a property get or a property put with a list of variant arguments. Objects
// are shared through std::shared_ptr; the last owner releases the object.
#include "platform/automation/AutomationTypes.h"
#include "platform/automation/Variant.h"

#include <chrono>
#include <string>
#include <vector>

namespace zel {

// What a server reports with DISP_E_EXCEPTION.
struct ExceptionInfo {
    WORD wCode = 0;
    SCODE scode = 0;
    std::string source;
    std::string description;
};

class IDispatch {
public:
    virtual ~IDispatch() = default;

    // Names compare case-insensitively. DISP_E_UNKNOWNNAME (with DISPID_UNKNOWN) when the
    // object has no member of that name.
    virtual HRESULT GetIDsOfNames(const std::string& name, DISPID& dispid) = 0;

    // `args` are in natural order, first parameter first; references among them are written
    // through. `result` and the two reports may be null. Failures: DISP_E_MEMBERNOTFOUND,
    // DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH and DISP_E_PARAMNOTFOUND (with the index of
    // the argument in `argErr`), DISP_E_EXCEPTION (with the server's report in `excepInfo`),
    // and the transport's failures for a remote object.
    virtual HRESULT Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args,
                           Variant* result, ExceptionInfo* excepInfo, unsigned* argErr) = 0;

    // Whether the object is still the one that was bound, as far as can be told without a call:
    // false once a remote object's server has ended or left (its connection closed, its bus
    // name gone or owned by another process). An in-process object is always there.
    virtual bool IsConnected() { return true; }

    // The longest each following call waits for its answer; zero (the default) waits as long
    // as the call takes. A call that is not answered in time fails with DISP_E_EXCEPTION and
    // RPC_E_TIMEOUT, with a text that gives the time; its late answer is dropped. An
    // in-process object answers before it returns and ignores the limit.
    virtual void SetCallTimeLimit(std::chrono::milliseconds limit) { (void)limit; }
};

} // namespace zel
