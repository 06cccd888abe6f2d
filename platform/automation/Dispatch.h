#pragma once
// The late-bound object interface: look a member's dispatch identifier up by name, then invoke
// it as a method, a property get or a property put with a list of variant arguments. Objects
// are shared through std::shared_ptr; the last owner releases the object.
#include "platform/automation/AutomationTypes.h"
#include "platform/automation/Variant.h"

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
};

} // namespace zel
