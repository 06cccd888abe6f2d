#pragma once
// A one-dimensional safe array: an element type, a lower bound and an element count (the upper
// bound is lower + count - 1), with the lock count that keeps it from being destroyed or
// resized while someone holds its data. Elements are read and written with bound checks, or
// reached as one block through Data<T>().
#include "platform/automation/AutomationTypes.h"
#include "platform/automation/Variant.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zel {

class SafeArray {
public:
    // An array of no variants.
    SafeArray();
    // Raises COleException: DISP_E_BADVARTYPE for an unsupported element type, E_INVALIDARG
    // when the upper bound would not fit in 32 bits, E_OUTOFMEMORY when it cannot be allocated.
    SafeArray(VARTYPE elementType, ULONG count, LONG lowerBound = 0);
    // As the constructor, with the failure as the result instead of an exception.
    static HRESULT Create(VARTYPE elementType, ULONG count, LONG lowerBound, SafeArray& out);
    // VT_I2, VT_I4, VT_UI4, VT_R4, VT_R8, VT_BOOL, VT_BSTR, VT_ERROR, VT_DATE, VT_VARIANT.
    static bool IsElementTypeSupported(VARTYPE elementType);

    // Copies are new arrays: unlocked, whatever the lock count of the original.
    SafeArray(const SafeArray& other);
    SafeArray& operator=(const SafeArray& other);
    SafeArray(SafeArray&& other) noexcept;
    SafeArray& operator=(SafeArray&& other) noexcept;

    VARTYPE ElementType() const { return m_vt; }
    LONG LowerBound() const { return m_lowerBound; }
    LONG UpperBound() const { return static_cast<LONG>(m_lowerBound + std::int64_t(Count()) - 1); }
    ULONG Count() const;

    // Bounds of dimension `dim`; only dimension 1 exists, others fail with DISP_E_BADINDEX.
    unsigned GetDim() const { return 1; }
    HRESULT GetLBound(unsigned dim, LONG& bound) const;
    HRESULT GetUBound(unsigned dim, LONG& bound) const;

    HRESULT Lock();
    // E_UNEXPECTED when the array is not locked.
    HRESULT Unlock();
    unsigned LockCount() const { return m_locks; }

    // Frees the elements (the array keeps its type, with no elements). DISP_E_ARRAYISLOCKED
    // while locked.
    HRESULT Destroy();
    // New count and lower bound; kept elements keep their index offset from the lower bound,
    // new ones are zero / empty. DISP_E_ARRAYISLOCKED while locked, E_INVALIDARG on bad bounds.
    HRESULT Redim(ULONG count, LONG lowerBound);

    // Element `index` (between the bounds) as a variant of the element type (for an array of
    // variants the element itself). DISP_E_BADINDEX outside the bounds.
    HRESULT GetElement(LONG index, Variant& value) const;
    // Stores `value` coerced to the element type. DISP_E_BADINDEX outside the bounds, or the
    // coercion's failure code.
    HRESULT PutElement(LONG index, const Variant& value);

    // The elements as one block, or null when T is not the storage of the element type:
    // std::int16_t (I2, and BOOL as -1 / 0), std::int32_t (I4, ERROR), std::uint32_t (UI4),
    // float (R4), double (R8, DATE), std::string (BSTR), Variant (VARIANT). The block moves
    // only on Redim, Destroy or assignment; hold a lock while using it.
    template <class T> T* Data()
    {
        auto* v = std::get_if<std::vector<T>>(&m_data);
        return v ? v->data() : nullptr;
    }
    template <class T> const T* Data() const
    {
        auto* v = std::get_if<std::vector<T>>(&m_data);
        return v ? v->data() : nullptr;
    }

    bool operator==(const SafeArray& other) const;

private:
    using Storage =
        std::variant<std::vector<std::int16_t>, std::vector<std::int32_t>,
                     std::vector<std::uint32_t>, std::vector<float>, std::vector<double>,
                     std::vector<std::string>, std::vector<Variant>>;
    static Storage MakeStorage(VARTYPE elementType, ULONG count);

    VARTYPE m_vt = VT_VARIANT;
    LONG m_lowerBound = 0;
    unsigned m_locks = 0;
    Storage m_data;
};

} // namespace zel
