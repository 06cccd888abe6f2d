/*
 * Writes a measurement record and its analysis to a stream, as aligned text or as JSON. The
 * results printers take a document that is already analysed, with the codes of that analysis: a
 * code decides whether an axis has values to show, and the σ and verdicts are worked out from the
 * document while printing. The record printers need no analysis and show the stored fields as they
 * are. Text and JSON share IsoDateText and ReportDateText, so both give the same date;
 * ExitStatusFor turns the codes into the status of the command.
 */
#include "tools/ResultsText.h"

#include "record/AsciiReport.h"
#include "record/IsoQuality.h"
#include "record/JsonWriter.h"
#include "record/RayleighUncertainty.h"
#include "record/WaistLocation.h"
#include "record/WidthMethodVerdict.h"
#include "record/WindowVerdict.h"
#include "tools/Analysis.h"

#include <cstdio>
#include <optional>

namespace zel {

// The record's date as ISO 8601 (local time, as stored), or empty when it has no calendar form.
std::string IsoDateText(const COleDateTime& date)
{
    const std::optional<COleDateTime::Fields> f = date.GetAsFields();
    // A date without calendar fields gives an empty text, which PrintRecordText leaves out and
    // PrintRecordJson writes as null.
    if (!f)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", f->year, f->month, f->day,
                  f->hour, f->minute, f->second);
    return text;
}

std::string Fixed(double value, int decimals)
{
    char buffer[64];
    // snprintf never writes past the buffer: a number longer than 63 characters is cut, not
    // overrun.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

int ExitStatusFor(const DocumentData& doc, const AnalysisCodes& codes)
{
    // Only the record's own method counts, so a failure of the other one still gives 0. Any mode
    // but Rayleigh, alignment included, is judged by the ISO codes.
    if (doc.m_params.m_wMode == kModeRayleigh)
        return Succeeded(codes.rayleigh) ? 0 : 1;
    return Succeeded(codes.iso) ? 0 : 1;
}

namespace {

// The window verdict line of one axis, saying where the window came from.
void PrintWindowText(const WindowCheck& c, const char* what, std::ostream& out)
{
    out << "     window: " << WindowVerdictText(c, what);
    // An unknown verdict has no window behind it to name. Otherwise the size is turned from µm to
    // mm: 9000 shows as 9.00 mm.
    if (c.worst != WindowFit::unknown)
        out << " (against " << c.source << ", " << Fixed(c.windowUm / 1000.0, 2) << " mm)";
    out << "\n";
}

} // namespace

// Nothing is fitted here, so `doc` must hold the results that belong to `codes`. The axes print
// independently: a failed fit on X still leaves the values of Y to be shown. A Rayleigh section
// without a run behind it is one line saying so, not an error.
void PrintResultsText(const DocumentData& doc, const AnalysisCodes& codes, bool weighted,
                      bool withRayleigh, std::ostream& out, bool secondMoments)
{
    static const char* const kAxis[2] = {"X", "Y"};
    out << "Record's method: " << (doc.m_params.m_wMode == kModeRayleigh ? "Rayleigh" : "ISO")
        << "\n";
    // The second moments replace the widths of the record, so naming the profiler's method here
    // would credit the results to the wrong widths.
    if (secondMoments)
        out << "Widths: ISO 11146 second moments of the profiles kept beside the file\n";
    else
        out << "Widths: the profiler's " << RecordWidthsName(doc.m_params) << "\n";
    out << "ISO method (" << (weighted ? "weighted" : "unweighted") << ", "
        << doc.m_params.m_lstPosition.size() << " locations)\n";
    for (int a = 0; a < 2; ++a) {
        out << "  " << kAxis[a] << ": code " << codes.iso[a] << " (" << CodeMeaning(codes.iso[a])
            << ")";
        // A failed fit has no results to show, nor a placement to judge.
        if (FitFailed(codes.iso[a])) {
            out << "\n";
            continue;
        }
        const IsoResult& r = doc.m_iso[a];
        // The quality is judged with the same weighting as the fit; σ from the other weighting
        // would not belong to the values printed beside them.
        const IsoAxisQuality q = AssessIsoAxisInWindow(doc, codes.isoRecord[a], a, weighted);
        const IsoSigmas& s = q.uncertainty.sigma;
        const bool e = q.uncertainty.estimated;
        // The ISO result holds D0 in mm and shows it in µm, hence the factor 1000 on the value and
        // its σ alike. The stage position is the fitted waist position less the lens-head
        // distance: 350 mm less 200 mm shows as 150 mm.
        out << "  M² " << ValueWithSigma(r.fM2, s.m2, e, 3) << "  D0 "
            << ValueWithSigma(r.fD0 * 1000.0f, s.d0 * 1000.0, e, 2) << " µm  Z0 "
            << ValueWithSigma(r.fZ0, s.z0, e, 2) << " mm  Theta "
            << ValueWithSigma(r.fTheta, s.theta, e, 2) << " mrad  Zr "
            << ValueWithSigma(r.fZr, s.zr, e, 2) << " mm  waist at stage "
            << Fixed(doc.m_fFitWaistPosition[a] - doc.m_params.m_fLensScanHeadDistance, 2)
            << " mm\n";
        const PlacementCheck& p = q.placement;
        out << "     placement: " << PlacementVerdictText(p) << " (" << p.locations
            << " locations: " << p.withinRayleigh << " within zR', " << p.beyondTwoRayleigh
            << " beyond 2·zR')\n";
        if (codes.leftOut[a] > 0)
            out << "     " << codes.leftOut[a] << " location" << (codes.leftOut[a] == 1 ? "" : "s")
                << " without a measured " << kAxis[a] << " width left out\n";
        PrintWindowText(CheckIsoWindow(doc, a), "location", out);
        // This verdict is about the widths stored in the record, so it has no place when the fit
        // used second moments instead. An empty text means there is nothing to say and prints no
        // line.
        if (!secondMoments) {
            const std::string verdict = WidthMethodVerdictText(
                CheckWidthMethod(doc.m_params, doc.m_profileCompanion, a, weighted));
            if (!verdict.empty())
                out << "     widths: " << verdict << "\n";
        }
    }
    if (!withRayleigh)
        return;
    // Tested before the codes of the axes are read, so that a file without a Rayleigh run is not
    // shown as a failed one.
    if (!codes.rayleighMeasured) {
        out << "Rayleigh method: not measured (the file holds no Rayleigh run)\n";
        return;
    }
    out << "Rayleigh method\n";
    // Gathered over both axes, so that the missing σ is explained once below the results and not
    // once per axis.
    bool withoutEstimate = false;
    const char* noEstimateReason = kRayleighNoReadingsText;
    for (int a = 0; a < 2; ++a) {
        const RayleighResult& r = doc.m_ray[a];
        out << "  " << kAxis[a] << ": code " << codes.rayleigh[a] << " ("
            << CodeMeaning(codes.rayleigh[a]) << ")";
        if (FitFailed(codes.rayleigh[a])) {
            out << "\n";
            continue;
        }
        // Zr of the laser's beam, as on the ISO line and as GetParams gives it; the half-distance
        // between z+ and z- is the Rayleigh length of the focused beam behind the lens.
        const float zr = r.fD0 / r.fTheta;
        const float zrBehindLens = (r.fZPlus - r.fZMinus) * 0.5f;
        // The readings of the run are what the estimate rests on, so they are passed along with
        // the record.
        const RayleighUncertainty u =
            EstimateRayleighUncertainty(doc.m_params, a, &doc.m_rayReadings[a]);
        // An estimate is shown for code 1 alone. Another code that still has values prints them
        // without σ.
        const bool e = u.estimated && codes.rayleigh[a] == 1;
        // Without an estimate the values stand alone; one note below says why.
        const auto value = [e](double v, double sigma, int decimals) {
            return e ? ValueWithSigma(v, sigma, true, decimals) : Fixed(v, decimals);
        };
        // Rayleigh's D0 is already in µm, so it takes no factor here, unlike the ISO line. D0 in
        // µm over Theta in mrad gives Zr in mm: 600 µm over 1.2 mrad is 500 mm.
        out << "  M² " << value(r.fM2, u.sigma.m2, 3) << "  D0 " << value(r.fD0, u.sigma.d0, 2)
            << " µm  Z0 " << value(r.fZ0, u.sigma.z0, 2) << " mm  Theta "
            << value(r.fTheta, u.sigma.theta, 2) << " mrad  Zr " << value(zr, u.sigma.zr, 2)
            << " mm  Zr behind lens " << Fixed(zrBehindLens, 2) << " mm\n";
        // Past this point come the window, the Z0 note and the reason for a missing σ, which are
        // given for code 1 only. Leaving here also keeps `withoutEstimate` from being set by an
        // axis with another code.
        if (codes.rayleigh[a] != 1)
            continue;
        withoutEstimate = withoutEstimate || !e;
        PrintWindowText(CheckRayleighWindow(doc, a), "point", out);
        // With both axes lacking an estimate, the reason of Y replaces that of X. The pointer is
        // used after `u` is gone, so it must point to a text that outlives it.
        if (!e)
            noEstimateReason = u.noEstimateReason;
        const std::string z0Note = RayleighZ0Note(u);
        if (!z0Note.empty())
            out << "     " << z0Note << "\n";
    }
    if (withoutEstimate)
        out << "  sigma: " << kNoEstimateText << " (" << noEstimateReason << ")\n";
}

void PrintResultsJson(const DocumentData& doc, const AnalysisCodes& codes, bool weighted,
                      bool withRayleigh, std::ostream& out, const char* widths)
{
    JsonWriter j(out);
    // The main method is chosen by the same test as in ExitStatusFor, so the JSON and the exit
    // status speak of the same one. A null `widths` leaves the widths under the name of the run's
    // own.
    WriteResultsJson(doc, codes, weighted,
                     doc.m_params.m_wMode == kModeRayleigh ? "rayleigh" : "iso",
                     {true, withRayleigh, widths}, j);
    out << "\n";
}

void PrintRecordText(const CParameters& p, std::ostream& out)
{
    // Indexed by the mode number. A number above 3 is shown as it is with "?" beside it, which
    // keeps the lookup inside the table.
    static const char* const kModes[4] = {"?", "Alignment", "ISO M²", "Rayleigh M²"};
    const std::string isoDate = IsoDateText(p.m_dtMeasurement);
    // The ISO form is added in brackets only when the date has one, so an invalid date leaves no
    // empty brackets.
    const std::string date =
        ReportDateText(p.m_dtMeasurement) + (isoDate.empty() ? "" : " (ISO 8601: " + isoDate + ")");
    out << "Laser type            " << p.m_strLaserType << "\n"
        << "Operator              " << p.m_strOperator << "\n"
        << "Date                  " << date << "\n"
        << "Wavelength            " << Fixed(p.m_fWavelength, 2) << " nm\n"
        << "Laser-lens distance   " << Fixed(p.m_fLaserLensDistance, 2) << " mm\n"
        << "Lens-head distance    " << Fixed(p.m_fLensScanHeadDistance, 2) << " mm\n"
        << "Focal length          " << Fixed(p.m_fFocalLength, 2) << " mm (lens index "
        << p.m_nLensIndex << ")\n"
        << "Pulsed                " << (p.m_bPulsed ? "yes" : "no") << ", repetition rate "
        << Fixed(p.m_fRepRate, 2) << " kHz\n"
        << "Rotation frequency    " << Fixed(p.m_fRotationFrequency, 2) << " Hz\n"
        << "Mode                  " << p.m_wMode << " (" << kModes[p.m_wMode <= 3 ? p.m_wMode : 0]
        << ")\n"
        << "Beam-width method     " << p.m_nBeamWidthMethod << " ("
        << (p.m_nBeamWidthMethod == kWidthSlit ? "Slit" : "4 Sigma") << ")\n"
        << "Use previous settings " << (p.m_bUsePreviousSettings ? "yes" : "no") << "\n"
        << "Reserved              " << p.m_wReserved << "\n";
    static const char* const kAxis[2] = {"X", "Y"};
    for (int a = 0; a < 2; ++a) {
        out << "Axis " << kAxis[a] << ": gain " << p.m_wGain[a] << ", filter "
            << Fixed(p.m_fFilter[a], 3) << ", centroid " << Fixed(p.m_fCentroid[a], 3)
            << ", centroid zero " << Fixed(p.m_fCentroidZero[a], 3) << ", waist width "
            << Fixed(p.m_fWaistWidth[a], 2) << " µm, stored profile " << p.m_nProfilePoints[a]
            << " samples\n";
        out << "  Rayleigh: waist " << Fixed(p.m_fRayWaistPosition[a], 3) << " mm, width "
            << Fixed(p.m_fRayWaistWidth[a], 2) << " µm, z+ " << Fixed(p.m_fRayZPlus[a], 3)
            << " mm, z- " << Fixed(p.m_fRayZMinus[a], 3) << " mm, divergence "
            << Fixed(p.m_fRayDivergence[a], 3) << " mrad, focal divergence "
            << Fixed(p.m_fFocalDivergence[a], 3) << " mrad\n";
    }
    out << "Sampling resolution   " << Fixed(p.m_fSamplingResolution, 3) << "\n";
    out << "Locations (" << p.m_lstPosition.size() << ")\n";
    out << "  position mm  width X µm  width Y µm\n";
    // The positions set the number of rows. Widths beyond the last position get no row and show
    // only in the counts printed below the table.
    for (size_t i = 0; i < p.m_lstPosition.size(); ++i) {
        // The width lists may be shorter than the position list; a missing width becomes "-"
        // instead of a read past the end.
        auto width = [&](int a) {
            return i < p.m_lstWidth[a].size() ? Fixed(p.m_lstWidth[a][i], 2) : std::string("-");
        };
        char line[96];
        // The column widths 11, 10 and 10 match the heading printed above, so a change to one
        // needs a change to the other.
        std::snprintf(line, sizeof line, "  %11.2f  %10s  %10s\n", p.m_lstPosition[i],
                      width(0).c_str(), width(1).c_str());
        out << line;
    }
    // Printed only when a list differs in length from the positions, since the table alone would
    // not tell by how much.
    if (p.m_lstWidth[0].size() != p.m_lstPosition.size() ||
        p.m_lstWidth[1].size() != p.m_lstPosition.size())
        out << "  (width lists hold " << p.m_lstWidth[0].size() << " and " << p.m_lstWidth[1].size()
            << " values)\n";
    out << "Scan-head settings (" << p.m_lstSettings.size() << ")\n";
    for (const ScanHeadSettings& s : p.m_lstSettings)
        out << "  filter " << Fixed(s.fFilter[0], 3) << " / " << Fixed(s.fFilter[1], 3) << ", gain "
            << s.wGain[0] << " / " << s.wGain[1] << ", sampling resolution "
            << Fixed(s.fSamplingResolution, 3) << "\n";
}

void PrintRecordJson(const CParameters& p, std::ostream& out)
{
    JsonWriter j(out);
    // Writes one array as the value of the key given just before, so each call must follow a Key.
    // An empty list gives an empty array, not a missing value.
    auto floats = [&](const std::vector<float>& values) {
        j.BeginArray();
        for (float v : values)
            j.Number(v);
        j.EndArray();
    };
    j.BeginObject();
    j.Key("laser_type").String(p.m_strLaserType);
    j.Key("operator").String(p.m_strOperator);
    j.Key("date").BeginObject();
    // Status and raw value are written along with the texts, so a date without a calendar form can
    // still be told from the JSON.
    j.Key("status").Integer(static_cast<int>(p.m_dtMeasurement.GetStatus()));
    j.Key("value").Number(p.m_dtMeasurement.m_dt);
    j.Key("text").String(ReportDateText(p.m_dtMeasurement));
    j.Key("iso8601");
    // The key is already out, so a value must follow in either case; null stands for a date that
    // has no calendar form.
    if (const std::string iso = IsoDateText(p.m_dtMeasurement); !iso.empty())
        j.String(iso);
    else
        j.Null();
    j.EndObject();
    j.Key("wavelength_nm").Number(p.m_fWavelength);
    j.Key("laser_lens_mm").Number(p.m_fLaserLensDistance);
    j.Key("lens_head_mm").Number(p.m_fLensScanHeadDistance);
    j.Key("focal_length_mm").Number(p.m_fFocalLength);
    j.Key("lens_index").Integer(p.m_nLensIndex);
    j.Key("pulsed").Integer(p.m_bPulsed);
    j.Key("rep_rate_khz").Number(p.m_fRepRate);
    j.Key("rotation_frequency_hz").Number(p.m_fRotationFrequency);
    j.Key("sampling_resolution").Number(p.m_fSamplingResolution);
    j.Key("mode").Integer(p.m_wMode);
    j.Key("beam_width_method").Integer(p.m_nBeamWidthMethod);
    j.Key("use_previous_settings").Integer(p.m_bUsePreviousSettings);
    j.Key("reserved").Integer(p.m_wReserved);
    // The three lists are written whole, each at its own length. A reader must compare the lengths
    // before pairing positions with widths.
    j.Key("positions_mm");
    floats(p.m_lstPosition);
    j.Key("widths_x_um");
    floats(p.m_lstWidth[0]);
    j.Key("widths_y_um");
    floats(p.m_lstWidth[1]);
    j.Key("settings").BeginArray();
    for (const ScanHeadSettings& s : p.m_lstSettings) {
        j.BeginObject();
        j.Key("filter").BeginArray().Number(s.fFilter[0]).Number(s.fFilter[1]).EndArray();
        j.Key("gain").BeginArray().Integer(s.wGain[0]).Integer(s.wGain[1]).EndArray();
        j.Key("sampling_resolution").Number(s.fSamplingResolution);
        j.EndObject();
    }
    j.EndArray();
    j.Key("axes").BeginArray();
    // The axes carry no name: the first entry is X and the second Y, the order used in the text
    // output, so the order must stay.
    for (int a = 0; a < 2; ++a) {
        j.BeginObject();
        j.Key("gain").Integer(p.m_wGain[a]);
        j.Key("filter").Number(p.m_fFilter[a]);
        j.Key("centroid").Number(p.m_fCentroid[a]);
        j.Key("centroid_zero").Number(p.m_fCentroidZero[a]);
        j.Key("waist_width_um").Number(p.m_fWaistWidth[a]);
        j.Key("profile_samples").Integer(p.m_nProfilePoints[a]);
        j.Key("ray_waist_position_mm").Number(p.m_fRayWaistPosition[a]);
        j.Key("ray_waist_width_um").Number(p.m_fRayWaistWidth[a]);
        j.Key("ray_z_plus_mm").Number(p.m_fRayZPlus[a]);
        j.Key("ray_z_minus_mm").Number(p.m_fRayZMinus[a]);
        j.Key("ray_divergence_mrad").Number(p.m_fRayDivergence[a]);
        j.Key("focal_divergence_mrad").Number(p.m_fFocalDivergence[a]);
        j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    out << "\n";
}

} // namespace zel
