/*
 * Checks the lens table and the focal length worked out from it. A fresh document supplies the
 * table, and the tests that evaluate a lens copy its entry first, because FocalLengthAt both
 * returns its result and stores it in the lens. The UpdateFocalLength tests go one level up: they
 * set a lens index and, in one test, a wavelength, then read the focal length back from the
 * parameters. Comparisons are exact where the value is copied or stored, and use a tolerance where
 * the dispersion formula is checked against rounded figures.
 */
#include "record/Lens.h"
#include "record/DocumentData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

namespace zel {
namespace {

// That the names are the string table's, byte for byte, is checked with the string table.
TEST(LensTable, EveryEntryNamedWithTheUserLensFirst)
{
    DocumentData doc;
    // Stops the test on a wrong size, so the access to entry 0 below can't run on an empty table.
    ASSERT_EQ(doc.m_arrLens.size(), kLensCount);
    EXPECT_EQ(doc.m_arrLens[0].m_nID, kUserDefinedLensId);
    std::set<std::uint32_t> ids;
    for (const CLens& lens : doc.m_arrLens) {
        SCOPED_TRACE(lens.m_nID);
        EXPECT_TRUE(lens.m_nID >= 1500 && lens.m_nID <= 1513);
        // insert reports false for a duplicate. The range 1500 to 1513 has room for 14 ids, so a
        // fifteenth lens can't pass both checks.
        EXPECT_TRUE(ids.insert(lens.m_nID).second);
        EXPECT_FALSE(lens.m_strName.empty());
        EXPECT_GT(lens.m_dNominalFocalLength, 0.0);
        EXPECT_EQ(lens.m_fFocalAtWavelength, 0.0f);
    }
}

TEST(LensTable, UserEntryTakesTheRecordsFocalLengthAtBuildTime)
{
    std::vector<CLens> table;
    AppendLensTable(table, 123.5f);
    ASSERT_EQ(table.size(), kLensCount);
    EXPECT_EQ(table[0].m_dNominalFocalLength, 123.5);
}

TEST(FocalLengthAt, DispersionOfTheThreeGlasses)
{
    struct Case {
        std::size_t lens;
        float wavelength;
        float expected;
    };
    const Case cases[] = {
        {3, 633.0f, 100.39f},    // BK7
        {1, 633.0f, 201.00f},    // fused silica
        {12, 2000.0f, 41.68f},   // BK7, the 40 mm entry
        {13, 10600.0f, 190.59f}, // zinc selenide, resonances squared
    };
    DocumentData doc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lens);
        CLens lens = doc.m_arrLens[c.lens];
        const float f = lens.FocalLengthAt(c.wavelength);
        // The expected lengths are given to two decimals, so the tolerance is half a unit of the
        // last one.
        EXPECT_NEAR(f, c.expected, 0.005f);
        EXPECT_EQ(lens.m_fFocalAtWavelength, f);
    }
}

TEST(FocalLengthAt, ZincSelenideIndexAndStoredCoefficients)
{
    DocumentData doc;
    CLens lens = doc.m_arrLens[13];
    const float f = lens.FocalLengthAt(10600.0f);
    // f = R / (n - 1.0003) gives back the refractive index.
    const double n = 267.3f / static_cast<double>(f) + 1.0003f;
    // With f near 190.59, 267.3 / 190.59 is about 1.4025, and adding 1.0003 gives 2.4028.
    EXPECT_NEAR(n, 2.4028, 0.0001);
    EXPECT_EQ(lens.m_dSellmeier[0], 4.45813734);
    // Stored as given; the squares are taken only in the formula.
    EXPECT_EQ(lens.m_dSellmeier[5], 47.1362108);
}

TEST(FocalLengthAt, NotANumberGivesZero)
{
    DocumentData doc;
    CLens lens = doc.m_arrLens[3];
    // Just below the first BK7 resonance (77.5 nm) the squared index is negative.
    EXPECT_EQ(lens.FocalLengthAt(77.0f), 0.0f);
    EXPECT_EQ(lens.m_fFocalAtWavelength, 0.0f);
}

TEST(FocalLengthAt, InfiniteResultIsKept)
{
    // A flat lens: 1 / R is 0, so the focal length is infinite, and stays so.
    CLens flat(1504, 100.0f, std::numeric_limits<float>::infinity(), CLens::BK7);
    const float f = flat.FocalLengthAt(633.0f);
    // isinf also accepts minus infinity, hence the separate sign check.
    EXPECT_TRUE(std::isinf(f) && f > 0.0f) << f;
    EXPECT_EQ(flat.m_fFocalAtWavelength, f);
}

TEST(FocalLengthAt, UserDefinedGlassKeepsItsOwnCoefficients)
{
    DocumentData doc;
    CLens bk7 = doc.m_arrLens[3];
    const float expected = bk7.FocalLengthAt(633.0f);
    CLens own(1500, 100.0f, 51.68f, CLens::UserDefined);
    // Equal results need the same radius as well as the same coefficients, so 51.68 must stay
    // equal to entry 3's radius.
    std::copy(std::begin(bk7.m_dSellmeier), std::end(bk7.m_dSellmeier), own.m_dSellmeier);
    EXPECT_EQ(own.FocalLengthAt(633.0f), expected);
    EXPECT_EQ(own.m_dSellmeier[5], 103.560653);
}

TEST(UpdateFocalLength, UserDefinedLensIgnoresTheWavelength)
{
    DocumentData doc;
    doc.m_arrLens[0].m_dNominalFocalLength = 150.25;
    doc.m_params.m_nLensIndex = 0;
    for (const float wavelength : {633.0f, 1064.0f, 10600.0f}) {
        doc.m_params.m_fWavelength = wavelength;
        doc.UpdateFocalLength();
        EXPECT_EQ(doc.m_params.m_fFocalLength, 150.25f);
    }
}

TEST(UpdateFocalLength, TableLensAtTheWavelengthLeavesTheTableAlone)
{
    DocumentData doc;
    doc.m_params.m_nLensIndex = 3;
    doc.UpdateFocalLength();
    // The wavelength is left at the document's default, and 100.39 is the figure expected above
    // for this lens at 633 nm.
    EXPECT_NEAR(doc.m_params.m_fFocalLength, 100.39f, 0.005f);
    // Still 0, so the evaluation didn't write its result into the shared table entry.
    EXPECT_EQ(doc.m_arrLens[3].m_fFocalAtWavelength, 0.0f);
}

TEST(UpdateFocalLength, IndexOutsideTheTableThrowsAndChangesNothing)
{
    DocumentData doc;
    doc.m_params.m_fFocalLength = 77.0f;
    // -1 and 14 lie just outside the valid indices, 13 being the last. The 77 set beforehand would
    // reveal a partial update.
    for (const std::int32_t index : {-1, 14, 1000}) {
        doc.m_params.m_nLensIndex = index;
        EXPECT_THROW(doc.UpdateFocalLength(), std::invalid_argument);
        EXPECT_EQ(doc.m_params.m_fFocalLength, 77.0f);
    }
}

} // namespace
} // namespace zel
