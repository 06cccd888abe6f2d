#pragma once
// The camera as the profiler head of the runs, over a CameraDevice: the camera opened by its
// configured ID when it is needed (and again after it was lost), usable frames only (a frame
// with missing packets or one that never came is triggered again, at most kFrameRetriggers
// times), the exposure brought into range from the frames themselves, frames averaged, and
// the account of the exposures the run spent. Plain C++; no Aravis here.
#include "instruments/camera/CameraDevice.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel {

// A frame that cannot be used is triggered again at most this many times.
inline constexpr int kFrameRetriggers = 3;
// The exposure search's range of the peak, as fractions of full scale, and its frame budget.
inline constexpr double kPeakLowest = 0.50;
inline constexpr double kPeakHighest = 0.85;
inline constexpr int kMaxExposureFrames = 10;

// A frame's counts averaged over one or more frames, as floats, row-major.
struct AveragedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The image's first pixel on the sensor (the camera's region), and the sensor's size; a
    // sensor of 0 × 0 means the image is the whole sensor.
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t sensorWidth = 0;
    std::uint32_t sensorHeight = 0;
    std::vector<double> counts;
    std::uint32_t fullScale = 0;
    std::uint32_t frames = 0;
    // The time stamps of the first and the last frame averaged, ns (the camera's own when it
    // gives them, else the host's arrival).
    std::uint64_t firstStampNs = 0;
    std::uint64_t lastStampNs = 0;
};

// The brightest count of a frame and its background: the mean of its four corner blocks, each
// a sixteenth of the width and of the height (at least one pixel). For a saturated frame, the
// pixels at full scale and those at least halfway from the background to it.
struct FramePeak {
    double peak = 0.0;
    double background = 0.0;
    std::size_t saturated = 0;
    std::size_t aboveHalf = 0;
};
FramePeak PeakOf(const CameraFrame& frame);

// The next exposure of the search (µs) from a frame taken at `exposureUs`: aimed at the middle
// of the range, assuming counts above the background grow in proportion to the exposure. A
// saturated frame hides its peak; the share of the bright pixels that saturate tells it as it
// would for a Gaussian spot (the pixels above a level fill an area that grows with the log of
// the peak over the level), and the exposure falls by that: by a quarter at least, and to a
// sixteenth at most, since other beams saturate otherwise. A frame with no signal above its
// background takes ten times as long. Not clamped to the camera's bounds.
double NextExposureUs(const FramePeak& peak, std::uint32_t fullScale, double exposureUs);

class CameraHead {
public:
    // `pixelPitchUm` is the machine configuration's pitch, used when the camera reports none;
    // `bits` (8 to 16, else ignored) the depth of the counts where the pixel format's word is
    // deeper, which sets the frames' full scale.
    CameraHead(std::string id, double pixelPitchUm, CameraOpener opener, CameraDiscovery discovery,
               int bits = 0);

    const std::string& Id() const { return m_id; }
    // Opens the camera when it is not open and starts its stream. False with the reason: a camera
    // not found names its ID and the cameras that can be seen.
    bool Ensure(std::string& reason);
    bool IsOpen() const { return m_device != nullptr; }
    CameraDevice* Device() { return m_device.get(); }
    // µm per pixel: the camera's own, else the configured one; 0 when neither is known.
    double PixelPitchUm() const;

    // One whole frame. False with the reason when every try failed or the camera was lost (then
    // it is closed, and Ensure opens it again).
    bool Acquire(CameraFrame& frame, std::string& reason);
    // Brings the peak into [kPeakLowest, kPeakHighest] of full scale from the current exposure
    // (or from `startUs` when above 0), in at most kMaxExposureFrames frames. The frame that
    // is in range is kept in `frame`. False with the reason: the beam too faint at the longest
    // exposure, too bright at the shortest, out of range after the budget, or a failed frame.
    bool FindExposure(double startUs, CameraFrame& frame, std::string& reason);
    // The mean of `count` frames (at least 1) at the current exposure; `first`, when given, is
    // the first of them already taken.
    bool AcquireAverage(std::uint32_t count, const CameraFrame* first, AveragedImage& image,
                        std::string& reason);
    // Whether the last failure of Acquire, FindExposure or AcquireAverage was the camera's (no
    // whole frame, or the camera lost) rather than the exposure search's verdict on the beam.
    bool FramesFailed() const { return m_framesFailed; }

    // The frames hold `region` of the sensor from the next one on; a region of width or height 0
    // is the whole sensor. Nothing is sent when the camera holds it already. False with the
    // reason when the camera is lost (then it is closed).
    bool SetRegion(const CameraRegion& region, std::string& reason);
    // The camera's frames hold less than the whole sensor.
    bool InRegion() const;

    // The sum of the exposures of every frame acquired since the last reset, µs, and how many.
    double SpentExposureUs() const { return m_spentUs; }
    std::uint64_t FramesTaken() const { return m_frames; }
    void ResetAccount()
    {
        m_spentUs = 0.0;
        m_frames = 0;
    }

private:
    void Lose(const std::string& why, std::string& reason);

    std::string m_id;
    double m_configuredPitchUm;
    int m_bits;
    CameraOpener m_opener;
    CameraDiscovery m_discovery;
    std::unique_ptr<CameraDevice> m_device;
    // The region the camera holds; width 0: the whole sensor (as the camera is opened).
    CameraRegion m_region;
    bool m_framesFailed = false;
    double m_spentUs = 0.0;
    std::uint64_t m_frames = 0;
};

// "The camera <id> was not found. Cameras seen: a, b." (or "No camera is seen.").
std::string CameraNotFoundMessage(const std::string& id, const std::vector<std::string>& seen);

} // namespace zel
