#pragma once
// The uncertainty of the Rayleigh method's results of one axis, from what the run measured: the
// noise of single readings (pooled over every average of the run), which the averages at the
// focal plane (the divergence) and at the waist between the √2 positions (the waist width) carry;
// the √2 positions' own error (the reading noise there, turned into mm by the caustic's slope,
// and the accepted width's known distance from the target); the target width's error (its
// readings and the refinement's 1 mm grid, which move both √2 positions together); and the
// stage's whole motor steps. Carried through the analysis's formulas with exact derivatives
// (forward-mode differentiation). Known shifts are added in quadrature, never corrected: the
// results stay those of the recorded values. Plain C++; reads the record only.
#include "record/Parameters.h"

#include <limits>
#include <string>

namespace zel {

// The noise of single width readings, pooled over the averages of a run: the squared sample
// deviations relative to each average's mean, weighted by their degrees of freedom.
struct ReadingNoise {
    double relativeSquares = 0.0; // Σ (n − 1)·(s / mean)²
    int degreesOfFreedom = 0;

    void Add(double mean, double deviation, int readings);
    // The relative standard deviation of one reading; 0 without degrees of freedom.
    double Relative() const;
};

// What a Rayleigh run measured beyond the record, per axis: the relative noise of one reading,
// pooled over every average of the run, and the record's values it belongs to (the estimate uses
// it only while the record still holds those values).
struct RayleighReadings {
    bool measured = false;
    int count = 0;                // readings per average
    double relativeNoise = 0.0;   // of one reading
    int degreesOfFreedom = 0;     // behind relativeNoise
    float focalDivergence = 0.0f; // the record's values when the run ended
    float waistWidth = 0.0f;
    float zPlus = 0.0f;
    float zMinus = 0.0f;
    float targetWidth = 0.0f; // µm, √2 times the refined waist width
    float plusWidth = 0.0f;   // µm, the widths the √2 positions were accepted with
    float minusWidth = 0.0f;
};

// Whether `readings` belong to the Rayleigh values of `axis` in `record`.
bool ReadingsBelongTo(const RayleighReadings& readings, const CParameters& record, int axis);

// The Rayleigh results in double precision, in the units of RayleighResult, with the laser's
// Rayleigh length D0 / Θ.
struct RayleighQuantities {
    double m2 = 0.0;
    double d0 = 0.0;    // µm
    double z0 = 0.0;    // mm from the laser output
    double theta = 0.0; // mrad
    double zr = 0.0;    // mm
};

inline constexpr int kRayleighInputCount = 6;

// The inputs the results depend on, with their standard deviations: the waist width w0 (µm), the
// focal-plane divergence θf (mrad), the two √2 positions z+ and z− (stage mm), a common widening
// of the pair t (mm, from the target width) and a common shift of both positions c (mm, the
// stage steps; value 0).
struct RayleighInputs {
    double value[kRayleighInputCount] = {};
    double sigma[kRayleighInputCount] = {};
    // mm: the waist behind the lens as the record holds it (its waist position plus the
    // lens-to-head distance, a float sum) less the midpoint of z+ and z−, which the waist follows
    // when the inputs move. With it the lens transform sees the very distance from the focal
    // plane that the analysis sees.
    double waistFromMidpoint = 0.0;
};

// The results from the inputs, with the exact derivative of each (M², D0, Z0, Θ, zR in that
// order) with respect to each input. NaN where the formulas give no number.
RayleighQuantities RayleighQuantitiesWithGradient(const RayleighInputs& inputs,
                                                  const CParameters& record,
                                                  double gradient[5][kRayleighInputCount]);

// Why a Rayleigh record has no estimate.
inline constexpr const char* kRayleighNoReadingsText =
    "the run's reading noise is not in the record";
inline constexpr const char* kTooFewReadingsText =
    "the run's reading noise rests on too few readings";
inline constexpr const char* kWaistInFocalPlaneText =
    "the focused waist lies in the lens's back focal plane";
inline constexpr const char* kWaistWithinGridText =
    "the focused waist lies within one step of the waist search's 1 mm grid from the back focal "
    "plane";
inline constexpr const char* kZ0BeyondSetUpText =
    "its uncertainty is over a hundred times the laser-to-lens distance and the focal length";

// The rule that judged a Rayleigh Z0.
enum class Z0Rule {
    sigma,     // from the run's readings
    waistGrid, // without them: the waist search's 1 mm grid alone
};

struct RayleighUncertainty {
    // False: "no estimate": the run's readings are not known (a file whose companion keeps
    // none, or a record changed since), or the values give no finite results.
    bool estimated = false;
    RayleighQuantities values;
    RayleighQuantities sigma; // one standard deviation of each result
    // The stage steps' share of sigma (signed shift of each result, to first order).
    RayleighQuantities stepShift;
    // Why there is no estimate (when `estimated` is false).
    const char* noEstimateReason = kRayleighNoReadingsText;

    // How well Z0 is known, by one rule wherever results show. With an estimate (the sigma
    // rule): Z0 is poorly determined when twice its sigma reaches beyond both the laser-to-lens
    // distance and the lens-to-waist distance, so not even the side of the laser the waist lies
    // on is known at 95 %. Without one (the waist-grid rule, labelled as such): the same test on
    // the spread that one step of the waist search's 1 mm grid gives Z0
    // (RayleighZ0Uncertainty).
    Z0Rule z0Rule = Z0Rule::waistGrid;
    bool poorlyDetermined = false;
    // No number can stand for Z0's uncertainty: the focused waist lies in (or within a grid step
    // of) the back focal plane, or the uncertainty is beyond any distance of the set-up. Z0 is
    // then "not determined", for the reason in z0Reason; poorlyDetermined is true as well.
    bool z0NotDetermined = false;
    const char* z0Reason = "";
    // mm: sigma(Z0) under the sigma rule, the grid's spread under the waist-grid rule; NaN when
    // there is none or Z0 is not determined.
    double z0Uncertainty = std::numeric_limits<double>::quiet_NaN();
};

// The estimate for `axis` (0 X, 1 Y) of the record's Rayleigh values; `readings` may be null.
RayleighUncertainty EstimateRayleighUncertainty(const CParameters& record, int axis,
                                                const RayleighReadings* readings);

// The line that says how Z0 stands, for the window, zeltool and the report: empty when Z0 is
// determined, otherwise "Z0 poorly determined: …" or "Z0 not determined: …" with the rule.
std::string RayleighZ0Note(const RayleighUncertainty& u);

// The refinement's grid, mm.
inline constexpr double kRayleighRefineGridMm = 1.0;

} // namespace zel
