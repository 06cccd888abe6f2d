/*
 * Puts a bench camera on the network through Aravis's fake camera and fills its frames from the
 * sensor model. Start opens the server, sets its image size and registers a callback that leads
 * back to Draw. Draw first asks the exposure function where the stage stood, which may sleep, and
 * then stamps and renders the frame. BenchExposure builds such a function, so that stage position,
 * time stamp and booked time come from one reading of the clock.
 */
#include "sim/gige/BenchGigeCamera.h"

#include <arv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <thread>

namespace zel {

// Owns the reference to `gv`; `fake` belongs to `gv` and is not released on its own.
struct BenchGigeCamera::Served {
    ArvGvFakeCamera* gv = nullptr;
    ArvFakeCamera* fake = nullptr;
    ~Served()
    {
        if (gv) {
            g_object_unref(gv);
        }
    }
};

namespace {

// The fake camera looks for a software trigger once per period of its trigger frequency (25 Hz
// unless told): a trigger would wait up to 40 ms for its exposure to begin, where a real camera
// begins within microseconds. A millisecond's wait at most.
constexpr double kTriggerPollHz = 1000.0;

void FillPattern(ArvBuffer* buffer, void* data, guint32 exposureUs, guint32 gain,
                 ArvPixelFormat format)
{
    static_cast<BenchGigeCamera*>(data)->Draw(buffer, exposureUs, gain,
                                              static_cast<std::uint32_t>(format));
}

} // namespace

BenchGigeCamera::BenchGigeCamera(CameraSensor& sensor, Exposure exposure)
    : m_sensor(sensor), m_exposure(std::move(exposure))
{
}

BenchGigeCamera::~BenchGigeCamera()
{
    // The fill callback holds a bare pointer to this object, so the server goes while the members
    // that Draw uses still exist.
    Stop();
}

bool BenchGigeCamera::Start(const std::string& address, const std::string& serial,
                            std::string& error)
{
    // An earlier server is released first, since it would still hold the port when the same
    // address is asked for again.
    Stop();
    m_serial = serial;
    auto served = std::make_unique<Served>();
    served->gv = arv_gv_fake_camera_new(address.c_str(), serial.c_str());
    // Aravis can hand back an object whose server did not start, so the pointer alone proves
    // nothing. On failure `served` drops its reference as it leaves scope and m_served stays null.
    if (!served->gv || !arv_gv_fake_camera_is_running(served->gv)) {
        error = "the camera cannot serve on " + address +
                " (not an address of a local interface, or its GigE Vision port is taken)";
        return false;
    }
    served->fake = arv_gv_fake_camera_get_fake_camera(served->gv);
    const CameraSensorSettings& s = m_sensor.Settings();
    const auto w = static_cast<guint32>(s.width), h = static_cast<guint32>(s.height);
    arv_fake_camera_write_register(served->fake, ARV_FAKE_CAMERA_REGISTER_SENSOR_WIDTH, w);
    arv_fake_camera_write_register(served->fake, ARV_FAKE_CAMERA_REGISTER_SENSOR_HEIGHT, h);
    // The region starts as the full sensor; Draw reads the region anew from the buffer of the
    // frame.
    arv_fake_camera_write_register(served->fake, ARV_FAKE_CAMERA_REGISTER_WIDTH, w);
    arv_fake_camera_write_register(served->fake, ARV_FAKE_CAMERA_REGISTER_HEIGHT, h);
    arv_fake_camera_write_register(served->fake, ARV_FAKE_CAMERA_REGISTER_X_OFFSET, 0);
    arv_fake_camera_write_register(served->fake, ARV_FAKE_CAMERA_REGISTER_Y_OFFSET, 0);
    arv_fake_camera_set_fill_pattern(served->fake, FillPattern, this);
    arv_fake_camera_set_trigger_frequency(served->fake, kTriggerPollHz);
    // The callback is registered before this assignment; a frame drawn in between finds m_served
    // null and Draw leaves it.
    m_served = std::move(served);
    return true;
}

void BenchGigeCamera::Stop()
{
    m_served.reset();
}

void BenchGigeCamera::Draw(void* opaque, unsigned exposureUs, unsigned gain,
                           std::uint32_t pixelFormat)
{
    auto* buffer = static_cast<ArvBuffer*>(opaque);
    if (!m_served) {
        return;
    }
    // The buffer's own size reads 0 while the fake camera fills it: the payload is the size.
    const std::size_t size = arv_fake_camera_get_payload(m_served->fake);
    std::size_t ignored = 0;
    auto* data =
        static_cast<std::uint8_t*>(const_cast<void*>(arv_buffer_get_data(buffer, &ignored)));
    if (!data || size == 0) {
        return;
    }
    gint x = 0, y = 0, width = 0, height = 0;
    arv_buffer_get_image_region(buffer, &x, &y, &width, &height);
    const CameraSensorSettings& s = m_sensor.Settings();
    // The origin is clamped before the size, which depends on it: on a sensor 1000 wide, x = 900
    // with width 200 becomes width 100. The sensor must be at least one pixel each way, or the
    // clamp's bounds cross.
    SensorRegion region{std::clamp(x, 0, s.width - 1), std::clamp(y, 0, s.height - 1), width,
                        height};
    region.width = std::clamp(region.width, 0, s.width - region.x);
    region.height = std::clamp(region.height, 0, s.height - region.y);
    // Without an exposure function the stage stands at 0 and startS is 0, so the stamp below is
    // left alone.
    const Exposed exposed = m_exposure ? m_exposure(exposureUs) : Exposed{};
    if (exposed.startS > 0.0) {
        // The fake camera stamped the frame with the wall clock; a client places the frame by
        // its stamp, which must be on the clock that moves the stage.
        arv_buffer_set_timestamp(buffer, static_cast<guint64>(std::llround(exposed.startS * 1e9)));
    }
    // Clears the whole payload, so that bytes which Render may not reach hold no old data.
    std::memset(data, 0, size);
    const CameraPixelFormat format = pixelFormat == ARV_PIXEL_FORMAT_MONO_16
                                         ? CameraPixelFormat::mono16
                                         : CameraPixelFormat::mono8;
    m_sensor.Render(exposed.stageMm, region, exposureUs, static_cast<double>(gain), format,
                    std::span<std::uint8_t>(data, size));
    ++m_frames;
}

BenchGigeCamera::Exposure BenchExposure(const BenchClock& clock, double timeScale,
                                        BusyAccount& account, std::function<double(double)> stageAt)
{
    // The clock and the account are captured by reference and must outlive the returned function;
    // `stageAt` is moved into it.
    return [&clock, timeScale, &account, stageAt = std::move(stageAt)](double exposureUs) {
        const double start = clock.Seconds(), seconds = exposureUs * 1e-6;
        // At timeScale 10 an exposure of 10000 µs sleeps 1 ms, is booked as 0.01 s, and shows the
        // stage 0.5 ms after `start`. The cap shortens only the sleep, not the booked time or the
        // middle. timeScale must be above 0.
        const double wait = std::min(seconds / timeScale, 0.2);
        if (wait > 0.0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
        account.Add(BusyAccount::Kind::exposure, start * timeScale, start * timeScale + seconds);
        return BenchGigeCamera::Exposed{stageAt(start + 0.5 * seconds / timeScale), start};
    };
}

} // namespace zel
