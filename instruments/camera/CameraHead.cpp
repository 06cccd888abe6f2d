/*
 * Keeps a camera open on demand and turns its frames into results a run can use: single frames
 * with retries, an exposure that puts the peak in range, and averages. Public calls that need the
 * camera go through Ensure, which opens it if necessary. When the device raises CameraLost, Lose
 * drops it, so the next call tries to open it again. Failures come back as false with a text in
 * `reason`. FindExposure and AcquireAverage both take their frames through Acquire, which also
 * keeps the frame and exposure totals.
 */
#include "instruments/camera/CameraHead.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

namespace zel {

namespace {

// The middle of the peak's range, where the search aims.
constexpr double kPeakAim = 0.5 * (kPeakLowest + kPeakHighest);

// The wait for a frame beyond its exposure: its transfer and the camera's trigger latency.
constexpr std::uint32_t kFrameMarginMs = 2000;

// The rectangle must lie inside the frame and hold at least one pixel: neither is checked here,
// and PeakOf ensures both.
double CornerMean(const CameraFrame& f, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                  std::uint32_t h)
{
    double sum = 0.0;
    for (std::uint32_t y = y0; y < y0 + h; ++y) {
        for (std::uint32_t x = x0; x < x0 + w; ++x) {
            sum += f.pixels[static_cast<std::size_t>(y) * f.width + x];
        }
    }
    return sum / (static_cast<double>(w) * h);
}

} // namespace

// Measures the brightest pixel and the background, and for a saturated frame how many pixels are
// clipped. A frame that is empty or has fewer pixels than its size says gives the default result.
FramePeak PeakOf(const CameraFrame& frame)
{
    FramePeak result;
    if (frame.width == 0 || frame.height == 0 ||
        frame.pixels.size() < static_cast<std::size_t>(frame.width) * frame.height) {
        return result;
    }
    result.peak = *std::max_element(frame.pixels.begin(), frame.pixels.end());
    // The corners are a sixteenth of each side: 40 × 30 pixels in a 640 × 480 frame. At least one
    // pixel is taken, so that a frame under 16 pixels wide still has a mean.
    const std::uint32_t w = std::max<std::uint32_t>(1, frame.width / 16);
    const std::uint32_t h = std::max<std::uint32_t>(1, frame.height / 16);
    result.background =
        0.25 * (CornerMean(frame, 0, 0, w, h) + CornerMean(frame, frame.width - w, 0, w, h) +
                CornerMean(frame, 0, frame.height - h, w, h) +
                CornerMean(frame, frame.width - w, frame.height - h, w, h));
    if (frame.fullScale > 0 && result.peak >= frame.fullScale) {
        // Half height is measured from the background: 95 and a full scale of 4095 give 2095. The
        // two counts feed the clipped case of NextExposureUs, so they are taken only when the peak
        // is clipped.
        const double half = 0.5 * (result.background + frame.fullScale);
        for (const std::uint16_t v : frame.pixels) {
            result.saturated += v >= frame.fullScale;
            result.aboveHalf += v >= half;
        }
    }
    return result;
}

// Takes the signal above the background as proportional to the exposure and scales it towards the
// aim. It does not know the camera's limits; FindExposure clamps the result.
double NextExposureUs(const FramePeak& peak, std::uint32_t fullScale, double exposureUs)
{
    const double full = fullScale;
    if (peak.peak >= full) {
        // A Gaussian's pixels above a level L fill an area ∝ ln(P / L): the saturated share q
        // of those above half gives ln(P / F) = q ln 2 / (1 − q) (signals above the background).
        double factor = 0.25;
        // The conditions keep q between 0 and 1 and the signal positive, so nothing below divides
        // by zero. When they fail, the exposure is simply cut to a quarter.
        if (peak.saturated > 0 && peak.aboveHalf > peak.saturated && full > peak.background) {
            const double q =
                static_cast<double>(peak.saturated) / static_cast<double>(peak.aboveHalf);
            // With 200 pixels clipped out of 400 above half, q is 0.5 and `over` is 2: the true
            // peak stands at twice the clipped height. The limit of 50 keeps the exponential
            // finite as q nears 1.
            const double over = std::exp(std::min(q * std::numbers::ln2 / (1.0 - q), 50.0));
            const double signal = (full - peak.background) * over;
            // The clamp makes a clipped frame shorten the exposure by at least a quarter and at
            // most sixteen times, however poor the estimate is.
            factor = std::clamp((kPeakAim * full - peak.background) / signal, 1.0 / 16.0, 0.75);
        }
        return exposureUs * factor;
    }
    const double signal = peak.peak - peak.background;
    const double wanted = kPeakAim * full - peak.background;
    // No signal worth the name above the background (a few counts of noise): the proportion
    // would overshoot wildly, so the search steps by a decade.
    if (signal <= 0.01 * full || wanted <= 0.0) {
        return exposureUs * 10.0;
    }
    return exposureUs * wanted / signal;
}

namespace {

// " Cameras seen: a, b." or " No camera is seen."
std::string SeenText(const std::vector<std::string>& seen)
{
    if (seen.empty()) {
        return " No camera is seen.";
    }
    std::string text = " Cameras seen: ";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        text += (i ? ", " : "") + seen[i];
    }
    return text + ".";
}

} // namespace

std::string CameraNotFoundMessage(const std::string& id, const std::vector<std::string>& seen)
{
    return "The camera " + id + " was not found." + SeenText(seen);
}

// Opens nothing yet: the first call that needs the camera does, through Ensure.
CameraHead::CameraHead(std::string id, double pixelPitchUm, CameraOpener opener,
                       CameraDiscovery discovery, int bits)
    : m_id(std::move(id)), m_configuredPitchUm(pixelPitchUm), m_bits(bits),
      m_opener(std::move(opener)), m_discovery(std::move(discovery))
{
}

bool CameraHead::Ensure(std::string& reason)
{
    if (m_device) {
        return true;
    }
    if (m_id.empty()) {
        const std::vector<std::string> seen =
            m_discovery ? m_discovery() : std::vector<std::string>{};
        reason =
            "No camera is configured: the machine configuration has no CameraId." + SeenText(seen);
        return false;
    }
    try {
        std::unique_ptr<CameraDevice> device = m_opener ? m_opener(m_id) : nullptr;
        if (!device) {
            reason = CameraNotFoundMessage(m_id, m_discovery ? m_discovery()
                                                             : std::vector<std::string>{});
            return false;
        }
        // Started before the device is kept, so that a stream that fails to open leaves m_device
        // null and the next call tries again from the beginning.
        device->StartStream();
        m_device = std::move(device);
        m_region = {};
        return true;
    } catch (const CameraLost& error) {
        reason = "The camera " + m_id + " could not be opened: " + error.what();
        return false;
    }
}

double CameraHead::PixelPitchUm() const
{
    const double own = m_device ? m_device->PixelPitchUm() : 0.0;
    return own > 0.0 ? own : m_configuredPitchUm;
}

// Destroying the device closes its stream. The remembered region goes too, because a camera opened
// anew starts with the whole sensor.
void CameraHead::Lose(const std::string& why, std::string& reason)
{
    reason = "The camera " + m_id + " was lost: " + why;
    m_device.reset();
    m_region = {};
    m_framesFailed = true;
}

// Triggers again after an incomplete or absent frame, up to kFrameRetriggers times. m_framesFailed
// is set at the start and cleared only by a complete frame, so each way out in between leaves it
// set.
bool CameraHead::Acquire(CameraFrame& frame, std::string& reason)
{
    m_framesFailed = true;
    if (!m_device && !Ensure(reason)) {
        return false;
    }
    try {
        const double exposure = m_device->ExposureUs();
        // An exposure of 50,000 µs gives 50 + 2000 = 2050 ms. The upper limit keeps the conversion
        // within 32 bits.
        const auto timeout =
            static_cast<std::uint32_t>(std::min(exposure / 1000.0 + kFrameMarginMs, 4.0e9));
        int missing = 0, timedOut = 0;
        for (int attempt = 0; attempt <= kFrameRetriggers; ++attempt) {
            const FrameStatus status = m_device->TriggerFrame(timeout, frame);
            // Counted for each trigger, whether or not its frame was whole.
            m_spentUs += exposure;
            ++m_frames;
            if (status == FrameStatus::Complete) {
                m_framesFailed = false;
                frame.exposureUs = exposure;
                // A sensor may carry fewer bits than its format: with m_bits at 12, a Mono16
                // frame's full scale drops from 65535 to 4095. The minimum leaves a Mono8 frame at
                // 255.
                if (m_bits >= 8 && m_bits <= 16) {
                    frame.fullScale =
                        std::min(frame.fullScale, static_cast<std::uint32_t>((1u << m_bits) - 1u));
                }
                return true;
            }
            ++(status == FrameStatus::MissingPackets ? missing : timedOut);
        }
        char text[256];
        std::snprintf(text, sizeof text,
                      "No whole frame came from the camera %s in %d tries (%d with missing "
                      "packets, %d not received; %llu packets missing, %llu frames lost since "
                      "it was opened).",
                      m_id.c_str(), kFrameRetriggers + 1, missing, timedOut,
                      static_cast<unsigned long long>(m_device->MissingPackets()),
                      static_cast<unsigned long long>(m_device->LostFrames()));
        reason = text;
        return false;
    } catch (const CameraLost& error) {
        Lose(error.what(), reason);
        return false;
    }
}

// Repeats set, acquire and measure until the peak's share of full scale is in range, for at most
// kMaxExposureFrames frames. On success `frame` is the one that met the range, so it can serve as
// the first of an average. A beam too faint or too bright fails with m_framesFailed cleared, since
// the frames themselves came.
bool CameraHead::FindExposure(double startUs, CameraFrame& frame, std::string& reason)
{
    m_framesFailed = true;
    if (!m_device && !Ensure(reason)) {
        return false;
    }
    try {
        double lowest = 0.0, highest = 0.0;
        m_device->ExposureBoundsUs(lowest, highest);
        double exposure = startUs > 0.0 ? startUs : m_device->ExposureUs();
        exposure = std::clamp(exposure, lowest, highest);
        for (int i = 0; i < kMaxExposureFrames; ++i) {
            m_device->SetExposureUs(exposure);
            // Acquire may have dropped the device when it fails, so m_device must not be used
            // after that.
            if (!Acquire(frame, reason)) {
                return false;
            }
            const FramePeak peak = PeakOf(frame);
            const double share = peak.peak / frame.fullScale;
            if (share >= kPeakLowest && share <= kPeakHighest) {
                return true;
            }
            // The exposure the camera really took, which may differ from the one asked for; the
            // next one has to be scaled from it.
            const double atExposure = m_device->ExposureUs();
            const double next =
                std::clamp(NextExposureUs(peak, frame.fullScale, atExposure), lowest, highest);
            char text[256];
            // At a limit of the exposure another try would give the same picture, so the search
            // ends with a message instead of using up its frames.
            if (share < kPeakLowest && atExposure >= highest) {
                std::snprintf(text, sizeof text,
                              "The beam is too faint for the camera: its peak is %.0f %% of full "
                              "scale at the longest exposure (%.6g ms).",
                              100.0 * share, highest / 1000.0);
                reason = text;
                return false;
            }
            if (share > kPeakHighest && atExposure <= lowest) {
                std::snprintf(text, sizeof text,
                              "The beam is too bright for the camera: its peak is %.0f %% of "
                              "full scale at the shortest exposure (%.6g ms).",
                              100.0 * share, lowest / 1000.0);
                reason = text;
                return false;
            }
            exposure = next;
        }
        char text[160];
        std::snprintf(text, sizeof text,
                      "The camera's exposure did not bring the peak to %.0f-%.0f %% of full "
                      "scale in %d frames.",
                      100.0 * kPeakLowest, 100.0 * kPeakHighest, kMaxExposureFrames);
        reason = text;
        return false;
    } catch (const CameraLost& error) {
        Lose(error.what(), reason);
        return false;
    }
}

// Averages `count` frames pixel by pixel, with 0 taken as 1. A given `first` replaces the first
// trigger: a count of 4 then takes three new frames, and a count of 1 takes none. On failure
// `image` may hold partial sums.
bool CameraHead::AcquireAverage(std::uint32_t count, const CameraFrame* first, AveragedImage& image,
                                std::string& reason)
{
    count = std::max<std::uint32_t>(1, count);
    image = {};
    m_framesFailed = false;
    CameraFrame frame;
    for (std::uint32_t i = 0; i < count; ++i) {
        const CameraFrame* use = (i == 0 && first) ? first : &frame;
        if (use == &frame && !Acquire(frame, reason)) {
            return false;
        }
        const std::size_t n = static_cast<std::size_t>(use->width) * use->height;
        if (i == 0) {
            image.width = use->width;
            image.height = use->height;
            image.left = use->left;
            image.top = use->top;
            if (m_device) {
                const CameraRegion sensor = m_device->SensorSize();
                image.sensorWidth = static_cast<std::uint32_t>(std::max(sensor.width, 0));
                image.sensorHeight = static_cast<std::uint32_t>(std::max(sensor.height, 0));
            }
            image.fullScale = use->fullScale;
            image.counts.assign(n, 0.0);
        } else if (use->width != image.width || use->height != image.height ||
                   use->left != image.left || use->top != image.top) {
            reason = "The camera's frames changed size while they were averaged.";
            return false;
        }
        for (std::size_t k = 0; k < n; ++k) {
            image.counts[k] += use->pixels[k];
        }
        // The camera's clock is preferred, and the host's arrival time stands in when the camera
        // gives 0.
        const std::uint64_t stamp = use->timestampNs ? use->timestampNs : use->systemTimestampNs;
        if (i == 0) {
            image.firstStampNs = stamp;
        }
        image.lastStampNs = stamp;
    }
    for (double& v : image.counts) {
        v /= count;
    }
    image.frames = count;
    return true;
}

// Passes a region to the camera only when it differs from the one held. An empty region, or one
// that covers the sensor, means the whole sensor and is kept as a zero m_region.
bool CameraHead::SetRegion(const CameraRegion& region, std::string& reason)
{
    if (!m_device && !Ensure(reason)) {
        return false;
    }
    try {
        const CameraRegion sensor = m_device->SensorSize();
        const auto covers = [&sensor](const CameraRegion& r) {
            return r.x <= 0 && r.y <= 0 && r.x + r.width >= sensor.width &&
                   r.y + r.height >= sensor.height;
        };
        const bool whole = region.width <= 0 || region.height <= 0 || covers(region);
        // Compares with the region as it was asked for, not as the camera widened it. If 50 to 150
        // was taken as 48 to 176, asking for 50 to 150 again still matches and leaves the
        // acquisition running.
        const bool held = whole ? m_region.width <= 0
                                : m_region.x == region.x && m_region.y == region.y &&
                                      m_region.width == region.width &&
                                      m_region.height == region.height;
        if (held) {
            return true;
        }
        m_device->SetRegion(whole ? sensor : region);
        // A camera without regions keeps reading the whole sensor.
        m_region = whole || covers(m_device->Region()) ? CameraRegion{} : region;
        return true;
    } catch (const CameraLost& error) {
        Lose(error.what(), reason);
        return false;
    }
}

// False as well when the camera kept the whole sensor in spite of a smaller request, because
// SetRegion then stores a zero region.
bool CameraHead::InRegion() const
{
    return m_device && m_region.width > 0;
}

} // namespace zel
