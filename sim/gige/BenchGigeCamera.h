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

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace zel {

class BenchGigeCamera {
public:
    // Told of each exposure (µs) as the frame is drawn: it takes the exposure's time and answers
    // where the stage stood during it (mm). Called on the camera's thread.
    using Exposure = std::function<double(double exposureUs)>;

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

} // namespace zel
