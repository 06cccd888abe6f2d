#pragma once
// The optics of the virtual bench: a laser beam per axis (M², waist diameter and location), a thin
// lens, and the focused beam that the scan head sees behind the lens. Plain embedded-Gaussian
// propagation and thin-lens imaging of the Gaussian beam. The beam may instead be a sum of
// modes (ModeBeam.h), and its own axes may be turned against the head's; the head then sees on
// each of its axes the second moments of the intensity projected on it, which propagate as an
// embedded Gaussian beam of their own.
#include "sim/optics/ModeBeam.h"

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

// The laser's own beam on one axis.
struct AxisBeam {
    double m2 = 1.0;      // beam quality factor, > 0
    double d0Um = 1000.0; // waist diameter (1/e², = 4-sigma), µm
    double z0Mm = 0.0;    // waist location, mm from the laser output (negative: inside the laser)
};

struct OpticsSettings {
    double wavelengthNm = 633.0;
    // 0 = X, 1 = Y: the beam's own axes u and v, which are the head's unless rotated. With
    // modes, d0Um and z0Mm are those of the fundamental mode and m2 does not apply.
    std::array<AxisBeam, 2> axis{};
    // Empty: an embedded-Gaussian beam of the axes' M². Otherwise an incoherent sum of modes.
    std::vector<BeamMode> modes;
    // Angle of the beam's u axis from the head's x axis, degrees.
    double rotationDeg = 0.0;
    double focalLengthMm = 200.0; // thin lens; the bench resolves a lens of the lens table
    double laserLensDistanceMm = 10.0;
    double lensScanHeadDistanceMm = 30.0; // lens to the scan head at stage position 0
};

// A Gaussian beam along one axis of propagation, lengths in mm.
struct GaussianBeam {
    double waistDiameterMm = 0.0;
    double waistPositionMm = 0.0; // on the axis of the frame the beam is described in
    double rayleighMm = 0.0;

    // 1/e² diameter in mm at position z of the same frame.
    double DiameterAt(double zMm) const;
    // Full far-field divergence, rad.
    double FullDivergence() const { return waistDiameterMm / rayleighMm; }
};

// What the bench knows to be true about one axis, in the units the measurement reports.
struct AxisTruth {
    double m2 = 0.0;
    double d0Um = 0.0;            // laser waist diameter
    double z0Mm = 0.0;            // laser waist, mm from the laser output
    double divergenceMrad = 0.0;  // full divergence of the laser beam
    double rayleighMm = 0.0;      // Rayleigh length of the laser beam
    double focusDiameterUm = 0.0; // waist behind the lens
    double focusDistanceMm = 0.0; // distance of that waist behind the lens
    double focusStageMm = 0.0;    // stage position at which the scan head sits in that waist
    double focusRayleighMm = 0.0; // Rayleigh length behind the lens
};

struct Truth {
    double wavelengthNm = 0.0;
    double focalLengthMm = 0.0;
    double laserLensDistanceMm = 0.0;
    double lensScanHeadDistanceMm = 0.0;
    std::array<AxisTruth, 2> axis{};
};

// The beam's cross-section in one plane across it: its intensity over the head's x and y about
// the beam's centre, for a camera's sensor. A sum of modes is drawn with its fundamental radii;
// an embedded-Gaussian beam as the Gaussian of its diameters on the beam's own axes.
struct BeamSpot {
    double radiusUUm = 0.0; // along the beam's u axis: the fundamental's 1/e² radius
    double radiusVUm = 0.0;
    double cosRotation = 1.0; // the beam's u axis from the head's x axis
    double sinRotation = 0.0;
    const std::vector<BeamMode>* modes = nullptr; // null or empty: a Gaussian

    // Power per µm² (unit total power) at (xUm, yUm) from the beam's centre on the head's axes.
    double Intensity(double xUm, double yUm) const;
    // A radius (µm) beyond which the intensity is below 1e-12 of the total per µm² of the beam's
    // own size: the part of a sensor worth drawing.
    double ReachUm() const;
};

// Throws std::invalid_argument for settings that describe no beam (non-positive wavelength, M²
// or waist, a lens of zero or non-finite focal length, a non-finite distance).
class BeamOptics {
public:
    explicit BeamOptics(const OpticsSettings& settings);

    const OpticsSettings& Settings() const { return m_settings; }
    // The laser's beam, positions in mm from the laser output.
    const GaussianBeam& LaserBeam(int axis) const { return m_laser[axis]; }
    // The beam behind the lens, positions in mm behind the lens.
    const GaussianBeam& FocusedBeam(int axis) const { return m_focused[axis]; }

    // Beam diameter (1/e², µm; the second-moment diameter 4σ of the profile on the head's axis)
    // that the scan head sees at stage position `stageMm`.
    double DiameterAtStageUm(int axis, double stageMm) const;
    // The shape of the slit profile on the head's axis there, over the offset from the centre in
    // units of σ = diameter / 4.
    SlitShape ShapeAtStage(int axis, double stageMm) const;
    // Beam diameter (µm) at `zMm` behind the lens.
    double DiameterBehindLensUm(int axis, double zMm) const;

    // The cross-section that a sensor at the scan head's place sees at stage position `stageMm`.
    // It refers to the optics' modes: valid while the optics lives.
    BeamSpot SpotAtStage(double stageMm) const;

    Truth GetTruth() const;

private:
    OpticsSettings m_settings;
    std::array<double, 2> m_m2{};
    std::array<GaussianBeam, 2> m_laser{};       // per head axis
    std::array<GaussianBeam, 2> m_focused{};     // per head axis
    std::array<GaussianBeam, 2> m_beamFocused{}; // per axis of the beam
    std::array<SlitShape, 2> m_shape{};          // when it does not change along the beam
    bool m_shapeVaries = false;
    // Shapes of a turned mode beam by head axis and ratio of its radii (rounded).
    mutable std::mutex m_shapesMutex;
    mutable std::map<std::pair<int, long>, SlitShape> m_shapes;
};

// Rayleigh length (mm) of an embedded Gaussian beam: π w0² / (M² λ), w0 the waist radius.
double RayleighLengthMm(double waistDiameterMm, double m2, double wavelengthNm);

// Image of `beam` (positions in mm from an origin the lens stands `lensAtMm` from) through a thin
// lens of focal length `focalMm`; the result's positions are mm behind the lens.
GaussianBeam ImageThroughThinLens(const GaussianBeam& beam, double lensAtMm, double focalMm);

// The truth as a JSON object (numbers with full double precision, lengths in the units of
// AxisTruth), one line, no trailing newline.
std::string TruthToJson(const Truth& truth);

} // namespace zel
