#pragma once
// The client side of an automation object: creates or attaches the object, releases it, and
// invokes its members by dispatch identifier with typed results. Failures are raised as
// COleException, and a server's exception as COleDispatchException. Relies on the class
// factories for creation by ProgID.
#include "platform/automation/ClassFactories.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/OleException.h"

#include <memory>
#include <string>
#include <vector>

namespace zel {

class COleDispatchDriver {
public:
    COleDispatchDriver() = default;
    explicit COleDispatchDriver(std::shared_ptr<IDispatch> dispatch, bool autoRelease = true);
    // Releases the object when the release flag is set.
    ~COleDispatchDriver();
    COleDispatchDriver(const COleDispatchDriver&) = delete;
    COleDispatchDriver& operator=(const COleDispatchDriver&) = delete;

    // Creates the object registered under `progId` and attaches it (releasing any previous
    // one); `how` as CreateObjectByProgId's. On failure returns false, stays detached and, when
    // `error` is given, stores the automation error (code and text) there.
    bool CreateDispatch(const std::string& progId, COleException* error = nullptr,
                        Activation how = Activation::StartServer);
    void AttachDispatch(std::shared_ptr<IDispatch> dispatch, bool autoRelease = true);
    // Drops this driver's reference when the release flag is set; detaches in any case.
    void ReleaseDispatch();

    // Whether an object is attached and still there (IDispatch::IsConnected).
    bool IsConnected() const;

    // Looks one name up. Raises COleException with the failing code (DISP_E_UNKNOWNNAME ...).
    DISPID GetIDOfName(const std::string& name) const;

    // Invokes `dispid` with `args` (natural order; references are written through) and returns
    // the result coerced to `resultType`: VT_EMPTY discards it, VT_VARIANT keeps it as it came.
    // Raises COleException on a failed invocation or coercion, COleDispatchException when the
    // server reports an exception, CO_E_OBJNOTCONNECTED when no object is attached.
    Variant InvokeHelper(DISPID dispid, WORD flags, VARTYPE resultType,
                         const std::vector<Variant>& args = {}) const;
    Variant GetProperty(DISPID dispid, VARTYPE type) const;
    // `value` is coerced to `type` before the put.
    void SetProperty(DISPID dispid, VARTYPE type, const Variant& value) const;

    std::shared_ptr<IDispatch> m_lpDispatch;
    bool m_bAutoRelease = true;
};

// Raises the automation error that a failed Invoke stands for: COleDispatchException for
// DISP_E_EXCEPTION (with `info`), otherwise COleException whose text names the argument for
// DISP_E_TYPEMISMATCH / DISP_E_PARAMNOTFOUND.
[[noreturn]] void ThrowInvokeFailure(HRESULT hr, const ExceptionInfo& info, unsigned argErr);

} // namespace zel
