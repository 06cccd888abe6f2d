/*
 * Turns the document's stored ISO and Rayleigh results into plain text for the status line and for
 * the tooltips of the M² cells. The main values come from m_iso and m_ray, while uncertainties and
 * verdicts are worked out from the record at each call, so nothing is kept between calls and no
 * order of calls is needed. RestingStatusText chooses between the idle text and
 * IsoQualityStatusText. The ISO tooltip also ends with the lines of SecondMomentLine, which fits a
 * second set of widths.
 */
#include "ui/ResultsQuality.h"

#include "record/DocumentData.h"
#include "record/IsoQuality.h"
#include "record/ProfileCompanion.h"
#include "record/RayleighUncertainty.h"
#include "record/WaistLocation.h"
#include "record/WidthMethodVerdict.h"
#include "record/WindowVerdict.h"
#include "resources/StringTable.h"
#include "ui/ResultsPanel.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace zel {

namespace {

// The magnitude is tested against the threshold the grid uses, so a cell left empty there counts
// as no M² here. A NaN fails the comparison and counts as missing too.
bool HasIsoM2(const DocumentData& doc, int axis)
{
    return std::fabs(doc.m_iso[axis].fM2) >= kSmallestShown;
}

} // namespace

std::string IsoQualityStatusText(const DocumentData& doc)
{
    std::string text;
    for (int axis = 0; axis < 2; ++axis) {
        // An axis without a result is named and skipped before any assessment. The three spaces
        // stand before Y alone, so with X missing the line begins "X: no M²   Y".
        if (!HasIsoM2(doc, axis)) {
            text += std::string(axis == 0 ? "" : "   ") + (axis == 0 ? "X" : "Y") + ": no M²";
            continue;
        }
        const IsoAxisQuality q = AssessIsoAxisInWindow(doc, doc.m_params, axis, doc.m_bWeightFit);
        text += (axis == 0 ? "" : "   ") + IsoAxisSummary(q, doc.m_iso[axis].fM2, axis);
        // A beam the head's window cannot hold says so beside the placement.
        const WindowCheck window = CheckIsoWindow(doc, axis);
        // The other window verdicts are left out to keep the line short; IsoQualityTooltip prints
        // the verdict whatever it is.
        if (window.worst == WindowFit::fills || window.worst == WindowFit::overfills)
            text += "; " + WindowVerdictText(window);
        // And widths that read this beam wrong.
        const std::string widths = WidthMethodVerdictText(
            CheckWidthMethod(doc.m_params, doc.m_profileCompanion, axis, doc.m_bWeightFit));
        if (!widths.empty())
            text += "; " + widths;
    }
    return text;
}

std::string RestingStatusText(const DocumentData& doc, bool isoTab, bool resultsShown)
{
    // One axis with an M² is enough, as IsoQualityStatusText words the other one itself.
    if (isoTab && resultsShown && (HasIsoM2(doc, 0) || HasIsoM2(doc, 1))) {
        return IsoQualityStatusText(doc);
    }
    return LoadString(kStringIdleStatus).value_or("Ready...");
}

namespace {

// The M² of the ISO 11146 second moments of the profiles the run kept (or the file's companion
// held), as a tooltip line; empty when none were kept.
std::string SecondMomentLine(const DocumentData& doc, int axis)
{
    // No kept profiles adds nothing to the tooltip, whereas profiles that yield no widths add a
    // line with the reason.
    if (doc.m_profileCompanion.locations.empty())
        return "";
    std::array<std::vector<float>, 2> widths;
    std::string why;
    if (!SecondMomentWidths(doc.m_params, doc.m_profileCompanion, widths, why))
        return "\nSecond moments: " + why;
    // The assessment reads its widths from a parameter record, so a copy gets the second-moment
    // widths of both axes. The document's own widths stay as they are.
    CParameters moments = doc.m_params;
    moments.m_lstWidth[0] = std::move(widths[0]);
    moments.m_lstWidth[1] = std::move(widths[1]);
    const IsoAxisQuality q = AssessIsoAxis(moments, axis, doc.m_bWeightFit);
    if (!q.uncertainty.fitted)
        return "\nSecond moments: no fit";
    const std::string verdict = WidthMethodVerdictText(
        CheckWidthMethod(doc.m_params, doc.m_profileCompanion, axis, doc.m_bWeightFit));
    // This M² comes from the fit just made, not from m_iso, so it may differ from the tooltip's
    // first line.
    return "\nSecond moments (ISO 11146): M² " +
           ValueWithSigma(q.uncertainty.values.m2, q.uncertainty.sigma.m2, q.uncertainty.estimated,
                          3) +
           (verdict.empty() ? "" : "\n" + verdict);
}

} // namespace

std::string IsoQualityTooltip(const DocumentData& doc, int axis)
{
    const IsoAxisQuality q = AssessIsoAxisInWindow(doc, doc.m_params, axis, doc.m_bWeightFit);
    const IsoResult& r = doc.m_iso[axis];
    const IsoSigmas& s = q.uncertainty.sigma;
    const bool e = q.uncertainty.estimated;
    const PlacementCheck& p = q.placement;
    // The stored D0 is multiplied by 1000 to be shown in µm, and its sigma must be scaled with it:
    // 0.25 shows as 250 µm. The other values are printed in their stored units.
    return "M² " + ValueWithSigma(r.fM2, s.m2, e, 3) + "\nD0 " +
           ValueWithSigma(r.fD0 * 1000.0, s.d0 * 1000.0, e, 2) + " µm\nZ0 " +
           ValueWithSigma(r.fZ0, s.z0, e, 2) + " mm\nTheta " +
           ValueWithSigma(r.fTheta, s.theta, e, 2) + " mrad\nZr " +
           ValueWithSigma(r.fZr, s.zr, e, 2) + " mm\n" + PlacementVerdictText(p) + "\n" +
           std::to_string(p.locations) + " locations: " + std::to_string(p.withinRayleigh) +
           " within zR', " + std::to_string(p.beyondTwoRayleigh) + " beyond 2·zR'\n" +
           WindowVerdictText(CheckIsoWindow(doc, axis)) + SecondMomentLine(doc, axis);
}

std::string RayleighQualityTooltip(const DocumentData& doc, int axis)
{
    const RayleighUncertainty u =
        EstimateRayleighUncertainty(doc.m_params, axis, &doc.m_rayReadings[axis]);
    const RayleighResult& r = doc.m_ray[axis];
    const bool e = u.estimated;
    // D0 is printed unscaled here, unlike in the ISO tooltip. Zr is not read from a stored field
    // but formed as D0 over Theta: 200 µm / 2 mrad gives 100 mm.
    std::string text = "M² " + ValueWithSigma(r.fM2, u.sigma.m2, e, 3) + "\nD0 " +
                       ValueWithSigma(r.fD0, u.sigma.d0, e, 2) + " µm\nZ0 " +
                       ValueWithSigma(r.fZ0, u.sigma.z0, e, 2) + " mm\nTheta " +
                       ValueWithSigma(r.fTheta, u.sigma.theta, e, 2) + " mrad\nZr " +
                       ValueWithSigma(r.fD0 / r.fTheta, u.sigma.zr, e, 2) + " mm";
    // Without an estimate the reason gets its own line, so the reader learns why the uncertainties
    // are absent.
    if (!e)
        text += std::string("\n") + u.noEstimateReason;
    const std::string z0Note = RayleighZ0Note(u);
    if (!z0Note.empty())
        text += "\n" + z0Note;
    return text + "\n" + WindowVerdictText(CheckRayleighWindow(doc, axis), "point");
}

} // namespace zel
