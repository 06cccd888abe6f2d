/*
 * Computes how a laser beam passes a thin lens and what the scan head or a camera sees behind it.
 * The constructor checks the settings and works out the beams once: on the beam's own axes, and on
 * the head's axes, where a turned beam is combined from both. Diameters and truth values read the
 * head-axis beams; camera spots and the shapes of turned mode beams read the beam-axis ones. Only
 * the shape cache changes after construction, under its mutex.
 */
#include "sim/optics/BeamOptics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace zel {

namespace {

void Require(bool ok, const char* what)
{
    if (!ok)
        throw std::invalid_argument(what);
}

bool PositiveFinite(double v)
{
    // The finite test also turns away infinity, which passes v > 0.
    return std::isfinite(v) && v > 0.0;
}

} // namespace

double GaussianBeam::DiameterAt(double zMm) const
{
    // The diameter follows a hyperbola about the waist: one Rayleigh length away a 1 mm waist has
    // grown to √2, about 1.414 mm. rayleighMm must not be 0.
    const double t = (zMm - waistPositionMm) / rayleighMm;
    return waistDiameterMm * std::sqrt(1.0 + t * t);
}

double RayleighLengthMm(double waistDiameterMm, double m2, double wavelengthNm)
{
    const double w0 = 0.5 * waistDiameterMm;
    // The 1e-6 turns nm into mm. A 1 mm waist with M² 1 at 633 nm gives π · 0.25 / 0.000633, about
    // 1241 mm.
    return std::numbers::pi * w0 * w0 / (m2 * wavelengthNm * 1e-6);
}

GaussianBeam ImageThroughThinLens(const GaussianBeam& beam, double lensAtMm, double focalMm)
{
    // Object distance s from the waist to the lens; with a = s - f the image waist lies
    // f + f² a / (a² + zR²) behind the lens and is magnified by f / sqrt(a² + zR²).
    const double a = (lensAtMm - beam.waistPositionMm) - focalMm;
    // A positive Rayleigh length keeps this above zero even with the waist exactly in the focal
    // plane, where the ray formula for a point would diverge.
    const double den = a * a + beam.rayleighMm * beam.rayleighMm;
    // The absolute value keeps the diameter positive for a diverging lens, whose sign then shows
    // in the image position only. With f = 200, a = −190 and a Rayleigh length of 1241 mm the
    // magnification is about 0.159 and the waist lies about 195.2 mm behind the lens.
    const double magnification = std::abs(focalMm) / std::sqrt(den);
    GaussianBeam image;
    image.waistPositionMm = focalMm + focalMm * focalMm * a / den;
    image.waistDiameterMm = beam.waistDiameterMm * magnification;
    // The Rayleigh length scales with the square of the magnification, as the squared diameter
    // does, so M² is the same on both sides of the lens.
    image.rayleighMm = beam.rayleighMm * magnification * magnification;
    return image;
}

BeamOptics::BeamOptics(const OpticsSettings& settings) : m_settings(settings)
{
    // The checks come before the arithmetic that divides by these values; a failed one throws, and
    // no object comes to exist.
    Require(PositiveFinite(settings.wavelengthNm), "wavelength must be positive");
    Require(std::isfinite(settings.focalLengthMm) && settings.focalLengthMm != 0.0,
            "focal length must be finite and nonzero");
    Require(std::isfinite(settings.laserLensDistanceMm), "laser-lens distance must be finite");
    Require(std::isfinite(settings.lensScanHeadDistanceMm),
            "lens-scan head distance must be finite");
    Require(std::isfinite(settings.rotationDeg), "rotation must be finite");
    for (const BeamMode& m : settings.modes) {
        // Limits the indices to one digit, which also bounds the polynomial degree that the slit
        // quadrature has to integrate.
        Require(PositiveFinite(m.power) && m.first >= 0 && m.second >= -9 && m.first <= 9 &&
                    m.second <= 9,
                "a mode needs indices 0 to 9 and a positive power");
    }
    const bool modes = !settings.modes.empty();
    std::array<GaussianBeam, 2> beam{};
    std::array<double, 2> beamM2{};
    for (int b = 0; b < 2; ++b) {
        const AxisBeam& in = settings.axis[b];
        Require(modes || PositiveFinite(in.m2), "M² must be positive");
        Require(PositiveFinite(in.d0Um), "waist diameter must be positive");
        Require(std::isfinite(in.z0Mm), "waist location must be finite");
        // A mode sum's 4σ diameter is the fundamental's times √M², with the fundamental's
        // Rayleigh length.
        beamM2[b] = modes ? ModeSumM2(settings.modes, b) : in.m2;
        // For a single Hermite-Gauss mode 1,0 with d0Um = 1000, M² on u is 3 and the diameter
        // 1.732 mm. The M² in the Rayleigh length cancels that growth, leaving the fundamental's
        // value.
        beam[b].waistDiameterMm = in.d0Um * 1e-3 * (modes ? std::sqrt(beamM2[b]) : 1.0);
        beam[b].waistPositionMm = in.z0Mm;
        beam[b].rayleighMm =
            RayleighLengthMm(beam[b].waistDiameterMm, beamM2[b], settings.wavelengthNm);
        m_beamFocused[b] =
            ImageThroughThinLens(beam[b], settings.laserLensDistanceMm, settings.focalLengthMm);
    }
    const double alpha = settings.rotationDeg * std::numbers::pi / 180.0;
    for (int a = 0; a < 2; ++a) {
        // Without rotation the head's axes are the beam's, so the values are copied and pick up no
        // rounding from the quadratic below.
        if (alpha == 0.0) {
            m_laser[a] = beam[a];
            m_m2[a] = beamM2[a];
        } else {
            // d²(z) on the head's axis is the projections' weighted sum of the beam axes' d²(z),
            // a quadratic A + B z + C z² again.
            double pu = 0.0, pv = 0.0;
            HeadAxisOnBeam(a, alpha, pu, pv);
            double qa = 0.0, qb = 0.0, qc = 0.0;
            for (int b = 0; b < 2; ++b) {
                // The two weights are cos² and sin² of the rotation and add up to 1.
                const double weight = b == 0 ? pu * pu : pv * pv;
                const double d0 = beam[b].waistDiameterMm, z0 = beam[b].waistPositionMm;
                // The squared divergence: d²(z) = d0² + c (z − z0)², whose expansion gives the
                // three sums below.
                const double c = d0 * d0 / (beam[b].rayleighMm * beam[b].rayleighMm);
                qa += weight * (d0 * d0 + c * z0 * z0);
                qb += weight * (-2.0 * c * z0);
                qc += weight * c;
            }
            GaussianBeam& laser = m_laser[a];
            // The vertex of the quadratic is the waist. Two equal beams with waists at 0 and 100
            // mm, turned by 45°, give a waist at 50 mm whose squared diameter is d0² + 2500 c, so
            // the separation of the waists shows as a larger M².
            laser.waistPositionMm = -qb / (2.0 * qc);
            laser.waistDiameterMm = std::sqrt(qa - qb * qb / (4.0 * qc));
            laser.rayleighMm = laser.waistDiameterMm / std::sqrt(qc);
            // The Rayleigh length formula solved for M², with the diameter in place of the radius,
            // hence the 4.
            m_m2[a] = std::numbers::pi * laser.waistDiameterMm * laser.waistDiameterMm /
                      (4.0 * settings.wavelengthNm * 1e-6 * laser.rayleighMm);
        }
        m_focused[a] =
            ImageThroughThinLens(m_laser[a], settings.laserLensDistanceMm, settings.focalLengthMm);
        if (modes && alpha == 0.0) {
            // On an unturned axis the other axis integrates out and the own radius cancels in
            // units of σ, so any radius ratio would do here. Without modes the shape keeps its
            // empty table, which Density answers with a Gaussian.
            m_shape[a] = SlitShape(settings.modes, a, 0.0, 1.0);
        }
    }
    // A turned mode beam changes its shape on the head's axes where the ratio of its radii
    // changes along the beam.
    m_shapeVaries = modes && alpha != 0.0;
}

// Gives the fixed shape where there is one; otherwise it finds the radius ratio at this position
// and looks the shape up by axis and rounded ratio, building it on a miss. The result is a copy,
// so a later clearing of the cache does not touch it.
SlitShape BeamOptics::ShapeAtStage(int axis, double stageMm) const
{
    if (!m_shapeVaries) {
        return m_shape[axis];
    }
    const double z = stageMm + m_settings.lensScanHeadDistanceMm;
    // Fundamental radii are the 4σ diameters over √M².
    const double wu = m_beamFocused[0].DiameterAt(z) / std::sqrt(ModeSumM2(m_settings.modes, 0));
    const double wv = m_beamFocused[1].DiameterAt(z) / std::sqrt(ModeSumM2(m_settings.modes, 1));
    const double ratio = wv / wu;
    // Rounds to steps of 0.0001 in the logarithm, about 0.01 % in the ratio: 1.05 has logarithm
    // 0.04879 and gets key 488.
    const long key = std::lround(std::log(ratio) * 1e4);
    // Held while a shape is built too, so callers that miss on the same key do not build it twice;
    // others wait meanwhile.
    std::lock_guard lock(m_shapesMutex);
    auto it = m_shapes.find({axis, key});
    if (it == m_shapes.end()) {
        // Keeps the map from growing without bound over a long run of positions; dropped shapes
        // are built again on demand.
        if (m_shapes.size() > 4096) {
            m_shapes.clear();
        }
        // Built from the rounded ratio and not the exact one, so a key stands for the same shape
        // whichever position asked first.
        it = m_shapes
                 .emplace(std::pair{axis, key},
                          SlitShape(m_settings.modes, axis,
                                    m_settings.rotationDeg * std::numbers::pi / 180.0,
                                    std::exp(static_cast<double>(key) * 1e-4)))
                 .first;
    }
    return it->second;
}

double BeamOptics::DiameterBehindLensUm(int axis, double zMm) const
{
    return m_focused[axis].DiameterAt(zMm) * 1e3;
}

double BeamOptics::DiameterAtStageUm(int axis, double stageMm) const
{
    // Stage position 0 lies lensScanHeadDistanceMm behind the lens, and a larger stage position
    // lies farther from it.
    return DiameterBehindLensUm(axis, stageMm + m_settings.lensScanHeadDistanceMm);
}

BeamSpot BeamOptics::SpotAtStage(double stageMm) const
{
    BeamSpot spot;
    const double z = stageMm + m_settings.lensScanHeadDistanceMm;
    const bool modes = !m_settings.modes.empty();
    // A mode sum's fundamental radius is its 4σ diameter over √M²; the embedded Gaussian's
    // radius is half its diameter.
    spot.radiusUUm = 0.5e3 * m_beamFocused[0].DiameterAt(z) /
                     (modes ? std::sqrt(ModeSumM2(m_settings.modes, 0)) : 1.0);
    spot.radiusVUm = 0.5e3 * m_beamFocused[1].DiameterAt(z) /
                     (modes ? std::sqrt(ModeSumM2(m_settings.modes, 1)) : 1.0);
    if (modes) {
        // Points into this object's settings, and stays null for a plain Gaussian so that
        // Intensity takes its short formula.
        spot.modes = &m_settings.modes;
    }
    const double alpha = m_settings.rotationDeg * std::numbers::pi / 180.0;
    spot.cosRotation = std::cos(alpha);
    spot.sinRotation = std::sin(alpha);
    return spot;
}

double BeamSpot::Intensity(double xUm, double yUm) const
{
    // Head x = u cos α − v sin α, head y = u sin α + v cos α.
    const double u = xUm * cosRotation + yUm * sinRotation;
    // Rotates the head's coordinates back onto the beam's axes, the inverse of the relation above.
    const double v = -xUm * sinRotation + yUm * cosRotation;
    if (modes && !modes->empty()) {
        return ModeSumIntensity(*modes, u, v, radiusUUm, radiusVUm);
    }
    // The factor 2 / (π wu wv) makes the integral over the plane 1; with both radii 80 µm the
    // centre reads about 0.0000995 per µm².
    return 2.0 / (std::numbers::pi * radiusUUm * radiusVUm) *
           std::exp(-2.0 * (u * u / (radiusUUm * radiusUUm) + v * v / (radiusVUm * radiusVUm)));
}

double BeamSpot::ReachUm() const
{
    // The highest mode order widens the beam by about √(order + 1); e^(−2 r²/w²) < 1e-12 from
    // r = 3.7 w, and the polynomials' growth asks for a little more.
    int order = 0;
    if (modes) {
        for (const BeamMode& m : *modes) {
            // The Laguerre-Gauss order is 2p + |l|, so its first index counts twice: p = 2, l = 1
            // gives 5 and a reach of 4.5 · √6, about 11 times the larger radius.
            order =
                std::max(order, m.first + std::abs(m.second) +
                                    (m.family == BeamMode::Family::laguerreGauss ? m.first : 0));
        }
    }
    return 4.5 * std::max(radiusUUm, radiusVUm) * std::sqrt(order + 1.0);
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
        out.m2 = m_m2[a];
        out.d0Um = laser.waistDiameterMm * 1e3;
        out.z0Mm = laser.waistPositionMm;
        out.divergenceMrad = laser.FullDivergence() * 1e3;
        out.rayleighMm = laser.rayleighMm;
        out.focusDiameterUm = focus.waistDiameterMm * 1e3;
        out.focusDistanceMm = focus.waistPositionMm;
        // A waist 195.2 mm behind the lens, with the head 30 mm behind it at stage 0, is met at
        // stage 165.2. The value may be negative or beyond the stage's travel; nothing here limits
        // it.
        out.focusStageMm = focus.waistPositionMm - m_settings.lensScanHeadDistanceMm;
        out.focusRayleighMm = focus.rayleighMm;
    }
    return t;
}

namespace {

// Seventeen significant digits let a double be read back unchanged. JSON has no infinity or NaN,
// so such a value becomes null.
void AppendNumber(std::string& out, const char* key, double value, bool comma = true)
{
    char buf[64];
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
        // The last member of the axis object takes no comma, as JSON allows none before a closing
        // brace; the axes are separated in the same way below.
        AppendNumber(out, "focus_rayleigh_mm", t.focusRayleighMm, false);
        out += a == 0 ? "}," : "}";
    }
    out += '}';
    return out;
}

} // namespace zel
