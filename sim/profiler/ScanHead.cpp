/*
 * Simulates a two-axis scanning-slit head: it synthesises a frame of one profile per axis from the
 * beam optics and the stage position, and answers measurements from that frame. Reads go through
 * ReadProfile or Latest, which ask FrameDue whether the stored frame still serves and call
 * TakeFrame if not. Setters do not touch the frame; they change settings and, where needed, raise
 * a flag that FrameDue checks. With a clock, frames follow the drum's revolutions; without one,
 * they follow changes and repeated reads. ROI measurements pass through RoiRange, RoiProfile and
 * BeamSection before the profile analysis.
 */
#include "sim/profiler/ScanHead.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace zel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxUserRois = 8;
constexpr double kTargetPeak = 0.8; // of the range above the baseline
constexpr double kWeakPeak = 0.05;
constexpr float kFilterStep = 0.5f;

} // namespace

ScanHead::ScanHead(const BeamOptics& optics, std::function<double()> stagePositionMm,
                   ScanHeadOptions options)
    : m_optics(optics), m_stage(std::move(stagePositionMm)), m_options(std::move(options)),
      m_rng(m_options.seed), m_rotationHz(m_options.rotationFrequencyHz)
{
    if (!m_stage)
        throw std::invalid_argument("scan head needs a stage position");
    for (int a = 0; a < 2; ++a)
        if (!(m_options.apertureEndUm[a] > m_options.apertureStartUm[a]))
            throw std::invalid_argument("aperture must have a positive length");
    if (m_options.gains.empty() || m_options.rotationFrequenciesHz.empty())
        throw std::invalid_argument("scan head needs gains and rotation frequencies");
    if (!(m_options.sampleRateHz > 0.0) || m_options.maxSamplesPerScan < 64)
        throw std::invalid_argument("scan head needs at least 64 samples per scan");
    // The ascending order is relied on below, where front() is the lowest gain, and in
    // ChooseLevels, which walks the list backwards.
    std::sort(m_options.gains.begin(), m_options.gains.end());
    if (std::find(m_options.rotationFrequenciesHz.begin(), m_options.rotationFrequenciesHz.end(),
                  m_rotationHz) == m_options.rotationFrequenciesHz.end())
        m_rotationHz = m_options.rotationFrequenciesHz.front();
    m_gain = {m_options.gains.front(), m_options.gains.front()};
    // This has to follow the choice of rotation frequency, because the finest resolution depends
    // on the samples that fit in one revolution.
    for (int a = 0; a < 2; ++a)
        m_resolution[a] = FinestSamplingResolution(a);
    m_earlierPeriod = 1.0 / m_rotationHz;
    // Revolution 0 began drumPhase of a turn before time zero: at 10 Hz and a phase of 0.25 the
    // anchor is −0.025 s.
    m_anchorSeconds = -m_options.drumPhase * m_earlierPeriod;
}

void ScanHead::SetClock(std::function<double()> seconds)
{
    m_clock = std::move(seconds);
}

// Counts revolutions from the anchor, the start of the first revolution at the current rate; times
// before it are counted back with the earlier period. With revolution 5 anchored at 1.0 s and 10
// Hz on both sides, 1.25 s lies in revolution 7 and 0.95 s in revolution 4.
long ScanHead::RevolutionAt(double seconds) const
{
    const double period = 1.0 / m_rotationHz;
    if (seconds >= m_anchorSeconds)
        return m_anchorIndex + static_cast<long>(std::floor((seconds - m_anchorSeconds) / period));
    return m_anchorIndex - 1 -
           static_cast<long>(std::floor((m_anchorSeconds - seconds) / m_earlierPeriod));
}

double ScanHead::RevolutionStart(long index) const
{
    const double steps = static_cast<double>(index - m_anchorIndex);
    return m_anchorSeconds +
           steps * (index >= m_anchorIndex ? 1.0 / m_rotationHz : m_earlierPeriod);
}

PositionRange ScanHead::Aperture(int axis) const
{
    return {m_options.apertureStartUm[axis], m_options.apertureEndUm[axis]};
}

bool ScanHead::SetGain(int axis, std::int16_t gain)
{
    if (std::find(m_options.gains.begin(), m_options.gains.end(), gain) == m_options.gains.end())
        return false;
    m_gain[axis] = gain;
    // Without a clock this makes the next read take a new frame; with one, the new gain shows only
    // once another revolution can be read.
    m_settingsChanged = true;
    return true;
}

bool ScanHead::SetFilter(int axis, float filter)
{
    if (!(filter >= 0.0f && filter <= m_options.maxFilter))
        return false;
    m_filter[axis] = filter;
    m_settingsChanged = true;
    return true;
}

// The number of samples the digitiser delivers in one revolution, capped, then halved in pulsed
// mode, and at least 64. At 100 kHz and 10 Hz with a cap of 4096 that is 4096, or 2048 when
// pulsed.
int ScanHead::SamplesPerScan() const
{
    int n = static_cast<int>(std::min<double>(m_options.maxSamplesPerScan,
                                              std::floor(m_options.sampleRateHz / m_rotationHz)));
    if (m_pulsed)
        n /= 2;
    return std::max(n, 64);
}

float ScanHead::FinestSamplingResolution(int axis) const
{
    return static_cast<float>(Aperture(axis).Length() / SamplesPerScan());
}

bool ScanHead::SetSamplingResolution(float resolutionUm)
{
    if (!(resolutionUm > 0.0f) || !std::isfinite(resolutionUm))
        return false;
    for (int a = 0; a < 2; ++a) {
        // The coarsest grid still has 64 samples. As SamplesPerScan never goes below 64, the
        // finest value cannot exceed this one, which std::clamp requires.
        const float coarsest = static_cast<float>(Aperture(a).Length() / 64.0);
        m_resolution[a] = std::clamp(resolutionUm, FinestSamplingResolution(a), coarsest);
    }
    m_gridChanged = true;
    return true;
}

// Raises resolutions that have become too fine for the current rate and mode. It never lowers one,
// so a value made coarser by a fast drum stays coarse when the drum slows again.
void ScanHead::ClampResolutions()
{
    for (int a = 0; a < 2; ++a)
        m_resolution[a] = std::max(m_resolution[a], FinestSamplingResolution(a));
    m_gridChanged = true;
}

bool ScanHead::SetRotationFrequency(float hz)
{
    const auto& offered = m_options.rotationFrequenciesHz;
    // The match is exact, so a frequency has to be given just as it is listed.
    if (std::find(offered.begin(), offered.end(), hz) == offered.end())
        return false;
    if (m_pulsed && hz > m_options.maxPulsedRotationHz)
        return false;
    ChangeRotationFrequency(hz);
    return true;
}

void ScanHead::ChangeRotationFrequency(float hz)
{
    if (hz != m_rotationHz && m_clock) {
        // The revolution under way ends at the old rate; the new rate begins with the next one.
        const long now = RevolutionAt(m_clock());
        // The next start must be computed while the old rate and anchor are still in place. With
        // revolution 0 anchored at 0 s, a change from 10 to 5 Hz at 0.25 s falls in revolution 2;
        // revolution 3 becomes the anchor at 0.3 s and lasts until 0.5 s.
        const double next = RevolutionStart(now + 1);
        m_earlierPeriod = 1.0 / m_rotationHz;
        m_anchorIndex = now + 1;
        m_anchorSeconds = next;
    }
    m_rotationHz = hz;
    ClampResolutions();
}

// Switching on may slow the drum to the fastest offered rate that pulsed mode allows; if none is
// slow enough, the rate stays. Switching off does not bring the former rate back.
void ScanHead::SetPulsedMode(bool on)
{
    m_pulsed = on;
    if (on && m_rotationHz > m_options.maxPulsedRotationHz) {
        float best = 0.0f;
        for (float hz : m_options.rotationFrequenciesHz)
            if (hz <= m_options.maxPulsedRotationHz && hz > best)
                best = hz;
        if (best > 0.0f) {
            // ChangeRotationFrequency clamps the resolutions itself, hence the early return.
            ChangeRotationFrequency(best);
            return;
        }
    }
    ClampResolutions();
}

bool ScanHead::SetPulseFrequency(float kHz)
{
    if (!(kHz > 0.0f) || !std::isfinite(kHz))
        return false;
    m_pulseFrequency = kHz;
    return true;
}

void ScanHead::SetBeamCentreOffset(int axis, double um)
{
    m_options.beamCentreOffsetUm[axis] = um;
    m_settingsChanged = true;
}

void ScanHead::SetMultiRoi(bool on)
{
    // Leaving multi-ROI mode keeps only each axis's first ROI, in line with AddRoi, which replaces
    // the list in single mode.
    m_multiRoi = on;
    if (!on)
        for (auto& list : m_rois)
            if (list.size() > 1)
                list.resize(1);
}

int ScanHead::RoiCount(int axis)
{
    const int user = static_cast<int>(m_rois[axis].size());
    return m_autoRoi ? std::max(user, 1) : user;
}

// Resolves an ROI index to positions. Index 0 is the automatic ROI while that is on, hiding the
// user's first entry; otherwise it is that entry, or the whole aperture when the list is empty.
// Asking for the automatic ROI can take a new frame, since its window belongs to the frame.
bool ScanHead::RoiRange(int axis, int roi, PositionRange& range)
{
    if (roi == 0 && m_autoRoi) {
        range = Latest(axis).autoRoi;
        return true;
    }
    if (roi == 0 && m_rois[axis].empty()) {
        range = Aperture(axis);
        return true;
    }
    if (roi < 0 || roi >= static_cast<int>(m_rois[axis].size()))
        return false;
    range = m_rois[axis][roi].range;
    return true;
}

bool ScanHead::Roi(int axis, int index, PositionRange& range, bool& flag)
{
    // The minimum of 1 lets index 0 through when there are no ROIs at all; RoiRange then answers
    // with the aperture.
    if (index < 0 || index >= std::max(RoiCount(axis), 1))
        return false;
    if (!RoiRange(axis, index, range))
        return false;
    flag = (index == 0 && m_autoRoi) ||
           (index < static_cast<int>(m_rois[axis].size()) && m_rois[axis][index].flag);
    return true;
}

bool ScanHead::AddRoi(int axis, PositionRange range, bool flag)
{
    const PositionRange ap = Aperture(axis);
    if (!(range.end > range.start) || range.start < ap.start || range.end > ap.end)
        return false;
    auto& list = m_rois[axis];
    // The old ROI is cleared only after the range has passed its checks, so a refused range leaves
    // it in place.
    if (!m_multiRoi)
        list.clear();
    if (static_cast<int>(list.size()) >= kMaxUserRois)
        return false;
    list.push_back({range, flag});
    return true;
}

bool ScanHead::DeleteRoi(int axis, int index)
{
    auto& list = m_rois[axis];
    if (index < 0 || index >= static_cast<int>(list.size()))
        return false;
    // Later ROIs move down by one index.
    list.erase(list.begin() + index);
    return true;
}

bool ScanHead::UpdateRoi(int axis, int index, PositionRange range, bool flag)
{
    const PositionRange ap = Aperture(axis);
    auto& list = m_rois[axis];
    if (index < 0 || index >= static_cast<int>(list.size()) || !(range.end > range.start) ||
        range.start < ap.start || range.end > ap.end)
        return false;
    list[index] = {range, flag};
    return true;
}

double ScanHead::BeamCentre(int axis) const
{
    const PositionRange ap = Aperture(axis);
    return 0.5 * (ap.start + ap.end) + m_options.beamCentreOffsetUm[axis];
}

// The peak in counts above the dark level for a beam of this diameter. The slit sees a peak
// inversely proportional to the diameter, and a filter value of 1 cuts it tenfold: 500 µm at gain
// 10 and filter 1 gives 2 × 10 × 0.1 = 2 times the signal of 1000 µm at gain 1 without a filter.
double ScanHead::PredictedPeak(double diameterUm, std::int16_t gain, float filter,
                               double shapeFactor) const
{
    return m_options.signalAtUnitGain * FullScale() * (1000.0 / diameterUm) * gain *
           std::pow(10.0, -static_cast<double>(filter)) * shapeFactor;
}

namespace {

// A shape's peak over a Gaussian's of the same σ.
double ShapeFactor(const SlitShape& shape)
{
    return shape.Gaussian() ? 1.0 : shape.PeakDensity() * std::sqrt(2.0 * std::numbers::pi);
}

} // namespace

// Finds the weakest filter, and for it the highest gain, whose predicted peak stays within the
// target. With gains 1, 10 and 100 and a peak of 0.05 of the range at gain 1 without filter, gain
// 100 would give 5, gain 10 gives 0.5 and is taken. A setting that is not to be chosen enters as a
// list of one, its current value.
ScanHead::Choice ScanHead::ChooseLevels(int axis, double diameterUm, double shapeFactor,
                                        bool chooseGain, bool chooseFilter) const
{
    const double range = FullScale() * (1.0 - m_options.baselineFraction);
    std::vector<float> filters;
    if (chooseFilter)
        for (float f = 0.0f; f <= m_options.maxFilter + 1e-6f; f += kFilterStep)
            filters.push_back(f);
    else
        filters.push_back(m_filter[axis]);
    std::vector<std::int16_t> gains;
    if (chooseGain)
        gains.assign(m_options.gains.rbegin(), m_options.gains.rend()); // highest first
    else
        gains.push_back(m_gain[axis]);
    for (float f : filters)
        for (std::int16_t g : gains) {
            const double peak = PredictedPeak(diameterUm, g, f, shapeFactor);
            if (peak <= kTargetPeak * range)
                return {g, f, peak < kWeakPeak * range, false};
        }
    // Even the lowest gain with the strongest filter is too bright; that pair is returned with the
    // last flag set.
    return {gains.back(), filters.back(), false, true};
}

double ScanHead::ReadLatency(long index) const
{
    if (m_options.readLatencyJitter <= 0.0)
        return m_options.readLatency;
    // A fixed draw per revolution (splitmix64 of its index and the seed), so that reading a
    // revolution again gives the same answer.
    std::uint64_t z = static_cast<std::uint64_t>(index) + m_options.seed * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    const double u = static_cast<double>(z >> 11) / 9007199254740992.0; // [0, 1)
    // The draw spreads evenly over latency ± jitter: for 0.020 s ± 0.005 s, u = 0.75 gives 0.0225
    // s. The lower bound keeps a revolution from being readable before it ends.
    return std::max(0.0, m_options.readLatency + (2.0 * u - 1.0) * m_options.readLatencyJitter);
}

// Picks the newest revolution that has ended and whose read latency has also passed.
long ScanHead::FrameRevolution() const
{
    if (!m_clock)
        return 0;
    const double now = m_clock();
    long index = RevolutionAt(now) - 1;
    if (m_options.readLatency <= 0.0 && m_options.readLatencyJitter <= 0.0)
        return index;
    // The search starts from the shortest latency possible, so that no readable revolution is
    // skipped, and steps back from there. At 10 Hz from an anchor at 0 s with a fixed latency of
    // 0.02 s, at 0.31 s the start is revolution 1; revolution 2 ended at 0.3 s but is readable
    // only from 0.32 s.
    index =
        RevolutionAt(now - std::max(0.0, m_options.readLatency - m_options.readLatencyJitter)) - 1;
    // The latest revolution readable now; the bound keeps a huge latency from looping long.
    for (int k = 0; k < 1000 && RevolutionStart(index + 1) + ReadLatency(index) > now; ++k)
        --index;
    return index;
}

// Decides whether a read needs a new frame. The order of the tests matters: a missing frame or a
// changed grid overrides stopped acquisition, because the stored arrays would not match the
// resolution.
bool ScanHead::FrameDue(int axis, bool profileRead)
{
    if (!m_haveFrame || m_gridChanged)
        return true;
    if (!m_acquisition)
        return false;
    // A head in time gives one profile per revolution: a read before the next revolution has
    // completed returns the last frame, also after a move or a change of settings.
    if (m_clock)
        return RevolutionStart(FrameRevolution()) > m_frameStart;
    if (m_settingsChanged || m_stage() != m_frameStageMm)
        return true;
    // Without a clock, reading the same axis twice stands for a new scan, while reading one axis
    // and then the other uses a single frame. Measurements pass false here and so stay on the
    // frame whose profile was read.
    return profileRead && m_readFromFrame[axis];
}

double ScanHead::Gaussian()
{
    // Box-Muller on the raw generator output, so that a seed gives the same noise everywhere.
    constexpr double scale = 1.0 / 9007199254740992.0; // 2^-53
    // Adding 1 moves the range to (0, 1], so the logarithm stays finite.
    const double u1 = (static_cast<double>(m_rng() >> 11) + 1.0) * scale;
    const double u2 = static_cast<double>(m_rng() >> 11) * scale;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// Builds the frame for both axes, then clears the change flags and records when and where it was
// taken. Gain and filter tracking acts before the samples are made, so the chosen levels already
// apply to this frame and remain as the head's settings.
void ScanHead::TakeFrame(bool synchronous)
{
    const long revolution = FrameRevolution();
    const bool timed = static_cast<bool>(m_clock);
    // A synchronous acquisition is one revolution from the moment it is asked for; otherwise the
    // frame is the drum's last completed revolution.
    // A frame without a clock has no time: the first revolution read with one is newer.
    const double start = !timed        ? -std::numeric_limits<double>::infinity()
                         : synchronous ? m_clock()
                                       : RevolutionStart(revolution);
    const double end = !timed        ? start
                       : synchronous ? start + 1.0 / m_rotationHz
                                     : RevolutionStart(revolution + 1);
    const double stageNow = m_stage();
    const double fullScale = FullScale();
    const double baseline = m_options.baselineFraction * fullScale;
    const double noise = m_options.noiseLevel * fullScale;
    for (int a = 0; a < 2; ++a) {
        const PositionRange ap = Aperture(a);
        // Where the stage stood while this axis's slit crossed the aperture, at evenly spaced
        // moments of the half revolution; a sample takes the position at its own moment.
        constexpr int kStagePoints = 17;
        std::array<double, kStagePoints> stageAt{};
        bool still = true;
        for (int k = 0; k < kStagePoints; ++k) {
            // Axis 0 crosses in the first half of the revolution, q from 0 to 0.5, and axis 1 in
            // the second, 0.5 to 1.
            const double q = 0.5 * a + 0.5 * k / (kStagePoints - 1.0);
            stageAt[k] = timed && m_stageAt ? m_stageAt(start + q * (end - start)) : stageNow;
            still = still && stageAt[k] == stageAt[0];
        }
        const auto stageAtPosition = [&](double x) {
            if (still)
                return stageAt[0];
            const double u =
                std::clamp((x - ap.start) / ap.Length(), 0.0, 1.0) * (kStagePoints - 1);
            // At the far end u is 16; limiting k to 15 keeps k + 1 inside the array and still
            // yields the last point.
            const int k = std::min(static_cast<int>(u), kStagePoints - 2);
            return stageAt[k] + (u - k) * (stageAt[k + 1] - stageAt[k]);
        };
        // Pointing jitter and the dark level's drift are new with every revolution.
        double centre = BeamCentre(a);
        if (m_options.pointingJitterUm > 0.0)
            centre += m_options.pointingJitterUm * Gaussian();
        double dark = baseline;
        if (m_options.baselineNoise > 0.0)
            dark += m_options.baselineNoise * fullScale * Gaussian();
        // The shape and the tracked levels are taken once, where the slit meets the beam centre; a
        // moving stage changes only the diameter from sample to sample.
        const double crossingStage = stageAtPosition(centre);
        const double d = m_optics.DiameterAtStageUm(a, crossingStage);
        const SlitShape shape = m_optics.ShapeAtStage(a, crossingStage);
        const double shapeFactor = ShapeFactor(shape);
        if (m_trackGain || m_trackFilter) {
            const Choice c = ChooseLevels(a, d, shapeFactor, m_trackGain, m_trackFilter);
            m_gain[a] = c.gain;
            m_filter[a] = c.filter;
        }
        const double r = m_resolution[a];
        // The small addition keeps a sample that rounding in the division would otherwise drop.
        const std::size_t n = static_cast<std::size_t>(std::floor(ap.Length() / r + 1e-6));
        AxisProfile& p = m_frame[a];
        p.data.resize(n);
        p.positions.resize(n);
        p.saturated = false;
        p.gain = m_gain[a];
        p.filter = m_filter[a];
        // A Gaussian's peak over its density at the centre: the profile is this times the
        // shape's density over σ.
        const double peakPerDensity = std::sqrt(2.0 * std::numbers::pi);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = ap.start + (static_cast<double>(i) + 0.5) * r;
            const double di = still ? d : m_optics.DiameterAtStageUm(a, stageAtPosition(x));
            const double peak = PredictedPeak(di, m_gain[a], m_filter[a]);
            double v = dark;
            if (shape.Gaussian()) {
                // The diameter is 4σ, so t counts radii of 2σ: one radius from the centre the
                // signal is exp(−2), about 13.5 % of the peak. The other branch divides by a
                // quarter of the diameter because Density takes its offset in σ.
                const double t = (x - centre) / (0.5 * di);
                v += peak * std::exp(-2.0 * t * t);
            } else {
                v += peak * peakPerDensity * shape.Density((x - centre) / (0.25 * di));
            }
            if (noise > 0.0)
                v += noise * Gaussian();
            // Amplitudes are whole counts within the range, so noise below zero is cut off and a
            // sample at full scale marks the axis as saturated.
            v = std::clamp(std::round(v), 0.0, fullScale);
            p.saturated = p.saturated || v >= fullScale;
            p.data[i] = static_cast<float>(v);
            p.positions[i] = static_cast<float>(x);
        }
        // Baseline and noise are estimated from the samples rather than taken from the values used
        // to make them, so results carry the same errors as a measurement.
        p.baseline = EstimateBaseline(p.data);
        p.noise = EstimateBaselineNoise(p.data);
        // Without a peak clear of the noise the ROI would close in on a random sample, so the
        // whole aperture is used. BeamSection applies the same threshold.
        const bool beam = PeakAboveBaseline({p.data, p.positions, p.baseline}) >=
                          std::max(8.0 * p.noise, 0.005 * fullScale);
        p.autoRoi = beam ? AutomaticRoi(p.data, p.positions, p.baseline, ap) : ap;
    }
    m_haveFrame = true;
    m_gridChanged = false;
    m_settingsChanged = false;
    m_frameStageMm = stageNow;
    m_frameStart = start;
    m_readFromFrame = {false, false};
    ++m_frames;
    // The observer runs last, when the frame and its flags are complete.
    if (timed && m_frameObserver)
        m_frameObserver(start, end);
}

const AxisProfile& ScanHead::ReadProfile(int axis)
{
    if (FrameDue(axis, true))
        TakeFrame();
    // Marked after TakeFrame, which clears both marks. The returned reference shows the stored
    // frame, so the next frame overwrites what it refers to.
    m_readFromFrame[axis] = true;
    return m_frame[axis];
}

const AxisProfile& ScanHead::Latest(int axis)
{
    if (FrameDue(axis, false))
        TakeFrame();
    return m_frame[axis];
}

void ScanHead::AcquireNow()
{
    // Goes round FrameDue, so it takes a frame even while acquisition is stopped.
    TakeFrame(true);
}

// Chooses gain and filter for both axes from the predicted peak, then takes a synchronous frame
// with them. Both axes are checked before any setting changes, so a failure on either leaves the
// head as it was.
bool ScanHead::AutoFind()
{
    const double stage = m_stage();
    std::array<Choice, 2> choice{};
    for (int a = 0; a < 2; ++a) {
        const PositionRange ap = Aperture(a);
        const double centre = BeamCentre(a);
        if (centre < ap.start || centre > ap.end)
            return false;
        choice[a] = ChooseLevels(a, m_optics.DiameterAtStageUm(a, stage),
                                 ShapeFactor(m_optics.ShapeAtStage(a, stage)), true, true);
        if (choice[a].tooWeak || choice[a].tooBright)
            return false;
    }
    for (int a = 0; a < 2; ++a) {
        m_gain[a] = choice[a].gain;
        m_filter[a] = choice[a].filter;
    }
    TakeFrame(true);
    // With the automatic ROI on, RoiRange reads the window from the frame itself. With it off, the
    // window is written to the first user ROI, whose flag is kept.
    if (!m_autoRoi)
        for (int a = 0; a < 2; ++a) {
            auto& list = m_rois[a];
            if (list.empty())
                list.push_back({m_frame[a].autoRoi, false});
            else
                list[0].range = m_frame[a].autoRoi;
        }
    return true;
}

ProfileSection ScanHead::RoiProfile(int axis, int roi, bool& ok)
{
    PositionRange range;
    ok = RoiRange(axis, roi, range);
    const AxisProfile& p = Latest(axis);
    if (!ok)
        return {};
    return Section(p.data, p.positions, range, p.baseline);
}

ProfileSection ScanHead::BeamSection(int axis, int roi, bool& ok)
{
    const ProfileSection s = RoiProfile(axis, roi, ok);
    if (!ok)
        return s;
    const AxisProfile& p = Latest(axis);
    const double threshold = std::max(8.0 * p.noise, 0.005 * FullScale());
    // The negated comparison also catches the NaN of an ROI without samples. With a noise of 2
    // counts and a full scale of 4000 the threshold is max(16, 20) = 20 counts.
    if (!(PeakAboveBaseline(s) >= threshold))
        ok = false;
    return s;
}

double ScanHead::ClipWidth(int axis, int roi, double clipPercent)
{
    bool ok = false;
    const ProfileSection s = BeamSection(axis, roi, ok);
    return ok ? zel::ClipLevelWidth(s, clipPercent) : kNaN;
}

double ScanHead::SecondMomentWidth(int axis, int roi)
{
    bool ok = false;
    const ProfileSection s = BeamSection(axis, roi, ok);
    // The qualifier is needed because the member function of the same name hides the analysis
    // function; without it the call would not match.
    return ok ? zel::SecondMomentWidth(s) : kNaN;
}

double ScanHead::Centroid(int axis, int roi)
{
    bool ok = false;
    const ProfileSection s = BeamSection(axis, roi, ok);
    return ok ? zel::Centroid(s) : kNaN;
}

double ScanHead::PeakPosition(int axis, int roi)
{
    bool ok = false;
    const ProfileSection s = BeamSection(axis, roi, ok);
    return ok ? zel::PeakPosition(s) : kNaN;
}

double ScanHead::Irradiance(int axis, int roi)
{
    bool ok = false;
    const ProfileSection s = BeamSection(axis, roi, ok);
    if (!ok)
        return kNaN;
    const AxisProfile& p = Latest(axis);
    // Gain and filter come from the frame, not from the current settings, which may have changed
    // since it was taken. Dividing them out makes readings at different levels comparable.
    return PeakAboveBaseline(s) / (p.gain * std::pow(10.0, -static_cast<double>(p.filter)));
}

bool ScanHead::Saturated(int axis)
{
    // This covers the whole aperture, not just an ROI.
    return Latest(axis).saturated;
}

double ScanHead::Power(int axis)
{
    const AxisProfile& p = Latest(axis);
    const ProfileSection s{p.data, p.positions, p.baseline};
    // The beam's slit profile at gain 1 integrates to peak × radius × sqrt(π/2), with the
    // peak of a 1000 µm beam at signalAtUnitGain of full scale; the integral does not depend on
    // the diameter.
    const double perBeam =
        m_options.signalAtUnitGain * FullScale() * 1000.0 * 0.5 * std::sqrt(std::numbers::pi / 2);
    const double transmission = p.gain * std::pow(10.0, -static_cast<double>(p.filter));
    // A profile whose area matches the model beam gives exactly beamPowerMw. For example, 500 µm
    // has twice the peak at half the radius, and so the same area as 1000 µm.
    return Integral(s) / transmission / perBeam * m_options.beamPowerMw;
}

} // namespace zel
