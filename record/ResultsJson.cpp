/*
 * Runs both M² fits over a scratch copy of a document and writes the outcome as one JSON object.
 * Control goes from AnalysedResultsJson, which builds the copy, through ComputeBothMethods, which
 * leaves the results in the document and returns the fit codes, to WriteResultsJson and its
 * per-axis writers. The writers trust that pairing: the document, the codes and the weighting must
 * come from the same ComputeBothMethods call. A fit code decides whether an axis shows its fitted
 * numbers or null. The kept profiles take the same path a second time, in a scratch document whose
 * widths are replaced by second moments.
 */
#include "record/ResultsJson.h"

#include "record/IsoQuality.h"
#include "record/ProfileCompanion.h"
#include "record/RayleighUncertainty.h"
#include "record/WaistLocation.h"
#include "record/WidthMethodVerdict.h"
#include "record/WindowVerdict.h"

#include <array>
#include <cmath>
#include <sstream>
#include <utility>

namespace zel {

namespace {

// A known number, or null.
void Value(JsonWriter& j, const char* key, bool known, double value)
{
    // The key is written in both cases, so a reader finds it whether or not the number is known.
    // The caller works out the value even when it is unknown, so a quotient such as 0 / 0 of a
    // failed axis is dropped here and never reaches Number.
    j.Key(key);
    if (known)
        j.Number(value);
    else
        j.Null();
}

// A width list with its unmeasured entries (below 0) as null.
void Widths(JsonWriter& j, const char* key, const std::vector<float>& widths)
{
    j.Key(key).BeginArray();
    for (const float w : widths) {
        // Null holds the place of an unmeasured width, so entry i still belongs to entry i of the
        // positions. A width of exactly 0 is written as 0, although MeasuredLocationsOf leaves its
        // location out of the fit.
        if (w < 0.0f)
            j.Null();
        else
            j.Number(w);
    }
    j.EndArray();
}

// The beam against the head's window over one axis's widths.
void WriteWindow(JsonWriter& j, const WindowCheck& c)
{
    j.Key("window").BeginObject();
    j.Key("verdict").String(WindowFitName(c.worst));
    Value(j, "window_um", c.windowUm > 0.0, c.windowUm);
    j.Key("window_source").String(c.source);
    j.Key("largest_fraction").Number(c.largestFraction);
    j.Key("fills").Integer(c.fills);
    j.Key("overfills").Integer(c.overfills);
    j.Key("per_width").BeginArray();
    for (const WindowFit fit : c.perWidth)
        j.String(WindowFitName(fit));
    j.EndArray();
    j.EndObject();
}

void WriteIsoAxis(const DocumentData& doc, int a, const AnalysisCodes& codes, bool weighted,
                  JsonWriter& j)
{
    const IsoResult& r = doc.m_iso[a];
    const std::int32_t code = codes.iso[a];
    // The opposite of FitFailed: 1 and -1 (M² below 1) show their results, -2 to -4 turn them into
    // null. 0 would pass as well, but FitAxis never gives it.
    const bool known = code >= -1;
    // The estimate and the placement on the locations this axis was fitted on.
    const IsoAxisQuality q = AssessIsoAxisInWindow(doc, codes.isoRecord[a], a, weighted);
    const IsoUncertainty& u = q.uncertainty;
    const bool estimated = known && u.estimated;

    j.BeginObject();
    j.Key("code").Integer(code);
    Value(j, "m2", known, r.fM2);
    // The ISO waist diameter is kept in mm, so 0.25 becomes 250 µm; the Rayleigh axis needs no
    // such factor, its diameter being in µm already.
    Value(j, "d0_um", known, static_cast<double>(r.fD0 * 1000.0f));
    Value(j, "z0_mm", known, r.fZ0);
    Value(j, "theta_mrad", known, r.fTheta);
    Value(j, "zr_mm", known, r.fZr);
    // The fit counts z from the lens, the stage from its own zero: a waist 300 mm behind the lens
    // with the head at 120 mm stands at 180 mm on the stage.
    Value(j, "waist_stage_mm", known,
          static_cast<double>(doc.m_fFitWaistPosition[a] - doc.m_params.m_fLensScanHeadDistance));
    Value(j, "zr_behind_lens_mm", known && u.fitted, u.values.rayleighBehindLens);
    Value(j, "d0_behind_lens_um", known && u.fitted, u.values.waistDiameterBehindLens * 1000.0);
    j.Key("sigma_estimated").Bool(estimated);
    Value(j, "m2_sigma", estimated, u.sigma.m2);
    Value(j, "d0_um_sigma", estimated, u.sigma.d0 * 1000.0);
    Value(j, "z0_mm_sigma", estimated, u.sigma.z0);
    Value(j, "theta_mrad_sigma", estimated, u.sigma.theta);
    Value(j, "zr_mm_sigma", estimated, u.sigma.zr);
    // Taking the fixed lens-to-head distance off a position leaves its sigma unchanged, so the one
    // behind the lens serves for the stage too.
    Value(j, "waist_stage_mm_sigma", estimated, u.sigma.waistBehindLens);
    // The double-precision fit of d² (mm²) against z (mm behind the lens = stage + lens-head).
    const bool fitted = known && u.fitted;
    j.Key("fit");
    if (fitted) {
        j.BeginObject();
        // The units give the order of the terms: d² = a + b·z + c·z². With a = 4.04, b = -0.04 and
        // c = 0.0001 the waist lies at z = -b / (2·c) = 200 mm, where d² = 0.04 mm² and d is 0.2
        // mm.
        j.Key("a_mm2").Number(u.coefficients[0]);
        j.Key("b_mm").Number(u.coefficients[1]);
        j.Key("c").Number(u.coefficients[2]);
        j.Key("residuals_um").BeginArray();
        for (const double residual : u.residuals)
            j.Number(residual * 1000.0);
        j.EndArray();
        j.EndObject();
    } else {
        j.Null();
    }
    const PlacementCheck& p = q.placement;
    j.Key("placement").BeginObject();
    j.Key("locations").Integer(p.locations);
    j.Key("within_zr").Integer(p.withinRayleigh);
    j.Key("beyond_2zr").Integer(p.beyondTwoRayleigh);
    // A failed fit has no waist to judge the locations against: no verdict, null.
    j.Key("meets_iso_11146");
    if (known)
        j.Bool(p.meets);
    else
        j.Null();
    j.Key("verdict");
    if (known)
        j.String(PlacementVerdictText(p));
    else
        j.Null();
    j.EndObject();
    // The locations this axis was fitted without: they have no width on it.
    j.Key("left_out").Integer(codes.leftOut[a]);
    WriteWindow(j, CheckIsoWindow(doc, a));
    j.EndObject();
}

void WriteRayleighAxis(const DocumentData& doc, int a, std::int32_t code, JsonWriter& j)
{
    const RayleighResult& r = doc.m_ray[a];
    const bool known = code >= -1;
    j.BeginObject();
    j.Key("code").Integer(code);
    Value(j, "m2", known, r.fM2);
    Value(j, "d0_um", known, r.fD0);
    Value(j, "z0_mm", known, r.fZ0);
    Value(j, "theta_mrad", known, r.fTheta);
    // Zr of the laser's beam as GetParams gives it; the half-distance between z+ and z- is the
    // Rayleigh length of the focused beam behind the lens.
    Value(j, "zr_mm", known, static_cast<double>(r.fD0 / r.fTheta));
    Value(j, "zr_behind_lens_mm", known, static_cast<double>((r.fZPlus - r.fZMinus) * 0.5f));
    // This position is a stage value in the record already, so no lens-to-head distance is taken
    // off as on the ISO axis.
    Value(j, "waist_stage_mm", known, doc.m_params.m_fRayWaistPosition[a]);
    Value(j, "z_plus_stage_mm", known, r.fZPlus);
    Value(j, "z_minus_stage_mm", known, r.fZMinus);
    // The uncertainty from the run's own readings (kept in a saved file's companion); without
    // them Z0 is judged by the waist search's grid alone.
    const RayleighUncertainty u =
        EstimateRayleighUncertainty(doc.m_params, a, &doc.m_rayReadings[a]);
    // Stricter than on the ISO axis: a code of -1 shows its values but no sigmas.
    const bool estimated = known && code == kFitComputed && u.estimated;
    // On a failed axis this and z0_determined are both false, so a false here says nothing good
    // about Z0 unless z0_determined is true.
    j.Key("z0_poorly_determined").Bool(known && u.poorlyDetermined);
    j.Key("z0_rule").String(u.z0Rule == Z0Rule::sigma ? "sigma" : "waist grid");
    j.Key("z0_determined").Bool(known && !u.z0NotDetermined);
    const std::string z0Note = known ? RayleighZ0Note(u) : std::string();
    j.Key("z0_note");
    if (z0Note.empty())
        j.Null();
    else
        j.String(z0Note);
    const double gridSpread = RayleighZ0Uncertainty(doc.m_params, a);
    // The spread is NaN without a Z0 to judge and can be infinite when the waist lies near the
    // focal plane; both become null. Under the sigma rule the finite spread is still written
    // beside the sigma.
    Value(j, "z0_grid_uncertainty_mm", known && std::isfinite(gridSpread) && !u.z0NotDetermined,
          gridSpread);
    j.Key("sigma_estimated").Bool(estimated);
    j.Key("sigma_reason");
    if (estimated || !known)
        j.Null();
    else
        j.String(u.noEstimateReason);
    Value(j, "m2_sigma", estimated, u.sigma.m2);
    Value(j, "d0_um_sigma", estimated, u.sigma.d0);
    Value(j, "z0_mm_sigma", estimated, u.sigma.z0);
    Value(j, "theta_mrad_sigma", estimated, u.sigma.theta);
    Value(j, "zr_mm_sigma", estimated, u.sigma.zr);
    WriteWindow(j, CheckRayleighWindow(doc, a));
    j.EndObject();
}

// The ISO fit on the second-moment widths of the kept profiles: null without profiles, a
// reason when they give no widths.
void WriteSecondMomentSection(const DocumentData& doc, const ProfileCompanion& profiles,
                              bool weighted, JsonWriter& j)
{
    j.Key("second_moment");
    if (profiles.locations.empty()) {
        j.Null();
        return;
    }
    std::array<std::vector<float>, 2> widths;
    std::string why;
    j.BeginObject();
    if (!SecondMomentWidths(doc.m_params, profiles, widths, why)) {
        j.Key("computed").Bool(false);
        j.Key("reason").String(why);
        j.EndObject();
        return;
    }
    // The fit writes into the document it works on, so the second-moment widths get their own; the
    // results of the run's stored widths in doc stay as they are.
    DocumentData moments;
    moments.m_params = doc.m_params;
    moments.m_params.m_lstWidth[0] = widths[0];
    moments.m_params.m_lstWidth[1] = widths[1];
    // ComputeBothMethods gives back the modes it found, so WriteIsoAxis below sees an ISO document
    // even when the record was saved in another mode.
    moments.m_params.m_wMode = moments.m_wCurrentMode = kModeIso;
    // The same locations in the same window as the run's own widths.
    for (int a = 0; a < 2; ++a) {
        moments.m_fHeadWindowUm[a] = doc.m_fHeadWindowUm[a];
        moments.m_isoWingsReach[a] = doc.m_isoWingsReach[a];
    }
    moments.m_dHeadWindowStamp = doc.m_dHeadWindowStamp;
    const AnalysisCodes codes = ComputeBothMethods(moments, weighted);
    j.Key("computed").Bool(codes.iso[0] != 0 && codes.iso[1] != 0);
    Widths(j, "widths_x_um", widths[0]);
    Widths(j, "widths_y_um", widths[1]);
    for (int a = 0; a < 2; ++a) {
        j.Key(a == 0 ? "x" : "y");
        WriteIsoAxis(moments, a, codes, weighted, j);
    }
    j.EndObject();
}

} // namespace

bool HoldsRayleighRun(const CParameters& p)
{
    // One value other than zero on either axis is enough, so a run that measured a single axis
    // still gets its section, with both axes written.
    for (int a = 0; a < 2; ++a)
        if (p.m_fRayWaistWidth[a] != 0.0f || p.m_fRayZPlus[a] != 0.0f ||
            p.m_fRayZMinus[a] != 0.0f || p.m_fFocalDivergence[a] != 0.0f)
            return true;
    return false;
}

// Picks the locations by the widths of one axis but shortens both width lists alike, so that the
// three lists stay equally long. With X widths 210, -1, 305 and Y widths -1, 190, 200, axis 0
// keeps the first and third locations, Y becomes -1, 200, and leftOut is 1.
CParameters MeasuredLocationsOf(const CParameters& record, int axis, int* leftOut)
{
    if (leftOut != nullptr)
        *leftOut = 0;
    const std::size_t n = record.m_lstPosition.size();
    // Lists of unequal length cannot be matched by index. The record goes back whole, with leftOut
    // at 0, so that FitAxis meets the mismatch itself and can answer kFitWidthCount.
    if (record.m_lstWidth[0].size() != n || record.m_lstWidth[1].size() != n)
        return record;
    CParameters kept = record;
    kept.m_lstPosition.clear();
    kept.m_lstWidth[0].clear();
    kept.m_lstWidth[1].clear();
    for (std::size_t i = 0; i < n; ++i) {
        // Written as a negated comparison so that a NaN width is left out along with zero and the
        // negative ones.
        if (!(record.m_lstWidth[axis][i] > 0.0f))
            continue;
        kept.m_lstPosition.push_back(record.m_lstPosition[i]);
        kept.m_lstWidth[0].push_back(record.m_lstWidth[0][i]);
        kept.m_lstWidth[1].push_back(record.m_lstWidth[1][i]);
    }
    if (leftOut != nullptr)
        *leftOut = static_cast<int>(n - kept.m_lstPosition.size());
    return kept;
}

AnalysisCodes ComputeBothMethods(DocumentData& doc, bool weighted)
{
    AnalysisCodes codes;
    codes.rayleighMeasured = HoldsRayleighRun(doc.m_params);
    // The record's mode and the document's copy of it may differ, so each is saved and put back by
    // itself.
    const std::uint16_t recordMode = doc.m_params.m_wMode;
    const std::uint16_t modeCopy = doc.m_wCurrentMode;
    doc.m_wCurrentMode = doc.m_params.m_wMode = kModeRayleigh;
    for (std::uint16_t axis = 0; axis < 2; ++axis)
        codes.rayleigh[axis] = doc.FitAxis(axis, weighted);

    doc.m_wCurrentMode = doc.m_params.m_wMode = kModeIso;
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        // Each axis is filtered from the full record. The first swap lends the shortened record to
        // the document for the fit; the second brings the full one back and leaves the shortened
        // one in codes.isoRecord, where WriteIsoAxis needs it. Without the second swap, Y would be
        // fitted only on locations that X has too.
        codes.isoRecord[axis] = MeasuredLocationsOf(doc.m_params, axis, &codes.leftOut[axis]);
        std::swap(doc.m_params, codes.isoRecord[axis]);
        codes.iso[axis] = doc.FitAxis(axis, weighted);
        std::swap(doc.m_params, codes.isoRecord[axis]);
    }

    doc.m_params.m_wMode = recordMode;
    doc.m_wCurrentMode = modeCopy;
    return codes;
}

void WriteResultsJson(const DocumentData& doc, const AnalysisCodes& codes, bool weighted,
                      const std::string& method, ResultsSections sections, JsonWriter& j)
{
    const CParameters& p = doc.m_params;
    j.BeginObject();
    j.Key("schema").String(kResultsSchemaName);
    j.Key("version").Integer(kResultsSchemaVersion);
    j.Key("method");
    if (method.empty())
        j.Null();
    else
        j.String(method);
    j.Key("weighted").Bool(weighted);
    if (sections.widths != nullptr)
        j.Key("widths").String(sections.widths);
    // The widths the ISO section stands on.
    j.Key("widths_used")
        .String(sections.widths != nullptr && std::string(sections.widths) == "second-moment"
                    ? "ISO 11146 second moments of the kept profiles"
                    : std::string("the profiler's ") + RecordWidthsName(p));
    j.Key("setup").BeginObject();
    j.Key("wavelength_nm").Number(p.m_fWavelength);
    // Widths taken with no lens in the beam have no lens values.
    const auto lensValue = [&](const char* key, float value) {
        j.Key(key);
        if (p.m_bWithoutLens)
            j.Null();
        else
            j.Number(value);
    };
    lensValue("laser_lens_mm", p.m_fLaserLensDistance);
    lensValue("lens_head_mm", p.m_fLensScanHeadDistance);
    lensValue("focal_length_mm", p.m_fFocalLength);
    j.Key("beam_width_method").String(p.m_nBeamWidthMethod == kWidthFourSigma ? "4sigma" : "slit");
    j.EndObject();
    // Positions and widths are the whole record, including locations that an axis was fitted
    // without; left_out in each ISO axis counts those.
    j.Key("positions_mm").BeginArray();
    for (const float z : p.m_lstPosition)
        j.Number(z);
    j.EndArray();
    Widths(j, "widths_x_um", p.m_lstWidth[0]);
    Widths(j, "widths_y_um", p.m_lstWidth[1]);

    j.Key("iso");
    if (sections.iso) {
        j.BeginObject();
        // True says that the fits were run, not that they succeeded: an axis with code -3 still
        // counts as computed here, and its own code tells of the failure.
        j.Key("computed").Bool(codes.iso[0] != 0 && codes.iso[1] != 0);
        for (int a = 0; a < 2; ++a) {
            j.Key(a == 0 ? "x" : "y");
            WriteIsoAxis(doc, a, codes, weighted, j);
        }
        j.EndObject();
    } else {
        j.Null();
    }
    // Without a profiles pointer the keys second_moment and width_verdict are absent altogether.
    // With a pointer to a companion that has no locations, second_moment is present and null.
    if (sections.iso && sections.profiles != nullptr) {
        WriteSecondMomentSection(doc, *sections.profiles, weighted, j);
        // Whether the record's clip-level widths read this beam wrong.
        j.Key("width_verdict").BeginObject();
        for (int a = 0; a < 2; ++a) {
            j.Key(a == 0 ? "x" : "y");
            const WidthMethodCheck c = CheckWidthMethod(p, *sections.profiles, a, weighted);
            if (!c.compared) {
                j.Null();
                continue;
            }
            j.BeginObject();
            j.Key("clip_m2").Number(c.clipM2);
            j.Key("clip_m2_sigma").Number(c.clipSigma);
            j.Key("second_moment_m2").Number(c.momentsM2);
            j.Key("second_moment_m2_sigma").Number(c.momentsSigma);
            j.Key("percent").Number(c.percent);
            j.Key("misleads").Bool(c.misleads);
            j.Key("verdict");
            if (c.misleads)
                j.String(WidthMethodVerdictText(c));
            else
                j.Null();
            j.EndObject();
        }
        j.EndObject();
    }
    j.Key("rayleigh");
    // A record that holds no Rayleigh run has no section of zeros.
    if (sections.rayleigh && codes.rayleighMeasured) {
        j.BeginObject();
        for (int a = 0; a < 2; ++a) {
            j.Key(a == 0 ? "x" : "y");
            WriteRayleighAxis(doc, a, codes.rayleigh[a], j);
        }
        j.EndObject();
    } else {
        j.Null();
    }
    j.EndObject();
}

std::string AnalysedResultsJson(const DocumentData& data, bool weighted, ResultsSections sections)
{
    // The analysis changes modes, record and results while it works, so it gets a copy and the
    // caller's document stays untouched. Results are not copied, since the fits compute them anew;
    // an input that the fits or the window checks need must be added to this list by hand.
    DocumentData doc;
    doc.m_params = data.m_params;
    doc.m_arrLens = data.m_arrLens;
    doc.m_profileCompanion = data.m_profileCompanion;
    doc.m_imageCrops = data.m_imageCrops;
    for (int a = 0; a < 2; ++a) {
        doc.m_rayReadings[a] = data.m_rayReadings[a];
        doc.m_fHeadWindowUm[a] = data.m_fHeadWindowUm[a];
        doc.m_isoWingsReach[a] = data.m_isoWingsReach[a];
    }
    doc.m_dHeadWindowStamp = data.m_dHeadWindowStamp;
    // The document's mode copy wins over the mode inside its record, and decides the method named
    // in the output.
    doc.m_params.m_wMode = data.m_wCurrentMode;
    doc.m_wCurrentMode = data.m_wCurrentMode;
    // Comes after the copying above, so that readings handed in replace the document's own. Both
    // axes are read, so the pointer must lead to two entries.
    if (sections.readings != nullptr) {
        doc.m_rayReadings[0] = sections.readings[0];
        doc.m_rayReadings[1] = sections.readings[1];
    }
    const AnalysisCodes codes = ComputeBothMethods(doc, weighted);
    const std::uint16_t mode = doc.m_params.m_wMode;
    // A mode that is neither ISO nor Rayleigh, such as alignment, gives an empty name, which
    // WriteResultsJson writes as null.
    const char* method = mode == kModeIso ? "iso" : mode == kModeRayleigh ? "rayleigh" : "";
    std::ostringstream text;
    JsonWriter json(text);
    WriteResultsJson(doc, codes, weighted, method, sections, json);
    return text.str();
}

std::string AnalysedResultsJson(const CParameters& record, bool weighted, ResultsSections sections)
{
    DocumentData doc;
    doc.m_params = record;
    // Needed because the overload called below takes the mode from this copy and not from the
    // record.
    doc.m_wCurrentMode = record.m_wMode;
    if (sections.profiles != nullptr) {
        doc.m_profileCompanion = *sections.profiles;
    }
    return AnalysedResultsJson(doc, weighted, sections);
}

} // namespace zel
