#pragma once
// The uncertainty of the ISO results of one axis, estimated from the fit's own residuals: the
// fit of d² = A + B·z + C·z² redone in double precision, the sandwich covariance of its
// coefficients around the variances of a width-noise model (an absolute and a relative part,
// fitted to the squared residuals with the fit's leverage taken into account), for the weighted
// as for the unweighted fit, carried by the delta method through the results behind the lens
// and the lens back-transform to M², D0, Z0, Θ and Zr, with the shift that the stage's whole
// motor steps give the results added in quadrature. The derivatives are exact (forward-mode
// differentiation of the very formulas of the analysis). Reads the record only; stores nothing.
#include "record/Parameters.h"

#include <array>
#include <vector>

namespace zel {

// The set-up the results depend on besides the coefficients.
struct IsoSetup {
    double wavelength = 0.0;        // nm
    double focalLength = 0.0;       // mm
    double laserLensDistance = 0.0; // mm
    bool withoutLens = false;       // no lens in the beam (CParameters::m_bWithoutLens)
};

// The ISO results of one axis in double precision, in the units of IsoResult, with the
// focused beam's waist location, Rayleigh length and waist diameter behind the lens.
struct IsoQuantities {
    double m2 = 0.0;
    double d0 = 0.0;                      // mm, laser's waist diameter
    double z0 = 0.0;                      // mm from the laser output
    double theta = 0.0;                   // mrad
    double zr = 0.0;                      // mm, laser's Rayleigh length
    double waistBehindLens = 0.0;         // mm behind the lens (z0')
    double rayleighBehindLens = 0.0;      // mm (zR')
    double waistDiameterBehindLens = 0.0; // mm (d0')
};

inline constexpr int kIsoQuantityCount = 8;

// The results from the coefficients (d² in mm², z in mm behind the lens), with the same
// formulas as the analysis (in double throughout). NaN where those give no number.
IsoQuantities IsoQuantitiesOf(double A, double B, double C, const IsoSetup& setup);
// The same with the exact partial derivatives of every quantity (in IsoQuantities' order)
// with respect to A, B and C.
IsoQuantities IsoQuantitiesWithGradient(double A, double B, double C, const IsoSetup& setup,
                                        std::array<std::array<double, 3>, kIsoQuantityCount>& d);

// One standard deviation of each result of IsoQuantities, same units.
struct IsoSigmas {
    double m2 = 0.0;
    double d0 = 0.0;
    double z0 = 0.0;
    double theta = 0.0;
    double zr = 0.0;
    double waistBehindLens = 0.0;
    double rayleighBehindLens = 0.0;
    double waistDiameterBehindLens = 0.0;
};

struct IsoUncertainty {
    // False: "no estimate" (fewer than 4 distinct or 6 in all, a location without a width, a fit
    // that gives no finite results, or a location that alone fixes the fit).
    bool estimated = false;
    bool fitted = false; // the double-precision fit gave finite results (values valid)
    int locations = 0;
    int distinctLocations = 0;
    double coefficients[3] = {0.0, 0.0, 0.0}; // A (mm²), B (mm), C
    double covariance[3][3] = {};             // of the coefficients
    IsoQuantities values;
    IsoSigmas sigma; // the noise's part and the stage steps' shift, in quadrature
    // The degrees of freedom each result's noise part was estimated with (see StudentScale).
    IsoSigmas degreesOfFreedom;
    // What the stage's whole steps alone move each result by (signed, to first order): the
    // stage stands up to a step short of each recorded position.
    IsoSigmas stepShift;
    // What the widths' shortfall at the locations that fill the head's window moves each result
    // by (signed: the results of the widths corrected for it, less those of the widths as
    // read); zero without a shortfall given. It is a systematic error of known size left
    // uncorrected, so it is carried into `sigma` in quadrature, as the steps' shift is.
    IsoSigmas fillShift;
    int fillingLocations = 0;      // locations with a shortfall given
    std::vector<double> distances; // mm behind the lens, list order
    std::vector<double> residuals; // measured minus fitted diameter, mm, list order
};

// Fewer distinct locations than this leave the residuals no degree of freedom.
inline constexpr int kMinimumLocationsForEstimate = 4;

// The factor that turns a standard deviation estimated with `degreesOfFreedom` degrees of freedom
// into one that covers as a standard deviation should: the result's error over the estimate
// follows Student's t with that many degrees of freedom, whose standard deviation is
// √(ν / (ν − 2)). With it ±2σ holds the truth 95 % of the time at any count (71–72 % within ±1σ
// at the ten to thirteen locations of an ISO run, 68 % for many). 0 for ν ≤ 2, whose t has no
// finite standard deviation: no estimate.
double StudentScale(double degreesOfFreedom);

// The fewest degrees of freedom a result's σ is scaled for (StudentScale √3).
inline constexpr double kLeastDegreesOfFreedom = 3.0;

// The estimate for `axis` (0 X, 1 Y) of the record's ISO data, fitted as FitAxis fits it
// (weighted by 1/w² when `weighted`); fewer than 6 locations give no estimate. Widths in µm,
// positions in stage mm as in the record. The widths' noise law is fitted to the residuals of
// both axes, which one detector reads (n − 3 + m − 3 degrees of freedom), unless this axis's
// residuals run far above the other's (then its own n − 3). Each result rests on it unevenly:
// D0 mostly on the locations near the waist, Θ on the far ones. Each result's σ is scaled by
// StudentScale for the degrees of freedom of its own variance (Welch–Satterthwaite: twice the
// variance's square over the variance that the squared residuals' spread gives it), between
// kLeastDegreesOfFreedom and those of the law.
// `shortfall`, when given, holds per location (list order) the relative amount its width reads
// short of the beam's, s ≤ 0 (the width reads (1 + s) times the beam's; 0 where the beam fits the
// window): its effect on the results (`fillShift`) is carried into σ.
IsoUncertainty EstimateIsoUncertainty(const CParameters& record, int axis, bool weighted,
                                      const std::vector<double>* shortfall = nullptr);

} // namespace zel
