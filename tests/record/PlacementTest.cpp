#include "record/Placement.h"
#include "record/FitUncertainty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace zel {
namespace {

struct PlacementCase {
    const char* name;
    std::vector<double> distances; // behind the lens; waist at 250, zR' = 10
    int within;
    int beyond;
    bool meets;
    const char* failing; // a part of the failing text, or ""
};

TEST(Placement, TableOfDesigns)
{
    const PlacementCase cases[] = {
        {"all near",
         {241, 243, 245, 247, 249, 250, 251, 253, 255, 257, 259},
         11,
         0,
         false,
         "too few beyond 2·zR' (0 of 11)"},
        {"all far",
         {200, 205, 210, 215, 220, 225, 275, 280, 285, 290, 295},
         0,
         11,
         false,
         "too few within zR' of the waist (0 of 11)"},
        {"ISO-balanced", {215, 222, 229, 242, 246, 250, 254, 258, 271, 278, 285}, 5, 6, true, ""},
        {"9 points",
         {222, 229, 242, 246, 250, 254, 258, 271, 278},
         5,
         4,
         false,
         "fewer than 10 locations (9)"},
        // On the boundaries: exactly zR' counts as within, exactly 2·zR' not as beyond.
        {"boundaries",
         {240, 260, 245, 250, 255, 230, 270, 229, 271, 228},
         5,
         3,
         false,
         "too few beyond 2·zR' (3 of 10)"},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PlacementCheck check = CheckPlacement(c.distances, 250.0, 10.0);
        EXPECT_EQ(check.locations, static_cast<int>(c.distances.size()));
        EXPECT_EQ(check.withinRayleigh, c.within);
        EXPECT_EQ(check.beyondTwoRayleigh, c.beyond);
        EXPECT_EQ(check.meets, c.meets);
        EXPECT_NE(check.failing.find(c.failing), std::string::npos) << check.failing;
        EXPECT_EQ(PlacementVerdictText(check).rfind(c.meets ? "meets" : "does not meet", 0), 0u);
    }
    EXPECT_FALSE(CheckPlacement({250, 251}, 250.0, std::nan("")).meets);
}

// "About half" is the same share whatever the count: at least 35 % in each zone, rounded up.
// A sweep's many planes are judged as an ISO run's eleven are.
TEST(Placement, AboutHalfIsTheSameShareForAnyCount)
{
    // `within` locations inside zR', `beyond` beyond 2·zR', the rest between (waist 250, zR' 10).
    const auto design = [](int within, int beyond, int between) {
        std::vector<double> z;
        for (int i = 0; i < within; ++i)
            z.push_back(241.0 + 18.0 * i / std::max(within - 1, 1));
        for (int i = 0; i < beyond; ++i)
            z.push_back(i % 2 ? 271.0 + i : 229.0 - i);
        for (int i = 0; i < between; ++i)
            z.push_back(i % 2 ? 261.0 + 0.1 * i : 239.0 - 0.1 * i);
        return z;
    };
    struct Case {
        int within, beyond, between;
        bool meets;
    };
    const Case cases[] = {
        {6, 4, 0, true},    // 4 of 10
        {7, 4, 0, true},    // 4 of 11
        {8, 3, 0, false},   // 3 of 11
        {5, 4, 5, false},   // 4 of 14 is too few
        {40, 41, 5, true},  // a sweep's 41 of 86 planes
        {50, 30, 6, false}, // 30 of 86
    };
    for (const Case& c : cases) {
        const std::vector<double> z = design(c.within, c.beyond, c.between);
        const PlacementCheck check = CheckPlacement(z, 250.0, 10.0);
        SCOPED_TRACE(std::to_string(c.beyond) + " of " + std::to_string(z.size()));
        ASSERT_EQ(check.withinRayleigh, c.within);
        ASSERT_EQ(check.beyondTwoRayleigh, c.beyond);
        EXPECT_EQ(check.meets, c.meets) << check.failing;
    }
}

// Under a window limit every planned position keeps each axis's predicted diameter below it,
// the far positions moving in towards 2·zR'; a beam already too wide there is refused with what
// would fix it, as the astigmatic M² 8 beam at 10.6 µm is whose far positions at 4·zR' were 6–8
// mm wide in a 9 mm window.
TEST(Placement, PlansStayWhereTheHeadCanMeasure)
{
    const double limit = 3.6; // 40 % of a 9 mm window
    const std::vector<PlannedBeam> beams = {{220.0, 15.0, 1.0}, {222.0, 15.5, 0.98}};
    for (const PlannedBeam& b : beams)
        ASSERT_GT(PlannedDiameter(b, 4.0 * b.rayleigh), limit) << "the old plan's far points";
    PlacementPlan plan = PlanPlacement(beams, kStageTravelMin, kStageTravelMax, limit);
    ASSERT_TRUE(plan.ok) << plan.reason;
    for (const PlannedBeam& b : beams) {
        EXPECT_TRUE(CheckPlacement(plan.stagePositions, b.waistStage, b.rayleigh).meets);
        for (const double z : plan.stagePositions)
            EXPECT_LT(PlannedDiameter(b, z - b.waistStage), limit) << z;
    }
    // Without the limit the same beams are planned out to where they overfill the window.
    plan = PlanPlacement(beams);
    ASSERT_TRUE(plan.ok);
    EXPECT_GT(PlannedDiameter(beams[0], plan.stagePositions.back() - beams[0].waistStage), limit);

    const std::vector<PlannedBeam> wide = {
        FocusedBeam(10600.0, 200.0, 100.0, 30.0, 8.0, 12.0, 0.0),
        FocusedBeam(10600.0, 200.0, 100.0, 30.0, 8.0, 9.0, -80.0)};
    EXPECT_GT(PlannedDiameter(wide[0], 4.0 * wide[0].rayleigh), 6.0);
    plan = PlanPlacement(wide, kStageTravelMin, kStageTravelMax, limit);
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(plan.stagePositions.empty());
    EXPECT_NE(plan.reason.find("a focused waist under 1.1"), std::string::npos) << plan.reason;
    // The width it names is the one that binds: wider than the window holds.
    const std::size_t named = plan.reason.find("but this one is ");
    ASSERT_NE(named, std::string::npos) << plan.reason;
    EXPECT_GT(std::stod(plan.reason.substr(named + 16)), limit) << plan.reason;
    EXPECT_NE(plan.reason.find("shorter focal length"), std::string::npos) << plan.reason;

    // Axes whose Rayleigh lengths differ push the far positions out by the longer one's steps:
    // too few then stay under the limit.
    plan = PlanPlacement({{220.0, 15.0, 1.0}, {224.0, 18.0, 1.05}}, kStageTravelMin,
                         kStageTravelMax, limit);
    EXPECT_FALSE(plan.ok);
    EXPECT_NE(plan.reason.find("the head's window, which holds beams up to 3.60 mm, leaves room "
                               "for only 3 positions beyond 2·zR'"),
              std::string::npos)
        << plan.reason;
}

TEST(Placement, PlansMeetTheRuleOrSayWhyNot)
{
    // A beam whose waist lies mid-travel: 13 positions on both sides.
    PlacementPlan plan = PlanPlacement({{220.0, 8.0}});
    ASSERT_TRUE(plan.ok) << plan.reason;
    EXPECT_EQ(plan.stagePositions.size(), 13u);
    const PlacementCheck check = CheckPlacement(plan.stagePositions, 220.0, 8.0);
    EXPECT_TRUE(check.meets) << check.failing;
    EXPECT_GT(plan.stagePositions.front(), 0.0);
    EXPECT_LT(plan.stagePositions.back(), 500.0);

    // Near the end of the travel the far positions all go to the other side.
    plan = PlanPlacement({{5.0, 4.0}});
    ASSERT_TRUE(plan.ok) << plan.reason;
    EXPECT_GE(plan.stagePositions.front(), 0.0);
    EXPECT_TRUE(CheckPlacement(plan.stagePositions, 5.0, 4.0).meets);

    // Two axes with their waists apart: both meet the rule at the same positions.
    plan = PlanPlacement({{200.0, 10.0}, {204.0, 12.0}});
    ASSERT_TRUE(plan.ok) << plan.reason;
    EXPECT_TRUE(CheckPlacement(plan.stagePositions, 200.0, 10.0).meets);
    EXPECT_TRUE(CheckPlacement(plan.stagePositions, 204.0, 12.0).meets);

    struct Refusal {
        std::vector<PlannedBeam> beams;
        const char* reason;
    };
    const Refusal refusals[] = {
        {{{250.0, 150.0}}, "too long for the travel"},
        {{{620.0, 5.0}}, "outside the stage's travel"},
        {{{250.0, 0.01}}, "too short for distinct positions"},
        {{{100.0, 5.0}, {200.0, 5.0}}, "do not overlap"},
    };
    for (const Refusal& r : refusals) {
        plan = PlanPlacement(r.beams);
        EXPECT_FALSE(plan.ok);
        EXPECT_TRUE(plan.stagePositions.empty());
        EXPECT_NE(plan.reason.find(r.reason), std::string::npos) << plan.reason;
    }
}

TEST(Placement, FocusedBeamInvertsTheAnalysisBackTransform)
{
    // The analysis's worked example: D0 0.39464 mm at Z0 -968.69 mm with M² 1.5 behind a 200 mm
    // lens 10 mm from the laser focuses to a waist 250 mm behind the lens with zR' 8.2717 mm.
    const PlannedBeam beam = FocusedBeam(633.0, 200.0, 10.0, 30.0, 1.5, 0.39464, -968.69);
    EXPECT_NEAR(beam.waistStage, 220.0, 0.01);
    EXPECT_NEAR(beam.rayleigh, 8.2717, 1e-3);
    const IsoSetup setup{633.0, 200.0, 10.0};
    // And the analysis's formulas on the focused beam give the laser's beam back.
    const double zR = beam.rayleigh, z0 = beam.waistStage + 30.0;
    const double d0 = std::sqrt(4.0 * 1.5 * 633e-6 * zR / (4.0 * std::atan(1.0)));
    const double C = (d0 / zR) * (d0 / zR);
    const IsoQuantities q = IsoQuantitiesOf(d0 * d0 + C * z0 * z0, -2.0 * C * z0, C, setup);
    EXPECT_NEAR(q.m2, 1.5, 1e-6);
    EXPECT_NEAR(q.d0, 0.39464, 1e-5);
    EXPECT_NEAR(q.z0, -968.69, 0.01);
}

} // namespace
} // namespace zel
