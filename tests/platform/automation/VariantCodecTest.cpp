/*
 * These tests send variants through EncodeVariants and DecodeVariants and compare what comes out,
 * both for plain values and for references. Decoding yields WireValue entries that hold the type
 * code sent beside the value itself. For references, ReferenceSlots turns the decoded entries into
 * server-side arguments, TakeOutputs collects what the call wrote, and WriteBackReferences stores
 * the returned values in the client's variables. The last test feeds in damaged bytes and expects
 * a refusal.
 */
#include "platform/automation/VariantCodec.h"
#include "platform/automation/OleException.h"
#include "platform/automation/SafeArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace zel {
namespace {

// Builds the sample list shared by the round trip and the malformed input tests. The round trip
// test addresses the float array and the array with lower bound 1 by their positions, 12 and 13,
// so a new entry placed before them would shift those checks.
std::vector<Variant> EveryKindOfValue()
{
    SafeArray floats(VT_R4, 3, 0);
    floats.Data<float>()[0] = 1.5f;
    // Negative zero compares equal to zero, so the round trip test checks its sign bit separately.
    floats.Data<float>()[2] = -0.0f;
    SafeArray serials(VT_UI4, 2, 1);
    serials.Data<std::uint32_t>()[0] = 0xFFFFFFFFu;
    SafeArray variants(VT_VARIANT, 3);
    variants.Data<Variant>()[0] = Variant(std::int16_t(64));
    variants.Data<Variant>()[1] = Variant(12.5f);
    // An array inside an array of variants makes the codec recurse, and the inner lower bound of
    // -1 must survive as well.
    variants.Data<Variant>()[2] = Variant(SafeArray(VT_I2, 2, -1));
    SafeArray texts(VT_BSTR, 2);
    texts.Data<std::string>()[1] = "\xC2\xB5m";
    // The text with a zero byte is built with an explicit length of 18, since a plain C string
    // would end at that byte after 10 characters.
    return {Variant(),
            Variant::Null(),
            Variant(std::int16_t(-32768)),
            Variant(std::int32_t(-7)),
            Variant(std::uint32_t(4000000000u)),
            Variant(0.1f),
            Variant(1e300),
            Variant::Bool(TRUE),
            Variant::Bool(FALSE),
            Variant(std::string("text with \0 inside", 18)),
            Variant::Error(OLE_E_CANT_BINDTOSOURCE),
            Variant::Date(45123.75),
            Variant(floats),
            Variant(serials),
            Variant(variants),
            Variant(texts),
            Variant(SafeArray(VT_R8, 0, 4)),
            Variant(SafeArray(VT_ERROR, 1)),
            Variant(SafeArray(VT_DATE, 1)),
            Variant(SafeArray(VT_BOOL, 2))};
}

TEST(VariantCodecTest, EveryTypeSurvivesTheTripWithItsType)
{
    const std::vector<Variant> values = EveryKindOfValue();
    std::vector<std::uint8_t> bytes;
    EncodeVariants(values, bytes);
    std::vector<WireValue> decoded;
    std::string error;
    // This is an ASSERT because the loop below indexes decoded, which is only meaningful after a
    // successful decode of the full list.
    ASSERT_TRUE(DecodeVariants(bytes.data(), bytes.size(), decoded, error)) << error;
    ASSERT_EQ(decoded.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(decoded[i].vt, values[i].vt()) << i;
        EXPECT_EQ(decoded[i].value, values[i]) << i << " " << DescribeVarType(values[i].vt());
    }
    EXPECT_EQ(decoded[13].value.GetArray().LowerBound(), 1);
    EXPECT_TRUE(std::signbit(decoded[12].value.GetArray().Data<float>()[2]));
}

TEST(VariantCodecTest, NanKeepsItsBits)
{
    const float nan = std::nanf("");
    std::vector<std::uint8_t> bytes;
    EncodeVariants({Variant(nan)}, bytes);
    std::vector<WireValue> decoded;
    std::string error;
    ASSERT_TRUE(DecodeVariants(bytes.data(), bytes.size(), decoded, error));
    const float back = decoded[0].value.GetR4();
    // A NaN is unequal even to itself, so the bytes are compared instead of the values.
    EXPECT_EQ(std::memcmp(&back, &nan, sizeof nan), 0);
}

TEST(VariantCodecTest, ReferencesRoundTripThroughServerSlots)
{
    // Client: the arguments of a ReadProfile-like call and a GetROI-like call together.
    std::int16_t count = 3;
    // Every variable starts with a value different from the one the server will write, so an
    // output that is lost on the way shows up at the end.
    float start = -1.0f;
    BOOL flag = FALSE;
    SCODE status = 0;
    double when = 0;
    std::string name = "before";
    Variant data(SafeArray(VT_R4, 1));
    // The first argument is passed by value and the other seven by reference. The references point
    // at the locals above, which therefore have to outlive args.
    const std::vector<Variant> args = {Variant(std::int16_t(1)),   Variant::Ref(&count),
                                       Variant::Ref(&start),       Variant::RefBool(&flag),
                                       Variant::RefError(&status), Variant::RefDate(&when),
                                       Variant::Ref(&name),        Variant::Ref(&data)};
    std::vector<std::uint8_t> bytes;
    EncodeVariants(args, bytes);

    // Server: decode, let the "call" write through the slots, send the outputs back.
    std::vector<WireValue> decoded;
    std::string error;
    ASSERT_TRUE(DecodeVariants(bytes.data(), bytes.size(), decoded, error)) << error;
    // The type code still says reference, while the value beside it is a plain float, because an
    // address would mean nothing to the receiver.
    EXPECT_EQ(decoded[2].vt, VT_BYREF | VT_R4);
    EXPECT_EQ(decoded[2].value, Variant(-1.0f)); // the value before the call travels too
    ReferenceSlots slots(std::move(decoded));
    const auto& serverArgs = slots.Arguments();
    EXPECT_EQ(serverArgs[1].Deref(), Variant(std::int16_t(3)));
    serverArgs[1].WriteThrough(Variant(std::int16_t(7)));
    serverArgs[2].WriteThrough(Variant(250.5f));
    serverArgs[3].WriteThrough(Variant::Bool(TRUE));
    serverArgs[4].WriteThrough(Variant::Error(E_FAIL));
    serverArgs[5].WriteThrough(Variant::Date(1.5));
    serverArgs[6].WriteThrough(Variant("after"));
    SafeArray profile(VT_R4, 1000);
    // The client passed an array of one element. A reference to a variant can take an array of
    // another size, so all 1000 elements have to come back.
    profile.Data<float>()[999] = 42.0f;
    serverArgs[7].WriteThrough(Variant(profile));
    const std::vector<Variant> outputs = slots.TakeOutputs();
    // Only references produce outputs, so the by-value argument has no entry and outputs[i]
    // belongs to args[i + 1]. For example, outputs[2] is the flag passed as args[3].
    ASSERT_EQ(outputs.size(), 7u);
    EXPECT_EQ(outputs[2].vt(), VT_BOOL);
    EXPECT_EQ(outputs[3].vt(), VT_ERROR);
    EXPECT_EQ(outputs[4].vt(), VT_DATE);

    std::vector<std::uint8_t> reply;
    EncodeVariants(outputs, reply);
    std::vector<WireValue> back;
    ASSERT_TRUE(DecodeVariants(reply.data(), reply.size(), back, error)) << error;
    std::vector<Variant> values;
    for (auto& w : back) {
        values.push_back(std::move(w.value));
    }
    // The values are matched to the references in args in order, skipping the by-value argument,
    // and end up in the local variables checked below.
    WriteBackReferences(args, std::move(values));
    EXPECT_EQ(count, 7);
    EXPECT_EQ(start, 250.5f);
    EXPECT_EQ(flag, TRUE);
    EXPECT_EQ(status, E_FAIL);
    EXPECT_EQ(when, 1.5);
    EXPECT_EQ(name, "after");
    ASSERT_EQ(data.vt(), VT_ARRAY | VT_R4);
    EXPECT_EQ(data.GetArray().Count(), 1000u);
    EXPECT_EQ(data.GetArray().Data<float>()[999], 42.0f);

    values.pop_back();
    EXPECT_THROW(WriteBackReferences(args, std::move(values)), COleException);
}

TEST(VariantCodecTest, MalformedInputIsRefused)
{
    std::vector<std::uint8_t> good;
    EncodeVariants(EveryKindOfValue(), good);
    std::vector<WireValue> decoded;
    std::string error;
    // Every cut short of the whole fails, and never reads past the end.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        // Without clearing, a message left by the previous cut would satisfy the check that this
        // failure set one.
        error.clear();
        EXPECT_FALSE(DecodeVariants(good.data(), cut, decoded, error)) << cut;
        EXPECT_FALSE(error.empty()) << cut;
    }
    auto withTail = good;
    withTail.push_back(0);
    // Bytes left over after the last value are an error too, so a message has to be consumed
    // exactly.
    EXPECT_FALSE(DecodeVariants(withTail.data(), withTail.size(), decoded, error));

    const std::vector<std::vector<std::uint8_t>> bad = {
        {1, 0, 0, 0, 0x63, 0x00},                                     // unknown type code 99
        {1, 0, 0, 0, 0x04, 0x20, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, // R4 array of 2^31 floats
        {0xFF, 0xFF, 0xFF, 0xFF},                                     // list of 2^32 - 1 values
        {1, 0, 0, 0, 0x0C, 0x00},                                     // bare VT_VARIANT
        {1, 0, 0, 0, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},             // text longer than the data
        {1, 0, 0, 0, 0x00, 0x40},                                     // reference to nothing
    };
    for (const auto& bytes : bad) {
        EXPECT_FALSE(DecodeVariants(bytes.data(), bytes.size(), decoded, error));
    }

    // Arrays of variants nested without end.
    std::vector<std::uint8_t> deep = {1, 0, 0, 0};
    for (int i = 0; i < 50; ++i) {
        const std::uint8_t level[] = {0x0C, 0x20, 0, 0, 0, 0, 1, 0, 0, 0};
        deep.insert(deep.end(), std::begin(level), std::end(level));
    }
    // The data also ends before any innermost element, so a mere refusal could come from running
    // out of bytes. The exact message shows that the depth limit stopped the decoding first.
    EXPECT_FALSE(DecodeVariants(deep.data(), deep.size(), decoded, error));
    EXPECT_EQ(error, "variants nested too deeply");
}

} // namespace
} // namespace zel
