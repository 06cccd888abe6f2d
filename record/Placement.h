#pragma once
// Where the measurement locations lie against the fitted caustic, by the ISO 11146-1 rule: at
// least 10 locations, about half within one Rayleigh length of the waist and about half beyond
// two Rayleigh lengths; and a planner that proposes stage positions meeting the rule within the
// stage's travel. All distances in mm behind the lens unless named stage positions. Plain C++.
#include <string>
#include <vector>

namespace zel {

inline constexpr int kIsoMinimumLocations = 10;
// "About half", the same share for any count: each zone must hold at least 35 % of the
// locations, rounded up. For ISO runs of 10 to 13 locations that is half less one (4 of 10 or
// 11, 5 of 12 or 13); a sweep of 86 planes needs 31.
int IsoZoneMinimum(int locations);
inline constexpr double kStageTravelMin = 0.0;   // mm
inline constexpr double kStageTravelMax = 500.0; // mm

struct PlacementCheck {
    int locations = 0;
    int withinRayleigh = 0;    // |z − z0'| ≤ zR'
    int beyondTwoRayleigh = 0; // |z − z0'| > 2·zR'
    bool meets = false;
    // Every rule that fails, joined by "; " (empty when it meets), e.g. "fewer than 10
    // locations (9)".
    std::string failing;
};

// The check of `distances` against a waist at `waist` with Rayleigh length `rayleigh` (both
// behind the lens). A Rayleigh length that is not a positive number fails every zone rule.
PlacementCheck CheckPlacement(const std::vector<double>& distances, double waist, double rayleigh);

// "meets ISO 11146 placement" or "does not meet ISO 11146 placement: <failing>".
std::string PlacementVerdictText(const PlacementCheck& check);

// One axis of the beam as the planner sees it: the waist as a stage position and the
// Rayleigh length behind the lens.
struct PlannedBeam {
    double waistStage = 0.0;    // mm, stage position of the waist
    double rayleigh = 0.0;      // mm
    double waistDiameter = 0.0; // mm behind the lens (d0'); 0: not known
};

// The beam's diameter (mm) `fromWaist` mm from its waist.
double PlannedDiameter(const PlannedBeam& beam, double fromWaist);

struct PlacementPlan {
    bool ok = false;
    std::vector<double> stagePositions; // ascending, mm, within the travel
    std::string reason;                 // why no plan exists, when not ok
};

// 13 stage positions within [travelMin, travelMax] (fewer, down to 10, when the travel leaves
// no room for more), 6 or 7 within ±0.8·zR' of every beam's waist and the rest beyond 2.2·zR' of
// every waist, on both sides where the travel allows. Every beam in `beams` (one per axis)
// meets the rule at the planned positions, or the plan says why it cannot: a waist outside the
// travel, near zones that do not overlap, a Rayleigh length too short for distinct positions,
// or a travel too short for zR' (too long a Rayleigh length).
//
// With `maxDiameter` (mm) above 0, every position also keeps each beam's predicted diameter
// under it (the window limit of the scan head); a beam too wide for positions beyond 2·zR' under
// that limit fails the plan with what would fix it.
PlacementPlan PlanPlacement(const std::vector<PlannedBeam>& beams,
                            double travelMin = kStageTravelMin, double travelMax = kStageTravelMax,
                            double maxDiameter = 0.0);

// The focused beam behind the lens of a laser beam of `m2`, waist diameter `waistDiameter` mm
// at `waistLocation` mm from the laser output, through a thin lens of focal length `focal` mm
// `laserLens` mm from the laser; wavelength in nm. The inverse of the analysis's
// back-transform. The waist comes out as a stage position (behind the lens minus `lensHead`).
PlannedBeam FocusedBeam(double wavelength, double focal, double laserLens, double lensHead,
                        double m2, double waistDiameter, double waistLocation);

} // namespace zel
