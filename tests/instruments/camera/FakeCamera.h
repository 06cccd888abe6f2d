#pragma once
// A camera for the head's tests: a round Gaussian spot on a background whose counts grow with
// the exposure and saturate at full scale, frames whose status follows a script, and a loss
// after a given number of triggers. Its frames hold the region set (the whole sensor at first).
#include "instruments/camera/CameraDevice.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <vector>

namespace zel::test {

struct FakeCameraState {
    std::uint32_t width = 64;
    std::uint32_t height = 48;
    std::uint32_t fullScale = 4095;
    double background = 40.0;
    // Peak counts above the background per µs of exposure.
    double countsPerUs = 1.0;
    double sigmaPixels = 4.0;
    // The spot's centre on the sensor, pixels; negative: the sensor's middle.
    double centreX = -1.0;
    double centreY = -1.0;
    double lowestUs = 10.0;
    double highestUs = 1.0e6;
    // The statuses of the next triggers, in order; Complete once the script is used up.
    std::deque<FrameStatus> script;
    // The trigger after this many raises CameraLost (negative: never).
    int loseAfter = -1;
    int triggers = 0;
    std::uint64_t missingPackets = 0;
    std::uint64_t lostFrames = 0;
    double exposureUs = 1000.0;
    bool streaming = false;
    // The region the frames hold; width 0: the whole sensor. Every region set, in order.
    CameraRegion region;
    std::vector<CameraRegion> regionsSet;
    // Called before each frame is painted (the tests move the spot's size with the stage).
    std::function<void(FakeCameraState&)> beforeFrame;
    // The frame's time stamp (ns), asked before beforeFrame; without it, the trigger's count in ms.
    std::function<std::uint64_t()> stamp;
};

class FakeCamera final : public CameraDevice {
public:
    explicit FakeCamera(FakeCameraState& state) : m_s(state) {}

    std::string Id() const override { return "Fake-Camera-1"; }
    std::string PixelFormat() const override { return "Mono16"; }
    double PixelPitchUm() const override { return 0.0; }
    CameraRegion SensorSize() const override
    {
        return {0, 0, static_cast<std::int32_t>(m_s.width), static_cast<std::int32_t>(m_s.height)};
    }
    void SetExposureUs(double us) override
    {
        m_s.exposureUs = std::clamp(us, m_s.lowestUs, m_s.highestUs);
    }
    double ExposureUs() const override { return m_s.exposureUs; }
    void ExposureBoundsUs(double& lowest, double& highest) const override
    {
        lowest = m_s.lowestUs;
        highest = m_s.highestUs;
    }
    void SetGain(double) override {}
    double Gain() const override { return 0.0; }
    void SetRegion(const CameraRegion& r) override
    {
        m_s.region = r;
        m_s.regionsSet.push_back(r);
    }
    CameraRegion Region() const override
    {
        return m_s.region.width > 0 ? m_s.region : SensorSize();
    }
    void StartStream() override { m_s.streaming = true; }
    void StopStream() override { m_s.streaming = false; }

    FrameStatus TriggerFrame(std::uint32_t, CameraFrame& frame) override
    {
        if (m_s.loseAfter >= 0 && m_s.triggers >= m_s.loseAfter) {
            throw CameraLost("the camera's control was lost");
        }
        ++m_s.triggers;
        FrameStatus status = FrameStatus::Complete;
        if (!m_s.script.empty()) {
            status = m_s.script.front();
            m_s.script.pop_front();
        }
        if (status == FrameStatus::MissingPackets) {
            m_s.missingPackets += 3;
            return status;
        }
        if (status == FrameStatus::TimedOut) {
            ++m_s.lostFrames;
            return status;
        }
        const std::uint64_t stamp =
            m_s.stamp ? m_s.stamp() : static_cast<std::uint64_t>(m_s.triggers) * 1000000u;
        if (m_s.beforeFrame) {
            m_s.beforeFrame(m_s);
        }
        Paint(frame);
        frame.timestampNs = stamp;
        return status;
    }
    std::uint64_t LostFrames() const override { return m_s.lostFrames; }
    std::uint64_t MissingPackets() const override { return m_s.missingPackets; }

private:
    void Paint(CameraFrame& f) const
    {
        const CameraRegion r = Region();
        f.width = static_cast<std::uint32_t>(r.width);
        f.height = static_cast<std::uint32_t>(r.height);
        f.left = r.x;
        f.top = r.y;
        f.fullScale = m_s.fullScale;
        f.pixels.resize(static_cast<std::size_t>(f.width) * f.height);
        const double cx = m_s.centreX >= 0.0 ? m_s.centreX : 0.5 * (m_s.width - 1);
        const double cy = m_s.centreY >= 0.0 ? m_s.centreY : 0.5 * (m_s.height - 1);
        const double peak = m_s.countsPerUs * m_s.exposureUs;
        for (std::uint32_t y = 0; y < f.height; ++y) {
            for (std::uint32_t x = 0; x < f.width; ++x) {
                const double dx = x + r.x - cx, dy = y + r.y - cy;
                const double r2 = dx * dx + dy * dy;
                const double v = m_s.background +
                                 peak * std::exp(-r2 / (2.0 * m_s.sigmaPixels * m_s.sigmaPixels));
                f.pixels[y * f.width + x] =
                    static_cast<std::uint16_t>(std::min<double>(std::lround(v), m_s.fullScale));
            }
        }
    }

    FakeCameraState& m_s;
};

} // namespace zel::test
