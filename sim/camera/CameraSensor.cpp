/*
 * Turns the optics model's spot at a stage position into pixel values, either as noise-free means
 * or as noisy frame bytes. Both paths start from the same electron map and use the same gain
 * factor, so a frame scatters around the expected counts until rounding and the count limits
 * intervene. Rendering advances one random generator kept by the sensor, so a frame depends on the
 * seed and on the frames drawn before it.
 */
#include "sim/camera/CameraSensor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zel {

CameraSensor::CameraSensor(const BeamOptics& optics, CameraSensorSettings settings)
    : m_optics(optics), m_settings(settings), m_random(settings.seed)
{
    const CameraSensorSettings& s = m_settings;
    // The negated comparisons also reject NaN, which a plain `<= 0.0` would let through. The
    // limits on bits keep Render's shift from going negative and its counts within 16 bits.
    if (s.width < 8 || s.height < 8 || s.width > 8192 || s.height > 8192 || !(s.pixelUm > 0.0) ||
        !std::isfinite(s.pixelUm) || s.bits < 8 || s.bits > 16 || !(s.electronsPerUs >= 0.0) ||
        !(s.fullWellElectrons > 0.0) || !(s.readNoiseElectrons >= 0.0) ||
        !(s.blackLevelCounts >= 0.0) || !std::isfinite(s.electronsPerUs) ||
        !std::isfinite(s.fullWellElectrons)) {
        throw std::invalid_argument("the camera's sensor settings describe no sensor");
    }
}

double CameraSensor::CountsPerElectron(double gainDb) const
{
    // With 12 bits and a full well of 10000 electrons, 0 dB gives 0.4095 counts per electron and
    // 20 dB gives 4.095.
    return FullScale() / m_settings.fullWellElectrons * std::pow(10.0, gainDb / 20.0);
}

namespace {

// The photo-electrons of each pixel of `region` (row-major): the beam's power on the pixel,
// taken at its centre, times the electrons of the exposure.
std::vector<double> Electrons(const BeamOptics& optics, const CameraSensorSettings& s,
                              double stageMm, const SensorRegion& region, double exposureUs)
{
    std::vector<double> e(static_cast<std::size_t>(region.width) * region.height, 0.0);
    const BeamSpot spot = optics.SpotAtStage(stageMm);
    const double total = s.electronsPerUs * exposureUs * s.pixelUm * s.pixelUm;
    const double reach = spot.ReachUm();
    // Only the pixels the beam reaches are drawn.
    const double cx = 0.5 * (s.width - 1), cy = 0.5 * (s.height - 1);
    const double reachPx = reach / s.pixelUm;
    // The bounds are half-open and clipped to the region. With cx = 639.5 and a reach of 10
    // pixels, columns 629 to 650 are drawn; a region beside the beam leaves the loops empty and
    // its pixels at zero.
    const int i0 = std::max(region.x, static_cast<int>(std::floor(cx - reachPx)));
    const int i1 = std::min(region.x + region.width, static_cast<int>(std::ceil(cx + reachPx)) + 1);
    const int j0 = std::max(region.y, static_cast<int>(std::floor(cy - reachPx)));
    const int j1 =
        std::min(region.y + region.height, static_cast<int>(std::ceil(cy + reachPx)) + 1);
    for (int j = j0; j < j1; ++j) {
        const double y = (j - cy) * s.pixelUm;
        for (int i = i0; i < i1; ++i) {
            const double x = (i - cx) * s.pixelUm;
            // Positions are measured on the whole sensor and only the index is relative to the
            // region, so cropping does not move the beam.
            e[static_cast<std::size_t>(j - region.y) * region.width + (i - region.x)] =
                total * spot.Intensity(x, y);
        }
    }
    return e;
}

} // namespace

std::vector<double> CameraSensor::ExpectedCounts(double stageMm, const SensorRegion& region,
                                                 double exposureUs, double gainDb) const
{
    std::vector<double> counts = Electrons(m_optics, m_settings, stageMm, region, exposureUs);
    const double perElectron = CountsPerElectron(gainDb);
    for (double& c : counts) {
        // The black level is added after the gain, which therefore does not scale it.
        c = c * perElectron + m_settings.blackLevelCounts;
    }
    return counts;
}

void CameraSensor::Render(double stageMm, const SensorRegion& region, double exposureUs,
                          double gainDb, CameraPixelFormat format, std::span<std::uint8_t> out)
{
    const std::vector<double> electrons =
        Electrons(m_optics, m_settings, stageMm, region, exposureUs);
    const double perElectron = CountsPerElectron(gainDb), full = FullScale();
    const int shift = m_settings.bits - 8;
    const std::size_t bytes = format == CameraPixelFormat::mono16 ? 2 : 1;
    // The integer division drops an odd last byte in Mono16, so no pixel is half written.
    const std::size_t count = std::min(electrons.size(), out.size() / bytes);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (std::size_t k = 0; k < count; ++k) {
        const double mean = electrons[k];
        // Shot noise: Poisson, by its normal limit where that is exact enough.
        double signal = 0.0;
        // A zero mean skips both branches, as the Poisson distribution needs a positive one; such
        // a pixel still gets read noise.
        if (mean > 0.0 && mean < 30.0) {
            signal = static_cast<double>(std::poisson_distribution<long>(mean)(m_random));
        } else if (mean > 0.0) {
            signal = mean + std::sqrt(mean) * gauss(m_random);
        }
        signal += m_settings.readNoiseElectrons * gauss(m_random);
        // Read noise can push a dark pixel below zero, so the clamp must precede the unsigned
        // conversion. At 0.4095 counts per electron, 100 electrons over a black level of 40 read
        // 81, or 5 in Mono8.
        const double reading =
            std::clamp(std::round(signal * perElectron + m_settings.blackLevelCounts), 0.0, full);
        const auto value = static_cast<std::uint16_t>(reading);
        if (format == CameraPixelFormat::mono16) {
            out[2 * k] = static_cast<std::uint8_t>(value & 0xFF);
            out[2 * k + 1] = static_cast<std::uint8_t>(value >> 8);
        } else {
            out[k] = static_cast<std::uint8_t>(value >> shift);
        }
    }
}

} // namespace zel
