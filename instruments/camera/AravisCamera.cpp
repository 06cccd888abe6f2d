/*
 * Drives one camera through Aravis behind the CameraDevice interface. Opening it picks the pixel
 * format, puts the region back to the whole sensor and selects continuous acquisition with a
 * software trigger. StartStream then queues the buffers, and TriggerFrame drains old frames, fires
 * the trigger, waits, and copies the result into a CameraFrame. Errors handed to Check become
 * CameraLost, while a lost control connection sets a flag that is tested before and after the
 * wait. The packet counts carry over from one stream to the next, so they cover the whole time the
 * camera is open.
 */
#include "instruments/camera/AravisCamera.h"

#include <arv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace zel {

namespace {

// Packets at least this large: smaller ones over loopback lose frames.
constexpr gint kLeastPacketBytes = 8192;
// The buffers circulate: Aravis fills one, the reader pops it and has to push it back, or the
// stream runs out of room for new frames.
constexpr int kStreamBuffers = 4;
// In microseconds: the frame dropped at the start of a stream is awaited for at most 2 s.
constexpr guint64 kWarmUpUs = 2000000;

// Raises CameraLost with `doing` and the error's text when `error` is set.
void Check(GError* error, const char* doing)
{
    // Returning means `error` is still null, which GLib requires before the next call; that is why
    // callers can reuse one variable through a chain of calls.
    if (!error) {
        return;
    }
    std::string text = std::string(doing) + ": " + error->message;
    g_error_free(error);
    throw CameraLost(text);
}

// A monotonic host time, for measuring intervals only: it has no relation to the wall clock, and
// the camera's own time stamps count from another origin.
std::uint64_t SteadyNs()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Holds one reference to the ArvCamera and at most one stream. A non-null m_stream stands for an
// open stream, and StartStream, StopStream and SetRegion branch on it. Only m_lost is atomic; the
// other members have no lock, so calls on one object must not overlap.
class AravisCamera final : public CameraDevice {
public:
    AravisCamera(ArvCamera* camera, std::string id) : m_camera(camera), m_id(std::move(id))
    {
        // Connected before SetUp, so that control lost during the setup is noted too.
        m_controlLost = g_signal_connect(arv_camera_get_device(m_camera), "control-lost",
                                         G_CALLBACK(&AravisCamera::OnControlLost), this);
        SetUp();
    }
    // The order matters: stopping the stream still needs the camera, and the handler holds a
    // pointer to this object, so it has to be disconnected before the reference is given up.
    ~AravisCamera() override
    {
        StopStream();
        g_signal_handler_disconnect(arv_camera_get_device(m_camera), m_controlLost);
        g_object_unref(m_camera);
    }
    AravisCamera(const AravisCamera&) = delete;
    AravisCamera& operator=(const AravisCamera&) = delete;

    std::string Id() const override { return m_id; }
    std::string PixelFormat() const override { return m_format; }
    double PixelPitchUm() const override { return m_pitchUm; }
    CameraRegion SensorSize() const override { return m_sensor; }

    void SetExposureUs(double us) override
    {
        GError* error = nullptr;
        arv_camera_set_exposure_time(m_camera, us, &error);
        Check(error, "Setting the exposure");
        // The camera may round the value it was given, so it is read back. ExposureUs() then
        // answers from this copy without asking the camera.
        m_exposureUs = ReadExposure();
    }
    double ExposureUs() const override { return m_exposureUs; }
    void ExposureBoundsUs(double& lowest, double& highest) const override
    {
        GError* error = nullptr;
        arv_camera_get_exposure_time_bounds(m_camera, &lowest, &highest, &error);
        Check(error, "Reading the exposure's bounds");
    }
    void SetGain(double gain) override
    {
        GError* error = nullptr;
        arv_camera_set_gain(m_camera, gain, &error);
        Check(error, "Setting the gain");
    }
    double Gain() const override
    {
        GError* error = nullptr;
        const double gain = arv_camera_get_gain(m_camera, &error);
        Check(error, "Reading the gain");
        return gain;
    }
    void SetRegion(const CameraRegion& r) override
    {
        ThrowIfLost();
        if (!m_regions) {
            // A camera without offsets gives the whole sensor, as the frames then say.
            return;
        }
        const CameraRegion region = Aligned(r);
        // A camera takes a new region between acquisitions only. The stream and its buffers,
        // sized for the whole sensor, stay: any region fits them, and a stream opened anew would
        // lose its first frame's packets again.
        const bool acquiring = m_stream != nullptr;
        GError* error = nullptr;
        if (acquiring) {
            arv_camera_stop_acquisition(m_camera, &error);
            Check(error, "Stopping the acquisition");
        }
        WriteRegion(region);
        if (acquiring) {
            // Frames exposed with the old region may still be queued. They go back to the stream
            // unread, now that no acquisition is filling buffers.
            while (ArvBuffer* stale = arv_stream_try_pop_buffer(m_stream)) {
                arv_stream_push_buffer(m_stream, stale);
            }
            // The buffers cannot hold the new payload, so the stream is opened anew; StartStream
            // then sizes them to the larger of this payload and the whole sensor's.
            if (Payload() > m_bufferBytes) {
                StopStream();
                StartStream();
            } else {
                arv_camera_start_acquisition(m_camera, &error);
                Check(error, "Starting the acquisition");
            }
        }
    }
    CameraRegion Region() const override
    {
        CameraRegion r;
        GError* error = nullptr;
        arv_camera_get_region(m_camera, &r.x, &r.y, &r.width, &r.height, &error);
        Check(error, "Reading the region");
        return r;
    }

    // Does nothing when a stream is open, which lets TriggerFrame call it each time. Otherwise it
    // opens the stream, enlarges the socket buffer on GigE Vision, queues the buffers, starts the
    // acquisition and spends one warm-up frame.
    void StartStream() override
    {
        if (m_stream) {
            return;
        }
        ThrowIfLost();
        GError* error = nullptr;
        if (arv_camera_is_gv_device(m_camera)) {
            // Run as root, Aravis would read a raw packet socket, which sees nothing on loopback.
            arv_camera_gv_set_stream_options(m_camera, ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
        }
        m_stream = arv_camera_create_stream(m_camera, nullptr, nullptr, &error);
        Check(error, "Opening the camera's stream");
        // Buffers (and the socket's room) for the whole sensor, so that a region set later fits.
        const guint payload = static_cast<guint>(std::max<std::uint64_t>(Payload(), m_fullPayload));
        m_bufferBytes = payload;
        if (ARV_IS_GV_STREAM(m_stream)) {
            // A socket buffer of the payload's size overflows on loopback, where each packet
            // costs the kernel about twice its size: room for several frames instead (the kernel
            // caps it at net.core.rmem_max). The stream thread reads it when it starts.
            arv_stream_stop_thread(m_stream, FALSE);
            // A payload of 10,000,000 bytes asks for 4 × 10,000,000 + 1,048,576 = 41,048,576
            // bytes. The product is taken in 64 bits so that it cannot wrap, and the cap of 2^28
            // keeps the result within a gint.
            g_object_set(
                m_stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED, "socket-buffer-size",
                static_cast<gint>(std::min<guint64>(4ull * payload + (1u << 20), 1u << 28)),
                nullptr);
            arv_stream_start_thread(m_stream);
        }
        // Queued before the acquisition starts, so that the first frame finds a buffer. The stream
        // takes ownership of each one pushed.
        for (int i = 0; i < kStreamBuffers; ++i) {
            arv_stream_push_buffer(m_stream, arv_buffer_new(payload, nullptr));
        }
        arv_camera_start_acquisition(m_camera, &error);
        Check(error, "Starting the acquisition");
        if (ARV_IS_GV_STREAM(m_stream)) {
            // The stream sizes its socket buffer when the first frame begins to arrive, too late
            // for that frame's packets: one frame is taken and dropped first.
            arv_camera_software_trigger(m_camera, &error);
            Check(error, "Triggering the camera");
            if (ArvBuffer* first = arv_stream_timeout_pop_buffer(m_stream, kWarmUpUs)) {
                arv_stream_push_buffer(m_stream, first);
            }
            // The packets lost up to here belong to the dropped frame. Keeping their number lets
            // MissingPackets() leave them out.
            m_warmUpMissing = StreamMissing();
        }
    }
    void StopStream() override
    {
        if (!m_stream) {
            return;
        }
        // The error is ignored on purpose: this also runs from the destructor and on a camera that
        // no longer answers, where raising would do harm.
        arv_camera_stop_acquisition(m_camera, nullptr);
        // Has to come before the unref, because the statistics go with the stream. With 5 missing
        // before, 12 in this stream and 3 of those in the warm-up, this stores 14;
        // MissingPackets() still gives 14 once the stream and the warm-up count are gone.
        m_missingBefore = MissingPackets();
        m_warmUpMissing = 0;
        g_object_unref(m_stream);
        m_stream = nullptr;
    }

    // Matches one trigger to one frame: the queue is emptied first, so the next buffer popped is
    // taken as this trigger's. `frame` is filled only when the status is Complete; otherwise it
    // keeps what it held.
    FrameStatus TriggerFrame(std::uint32_t timeoutMs, CameraFrame& frame) override
    {
        StartStream();
        ThrowIfLost();
        // A frame still queued from an earlier trigger would belong to another location.
        while (ArvBuffer* stale = arv_stream_try_pop_buffer(m_stream)) {
            arv_stream_push_buffer(m_stream, stale);
        }
        GError* error = nullptr;
        arv_camera_software_trigger(m_camera, &error);
        Check(error, "Triggering the camera");
        ArvBuffer* buffer =
            arv_stream_timeout_pop_buffer(m_stream, static_cast<guint64>(timeoutMs) * 1000u);
        // The flag may have been set during the wait. Testing it before the null buffer raises
        // CameraLost instead of counting a mere time-out.
        ThrowIfLost();
        if (!buffer) {
            ++m_lostFrames;
            return FrameStatus::TimedOut;
        }
        // Read copies the pixels out, so the buffer can go back right after it; pushed earlier, it
        // could be overwritten while being read.
        const FrameStatus status = Read(buffer, frame);
        arv_stream_push_buffer(m_stream, buffer);
        return status;
    }

    std::uint64_t LostFrames() const override { return m_lostFrames; }
    std::uint64_t MissingPackets() const override
    {
        return m_missingBefore + StreamMissing() - m_warmUpMissing;
    }

private:
    // Aravis may emit the signal on a thread of its own, and an exception must not pass through
    // its C code. So this only sets the flag, and ThrowIfLost raises on the caller's thread.
    static void OnControlLost(ArvDevice*, gpointer self)
    {
        static_cast<AravisCamera*>(self)->m_lost = true;
    }

    // Packets the current stream found missing since it started.
    std::uint64_t StreamMissing() const
    {
        // Stays 0 without a stream and for streams other than GigE Vision, for which these
        // statistics are not read. Packets that were resent are not counted as missing.
        guint64 resent = 0, missing = 0;
        if (m_stream && ARV_IS_GV_STREAM(m_stream)) {
            arv_gv_stream_get_statistics(ARV_GV_STREAM(m_stream), &resent, &missing);
        }
        return missing;
    }

    void ThrowIfLost() const
    {
        // Nothing clears the flag, so a camera that lost control stays lost; a new object has to
        // be opened.
        if (m_lost) {
            throw CameraLost("the camera's control was lost");
        }
    }

    std::uint64_t Payload() const
    {
        GError* error = nullptr;
        const guint payload = arv_camera_get_payload(m_camera, &error);
        Check(error, "Reading the payload size");
        return payload;
    }

    // `r` widened to the camera's steps of offset and size and kept within its bounds.
    CameraRegion Aligned(const CameraRegion& r) const
    {
        GError* error = nullptr;
        // A step of 0 or less would make the divisions below fail, so 1 is the least.
        const auto step = [](gint s) { return std::max(s, 1); };
        const gint sx = step(arv_camera_get_x_offset_increment(m_camera, &error));
        Check(error, "Reading the region's steps");
        const gint sy = step(arv_camera_get_y_offset_increment(m_camera, &error));
        Check(error, "Reading the region's steps");
        const gint sw = step(arv_camera_get_width_increment(m_camera, &error));
        Check(error, "Reading the region's steps");
        const gint sh = step(arv_camera_get_height_increment(m_camera, &error));
        Check(error, "Reading the region's steps");
        gint wMin = 1, wMax = m_sensor.width, hMin = 1, hMax = m_sensor.height;
        arv_camera_get_width_bounds(m_camera, &wMin, &wMax, &error);
        Check(error, "Reading the region's bounds");
        arv_camera_get_height_bounds(m_camera, &hMin, &hMax, &error);
        Check(error, "Reading the region's bounds");
        // While a region is set, the bounds of the size may shrink with its offset: the
        // sensor's size is the largest.
        wMax = std::max(wMax, m_sensor.width);
        hMax = std::max(hMax, m_sensor.height);
        // Works out one axis: the offset is rounded down and the size up, so the result covers the
        // request where the sensor allows. With steps of 16 and 32 on 1024 pixels, 50 to 150
        // becomes offset 48 and size 128. Near the edge, 990 to 1020 first gives offset 976 and
        // size 64, which would end at 1040, so the last line moves the offset back to 960.
        const auto side = [](gint from, gint to, gint offsetStep, gint sizeStep, gint least,
                             gint most, gint& offset, gint& size) {
            offset = std::max(0, from) / offsetStep * offsetStep;
            size = std::max(to - offset, least);
            size = (size + sizeStep - 1) / sizeStep * sizeStep;
            size = std::min(size, most / sizeStep * sizeStep);
            offset = std::min(offset, (most - size) / offsetStep * offsetStep);
        };
        CameraRegion a;
        side(r.x, r.x + r.width, sx, sw, wMin, wMax, a.x, a.width);
        side(r.y, r.y + r.height, sy, sh, hMin, hMax, a.y, a.height);
        return a;
    }

    // The offsets go to 0 first, so that the size may grow to any that fits the sensor.
    void WriteRegion(const CameraRegion& r)
    {
        GError* error = nullptr;
        // The final offsets come last, because the camera limits an offset by the size in force.
        // Going from offset 960 and width 64 to the full 1024 would fail if the width were written
        // while the offset was still 960.
        for (const auto& [feature, value] :
             {std::pair{"OffsetX", 0}, std::pair{"OffsetY", 0}, std::pair{"Width", r.width},
              std::pair{"Height", r.height}, std::pair{"OffsetX", r.x},
              std::pair{"OffsetY", r.y}}) {
            arv_camera_set_integer(m_camera, feature, value, &error);
            Check(error, "Setting the region");
        }
    }

    double ReadExposure() const
    {
        GError* error = nullptr;
        const double us = arv_camera_get_exposure_time(m_camera, &error);
        Check(error, "Reading the exposure");
        return us;
    }

    // Each step relies on those before it: Aligned needs the sensor size, and the full payload is
    // right only once the pixel format is chosen and the region is the whole sensor.
    void SetUp()
    {
        GError* error = nullptr;
        guint n = 0;
        const char** formats =
            arv_camera_dup_available_pixel_formats_as_strings(m_camera, &n, &error);
        Check(error, "Reading the pixel formats");
        std::vector<std::string> offered;
        for (guint i = 0; i < n; ++i) {
            offered.emplace_back(formats[i] ? formats[i] : "");
        }
        // Only the array is freed: the strings belong to Aravis, and `offered` holds copies.
        g_free(formats);
        int bits = 0;
        m_format = DeepestMonoFormat(offered, &bits);
        if (m_format.empty()) {
            throw CameraLost("the camera offers no Mono pixel format");
        }
        // 12 bits give 4095. A format was found, so `bits` lies between 8 and 16 and the shift is
        // in range.
        m_fullScale = (1u << bits) - 1u;
        arv_camera_set_pixel_format_from_string(m_camera, m_format.c_str(), &error);
        Check(error, "Setting the pixel format");
        arv_camera_get_sensor_size(m_camera, &m_sensor.width, &m_sensor.height, &error);
        Check(error, "Reading the sensor size");
        m_regions = arv_camera_is_region_offset_available(m_camera, nullptr) != FALSE;
        if (m_regions) {
            // A region left by an earlier session would hide the rest of the sensor.
            WriteRegion(Aligned(m_sensor));
        }
        m_fullPayload = Payload();
        arv_camera_set_acquisition_mode(m_camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
        Check(error, "Setting continuous acquisition");
        arv_camera_set_trigger(m_camera, "Software", &error);
        Check(error, "Setting the software trigger");
        if (arv_camera_is_gv_device(m_camera)) {
            // Both packet size calls ignore their errors: a link that refuses large packets should
            // still open.
            const guint packet = arv_camera_gv_auto_packet_size(m_camera, nullptr);
            if (packet < static_cast<guint>(kLeastPacketBytes)) {
                arv_camera_gv_set_packet_size(m_camera, kLeastPacketBytes, nullptr);
            }
        }
        ArvDevice* device = arv_camera_get_device(m_camera);
        // The first feature that reads as a positive number wins. If none does, the pitch stays 0,
        // which CameraHead::PixelPitchUm() answers with the configured value.
        for (const char* feature : {"SensorPixelWidth", "PixelPitch", "SensorPixelSize"}) {
            if (arv_device_is_feature_available(device, feature, nullptr)) {
                GError* e = nullptr;
                const double um = arv_device_get_float_feature_value(device, feature, &e);
                if (!e && um > 0.0) {
                    m_pitchUm = um;
                    break;
                }
                if (e) {
                    g_error_free(e);
                }
            }
        }
        m_exposureUs = ReadExposure();
    }

    // Checks the buffer fully before writing to `frame`. An incomplete image is told apart from
    // the other failures, which add to the lost frames and are reported as TimedOut. The exposure
    // is left for CameraHead::Acquire to fill in.
    FrameStatus Read(ArvBuffer* buffer, CameraFrame& frame)
    {
        const ArvBufferStatus status = arv_buffer_get_status(buffer);
        if (status == ARV_BUFFER_STATUS_MISSING_PACKETS) {
            return FrameStatus::MissingPackets;
        }
        if (status != ARV_BUFFER_STATUS_SUCCESS) {
            // Aborted, cleared or too large a payload: no whole frame either.
            ++m_lostFrames;
            return FrameStatus::TimedOut;
        }
        size_t size = 0;
        const auto* data = static_cast<const std::uint8_t*>(arv_buffer_get_data(buffer, &size));
        gint left = 0, top = 0, width = 0, height = 0;
        arv_buffer_get_image_region(buffer, &left, &top, &width, &height);
        const ArvPixelFormat format = arv_buffer_get_image_pixel_format(buffer);
        const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) *
                              static_cast<std::size_t>(std::max(height, 0));
        const std::size_t bytesPerPixel = ARV_PIXEL_FORMAT_BIT_PER_PIXEL(format) > 8 ? 2 : 1;
        // Guards the copies below, which read n × bytesPerPixel bytes: a buffer shorter than its
        // stated image counts as a lost frame.
        if (n == 0 || size < n * bytesPerPixel) {
            ++m_lostFrames;
            return FrameStatus::TimedOut;
        }
        frame.width = static_cast<std::uint32_t>(width);
        frame.height = static_cast<std::uint32_t>(height);
        frame.left = left;
        frame.top = top;
        frame.fullScale = m_fullScale;
        frame.pixels.resize(n);
        if (bytesPerPixel == 1) {
            std::copy_n(data, n, frame.pixels.begin());
        } else {
            // GenICam's Mono formats are little-endian.
            for (std::size_t i = 0; i < n; ++i) {
                // The low byte comes first: the bytes 0x34 0x02 give 0x0234, or 564 counts.
                frame.pixels[i] = static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
            }
        }
        // Stray bits above the format's depth would exceed the full scale, so such counts are cut
        // to it: with Mono12, 4100 becomes 4095.
        for (std::uint16_t& v : frame.pixels) {
            v = static_cast<std::uint16_t>(std::min<std::uint32_t>(v, m_fullScale));
        }
        frame.timestampNs = arv_buffer_get_timestamp(buffer);
        frame.systemTimestampNs = SteadyNs();
        return FrameStatus::Complete;
    }

    ArvCamera* m_camera;
    std::string m_id;
    gulong m_controlLost = 0;
    ArvStream* m_stream = nullptr;
    std::string m_format;
    std::uint32_t m_fullScale = 255;
    double m_pitchUm = 0.0;
    double m_exposureUs = 0.0;
    CameraRegion m_sensor;
    std::atomic<bool> m_lost{false};
    // Kept when the stream stops, so it counts from the open.
    std::uint64_t m_lostFrames = 0;
    bool m_regions = false;
    // The payload of the whole sensor, and the size of the stream's buffers.
    std::uint64_t m_fullPayload = 0;
    std::uint64_t m_bufferBytes = 0;
    // Packets missing from the streams before this one, and from this one's dropped first frame.
    std::uint64_t m_missingBefore = 0;
    std::uint64_t m_warmUpMissing = 0;
};

} // namespace

// Takes names made of "Mono" and a plain number from 8 to 16. From "Mono8", "Mono12Packed" and
// "Mono12" it picks "Mono12" with 12 bits, as the packed one leaves text after its number. On a
// tie the first stays. With no match the name is empty and the bits are 0.
std::string DeepestMonoFormat(const std::vector<std::string>& offered, int* bits)
{
    std::string best;
    int deepest = 0;
    for (const std::string& f : offered) {
        if (f.rfind("Mono", 0) != 0 || f.size() <= 4) {
            continue;
        }
        // "Mono12Packed" and the like need unpacking that the link does not do.
        char* end = nullptr;
        const long depth = std::strtol(f.c_str() + 4, &end, 10);
        if (*end != '\0' || depth < 8 || depth > 16) {
            continue;
        }
        if (depth > deepest) {
            deepest = static_cast<int>(depth);
            best = f;
        }
    }
    if (bits) {
        *bits = deepest;
    }
    return best;
}

std::vector<std::string> DiscoverAravisCameras()
{
    // The count and the IDs come from the list made here; without this call they would show an
    // older search or none.
    arv_update_device_list();
    std::vector<std::string> ids;
    const unsigned n = arv_get_n_devices();
    for (unsigned i = 0; i < n; ++i) {
        if (const char* id = arv_get_device_id(i)) {
            ids.emplace_back(id);
        }
    }
    return ids;
}

std::unique_ptr<CameraDevice> OpenAravisCamera(const std::string& id)
{
    GError* error = nullptr;
    ArvCamera* camera = arv_camera_new(id.c_str(), &error);
    if (!camera) {
        if (error) {
            g_error_free(error);
        }
        return nullptr;
    }
    // From here on the camera answers but may still refuse its setup; that CameraLost passes to
    // the caller, whereas an ID that cannot be opened gives null.
    return std::make_unique<AravisCamera>(camera, id);
}

} // namespace zel
