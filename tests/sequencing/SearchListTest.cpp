// The search list: sorted insertion without duplicates, the least-width point, the width band.
#include "sequencing/SearchList.h"

#include <gtest/gtest.h>

#include <vector>

namespace zel {
namespace {

// Builds the list in the order given, without the sorting and duplicate check of AddSearchPoint,
// so the other functions can be tested alone.
SearchList ListOf(const std::vector<structWidthSearch>& points)
{
    return SearchList(points.begin(), points.end());
}

// The points arrive as 30, 10, 20, a second 20 and 40, which covers insertion at the front, in the
// middle and at the end.
TEST(SearchList, InsertsInOrderAndKeepsTheFirstPointAtAPosition)
{
    SearchList list;
    const float a[2] = {3, 30};
    const float b[2] = {1, 10};
    const float c[2] = {2, 20};
    const float again[2] = {99, 99};
    AddSearchPoint(list, 30.0f, a);
    AddSearchPoint(list, 10.0f, b);
    AddSearchPoint(list, 20.0f, c);
    AddSearchPoint(list, 20.0f, again);
    const float tail[2] = {4, 40};
    AddSearchPoint(list, 40.0f, tail);

    ASSERT_EQ(4u, list.size());
    const float positions[] = {10, 20, 30, 40};
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(positions[i], list[i].fPosition);
    }
    // The second point at 20 carried 99 on both axes. It is dropped and the first measurement
    // stays, so measuring a position again does not change the list.
    EXPECT_EQ(2.0f, list[1].fWidth[0]);
    EXPECT_EQ(20.0f, list[1].fWidth[1]);
}

// On axis 0 the widths are 5, 3, 3 and the first 3, at position 2, wins. On axis 1 they are 1, 7,
// 1 and position 1 wins.
TEST(SearchList, MinWidthPointTakesTheFirstOfEqualMinimaPerAxis)
{
    const SearchList list = ListOf({{1, {5, 1}}, {2, {3, 7}}, {3, {3, 1}}});
    EXPECT_EQ(2.0f, MinWidthPoint(list, 0).fPosition);
    EXPECT_EQ(1.0f, MinWidthPoint(list, 1).fPosition);
    const SearchList one = ListOf({{7, {9, 9}}});
    // Comparing addresses shows that the result refers into the list and is no copy, so it must
    // not be used after the list has changed.
    EXPECT_EQ(&one.front(), &MinWidthPoint(one, 1));
}

TEST(SearchList, FindPointsNearWidthUsesASinglePrecisionOpenBand)
{
    // The fraction 0.05 is the full width of the band: around 100 it reaches from 97.5 to 102.5,
    // and both edges are outside.
    struct Case {
        float width;
        bool inside;
    };
    const Case cases[] = {{97.5f, false}, {97.6f, true},   {100.0f, true},
                          {102.4f, true}, {102.5f, false}, {50.0f, false}};
    SearchList list;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        list.push_back({static_cast<float>(i), {cases[i].width, 0.0f}});
    }
    // Seven old entries, more than there are matches, show that the output is replaced and not
    // appended to.
    std::vector<std::size_t> indices = {42, 43, 44, 45, 46, 47, 48};
    const std::size_t count = FindPointsNearWidth(list, 0, 100.0f, 0.05f, indices);
    ASSERT_EQ(count, indices.size());
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].inside) {
            expected.push_back(i);
        }
    }
    EXPECT_EQ(expected, indices);

    // The other axis's widths, and an empty list.
    EXPECT_EQ(0u, FindPointsNearWidth(list, 1, 100.0f, 0.05f, indices));
    EXPECT_EQ(0u, FindPointsNearWidth(SearchList{}, 0, 100.0f, 0.05f, indices));
    EXPECT_TRUE(indices.empty());
}

} // namespace
} // namespace zel
