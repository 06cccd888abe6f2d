/*
 * Turns the fits of a record's two axes into what a planner and a status line need. AssessIsoAxis
 * estimates the uncertainties first, since the placement check takes its distances, waist and zR'
 * from that estimate; IsoAxisSummary puts both into words through ValueWithSigma. BeamsToPlan runs
 * the same estimate for X and then Y, but keeps just the beam values.
 */
#include "record/IsoQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zel {

// When Y fails, `beams` still holds the X beam, so go by the return value and not by its size.
bool BeamsToPlan(const CParameters& record, bool weighted, std::vector<PlannedBeam>& beams,
                 int& failedAxis)
{
    beams.clear();
    for (int a = 0; a < 2; ++a) {
        const IsoUncertainty u = EstimateIsoUncertainty(record, a, weighted);
        if (!u.fitted) {
            failedAxis = a;
            return false;
        }
        // A waist 500 mm behind the lens, with the lens 300 mm from the scan head, becomes stage
        // position 200 mm.
        beams.push_back({u.values.waistBehindLens - record.m_fLensScanHeadDistance,
                         u.values.rayleighBehindLens, u.values.waistDiameterBehindLens});
    }
    return true;
}

IsoAxisQuality AssessIsoAxis(const CParameters& record, int axis, bool weighted,
                             const std::vector<double>* shortfall)
{
    IsoAxisQuality q;
    q.uncertainty = EstimateIsoUncertainty(record, axis, weighted, shortfall);
    const IsoUncertainty& u = q.uncertainty;
    if (u.fitted) {
        q.placement =
            CheckPlacement(u.distances, u.values.waistBehindLens, u.values.rayleighBehindLens);
    } else {
        q.placement.locations = static_cast<int>(record.m_lstPosition.size());
        q.placement.failing = "no fit";
    }
    return q;
}

std::string ValueWithSigma(double value, double sigma, bool estimated, int decimals)
{
    char text[96];
    // A sigma of 0.012 has a log10 of about −1.92, floored to −2, which gives 1 + 2 = 3 decimals.
    // A zero or non-finite sigma has no usable logarithm and leaves `decimals` as passed, which
    // must be at most 6 for the clamp.
    if (estimated) {
        // Two significant digits of the uncertainty at least, and the value to the same place.
        if (sigma > 0.0 && std::isfinite(sigma))
            decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(sigma))), decimals, 6);
        std::snprintf(text, sizeof text, "%.*f ± %.*f", decimals, value, decimals, sigma);
    } else
        std::snprintf(text, sizeof text, "%.*f (%s)", decimals, value, kNoEstimateText);
    return text;
}

std::string IsoAxisSummary(const IsoAxisQuality& quality, float m2, int axis)
{
    const PlacementCheck& p = quality.placement;
    const IsoUncertainty& u = quality.uncertainty;
    // The M² shown is the caller's `m2`; the fit supplies its sigma.
    return std::string(axis == 0 ? "X" : "Y") + ": M² " +
           ValueWithSigma(m2, u.sigma.m2, u.estimated, 3) + ", " + PlacementVerdictText(p) + " (" +
           std::to_string(p.locations) + " locations: " + std::to_string(p.withinRayleigh) +
           " within zR', " + std::to_string(p.beyondTwoRayleigh) + " beyond 2·zR')";
}

} // namespace zel
