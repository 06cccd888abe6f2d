/*
 * Turns lists of variants into little-endian bytes and back, and carries by-reference arguments
 * through a call. A value is its type code followed by a payload; EncodeValue and DecodeValue
 * recurse for arrays of variants and referenced variants, up to a shared depth limit. The encoders
 * throw on values they cannot write, while the decoders go through a bounds-checked Reader and
 * report bad bytes as false with a text. After DecodeVariants, ReferenceSlots gives each
 * by-reference value a variable to point at; TakeOutputs collects those variables after the call,
 * and WriteBackReferences stores the results in the original caller's variables.
 */
#include "platform/automation/VariantCodec.h"

#include "platform/automation/OleException.h"
#include "platform/automation/SafeArray.h"

#include <bit>
#include <cstring>

namespace zel {

namespace {

// Depths 0 to 8 are accepted and 9 is refused, by the encoder and the decoder alike, so that they
// agree on what may be sent. The limit also bounds the recursion, and with it the stack that
// nested input can use.
constexpr int kMaxDepth = 8;

void PutBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if constexpr (std::endian::native == std::endian::little) {
        out.insert(out.end(), bytes, bytes + size);
    } else {
        // Big-endian machines emit the bytes from last to first, so the 32-bit value 1 goes out as
        // 01 00 00 00 on either kind of machine.
        for (std::size_t i = size; i > 0; --i) {
            out.push_back(bytes[i - 1]);
        }
    }
}

template <class T> void Put(std::vector<std::uint8_t>& out, T value)
{
    PutBytes(out, &value, sizeof value);
}

// Elements of a numeric array in one block on little-endian machines.
template <class T> void PutBlock(std::vector<std::uint8_t>& out, const T* data, std::size_t count)
{
    if constexpr (std::endian::native == std::endian::little) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + count * sizeof(T));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            Put(out, data[i]);
        }
    }
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text)
{
    // A byte count and then the raw bytes, without a terminator: abc is 03 00 00 00 61 62 63.
    Put(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void EncodeValue(const Variant& value, std::vector<std::uint8_t>& out, int depth);

// The payload of a value of scalar type `base` held (not referenced) by `value`.
void EncodeScalar(VARTYPE base, const Variant& value, std::vector<std::uint8_t>& out)
{
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
        break;
    case VT_I2:
        Put(out, value.GetI2());
        break;
    case VT_BOOL:
        Put(out, value.GetBool() ? VARIANT_TRUE : VARIANT_FALSE);
        break;
    case VT_I4:
        Put(out, value.GetI4());
        break;
    case VT_ERROR:
        Put(out, value.GetError());
        break;
    case VT_UI4:
        Put(out, value.GetUI4());
        break;
    case VT_R4:
        Put(out, value.GetR4());
        break;
    case VT_R8:
        Put(out, value.GetR8());
        break;
    case VT_DATE:
        Put(out, value.GetDate());
        break;
    case VT_BSTR:
        PutText(out, value.GetBstr());
        break;
    default:
        throw COleException(DISP_E_BADVARTYPE, DescribeHResult(DISP_E_BADVARTYPE) + " (" +
                                                   DescribeVarType(base) + ")");
    }
}

void EncodeArray(const SafeArray& array, std::vector<std::uint8_t>& out, int depth)
{
    // DecodeArray reads in this order: lower bound, count, then the elements without type codes,
    // since the array's own code names their type. Only VT_VARIANT elements, in the default
    // branch, carry a code each.
    Put(out, array.LowerBound());
    const ULONG count = array.Count();
    Put(out, count);
    switch (array.ElementType()) {
    case VT_I2:
    case VT_BOOL:
        PutBlock(out, array.Data<std::int16_t>(), count);
        break;
    case VT_I4:
    case VT_ERROR:
        PutBlock(out, array.Data<std::int32_t>(), count);
        break;
    case VT_UI4:
        PutBlock(out, array.Data<std::uint32_t>(), count);
        break;
    case VT_R4:
        PutBlock(out, array.Data<float>(), count);
        break;
    case VT_R8:
    case VT_DATE:
        PutBlock(out, array.Data<double>(), count);
        break;
    case VT_BSTR:
        for (ULONG i = 0; i < count; ++i) {
            PutText(out, array.Data<std::string>()[i]);
        }
        break;
    default:
        for (ULONG i = 0; i < count; ++i) {
            EncodeValue(array.Data<Variant>()[i], out, depth + 1);
        }
        break;
    }
}

void EncodeValue(const Variant& value, std::vector<std::uint8_t>& out, int depth)
{
    if (depth > kMaxDepth) {
        throw COleException(E_INVALIDARG, "Variants nested too deeply to send");
    }
    if (value.IsByRef()) {
        // A reference nested inside a value travels as the value it points at.
        if (depth > 0) {
            // DecodeValue rejects a reference flag below the top level, so the value is written in
            // its place. The depth stays the same because the reference itself adds nothing to the
            // bytes.
            EncodeValue(value.Deref(), out, depth);
            return;
        }
        // The flag is kept at the top level so that the receiver knows to build a variable for it.
        // A referenced variant is followed by a complete value with a type code of its own; other
        // references are followed by the payload alone.
        Put(out, value.vt());
        if (value.BaseType() == VT_VARIANT) {
            EncodeValue(value.Deref(), out, depth + 1);
        } else {
            EncodeScalar(value.BaseType(), value.Deref(), out);
        }
        return;
    }
    Put(out, value.vt());
    if (value.IsArray()) {
        EncodeArray(value.GetArray(), out, depth);
    } else {
        EncodeScalar(value.vt(), value, out);
    }
}

// Reads forward through a buffer it does not own, which must outlive it. m_pos stays at or below
// m_size because each read tests Remaining first, so the subtraction there cannot wrap around.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t Remaining() const { return m_size - m_pos; }

    bool Bytes(void* target, std::size_t size)
    {
        // A short read changes neither the target nor the position.
        if (Remaining() < size) {
            return false;
        }
        auto* bytes = static_cast<std::uint8_t*>(target);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(bytes, m_data + m_pos, size);
        } else {
            for (std::size_t i = 0; i < size; ++i) {
                bytes[size - 1 - i] = m_data[m_pos + i];
            }
        }
        m_pos += size;
        return true;
    }

    template <class T> bool Get(T& value) { return Bytes(&value, sizeof value); }

    template <class T> bool Block(T* target, std::size_t count)
    {
        // Dividing avoids the overflow that count * sizeof(T) could have: with 20 bytes left, at
        // most two doubles are accepted.
        if (Remaining() / sizeof(T) < count) {
            return false;
        }
        if (count == 0) {
            return true; // an empty array has no block to copy into
        }
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(target, m_data + m_pos, count * sizeof(T));
            m_pos += count * sizeof(T);
            return true;
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                if (!Get(target[i])) {
                    return false;
                }
            }
            return true;
        }
    }

    bool Text(std::string& text)
    {
        std::uint32_t size = 0;
        // The length is compared with what is left before any text is allocated, so a huge length
        // in a short buffer is refused at no cost.
        if (!Get(size) || Remaining() < size) {
            return false;
        }
        text.assign(reinterpret_cast<const char*>(m_data + m_pos), size);
        m_pos += size;
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

bool DecodeValue(Reader& in, Variant& value, int depth, std::string& error);

// On a short read value is still assigned, from the zero or empty default, so callers must go by
// the result and not by value.
bool DecodeScalar(Reader& in, VARTYPE base, Variant& value, std::string& error)
{
    bool ok = true;
    switch (base) {
    case VT_EMPTY:
        value = Variant();
        break;
    case VT_NULL:
        value = Variant::Null();
        break;
    case VT_I2: {
        std::int16_t v = 0;
        ok = in.Get(v);
        value = Variant(v);
        break;
    }
    case VT_BOOL: {
        std::int16_t v = 0;
        ok = in.Get(v);
        value = Variant::Bool(v != 0);
        break;
    }
    case VT_I4: {
        std::int32_t v = 0;
        ok = in.Get(v);
        value = Variant(v);
        break;
    }
    case VT_ERROR: {
        std::int32_t v = 0;
        ok = in.Get(v);
        value = Variant::Error(v);
        break;
    }
    case VT_UI4: {
        std::uint32_t v = 0;
        ok = in.Get(v);
        value = Variant(v);
        break;
    }
    case VT_R4: {
        float v = 0;
        ok = in.Get(v);
        value = Variant(v);
        break;
    }
    case VT_R8: {
        double v = 0;
        ok = in.Get(v);
        value = Variant(v);
        break;
    }
    case VT_DATE: {
        double v = 0;
        ok = in.Get(v);
        value = Variant::Date(v);
        break;
    }
    case VT_BSTR: {
        std::string v;
        ok = in.Text(v);
        value = Variant(std::move(v));
        break;
    }
    default:
        error = "unknown type code " + std::to_string(base);
        return false;
    }
    if (!ok) {
        error = "value cut short";
    }
    return ok;
}

// Smallest encoded size of one element, to refuse counts that the bytes cannot hold before
// allocating for them.
std::size_t MinElementSize(VARTYPE element)
{
    switch (element) {
    case VT_I2:
    case VT_BOOL:
    case VT_VARIANT:
        return 2;
    case VT_R8:
    case VT_DATE:
        return 8;
    default:
        return 4;
    }
}

bool DecodeArray(Reader& in, VARTYPE element, Variant& value, int depth, std::string& error)
{
    LONG lower = 0;
    ULONG count = 0;
    if (!in.Get(lower) || !in.Get(count)) {
        error = "array header cut short";
        return false;
    }
    if (!SafeArray::IsElementTypeSupported(element)) {
        error = "unknown array element type " + std::to_string(element);
        return false;
    }
    // With 16 bytes left, a VT_R8 array may claim two elements at most; a count of a million is
    // refused before Create allocates for it.
    if (in.Remaining() / MinElementSize(element) < count) {
        error = "array count larger than the data";
        return false;
    }
    SafeArray array;
    if (Failed(SafeArray::Create(element, count, lower, array))) {
        error = "array bounds out of range";
        return false;
    }
    bool ok = true;
    switch (element) {
    case VT_I2:
    case VT_BOOL:
        ok = in.Block(array.Data<std::int16_t>(), count);
        if (ok && element == VT_BOOL) {
            for (ULONG i = 0; i < count; ++i) {
                auto& b = array.Data<std::int16_t>()[i];
                b = b ? VARIANT_TRUE : VARIANT_FALSE;
            }
        }
        break;
    case VT_I4:
    case VT_ERROR:
        ok = in.Block(array.Data<std::int32_t>(), count);
        break;
    case VT_UI4:
        ok = in.Block(array.Data<std::uint32_t>(), count);
        break;
    case VT_R4:
        ok = in.Block(array.Data<float>(), count);
        break;
    case VT_R8:
    case VT_DATE:
        ok = in.Block(array.Data<double>(), count);
        break;
    case VT_BSTR:
        for (ULONG i = 0; i < count && ok; ++i) {
            ok = in.Text(array.Data<std::string>()[i]);
        }
        break;
    default:
        for (ULONG i = 0; i < count; ++i) {
            // Returns at once so that the more precise error set by the nested call is not
            // replaced by the general one below.
            if (!DecodeValue(in, array.Data<Variant>()[i], depth + 1, error)) {
                return false;
            }
        }
        break;
    }
    if (!ok) {
        error = "array cut short";
        return false;
    }
    value = Variant(std::move(array));
    return true;
}

bool DecodeValue(Reader& in, Variant& value, int depth, std::string& error)
{
    if (depth > kMaxDepth) {
        error = "variants nested too deeply";
        return false;
    }
    VARTYPE vt = 0;
    if (!in.Get(vt)) {
        error = "type code cut short";
        return false;
    }
    if (vt & VT_BYREF) {
        error = "reference inside a value";
        return false;
    }
    if (vt & VT_ARRAY) {
        // Flag bits other than VT_ARRAY are refused rather than masked off, because DecodeArray is
        // passed the bare element type and could not notice them.
        if (vt & ~(VT_ARRAY | VT_TYPEMASK)) {
            error = "unknown type code " + std::to_string(vt);
            return false;
        }
        return DecodeArray(in, vt & VT_TYPEMASK, value, depth, error);
    }
    if (vt == VT_VARIANT) {
        error = "bare VT_VARIANT";
        return false;
    }
    return DecodeScalar(in, vt, value, error);
}

} // namespace

void EncodeVariants(const std::vector<Variant>& values, std::vector<std::uint8_t>& out)
{
    // Bytes are appended, so out may already hold something. A list with one VT_I2 of 5 adds 01 00
    // 00 00, the two-byte type code and 05 00. If a value cannot be encoded, the exception leaves
    // the bytes written so far in out.
    Put(out, static_cast<std::uint32_t>(values.size()));
    for (const auto& value : values) {
        EncodeValue(value, out, 0);
    }
}

bool DecodeVariants(const std::uint8_t* data, std::size_t size, std::vector<WireValue>& values,
                    std::string& error)
{
    // On failure values can keep the entries decoded before the bad one, so it is meaningful only
    // when the result is true.
    values.clear();
    Reader in(data, size);
    std::uint32_t count = 0;
    if (!in.Get(count)) {
        error = "list count cut short";
        return false;
    }
    // Each value takes at least the two bytes of its type code, so this bounds the count before
    // reserve allocates for it.
    if (in.Remaining() / 2 < count) {
        error = "list count larger than the data";
        return false;
    }
    values.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        WireValue wire;
        VARTYPE vt = 0;
        if (!in.Get(vt)) {
            error = "type code cut short";
            return false;
        }
        wire.vt = vt;
        const VARTYPE base = vt & VT_TYPEMASK;
        bool ok = false;
        if (vt == (VT_BYREF | VT_VARIANT)) {
            // Starts at depth 1, matching the depth + 1 that EncodeValue uses for the content of a
            // referenced variant.
            ok = DecodeValue(in, wire.value, 1, error);
        } else if ((vt & VT_BYREF) && !(vt & VT_ARRAY) && !(vt & ~(VT_BYREF | VT_TYPEMASK)) &&
                   base != VT_EMPTY && base != VT_NULL) {
            ok = DecodeScalar(in, base, wire.value, error);
        } else if (vt & VT_BYREF) {
            error = "unsupported reference type " + std::to_string(vt);
        } else if (vt & VT_ARRAY) {
            ok = !(vt & ~(VT_ARRAY | VT_TYPEMASK)) && DecodeArray(in, base, wire.value, 0, error);
            // The flag test can fail before DecodeArray runs and sets a text; an error still empty
            // tells that case. This relies on error being empty when DecodeVariants is called.
            if (!ok && error.empty()) {
                error = "unknown type code " + std::to_string(vt);
            }
        } else if (vt == VT_VARIANT) {
            error = "bare VT_VARIANT";
        } else {
            ok = DecodeScalar(in, vt, wire.value, error);
        }
        if (!ok) {
            return false;
        }
        values.push_back(std::move(wire));
    }
    if (in.Remaining() != 0) {
        error = "bytes after the last value";
        return false;
    }
    return true;
}

// The arguments point into m_slots, so it gets its full size before the first address is taken;
// growing it later would leave those pointers dangling. By-value entries have a slot too, unused,
// which keeps the indexes of slots and arguments equal.
ReferenceSlots::ReferenceSlots(std::vector<WireValue> values) : m_slots(values.size())
{
    m_arguments.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        WireValue& wire = values[i];
        if (!(wire.vt & VT_BYREF)) {
            m_arguments.push_back(std::move(wire.value));
            continue;
        }
        Slot& slot = m_slots[i];
        const VARTYPE base = wire.vt & VT_TYPEMASK;
        const Variant value =
            base == VT_VARIANT ? std::move(wire.value) : wire.value.ConvertedTo(base);
        switch (base) {
        case VT_I2:
            slot.i2 = value.GetI2();
            m_arguments.push_back(Variant::Ref(&slot.i2));
            break;
        case VT_I4:
            slot.i4 = value.GetI4();
            m_arguments.push_back(Variant::Ref(&slot.i4));
            break;
        case VT_BOOL:
            slot.i4 = value.GetBool();
            m_arguments.push_back(Variant::RefBool(&slot.i4));
            break;
        case VT_ERROR:
            slot.i4 = value.GetError();
            m_arguments.push_back(Variant::RefError(&slot.i4));
            break;
        case VT_UI4:
            slot.ui4 = value.GetUI4();
            m_arguments.push_back(Variant::Ref(&slot.ui4));
            break;
        case VT_R4:
            slot.r4 = value.GetR4();
            m_arguments.push_back(Variant::Ref(&slot.r4));
            break;
        case VT_R8:
            slot.r8 = value.GetR8();
            m_arguments.push_back(Variant::Ref(&slot.r8));
            break;
        case VT_DATE:
            slot.r8 = value.GetDate();
            m_arguments.push_back(Variant::RefDate(&slot.r8));
            break;
        case VT_BSTR:
            slot.text = value.GetBstr();
            m_arguments.push_back(Variant::Ref(&slot.text));
            break;
        default:
            slot.variant = value;
            m_arguments.push_back(Variant::Ref(&slot.variant));
            break;
        }
    }
}

std::vector<Variant> ReferenceSlots::TakeOutputs()
{
    std::vector<Variant> outputs;
    for (const auto& arg : m_arguments) {
        if (arg.IsByRef()) {
            // Reads the variables as the call left them, in argument order. A referenced variant
            // is moved out to spare copying a large array, so a second call would find it empty.
            outputs.push_back(arg.vt() == (VT_BYREF | VT_VARIANT) ? std::move(*arg.RefVariant())
                                                                  : arg.Deref());
        }
    }
    return outputs;
}

void WriteBackReferences(const std::vector<Variant>& args, std::vector<Variant>&& outputs)
{
    // Results are matched by order among the references only: for arguments value, reference,
    // reference, outputs[0] goes to the second and outputs[1] to the third.
    std::size_t next = 0;
    for (const auto& arg : args) {
        if (!arg.IsByRef()) {
            continue;
        }
        // Tested as the loop goes, so results before the missing one have already been stored when
        // this is raised.
        if (next >= outputs.size()) {
            throw COleException(E_UNEXPECTED, "The server returned fewer by-reference values "
                                              "than the call passed");
        }
        // The moving overload hands arrays over to a referenced variant without a copy and coerces
        // for the other types, throwing if that fails.
        arg.WriteThrough(std::move(outputs[next++]));
    }
    if (next != outputs.size()) {
        throw COleException(E_UNEXPECTED,
                            "The server returned more by-reference values than the call passed");
    }
}

} // namespace zel
