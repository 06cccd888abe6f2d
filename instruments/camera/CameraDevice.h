#pragma once
// A GenICam camera as the runs need it: its settings (pixel format, exposure, gain, region,
// trigger) and one frame per software trigger from a stream that stays open between triggers.
// Plain C++; AravisCamera.h implements it over Aravis, tests implement it with painted frames.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel {

// The camera is gone (unplugged, control lost, a feature that no longer answers); what() says
// why in the user's words. Every member of CameraDevice may raise it.
class CameraLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One frame as it came from the camera, row by row, in counts of its pixel format.
struct CameraFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Where the frame's first pixel stands on the sensor: the offset of the camera's region.
    std::int32_t left = 0;
    std::int32_t top = 0;
    // Counts of the pixels, width × height, row-major, in [0, fullScale].
    std::vector<std::uint16_t> pixels;
    // The largest count the pixel format carries (255 for Mono8, 4095 for Mono12 ...).
    std::uint32_t fullScale = 0;
    // The camera's own time stamp of the exposure, ns; 0 when it gives none.
    std::uint64_t timestampNs = 0;
    // The host's time of arrival, ns of the steady clock.
    std::uint64_t systemTimestampNs = 0;
    // The exposure it was taken with, µs.
    double exposureUs = 0.0;
};

enum class FrameStatus {
    Complete,
    // Packets were missing: the image is not whole and must not be used.
    MissingPackets,
    // No frame arrived within the wait (a lost frame).
    TimedOut,
};

struct CameraRegion {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

class CameraDevice {
public:
    virtual ~CameraDevice() = default;

    // The Aravis ID it was opened by ("Vendor-Model-Serial" or an address).
    virtual std::string Id() const = 0;
    // The pixel format in use (the deepest Mono format the camera offers, chosen at the open).
    virtual std::string PixelFormat() const = 0;
    // The pixel pitch, µm, when the camera reports it; 0 when it does not.
    virtual double PixelPitchUm() const = 0;
    virtual CameraRegion SensorSize() const = 0;

    virtual void SetExposureUs(double us) = 0;
    virtual double ExposureUs() const = 0;
    virtual void ExposureBoundsUs(double& lowest, double& highest) const = 0;
    virtual void SetGain(double gain) = 0;
    virtual double Gain() const = 0;
    // The part of the sensor the frames hold. A camera widens a region it cannot take exactly
    // to its own steps (and keeps it on the sensor); Region() reads what it took.
    virtual void SetRegion(const CameraRegion& region) = 0;
    virtual CameraRegion Region() const = 0;

    // Software trigger on, the stream and its buffers started; nothing when already started.
    virtual void StartStream() = 0;
    virtual void StopStream() = 0;
    // Triggers one exposure and waits at most `timeoutMs` for its frame.
    virtual FrameStatus TriggerFrame(std::uint32_t timeoutMs, CameraFrame& frame) = 0;

    // Since the open: frames that never came (time-outs), and packets missing from frames.
    virtual std::uint64_t LostFrames() const = 0;
    virtual std::uint64_t MissingPackets() const = 0;
};

// Opens a camera by its Aravis ID; raises CameraLost when it cannot be opened.
using CameraOpener = std::function<std::unique_ptr<CameraDevice>(const std::string& id)>;
// The IDs of the cameras that can be seen.
using CameraDiscovery = std::function<std::vector<std::string>()>;

} // namespace zel
