#pragma once
// What the three parts of the profiler connection share: the profiler's ProgID and a few
// constants, HRESULT and status checks, array element access, the wait-cursor scope, and the
// guarded pattern that every guarded operation runs its calls through. Internal to
// instruments/profiler.
#include "instruments/profiler/ProfilerAutomation.h"
#include "instruments/profiler/ProfilerConnection.h"
#include "platform/automation/SafeArray.h"

#include <cstdint>
#include <cstring>

namespace zel {
namespace profiler_calls {

// The profiler application's automation object.
inline constexpr const char* kOrbelantProgId = "Tamrel-Orbelant";
inline constexpr unsigned kErrorTextChars = 256;

inline void ThrowIfFailed(HRESULT hr)
{
    if (Failed(hr)) {
        AfxThrowOleException(hr);
    }
}

// A nonzero status that the operation treats as an automation error of its own.
inline void RaiseIfRefused(SCODE status)
{
    if (status != 0) {
        AfxThrowOleException(status);
    }
}

inline bool SameBool(BOOL a, BOOL b)
{
    return (a != 0) == (b != 0);
}

// The two variants of a profile read. Each starts as a one-element array of floats with lower
// bound 0; the server may replace what they hold. The arrays go with the variants.
struct ProfileVariants {
    Variant data;
    Variant positions;

    bool Create()
    {
        SafeArray d;
        SafeArray p;
        if (Failed(SafeArray::Create(VT_R4, 1, 0, d)) ||
            Failed(SafeArray::Create(VT_R4, 1, 0, p))) {
            return false;
        }
        data = Variant(std::move(d));
        positions = Variant(std::move(p));
        return true;
    }
};

// Element count of dimension 1 of the array a variant holds: upper bound - lower bound + 1.
inline std::size_t ElementCount(const Variant& v)
{
    const SafeArray& array = v.GetArray();
    LONG lower = 0;
    LONG upper = 0;
    ThrowIfFailed(array.GetLBound(1, lower));
    ThrowIfFailed(array.GetUBound(1, upper));
    const std::int64_t n = std::int64_t(upper) - lower + 1;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Copies the first `n` floats of the array a variant holds.
inline void CopyFloats(Variant& v, float* target, std::size_t n)
{
    if (n == 0) {
        return;
    }
    SafeArray& array = v.GetArray();
    ThrowIfFailed(array.Lock());
    const float* source = array.Data<float>();
    if (source == nullptr) {
        array.Unlock();
        AfxThrowOleException(DISP_E_TYPEMISMATCH);
    }
    std::memcpy(target, source, n * sizeof(float));
    ThrowIfFailed(array.Unlock());
}

// Element i of an array (of variants or of plain values) coerced to `type`.
inline Variant ElementAs(const SafeArray& array, std::size_t i, VARTYPE type)
{
    Variant element;
    ThrowIfFailed(array.GetElement(array.LowerBound() + static_cast<LONG>(i), element));
    return element.ConvertedTo(type);
}

// Shows the wait cursor from construction until End() or destruction, whichever comes first.
class WaitCursorScope {
public:
    explicit WaitCursorScope(WaitCursor& cursor) : m_cursor(cursor) { m_cursor.Begin(); }
    ~WaitCursorScope() { End(); }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;
    void End()
    {
        if (m_active) {
            m_active = false;
            m_cursor.End();
        }
    }

private:
    WaitCursor& m_cursor;
    bool m_active = true;
};

} // namespace profiler_calls

template <typename Result, typename Body>
Result ProfilerConnection::Guarded(Result failed, Body body)
{
    if (!m_state.m_pProfiler) {
        return failed;
    }
    try {
        return body(*m_state.m_pProfiler);
    } catch (const COleException& error) {
        HandleAutomationError(error, OnError::SwitchOffOrDisconnect);
        return failed;
    }
}

} // namespace zel
