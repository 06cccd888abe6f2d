#include "record/Placement.h"
#include "record/FitUncertainty.h"

#include <gtest/gtest.h>

#include <cmath>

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
