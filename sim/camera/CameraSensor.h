#pragma once
// The bench's camera sensor: the beam where the stage stands, drawn on a grid of pixels as a
// monochrome industrial camera reads it. Photo-electrons follow the exposure (the whole beam
// gives `electronsPerUs` of them per µs); each pixel adds shot noise, read noise and a black
// level, the gain (dB) scales electrons into counts, and counts stop at the full scale of the
// sensor's bits. Frames come as Mono16 (the counts, little-endian, not shifted) or Mono8 (the
// counts' top 8 bits). Plain C++; relies on the optics model only.
#include "sim/optics/BeamOptics.h"

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace zel {

struct CameraSensorSettings {
    int width = 1280;
    int height = 1024;
    double pixelUm = 5.5;
    int bits = 12;
    double electronsPerUs = 5e4; // the whole beam, at the sensor
    double fullWellElectrons = 10000.0;
    double readNoiseElectrons = 5.0;
    double blackLevelCounts = 40.0;
    std::uint64_t seed = 1;
};

enum class CameraPixelFormat { mono8, mono16 };

// A region of the sensor, in pixels.
struct SensorRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class CameraSensor {
public:
    // `optics` must outlive the sensor. Throws std::invalid_argument for sizes, bits (8 to 16)
    // or electron figures that describe no sensor.
    CameraSensor(const BeamOptics& optics, CameraSensorSettings settings);

    const CameraSensorSettings& Settings() const { return m_settings; }
    double FullScale() const { return static_cast<double>((1u << m_settings.bits) - 1u); }
    // Counts per photo-electron at `gainDb`.
    double CountsPerElectron(double gainDb) const;
    SensorRegion Whole() const { return {0, 0, m_settings.width, m_settings.height}; }

    // The mean counts of each pixel of `region` (row-major) for the stage at `stageMm`, without
    // noise and without the full scale's cut; the black level included. The beam's centre is the
    // sensor's centre.
    std::vector<double> ExpectedCounts(double stageMm, const SensorRegion& region,
                                       double exposureUs, double gainDb) const;

    // One frame of `region` with its noise, into `out` (width × height pixels of 1 or 2 bytes;
    // a shorter `out` is filled as far as it goes). Not thread-safe: one caller at a time.
    void Render(double stageMm, const SensorRegion& region, double exposureUs, double gainDb,
                CameraPixelFormat format, std::span<std::uint8_t> out);

private:
    const BeamOptics& m_optics;
    CameraSensorSettings m_settings;
    std::mt19937_64 m_random;
};

} // namespace zel
