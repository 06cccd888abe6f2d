/*
 * Works out, once per axis in the BeamOptics constructor, the laser's beam and its image behind
 * the lens; the later queries evaluate these stored beams. Positions change frame at the lens: the
 * laser beam counts from the laser output, the focused beam from the lens, and a stage position is
 * shifted by the lens to scan head distance. GetTruth() converts the same beams to the units of
 * the measurement, and TruthToJson() writes them as text.
 */
#include "sim/optics/BeamOptics.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

namespace zel {

namespace {

void Require(bool ok, const char* what)
{
    if (!ok)
        throw std::invalid_argument(what);
}

bool PositiveFinite(double v)
{
    // Infinity passes the comparison alone, so it needs the isfinite() test.
    return std::isfinite(v) && v > 0.0;
}

} // namespace

double GaussianBeam::DiameterAt(double zMm) const
{
    const double t = (zMm - waistPositionMm) / rayleighMm;
    return waistDiameterMm * std::sqrt(1.0 + t * t);
}

double RayleighLengthMm(double waistDiameterMm, double m2, double wavelengthNm)
{
    const double w0 = 0.5 * waistDiameterMm;
    // The factor 1e-6 turns nm into mm. A 1 mm waist with M² = 1 at 633 nm gives about 1241 mm.
    return std::numbers::pi * w0 * w0 / (m2 * wavelengthNm * 1e-6);
}

GaussianBeam ImageThroughThinLens(const GaussianBeam& beam, double lensAtMm, double focalMm)
{
    // Object distance s from the waist to the lens; with a = s - f the image waist lies
    // f + f² a / (a² + zR²) behind the lens and is magnified by f / sqrt(a² + zR²).
    const double a = (lensAtMm - beam.waistPositionMm) - focalMm;
    // Stays above zero for a positive Rayleigh length, so a waist exactly in the front focal plane
    // (a = 0) is no special case: its image lies at f.
    const double den = a * a + beam.rayleighMm * beam.rayleighMm;
    // The absolute value keeps the diameter positive for a diverging lens, whose focal length is
    // negative.
    const double magnification = std::abs(focalMm) / std::sqrt(den);
    GaussianBeam image;
    image.waistPositionMm = focalMm + focalMm * focalMm * a / den;
    image.waistDiameterMm = beam.waistDiameterMm * magnification;
    // Length scales with the square of the magnification because M² and wavelength stay the same.
    // With the default settings a = -190 mm and the magnification is about 0.159, so the image
    // waist is 159 µm wide, 195.2 mm behind the lens, with a Rayleigh length of 31.5 mm.
    image.rayleighMm = beam.rayleighMm * magnification * magnification;
    return image;
}

BeamOptics::BeamOptics(const OpticsSettings& settings) : m_settings(settings)
{
    // The checks come before the values are used, as RayleighLengthMm() and ImageThroughThinLens()
    // divide without testing anything themselves.
    Require(PositiveFinite(settings.wavelengthNm), "wavelength must be positive");
    Require(std::isfinite(settings.focalLengthMm) && settings.focalLengthMm != 0.0,
            "focal length must be finite and nonzero");
    Require(std::isfinite(settings.laserLensDistanceMm), "laser-lens distance must be finite");
    Require(std::isfinite(settings.lensScanHeadDistanceMm),
            "lens-scan head distance must be finite");
    for (int a = 0; a < 2; ++a) {
        const AxisBeam& in = settings.axis[a];
        Require(PositiveFinite(in.m2), "M² must be positive");
        Require(PositiveFinite(in.d0Um), "waist diameter must be positive");
        Require(std::isfinite(in.z0Mm), "waist location must be finite");
        GaussianBeam& laser = m_laser[a];
        laser.waistDiameterMm = in.d0Um * 1e-3;
        laser.waistPositionMm = in.z0Mm;
        laser.rayleighMm = RayleighLengthMm(laser.waistDiameterMm, in.m2, settings.wavelengthNm);
        m_focused[a] =
            ImageThroughThinLens(laser, settings.laserLensDistanceMm, settings.focalLengthMm);
    }
}

double BeamOptics::DiameterBehindLensUm(int axis, double zMm) const
{
    return m_focused[axis].DiameterAt(zMm) * 1e3;
}

double BeamOptics::DiameterAtStageUm(int axis, double stageMm) const
{
    // With the default distance, stage position 0 looks at the beam 30 mm behind the lens.
    return DiameterBehindLensUm(axis, stageMm + m_settings.lensScanHeadDistanceMm);
}

Truth BeamOptics::GetTruth() const
{
    Truth t;
    t.wavelengthNm = m_settings.wavelengthNm;
    t.focalLengthMm = m_settings.focalLengthMm;
    t.laserLensDistanceMm = m_settings.laserLensDistanceMm;
    t.lensScanHeadDistanceMm = m_settings.lensScanHeadDistanceMm;
    for (int a = 0; a < 2; ++a) {
        const GaussianBeam& laser = m_laser[a];
        const GaussianBeam& focus = m_focused[a];
        AxisTruth& out = t.axis[a];
        out.m2 = m_settings.axis[a].m2;
        out.d0Um = laser.waistDiameterMm * 1e3;
        out.z0Mm = laser.waistPositionMm;
        out.divergenceMrad = laser.FullDivergence() * 1e3;
        out.rayleighMm = laser.rayleighMm;
        out.focusDiameterUm = focus.waistDiameterMm * 1e3;
        out.focusDistanceMm = focus.waistPositionMm;
        // Inverse of the shift in DiameterAtStageUm(): a focus 195.2 mm behind the lens is met at
        // stage position 165.2 mm. The result is not limited to the rail and can be negative.
        out.focusStageMm = focus.waistPositionMm - m_settings.lensScanHeadDistanceMm;
        out.focusRayleighMm = focus.rayleighMm;
    }
    return t;
}

namespace {

void AppendNumber(std::string& out, const char* key, double value, bool comma = true)
{
    // The longest key has 26 characters; with quotes, colon and up to 24 characters of number it
    // fits. A much longer key would be cut off by snprintf.
    char buf[64];
    // JSON has no notation for NaN or infinity, so these become null. Seventeen significant digits
    // let a reader recover the exact double.
    if (std::isfinite(value))
        std::snprintf(buf, sizeof buf, "\"%s\":%.17g", key, value);
    else
        std::snprintf(buf, sizeof buf, "\"%s\":null", key);
    out += buf;
    if (comma)
        out += ',';
}

} // namespace

std::string TruthToJson(const Truth& truth)
{
    std::string out = "{";
    AppendNumber(out, "wavelength_nm", truth.wavelengthNm);
    AppendNumber(out, "focal_length_mm", truth.focalLengthMm);
    AppendNumber(out, "laser_lens_distance_mm", truth.laserLensDistanceMm);
    AppendNumber(out, "lens_scan_head_distance_mm", truth.lensScanHeadDistanceMm);
    static const char* const kAxisKeys[2] = {"x", "y"};
    for (int a = 0; a < 2; ++a) {
        const AxisTruth& t = truth.axis[a];
        out += '"';
        out += kAxisKeys[a];
        out += "\":{";
        AppendNumber(out, "m2", t.m2);
        AppendNumber(out, "d0_um", t.d0Um);
        AppendNumber(out, "z0_mm", t.z0Mm);
        AppendNumber(out, "divergence_mrad", t.divergenceMrad);
        AppendNumber(out, "rayleigh_mm", t.rayleighMm);
        AppendNumber(out, "focus_diameter_um", t.focusDiameterUm);
        AppendNumber(out, "focus_distance_mm", t.focusDistanceMm);
        AppendNumber(out, "focus_stage_mm", t.focusStageMm);
        // The last member of the axis object takes no comma, so a field added after it must move
        // the false along.
        AppendNumber(out, "focus_rayleigh_mm", t.focusRayleighMm, false);
        out += a == 0 ? "}," : "}";
    }
    out += '}';
    return out;
}

} // namespace zel
