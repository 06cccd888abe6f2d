#pragma once
// The thin lens between the laser's beam and the measured, focused beam: the Gaussian-beam
// imaging relations that carry the focused waist back to the laser's waist, for the ISO fit and
// for the Rayleigh method. Written once over the number type: float, for the analysis, whose
// single- and double-precision steps decide the last digits of the stored results; double; and
// the derivative type of record/Dual.h, for the uncertainty, which carries exact derivatives
// through the very same formulas. Header only.
#include "record/Dual.h"

namespace zel {

// What each step of the transform is computed in. For float the analysis takes some steps in
// double (`Wide`) and narrows the result; every other type computes every step in itself.
template <typename T> struct LensArithmetic {
    using Wide = T;
    static T Narrow(const Wide& x) { return x; }
};

template <> struct LensArithmetic<float> {
    using Wide = double;
    static float Narrow(double x) { return static_cast<float>(x); }
};

// √(δ² + zR′²): δ² in the wide type, zR′² in T, the sum and the root in the wide type, narrowed.
template <typename T> T FocusDistance(const T& delta, const T& rayleighBehindLens)
{
    using Arithmetic = LensArithmetic<T>;
    using Wide = typename Arithmetic::Wide;
    const Wide delta2 = Wide(delta) * Wide(delta);
    const T zR2 = rayleighBehindLens * rayleighBehindLens;
    return Arithmetic::Narrow(Sqrt(delta2 + Wide(zR2)));
}

// The laser's beam of the ISO method, in the units of IsoResult.
template <typename T> struct IsoLaserBeam {
    T d0;    // mm
    T z0;    // mm from the laser output
    T zr;    // mm
    T theta; // mrad
};

// The ISO fit's focused beam (its waist `waist` mm behind the lens, Rayleigh length `zR` mm,
// waist diameter `d0` mm, far-field slope `rootC` = √C) carried back through a lens of focal
// length `f` at `laserLens` mm from the laser. V is the magnification from the laser's waist to
// the measured one; the laser's waist lies δ / V² in front of the lens's front focal point.
template <typename T>
IsoLaserBeam<T> IsoThroughLens(const T& waist, const T& zR, const T& d0, const T& rootC, const T& f,
                               const T& laserLens)
{
    const T delta = waist - f;
    const T V = FocusDistance(delta, zR) / f;
    const T V2 = V * V;
    return {d0 / V, laserLens - (delta / V2 + f), zR / V2, rootC * T(1000.0f) * V};
}

// The laser's beam of the ISO fit as the record has it: through the lens, or, for widths taken
// with no lens in the beam, the measured beam itself (its waist where the fit puts it).
template <typename T>
IsoLaserBeam<T> IsoLaserBeamOf(const T& waist, const T& zR, const T& d0, const T& rootC, const T& f,
                               const T& laserLens, bool withoutLens)
{
    if (withoutLens) {
        return {d0, waist, zR, rootC * T(1000.0f)};
    }
    return IsoThroughLens<T>(waist, zR, d0, rootC, f, laserLens);
}

// The laser's beam of the Rayleigh method, in the units of RayleighResult.
template <typename T> struct RayleighLaserBeam {
    T d0; // µm
    T z0; // mm from the laser output
};

// The Rayleigh method's focused waist (`waistBehindLens` mm behind the lens, diameter `w0` µm,
// Rayleigh length `h` mm) and the focal-plane divergence `thetaF` (mrad) carried back through
// the lens. (w0/θf)² is the product of the Rayleigh lengths in front of and behind the lens, so
// s − f = (f² − zR·zR′) / δ is the imaging relation; a waist in the back focal plane (δ = 0,
// where that would be 0/0) images to the front focal plane.
template <typename T>
RayleighLaserBeam<T> RayleighThroughLens(const T& waistBehindLens, const T& h, const T& w0,
                                         const T& thetaF, const T& f, const T& laserLens)
{
    using Arithmetic = LensArithmetic<T>;
    using Wide = typename Arithmetic::Wide;
    const T delta = waistBehindLens - f;
    const T m = f / FocusDistance(delta, h);
    const T ratio = w0 / thetaF;
    const T q = Arithmetic::Narrow(Wide(f) * Wide(f) - Wide(ratio) * Wide(ratio));
    const T s = Value(delta) == 0.0 ? f : q / delta + f;
    return {m * w0, laserLens - s};
}

} // namespace zel
