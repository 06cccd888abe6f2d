/*
 * Fits M² twice with the same routine, once on the record's clip-level widths and once on a copy
 * holding second-moment widths, and judges whether the two differ by more than noise. The text
 * function turns a finished check into a sentence and is empty unless the check misleads.
 */
#include "record/WidthMethodVerdict.h"

#include "record/IsoQuality.h"
#include "record/ProfileCompanion.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace zel {

namespace {

// Differences below this share of M² are too small to matter, whatever their σ.
constexpr double kNegligiblePercent = 1.0;

} // namespace

WidthMethodCheck CheckWidthMethod(const CParameters& record, const ProfileCompanion& profiles,
                                  int axis, bool weighted)
{
    WidthMethodCheck c;
    // Each early return leaves `compared` and `misleads` false, so a comparison that could not be
    // made raises no warning.
    if (record.m_nBeamWidthMethod != 0 || profiles.locations.empty())
        return c;
    std::array<std::vector<float>, 2> widths;
    std::string why;
    if (!SecondMomentWidths(record, profiles, widths, why))
        return c;
    // Only the widths are replaced in the copy, so any difference in M² comes from the widths
    // alone.
    CParameters moments = record;
    moments.m_lstWidth[0] = std::move(widths[0]);
    moments.m_lstWidth[1] = std::move(widths[1]);
    const IsoUncertainty clip = AssessIsoAxis(record, axis, weighted).uncertainty;
    const IsoUncertainty second = AssessIsoAxis(moments, axis, weighted).uncertainty;
    // The negated test also rejects a NaN M², and it keeps the division below away from zero.
    if (!clip.estimated || !second.estimated || !(second.values.m2 > 0.0))
        return c;
    c.compared = true;
    c.clipM2 = clip.values.m2;
    c.clipSigma = clip.sigma.m2;
    c.momentsM2 = second.values.m2;
    c.momentsSigma = second.sigma.m2;
    c.percent = 100.0 * (c.clipM2 / c.momentsM2 - 1.0);
    const double combined = std::sqrt(c.clipSigma * c.clipSigma + c.momentsSigma * c.momentsSigma);
    // With 1.680 ± 0.004 against 1.601 ± 0.004, the difference 0.079 exceeds 2 · 0.0057 and 4.9 %
    // exceeds 1 %, so the check misleads.
    c.misleads = std::fabs(c.clipM2 - c.momentsM2) > 2.0 * combined &&
                 std::fabs(c.percent) > kNegligiblePercent;
    return c;
}

std::string WidthMethodVerdictText(const WidthMethodCheck& c)
{
    if (!c.misleads)
        return "";
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f", std::fabs(c.percent));
    return std::string("clip-level widths read this beam's M² ") + percent + " % " +
           (c.percent > 0.0 ? "high" : "low") + " against its second moments (" +
           ValueWithSigma(c.momentsM2, c.momentsSigma, true, 3) +
           "); 4 Sigma or the second moments are right for it";
}

const char* RecordWidthsName(const CParameters& record)
{
    return record.m_nBeamWidthMethod == 0 ? "13.5 % clip diameters" : "4σ diameters";
}

} // namespace zel
