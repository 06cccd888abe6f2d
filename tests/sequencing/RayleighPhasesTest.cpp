// The phases of the Rayleigh run on exact widths: the coarse search's rule for Y, the
// refinement, and the side searches' acceptance of a point within ±0.5 %.
#include "sequencing/RayleighRun.h"

#include "sequencing/SearchList.h"
#include "tests/sequencing/RunFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace zel {
namespace {

using test::ExactBeamPoints;
using test::GaussianWidth;
using test::LightRun;

TEST(FindWaist, SearchesYAgainOnlyWhenItsMinimumIsAtAnEndOfTheList)
{
    // On the 10 mm grid, Y's waist at 172 gives its least width at 170, inside X's points (12.24
    // µm there against 15.37 µm at 180), so X's 3 visits suffice. With 200 and 127 the least width
    // lies at an end of that list, and Y's own search adds 3 and 5 visits.
    const struct {
        double yWaist;
        float yPosition;
        std::size_t visits; // X's search from 150 takes 3
    } cases[] = {{172.0, 170.0f, 3}, {200.0, 200.0f, 6}, {127.0, 130.0f, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yWaist);
        LightRun light;
        ExactBeamPoints points(GaussianWidth(10, 170, 10), GaussianWidth(12, c.yWaist, 10));
        RayleighRun rayleigh(light.run, points);
        const float start[2] = {static_cast<float>(GaussianWidth(10, 170, 10)(150)),
                                static_cast<float>(GaussianWidth(12, c.yWaist, 10)(150))};
        const float startPosition[2] = {150.0f, 150.0f};
        float width[2] = {-1, -1};
        float position[2] = {-1, -1};
        EXPECT_EQ(SearchOutcome::done, rayleigh.FindWaist(start, startPosition, width, position));
        EXPECT_EQ(170.0f, position[0]);
        EXPECT_FLOAT_EQ(10.0f, width[0]);
        EXPECT_EQ(c.yPosition, position[1]);
        // The width returned is the one at the grid point, not the true waist: for a waist of 12
        // µm at 172 mm it is 12.24 µm at 170.
        EXPECT_FLOAT_EQ(static_cast<float>(GaussianWidth(12, c.yWaist, 10)(c.yPosition)), width[1]);
        EXPECT_EQ(c.visits, points.visits.size());
        const auto& list = light.data.m_lstWidthSearch;
        EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                                [](const structWidthSearch& p) { return p.fPosition == 150.0f; }));
    }
}

// From 170, X has to walk up and Y down. The results are the whole millimetres nearest the waists:
// 173 for 173.2 and 167 for 166.9.
TEST(RefineWaist, WalksInMillimetreStepsToEachAxissLeastWidth)
{
    LightRun light;
    ExactBeamPoints points(GaussianWidth(10, 173.2, 5), GaussianWidth(20, 166.9, 5));
    RayleighRun rayleigh(light.run, points);
    const float coarse[2] = {static_cast<float>(GaussianWidth(10, 173.2, 5)(170)),
                             static_cast<float>(GaussianWidth(20, 166.9, 5)(170))};
    // The refinement starts from a coarse result, so its point is put in the list along with the
    // start values.
    AddSearchPoint(light.data.m_lstWidthSearch, 170.0f, coarse);
    float position[2] = {170.0f, 170.0f};
    float width[2] = {coarse[0], coarse[1]};
    ASSERT_EQ(SearchOutcome::done, rayleigh.RefineWaist(position, width));
    EXPECT_EQ(173.0f, position[0]);
    EXPECT_EQ(167.0f, position[1]);
    EXPECT_FLOAT_EQ(static_cast<float>(GaussianWidth(10, 173.2, 5)(173)), width[0]);
    EXPECT_FLOAT_EQ(static_cast<float>(GaussianWidth(20, 166.9, 5)(167)), width[1]);

    // Start values of 0 or less are refused before anything is measured.
    const std::size_t before = points.visits.size();
    // One bad axis is enough: Y's 170 is valid, yet X's 0 makes the whole call fail.
    float zero[2] = {0.0f, 170.0f};
    EXPECT_EQ(SearchOutcome::failed, rayleigh.RefineWaist(zero, width));
    EXPECT_EQ(before, points.visits.size());
}

TEST(FindRayleighPosition, TakesTheNearerOfStartAndNeighbourWithinHalfAPercent)
{
    // Waist 10 µm at 170 mm, z_R 10 mm: the target 10·√2 lies at 160 and 180.
    const float target = 10.0f * std::sqrt(2.0f);
    // Half a percent of 14.14 µm is 0.07 µm, which near the crossing is about 0.1 mm of travel. A
    // width at 181 is 14.87 µm, 5 % too wide, so that start is not accepted. At 180.3 it is 14.36
    // µm, 1.5 % off, so that neighbour fails as well, while the start at 179.95 gives 14.11 µm,
    // 0.25 % off, and is taken. The neighbours at 180 and 160 match the target exactly.
    const struct {
        const char* what;
        float neighbour; // 0: none
        float start;
        WaistSide side;
        bool searched; // SearchWidth ran (more than the start visit)
        float found;
    } cases[] = {
        {"neighbour within 0.5 %", 180.0f, 181.0f, WaistSide::plus, false, 180.0f},
        {"neighbour on the other side", 160.0f, 181.0f, WaistSide::plus, true, 180.0f},
        {"no neighbour", 0.0f, 181.0f, WaistSide::plus, true, 180.0f},
        {"start within 0.5 % with neighbour", 180.3f, 179.95f, WaistSide::plus, false, 179.95f},
        {"minus side neighbour", 160.0f, 158.0f, WaistSide::minus, false, 160.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LightRun light;
        // The waist position separates the two sides: a neighbour at 160 lies below 170 and so
        // cannot settle a plus search, though its width equals the target.
        light.data.m_params.m_fRayWaistPosition[0] = 170.0f;
        light.data.m_params.m_fRayWaistPosition[1] = 170.0f;
        ExactBeamPoints points(GaussianWidth(10, 170, 10), GaussianWidth(10, 170, 10));
        // The neighbour goes straight into the list without a measurement, so it does not count in
        // points.visits.
        if (c.neighbour != 0.0f) {
            const float w = static_cast<float>(GaussianWidth(10, 170, 10)(c.neighbour));
            const float widths[2] = {w, w};
            AddSearchPoint(light.data.m_lstWidthSearch, c.neighbour, widths);
        }
        RayleighRun rayleigh(light.run, points);
        const float targets[2] = {target, target};
        const float starts[2] = {c.start, c.start};
        float width[2] = {0, 0};
        float position[2] = {0, 0};
        ASSERT_EQ(SearchOutcome::done,
                  rayleigh.FindRayleighPosition(c.side, targets, starts, width, position));
        // A search ends within its fine step of the crossing.
        const float tolerance = c.searched ? 0.5f : 0.0f;
        // Without a search the answer is the start or the neighbour itself, so the position must
        // match with no tolerance.
        EXPECT_NEAR(c.found, position[0], tolerance);
        EXPECT_NEAR(c.found, position[1], tolerance);
        // Each axis measures at its start; only a search adds more.
        EXPECT_EQ(c.searched, points.visits.size() > 2u) << points.visits.size();
    }
}

// Here the start is exactly on the crossing, yet X's search still runs because the list holds no
// neighbour to compare with. This fixes the order of the checks: a good start width alone does not
// skip the search.
TEST(FindRayleighPosition, WithoutNeighbourASearchStillRunsAndAcceptsAtOnce)
{
    LightRun light;
    light.data.m_params.m_fRayWaistPosition[0] = light.data.m_params.m_fRayWaistPosition[1] =
        170.0f;
    ExactBeamPoints points(GaussianWidth(10, 170, 10), GaussianWidth(10, 170, 10));
    RayleighRun rayleigh(light.run, points);
    const float targets[2] = {10.0f * std::sqrt(2.0f), 10.0f * std::sqrt(2.0f)};
    const float starts[2] = {180.0f, 180.0f};
    float width[2] = {0, 0};
    float position[2] = {0, 0};
    ASSERT_EQ(SearchOutcome::done,
              rayleigh.FindRayleighPosition(WaistSide::plus, targets, starts, width, position));
    // X: the start, then the search's own first point at the same place. Y: the start, and X's
    // point there is the neighbour that settles it.
    EXPECT_EQ((std::vector<float>{180, 180, 180}), points.visits);
    EXPECT_EQ(180.0f, position[0]);

    // A target of 0 for X is refused although Y's target of 14 is usable.
    const float zero[2] = {0.0f, 14.0f};
    EXPECT_EQ(SearchOutcome::failed,
              rayleigh.FindRayleighPosition(WaistSide::plus, zero, starts, width, position));
}

} // namespace
} // namespace zel
