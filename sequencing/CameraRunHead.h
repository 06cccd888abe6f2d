#pragma once
// The camera as the head of the runs: at each stage position the exposure is brought into range
// from the frames (or an ISO run's earlier exposure reused), one or more frames are averaged,
// and the image's ISO 11146 widths along the stage's X and Y stand where the slit profiler's
// widths stand, with the rows through the centroid as the live X and Y profiles; in the sweep,
// each frame taken on the move is one plane, placed by its own time stamp. A camera
// record is an ordinary record: gain 0 and filter 0 per location, the pixel pitch as the
// sampling resolution; each location's exposure and integration-area crop go to the document's
// image crops, which the profile companion keeps. From one ISO location to the next the camera
// reads only a region about the beam's last integration area (RegionAround): the first
// location, and any image the region does not let the widths judge, is taken from the whole
// sensor, so the window verdict is always the whole sensor's. Images, centroids, profiles and
// crops stand in the sensor's pixels whatever the region.
#include "instruments/camera/CameraHead.h"
#include "record/ImageWidths.h"
#include "sequencing/RunHead.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// The frames averaged per ISO location when the configuration does not say.
inline constexpr std::uint16_t kDefaultCameraIsoFrames = 1;

class CameraRunHead final : public RunHead {
public:
    // `camera` must outlive the head. `isoFrames`: frames averaged per ISO location (≥ 1).
    CameraRunHead(CameraHead& camera, std::uint16_t isoFrames);

    BOOL Prepare(RunContext& run) override;
    void CheckBeforeRun(RunContext& run) override;
    void ApplySetup(RunContext& run, const MeasurementSetup& setup) override;
    BOOL SetAcquisition(RunContext& run, BOOL on) override;
    BOOL AcquisitionTick(RunContext& run) override;
    BOOL FindBeam(RunContext& run) override;
    BOOL AverageWidths(RunContext& run, int axis, std::uint16_t count, float widths[2]) override;
    bool ReadWaistWidth(RunContext& run, std::uint16_t axis) override;
    void StoreWaistSettings(RunContext& run, std::uint16_t axis) override;
    void ReportNoWidth(RunContext& run, float mm) override;
    void BeginIso(RunContext& run, bool usePrevious) override;
    Location MeasureIsoLocation(RunContext& run, std::uint16_t index, std::uint16_t total,
                                bool usePrevious) override;
    void StopAcquisition(RunContext& run) override;
    void KeepWindow(RunContext& run) override;
    // The sweep: the exposure found at its start, then frame after frame while the stage moves,
    // each frame's exposure brought back into range from the frame before.
    bool TakesSweepFrames() const override { return true; }
    BOOL BeginFrameSweep(RunContext& run, ScanHeadSettings& setting,
                         double& framesPerSecond) override;
    bool TakeSweepFrame(RunContext& run, SweepFrame& frame) override;

    CameraHead& Camera() { return m_camera; }
    // The last image measured and its widths (the Alignment tab's display).
    AveragedImage m_lastImage;
    ImageWidthsResult m_lastWidths;

private:
    // Takes `frames` frames at `exposureUs` (> 0), or at an exposure found from the frames, and
    // measures their mean into the live widths, centroid and profiles. False with m_reason.
    // `followBeam`: in the region about the last integration area (the whole sensor when there
    // is none, or when the region's image gives no widths); otherwise the whole sensor.
    bool MeasureHere(RunContext& run, std::uint16_t frames, double exposureUs,
                     bool followBeam = false);
    bool MeasureFrames(RunContext& run, std::uint16_t frames, double exposureUs);
    void ShowReason(RunContext& run);

    CameraHead& m_camera;
    std::uint16_t m_isoFrames;
    // The exposures (µs) of the run before, by location, for "Use Previous Settings".
    std::vector<double> m_previousExposuresUs;
    std::string m_reason;
    // The region for the next location of an ISO run; width 0: the whole sensor.
    CameraRegion m_beamRegion;
};

// The region of the sensor that the next image about `area` (an integration area on the sensor)
// needs: the area's crop grown about its middle to kRegionGrowth times its sides, at least
// kLeastRegionPixels, kept on the `sensor`. The beam may grow to that factor before it leaves.
inline constexpr double kRegionGrowth = 2.0;
inline constexpr int kLeastRegionPixels = 64;
CameraRegion RegionAround(const IntegrationArea& area, const CameraRegion& sensor);

// The region for the image after one about `area`: `current` while it still holds the area's
// crop with a margin (kRegionKeepMargin times its sides) and is not much larger than
// RegionAround's (kRegionKeepLargest times its sides), else RegionAround's. A camera takes a
// new region between acquisitions only, which costs time; the beam's size changes little
// between most locations.
inline constexpr double kRegionKeepMargin = 1.25;
inline constexpr double kRegionKeepLargest = 1.5;
CameraRegion NextRegion(const CameraRegion& current, const IntegrationArea& area,
                        const CameraRegion& sensor);

// The widths of an averaged image with the pitch `pixelUm`.
ImageWidthsResult WidthsOf(const AveragedImage& image, double pixelUm);

// The crop of `image` that holds the integration area of `widths`, with its exposure.
ImageCrop CropOf(const AveragedImage& image, const ImageWidthsResult& widths, float positionMm,
                 double exposureUs);

// The row (axis 0) or the column (axis 1) of `image` through the centroid of `widths`, as the
// live profile of that axis: positions in µm from the sensor's first pixel, counts.
void ProfileThroughCentroid(const AveragedImage& image, const ImageWidthsResult& widths,
                            double pixelUm, std::uint16_t axis, std::vector<float>& positions,
                            std::vector<float>& amplitudes);

} // namespace zel
