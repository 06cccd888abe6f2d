// The bench's camera read back over GigE Vision on loopback, with Aravis as a client would use
// it: discovery, Mono16, a software trigger per frame on one persistent stream, and the packet
// socket off (as root Aravis would take one, which receives nothing on the loopback). The test
// runs in a network namespace of its own where it can, so that its camera does not meet another
// test's on 127.0.0.1.
#include "sim/gige/BenchGigeCamera.h"
#include "instruments/camera/AravisCamera.h"
#include "record/ImageWidths.h"
#include "sim/bench/BenchSettings.h"
#include "sim/camera/CameraSensor.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace zel {
namespace {

// A network namespace of this process's own with its loopback up; false when the system does
// not give one (the shared loopback serves then).
bool OwnLoopback()
{
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

std::vector<std::uint16_t> Counts(ArvBuffer* buffer)
{
    std::size_t size = 0;
    const auto* data = static_cast<const std::uint8_t*>(arv_buffer_get_data(buffer, &size));
    std::vector<std::uint16_t> counts(size / 2);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        counts[k] = static_cast<std::uint16_t>(data[2 * k] | data[2 * k + 1] << 8);
    }
    return counts;
}

ImageWidthsResult Widths(std::span<const std::uint16_t> counts, int width, int height)
{
    ImageFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixelUm = 5.5;
    frame.pixels = counts;
    frame.fullScale = 4095;
    return IsoImageWidths(frame);
}

// The frame read back, of `region`, has the widths of the painted spot (from the sensor's
// noise-free frame with the stage at `stageMm`) within `share`.
void ExpectThePaintedWidths(std::span<const std::uint16_t> counts, const CameraSensor& sensor,
                            double stageMm, const SensorRegion& region, double exposureUs,
                            double share)
{
    const ImageWidthsResult read = Widths(counts, region.width, region.height);
    ASSERT_TRUE(read.ok) << read.refusal;
    const std::vector<double> expected = sensor.ExpectedCounts(stageMm, region, exposureUs, 0);
    ImageFrame clean;
    clean.width = region.width;
    clean.height = region.height;
    clean.pixelUm = 5.5;
    clean.pixels = std::span<const double>(expected);
    const ImageWidthsResult truth = IsoImageWidths(clean);
    ASSERT_TRUE(truth.ok) << truth.refusal;
    EXPECT_NEAR(read.diameterXUm, truth.diameterXUm, share * truth.diameterXUm);
    EXPECT_NEAR(read.diameterYUm, truth.diameterYUm, share * truth.diameterYUm);
}

TEST(BenchGigeCamera, TriggeredFramesOverLoopbackShowTheBeamWhereTheStageStands)
{
    const bool own = OwnLoopback();
    std::printf("network namespace of its own: %s\n", own ? "yes" : "no (shared loopback)");

    const BeamOptics optics(BenchSettings::DemoOptics());
    // A camera of low read noise (2 electrons) and spots away from the focus, so that one
    // frame's widths come within 0.1 % of the painted ones: their noise scatters them by 0.03 %
    // (at the focus, 38 pixels across, by 0.07 %; with 5 electrons, by about 0.1 %).
    CameraSensorSettings settings;
    settings.readNoiseElectrons = 2.0;
    CameraSensor sensor(optics, settings);
    // The exposure (whole µs, as the camera takes it) that brings the peak to 80 % of full scale.
    const auto exposureAt = [&sensor](double stageMm) {
        const std::vector<double> perUs = sensor.ExpectedCounts(stageMm, sensor.Whole(), 1.0, 0);
        const double rate = *std::max_element(perUs.begin(), perUs.end()) - 40.0;
        return std::round(0.8 * (4095.0 - 40.0) / rate);
    };
    // Each exposure finds the stage where the test has put it.
    const std::vector<double> stages = {120.0, 240.0, 300.0};
    std::mutex mutex;
    double stageNow = 0.0;
    std::vector<std::pair<double, double>> exposures; // exposure, stage
    BenchGigeCamera camera(sensor, [&](double exposureUs) {
        std::lock_guard lock(mutex);
        exposures.emplace_back(exposureUs, stageNow);
        return BenchGigeCamera::Exposed{stageNow, 0.0};
    });
    std::string error;
    ASSERT_TRUE(camera.Start("127.0.0.1", "ZT01", error)) << error;

    arv_update_device_list();
    bool listed = false;
    for (unsigned i = 0; i < arv_get_n_devices(); ++i) {
        listed = listed || camera.DeviceId() == arv_get_device_id(i);
    }
    EXPECT_TRUE(listed) << camera.DeviceId();

    GError* gerror = nullptr;
    ArvCamera* client = arv_camera_new(camera.DeviceId().c_str(), &gerror);
    ASSERT_NE(client, nullptr) << (gerror ? gerror->message : "");
    gint x = 0, y = 0, width = 0, height = 0;
    arv_camera_get_region(client, &x, &y, &width, &height, nullptr);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 1024);
    // A region about the beam keeps each frame well within the socket buffer (a whole frame is
    // 2.6 MB).
    const SensorRegion region{384, 256, 512, 512};
    arv_camera_set_region(client, region.x, region.y, region.width, region.height, &gerror);
    ASSERT_EQ(gerror, nullptr) << gerror->message;
    arv_camera_set_pixel_format(client, ARV_PIXEL_FORMAT_MONO_16, &gerror);
    ASSERT_EQ(gerror, nullptr) << gerror->message;
    arv_camera_set_trigger(client, "Software", &gerror);
    ASSERT_EQ(gerror, nullptr) << gerror->message;
    arv_gv_device_set_stream_options(ARV_GV_DEVICE(arv_camera_get_device(client)),
                                     ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);

    // Large packets: the loopback loses small ones.
    ArvGvDevice* device = ARV_GV_DEVICE(arv_camera_get_device(client));
    arv_gv_device_set_packet_size_adjustment(device, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
    arv_gv_device_set_packet_size(device, 8192, &gerror);
    ASSERT_EQ(gerror, nullptr) << gerror->message;
    ArvStream* stream = arv_camera_create_stream(client, nullptr, nullptr, &gerror);
    ASSERT_NE(stream, nullptr) << (gerror ? gerror->message : "");
    // The fake camera sends a frame's packets in one burst and never resends one: the socket
    // buffer must hold the whole burst while a busy machine keeps the reader waiting. The
    // automatic buffer is the payload's size, which the packets' own overhead overfills; 4 MB
    // (within the default rmem_max) holds a region's frame several times.
    g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED, "socket-buffer-size",
                 4 << 20, "frame-retention", 500000u, nullptr);
    EXPECT_EQ(arv_gv_device_get_packet_size(device, nullptr), 8192u);
    const std::size_t payload = arv_camera_get_payload(client, nullptr);
    for (int k = 0; k < 3; ++k) {
        arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
    }
    arv_camera_start_acquisition(client, &gerror);
    ASSERT_EQ(gerror, nullptr) << gerror->message;

    int retriggered = 0;
    for (std::size_t k = 0; k < stages.size(); ++k) {
        SCOPED_TRACE(stages[k]);
        {
            std::lock_guard lock(mutex);
            stageNow = stages[k];
        }
        arv_camera_set_exposure_time(client, exposureAt(stages[k]), &gerror);
        ASSERT_EQ(gerror, nullptr) << gerror->message;
        // A frame that lost a packet is never used: it is triggered again, as a client does
        // (the socket buffer takes its size only when the first frame begins, so a loaded
        // machine can lose the first frame's packets).
        ArvBuffer* buffer = nullptr;
        for (int attempt = 0; attempt < 4 && !buffer; ++attempt) {
            arv_camera_software_trigger(client, &gerror);
            ASSERT_EQ(gerror, nullptr) << gerror->message;
            buffer = arv_stream_timeout_pop_buffer(stream, 5000000);
            ASSERT_NE(buffer, nullptr) << "no frame";
            if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS) {
                arv_stream_push_buffer(stream, buffer);
                buffer = nullptr;
                ++retriggered;
            }
        }
        ASSERT_NE(buffer, nullptr) << "four frames in a row lost packets";
        const std::vector<std::uint16_t> counts = Counts(buffer);
        ASSERT_EQ(counts.size(), 512u * 512u);
        ASSERT_EQ(arv_buffer_get_image_x(buffer), region.x);
        ASSERT_EQ(arv_buffer_get_image_y(buffer), region.y);
        ExpectThePaintedWidths(counts, sensor, stages[k], region, exposureAt(stages[k]), 1e-3);
        const ImageWidthsResult read = Widths(counts, region.width, region.height);
        // The beam stands at the sensor's centre, which the region shows off its own.
        EXPECT_NEAR(read.area.centreXPx + region.x, 639.5, 0.5);
        EXPECT_NEAR(read.area.centreYPx + region.y, 511.5, 0.5);
        arv_stream_push_buffer(stream, buffer);
    }
    guint64 completed = 0, failures = 0, underruns = 0;
    arv_stream_get_statistics(stream, &completed, &failures, &underruns);
    EXPECT_EQ(completed, stages.size());
    EXPECT_EQ(failures, static_cast<guint64>(retriggered));
    {
        // One frame per trigger, each with the exposure set for its stage.
        std::lock_guard lock(mutex);
        EXPECT_EQ(exposures.size(), stages.size() + retriggered);
        for (const auto& [exposureUs, stageMm] : exposures) {
            EXPECT_EQ(exposureUs, exposureAt(stageMm));
        }
    }
    EXPECT_EQ(camera.FramesDrawn(), static_cast<long>(stages.size()) + retriggered);

    arv_camera_stop_acquisition(client, nullptr);
    g_object_unref(stream);
    g_object_unref(client);
    camera.Stop();
}

// While the stage moves, each frame shows the beam where the stage stood at the middle of the
// frame's exposure, and the frame's own time stamp says when that was on the bench's clock: the
// stage is asked at the stamp plus half the exposure, and the widths read back are those of the
// beam there. Read through the program's own camera link, as a sweep reads it.
TEST(BenchGigeCamera, AMovingStageIsPaintedAtEachFramesMidExposureByTheFramesOwnStamp)
{
    OwnLoopback();
    const BeamOptics optics(BenchSettings::DemoOptics());
    // Low read noise, as above, so that one frame's widths come within 0.3 % of the painted ones.
    CameraSensorSettings settings;
    settings.readNoiseElectrons = 2.0;
    CameraSensor sensor(optics, settings);
    SteadyBenchClock clock;
    BusyAccount account;
    // The stage runs at 20 mm/s from 120 mm towards the focus (near 166 mm).
    const double t0 = clock.Seconds();
    const auto stageAt = [t0](double t) { return 120.0 + 20.0 * (t - t0); };
    std::mutex mutex;
    std::vector<double> asked;
    BenchGigeCamera camera(sensor, BenchExposure(clock, 1.0, account, [&](double t) {
                               std::lock_guard lock(mutex);
                               asked.push_back(t);
                               return stageAt(t);
                           }));
    std::string error;
    ASSERT_TRUE(camera.Start("127.0.0.1", "ZT02", error)) << error;
    std::unique_ptr<CameraDevice> device = OpenAravisCamera(camera.DeviceId());
    ASSERT_NE(device, nullptr);
    const SensorRegion region{384, 256, 512, 512};
    device->SetRegion({region.x, region.y, region.width, region.height});
    device->StartStream();

    // The exposure that brings the peak to 55 % of full scale at 135 mm; the frames take it and
    // 1.2 and 1.4 times it, so that their middles lie apart from their starts by different times.
    const std::vector<double> perUs = sensor.ExpectedCounts(135.0, sensor.Whole(), 1.0, 0);
    const double rate = *std::max_element(perUs.begin(), perUs.end()) - 40.0;
    const double base = std::round(0.55 * (4095.0 - 40.0) / rate);
    double firstMm = 0.0, lastMm = 0.0;
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        device->SetExposureUs(base * (1.0 + 0.2 * (k % 3)));
        CameraFrame frame;
        FrameStatus status = FrameStatus::TimedOut;
        for (int attempt = 0; attempt < 4 && status != FrameStatus::Complete; ++attempt) {
            status = device->TriggerFrame(5000, frame);
        }
        ASSERT_EQ(status, FrameStatus::Complete);
        ASSERT_NE(frame.timestampNs, 0u);
        const double mid =
            static_cast<double>(frame.timestampNs) * 1e-9 + 0.5e-6 * device->ExposureUs();
        {
            std::lock_guard lock(mutex);
            ASSERT_FALSE(asked.empty());
            EXPECT_NEAR(asked.back(), mid, 2e-6);
        }
        ExpectThePaintedWidths(frame.pixels, sensor, stageAt(mid), region, device->ExposureUs(),
                               3e-3);
        (k == 0 ? firstMm : lastMm) = stageAt(mid);
    }
    // The frames saw the stage move (the widths shrink by several per cent over it).
    EXPECT_GT(lastMm - firstMm, 3.0);
    EXPECT_EQ(account.Figures().exposures, camera.FramesDrawn());
    device.reset();
    camera.Stop();
}

} // namespace
} // namespace zel
