// Writes the example ISO measurement that ships in examples/: thirteen locations on a slightly
// astigmatic beam (M² 1.3 in X, 1.5 in Y, 633 nm, 200 mm lens) with a little measurement noise,
// the scan-head settings of each location, and a 1000-sample profile stored at each axis's
// waist, and the values a Rayleigh run on the same beam finds (waist, the two √2 positions, the
// divergence at the focal plane), so both methods have something to show. Deterministic, so the
// shipped file can be made again: make-iso-example OUT.zel
#include "platform/archive/Archive.h"
#include "platform/archive/WholeFile.h"
#include "platform/oledate/OleDateTime.h"
#include "record/MeasurementFile.h"
#include "record/Parameters.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>

namespace {

struct FocusedBeam {
    double m2;
    double waistDiameterMm; // behind the lens
    double waistDistanceMm; // behind the lens
};

double DiameterMm(const FocusedBeam& b, double wavelengthNm, double distanceMm)
{
    const double pi = 3.14159265358979323846;
    const double theta = 4.0 * b.m2 * wavelengthNm * 1e-6 / (pi * b.waistDiameterMm);
    const double dz = distanceMm - b.waistDistanceMm;
    return std::sqrt(b.waistDiameterMm * b.waistDiameterMm + theta * theta * dz * dz);
}

// A small, fixed noise sequence in [-1, 1].
double Noise(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return (static_cast<double>(state >> 8) / static_cast<double>(1u << 24)) * 2.0 - 1.0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-iso-example OUT.zel\n");
        return 2;
    }
    zel::CParameters p;
    p.m_strLaserType = "HeNe 633 nm, 2 mW";
    p.m_strOperator = "Example";
    p.m_fWavelength = 633.0f;
    p.m_fLaserLensDistance = 10.0f;
    p.m_fLensScanHeadDistance = 30.0f;
    p.m_fFocalLength = 200.0f;
    p.m_nLensIndex = 0;
    p.m_wMode = 2;
    p.m_nBeamWidthMethod = 1;
    p.m_fRotationFrequency = 10.0f;
    p.m_dtMeasurement = zel::COleDateTime(46374.4375); // 2026-12-18 10:30
    p.m_fSamplingResolution = 0.5f;

    const FocusedBeam beams[2] = {{1.3, 0.100, 250.0}, {1.5, 0.110, 252.0}};
    const float stage[] = {170, 180, 190, 200, 212, 216, 220, 224, 228, 240, 250, 260, 270};
    std::uint32_t noise = 12345;
    for (float s : stage) {
        p.m_lstPosition.push_back(s);
        for (int a = 0; a < 2; ++a) {
            const double d = DiameterMm(beams[a], p.m_fWavelength, s + p.m_fLensScanHeadDistance);
            p.m_lstWidth[a].push_back(
                static_cast<float>(d * 1000.0 * (1.0 + 0.004 * Noise(noise))));
        }
        zel::ScanHeadSettings settings{};
        settings.fFilter[0] = settings.fFilter[1] = 1.0f;
        settings.wGain[0] = settings.wGain[1] =
            static_cast<std::uint16_t>(s < 205 || s > 235 ? 4 : 1);
        settings.fSamplingResolution = 0.5f;
        p.m_lstSettings.push_back(settings);
    }

    // The profile each axis showed at its waist: a Gaussian of that width on a small baseline.
    for (int a = 0; a < 2; ++a) {
        const double widthUm = beams[a].waistDiameterMm * 1000.0 * (1.0 + 0.002 * Noise(noise));
        const std::uint32_t n = 1000;
        const double span = 4.0 * widthUm;
        for (std::uint32_t j = 0; j < n; ++j) {
            const double x = -span / 2.0 + span * j / (n - 1);
            const double r = 2.0 * x / widthUm;
            const double amplitude = 40.0 + 3000.0 * std::exp(-2.0 * r * r) + 6.0 * Noise(noise);
            p.m_pfProfileAmplitude[a][j] = static_cast<float>(std::round(amplitude));
            p.m_pfProfilePosition[a][j] = static_cast<float>(x);
        }
        p.m_nProfilePoints[a] = n;
        p.m_fWaistWidth[a] = static_cast<float>(widthUm);
        p.m_fCentroid[a] = static_cast<float>(0.8 * Noise(noise));
        p.m_wGain[a] = 1;
        p.m_fFilter[a] = 1.0f;
    }

    // What a Rayleigh run would have found on the same beam, in stage millimetres.
    for (int a = 0; a < 2; ++a) {
        const FocusedBeam& b = beams[a];
        const double pi = 3.14159265358979323846;
        const double theta = 4.0 * b.m2 * p.m_fWavelength * 1e-6 / (pi * b.waistDiameterMm);
        const double zr = b.waistDiameterMm / theta;
        const double waistStage = std::round(b.waistDistanceMm - p.m_fLensScanHeadDistance);
        const double waistDistance = waistStage + p.m_fLensScanHeadDistance;
        p.m_fRayWaistPosition[a] = static_cast<float>(waistStage);
        p.m_fRayWaistWidth[a] =
            static_cast<float>(DiameterMm(b, p.m_fWavelength, waistDistance) * 1000.0);
        p.m_fRayZPlus[a] = static_cast<float>(waistStage + zr * (1.0 + 0.003 * Noise(noise)));
        p.m_fRayZMinus[a] = static_cast<float>(waistStage - zr * (1.0 + 0.003 * Noise(noise)));
        p.m_fRayDivergence[a] = static_cast<float>(
            DiameterMm(b, p.m_fWavelength, waistDistance + 50.0) * 1000.0 / 50.0);
        p.m_fFocalDivergence[a] = static_cast<float>(
            DiameterMm(b, p.m_fWavelength, p.m_fFocalLength) * 1000.0 / p.m_fFocalLength);
    }

    try {
        zel::SaveMeasurementFile(argv[1], p);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-iso-example: %s\n", e.what());
        return 1;
    }
    return 0;
}
