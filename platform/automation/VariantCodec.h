#pragma once
// The byte form of variants for a transport between processes, and the server side's storage
// for by-reference arguments. Every type keeps its type code (an error code stays VT_ERROR, a
// date VT_DATE); floats keep their exact bits; arrays keep their lower bound. A reference
// travels as its type and the value it points at, and comes back as a plain value.
//
// Layout, little-endian: a list is a u32 count and the values; a value is its u16 type code and
// its payload: I2 and BOOL 2 bytes (BOOL as -1 / 0), I4, UI4, ERROR and R4 4 bytes, R8 and DATE
// 8 bytes, BSTR a u32 byte count and UTF-8 bytes, EMPTY and NULL nothing; an array an i32 lower
// bound, a u32 count and the element payloads (each element of an array of variants a whole
// value); a reference (VT_BYREF | type) the payload of the type, a referenced variant a whole
// value.
#include "platform/automation/Variant.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Appends the list to `out`. References are encoded with the value they point at.
void EncodeVariants(const std::vector<Variant>& values, std::vector<std::uint8_t>& out);

// One decoded value: `vt` keeps VT_BYREF for a reference, whose referenced value is `value`.
struct WireValue {
    VARTYPE vt = VT_EMPTY;
    Variant value;
};

// Reads one list from untrusted bytes. Fails (with a reason in `error`) on a truncated or
// over-long input, an unknown type code, counts larger than the bytes that remain, or nesting
// deeper than a few levels.
bool DecodeVariants(const std::uint8_t* data, std::size_t size, std::vector<WireValue>& values,
                    std::string& error);

// Server side of a call: arguments for IDispatch::Invoke in which every reference points at a
// variable held here, and after the call the values those variables hold.
class ReferenceSlots {
public:
    explicit ReferenceSlots(std::vector<WireValue> values);
    ReferenceSlots(const ReferenceSlots&) = delete;
    ReferenceSlots& operator=(const ReferenceSlots&) = delete;

    const std::vector<Variant>& Arguments() const { return m_arguments; }
    // One value per reference, in argument order, of the reference's type. The referenced
    // variants are moved out: call it once, after the call.
    std::vector<Variant> TakeOutputs();

private:
    struct Slot {
        std::int16_t i2 = 0;
        std::int32_t i4 = 0;
        std::uint32_t ui4 = 0;
        float r4 = 0;
        double r8 = 0;
        std::string text;
        Variant variant;
    };
    std::vector<Slot> m_slots; // sized once, so references into it stay valid
    std::vector<Variant> m_arguments;
};

// Client side: stores `outputs` (one per reference, in order) through the references among
// `args`. Raises COleException(E_UNEXPECTED) when the counts differ, or the coercion's error.
void WriteBackReferences(const std::vector<Variant>& args, std::vector<Variant>&& outputs);

} // namespace zel
