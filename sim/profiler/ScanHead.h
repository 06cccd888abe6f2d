#pragma once
// The virtual bench's scan head: per axis a scan window (aperture, µm) sampled at the sampling
// resolution, the beam's slit profile (Gaussian, or the shape of a mode sum) where the stage
// stood as the slit crossed it (from the optics and a stage-position source or history), ADC
// counts with gain, filter, baseline, seeded noise and saturation, and the widths and centroid
// a profiler computes from the sampled profile. Relies on the optics model and the profile
// analysis; not thread-safe.
#include "sim/optics/BeamOptics.h"
#include "sim/profiler/ProfileAnalysis.h"

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace zel {

struct ScanHeadOptions {
    std::array<double, 2> apertureStartUm{0.0, 0.0};
    std::array<double, 2> apertureEndUm{9000.0, 9000.0};
    // Beam centre on each axis, µm from the middle of the aperture.
    std::array<double, 2> beamCentreOffsetUm{0.0, 0.0};
    bool adc16Bit = false;          // full scale 65535 instead of 4095
    double baselineFraction = 0.01; // dark level, fraction of full scale
    double noiseLevel = 0.001;      // standard deviation of the noise, fraction of full scale
    std::uint64_t seed = 1;
    // Peak above the baseline, as a fraction of full scale, of a 1000 µm beam at gain 1 without
    // filter; the peak of the slit profile scales with the inverse of the beam's diameter.
    double signalAtUnitGain = 0.1;
    double beamPowerMw = 1.0; // what the power readings report
    std::vector<std::int16_t> gains{1, 2, 4, 8, 16, 32, 64};
    std::vector<float> rotationFrequenciesHz{2.5f, 5.0f, 10.0f, 20.0f};
    float rotationFrequencyHz = 10.0f; // at start
    float maxFilter = 4.0f;            // optical density of the strongest filter
    // Highest rotation frequency in pulsed mode; switching pulsed mode on above it drops the
    // frequency to the highest offered one at or below it.
    float maxPulsedRotationHz = 10.0f;
    // ADC samples per second on one scan; the samples per scan are this over the rotation
    // frequency, at most maxSamplesPerScan, halved in pulsed mode.
    double sampleRateHz = 81920.0;
    int maxSamplesPerScan = 32768;
    // Where the drum stands at clock time 0, as a fraction of a revolution: with a clock, the
    // revolutions begin at (k - drumPhase) / f for whole k.
    double drumPhase = 0.37;
    // Pointing jitter: the beam's centre moves by this standard deviation (µm) from one
    // revolution to the next, on each axis.
    double pointingJitterUm = 0.0;
    // The dark level moves by this standard deviation (fraction of full scale) from one
    // revolution to the next.
    double baselineNoise = 0.0;
    // With a clock: a completed revolution becomes readable this long (s) after its end, plus
    // an amount of its own drawn evenly from ±readLatencyJitter (the profiler's processing and
    // transfer), so a read returns the last revolution readable by then.
    double readLatency = 0.0;
    double readLatencyJitter = 0.0;
};

// One axis of one acquired frame.
struct AxisProfile {
    std::vector<float> data;      // ADC counts
    std::vector<float> positions; // µm, ascending
    double baseline = 0.0;        // as estimated from the profile's ends
    double noise = 0.0;           // standard deviation of the baseline there
    PositionRange autoRoi;
    bool saturated = false;
    std::int16_t gain = 1;
    float filter = 0.0f;
};

class ScanHead {
public:
    // `stagePositionMm` is called whenever the head needs to know where it stands; it must be
    // set. Throws std::invalid_argument for options that give no usable head.
    ScanHead(const BeamOptics& optics, std::function<double()> stagePositionMm,
             ScanHeadOptions options = {});

    // Without a clock, a profile read of an axis already read from the current frame starts the
    // next revolution, and the frame is taken where the stage stands at the read. With one
    // (seconds), the drum turns on its own: revolutions follow one another at the rotation
    // frequency from the drum's phase, the X slit crosses the aperture in the first half of a
    // revolution and the Y slit in the second, and a read returns the last completed
    // revolution. Each sample is then taken where the stage stood when the slit passed it (from
    // the stage history, when one is set; otherwise where the stage stands at the read).
    void SetClock(std::function<double()> seconds);
    // Where the stage stood (mm) at a time of the clock.
    void SetStageHistory(std::function<double(double seconds)> stageAtMm)
    {
        m_stageAt = std::move(stageAtMm);
    }
    // With a clock: the revolution under way at clock time `seconds`, and where revolution
    // `index` begins.
    long RevolutionAt(double seconds) const;
    double RevolutionStart(long index) const;
    // With a clock: told of every new frame, with the revolution it took (start and end in the
    // clock's seconds).
    void SetFrameObserver(std::function<void(double start, double end)> observer)
    {
        m_frameObserver = std::move(observer);
    }

    const ScanHeadOptions& Options() const { return m_options; }
    int FullScale() const { return m_options.adc16Bit ? 65535 : 4095; }
    PositionRange Aperture(int axis) const;

    // Settings. The setters return false, changing nothing, for a value the head does not offer:
    // a gain not in the gain list, a filter outside 0 .. maxFilter, a rotation frequency not in
    // the list, a resolution or pulse frequency that is not a positive number.
    std::int16_t Gain(int axis) const { return m_gain[axis]; }
    bool SetGain(int axis, std::int16_t gain);
    float Filter(int axis) const { return m_filter[axis]; }
    bool SetFilter(int axis, float filter);
    // Sample spacing in µm. The requested spacing is clamped per axis between the finest the
    // head can sample (aperture / samples per scan) and aperture / 64.
    float SamplingResolution(int axis) const { return m_resolution[axis]; }
    bool SetSamplingResolution(float resolutionUm);
    float FinestSamplingResolution(int axis) const;
    int SamplesPerScan() const;
    // A higher rotation frequency or pulsed mode gives fewer samples per scan; the current
    // resolution is then coarsened to the new finest one. In pulsed mode frequencies above
    // maxPulsedRotationHz are refused.
    float RotationFrequency() const { return m_rotationHz; }
    bool SetRotationFrequency(float hz);
    bool PulsedMode() const { return m_pulsed; }
    void SetPulsedMode(bool on);
    float PulseFrequency() const { return m_pulseFrequency; }
    bool SetPulseFrequency(float kHz);
    bool TrackGain() const { return m_trackGain; }
    void SetTrackGain(bool on) { m_trackGain = on; }
    bool TrackFilter() const { return m_trackFilter; }
    void SetTrackFilter(bool on) { m_trackFilter = on; }
    bool Acquisition() const { return m_acquisition; }
    void SetAcquisition(bool on) { m_acquisition = on; }

    // Bench controls.
    void SetBeamCentreOffset(int axis, double um);

    // Regions of interest. With automatic ROI on, ROI 0 is the automatic window around the beam
    // in the latest frame; without multi-ROI mode an axis has at most one ROI.
    bool AutoRoi() const { return m_autoRoi; }
    void SetAutoRoi(bool on) { m_autoRoi = on; }
    bool MultiRoi() const { return m_multiRoi; }
    void SetMultiRoi(bool on);
    int RoiCount(int axis);
    // ROI `index` of the axis; index 0 of an axis without ROIs is the whole aperture. False for
    // an index that does not exist.
    bool Roi(int axis, int index, PositionRange& range, bool& flag);
    bool AddRoi(int axis, PositionRange range, bool flag);
    bool DeleteRoi(int axis, int index);
    bool UpdateRoi(int axis, int index, PositionRange range, bool flag);

    // The frame a profile read of `axis` returns (a new one when one is due).
    const AxisProfile& ReadProfile(int axis);
    // The frame the width and centroid queries use (a new one when one is due).
    const AxisProfile& Latest(int axis);
    // Takes a new frame now, whatever the acquisition state: with a clock, of one revolution
    // from now (a synchronous acquisition), which reads return until a later revolution has
    // completed.
    void AcquireNow();
    // Sets gain and filter of both axes for the beam at the current stage position, takes a
    // frame as AcquireNow and sets ROI 0 around the beam (as the fixed ROI when automatic ROI is
    // off). False,
    // changing nothing, when the beam's centre is outside an aperture or the signal is too weak
    // at the highest gain or saturates at the lowest gain behind the strongest filter.
    bool AutoFind();

    // Measurements of the latest frame over ROI `roi` of the axis, µm; NaN when the ROI does not
    // exist or the profile gives no value. Without a beam (a peak below eight times the baseline
    // noise or 0.5 % of full scale) there is no width, centroid or peak.
    double ClipWidth(int axis, int roi, double clipPercent);
    double SecondMomentWidth(int axis, int roi);
    double Centroid(int axis, int roi);
    double PeakPosition(int axis, int roi);
    // Peak above baseline divided by gain and filter transmission (counts at gain 1, no filter).
    double Irradiance(int axis, int roi);
    bool Saturated(int axis);
    // The power (mW) that the axis's profile integral stands for.
    double Power(int axis);

    // The latest frame's samples in ROI `roi` of the axis, with its baseline; `ok` false when
    // the ROI does not exist.
    ProfileSection RoiProfile(int axis, int roi, bool& ok);

    // Revolutions taken so far (frames acquired).
    long FrameCount() const { return m_frames; }

private:
    struct Choice {
        std::int16_t gain;
        float filter;
        bool tooWeak;
        bool tooBright;
    };
    double BeamCentre(int axis) const;
    // The peak of a Gaussian beam's profile, times `shapeFactor` for another shape (its peak
    // density over a Gaussian's of the same σ).
    double PredictedPeak(double diameterUm, std::int16_t gain, float filter,
                         double shapeFactor = 1.0) const;
    Choice ChooseLevels(int axis, double diameterUm, double shapeFactor, bool chooseGain,
                        bool chooseFilter) const;
    // The revolution the next frame comes from: with a clock the last completed one.
    long FrameRevolution() const;
    // When revolution `index` becomes readable after its end, s.
    double ReadLatency(long index) const;
    bool FrameDue(int axis, bool profileRead);
    void TakeFrame(bool synchronous = false);
    void ClampResolutions();
    void ChangeRotationFrequency(float hz);
    double Gaussian();
    bool RoiRange(int axis, int roi, PositionRange& range);
    // RoiProfile, with `ok` false also when the section holds no beam.
    ProfileSection BeamSection(int axis, int roi, bool& ok);

    const BeamOptics& m_optics;
    std::function<double()> m_stage;
    std::function<double()> m_clock;
    std::function<double(double)> m_stageAt;
    // Revolution m_anchorIndex begins at m_anchorSeconds and lasts 1 / m_rotationHz, as do those
    // after it; those before it lasted m_earlierPeriod (the frequency before the last change).
    double m_anchorSeconds = 0.0;
    long m_anchorIndex = 0;
    double m_earlierPeriod = 0.0;
    std::function<void(double, double)> m_frameObserver;
    ScanHeadOptions m_options;
    std::mt19937_64 m_rng;

    std::array<std::int16_t, 2> m_gain{1, 1};
    std::array<float, 2> m_filter{0.0f, 0.0f};
    std::array<float, 2> m_resolution{};
    float m_rotationHz;
    bool m_pulsed = false;
    float m_pulseFrequency = 10.0f;
    bool m_trackGain = false;
    bool m_trackFilter = false;
    bool m_acquisition = false;
    bool m_autoRoi = true;
    bool m_multiRoi = false;
    struct RoiEntry {
        PositionRange range;
        bool flag = false;
    };
    std::array<std::vector<RoiEntry>, 2> m_rois; // set by the client, per axis

    // The latest frame and what it was taken with.
    std::array<AxisProfile, 2> m_frame;
    bool m_haveFrame = false;
    bool m_gridChanged = false; // sample grid differs from the frame's
    bool m_settingsChanged = false;
    double m_frameStageMm = 0.0;
    double m_frameStart = 0.0; // when the frame's revolution began (-inf without a clock)
    std::array<bool, 2> m_readFromFrame{false, false};
    long m_frames = 0;
};

} // namespace zel
