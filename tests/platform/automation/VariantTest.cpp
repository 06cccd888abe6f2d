/*
 * These tests fix how a variant converts, reads, references and copies its value, and how the
 * exception types word their errors. ChangeType reports a failed conversion through its HRESULT,
 * whereas the typed getters and WriteThrough throw COleException. The getters demand the exact
 * type, while WriteThrough coerces to the type of the variable it refers to. Variants made by Ref
 * and its relatives hold the address of a caller's variable, so that variable has to stay alive
 * while they are used.
 */
#include "platform/automation/Variant.h"
#include "platform/automation/OleException.h"
#include "platform/automation/SafeArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zel {
namespace {

// One row of the conversion table: from is converted to the type in to. Rows that expect a failure
// leave expected empty, and what is printed to identify a failing row.
struct Coercion {
    const char* what;
    Variant from;
    VARTYPE to;
    HRESULT hr;
    Variant expected; // checked only on success
};

TEST(VariantTest, ChangeTypeCoercesAsAnAutomationServerDoes)
{
    float referenced = 1.25f;
    SafeArray floats(VT_R4, 2);
    // Range limits and rounding are the less obvious rows. 70000 exceeds the I2 maximum of 32767,
    // and 1e40 exceeds the largest float, about 3.4e38. Halves go to the even neighbour, so 2.5
    // gives 2, 3.5 gives 4 and -2.5 gives -2. True becomes -1 as an integer, not 1.
    const Coercion cases[] = {
        {"I4 to I2", Variant(3), VT_I2, S_OK, Variant(std::int16_t(3))},
        {"I4 beyond I2", Variant(70000), VT_I2, DISP_E_OVERFLOW, {}},
        {"I2 to R4", Variant(std::int16_t(-7)), VT_R4, S_OK, Variant(-7.0f)},
        {"R8 to R4", Variant(0.1), VT_R4, S_OK, Variant(0.1f)},
        {"R8 beyond R4", Variant(1e40), VT_R4, DISP_E_OVERFLOW, {}},
        {"R8 half rounds to even", Variant(2.5), VT_I4, S_OK, Variant(2)},
        {"R8 half rounds to even, odd", Variant(3.5), VT_I4, S_OK, Variant(4)},
        {"negative half", Variant(-2.5), VT_I2, S_OK, Variant(std::int16_t(-2))},
        {"NaN to integer", Variant(std::nan("")), VT_I4, DISP_E_OVERFLOW, {}},
        {"negative to UI4", Variant(-1), VT_UI4, DISP_E_OVERFLOW, {}},
        {"true to I4", Variant::Bool(TRUE), VT_I4, S_OK, Variant(-1)},
        {"non-zero to BOOL", Variant(2), VT_BOOL, S_OK, Variant::Bool(TRUE)},
        {"zero to BOOL", Variant(0.0f), VT_BOOL, S_OK, Variant::Bool(FALSE)},
        {"text to I2", Variant(" 12 "), VT_I2, S_OK, Variant(std::int16_t(12))},
        {"text to R8", Variant("1.5"), VT_R8, S_OK, Variant(1.5)},
        {"text to BOOL", Variant("True"), VT_BOOL, S_OK, Variant::Bool(TRUE)},
        {"not a number", Variant("abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"empty text", Variant(""), VT_R4, DISP_E_TYPEMISMATCH, {}},
        {"R4 to text", Variant(1.5f), VT_BSTR, S_OK, Variant("1.5")},
        {"BOOL to text", Variant::Bool(FALSE), VT_BSTR, S_OK, Variant("False")},
        {"error to I4", Variant::Error(OLE_E_CANT_BINDTOSOURCE), VT_I4, S_OK,
         Variant(std::int32_t(OLE_E_CANT_BINDTOSOURCE))},
        {"unsigned status to error", Variant(std::uint32_t(0x8004000A)), VT_ERROR, S_OK,
         Variant::Error(OLE_E_CANT_BINDTOSOURCE)},
        {"error to R4", Variant::Error(5), VT_R4, DISP_E_TYPEMISMATCH, {}},
        {"R8 to error", Variant(1.0), VT_ERROR, DISP_E_TYPEMISMATCH, {}},
        {"date to R8", Variant::Date(45000.5), VT_R8, S_OK, Variant(45000.5)},
        {"R8 to date", Variant(45000.5), VT_DATE, S_OK, Variant::Date(45000.5)},
        {"empty to I4", Variant(), VT_I4, S_OK, Variant(0)},
        {"empty to text", Variant(), VT_BSTR, S_OK, Variant("")},
        {"null to I4", Variant::Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"array to R4", Variant(floats), VT_R4, DISP_E_TYPEMISMATCH, {}},
        {"R4 to array", Variant(1.0f), VT_ARRAY | VT_R4, DISP_E_TYPEMISMATCH, {}},
        {"to a reference", Variant(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, {}},
        {"reference is read", Variant::Ref(&referenced), VT_R8, S_OK, Variant(1.25)},
        {"anything to VARIANT", Variant(floats), VT_VARIANT, S_OK, Variant(floats)},
    };
    for (const auto& c : cases) {
        // A fresh result for each row keeps an earlier conversion from making a later one look
        // right.
        Variant out;
        EXPECT_EQ(c.from.ChangeType(c.to, out), c.hr) << c.what;
        if (c.hr == S_OK) {
            EXPECT_EQ(out, c.expected) << c.what;
        }
    }
}

TEST(VariantTest, StrictReadsRaiseTypeMismatch)
{
    // 2.0 fits a float exactly, yet GetR4 must still refuse it: the getters compare types and do
    // not convert.
    const Variant r8(2.0);
    EXPECT_EQ(r8.GetR8(), 2.0);
    try {
        (void)r8.GetR4();
        FAIL() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, DISP_E_TYPEMISMATCH);
        // The text has to name the requested type, so that a caller can tell which read went
        // wrong.
        EXPECT_NE(e.GetErrorText().find("VT_R4"), std::string::npos) << e.GetErrorText();
    }
    float f = 0;
    EXPECT_THROW((void)Variant::Ref(&f).GetR4(), COleException); // a reference is not a value
    EXPECT_THROW((void)Variant(1).GetArray(), COleException);
}

TEST(VariantTest, BooleansAreThirtyTwoBitAtTheEdges)
{
    EXPECT_EQ(Variant::Bool(TRUE).GetBool(), TRUE);
    // Any non-zero input is normalised, so -5 reads back as TRUE, which is 1.
    EXPECT_EQ(Variant::Bool(-5).GetBool(), TRUE);
    EXPECT_EQ(Variant::Bool(FALSE).GetBool(), FALSE);
    // Starting from 77 proves that the write replaces the whole variable with exactly TRUE.
    BOOL flag = 77;
    Variant::RefBool(&flag).WriteThrough(Variant::Bool(TRUE));
    EXPECT_EQ(flag, TRUE);
    EXPECT_EQ(Variant::RefBool(&flag).Deref(), Variant::Bool(TRUE));
}

TEST(VariantTest, ReferencesWriteThroughWithCoercion)
{
    float f = 0;
    std::int16_t i2 = 0;
    std::string text;
    SCODE code = 0;
    // Each write converts to the type of its target: the double 2.5 becomes a float, 9.0f becomes
    // the integer 9, and 7 becomes the text "7".
    Variant::Ref(&f).WriteThrough(Variant(2.5));
    Variant::Ref(&i2).WriteThrough(Variant(9.0f));
    Variant::Ref(&text).WriteThrough(Variant(7));
    Variant::RefError(&code).WriteThrough(Variant::Error(E_FAIL));
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(i2, 9);
    EXPECT_EQ(text, "7");
    EXPECT_EQ(code, E_FAIL);

    try {
        Variant::Ref(&i2).WriteThrough(Variant(100000));
        FAIL() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, DISP_E_OVERFLOW);
    }
    // The conversion comes before the store, so a value that does not fit leaves the variable as
    // it was.
    EXPECT_EQ(i2, 9);
    // Writing through a variant that is not a reference throws, and so does writing through a null
    // reference.
    EXPECT_THROW(Variant(1).WriteThrough(Variant(2)), COleException);
    EXPECT_THROW(Variant::Ref(static_cast<float*>(nullptr)).WriteThrough(Variant(1.0f)),
                 COleException);
}

TEST(VariantTest, ReferencedVariantTakesAnyValueAndArraysCopyDeeply)
{
    Variant target(1.0f);
    SafeArray data(VT_R4, 3);
    data.Data<float>()[1] = 4.5f;
    // A reference to a variant imposes no type, so the target changes from a float to an array
    // instead of coercing.
    Variant::Ref(&target).WriteThrough(Variant(data));
    ASSERT_EQ(target.vt(), VT_ARRAY | VT_R4);
    EXPECT_EQ(target.GetArray().Data<float>()[1], 4.5f);

    // A value handed over to the reference is moved, not copied; a reference is still read.
    Variant moved(SafeArray(VT_R4, 1000));
    // The buffer's address is noted before the move. Finding the same address in the target
    // afterwards shows that the 1000 floats were handed over without a copy.
    const float* storage = moved.GetArray().Data<float>();
    Variant::Ref(&target).WriteThrough(std::move(moved));
    EXPECT_EQ(target.GetArray().Data<float>(), storage);
    Variant other(2.0f);
    // The target receives the value that other holds, not a reference to it, so it does not depend
    // on the lifetime of other.
    Variant::Ref(&target).WriteThrough(Variant::Ref(&other));
    EXPECT_EQ(target, Variant(2.0f));
    Variant::Ref(&target).WriteThrough(Variant(data));

    Variant copy = target;
    // Changing the copy must leave the target alone, which holds only if each variant has its own
    // element storage.
    copy.GetArray().Data<float>()[1] = -1.0f;
    EXPECT_EQ(target.GetArray().Data<float>()[1], 4.5f);
    EXPECT_NE(copy, target);

    ASSERT_EQ(target.GetArray().Lock(), S_OK);
    const Variant lockedCopy = target;
    // A lock belongs to one array object and does not travel with a copy, so the copy starts with
    // a count of zero.
    EXPECT_EQ(lockedCopy.GetArray().LockCount(), 0u);
    // Clear would have to destroy the locked array, so it fails and leaves the variant whole.
    // Unlocking first makes the same call succeed.
    EXPECT_EQ(target.Clear(), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(target.vt(), VT_ARRAY | VT_R4);
    ASSERT_EQ(target.GetArray().Unlock(), S_OK);
    EXPECT_EQ(target.Clear(), S_OK);
    EXPECT_TRUE(target.IsEmpty());
}

TEST(VariantTest, ErrorTextsFitTheCallersBuffer)
{
    EXPECT_EQ(COleException(DISP_E_UNKNOWNNAME).GetErrorText(), "Unknown name.");
    // A code without a known text is shown as eight hexadecimal digits.
    EXPECT_EQ(COleException(MakeHResult(0x80041234)).GetErrorText(), "Unknown error 0x80041234");
    EXPECT_EQ(COleDispatchException("Head not found").m_sc, DISP_E_EXCEPTION);
    // An empty description falls back to the standard text for DISP_E_EXCEPTION.
    EXPECT_EQ(COleDispatchException("").GetErrorText(), "Exception occurred.");

    const COleException e(E_FAIL, "width 5 \xC2\xB5m");
    std::string text;
    // "width 5 " takes 8 bytes and µ would take bytes 9 and 10. The cut therefore moves back to 8
    // bytes, keeping the text valid UTF-8.
    e.GetErrorMessage(text, 10); // room for 9 bytes would split the two-byte µ
    EXPECT_EQ(text, "width 5 ");
    e.GetErrorMessage(text, 256);
    EXPECT_EQ(text, "width 5 \xC2\xB5m");
}

} // namespace
} // namespace zel
