/*
 * Stores the elements in one typed vector inside a std::variant, with the element type kept beside
 * it because several types share a storage: VT_I2 with VT_BOOL, VT_I4 with VT_ERROR, VT_R8 with
 * VT_DATE. MakeStorage sets up that pairing, and element access relies on it to pick the right
 * vector. Indexes start at the lower bound and are turned into offsets from 0 before use. Lock and
 * Unlock keep a count, and while it is above zero Destroy and Redim refuse to act.
 */
#include "platform/automation/SafeArray.h"

#include "platform/automation/OleException.h"

#include <limits>
#include <new>

namespace zel {

namespace {

// The sum is taken in 64 bits so that it cannot wrap. With lower bound 1 a count of 2147483647
// just fits; with lower bound 2 it gives 2147483648 and is refused.
bool BoundsFit(ULONG count, LONG lowerBound)
{
    // The upper bound, lower + count - 1, must be a 32-bit signed number.
    return static_cast<std::int64_t>(lowerBound) + static_cast<std::int64_t>(count) - 1 <=
           std::numeric_limits<LONG>::max();
}

} // namespace

bool SafeArray::IsElementTypeSupported(VARTYPE elementType)
{
    switch (elementType) {
    case VT_I2:
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_BSTR:
    case VT_ERROR:
    case VT_DATE:
    case VT_VARIANT:
        return true;
    default:
        return false;
    }
}

// Elements start as zero, an empty string or an empty variant. The default branch serves
// VT_VARIANT; Create refuses unsupported types before coming here.
SafeArray::Storage SafeArray::MakeStorage(VARTYPE elementType, ULONG count)
{
    switch (elementType) {
    case VT_I2:
    case VT_BOOL:
        return std::vector<std::int16_t>(count);
    case VT_I4:
    case VT_ERROR:
        return std::vector<std::int32_t>(count);
    case VT_UI4:
        return std::vector<std::uint32_t>(count);
    case VT_R4:
        return std::vector<float>(count);
    case VT_R8:
    case VT_DATE:
        return std::vector<double>(count);
    case VT_BSTR:
        return std::vector<std::string>(count);
    default:
        return std::vector<Variant>(count);
    }
}

// The storage is named explicitly because a default std::variant would hold its first alternative,
// the 16-bit vector, which does not match the initial type VT_VARIANT.
SafeArray::SafeArray() : m_data(std::vector<Variant>()) {}

SafeArray::SafeArray(VARTYPE elementType, ULONG count, LONG lowerBound)
{
    const HRESULT hr = Create(elementType, count, lowerBound, *this);
    if (Failed(hr)) {
        throw COleException(hr);
    }
}

HRESULT SafeArray::Create(VARTYPE elementType, ULONG count, LONG lowerBound, SafeArray& out)
{
    if (!IsElementTypeSupported(elementType)) {
        return DISP_E_BADVARTYPE;
    }
    if (!BoundsFit(count, lowerBound)) {
        return E_INVALIDARG;
    }
    try {
        // Built aside and moved in at the end, so `out` is unchanged when the allocation fails.
        SafeArray made;
        made.m_vt = elementType;
        made.m_lowerBound = lowerBound;
        made.m_data = MakeStorage(elementType, count);
        out = std::move(made);
    } catch (const std::bad_alloc&) {
        // A vector reports a failed allocation as bad_alloc and a count beyond its maximum size as
        // length_error; callers see one code for both.
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

SafeArray::SafeArray(const SafeArray& other)
    : m_vt(other.m_vt), m_lowerBound(other.m_lowerBound), m_locks(0), m_data(other.m_data)
{
}

SafeArray& SafeArray::operator=(const SafeArray& other)
{
    if (this != &other) {
        m_vt = other.m_vt;
        m_lowerBound = other.m_lowerBound;
        m_locks = 0;
        m_data = other.m_data;
    }
    return *this;
}

// The lock count travels with the elements, because a pointer obtained from Data() still refers to
// the same block after the move. The source is left with no locks, so an Unlock on it fails.
SafeArray::SafeArray(SafeArray&& other) noexcept
    : m_vt(other.m_vt), m_lowerBound(other.m_lowerBound), m_locks(other.m_locks),
      m_data(std::move(other.m_data))
{
    other.m_locks = 0;
}

SafeArray& SafeArray::operator=(SafeArray&& other) noexcept
{
    if (this != &other) {
        m_vt = other.m_vt;
        m_lowerBound = other.m_lowerBound;
        m_locks = other.m_locks;
        m_data = std::move(other.m_data);
        other.m_locks = 0;
    }
    return *this;
}

ULONG SafeArray::Count() const
{
    // The cast loses nothing, since sizes are only ever set from a ULONG count.
    return std::visit([](const auto& v) { return static_cast<ULONG>(v.size()); }, m_data);
}

HRESULT SafeArray::GetLBound(unsigned dim, LONG& bound) const
{
    if (dim != 1) {
        return DISP_E_BADINDEX;
    }
    bound = m_lowerBound;
    return S_OK;
}

HRESULT SafeArray::GetUBound(unsigned dim, LONG& bound) const
{
    if (dim != 1) {
        return DISP_E_BADINDEX;
    }
    // For an empty array this is one below the lower bound: -1 when the lower bound is 0. A loop
    // from lower to upper then runs zero times.
    bound = UpperBound();
    return S_OK;
}

HRESULT SafeArray::Lock()
{
    // Refusing at the maximum keeps the count from wrapping to 0, which would make a locked array
    // look unlocked.
    if (m_locks == std::numeric_limits<unsigned>::max()) {
        return E_UNEXPECTED;
    }
    ++m_locks;
    return S_OK;
}

HRESULT SafeArray::Unlock()
{
    if (m_locks == 0) {
        return E_UNEXPECTED;
    }
    --m_locks;
    return S_OK;
}

HRESULT SafeArray::Destroy()
{
    if (m_locks > 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    // Replaced by an empty vector of the same kind, so the storage still matches m_vt and a later
    // Redim can grow the array again.
    m_data = MakeStorage(m_vt, 0);
    m_lowerBound = 0;
    return S_OK;
}

HRESULT SafeArray::Redim(ULONG count, LONG lowerBound)
{
    if (m_locks > 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    if (!BoundsFit(count, lowerBound)) {
        return E_INVALIDARG;
    }
    try {
        // Elements are kept from the front: 10, 20, 30 with lower bound 0, resized to count 2 and
        // lower bound 5, leaves 10 at index 5 and 20 at index 6.
        std::visit([count](auto& v) { v.resize(count); }, m_data);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
    // Set only after the resize has succeeded, so a failed one keeps the old bounds.
    m_lowerBound = lowerBound;
    return S_OK;
}

HRESULT SafeArray::GetElement(LONG index, Variant& value) const
{
    // Subtracted in 64 bits: index 2147483647 with lower bound -1 gives 2147483648, which would
    // overflow a LONG.
    const std::int64_t offset = std::int64_t(index) - m_lowerBound;
    if (offset < 0 || offset >= std::int64_t(Count())) {
        return DISP_E_BADINDEX;
    }
    const auto i = static_cast<std::size_t>(offset);
    // The choice goes by m_vt and not by the vector held, because the same 16-bit number must come
    // back as an integer for VT_I2 but as a boolean for VT_BOOL.
    switch (m_vt) {
    case VT_I2:
        value = Variant(std::get<std::vector<std::int16_t>>(m_data)[i]);
        break;
    case VT_BOOL:
        value = Variant::Bool(std::get<std::vector<std::int16_t>>(m_data)[i]);
        break;
    case VT_I4:
        value = Variant(std::get<std::vector<std::int32_t>>(m_data)[i]);
        break;
    case VT_ERROR:
        value = Variant::Error(std::get<std::vector<std::int32_t>>(m_data)[i]);
        break;
    case VT_UI4:
        value = Variant(std::get<std::vector<std::uint32_t>>(m_data)[i]);
        break;
    case VT_R4:
        value = Variant(std::get<std::vector<float>>(m_data)[i]);
        break;
    case VT_R8:
        value = Variant(std::get<std::vector<double>>(m_data)[i]);
        break;
    case VT_DATE:
        value = Variant::Date(std::get<std::vector<double>>(m_data)[i]);
        break;
    case VT_BSTR:
        value = Variant(std::get<std::vector<std::string>>(m_data)[i]);
        break;
    default:
        value = std::get<std::vector<Variant>>(m_data)[i];
        break;
    }
    return S_OK;
}

HRESULT SafeArray::PutElement(LONG index, const Variant& value)
{
    const std::int64_t offset = std::int64_t(index) - m_lowerBound;
    if (offset < 0 || offset >= std::int64_t(Count())) {
        return DISP_E_BADINDEX;
    }
    const auto i = static_cast<std::size_t>(offset);
    Variant converted;
    // Converted into a temporary first, so a value that cannot be coerced leaves the stored
    // element as it was.
    const HRESULT hr = value.ChangeType(m_vt, converted);
    if (Failed(hr)) {
        return hr;
    }
    switch (m_vt) {
    case VT_I2:
        std::get<std::vector<std::int16_t>>(m_data)[i] = converted.GetI2();
        break;
    case VT_BOOL:
        // Written as exactly VARIANT_TRUE or VARIANT_FALSE, so code reading the block through
        // Data() meets no other value from here.
        std::get<std::vector<std::int16_t>>(m_data)[i] =
            converted.GetBool() ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_I4:
        std::get<std::vector<std::int32_t>>(m_data)[i] = converted.GetI4();
        break;
    case VT_ERROR:
        std::get<std::vector<std::int32_t>>(m_data)[i] = converted.GetError();
        break;
    case VT_UI4:
        std::get<std::vector<std::uint32_t>>(m_data)[i] = converted.GetUI4();
        break;
    case VT_R4:
        std::get<std::vector<float>>(m_data)[i] = converted.GetR4();
        break;
    case VT_R8:
        std::get<std::vector<double>>(m_data)[i] = converted.GetR8();
        break;
    case VT_DATE:
        std::get<std::vector<double>>(m_data)[i] = converted.GetDate();
        break;
    case VT_BSTR:
        std::get<std::vector<std::string>>(m_data)[i] = converted.GetBstr();
        break;
    default:
        std::get<std::vector<Variant>>(m_data)[i] = std::move(converted);
        break;
    }
    return S_OK;
}

// Locks do not count, but the lower bound does: equal elements starting at 0 and at 1 compare
// unequal. The type is compared as well because VT_I4 and VT_ERROR arrays could otherwise hold
// equal vectors.
bool SafeArray::operator==(const SafeArray& other) const
{
    return m_vt == other.m_vt && m_lowerBound == other.m_lowerBound && m_data == other.m_data;
}

} // namespace zel
