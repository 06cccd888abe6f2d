#include "tools/FileCommands.h"

#include "platform/archive/Archive.h"
#include "platform/archive/WholeFile.h"
#include "platform/core/MessageSink.h"
#include "record/AsciiReport.h"
#include "record/DocumentData.h"
#include "record/IsoQuality.h"
#include "record/MeasurementFile.h"
#include "record/ProfileCompanion.h"
#include "record/WaistLocation.h"
#include "tools/CausticPlot.h"
#include "tools/CsvTable.h"
#include "tools/JsonWriter.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace zel {
namespace {

// Bad input: the message has been written; the command ends with status 2.
struct UsageError {
    std::string text;
};

// Messages the file reader raises (an old schema) are collected and printed as notes.
class CollectingSink final : public MessageSink {
public:
    int ShowMessage(const std::string& text, unsigned) override
    {
        notes.push_back(text);
        return 0;
    }
    std::vector<std::string> notes;
};

struct Options {
    std::vector<std::string> positional;
    bool json = false;
    bool weighted = false;
    std::optional<float> wavelength, focal, laserLens, lensHead;
    std::optional<float> m2, waistDiameter, waistLocation; // plan
    // fit: the widths the caustic is fitted on, the run's ("profiler") or the ISO 11146 second
    // moments of the profiles kept beside the file ("second-moment").
    std::string widths = "profiler";
};

float ParseOptionNumber(const std::string& name, const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) ||
        errno == ERANGE || std::fabs(value) > 3.0e38)
        throw UsageError{name + " needs a number, not \"" + text + "\""};
    return static_cast<float>(value);
}

// `allowed` lists the options the command takes.
Options ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& allowed)
{
    auto takes = [&](const std::string& name) {
        for (const std::string& a : allowed)
            if (a == name)
                return true;
        return false;
    };
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() > 1 && a[0] == '-') {
            if (!takes(a))
                throw UsageError{"unknown option " + a};
            if (a == "--json") {
                options.json = true;
            } else if (a == "--weighted") {
                options.weighted = true;
            } else if (a == "--widths") {
                if (i + 1 >= args.size())
                    throw UsageError{a + " needs a value"};
                options.widths = args[++i];
                if (options.widths != "profiler" && options.widths != "second-moment")
                    throw UsageError{"--widths takes profiler or second-moment, not \"" +
                                     options.widths + "\""};
            } else {
                if (i + 1 >= args.size())
                    throw UsageError{a + " needs a value"};
                const float v = ParseOptionNumber(a, args[++i]);
                if (a == "--wavelength")
                    options.wavelength = v;
                else if (a == "--focal")
                    options.focal = v;
                else if (a == "--laser-lens")
                    options.laserLens = v;
                else if (a == "--m2")
                    options.m2 = v;
                else if (a == "--waist-diameter")
                    options.waistDiameter = v;
                else if (a == "--waist-location")
                    options.waistLocation = v;
                else
                    options.lensHead = v;
            }
        } else {
            options.positional.push_back(a);
        }
    }
    return options;
}

void ExpectPositional(const Options& options, size_t count, const char* usage)
{
    if (options.positional.size() != count)
        throw UsageError{std::string("usage: ") + usage};
}

void PrintNotes(const CollectingSink& sink, std::ostream& err);

// Refuses an output that is the input under another name (or the same one): compared by device
// and inode, so "./a.zel", a symbolic link and a hard link are all caught. An output that does
// not exist yet cannot be the input.
void RefuseSameFile(const std::string& input, const std::string& output)
{
    struct stat in {};
    struct stat out {};
    if (::stat(input.c_str(), &in) != 0 || ::stat(output.c_str(), &out) != 0)
        return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw UsageError{output + " is the same file as " + input +
                         "; writing it would destroy the input"};
}

// The record's date as ISO 8601 (local time, as stored), or empty when it has no calendar form.
std::string IsoDateText(const COleDateTime& date)
{
    const std::optional<COleDateTime::Fields> f = date.GetAsFields();
    if (!f)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", f->year, f->month, f->day,
                  f->hour, f->minute, f->second);
    return text;
}

// Loads a .zel file into `doc`, reporting a missing, unreadable or damaged file as bad input;
// what the reader has to say of an old file goes to `err` as notes.
void LoadFile(const std::string& path, DocumentData& doc, std::ostream& err)
{
    CollectingSink sink;
    try {
        LoadMeasurementFile(path, doc.m_params, sink);
    } catch (const CFileException& e) {
        throw UsageError{path + ": " + e.what()};
    } catch (const CArchiveException& e) {
        throw UsageError{path + ": not a readable measurement file (" + std::string(e.what()) +
                         ")"};
    }
    doc.m_wCurrentMode = doc.m_params.m_wMode;
    PrintNotes(sink, err);
}

std::string Fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// The codes both methods give on a record, computed as the form does after a file is loaded:
// the Rayleigh method from the stored Rayleigh values, the ISO method from the widths. The ISO
// fit is skipped (codes 0, results zero) when a location has not been measured.
struct AnalysisCodes {
    std::int32_t iso[2] = {0, 0};
    std::int32_t rayleigh[2] = {0, 0};
    bool isoSkipped = false;
};

AnalysisCodes ComputeBothMethods(DocumentData& doc, bool weighted)
{
    AnalysisCodes codes;
    const std::uint16_t recordMode = doc.m_params.m_wMode;
    doc.m_wCurrentMode = doc.m_params.m_wMode = 3;
    for (std::uint16_t axis = 0; axis < 2; ++axis)
        codes.rayleigh[axis] = doc.FitAxis(axis, weighted);

    doc.m_wCurrentMode = doc.m_params.m_wMode = 2;
    for (const std::vector<float>& widths : doc.m_params.m_lstWidth)
        for (float w : widths)
            if (w < 0.0f)
                codes.isoSkipped = true;
    if (!codes.isoSkipped)
        for (std::uint16_t axis = 0; axis < 2; ++axis)
            codes.iso[axis] = doc.FitAxis(axis, weighted);

    doc.m_wCurrentMode = doc.m_params.m_wMode = recordMode;
    return codes;
}

const char* CodeMeaning(std::int32_t code)
{
    switch (code) {
    case 1:
        return "computed";
    case -1:
        return "computed, M² below 1";
    case -2:
        return "the widths do not match the locations";
    case -3:
        return "a result is not a finite number";
    case -4:
        return "too few distinct positions or singular fit";
    default:
        return "not computed";
    }
}

bool Succeeded(const std::int32_t codes[2])
{
    return codes[0] >= -1 && codes[1] >= -1;
}

int ExitStatusFor(const DocumentData& doc, const AnalysisCodes& codes)
{
    if (doc.m_params.m_wMode == 3)
        return Succeeded(codes.rayleigh) ? 0 : 1;
    return (!codes.isoSkipped && Succeeded(codes.iso)) ? 0 : 1;
}

void PrintResultsText(const DocumentData& doc, const AnalysisCodes& codes, bool weighted,
                      bool withRayleigh, std::ostream& out, bool secondMoments = false)
{
    static const char* const kAxis[2] = {"X", "Y"};
    out << "Record's method: " << (doc.m_params.m_wMode == 3 ? "Rayleigh" : "ISO") << "\n";
    if (secondMoments)
        out << "Widths: ISO 11146 second moments of the profiles kept beside the file\n";
    out << "ISO method (" << (weighted ? "weighted" : "unweighted") << ", "
        << doc.m_params.m_lstPosition.size() << " locations)\n";
    if (codes.isoSkipped)
        out << "  not computed: a location has no measured width\n";
    for (int a = 0; a < 2 && !codes.isoSkipped; ++a) {
        const IsoResult& r = doc.m_iso[a];
        const IsoAxisQuality q = AssessIsoAxis(doc.m_params, a, weighted);
        const IsoSigmas& s = q.uncertainty.sigma;
        const bool e = q.uncertainty.estimated && codes.iso[a] >= -1;
        out << "  " << kAxis[a] << ": code " << codes.iso[a] << " (" << CodeMeaning(codes.iso[a])
            << ")  M² " << ValueWithSigma(r.fM2, s.m2, e, 3) << "  D0 "
            << ValueWithSigma(r.fD0 * 1000.0f, s.d0 * 1000.0, e, 2) << " µm  Z0 "
            << ValueWithSigma(r.fZ0, s.z0, e, 2) << " mm  Theta "
            << ValueWithSigma(r.fTheta, s.theta, e, 2) << " mrad  Zr "
            << ValueWithSigma(r.fZr, s.zr, e, 2) << " mm";
        if (codes.iso[a] >= -1)
            out << "  waist at stage "
                << Fixed(doc.m_fFitWaistPosition[a] - doc.m_params.m_fLensScanHeadDistance, 2)
                << " mm";
        out << "\n";
        const PlacementCheck& p = q.placement;
        out << "     placement: " << PlacementVerdictText(p) << " (" << p.locations
            << " locations: " << p.withinRayleigh << " within zR', " << p.beyondTwoRayleigh
            << " beyond 2·zR')\n";
    }
    if (!withRayleigh)
        return;
    out << "Rayleigh method\n";
    for (int a = 0; a < 2; ++a) {
        const RayleighResult& r = doc.m_ray[a];
        // Zr of the laser's beam, as on the ISO line and as GetParams gives it; the half-distance
        // between z+ and z- is the Rayleigh length of the focused beam behind the lens.
        const float zr = r.fD0 / r.fTheta;
        const float zrBehindLens = (r.fZPlus - r.fZMinus) * 0.5f;
        out << "  " << kAxis[a] << ": code " << codes.rayleigh[a] << " ("
            << CodeMeaning(codes.rayleigh[a]) << ")  M² " << Fixed(r.fM2, 3) << "  D0 "
            << Fixed(r.fD0, 2) << " µm  Z0 " << Fixed(r.fZ0, 2) << " mm  Theta "
            << Fixed(r.fTheta, 2) << " mrad  Zr " << Fixed(zr, 2) << " mm  Zr behind lens "
            << Fixed(zrBehindLens, 2) << " mm\n";
        if (codes.rayleigh[a] == 1 && RayleighZ0PoorlyDetermined(doc.m_params, a))
            out << "     Z0 " << kPoorlyDeterminedText << ": ±"
                << Fixed(RayleighZ0Uncertainty(doc.m_params, a), 0)
                << " mm from the waist's 1 mm grid\n";
    }
}

// The uncertainty (null members for "no estimate") and the placement check of one ISO axis.
void PrintQualityJson(const IsoAxisQuality& q, bool fitted, JsonWriter& j)
{
    const IsoUncertainty& u = q.uncertainty;
    const bool e = u.estimated && fitted;
    j.Key("sigma").BeginObject();
    j.Key("estimated").Bool(e);
    const std::pair<const char*, double> sigmas[] = {
        {"m2", u.sigma.m2},    {"d0_um", u.sigma.d0 * 1000.0},
        {"z0_mm", u.sigma.z0}, {"theta_mrad", u.sigma.theta},
        {"zr_mm", u.sigma.zr}, {"waist_stage_mm", u.sigma.waistBehindLens}};
    for (const auto& [name, sigma] : sigmas) {
        j.Key(name);
        if (e)
            j.Number(sigma);
        else
            j.Null();
    }
    j.EndObject();
    const PlacementCheck& p = q.placement;
    j.Key("placement").BeginObject();
    j.Key("locations").Integer(p.locations);
    j.Key("within_zr").Integer(p.withinRayleigh);
    j.Key("beyond_2zr").Integer(p.beyondTwoRayleigh);
    j.Key("meets").Bool(p.meets);
    j.Key("failing").String(p.failing);
    j.Key("rayleigh_behind_lens_mm").Number(u.fitted ? u.values.rayleighBehindLens : 0.0);
    j.EndObject();
}

void PrintResultsJson(const DocumentData& doc, const AnalysisCodes& codes, bool weighted,
                      bool withRayleigh, std::ostream& out, const char* widths = nullptr)
{
    JsonWriter j(out);
    j.BeginObject();
    j.Key("method").String(doc.m_params.m_wMode == 3 ? "rayleigh" : "iso");
    if (widths)
        j.Key("widths").String(widths);
    j.Key("iso").BeginObject();
    j.Key("weighted").Bool(weighted);
    j.Key("computed").Bool(!codes.isoSkipped);
    for (int a = 0; a < 2; ++a) {
        const IsoResult& r = doc.m_iso[a];
        j.Key(a == 0 ? "x" : "y").BeginObject();
        j.Key("code").Integer(codes.iso[a]);
        j.Key("m2").Number(r.fM2);
        j.Key("d0_um").Number(static_cast<double>(r.fD0 * 1000.0f));
        j.Key("z0_mm").Number(r.fZ0);
        j.Key("theta_mrad").Number(r.fTheta);
        j.Key("zr_mm").Number(r.fZr);
        j.Key("waist_stage_mm");
        if (codes.iso[a] >= -1 && !codes.isoSkipped)
            j.Number(static_cast<double>(doc.m_fFitWaistPosition[a] -
                                         doc.m_params.m_fLensScanHeadDistance));
        else
            j.Null();
        PrintQualityJson(AssessIsoAxis(doc.m_params, a, weighted), codes.iso[a] >= -1, j);
        j.EndObject();
    }
    j.EndObject();
    if (!withRayleigh) {
        j.EndObject();
        out << "\n";
        return;
    }
    j.Key("rayleigh").BeginObject();
    for (int a = 0; a < 2; ++a) {
        const RayleighResult& r = doc.m_ray[a];
        j.Key(a == 0 ? "x" : "y").BeginObject();
        j.Key("code").Integer(codes.rayleigh[a]);
        j.Key("m2").Number(r.fM2);
        j.Key("d0_um").Number(r.fD0);
        j.Key("z0_mm").Number(r.fZ0);
        j.Key("theta_mrad").Number(r.fTheta);
        j.Key("zr_mm").Number(static_cast<double>(r.fD0 / r.fTheta));
        j.Key("zr_behind_lens_mm").Number(static_cast<double>((r.fZPlus - r.fZMinus) * 0.5f));
        j.Key("z_plus_mm").Number(r.fZPlus);
        j.Key("z_minus_mm").Number(r.fZMinus);
        j.Key("z0_poorly_determined").Bool(RayleighZ0PoorlyDetermined(doc.m_params, a));
        j.EndObject();
    }
    j.EndObject();
    j.EndObject();
    out << "\n";
}

void PrintNotes(const CollectingSink& sink, std::ostream& err)
{
    for (const std::string& note : sink.notes)
        err << "zeltool: note: " << note << (note.empty() || note.back() != '\n' ? "\n" : "");
}

void PrintRecordText(const CParameters& p, std::ostream& out)
{
    static const char* const kModes[4] = {"?", "Alignment", "ISO M²", "Rayleigh M²"};
    const std::string isoDate = IsoDateText(p.m_dtMeasurement);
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
        << (p.m_nBeamWidthMethod == 0 ? "Slit" : "4 Sigma") << ")\n"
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
    for (size_t i = 0; i < p.m_lstPosition.size(); ++i) {
        auto width = [&](int a) {
            return i < p.m_lstWidth[a].size() ? Fixed(p.m_lstWidth[a][i], 2) : std::string("-");
        };
        char line[96];
        std::snprintf(line, sizeof line, "  %11.2f  %10s  %10s\n", p.m_lstPosition[i],
                      width(0).c_str(), width(1).c_str());
        out << line;
    }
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
    j.Key("status").Integer(static_cast<int>(p.m_dtMeasurement.GetStatus()));
    j.Key("value").Number(p.m_dtMeasurement.m_dt);
    j.Key("text").String(ReportDateText(p.m_dtMeasurement));
    j.Key("iso8601");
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

// Builds a record from a CSV file and the set-up options; all four options are required.
// Doubts about the units go to `err` as warnings; they do not change the exit status.
void LoadCsvIntoRecord(const Options& options, const std::string& csvPath, DocumentData& doc,
                       std::ostream& err)
{
    const std::pair<const char*, const std::optional<float>*> required[] = {
        {"--wavelength", &options.wavelength},
        {"--focal", &options.focal},
        {"--laser-lens", &options.laserLens},
        {"--lens-head", &options.lensHead},
    };
    for (const auto& [name, value] : required)
        if (!value->has_value())
            throw UsageError{std::string("missing ") + name};
    if (*options.wavelength <= 0.0f)
        throw UsageError{"--wavelength must be above 0 nm"};
    if (*options.focal <= 0.0f)
        throw UsageError{"--focal must be above 0 mm"};
    if (*options.laserLens < 0.0f || *options.lensHead < 0.0f)
        throw UsageError{"distances must not be negative"};

    std::string text;
    try {
        const std::vector<std::uint8_t> bytes = ReadWholeFile(csvPath);
        text.assign(bytes.begin(), bytes.end());
    } catch (const CFileException& e) {
        throw UsageError{csvPath + ": " + e.what()};
    }
    CsvWidthTable table;
    std::string error;
    if (!ParseCsvWidthTable(text, table, error)) {
        // One refused row per line, each named by the file.
        std::string named;
        std::istringstream lines(error);
        for (std::string line; std::getline(lines, line);)
            named += (named.empty() ? "" : "\nzeltool: ") + csvPath + ": " + line;
        throw UsageError{named};
    }
    for (const std::string& warning : table.warnings)
        err << "zeltool: warning: " << csvPath << ": " << warning << "\n";
    if (const std::string warning = WavelengthUnitWarning(*options.wavelength); !warning.empty())
        err << "zeltool: warning: " << warning << "\n";

    CParameters& p = doc.m_params;
    p.m_fWavelength = *options.wavelength;
    p.m_fFocalLength = *options.focal;
    p.m_fLaserLensDistance = *options.laserLens;
    p.m_fLensScanHeadDistance = *options.lensHead;
    p.m_nLensIndex = 0;
    p.m_wMode = 2;
    p.m_dtMeasurement = COleDateTime::GetCurrentTime();
    for (const CsvWidthRow& row : table.rows) {
        p.m_lstPosition.push_back(row.position);
        p.m_lstWidth[0].push_back(row.widthX);
        p.m_lstWidth[1].push_back(row.widthY);
    }
    doc.m_arrLens.front().m_dNominalFocalLength = *options.focal;
    doc.m_wCurrentMode = 2;
}

// Computes both methods, prints them (the Rayleigh method only when the data can have one) and
// returns the exit status of the record's own method.
int FitAndPrint(DocumentData& doc, const Options& options, bool withRayleigh, std::ostream& out)
{
    const AnalysisCodes codes = ComputeBothMethods(doc, options.weighted);
    const bool secondMoments = options.widths == "second-moment";
    if (options.json)
        PrintResultsJson(doc, codes, options.weighted, withRayleigh, out,
                         withRayleigh ? options.widths.c_str() : nullptr);
    else
        PrintResultsText(doc, codes, options.weighted, withRayleigh, out, secondMoments);
    return ExitStatusFor(doc, codes);
}

template <typename Body> int Guarded(std::ostream& err, Body body)
{
    try {
        return body();
    } catch (const UsageError& e) {
        err << "zeltool: " << e.text << "\n";
        return 2;
    } catch (const CFileException& e) {
        err << "zeltool: " << e.what() << "\n";
        return 2;
    }
}

} // namespace

int RunInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return Guarded(err, [&] {
        const Options options = ParseOptions(args, {"--json"});
        ExpectPositional(options, 1, "zeltool info FILE.zel [--json]");
        DocumentData doc;
        LoadFile(options.positional[0], doc, err);
        if (options.json)
            PrintRecordJson(doc.m_params, out);
        else
            PrintRecordText(doc.m_params, out);
        return 0;
    });
}

int RunFitCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return Guarded(err, [&] {
        const Options options = ParseOptions(args, {"--json", "--weighted", "--widths"});
        ExpectPositional(options, 1,
                         "zeltool fit FILE.zel [--weighted] [--json] "
                         "[--widths profiler|second-moment]");
        DocumentData doc;
        LoadFile(options.positional[0], doc, err);
        if (options.widths == "second-moment") {
            // The caustic on the ISO 11146 widths of the kept profiles, with the same fit.
            std::string why;
            std::array<std::vector<float>, 2> widths;
            if (!LoadProfileCompanionBeside(options.positional[0], doc.m_profileCompanion, why) ||
                !SecondMomentWidths(doc.m_params, doc.m_profileCompanion, widths, why)) {
                err << "zeltool: " << options.positional[0] << ": " << why << "\n";
                return 1;
            }
            doc.m_params.m_lstWidth[0] = std::move(widths[0]);
            doc.m_params.m_lstWidth[1] = std::move(widths[1]);
        }
        return FitAndPrint(doc, options, true, out);
    });
}

int RunReportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return Guarded(err, [&] {
        const Options options = ParseOptions(args, {"--weighted"});
        ExpectPositional(options, 2, "zeltool report FILE.zel OUT.asc [--weighted]");
        RefuseSameFile(options.positional[0], options.positional[1]);
        DocumentData doc;
        LoadFile(options.positional[0], doc, err);
        ComputeBothMethods(doc, options.weighted);
        ExportAscii(doc, options.positional[1]);
        out << "wrote " << options.positional[1] << "\n";
        return 0;
    });
}

int RunImportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return Guarded(err, [&] {
        const Options options =
            ParseOptions(args, {"--wavelength", "--focal", "--laser-lens", "--lens-head"});
        ExpectPositional(options, 2,
                         "zeltool import DATA.csv OUT.zel --wavelength NM --focal MM "
                         "--laser-lens MM --lens-head MM");
        DocumentData doc;
        RefuseSameFile(options.positional[0], options.positional[1]);
        LoadCsvIntoRecord(options, options.positional[0], doc, err);
        SaveMeasurementFile(options.positional[1], doc.m_params);
        out << "wrote " << options.positional[1] << " (" << doc.m_params.m_lstPosition.size()
            << " locations)\n";
        return 0;
    });
}

int RunFitCsvCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return Guarded(err, [&] {
        const Options options = ParseOptions(args, {"--wavelength", "--focal", "--laser-lens",
                                                    "--lens-head", "--weighted", "--json"});
        ExpectPositional(options, 1,
                         "zeltool fit-csv DATA.csv --wavelength NM --focal MM --laser-lens MM "
                         "--lens-head MM [--weighted] [--json]");
        DocumentData doc;
        LoadCsvIntoRecord(options, options.positional[0], doc, err);
        return FitAndPrint(doc, options, false, out);
    });
}

namespace {

void PrintPlan(const std::vector<PlannedBeam>& beams, std::ostream& out)
{
    for (std::size_t a = 0; a < beams.size(); ++a)
        out << (beams.size() == 1 ? "beam" : (a == 0 ? "X" : "Y")) << ": waist at stage "
            << Fixed(beams[a].waistStage, 2) << " mm, zR' " << Fixed(beams[a].rayleigh, 2)
            << " mm\n";
}

} // namespace

int RunPlanCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return Guarded(err, [&] {
        const Options options =
            ParseOptions(args, {"--wavelength", "--focal", "--laser-lens", "--lens-head", "--m2",
                                "--waist-diameter", "--waist-location", "--weighted"});
        std::vector<PlannedBeam> beams;
        if (options.positional.size() == 1) {
            // From a first rough fit of a measurement file: both axes behind the lens.
            DocumentData doc;
            LoadFile(options.positional[0], doc, err);
            const float offset = doc.m_params.m_fLensScanHeadDistance;
            for (int a = 0; a < 2; ++a) {
                const IsoUncertainty u = EstimateIsoUncertainty(doc.m_params, a, options.weighted);
                if (!u.fitted)
                    throw UsageError{options.positional[0] + ": the " +
                                     std::string(a == 0 ? "X" : "Y") +
                                     " widths give no fit to plan from"};
                beams.push_back({u.values.waistBehindLens - offset, u.values.rayleighBehindLens});
            }
        } else {
            ExpectPositional(options, 0,
                             "zeltool plan (FILE.zel [--weighted] | --wavelength NM --focal MM "
                             "--laser-lens MM --lens-head MM --m2 M2 --waist-diameter UM "
                             "--waist-location MM)");
            const std::pair<const char*, const std::optional<float>*> required[] = {
                {"--wavelength", &options.wavelength},
                {"--focal", &options.focal},
                {"--laser-lens", &options.laserLens},
                {"--lens-head", &options.lensHead},
                {"--m2", &options.m2},
                {"--waist-diameter", &options.waistDiameter},
                {"--waist-location", &options.waistLocation},
            };
            for (const auto& [name, value] : required)
                if (!value->has_value())
                    throw UsageError{std::string("missing ") + name};
            if (*options.wavelength <= 0.0f || *options.focal <= 0.0f || *options.m2 <= 0.0f ||
                *options.waistDiameter <= 0.0f)
                throw UsageError{
                    "--wavelength, --focal, --m2 and --waist-diameter must be above 0"};
            beams.push_back(FocusedBeam(*options.wavelength, *options.focal, *options.laserLens,
                                        *options.lensHead, *options.m2,
                                        *options.waistDiameter / 1000.0, *options.waistLocation));
        }
        PrintPlan(beams, out);
        const PlacementPlan plan = PlanPlacement(beams);
        if (!plan.ok) {
            out << "no placement: " << plan.reason << "\n";
            return 1;
        }
        out << plan.stagePositions.size() << " stage positions (mm):\n";
        for (const double p : plan.stagePositions)
            out << "  " << Fixed(p, 2) << "\n";
        return 0;
    });
}

int RunPlotCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const PlotRenderer& render)
{
    return Guarded(err, [&] {
        // --axis takes a word, which the number options do not.
        std::vector<std::string> rest;
        std::string axis = "both";
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] != "--axis") {
                rest.push_back(args[i]);
                continue;
            }
            if (i + 1 >= args.size())
                throw UsageError{"--axis needs a value"};
            axis = args[++i];
            if (axis != "x" && axis != "y" && axis != "both")
                throw UsageError{"--axis takes x, y or both, not \"" + axis + "\""};
        }
        const Options options = ParseOptions(rest, {"--weighted"});
        ExpectPositional(options, 2,
                         "zeltool plot FILE.zel OUT.png|svg|pdf [--axis x|y|both] [--weighted]");
        DocumentData doc;
        LoadFile(options.positional[0], doc, err);
        const CausticPlot plot =
            BuildCausticPlot(doc.m_params, options.weighted, axis != "y", axis != "x");
        std::string error;
        if (!render(plot, options.positional[1], error))
            throw UsageError{error};
        out << "wrote " << options.positional[1] << "\n";
        for (const CausticSeries& s : plot.series)
            if (!s.fitted)
                return 1;
        return 0;
    });
}

} // namespace zel
