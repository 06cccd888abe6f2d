/*
 * Builds, copies, reads, coerces and compares tagged values: a type code in m_vt paired with a
 * std::variant in m_value that holds the payload. Several codes share one payload type, so the
 * code decides how the payload is read, and constructors and factories must set the two together.
 * ChangeType is the centre of the coercions: it follows references, settles identity, text and
 * special cases, reads the source into a Number and range-checks it into the target type.
 * ConvertedTo turns its failure codes into exceptions, and WriteThrough converts that way before
 * it stores into a referenced scalar.
 */
#include "platform/automation/Variant.h"

#include "platform/automation/OleException.h"
#include "platform/automation/SafeArray.h"

#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zel {

namespace {

// A scalar read for coercion: an integer, or a double.
struct Number {
    bool integral = true;
    std::int64_t i = 0;
    double d = 0.0;

    double AsDouble() const { return integral ? static_cast<double>(i) : d; }
};

bool IsScalarType(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_ERROR:
    case VT_BOOL:
        return true;
    default:
        return false;
    }
}

// VT_ERROR converts only to and from the types listed here, so VT_BOOL, VT_EMPTY and text are left
// out even though they convert to plain integers.
bool IsIntegerType(VARTYPE vt)
{
    return vt == VT_I2 || vt == VT_I4 || vt == VT_UI4 || vt == VT_ERROR;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b)) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] - 'A' + 'a') : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Parses a whole text as a number in the "C" locale (strtod follows LC_NUMERIC, so the decimal
// point is swapped in for the locale's own first).
bool ParseNumber(const std::string& text, Number& number)
{
    std::string trimmed = Trim(text);
    // An empty text must be turned away here: strtoll would stop at once on the terminating zero,
    // and the end test below would take that for a valid 0.
    if (trimmed.empty()) {
        return false;
    }
    const char* point = std::localeconv()->decimal_point;
    if (point && std::strcmp(point, ".") != 0 && std::strlen(point) == 1) {
        for (auto& c : trimmed) {
            if (c == '.') {
                c = point[0];
            }
        }
    }
    // strtoll reports overflow only through errno, so it is cleared first. Whole numbers within 64
    // bits stay exact; 1.5 stops at the point and 9223372036854775808 sets ERANGE, and both go on
    // to strtod.
    errno = 0;
    char* end = nullptr;
    const long long asInteger = std::strtoll(trimmed.c_str(), &end, 10);
    if (*end == '\0' && errno == 0) {
        number = Number{true, asInteger, 0.0};
        return true;
    }
    errno = 0;
    const double asDouble = std::strtod(trimmed.c_str(), &end);
    if (*end != '\0') {
        return false;
    }
    number = Number{false, 0, asDouble};
    return true;
}

std::string FormatFloat(double value, int digits)
{
    // NaN and the infinities are spelled out because %G would give its own forms, such as INF.
    // strtod accepts both words whatever their case, so ParseNumber can read them back.
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*G", digits, value);
    std::string result = text;
    // Shown with '.' whatever the C locale.
    const char* point = std::localeconv()->decimal_point;
    if (point && std::strcmp(point, ".") != 0 && std::strlen(point) == 1) {
        for (auto& c : result) {
            if (c == point[0]) {
                c = '.';
            }
        }
    }
    return result;
}

// Integer targets: round half to even, then the range check.
HRESULT ToInteger(const Number& number, std::int64_t low, std::int64_t high, std::int64_t& out)
{
    if (number.integral) {
        if (number.i < low || number.i > high) {
            return DISP_E_OVERFLOW;
        }
        out = number.i;
        return S_OK;
    }
    // NaN has to go before the comparisons below, which are false for it and would let it reach
    // the cast. Infinity arrives here too, for instance from the text 1e999.
    if (!std::isfinite(number.d)) {
        return DISP_E_OVERFLOW;
    }
    // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5
    // gives 4. The range is tested after rounding, so for VT_I2 32767.4 passes as 32767 while
    // 32767.5 becomes 32768 and overflows.
    const double rounded = std::nearbyint(number.d);
    if (rounded < static_cast<double>(low) || rounded > static_cast<double>(high)) {
        return DISP_E_OVERFLOW;
    }
    out = static_cast<std::int64_t>(rounded);
    return S_OK;
}

} // namespace

Variant::Variant() noexcept = default;
// Nothing here checks that storage matches vt. A wrong pairing would surface later, when a
// getter's std::get throws std::bad_variant_access.
Variant::Variant(VARTYPE vt, Storage storage) : m_vt(vt), m_value(std::move(storage)) {}
Variant::Variant(std::int16_t value) : m_vt(VT_I2), m_value(value) {}
Variant::Variant(std::int32_t value) : m_vt(VT_I4), m_value(value) {}
Variant::Variant(std::uint32_t value) : m_vt(VT_UI4), m_value(value) {}
Variant::Variant(float value) : m_vt(VT_R4), m_value(value) {}
Variant::Variant(double value) : m_vt(VT_R8), m_value(value) {}
Variant::Variant(std::string value) : m_vt(VT_BSTR), m_value(std::move(value)) {}
Variant::Variant(const char* value) : m_vt(VT_BSTR), m_value(std::string(value ? value : "")) {}
// m_vt is declared before m_value, so the element type is read while array still holds its
// contents; with the members the other way round it would be read after the move.
Variant::Variant(SafeArray array)
    : m_vt(static_cast<VARTYPE>(VT_ARRAY | array.ElementType())),
      m_value(std::make_unique<SafeArray>(std::move(array)))
{
}

Variant Variant::Bool(BOOL value)
{
    // VARIANT_TRUE is -1, so 1, 5 and TRUE are all stored alike and compare equal.
    return Variant(VT_BOOL, value ? VARIANT_TRUE : VARIANT_FALSE);
}
Variant Variant::Error(SCODE code)
{
    return Variant(VT_ERROR, std::int32_t(code));
}
Variant Variant::Date(double days)
{
    return Variant(VT_DATE, days);
}
Variant Variant::Null()
{
    // Null and empty both carry std::monostate and differ only in the tag; ChangeType turns empty
    // into 0 or an empty text but refuses to do so for null.
    return Variant(VT_NULL, std::monostate{});
}

Variant Variant::Ref(std::int16_t* target)
{
    // The pointer loses its C++ type here, and Deref and WriteThrough cast it back by the base
    // type in the tag, so the two must agree.
    return Variant(VT_BYREF | VT_I2, static_cast<void*>(target));
}
Variant Variant::Ref(std::int32_t* target)
{
    return Variant(VT_BYREF | VT_I4, static_cast<void*>(target));
}
Variant Variant::Ref(std::uint32_t* target)
{
    return Variant(VT_BYREF | VT_UI4, static_cast<void*>(target));
}
Variant Variant::Ref(float* target)
{
    return Variant(VT_BYREF | VT_R4, static_cast<void*>(target));
}
Variant Variant::Ref(double* target)
{
    return Variant(VT_BYREF | VT_R8, static_cast<void*>(target));
}
Variant Variant::Ref(std::string* target)
{
    return Variant(VT_BYREF | VT_BSTR, static_cast<void*>(target));
}
Variant Variant::Ref(Variant* target)
{
    return Variant(VT_BYREF | VT_VARIANT, static_cast<void*>(target));
}
Variant Variant::RefBool(BOOL* target)
{
    return Variant(VT_BYREF | VT_BOOL, static_cast<void*>(target));
}
Variant Variant::RefError(SCODE* target)
{
    return Variant(VT_BYREF | VT_ERROR, static_cast<void*>(target));
}
Variant Variant::RefDate(double* target)
{
    return Variant(VT_BYREF | VT_DATE, static_cast<void*>(target));
}

Variant::Variant(const Variant& other) : m_vt(other.m_vt)
{
    // unique_ptr cannot be copied, so the array itself is copied. This relies on the pointer being
    // set whenever this alternative is active, which the move operations preserve by resetting
    // their source.
    if (auto* array = std::get_if<std::unique_ptr<SafeArray>>(&other.m_value)) {
        m_value = std::make_unique<SafeArray>(**array);
    } else {
        std::visit(
            [this](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (!std::is_same_v<T, std::unique_ptr<SafeArray>>) {
                    m_value = v;
                }
            },
            other.m_value);
    }
}

Variant::Variant(Variant&& other) noexcept : m_vt(other.m_vt), m_value(std::move(other.m_value))
{
    // Moving a std::variant leaves its alternative in place, here possibly a null array pointer
    // under an array tag. Resetting both members makes the source a proper empty variant.
    other.m_vt = VT_EMPTY;
    other.m_value = std::monostate{};
}

Variant& Variant::operator=(const Variant& other)
{
    if (this != &other) {
        // The copy is complete before this variant changes: if copying throws, the old value
        // stays, and other may even be an element of the array held here.
        Variant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept
{
    if (this != &other) {
        m_vt = other.m_vt;
        m_value = std::move(other.m_value);
        other.m_vt = VT_EMPTY;
        other.m_value = std::monostate{};
    }
    return *this;
}

// Defined here, where SafeArray is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
Variant::~Variant() = default;

void Variant::Mismatch(VARTYPE wanted) const
{
    throw COleException(DISP_E_TYPEMISMATCH, DescribeHResult(DISP_E_TYPEMISMATCH) + " (" +
                                                 DescribeVarType(wanted) + " wanted, " +
                                                 DescribeVarType(m_vt) + " held)");
}

std::int16_t Variant::GetI2() const
{
    if (m_vt != VT_I2) {
        Mismatch(VT_I2);
    }
    return std::get<std::int16_t>(m_value);
}

std::int32_t Variant::GetI4() const
{
    if (m_vt != VT_I4) {
        Mismatch(VT_I4);
    }
    return std::get<std::int32_t>(m_value);
}

std::uint32_t Variant::GetUI4() const
{
    if (m_vt != VT_UI4) {
        Mismatch(VT_UI4);
    }
    return std::get<std::uint32_t>(m_value);
}

float Variant::GetR4() const
{
    if (m_vt != VT_R4) {
        Mismatch(VT_R4);
    }
    return std::get<float>(m_value);
}

double Variant::GetR8() const
{
    if (m_vt != VT_R8) {
        Mismatch(VT_R8);
    }
    return std::get<double>(m_value);
}

BOOL Variant::GetBool() const
{
    if (m_vt != VT_BOOL) {
        Mismatch(VT_BOOL);
    }
    return std::get<std::int16_t>(m_value) ? TRUE : FALSE;
}

const std::string& Variant::GetBstr() const
{
    if (m_vt != VT_BSTR) {
        Mismatch(VT_BSTR);
    }
    return std::get<std::string>(m_value);
}

SCODE Variant::GetError() const
{
    if (m_vt != VT_ERROR) {
        Mismatch(VT_ERROR);
    }
    return std::get<std::int32_t>(m_value);
}

double Variant::GetDate() const
{
    if (m_vt != VT_DATE) {
        Mismatch(VT_DATE);
    }
    return std::get<double>(m_value);
}

const SafeArray& Variant::GetArray() const
{
    // A reference is refused as well: its payload is a raw pointer, not an owned array.
    if (!IsArray() || IsByRef()) {
        Mismatch(VT_ARRAY | BaseType());
    }
    return *std::get<std::unique_ptr<SafeArray>>(m_value);
}

SafeArray& Variant::GetArray()
{
    if (!IsArray() || IsByRef()) {
        Mismatch(VT_ARRAY | BaseType());
    }
    return *std::get<std::unique_ptr<SafeArray>>(m_value);
}

Variant Variant::Deref() const
{
    if (!IsByRef()) {
        return *this;
    }
    void* target = std::get<void*>(m_value);
    if (!target) {
        throw COleException(E_POINTER);
    }
    switch (BaseType()) {
    case VT_I2:
        return Variant(*static_cast<std::int16_t*>(target));
    case VT_I4:
        return Variant(*static_cast<std::int32_t*>(target));
    case VT_UI4:
        return Variant(*static_cast<std::uint32_t*>(target));
    case VT_R4:
        return Variant(*static_cast<float*>(target));
    case VT_R8:
        return Variant(*static_cast<double*>(target));
    case VT_BSTR:
        return Variant(*static_cast<std::string*>(target));
    // Follows one level only: if the referenced variant is itself a reference, the result is a
    // reference too. ChangeType follows the rest of the chain by recursion.
    case VT_VARIANT:
        return *static_cast<Variant*>(target);
    case VT_BOOL:
        return Bool(*static_cast<BOOL*>(target));
    case VT_ERROR:
        return Error(*static_cast<SCODE*>(target));
    case VT_DATE:
        return Date(*static_cast<double*>(target));
    default:
        Mismatch(BaseType());
    }
}

Variant* Variant::RefVariant() const
{
    if (m_vt != (VT_BYREF | VT_VARIANT)) {
        Mismatch(VT_BYREF | VT_VARIANT);
    }
    return static_cast<Variant*>(std::get<void*>(m_value));
}

void Variant::WriteThrough(const Variant& value) const
{
    if (!IsByRef()) {
        Mismatch(VT_BYREF | BaseType());
    }
    void* target = std::get<void*>(m_value);
    if (!target) {
        throw COleException(E_POINTER);
    }
    if (BaseType() == VT_VARIANT) {
        *static_cast<Variant*>(target) = value.Deref();
        return;
    }
    // Converting into a temporary first means a failed coercion throws before the target is
    // touched.
    const Variant converted = value.ConvertedTo(BaseType());
    switch (BaseType()) {
    case VT_I2:
        *static_cast<std::int16_t*>(target) = converted.GetI2();
        break;
    case VT_I4:
        *static_cast<std::int32_t*>(target) = converted.GetI4();
        break;
    case VT_UI4:
        *static_cast<std::uint32_t*>(target) = converted.GetUI4();
        break;
    case VT_R4:
        *static_cast<float*>(target) = converted.GetR4();
        break;
    case VT_R8:
        *static_cast<double*>(target) = converted.GetR8();
        break;
    case VT_BSTR:
        *static_cast<std::string*>(target) = converted.GetBstr();
        break;
    case VT_BOOL:
        *static_cast<BOOL*>(target) = converted.GetBool();
        break;
    case VT_ERROR:
        *static_cast<SCODE*>(target) = converted.GetError();
        break;
    case VT_DATE:
        *static_cast<double*>(target) = converted.GetDate();
        break;
    default:
        Mismatch(BaseType());
    }
}

void Variant::WriteThrough(Variant&& value) const
{
    // Moving is possible only when the target is a variant and value is not a reference, which has
    // to be read first. Other cases, null pointers among them, go to the copying overload, which
    // raises the errors.
    if (m_vt == (VT_BYREF | VT_VARIANT) && !value.IsByRef() && std::get<void*>(m_value)) {
        *static_cast<Variant*>(std::get<void*>(m_value)) = std::move(value);
        return;
    }
    WriteThrough(static_cast<const Variant&>(value));
}

HRESULT Variant::ChangeType(VARTYPE type, Variant& out) const
{
    if (IsByRef()) {
        if (!std::get<void*>(m_value)) {
            return E_POINTER;
        }
        return Deref().ChangeType(type, out);
    }
    if (type & VT_BYREF) {
        return DISP_E_BADVARTYPE;
    }
    // Comes before the array and scalar tests so that an array asked for its own type is copied.
    // out may be this very variant, as assignment handles that.
    if (type == VT_VARIANT || type == m_vt) {
        out = *this;
        return S_OK;
    }
    // The held value is not of this array type, and elements are not converted. The code returned
    // tells a known array type from one that no SafeArray can hold.
    if (type & VT_ARRAY) {
        return SafeArray::IsElementTypeSupported(type & VT_TYPEMASK) ? DISP_E_TYPEMISMATCH
                                                                     : DISP_E_BADVARTYPE;
    }
    if (!IsScalarType(type)) {
        return DISP_E_BADVARTYPE;
    }
    // Asking for VT_EMPTY succeeds for any held value, arrays and null included, which is why it
    // precedes the next test.
    if (type == VT_EMPTY) {
        out = Variant();
        return S_OK;
    }
    if (IsArray() || m_vt == VT_NULL || type == VT_NULL) {
        return DISP_E_TYPEMISMATCH;
    }
    // An error code is an integer and nothing else.
    if ((m_vt == VT_ERROR && !IsIntegerType(type)) || (type == VT_ERROR && !IsIntegerType(m_vt))) {
        return DISP_E_TYPEMISMATCH;
    }

    if (type == VT_BSTR) {
        switch (m_vt) {
        case VT_EMPTY:
            out = Variant(std::string());
            return S_OK;
        case VT_I2:
        case VT_I4:
            out = Variant(std::to_string(m_vt == VT_I2 ? GetI2() : GetI4()));
            return S_OK;
        case VT_UI4:
            out = Variant(std::to_string(GetUI4()));
            return S_OK;
        case VT_R4:
            // Seven digits suit a float: 0.1f prints as 0.1, whereas 15 digits would show
            // 0.100000001490116.
            out = Variant(FormatFloat(GetR4(), 7));
            return S_OK;
        case VT_R8:
            out = Variant(FormatFloat(GetR8(), 15));
            return S_OK;
        case VT_BOOL:
            out = Variant(GetBool() ? "True" : "False");
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH; // dates have no text form here
        }
    }

    Number number;
    switch (m_vt) {
    case VT_EMPTY:
        break;
    case VT_I2:
        number.i = GetI2();
        break;
    case VT_I4:
        number.i = GetI4();
        break;
    case VT_ERROR:
        number.i = GetError();
        break;
    case VT_UI4:
        number.i = GetUI4();
        break;
    case VT_BOOL:
        number.i = GetBool() ? -1 : 0;
        break;
    case VT_R4:
        number = Number{false, 0, GetR4()};
        break;
    case VT_R8:
        number = Number{false, 0, GetR8()};
        break;
    case VT_DATE:
        number = Number{false, 0, GetDate()};
        break;
    case VT_BSTR: {
        const std::string& text = GetBstr();
        // The words are accepted for a boolean target only; other texts must parse as numbers, so
        // 2 becomes true and yes is a type mismatch.
        if (type == VT_BOOL) {
            const std::string trimmed = Trim(text);
            if (EqualsIgnoringCase(trimmed, "true")) {
                out = Bool(TRUE);
                return S_OK;
            }
            if (EqualsIgnoringCase(trimmed, "false")) {
                out = Bool(FALSE);
                return S_OK;
            }
        }
        if (!ParseNumber(text, number)) {
            return DISP_E_TYPEMISMATCH;
        }
        break;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }

    std::int64_t integer = 0;
    HRESULT hr = S_OK;
    switch (type) {
    case VT_I2:
        // out is assigned only on success, so after a failure it still holds what the caller had.
        hr = ToInteger(number, INT16_MIN, INT16_MAX, integer);
        if (Succeeded(hr)) {
            out = Variant(static_cast<std::int16_t>(integer));
        }
        return hr;
    case VT_I4:
        hr = ToInteger(number, INT32_MIN, INT32_MAX, integer);
        if (Succeeded(hr)) {
            out = Variant(static_cast<std::int32_t>(integer));
        }
        return hr;
    case VT_UI4:
        hr = ToInteger(number, 0, UINT32_MAX, integer);
        if (Succeeded(hr)) {
            out = Variant(static_cast<std::uint32_t>(integer));
        }
        return hr;
    case VT_ERROR:
        // Status codes are written as unsigned numbers as often as signed ones.
        hr = ToInteger(number, INT32_MIN, UINT32_MAX, integer);
        if (Succeeded(hr)) {
            // Both spellings end in the same bits: 2147500037 and -2147467259 each give
            // 0x80004005.
            out = Error(static_cast<SCODE>(static_cast<std::uint32_t>(integer)));
        }
        return hr;
    case VT_R4: {
        const double d = number.AsDouble();
        // A finite double beyond FLT_MAX is refused before the cast, which the language leaves
        // undefined for such values. Infinities and NaN exist in float and pass through.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
            return DISP_E_OVERFLOW;
        }
        out = Variant(static_cast<float>(d));
        return S_OK;
    }
    case VT_R8:
        out = Variant(number.AsDouble());
        return S_OK;
    case VT_DATE:
        out = Date(number.AsDouble());
        return S_OK;
    case VT_BOOL:
        // Zero is false and the rest is true, NaN included, so 0.5 becomes true though it would
        // round to 0 as an integer.
        out = Bool(number.AsDouble() != 0.0 || std::isnan(number.AsDouble()));
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

Variant Variant::ConvertedTo(VARTYPE type) const
{
    Variant out;
    const HRESULT hr = ChangeType(type, out);
    if (Failed(hr)) {
        throw COleException(hr, DescribeHResult(hr) + " (" + DescribeVarType(m_vt) + " to " +
                                    DescribeVarType(type) + ")");
    }
    return out;
}

HRESULT Variant::Clear()
{
    if (auto* array = std::get_if<std::unique_ptr<SafeArray>>(&m_value)) {
        if ((*array)->LockCount() > 0) {
            return DISP_E_ARRAYISLOCKED;
        }
    }
    m_vt = VT_EMPTY;
    m_value = std::monostate{};
    return S_OK;
}

bool Variant::operator==(const Variant& other) const
{
    // No coercion takes place: a VT_I2 of 7 and a VT_I4 of 7 differ.
    if (m_vt != other.m_vt) {
        return false;
    }
    // Comparing m_value directly would compare the addresses of the two arrays, which differ
    // between a value and its copy.
    if (IsArray() && !IsByRef()) {
        return GetArray() == other.GetArray();
    }
    return m_value == other.m_value;
}

} // namespace zel
