#pragma once
// The bench's camera on the network: a GigE Vision camera served in this process by Aravis's
// fake-camera API, whose frames the bench's sensor model draws. A client reaches it over the
// real protocol (discovery, GenICam features, GVSP stream, software trigger) on the address it
// serves on, which must be an address of a local interface (127.0.0.1, or one a network
// namespace gives). The fake camera answers on a thread of its own and draws each frame there,
// when it is triggered or, free running, at its frame rate. Two cameras on one address alias:
// give each its own. Mono16 frames carry the sensor's counts; every other format reads as
// Mono8.
#include "sim/camera/CameraSensor.h"
#include "sim/controller/BenchClock.h"
#include "sim/controller/BusyAccount.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace zel {

class BenchGigeCamera {
public:
    // What an exposure found: where the stage stood during it (mm), and when it began on the
    // bench's clock (s), which the frame's time stamp then carries (0 or less: the fake camera's
    // own stamp, the wall clock's time, stands).
    struct Exposed {
        double stageMm = 0.0;
        double startS = 0.0;
    };
    // Told of each exposure (µs) as the frame is drawn: it takes the exposure's time and answers
    // what it found. Called on the camera's thread.
    using Exposure = std::function<Exposed(double exposureUs)>;

    // `sensor` must outlive the camera and is drawn only on the camera's thread.
    BenchGigeCamera(CameraSensor& sensor, Exposure exposure);
    ~BenchGigeCamera();
    BenchGigeCamera(const BenchGigeCamera&) = delete;
    BenchGigeCamera& operator=(const BenchGigeCamera&) = delete;

    // Serves as camera `serial` on `address`. False with a message when the camera does not
    // start (the address is no local interface's, or its port is taken).
    bool Start(const std::string& address, const std::string& serial, std::string& error);
    // Stops serving; a camera that does not serve does nothing.
    void Stop();

    // The ID under which Aravis lists the camera ("Aravis-Fake-ZB01"); Aravis opens it by that
    // or by its address.
    std::string DeviceId() const { return "Aravis-Fake-" + m_serial; }
    long FramesDrawn() const { return m_frames.load(); }

    // Called by the fake camera for each frame (with the buffer's image region and format).
    void Draw(void* buffer, unsigned exposureUs, unsigned gain, std::uint32_t pixelFormat);

private:
    struct Served;
    CameraSensor& m_sensor;
    Exposure m_exposure;
    std::string m_serial;
    std::unique_ptr<Served> m_served;
    std::atomic<long> m_frames{0};
};

// The exposure of the bench's camera on the bench's time: the frame waits its exposure out on the
// camera's thread (divided by `timeScale`, and at most 0.2 s, so that the camera still answers
// its control channel), `account` books it in the hardware's seconds, and the frame shows the
// stage where `stageAt` (mm at a time of `clock`) had it at the exposure's middle. The frame's
// time stamp is the exposure's start on `clock`.
BenchGigeCamera::Exposure BenchExposure(const BenchClock& clock, double timeScale,
                                        BusyAccount& account,
                                        std::function<double(double)> stageAt);

} // namespace zel
