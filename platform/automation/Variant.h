#pragma once
// A typed value of the automation layer: empty, 16/32-bit integers, single and double floats,
// booleans, texts (UTF-8), error codes, dates, one-dimensional safe arrays, and references to a
// caller's variable that a server writes through. Values copy deeply (an array is copied, a
// reference copies the pointer, never the referenced variable). Reading a value as a type it
// does not hold raises COleException(DISP_E_TYPEMISMATCH); ChangeType coerces as an automation
// server coerces its arguments.
#include "platform/automation/AutomationTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace zel {

class SafeArray;

class Variant {
public:
    Variant() noexcept;
    Variant(std::int16_t value);  // VT_I2
    Variant(std::int32_t value);  // VT_I4
    Variant(std::uint32_t value); // VT_UI4
    Variant(float value);         // VT_R4
    Variant(double value);        // VT_R8
    Variant(std::string value);   // VT_BSTR
    Variant(const char* value);   // VT_BSTR
    Variant(SafeArray array);     // VT_ARRAY | the array's element type
    // Booleans are built with Bool(); this keeps `Variant(true)` from becoming an integer.
    Variant(bool) = delete;

    static Variant Bool(BOOL value); // VT_BOOL; any non-zero value is true
    static Variant Error(SCODE code);
    static Variant Date(double days); // days since 1899-12-30, as COleDateTime keeps them
    static Variant Null();

    // References (VT_BYREF | type) to the caller's variable, which must outlive the call.
    static Variant Ref(std::int16_t* target);  // VT_I2
    static Variant Ref(std::int32_t* target);  // VT_I4
    static Variant Ref(std::uint32_t* target); // VT_UI4
    static Variant Ref(float* target);         // VT_R4
    static Variant Ref(double* target);        // VT_R8
    static Variant Ref(std::string* target);   // VT_BSTR
    static Variant Ref(Variant* target);       // VT_VARIANT: the server may store any value
    static Variant RefBool(BOOL* target);      // VT_BOOL, kept as a 32-bit TRUE / FALSE
    static Variant RefError(SCODE* target);    // VT_ERROR
    static Variant RefDate(double* target);    // VT_DATE

    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant();

    VARTYPE vt() const { return m_vt; }
    // The type without VT_ARRAY / VT_BYREF.
    VARTYPE BaseType() const { return static_cast<VARTYPE>(m_vt & VT_TYPEMASK); }
    bool IsEmpty() const { return m_vt == VT_EMPTY; }
    bool IsArray() const { return (m_vt & VT_ARRAY) != 0; }
    bool IsByRef() const { return (m_vt & VT_BYREF) != 0; }

    // Strict reads: the variant must hold exactly that type (not a reference to it).
    std::int16_t GetI2() const;
    std::int32_t GetI4() const;
    std::uint32_t GetUI4() const;
    float GetR4() const;
    double GetR8() const;
    BOOL GetBool() const; // TRUE or FALSE
    const std::string& GetBstr() const;
    SCODE GetError() const;
    double GetDate() const;
    const SafeArray& GetArray() const;
    SafeArray& GetArray();

    // The value of the referenced variable (for VT_BYREF | VT_VARIANT the referenced variant);
    // a copy of this variant when it is not a reference.
    Variant Deref() const;
    // The referenced variant of a VT_BYREF | VT_VARIANT; raises DISP_E_TYPEMISMATCH otherwise.
    Variant* RefVariant() const;
    // Stores `value` in the referenced variable, coerced to the reference's type (a referenced
    // variant takes the value as it is). Raises DISP_E_TYPEMISMATCH when this is not a
    // reference, or the coercion's failure code.
    void WriteThrough(const Variant& value) const;
    // The same, moving `value` into a referenced variant instead of copying it (an array of a
    // thousand samples is then not copied again).
    void WriteThrough(Variant&& value) const;

    // Coerces to `type` (a reference is read first). Returns S_OK, DISP_E_TYPEMISMATCH (no such
    // conversion), DISP_E_OVERFLOW (out of the target's range) or DISP_E_BADVARTYPE.
    // Integers from floats round half to even; booleans become -1 / 0 as numbers and
    // "True" / "False" as text; text converts to numbers in the "C" locale.
    HRESULT ChangeType(VARTYPE type, Variant& out) const;
    // As ChangeType; raises COleException with the failure code.
    Variant ConvertedTo(VARTYPE type) const;

    // Makes the variant empty. Fails with DISP_E_ARRAYISLOCKED, leaving it unchanged, when it
    // holds a locked array.
    HRESULT Clear();

    // Same type and equal value; arrays element by element, references by address.
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

private:
    using Storage = std::variant<std::monostate, std::int16_t, std::int32_t, std::uint32_t, float,
                                 double, std::string, std::unique_ptr<SafeArray>, void*>;
    Variant(VARTYPE vt, Storage storage);
    [[noreturn]] void Mismatch(VARTYPE wanted) const;

    VARTYPE m_vt = VT_EMPTY;
    Storage m_value;
};

} // namespace zel
