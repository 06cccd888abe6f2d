/*
 * Carries out the steps of a beam measurement with a camera, turning images into the widths,
 * centroids and profiles that the document holds per axis. A single measurement goes through
 * MeasureHere, which chooses the sensor region, and MeasureFrames, which sets the exposure,
 * averages frames and fills the live data; sweep frames take the shorter path of TakeSweepFrame.
 * Both leave their image and widths in m_lastImage and m_lastWidths, which the storing code reads
 * straight afterwards, so no other measurement may come in between. A failed step leaves its text
 * in m_reason for the message shown later. BeginIso has to run before the first
 * MeasureIsoLocation, because it resets the lists and the region which that method extends.
 */
#include "sequencing/CameraRunHead.h"

#include "sequencing/IsoRun.h"
#include "sequencing/RunSteps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace zel {

namespace {

// The live buffers of `axis` hold exactly `positions` and `amplitudes`.
void SetLiveProfile(DocumentData& data, std::uint16_t axis, const std::vector<float>& positions,
                    const std::vector<float>& amplitudes)
{
    // The shorter of the two lists sets the sample count, so neither copy reads past its source.
    // An empty profile still gets buffers of one element: the pointers are never null, and the
    // count of 0 says that nothing is in them.
    const std::size_t n = std::min(positions.size(), amplitudes.size());
    data.m_pfProfileData[axis] = std::make_unique<float[]>(std::max<std::size_t>(n, 1));
    data.m_pfProfilePositions[axis] = std::make_unique<float[]>(std::max<std::size_t>(n, 1));
    std::copy_n(amplitudes.begin(), n, data.m_pfProfileData[axis].get());
    std::copy_n(positions.begin(), n, data.m_pfProfilePositions[axis].get());
    data.m_nProfileSamples[axis] = static_cast<std::uint32_t>(n);
}

} // namespace

ImageWidthsResult WidthsOf(const AveragedImage& image, double pixelUm)
{
    ImageFrame frame;
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    frame.pixelUm = pixelUm;
    frame.left = image.left;
    frame.top = image.top;
    frame.sensorWidth = static_cast<int>(image.sensorWidth);
    frame.sensorHeight = static_cast<int>(image.sensorHeight);
    // A view into the image's counts, not a copy; the image has to outlive the call that evaluates
    // the frame.
    frame.pixels = std::span<const double>(image.counts);
    frame.fullScale = image.fullScale;
    return IsoImageWidths(frame);
}

// Cuts one line of pixels through the centroid: axis 0 takes its row, axis 1 its column. Positions
// are micrometres on the sensor, not in the image, so profiles from different regions share one
// origin. The background is subtracted, so amplitudes can be negative.
void ProfileThroughCentroid(const AveragedImage& image, const ImageWidthsResult& widths,
                            double pixelUm, std::uint16_t axis, std::vector<float>& positions,
                            std::vector<float>& amplitudes)
{
    positions.clear();
    amplitudes.clear();
    // The negated comparison also turns away a pitch that is NaN. Past this point both sides are
    // at least 1, which the clamp to size - 1 below relies on.
    if (image.width == 0 || image.height == 0 || !(pixelUm > 0.0)) {
        return;
    }
    // The centroid's pixel in the image, whose first pixel stands at (left, top) on the sensor.
    const auto clampIndex = [](double um, double pitch, std::int32_t first, std::uint32_t size) {
        // With a centroid at 550 um, a pitch of 5.5 um and an image starting at sensor column 80,
        // this gives 100 - 80 = 20. A centroid outside the image is moved to the nearest edge
        // pixel.
        const long i = std::lround(um / pitch) - first;
        return static_cast<std::uint32_t>(std::clamp<long>(i, 0, static_cast<long>(size) - 1));
    };
    const std::uint32_t row = clampIndex(widths.centroidYUm, pixelUm, image.top, image.height);
    const std::uint32_t column = clampIndex(widths.centroidXUm, pixelUm, image.left, image.width);
    const std::uint32_t n = axis == 0 ? image.width : image.height;
    const std::int32_t first = axis == 0 ? image.left : image.top;
    positions.resize(n);
    amplitudes.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Counts are stored row by row: along x the index moves by 1, along y by a whole image
        // width.
        const std::size_t k = axis == 0 ? static_cast<std::size_t>(row) * image.width + i
                                        : static_cast<std::size_t>(i) * image.width + column;
        positions[i] = static_cast<float>((first + static_cast<double>(i)) * pixelUm);
        amplitudes[i] = static_cast<float>(image.counts[k] - widths.background);
    }
}

// Cuts the integration area out of the image, clipped to the pixels the image has. For an image at
// column 100 with width 200 and an area at 80 with width 150, left becomes 0 and right 130, so the
// crop starts at sensor column 100 and is 130 wide. The counts stay as measured, background
// included.
ImageCrop CropOf(const AveragedImage& image, const ImageWidthsResult& widths, float positionMm,
                 double exposureUs)
{
    ImageCrop crop;
    crop.positionMm = positionMm;
    crop.exposureUs = exposureUs;
    crop.frames = image.frames;
    // The area's crop in the image's own pixels (the area and the crop stand in the sensor's).
    const IntegrationArea& a = widths.area;
    const auto w = static_cast<std::int64_t>(image.width);
    const auto h = static_cast<std::int64_t>(image.height);
    const std::int64_t left = std::clamp<std::int64_t>(std::int64_t{a.left} - image.left, 0, w);
    const std::int64_t top = std::clamp<std::int64_t>(std::int64_t{a.top} - image.top, 0, h);
    // The lower bound is left rather than 0, so an area wholly outside the image gives a width of
    // 0 and not a negative one that would turn huge as unsigned.
    const std::int64_t right =
        std::clamp<std::int64_t>(std::int64_t{a.left} - image.left + a.cropWidth, left, w);
    const std::int64_t bottom =
        std::clamp<std::int64_t>(std::int64_t{a.top} - image.top + a.cropHeight, top, h);
    crop.left = static_cast<std::int32_t>(left + image.left);
    crop.top = static_cast<std::int32_t>(top + image.top);
    crop.width = static_cast<std::uint32_t>(right - left);
    crop.height = static_cast<std::uint32_t>(bottom - top);
    crop.counts.reserve(static_cast<std::size_t>(crop.width) * crop.height);
    for (std::int64_t y = top; y < bottom; ++y) {
        for (std::int64_t x = left; x < right; ++x) {
            crop.counts.push_back(
                static_cast<float>(image.counts[static_cast<std::size_t>(y * w + x)]));
        }
    }
    return crop;
}

// A frame count of 0 is raised to 1, so an average has at least one frame to work on.
CameraRunHead::CameraRunHead(CameraHead& camera, std::uint16_t isoFrames)
    : m_camera(camera), m_isoFrames(std::max<std::uint16_t>(1, isoFrames))
{
}

void CameraRunHead::ShowReason(RunContext& run)
{
    run.messages.ShowMessage(m_reason, MB_ICONERROR);
}

BOOL CameraRunHead::Prepare(RunContext& run)
{
    if (!m_camera.Ensure(m_reason)) {
        ShowReason(run);
        return FALSE;
    }
    // Widths and positions are pixel counts times this pitch, so the run is refused here, before
    // anything moves on without a scale. NaN fails the test as well.
    if (!(m_camera.PixelPitchUm() > 0.0)) {
        m_reason = "The camera " + m_camera.Id() +
                   " does not report its pixel size; the machine configuration must give it.";
        ShowReason(run);
        return FALSE;
    }
    return TRUE;
}

void CameraRunHead::CheckBeforeRun(RunContext&) {}

void CameraRunHead::ApplySetup(RunContext&, const MeasurementSetup&) {}

// Centres a region on the area's crop, kRegionGrowth times as long but at least kLeastRegionPixels
// and at most the sensor. Near an edge it is shifted, not shortened: a crop of 200 from 1000 with
// a wanted size of 400 would start at 900, but on a sensor of 1200 it starts at 800. An empty area
// or sensor gives the empty region, which stands for the whole sensor.
CameraRegion RegionAround(const IntegrationArea& area, const CameraRegion& sensor)
{
    const auto side = [](int from, int length, int sensorLength) {
        const double middle = from + 0.5 * length;
        const double wanted = std::max(kRegionGrowth * length, double{kLeastRegionPixels});
        const int size = std::min(sensorLength, static_cast<int>(std::ceil(wanted)));
        const int start = static_cast<int>(std::floor(middle - 0.5 * size));
        return std::pair{std::clamp(start, 0, sensorLength - size), size};
    };
    if (area.cropWidth <= 0 || area.cropHeight <= 0 || sensor.width <= 0 || sensor.height <= 0) {
        return {};
    }
    const auto [x, width] = side(area.left, area.cropWidth, sensor.width);
    const auto [y, height] = side(area.top, area.cropHeight, sensor.height);
    return {x, y, width, height};
}

// Keeps the current region as long as it still suits the beam on both sides, so that small changes
// between locations do not set the camera up anew. One side that no longer fits replaces the whole
// region.
CameraRegion NextRegion(const CameraRegion& current, const IntegrationArea& area,
                        const CameraRegion& sensor)
{
    const CameraRegion wanted = RegionAround(area, sensor);
    if (current.width <= 0 || current.height <= 0 || wanted.width <= 0) {
        return wanted;
    }
    // Along one side: the area's crop with its margin inside the region, and the region not
    // too large for the crop.
    const auto keeps = [](int start, int size, int from, int length, int wantedSize) {
        // The band to keep free is kRegionKeepMargin times the crop, centred on it. That factor
        // has to stay below kRegionGrowth, or a freshly chosen region could fail its own test at
        // the next location.
        const double middle = from + 0.5 * length, half = 0.5 * kRegionKeepMargin * length;
        return start <= middle - half && middle + half <= start + size &&
               size <= kRegionKeepLargest * wantedSize;
    };
    if (keeps(current.x, current.width, area.left, area.cropWidth, wanted.width) &&
        keeps(current.y, current.height, area.top, area.cropHeight, wanted.height)) {
        return current;
    }
    return wanted;
}

// Measures in the remembered region when followBeam is set, otherwise on the whole sensor, and
// tries once more on the whole sensor if the region gave no result. An empty m_beamRegion means
// the whole sensor too, so the first location of a run starts there.
bool CameraRunHead::MeasureHere(RunContext& run, std::uint16_t frames, double exposureUs,
                                bool followBeam)
{
    if (!m_camera.SetRegion(followBeam ? m_beamRegion : CameraRegion{}, m_reason)) {
        return false;
    }
    bool measured = MeasureFrames(run, frames, exposureUs);
    // A retry makes sense only when a region was in force and frames did arrive; missing frames
    // would not be cured by a larger image.
    if (!measured && m_camera.InRegion() && !m_camera.FramesFailed()) {
        // The beam may have grown or moved out of the region, which then hides what the widths
        // need: the whole sensor decides, the window verdict with it.
        if (!m_camera.SetRegion({}, m_reason)) {
            return false;
        }
        measured = MeasureFrames(run, frames, exposureUs);
    }
    if (followBeam) {
        const CameraRegion sensor =
            m_camera.Device() ? m_camera.Device()->SensorSize() : CameraRegion{};
        // The region the image came from (the whole sensor after a retry, or one the camera
        // widened to its steps) is the one to keep or leave.
        const CameraRegion held{m_lastImage.left, m_lastImage.top,
                                static_cast<std::int32_t>(m_lastImage.width),
                                static_cast<std::int32_t>(m_lastImage.height)};
        // After a failure the region is forgotten, so the next location looks for the beam on the
        // whole sensor.
        m_beamRegion = measured ? NextRegion(held, m_lastWidths.area, sensor) : CameraRegion{};
    }
    return measured;
}

// A positive exposure is set and used as it is; 0 lets FindExposure search for one. The live
// profiles, widths and centroid are written before the widths are judged, so a refused image also
// reaches the display, with widths of 0.
bool CameraRunHead::MeasureFrames(RunContext& run, std::uint16_t frames, double exposureUs)
{
    CameraFrame first;
    if (exposureUs > 0.0) {
        if (CameraDevice* device = m_camera.Device()) {
            try {
                device->SetExposureUs(exposureUs);
            } catch (const CameraLost& error) {
                m_reason = "The camera " + m_camera.Id() + " was lost: " + error.what();
                return false;
            }
        }
        if (!m_camera.Acquire(first, m_reason)) {
            return false;
        }
    } else if (!m_camera.FindExposure(0.0, first, m_reason)) {
        return false;
    }
    if (!m_camera.AcquireAverage(frames, &first, m_lastImage, m_reason)) {
        return false;
    }
    const double pitch = m_camera.PixelPitchUm();
    m_lastWidths = WidthsOf(m_lastImage, pitch);
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        std::vector<float> positions, amplitudes;
        ProfileThroughCentroid(m_lastImage, m_lastWidths, pitch, axis, positions, amplitudes);
        SetLiveProfile(run.data, axis, positions, amplitudes);
    }
    run.data.m_fCurrentWidth[0] =
        static_cast<float>(m_lastWidths.ok ? m_lastWidths.diameterXUm : 0.0);
    run.data.m_fCurrentWidth[1] =
        static_cast<float>(m_lastWidths.ok ? m_lastWidths.diameterYUm : 0.0);
    run.data.m_fCurrentCentroid[0] = static_cast<float>(m_lastWidths.centroidXUm);
    run.data.m_fCurrentCentroid[1] = static_cast<float>(m_lastWidths.centroidYUm);
    // Sent after the live data is complete and before a refusal returns; sent earlier, it would
    // announce the previous measurement's values.
    SendHint(run, HINT_NEW_PROFILES);
    if (!m_lastWidths.ok) {
        m_reason = "The camera's image gives no widths: " + m_lastWidths.refusal + ".";
        return false;
    }
    return true;
}

// Only switches the timer; the images themselves are taken in AcquisitionTick.
BOOL CameraRunHead::SetAcquisition(RunContext& run, BOOL on)
{
    return run.connection.SetTimerAcquisition(on);
}

BOOL CameraRunHead::AcquisitionTick(RunContext& run)
{
    if (!m_camera.IsOpen() && !m_camera.Ensure(m_reason)) {
        return FALSE;
    }
    // A refused image still shows; only a camera that gives no frame stops the live view.
    MeasureHere(run, 1, 0.0);
    return m_camera.IsOpen() ? TRUE : FALSE;
}

// Ends once an exposure is found on the whole sensor and computes no widths, so success does not
// yet promise that a width can be read.
BOOL CameraRunHead::FindBeam(RunContext& run)
{
    CameraFrame frame;
    if (!m_camera.SetRegion({}, m_reason) || !m_camera.FindExposure(0.0, frame, m_reason)) {
        ShowReason(run);
        return FALSE;
    }
    return TRUE;
}

// Averages count single-frame readings for axis 0, 1, or both when axis is 2; no other value is
// allowed, because axis also indexes widths. Readings of 100, 102 and 104 give 102. A count of 0
// gives 0 and therefore FALSE.
BOOL CameraRunHead::AverageWidths(RunContext& run, int axis, std::uint16_t count, float widths[2])
{
    ReadingSpread spread[2];
    float sum[2] = {0.0f, 0.0f};
    // Read once before the loop, so the readings share one exposure and their spread is not mixed
    // with changes of it. Without a device it is 0, which makes MeasureFrames search.
    const double exposure = m_camera.Device() ? m_camera.Device()->ExposureUs() : 0.0;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (!MeasureHere(run, 1, exposure)) {
            // Leaving here touches neither widths nor the pooled noise, so a broken series adds
            // nothing to m_readingNoise.
            return FALSE;
        }
        for (int a = 0; a < 2; ++a) {
            sum[a] += run.data.m_fCurrentWidth[a];
            spread[a].Add(run.data.m_fCurrentWidth[a]);
        }
    }
    for (int a = 0; a < 2; ++a) {
        if (axis == 2 || axis == a) {
            widths[a] = sum[a] / static_cast<float>(std::max<std::uint16_t>(count, 1));
            spread[a].PoolInto(run.data.m_readingNoise[a]);
        }
    }
    return (axis == 2 ? widths[0] > 0.0f && widths[1] > 0.0f : widths[axis] > 0.0f) ? TRUE : FALSE;
}

bool CameraRunHead::ReadWaistWidth(RunContext& run, std::uint16_t axis)
{
    // Cleared first because a measurement can fail before MeasureFrames writes a width; the
    // previous reading would otherwise remain as if it were this one.
    run.data.m_fCurrentWidth[axis] = 0.0f;
    return MeasureHere(run, m_isoFrames, 0.0) && run.data.m_fCurrentWidth[axis] > 0.0f;
}

// Gain and filter are stored as 0, since this head sets neither when it measures; the sampling
// resolution is the pixel pitch.
void CameraRunHead::StoreWaistSettings(RunContext& run, std::uint16_t axis)
{
    CParameters& p = run.data.m_params;
    p.m_wGain[axis] = 0;
    p.m_fFilter[axis] = 0.0f;
    p.m_fSamplingResolution = static_cast<float>(m_camera.PixelPitchUm());
}

void CameraRunHead::ReportNoWidth(RunContext& run, float mm)
{
    char text[64];
    std::snprintf(text, sizeof text, "No beam width was read at %.6g mm.\n",
                  static_cast<double>(mm));
    run.messages.ShowMessage(text + m_reason, MB_ICONERROR);
}

// Resets what the locations of a run will fill. With usePrevious the stored settings stay and the
// earlier exposures are taken over, provided the stored crops belong to these parameters;
// otherwise the exposure list stays empty and the locations find their own.
void CameraRunHead::BeginIso(RunContext& run, bool usePrevious)
{
    CParameters& p = run.data.m_params;
    m_previousExposuresUs.clear();
    if (!usePrevious) {
        p.m_lstSettings.clear();
    } else if (CropsBelongTo(p, run.data.m_imageCrops)) {
        // The exposures have to be copied out here, because m_imageCrops is replaced further down
        // and its locations are lost with it.
        for (const ImageCrop& crop : run.data.m_imageCrops.locations) {
            m_previousExposuresUs.push_back(crop.exposureUs);
        }
    }
    const CameraRegion sensor =
        m_camera.Device() ? m_camera.Device()->SensorSize() : CameraRegion{};
    run.data.m_imageCrops = {static_cast<float>(m_camera.PixelPitchUm()),
                             static_cast<std::uint32_t>(std::max(sensor.width, 0)),
                             static_cast<std::uint32_t>(std::max(sensor.height, 0)),
                             0,
                             {}};
    m_camera.ResetAccount();
    m_beamRegion = {};
}

// Measures location i following the beam and then appends its results to the document's lists.
// Nothing is appended in this method before the measurement has succeeded, so a failed location
// leaves no half-written entry. m_lstPosition must already hold entry i.
RunHead::Location CameraRunHead::MeasureIsoLocation(RunContext& run, std::uint16_t i,
                                                    std::uint16_t n, bool usePrevious)
{
    CParameters& p = run.data.m_params;
    // A location without a stored exposure finds its own.
    const bool reuse = usePrevious && i < m_previousExposuresUs.size();
    if (!MeasureHere(run, m_isoFrames, reuse ? m_previousExposuresUs[i] : 0.0, true)) {
        char text[64];
        // Locations count from 0 in the code and from 1 in the message: i = 2 reads as "Location
        // 3".
        std::snprintf(text, sizeof text, "Location %d could not be measured.\n", i + 1);
        FailLocation(run, text + m_reason, i, n);
        return Location::failed;
    }
    LocationProfiles kept;
    kept.positionMm = p.m_lstPosition[i];
    const double pitch = m_camera.PixelPitchUm();
    for (std::uint16_t axis = 0; axis < 2; ++axis) {
        CopyLiveProfile(run.data, axis);
        StoreAxisResult(run, axis, FALSE);
        // True when the integration area is not on the sensor as a whole, so the entry marks the
        // location for both axes alike.
        run.data.m_isoWingsReach[axis].push_back(!m_lastWidths.area.onSensor);
        StoredAxisProfile& a = kept.axis[axis];
        a.gain = 0;
        a.filter = 0.0f;
        // Holds the number of averaged frames, capped because the field has 16 signed bits: 40000
        // frames are stored as 32767 instead of wrapping to a negative number.
        a.revolutions =
            static_cast<std::int16_t>(std::min<std::uint32_t>(m_lastImage.frames, 32767));
        a.samplingResolutionUm = static_cast<float>(pitch);
        a.profilerWidthUm = run.data.m_fCurrentWidth[axis];
        ProfileThroughCentroid(m_lastImage, m_lastWidths, pitch, axis, a.positions, a.amplitudes);
    }
    run.data.m_profileCompanion.locations.push_back(std::move(kept));
    run.data.m_imageCrops.fullScale = m_lastImage.fullScale;
    // The exposure kept with the crop is what BeginIso hands back to this location when a later
    // run reuses the previous settings.
    run.data.m_imageCrops.locations.push_back(
        CropOf(m_lastImage, m_lastWidths, p.m_lstPosition[i],
               m_camera.Device() ? m_camera.Device()->ExposureUs() : 0.0));
    // Only a fresh run adds an entry, matching BeginIso, which cleared the list only then;
    // appending in a reused run would double the list.
    if (!usePrevious) {
        ScanHeadSettings setting{};
        setting.fSamplingResolution = static_cast<float>(pitch);
        p.m_lstSettings.push_back(setting);
    }
    return Location::measured;
}

// Finds an exposure with one measurement on the whole sensor, then times a few sweep frames to
// learn the rate. On failure framesPerSecond stays 0.
BOOL CameraRunHead::BeginFrameSweep(RunContext& run, ScanHeadSettings& setting,
                                    double& framesPerSecond)
{
    framesPerSecond = 0.0;
    if (!MeasureHere(run, 1, 0.0)) {
        ShowReason(run);
        return FALSE;
    }
    setting = {};
    setting.fSamplingResolution = static_cast<float>(m_camera.PixelPitchUm());
    // The rate of frames taken and measured as the sweep takes them, at the start's exposure
    // (the beam is widest at the ends of the range: its exposures are the longest there).
    constexpr int kRateFrames = 5;
    const std::uint64_t start = run.clock.TickCount();
    SweepFrame frame;
    for (int i = 0; i < kRateFrames; ++i) {
        if (!TakeSweepFrame(run, frame)) {
            ShowReason(run);
            return FALSE;
        }
    }
    // At least 1 ms, so a coarse clock cannot cause a division by zero. Five frames in 250 ms give
    // 20 frames per second; the time includes the evaluation of the widths, and frames that gave
    // none count too.
    const auto elapsedMs = std::max<std::uint64_t>(run.clock.TickCount() - start, 1);
    framesPerSecond = kRateFrames * 1000.0 / static_cast<double>(elapsedMs);
    return TRUE;
}

// Takes one frame in whatever region is in force, with no retry on the whole sensor. The result
// tells whether the camera delivered; whether the frame gave widths is told by out.widths, so a
// refused image does not end the sweep.
bool CameraRunHead::TakeSweepFrame(RunContext& run, SweepFrame& out)
{
    out = {};
    // Read before the frame is requested, in seconds of the run's clock. The camera's own stamp is
    // kept separately in stampNs, and the two must not be compared directly.
    out.triggeredS = static_cast<double>(run.clock.TickCount()) / 1000.0;
    CameraFrame frame;
    if (!m_camera.Acquire(frame, m_reason)) {
        return false;
    }
    out.stampNs = frame.timestampNs;
    out.exposureUs = frame.exposureUs;
    if (!m_camera.AcquireAverage(1, &frame, m_lastImage, m_reason)) {
        return false;
    }
    m_lastWidths = WidthsOf(m_lastImage, m_camera.PixelPitchUm());
    if (m_lastWidths.ok) {
        out.widths = true;
        out.widthUm[0] = static_cast<float>(m_lastWidths.diameterXUm);
        out.widthUm[1] = static_cast<float>(m_lastWidths.diameterYUm);
    } else {
        m_reason = "The camera's image gives no widths: " + m_lastWidths.refusal + ".";
    }
    // The beam narrows towards the waist and widens beyond it: a peak that left the range sets
    // the next frame's exposure (a saturated frame gave no widths, the next one will).
    const FramePeak peak = PeakOf(frame);
    // The brightest value as a share of full scale: a peak of 1000 at a full scale of 4000 is
    // 0.25. The lower limit of 1 avoids a division by zero.
    const double share = peak.peak / std::max<std::uint32_t>(frame.fullScale, 1);
    if (share < kPeakLowest || share > kPeakHighest) {
        try {
            CameraDevice& device = *m_camera.Device();
            double lowest = 0.0, highest = 0.0;
            device.ExposureBoundsUs(lowest, highest);
            // Computed from the exposure this frame was taken with and clamped to the camera's
            // bounds: a wish for 15000 us under a limit of 10000 becomes 10000. out.exposureUs
            // keeps the value that belongs to this frame.
            device.SetExposureUs(std::clamp(NextExposureUs(peak, frame.fullScale, frame.exposureUs),
                                            lowest, highest));
        } catch (const CameraLost& error) {
            m_reason = "The camera " + m_camera.Id() + " was lost: " + error.what();
            return false;
        }
    }
    return true;
}

void CameraRunHead::StopAcquisition(RunContext&)
{
    // The whole sensor again for whatever reads the camera next.
    if (m_camera.InRegion()) {
        // The text of a failure goes into a local string, so m_reason still holds what an earlier
        // step reported.
        std::string ignored;
        m_camera.SetRegion({}, ignored);
    }
}

// Records the sensor's full size in micrometres, not the region's: 2000 pixels at 5.5 um make
// 11000. Without a device both sides are 0.
void CameraRunHead::KeepWindow(RunContext& run)
{
    const double pitch = m_camera.PixelPitchUm();
    const CameraRegion sensor =
        m_camera.Device() ? m_camera.Device()->SensorSize() : CameraRegion{};
    run.data.m_fHeadWindowUm[0] = static_cast<float>(sensor.width * pitch);
    run.data.m_fHeadWindowUm[1] = static_cast<float>(sensor.height * pitch);
    // Ties the window to the measurement through its date, so m_dtMeasurement has to be set before
    // this call.
    run.data.m_dHeadWindowStamp = run.data.m_params.m_dtMeasurement.m_dt;
}

} // namespace zel
