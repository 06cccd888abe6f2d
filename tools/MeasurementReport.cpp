/*
 * Turns one measurement record into a report as ready-to-print strings: set-up facts, a section
 * for each analysis method, the caustic plot, a table of measured widths and a footer. The record
 * is copied into a local document, both methods are computed there, and the sections are then read
 * from that document and the returned codes. Numbers become text here, X beside Y, and a value
 * that can't be given becomes a dash. The computation has to run before any result is read, and
 * the ISO rows have to be stored before the Rayleigh part starts, because both parts fill the same
 * string arrays.
 */
#include "tools/MeasurementReport.h"

#include "record/WidthMethodVerdict.h"

#include "platform/core/Version.h"
#include "record/AsciiReport.h"
#include "record/IsoQuality.h"
#include "record/WaistLocation.h"
#include "record/WindowVerdict.h"
#include "tools/Analysis.h"
#include "tools/ResultsText.h"

#include <cstdio>

namespace zel {
namespace {

// Shown for an empty set-up text, a failed axis and a missing width alike, so no cell is left
// blank.
constexpr const char* kNoResult = "—";

// The rows of one method: a failed axis shows its code in the first row and no values.
void AddRow(ReportSection& section, const std::string& quantity, const std::string& unit,
            const std::string values[2], const bool ok[2])
{
    // Each column is judged by its own flag, so X can show a value while Y shows the dash.
    section.rows.push_back(
        {quantity, unit, ok[0] ? values[0] : kNoResult, ok[1] ? values[1] : kNoResult});
}

} // namespace

// `readings`, when given, must point at two entries, X then Y. Null is allowed and costs the
// Rayleigh values their ± part. `profiles` may also be null, which drops the width method notes.
MeasurementReport BuildMeasurementReport(const CParameters& record, bool weighted,
                                         const RayleighReadings* readings,
                                         const ProfileCompanion* profiles)
{
    MeasurementReport report;
    // The analysis works on this copy, so the caller's record stays as it was.
    DocumentData doc;
    doc.m_params = record;
    doc.m_wCurrentMode = record.m_wMode;
    if (readings != nullptr) {
        doc.m_rayReadings[0] = readings[0];
        doc.m_rayReadings[1] = readings[1];
    }
    const AnalysisCodes codes = ComputeBothMethods(doc, weighted);
    const CParameters& p = doc.m_params;

    // The report is read anywhere: its date is ISO 8601 (the .asc keeps the locale's).
    const std::string isoDate = IsoDateText(p.m_dtMeasurement);
    // Two fallbacks in a row: the locale's date when no ISO text can be made, then the dash below
    // when that is empty too.
    const std::string date = isoDate.empty() ? ReportDateText(p.m_dtMeasurement) : isoDate;
    report.setUp = {
        {"Laser type", p.m_strLaserType.empty() ? kNoResult : p.m_strLaserType},
        {"Operator", p.m_strOperator.empty() ? kNoResult : p.m_strOperator},
        {"Measured", date.empty() ? kNoResult : date},
        {"Wavelength", Fixed(p.m_fWavelength, 2) + " nm"},
        {"Laser to lens", Fixed(p.m_fLaserLensDistance, 2) + " mm"},
        {"Lens to scan head", Fixed(p.m_fLensScanHeadDistance, 2) + " mm at stage 0"},
        {"Focal length", Fixed(p.m_fFocalLength, 2) + " mm"},
        {"Laser", p.m_bPulsed == 1 ? "pulsed, " + Fixed(p.m_fRepRate, 2) + " kHz" : "continuous"},
        {"Beam width", p.m_nBeamWidthMethod == kWidthSlit ? "13.5 % clip diameter" : "4σ diameter"},
        {"Record's method", p.m_wMode == kModeRayleigh ? "Rayleigh" : "ISO 11146"},
    };

    static const char* const kAxis[2] = {"X", "Y"};
    ReportSection& iso = report.iso;
    iso.heading = std::string("ISO 11146 method (") + (weighted ? "weighted" : "unweighted") +
                  " fit, " + std::to_string(p.m_lstPosition.size()) + " locations)";
    const bool isoOk[2] = {!FitFailed(codes.iso[0]), !FitFailed(codes.iso[1])};
    // Shared by both methods. AddRow has copied the ISO strings into their section by the time the
    // Rayleigh loop overwrites them, so the two parts can't be interleaved.
    std::string m2[2], d0[2], z0[2], theta[2], zr[2], waist[2], code[2];
    for (int a = 0; a < 2; ++a) {
        const IsoResult& r = doc.m_iso[a];
        const IsoAxisQuality q = AssessIsoAxisInWindow(doc, codes.isoRecord[a], a, weighted);
        const IsoSigmas& s = q.uncertainty.sigma;
        const bool e = q.uncertainty.estimated;
        m2[a] = ValueWithSigma(r.fM2, s.m2, e, 3);
        // The row is in µm, so value and sigma are both scaled by 1000: 0.25 is shown as 250. The
        // Rayleigh diameter further down goes into its µm row unscaled.
        d0[a] = ValueWithSigma(r.fD0 * 1000.0f, s.d0 * 1000.0, e, 2);
        z0[a] = ValueWithSigma(r.fZ0, s.z0, e, 2);
        theta[a] = ValueWithSigma(r.fTheta, s.theta, e, 3);
        zr[a] = ValueWithSigma(r.fZr, s.zr, e, 2);
        // The lens to scan head distance is given at stage 0, so subtracting it turns the fitted
        // position into a stage reading: 350 with a distance of 300 gives 50.
        waist[a] = Fixed(doc.m_fFitWaistPosition[a] - p.m_fLensScanHeadDistance, 2);
        code[a] = std::to_string(codes.iso[a]);
        // The meaning is added only for a good axis. The failure note below appends it to the bare
        // code itself and would otherwise print it twice.
        if (isoOk[a])
            code[a] += std::string(" (") + CodeMeaning(codes.iso[a]) + ")";
        if (isoOk[a])
            iso.notes.push_back(std::string(kAxis[a]) + ": " + PlacementVerdictText(q.placement) +
                                " (" + std::to_string(q.placement.locations) + " locations: " +
                                std::to_string(q.placement.withinRayleigh) + " within zR', " +
                                std::to_string(q.placement.beyondTwoRayleigh) + " beyond 2·zR')");
        else
            iso.notes.push_back(std::string(kAxis[a]) + ": no fit, code " + code[a] + " (" +
                                CodeMeaning(codes.iso[a]) + "); no placement verdict");
        if (codes.leftOut[a] > 0)
            iso.notes.push_back(std::string(kAxis[a]) + ": " + std::to_string(codes.leftOut[a]) +
                                " location(s) without a measured width left out");
        // Checked only for an axis with a fit and when profiles were passed; an empty text adds no
        // note.
        const std::string widths =
            isoOk[a] && profiles != nullptr
                ? WidthMethodVerdictText(CheckWidthMethod(p, *profiles, a, weighted))
                : std::string();
        if (!widths.empty())
            iso.notes.push_back(std::string(kAxis[a]) + ": " + widths);
    }
    // Passed for the code row, so a failed axis still shows its code while its other rows turn to
    // dashes.
    const bool always[2] = {true, true};
    AddRow(iso, "Fit code", "", code, always);
    AddRow(iso, "M²", "", m2, isoOk);
    AddRow(iso, "D0, waist diameter", "µm", d0, isoOk);
    AddRow(iso, "Z0, waist from the laser's output", "mm", z0, isoOk);
    AddRow(iso, "Θ, full divergence angle", "mrad", theta, isoOk);
    AddRow(iso, "Zr, Rayleigh length (laser)", "mm", zr, isoOk);
    AddRow(iso, "Focused waist at stage", "mm", waist, isoOk);

    ReportSection& ray = report.rayleigh;
    ray.heading = "Rayleigh method";
    // An unmeasured run leaves the section with its heading and this one note, without rows.
    if (!codes.rayleighMeasured) {
        ray.notes.push_back("not measured: the record holds no Rayleigh run");
    } else {
        const bool rayOk[2] = {!FitFailed(codes.rayleigh[0]), !FitFailed(codes.rayleigh[1])};
        bool withoutReadings = false;
        for (int a = 0; a < 2; ++a) {
            const RayleighResult& r = doc.m_ray[a];
            // ± σ from the run's readings; without them the values stand alone, as a note says.
            const RayleighUncertainty u = EstimateRayleighUncertainty(p, a, &doc.m_rayReadings[a]);
            // The ± part needs exactly kFitComputed as well as an estimate, whereas rayOk, which
            // decides whether the value is shown at all, only asks that the code is not a failure.
            const bool e = u.estimated && codes.rayleigh[a] == kFitComputed;
            // Stays set once either axis lacks an estimate, so the σ note after the loop appears
            // once, not per axis.
            withoutReadings = withoutReadings || (codes.rayleigh[a] == kFitComputed && !e);
            m2[a] = ValueWithSigma(r.fM2, u.sigma.m2, e, 3);
            d0[a] = ValueWithSigma(r.fD0, u.sigma.d0, e, 2);
            z0[a] = ValueWithSigma(r.fZ0, u.sigma.z0, e, 2);
            theta[a] = ValueWithSigma(r.fTheta, u.sigma.theta, e, 3);
            // µm divided by mrad gives mm directly: 500 µm over 2 mrad is 250 mm.
            zr[a] = ValueWithSigma(r.fD0 / r.fTheta, u.sigma.zr, e, 2);
            // Here the array holds half the distance between the two Z positions, not a stage
            // position as in the ISO part: 60 and 40 give 10.
            waist[a] = Fixed((r.fZPlus - r.fZMinus) * 0.5f, 2);
            code[a] =
                std::to_string(codes.rayleigh[a]) + " (" + CodeMeaning(codes.rayleigh[a]) + ")";
            const std::string z0Note =
                codes.rayleigh[a] == kFitComputed
                    ? RayleighZ0Note(EstimateRayleighUncertainty(p, a, &doc.m_rayReadings[a]))
                    : std::string();
            if (!z0Note.empty())
                ray.notes.push_back(std::string(kAxis[a]) + ": " + z0Note);
        }
        AddRow(ray, "Fit code", "", code, always);
        AddRow(ray, "M²", "", m2, rayOk);
        AddRow(ray, "D0, waist diameter", "µm", d0, rayOk);
        AddRow(ray, "Z0, waist from the laser's output", "mm", z0, rayOk);
        AddRow(ray, "Θ, full divergence angle", "mrad", theta, rayOk);
        AddRow(ray, "Zr, Rayleigh length (laser)", "mm", zr, rayOk);
        AddRow(ray, "zR', Rayleigh length behind the lens", "mm", waist, rayOk);
        if (withoutReadings)
            ray.notes.push_back(std::string("σ: ") + kNoEstimateText + " (" +
                                kRayleighNoReadingsText + ")");
    }

    report.plot = BuildCausticPlot(record, weighted, true, true);
    for (std::size_t i = 0; i < p.m_lstPosition.size(); ++i) {
        auto width = [&](int a) {
            // The width list may be shorter than the position list, so the index is checked first.
            // The negated comparison also catches NaN, which a test for `<= 0` would let through.
            if (i >= p.m_lstWidth[a].size() || !(p.m_lstWidth[a][i] > 0.0f))
                return std::string(kNoResult);
            return Fixed(p.m_lstWidth[a][i], 2);
        };
        report.widths.push_back({Fixed(p.m_lstPosition[i], 2), "mm", width(0), width(1)});
    }
    report.footer = VersionLine("zeltool") +
                    ". ± is one standard deviation from the fit's residuals. Every quantity is "
                    "explained in docs/results.md.";
    return report;
}

} // namespace zel
