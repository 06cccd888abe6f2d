// The width searches on exact widths: their visit sequences, the side rule, the point bound,
// cancellation and failed moves.
#include "sequencing/WidthSearch.h"

#include "sequencing/SearchList.h"
#include "tests/sequencing/RunFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace zel {
namespace {

using test::ExactBeamPoints;
using test::GaussianWidth;
using test::LightRun;

// w(z) = sqrt(100 + (z - 170)²) on both axes.
ExactBeamPoints ReferenceBeam()
{
    // The numbers of each GaussianWidth are the waist width, its position and the Rayleigh length,
    // so the √2 crossings lie at 160 and 180.
    return ExactBeamPoints(GaussianWidth(10, 170, 10), GaussianWidth(10, 170, 10));
}

// The size is asserted first, because a shorter list of visits would otherwise be read past its
// end. As in any helper, that ASSERT ends the comparison and not the calling test.
void ExpectVisits(const std::vector<float>& expected, const std::vector<float>& visits)
{
    ASSERT_EQ(expected.size(), visits.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ(expected[i], visits[i]) << "visit " << i;
    }
}

// The target 14.142 is reached at 180 on the plus side. From 185 (width 18.0) the search tries
// 195, finds it wider at 26.9, goes back to 185 and on to 175, where 11.2 is below the target, and
// then halves the step to land on 180.
TEST(SearchWidth, VisitsTheStatedPositionsOnTheReferenceBeam)
{
    // From 172 the first two widths, 10.2 and 15.6, already enclose the target, and the step
    // shrinks from 10 mm to 0.5 mm. At 179.5 and 180.5 the widths 13.8 and 14.5 are still outside
    // the ±0.5 % band.
    const struct {
        float start;
        std::vector<float> visits;
    } cases[] = {
        {185.0f, {185, 195, 185, 175, 180}},
        {172.0f, {172, 182, 172, 177, 182, 177, 179.5f, 181.5f, 180.5f, 179.5f, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        LightRun light;
        // The side of a point is judged against this stored waist position, so it has to be set
        // before a width search starts.
        light.data.m_params.m_fRayWaistPosition[0] = 170.0f;
        ExactBeamPoints points = ReferenceBeam();
        WidthSearch search(light.run, points);
        float width = 0.0f;
        float position = 0.0f;
        EXPECT_EQ(SearchOutcome::done,
                  search.SearchWidth(c.start, 10.0f, 0, 10.0f * std::sqrt(2.0f), WaistSide::plus,
                                     width, position));
        ExpectVisits(c.visits, points.visits);
        EXPECT_FLOAT_EQ(180.0f, position);
        EXPECT_NEAR(14.142, width, 0.001);
        // Positions visited again count again: the second case measures 11 points at fewer
        // distinct positions. The point bound therefore limits the measuring effort and not the
        // size of the list.
        EXPECT_EQ(static_cast<int>(c.visits.size()), search.PointsMeasured());
    }
}

// From 150 the widths fall through 160 and 170 and rise at 180, which ends the search. From 190
// the first step to 200 is wider, so the direction is reversed.
TEST(SearchMinimum, VisitsTheStatedPositionsAndLeavesTheWaistInTheList)
{
    // The third start is the waist itself. Both neighbours, 180 and 160, are wider, and the step
    // is halved to 5, 2.5 and 1.25 mm before the search stops.
    const struct {
        float start;
        std::vector<float> visits;
    } cases[] = {
        {150.0f, {160, 170, 180}},
        {190.0f, {200, 190, 180, 170, 160}},
        {170.0f, {180, 170, 160, 165, 160, 162.5f, 160, 161.25f, 160}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        LightRun light;
        ExactBeamPoints points = ReferenceBeam();
        WidthSearch search(light.run, points);
        const float w =
            static_cast<float>(std::sqrt(100.0 + (c.start - 170.0) * (c.start - 170.0)));
        const float start[2] = {w, w};
        // SearchMinimum does not begin by measuring its start: its first visit is one step further
        // on. The caller supplies the start width as an argument and enters the point in the list
        // itself.
        AddSearchPoint(light.data.m_lstWidthSearch, c.start, start);
        EXPECT_EQ(SearchOutcome::done, search.SearchMinimum(c.start, 10.0f, 0, w));
        ExpectVisits(c.visits, points.visits);
        // SearchMinimum returns just an outcome. Its result is the least-width point that the list
        // holds afterwards.
        EXPECT_EQ(170.0f, MinWidthPoint(light.data.m_lstWidthSearch, 0).fPosition);
    }
}

// The band of ±0.5 % includes its edge: 20.1 is accepted for a target of 20 at the first point,
// and width and position are returned as measured. This differs from the open band of
// FindPointsNearWidth.
TEST(SearchWidth, AcceptsTheUpperEdgeOfTheBandAtOnce)
{
    LightRun light;
    const float target = 20.0f;
    const float edge = target * 1.005f;
    ExactBeamPoints points([edge](double) { return edge; }, [](double) { return 1.0; });
    WidthSearch search(light.run, points);
    float width = 0.0f;
    float position = 0.0f;
    EXPECT_EQ(SearchOutcome::done,
              search.SearchWidth(190.0f, 10.0f, 0, target, WaistSide::plus, width, position));
    EXPECT_EQ(1u, points.visits.size());
    EXPECT_EQ(edge, width);
    EXPECT_EQ(190.0f, position);
}

// Beams with short Rayleigh lengths behind the lens, searched from starts on and off the mark:
// every point measured, and the result, lie on the searched side of the waist, and the result
// within 1.5 % of z_R from the √2 crossing (the ±0.5 % band), or within h² / (8 z_R) for a
// crossing interpolated in w² over a bracket h of up to 1 mm.
TEST(SearchWidth, StaysOnItsSideOfTheWaist)
{
    // The step of 10 mm is at least as long as each Rayleigh length here. With zr 1 on the plus
    // side and f 0.3 the start is 172.7, and a full step towards the waist would reach 162.7 on
    // the wrong side.
    const float waist = 172.4f;
    const double w0 = 50.0;
    for (const double zr : {1.0, 2.0, 3.0, 5.0, 8.0, 10.0}) {
        for (const WaistSide side : {WaistSide::minus, WaistSide::plus}) {
            for (const double f : {0.3, 0.8, 1.0, 1.3, 2.0}) {
                const double sign = side == WaistSide::plus ? 1.0 : -1.0;
                const float start = static_cast<float>(waist + sign * f * zr);
                SCOPED_TRACE(testing::Message()
                             << "zr " << zr << " side " << sign << " start " << start);
                LightRun light;
                light.data.m_params.m_fRayWaistPosition[1] = waist;
                // Axis 1 carries the beam under test. Axis 0 gets a quite different one, so using
                // the wrong axis would miss the target.
                ExactBeamPoints points(GaussianWidth(1, 0, 1), GaussianWidth(w0, waist, zr));
                WidthSearch search(light.run, points);
                float width = 0.0f;
                float position = 0.0f;
                // The width is √2 times the waist width at exactly one Rayleigh length from the
                // waist, which gives the expected position below.
                const float target = static_cast<float>(w0) * std::sqrt(2.0f);
                ASSERT_EQ(SearchOutcome::done,
                          search.SearchWidth(start, 10.0f, 1, target, side, width, position));
                for (const float z : points.visits) {
                    EXPECT_TRUE(OnSide(z, waist, side)) << z;
                }
                EXPECT_TRUE(OnSide(position, waist, side)) << position;
                // The interpolation term 1 / (8 zr) is the larger one for the short beams, 0.125
                // mm at zr 1, and the band term for the long ones, 0.15 mm at zr 10.
                EXPECT_NEAR(waist + sign * zr, position, std::max(0.015 * zr, 1.0 / (8.0 * zr)));
            }
        }
    }
}

// Near a waist the squared width is a parabola in z, so a straight line in w² errs by a small
// bounded amount. At 181 and 182 the squares are 221 and 244, so 225 is placed at 181 + 4/23 =
// 181.174 against the exact 181.180.
TEST(TargetCrossing, InterpolatesInTheSquaredWidthBetweenTheBracketingPointsOfItsSide)
{
    // w² = 100 + (z - 170)²: w = 15 (w² = 225) is reached at 170 ± √125 = 170 ± 11.1803.
    const float waist = 170.0f;
    auto width = [](float z) {
        return static_cast<float>(std::sqrt(100.0 + (z - 170.0) * (z - 170.0)));
    };
    SearchList list;
    // Points on both sides of the waist are in one list, and equal widths occur on each side, so a
    // crossing chosen by width alone could be on the wrong side.
    for (const float z : {150.0f, 158.0f, 160.0f, 180.0f, 181.0f, 182.0f, 190.0f}) {
        const float widths[2] = {width(z), 1.0f};
        AddSearchPoint(list, z, widths);
    }
    struct Case {
        WaistSide side;
        float z;
        float target;
        std::optional<float> expected;
        // Linear in w² over a bracket h: within h² / (8 z_R).
        double tolerance;
    };
    const Case cases[] = {
        // From below the target: the nearest point above it on the same side is 182.
        {WaistSide::plus, 181.0f, 15.0f, 181.1803f, 0.0125},
        // From above: the nearest point below it is 181, not 180.
        {WaistSide::plus, 182.0f, 15.0f, 181.1803f, 0.0125},
        // The minus side brackets with its own points only: 160 and 158, 2 mm apart.
        {WaistSide::minus, 160.0f, 15.0f, 158.8197f, 0.05},
        // No point of that side beyond the target: no crossing.
        {WaistSide::minus, 150.0f, 25.0f, std::nullopt, 0.0},
    };
    for (const Case& c : cases) {
        const std::optional<float> got =
            TargetCrossing(list, 0, waist, c.side, c.z, width(c.z), c.target);
        // This must be an ASSERT, since the lines below dereference the result.
        ASSERT_EQ(c.expected.has_value(), got.has_value()) << c.z;
        if (c.expected) {
            EXPECT_NEAR(*c.expected, *got, c.tolerance) << c.z;
            EXPECT_TRUE(OnSide(*got, waist, c.side));
        }
    }
}

// A start on the wrong side is mirrored at the waist before anything is measured: 180 lies 7.6 mm
// above 172.4, so the first visit is at 164.8.
TEST(SearchWidth, BringsAStartFromTheOtherSideBack)
{
    LightRun light;
    light.data.m_params.m_fRayWaistPosition[0] = 172.4f;
    ExactBeamPoints points(GaussianWidth(50, 172.4, 8), GaussianWidth(1, 0, 1));
    WidthSearch search(light.run, points);
    float width = 0.0f;
    float position = 0.0f;
    EXPECT_EQ(SearchOutcome::done, search.SearchWidth(180.0f, 10.0f, 0, 50.0f * std::sqrt(2.0f),
                                                      WaistSide::minus, width, position));
    ASSERT_FALSE(points.visits.empty());
    EXPECT_FLOAT_EQ(164.8f, points.visits.front());
    EXPECT_LT(position, 172.4f);
}

// Without a bound either search could drive the stage on forever. Reaching kMaxSearchPoints gives
// the outcome failed and no message, so reporting is left to the caller.
TEST(WidthSearches, GiveUpAsFailedAfterTheirPointBound)
{
    LightRun light;
    // A width that never changes: never the target, never a minimum passed.
    ExactBeamPoints points([](double) { return 5.0; }, [](double) { return 5.0; });
    WidthSearch search(light.run, points);
    float width = 0.0f;
    float position = 0.0f;
    EXPECT_EQ(SearchOutcome::failed,
              search.SearchWidth(180.0f, 10.0f, 0, 50.0f, WaistSide::plus, width, position));
    EXPECT_EQ(static_cast<std::size_t>(kMaxSearchPoints), points.visits.size());

    // This width falls by 10 with each 10 mm step, so the minimum search keeps finding a better
    // point ahead and has no reason to turn.
    ExactBeamPoints falling([](double z) { return 1000.0 - z; }, [](double) { return 5.0; });
    WidthSearch downhill(light.run, falling);
    EXPECT_EQ(SearchOutcome::failed, downhill.SearchMinimum(0.0f, 10.0f, 0, 1000.0f));
    EXPECT_EQ(static_cast<std::size_t>(kMaxSearchPoints), falling.visits.size());
    EXPECT_TRUE(light.services.messages.entries.empty());
}

// The outcome ended differs from failed in that the stage has already been sent home and the
// results reset when the search returns. A caller should simply stop on it.
TEST(WidthSearches, CancelEndsWithTheReturnHome)
{
    // SearchMinimum checks before its first point; SearchWidth after its first.
    const struct {
        // The click comes at the given cancel check. A click at check 3 of the minimum search
        // leaves two measured points, as each point is preceded by a check; in the width search a
        // click at check 2 also leaves two, as the check follows the point.
        int clickAtCall;
        bool minimum;
        std::size_t visits;
    } cases[] = {{1, true, 0}, {3, true, 2}, {1, false, 1}, {2, false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clickAtCall << (c.minimum ? " minimum" : " width"));
        LightRun light;
        light.data.m_wCurrentMode = light.data.m_params.m_wMode = 3;
        light.data.m_params.m_fRayWaistPosition[0] = 170.0f;
        // A value other than 0 is planted in the results so that the reset on cancelling can be
        // seen.
        light.data.m_params.m_fRayZPlus[0] = 9.0f;
        light.services.state.m_nStagePosition = 4000;
        light.services.pump.clickAtCall = c.clickAtCall;
        ExactBeamPoints points = ReferenceBeam();
        WidthSearch search(light.run, points);
        float width = 0.0f;
        float position = 0.0f;
        const SearchOutcome outcome =
            c.minimum
                ? search.SearchMinimum(150.0f, 10.0f, 0, 22.0f)
                : search.SearchWidth(200.0f, 10.0f, 0, 14.14f, WaistSide::plus, width, position);
        EXPECT_EQ(SearchOutcome::ended, outcome);
        EXPECT_EQ(c.visits, points.visits.size());
        EXPECT_EQ(0, light.services.state.m_nStagePosition);
        EXPECT_EQ("Back to Home", light.services.status.texts.at(0));
        EXPECT_EQ(0.0f, light.data.m_params.m_fRayZPlus[0]);
        EXPECT_TRUE(light.services.messages.entries.empty());
    }
}

// A visit is recorded for a failed move too, but a failed move in the walk adds no point to the
// list.
TEST(WidthSearches, AFailedMoveInTheWalkFailsTheSearch)
{
    // The start of a width search does not notice a failed move; its walk does.
    const struct {
        // With the first move failing, the search still runs through 185, 195, 185, 175 and 180,
        // five visits at four positions. With the second failing it stops there, and just the
        // start is listed.
        int failMoveAt;
        SearchOutcome outcome;
        std::size_t visits;
        std::size_t listed; // distinct positions measured
    } cases[] = {{1, SearchOutcome::done, 5, 4}, {2, SearchOutcome::failed, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failMoveAt);
        LightRun light;
        light.data.m_params.m_fRayWaistPosition[0] = 170.0f;
        ExactBeamPoints points = ReferenceBeam();
        points.failMoveAt = c.failMoveAt;
        WidthSearch search(light.run, points);
        float width = 0.0f;
        float position = 0.0f;
        EXPECT_EQ(c.outcome, search.SearchWidth(185.0f, 10.0f, 0, 10.0f * std::sqrt(2.0f),
                                                WaistSide::plus, width, position));
        EXPECT_EQ(c.visits, points.visits.size());
        EXPECT_EQ(c.listed, light.data.m_lstWidthSearch.size());
    }

    LightRun light;
    // The minimum search has no such exception, and its very first move already counts. The test
    // entered no start point, so the list stays empty.
    ExactBeamPoints first = ReferenceBeam();
    first.failMoveAt = 1;
    WidthSearch minimum(light.run, first);
    EXPECT_EQ(SearchOutcome::failed, minimum.SearchMinimum(150.0f, 10.0f, 0, 22.0f));
    EXPECT_TRUE(light.data.m_lstWidthSearch.empty());
    EXPECT_TRUE(light.services.messages.entries.empty());
}

} // namespace
} // namespace zel
