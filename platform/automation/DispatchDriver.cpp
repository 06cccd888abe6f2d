/*
 * Holds one shared reference to an automation object and turns calls on it into typed results or
 * exceptions. Creating or attaching an object first drops the one held before. Property reads and
 * writes go through InvokeHelper, which passes a failing code to ThrowInvokeFailure to choose the
 * exception. Name look-up and invocation need an attached object and throw CO_E_OBJNOTCONNECTED
 * without one.
 */
#include "platform/automation/DispatchDriver.h"

#include "platform/automation/ClassFactories.h"

namespace zel {

COleDispatchDriver::COleDispatchDriver(std::shared_ptr<IDispatch> dispatch, bool autoRelease)
    : m_lpDispatch(std::move(dispatch)), m_bAutoRelease(autoRelease)
{
}

COleDispatchDriver::~COleDispatchDriver()
{
    ReleaseDispatch();
}

bool COleDispatchDriver::IsConnected() const
{
    return m_lpDispatch && m_lpDispatch->IsConnected();
}

bool COleDispatchDriver::CreateDispatch(const std::string& progId, COleException* error,
                                        Activation how)
{
    // Dropping the old object first means a failed creation leaves the driver detached, not still
    // holding the previous object.
    ReleaseDispatch();
    try {
        AttachDispatch(CreateObjectByProgId(progId, how), true);
        return true;
    } catch (const COleException& e) {
        // Only the COleException part is copied, so a derived exception keeps its code and text
        // but loses its extra fields.
        if (error) {
            *error = e;
        }
    } catch (const std::bad_alloc&) {
        if (error) {
            *error = COleException(E_OUTOFMEMORY);
        }
    }
    return false;
}

void COleDispatchDriver::AttachDispatch(std::shared_ptr<IDispatch> dispatch, bool autoRelease)
{
    ReleaseDispatch();
    m_lpDispatch = std::move(dispatch);
    m_bAutoRelease = autoRelease;
}

void COleDispatchDriver::ReleaseDispatch()
{
    // Without the release flag the owner keeps its reference; the driver only forgets it.
    m_lpDispatch.reset();
}

DISPID COleDispatchDriver::GetIDOfName(const std::string& name) const
{
    if (!m_lpDispatch) {
        AfxThrowOleException(CO_E_OBJNOTCONNECTED);
    }
    DISPID dispid = DISPID_UNKNOWN;
    const HRESULT hr = m_lpDispatch->GetIDsOfNames(name, dispid);
    if (Failed(hr)) {
        throw COleException(hr, DescribeHResult(hr) + " (\"" + name + "\")");
    }
    return dispid;
}

Variant COleDispatchDriver::InvokeHelper(DISPID dispid, WORD flags, VARTYPE resultType,
                                         const std::vector<Variant>& args) const
{
    if (!m_lpDispatch) {
        AfxThrowOleException(CO_E_OBJNOTCONNECTED);
    }
    Variant result;
    ExceptionInfo info;
    unsigned argErr = 0;
    const HRESULT hr = m_lpDispatch->Invoke(
        dispid, flags, args, resultType == VT_EMPTY ? nullptr : &result, &info, &argErr);
    if (Failed(hr)) {
        ThrowInvokeFailure(hr, info, argErr);
    }
    if (resultType == VT_EMPTY) {
        return Variant();
    }
    // The member has already run by now, so an exception from this coercion does not mean the call
    // had no effect.
    return result.ConvertedTo(resultType);
}

Variant COleDispatchDriver::GetProperty(DISPID dispid, VARTYPE type) const
{
    return InvokeHelper(dispid, DISPATCH_PROPERTYGET, type);
}

void COleDispatchDriver::SetProperty(DISPID dispid, VARTYPE type, const Variant& value) const
{
    // The coercion runs before InvokeHelper is entered, so a value that cannot be converted throws
    // without reaching the object.
    InvokeHelper(dispid, DISPATCH_PROPERTYPUT, VT_EMPTY, {value.ConvertedTo(type)});
}

void ThrowInvokeFailure(HRESULT hr, const ExceptionInfo& info, unsigned argErr)
{
    if (hr == DISP_E_EXCEPTION) {
        throw COleDispatchException(info.description, info.wCode, info.scode, info.source);
    }
    // argErr counts from zero and the text from one: 0 reads "(argument 1)", also when the server
    // leaves argErr untouched.
    if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) {
        throw COleException(hr,
                            DescribeHResult(hr) + " (argument " + std::to_string(argErr + 1) + ")");
    }
    throw COleException(hr);
}

} // namespace zel
