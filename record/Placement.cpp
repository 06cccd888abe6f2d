/*
 * Judges measurement positions against the ISO 11146 zones around a beam waist and plans positions
 * that satisfy them. The planner narrows the stage's travel to what the head's window allows,
 * intersects the beams' near zones, adds far positions on both sides, and passes the result
 * through the same check that judges existing placements. FocusedBeam predicts, from the laser's
 * beam, the waist to plan for. Failures come back as text in the result, not as exceptions.
 * Positions and waist must share one frame, in mm.
 */
#include "record/Placement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zel {

namespace {

// Margins inside the zones, so that a plan survives a refit that moves the waist a little.
constexpr double kNearReach = 0.8;  // × zR'
constexpr double kFarStart = 2.2;   // × zR'
constexpr double kFarStep = 0.9;    // × the longest zR'
constexpr int kFarStepsPerSide = 8; // out to 2.2 + 7 × 0.9 = 8.5 zR'
constexpr int kFarWanted = 6;
constexpr double kMinimumSpacing = 0.05; // mm between neighbouring planned positions

std::string Mm(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

void Append(std::string& text, const std::string& part)
{
    text += text.empty() ? part : "; " + part;
}

double RoundToHundredth(double mm)
{
    return std::round(mm * 100.0) / 100.0;
}

} // namespace

// Rounds 35 % of the locations up in integer arithmetic: adding 19 before dividing by 20 lifts any
// remainder. 10 locations give 89 / 20 = 4, 13 give 110 / 20 = 5, and 0 gives 0, raised to 1.
int IsoZoneMinimum(int locations)
{
    return std::max((7 * locations + 19) / 20, 1);
}

PlacementCheck CheckPlacement(const std::vector<double>& distances, double waist, double rayleigh)
{
    PlacementCheck check;
    check.locations = static_cast<int>(distances.size());
    // With a NaN, infinite or non-positive Rayleigh length, or a waist that is not finite, both
    // zone counts stay 0 and one reason replaces the two zone reasons.
    const bool usable = std::isfinite(rayleigh) && rayleigh > 0.0 && std::isfinite(waist);
    for (const double z : distances) {
        const double offset = std::fabs(z - waist);
        if (!usable)
            continue;
        // With a Rayleigh length of 10 mm, an offset of 10 counts as near and 20.1 as far, while
        // 15 and exactly 20 count for neither zone but still raise the total that sets the
        // minimum.
        if (offset <= rayleigh)
            ++check.withinRayleigh;
        else if (offset > 2.0 * rayleigh)
            ++check.beyondTwoRayleigh;
    }
    const int needed = IsoZoneMinimum(check.locations);
    if (check.locations < kIsoMinimumLocations)
        Append(check.failing, "fewer than " + std::to_string(kIsoMinimumLocations) +
                                  " locations (" + std::to_string(check.locations) + ")");
    if (!usable) {
        Append(check.failing, "no Rayleigh length to judge the zones by");
    } else {
        if (check.withinRayleigh < needed)
            Append(check.failing, "too few within zR' of the waist (" +
                                      std::to_string(check.withinRayleigh) + " of " +
                                      std::to_string(check.locations) + ")");
        if (check.beyondTwoRayleigh < needed)
            Append(check.failing, "too few beyond 2·zR' (" +
                                      std::to_string(check.beyondTwoRayleigh) + " of " +
                                      std::to_string(check.locations) + ")");
    }
    // The verdict rests on the text alone, so a rule added above must append a reason when it
    // fails.
    check.meets = check.failing.empty();
    return check;
}

std::string PlacementVerdictText(const PlacementCheck& check)
{
    return check.meets ? "meets ISO 11146 placement"
                       : "does not meet ISO 11146 placement: " + check.failing;
}

double PlannedDiameter(const PlannedBeam& beam, double fromWaist)
{
    // The offset is squared, so its sign does not matter. One Rayleigh length away the beam is √2
    // times its waist, two away √5 times: a 0.1 mm waist grows to 0.224 mm.
    const double r = fromWaist / beam.rayleigh;
    return beam.waistDiameter * std::sqrt(1.0 + r * r);
}

PlacementPlan PlanPlacement(const std::vector<PlannedBeam>& beams, double travelMin,
                            double travelMax, double maxDiameter)
{
    PlacementPlan plan;
    const std::string travel = Mm(travelMin) + "–" + Mm(travelMax) + " mm";
    if (beams.empty()) {
        plan.reason = "no beam to plan for";
        return plan;
    }
    // The window limit narrows the travel to where every beam stays under it.
    const double fullMin = travelMin, fullMax = travelMax;
    // A limit of 0 or less means no window limit, and the travel stays whole.
    if (maxDiameter > 0.0) {
        for (const PlannedBeam& b : beams) {
            // The negated comparisons also catch NaN. A beam skipped for its waist position or
            // Rayleigh length is reported by the next loop; one without a positive diameter is
            // planned with no window limit.
            if (!(b.waistDiameter > 0.0) || !std::isfinite(b.waistStage) || !(b.rayleigh > 0.0))
                continue;
            const double ratio = maxDiameter / b.waistDiameter;
            // Beyond 2·zR' the beam is at least √5 times its waist; the plan's first far
            // positions stand at 2.2·zR' and one step on, and that second one binds.
            const double farthest = kFarStart + kFarStep;
            // This depends only on the 3.1 zR' distance: √(1 + 3.1²) = 3.26 for any beam. A window
            // of 1 mm therefore needs a waist of at most about 0.307 mm.
            const double farNeeded = PlannedDiameter(b, farthest * b.rayleigh) / b.waistDiameter;
            if (ratio < farNeeded) {
                char where[16];
                std::snprintf(where, sizeof where, "%.1f", farthest);
                plan.reason = "the head's window holds beams up to " + Mm(maxDiameter) +
                              " mm, but this one is " +
                              Mm(PlannedDiameter(b, farthest * b.rayleigh)) + " mm wide at " +
                              where +
                              "·zR' from its waist, where the second position beyond 2·zR' on "
                              "each side stands (d0' " +
                              Mm(b.waistDiameter) + " mm); a focused waist under " +
                              Mm(maxDiameter / farNeeded) +
                              " mm is needed: a lens of shorter focal length or a wider beam "
                              "at the lens (a larger aperture) focuses it smaller";
                return plan;
            }
            // PlannedDiameter solved for the distance at which the beam fills the window: a ratio
            // of 5 with zR' = 4 mm gives 4 × √24 = 19.6 mm. The check above keeps the root real,
            // as the ratio is well over 1 here.
            const double reach = b.rayleigh * std::sqrt(ratio * ratio - 1.0);
            travelMin = std::max(travelMin, b.waistStage - reach);
            travelMax = std::min(travelMax, b.waistStage + reach);
        }
    }
    // The near zone is the intersection over the beams, and the far zones start at the outermost
    // beam, so one position serves both axes. Waists at 50 and 52 mm with zR' = 5 mm give a near
    // zone from 48 to 54, and far positions from 39 down and from 63 up.
    double nearLo = travelMin, nearHi = travelMax;
    double farLeft = travelMax, farRight = travelMin, longest = 0.0, shortest = 0.0;
    for (const PlannedBeam& b : beams) {
        if (!std::isfinite(b.waistStage) || !std::isfinite(b.rayleigh) || b.rayleigh <= 0.0) {
            plan.reason = "the beam has no finite waist and Rayleigh length behind the lens";
            return plan;
        }
        if (b.waistStage < travelMin || b.waistStage > travelMax) {
            plan.reason = "the waist lies at stage " + Mm(b.waistStage) +
                          " mm, outside the stage's travel " + travel;
            return plan;
        }
        nearLo = std::max(nearLo, b.waistStage - kNearReach * b.rayleigh);
        nearHi = std::min(nearHi, b.waistStage + kNearReach * b.rayleigh);
        farLeft = std::min(farLeft, b.waistStage - kFarStart * b.rayleigh);
        farRight = std::max(farRight, b.waistStage + kFarStart * b.rayleigh);
        longest = std::max(longest, b.rayleigh);
        shortest = shortest == 0.0 ? b.rayleigh : std::min(shortest, b.rayleigh);
    }
    if (nearLo >= nearHi) {
        plan.reason = "the axes' zones within zR' of their waists do not overlap";
        return plan;
    }

    // Far positions, nearest first, taken from both sides in turn.
    std::vector<double> left, right;
    for (int k = 0; k < kFarStepsPerSide; ++k) {
        const double l = farLeft - k * kFarStep * longest;
        const double r = farRight + k * kFarStep * longest;
        if (l >= travelMin)
            left.push_back(l);
        if (r <= travelMax)
            right.push_back(r);
    }
    std::vector<double> far;
    // Stops at six positions or when both sides are used up. If one side has no room left, the
    // other supplies the rest; the second size test is needed because the left position may have
    // been the sixth.
    for (std::size_t k = 0; far.size() < kFarWanted && (k < left.size() || k < right.size()); ++k) {
        if (k < left.size())
            far.push_back(left[k]);
        if (k < right.size() && far.size() < kFarWanted)
            far.push_back(right[k]);
    }
    // 7 near with 5 or 6 far, or 6 near with 4 far: at least 10, each zone about half.
    const int nearCount = far.size() >= 5 ? 7 : 6;
    if (far.size() < 4) {
        // The travel differs from the full one only if the window narrowed it, which decides the
        // limit the message names.
        if (travelMin > fullMin || travelMax < fullMax)
            plan.reason = "the head's window, which holds beams up to " + Mm(maxDiameter) +
                          " mm, leaves room for only " + std::to_string(far.size()) +
                          " positions beyond 2·zR' within the stage's travel " + travel +
                          " (4 are needed): a smaller focused waist (a lens of shorter focal "
                          "length, or a wider beam at the lens) lets more fit";
        else
            plan.reason = "the stage's travel " + travel + " leaves room for only " +
                          std::to_string(far.size()) +
                          " positions beyond 2·zR' (zR' = " + Mm(longest) +
                          " mm is too long for the travel; 4 are needed)";
        return plan;
    }
    // Both ends of the near zone are used, so there is one gap fewer than positions: 8 mm with 7
    // positions gives 1.33 mm. The minimum of 0.05 mm keeps neighbours distinct after rounding,
    // which moves each by at most 0.005 mm.
    const double spacing = (nearHi - nearLo) / (nearCount - 1);
    if (spacing < kMinimumSpacing) {
        plan.reason = "zR' = " + Mm(shortest) +
                      " mm is too short for distinct positions within it (spacing " + Mm(spacing) +
                      " mm)";
        return plan;
    }
    for (int i = 0; i < nearCount; ++i)
        plan.stagePositions.push_back(RoundToHundredth(nearLo + i * spacing));
    for (const double f : far)
        plan.stagePositions.push_back(RoundToHundredth(f));
    std::sort(plan.stagePositions.begin(), plan.stagePositions.end());
    // Rounding can carry a position just past a limit, such as 12.346 to 12.35, so the clamp
    // follows it. It keeps the ascending order.
    for (double& p : plan.stagePositions)
        p = std::clamp(p, travelMin, travelMax);

    // Tests the final positions, after rounding and clamping, against each beam separately; a
    // failed plan hands back no positions.
    for (const PlannedBeam& b : beams) {
        const PlacementCheck check = CheckPlacement(plan.stagePositions, b.waistStage, b.rayleigh);
        if (!check.meets) {
            plan.reason = "no placement meets the rule: " + check.failing;
            plan.stagePositions.clear();
            return plan;
        }
    }
    plan.ok = true;
    return plan;
}

// Takes the wavelength in nm and the lengths in mm, with the waist location and the lens measured
// from the laser. The result's waist is in stage coordinates.
PlannedBeam FocusedBeam(double wavelength, double focal, double laserLens, double lensHead,
                        double m2, double waistDiameter, double waistLocation)
{
    const double pi = 4.0 * std::atan(1.0);
    const double lambda = wavelength * 1e-6; // mm
    // A larger m2 shortens the Rayleigh length in proportion. A 1 mm waist at 633 nm with m2 = 1
    // gives about 1241 mm.
    const double zR = pi * waistDiameter * waistDiameter / (4.0 * m2 * lambda);
    const double deltaIn = (laserLens - waistLocation) - focal;
    // The squared magnification from the laser's waist to the focused one. With that 1241 mm, f =
    // 200 and deltaIn = 800 it is about 0.0184, so the waist lies 214.7 mm behind the lens with
    // zR' = 22.8 mm and a diameter of 0.135 mm.
    const double V2 = focal * focal / (deltaIn * deltaIn + zR * zR);
    PlannedBeam beam;
    // Subtracting lensHead turns the distance behind the lens into a stage position, as the head
    // stands lensHead behind the lens at stage 0.
    beam.waistStage = focal + deltaIn * V2 - lensHead;
    beam.rayleigh = zR * V2;
    beam.waistDiameter = waistDiameter * std::sqrt(V2);
    return beam;
}

} // namespace zel
