#pragma once
// Beams as lasers make them: an incoherent sum of Hermite–Gauss or Laguerre–Gauss modes that
// share one fundamental waist and location per axis of the beam, and what a slit sees of it —
// the intensity integrated along the slit, for a beam whose own axes may be turned against the
// head's. Plain C++, no other dependency.
//
// For such sums the second moments are known in closed form: a mode HG(m,n) has
// M²u = 2m + 1 and M²v = 2n + 1, a mode LG(p,l) has 2p + |l| + 1 on both axes, and the sum's M²
// on an axis is the power-weighted mean. Each mode's intensity scales with the fundamental's
// radius w(z), so the sum keeps its shape along the beam and its 4σ diameter is
// 2 w(z) √M².
#include <string>
#include <string_view>
#include <vector>

namespace zel {

struct BeamMode {
    enum class Family { hermiteGauss, laguerreGauss };
    Family family = Family::hermiteGauss;
    // HG: m along the beam's u axis, n along v. LG: p radial, l azimuthal (its sign does not
    // change the intensity).
    int first = 0;
    int second = 0;
    double power = 1.0; // relative, > 0
};

// Parses "00:0.6,10:0.3,01:0.1": per mode its two indices (one digit each; "HG" or "LG" before
// them chooses the family, HG when absent) and its relative power. False with a message.
bool ParseModes(std::string_view text, std::vector<BeamMode>& modes, std::string& error);
std::string ModesToText(const std::vector<BeamMode>& modes);

// The power-weighted M² of the sum along the beam's u (0) or v (1) axis.
double ModeSumM2(const std::vector<BeamMode>& modes, int beamAxis);

// The intensity of the sum (unit total power) at (u, v) for fundamental radii wu, wv (same unit).
double ModeSumIntensity(const std::vector<BeamMode>& modes, double u, double v, double wu,
                        double wv);

// The slit profile of a mode sum on one axis of the head, whose axes stand `rotationRad` from the
// beam's (head x = u cos α − v sin α): a density over t = offset / σ (unit area), σ being the
// profile's standard deviation, tabulated over |t| ≤ kSpan. Build it for the ratio wv / wu of
// the fundamental radii where it is used (it does not depend on their scale).
class SlitShape {
public:
    static constexpr double kSpan = 8.0;
    static constexpr int kPoints = 1601;

    // The standard normal density (a Gaussian beam), evaluated exactly.
    SlitShape() = default;
    SlitShape(const std::vector<BeamMode>& modes, int headAxis, double rotationRad,
              double radiusRatio);

    double Density(double t) const;
    double PeakDensity() const { return m_peak; }
    bool Gaussian() const { return m_table.empty(); }

private:
    std::vector<double> m_table;
    double m_peak = 0.3989422804014327; // 1 / sqrt(2π)
};

// The projection factors of head axis `headAxis` onto the beam's axes: the profile coordinate is
// s = pu·u + pv·v.
void HeadAxisOnBeam(int headAxis, double rotationRad, double& pu, double& pv);

} // namespace zel
