/*
 * These tests pin down the array type's contract: bounds, refusals at creation, checked element
 * access with coercion, and locking. Elements are reached in two ways, through PutElement and
 * GetElement with a logical index, and through Data with a zero-based storage position. Several
 * checks write one way and read the other to tie the two together. Failures come back as HRESULT
 * codes, except that the constructor throws.
 */
#include "platform/automation/SafeArray.h"
#include "platform/automation/OleException.h"

#include <gtest/gtest.h>

#include <limits>

namespace zel {
namespace {

TEST(SafeArrayTest, BoundsFollowLowerBoundAndCount)
{
    struct Case {
        ULONG count;
        LONG lower;
        LONG upper;
    };
    // The upper bound is lower + count - 1, so three elements from 5 end at 5 + 3 - 1 = 7. An
    // empty array from 0 ends at -1, one below its lower bound.
    for (const Case c : {Case{3, 0, 2}, Case{3, 5, 7}, Case{0, 0, -1}, Case{1, -4, -4}}) {
        SafeArray a(VT_UI4, c.count, c.lower);
        LONG lower = 99, upper = 99;
        EXPECT_EQ(a.GetLBound(1, lower), S_OK);
        EXPECT_EQ(a.GetUBound(1, upper), S_OK);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
        EXPECT_EQ(upper - lower + 1, LONG(c.count));
    }
    SafeArray a(VT_R4, 2);
    LONG bound = 0;
    EXPECT_EQ(a.GetUBound(2, bound), DISP_E_BADINDEX);
    EXPECT_EQ(a.GetLBound(0, bound), DISP_E_BADINDEX);
}

TEST(SafeArrayTest, CreationRefusesBadTypesAndBounds)
{
    SafeArray out;
    EXPECT_EQ(SafeArray::Create(VT_EMPTY, 1, 0, out), DISP_E_BADVARTYPE);
    EXPECT_EQ(SafeArray::Create(VT_ARRAY | VT_R4, 1, 0, out), DISP_E_BADVARTYPE);
    // Two elements starting at the largest LONG would need an upper bound that a LONG cannot hold.
    // One element there still fits, as its lower and upper bounds are equal.
    EXPECT_EQ(SafeArray::Create(VT_R4, 2, std::numeric_limits<LONG>::max(), out), E_INVALIDARG);
    EXPECT_EQ(SafeArray::Create(VT_R4, 1, std::numeric_limits<LONG>::max(), out), S_OK);
    EXPECT_THROW(SafeArray(VT_NULL, 1), COleException);
}

TEST(SafeArrayTest, ElementsAreBoundCheckedAndCoerced)
{
    SafeArray a(VT_I2, 3, 10);
    EXPECT_EQ(a.PutElement(10, Variant(4.0)), S_OK);
    EXPECT_EQ(a.PutElement(12, Variant("7")), S_OK);
    EXPECT_EQ(a.PutElement(9, Variant(1)), DISP_E_BADINDEX);
    EXPECT_EQ(a.PutElement(13, Variant(1)), DISP_E_BADINDEX);
    EXPECT_EQ(a.PutElement(11, Variant(40000)), DISP_E_OVERFLOW);
    EXPECT_EQ(a.PutElement(11, Variant("x")), DISP_E_TYPEMISMATCH);

    Variant v;
    EXPECT_EQ(a.GetElement(12, v), S_OK);
    EXPECT_EQ(v, Variant(std::int16_t(7)));
    EXPECT_EQ(a.GetElement(13, v), DISP_E_BADINDEX);
    // Data ignores the lower bound, so logical index 10 is storage position 0.
    EXPECT_EQ(a.Data<std::int16_t>()[0], 4);
    EXPECT_EQ(a.Data<float>(), nullptr);

    SafeArray variants(VT_VARIANT, 2);
    EXPECT_EQ(variants.PutElement(0, Variant(std::int16_t(1))), S_OK);
    EXPECT_EQ(variants.PutElement(1, Variant(400.0f)), S_OK);
    EXPECT_EQ(variants.GetElement(1, v), S_OK);
    EXPECT_EQ(v, Variant(400.0f));

    SafeArray bools(VT_BOOL, 1);
    EXPECT_EQ(bools.PutElement(0, Variant(3)), S_OK);
    EXPECT_EQ(bools.Data<std::int16_t>()[0], VARIANT_TRUE);
    EXPECT_EQ(bools.GetElement(0, v), S_OK);
    EXPECT_EQ(v.GetBool(), TRUE);
}

TEST(SafeArrayTest, LockedArrayCannotBeDestroyedOrResized)
{
    SafeArray a(VT_R4, 4);
    EXPECT_EQ(a.Unlock(), E_UNEXPECTED);
    ASSERT_EQ(a.Lock(), S_OK);
    ASSERT_EQ(a.Lock(), S_OK);
    // Locks are counted: after two calls to Lock, one Unlock still leaves the array protected.
    EXPECT_EQ(a.Destroy(), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(a.Redim(8, 0), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(a.Count(), 4u);
    EXPECT_EQ(a.Unlock(), S_OK);
    EXPECT_EQ(a.Destroy(), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(a.Unlock(), S_OK);
    EXPECT_EQ(a.Destroy(), S_OK);
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.ElementType(), VT_R4);

    SafeArray b(VT_UI4, 2);
    b.Data<std::uint32_t>()[1] = 42;
    EXPECT_EQ(b.Redim(3, 1), S_OK);
    EXPECT_EQ(b.UpperBound(), 3);
    Variant v;
    // Redim keeps elements by storage position, not by index. The 42 stays at position 1, which is
    // index 2 now that the lower bound is 1.
    EXPECT_EQ(b.GetElement(2, v), S_OK);
    EXPECT_EQ(v, Variant(std::uint32_t(42)));
}

} // namespace
} // namespace zel
