#pragma once
// What a scanning-slit profiler computes from one sampled profile: the baseline, the width at a
// clip level, the second-moment (4-sigma) width, the centroid and the peak, each over a range of
// positions, and the automatic region of interest around the beam. Pure functions over the
// amplitude and position arrays; a value that cannot be computed is NaN.
#include <cstddef>
#include <span>

namespace zel {

struct PositionRange {
    double start = 0.0;
    double end = 0.0;
    double Length() const { return end - start; }
};

// Mean amplitude of the outer `edgeFraction` of the samples at each end (at least one sample at
// each end): the dark level where the beam is not. NaN for an empty profile.
double EstimateBaseline(std::span<const float> data, double edgeFraction = 0.05);
// Standard deviation of the same samples about their mean: the noise of the dark level.
double EstimateBaselineNoise(std::span<const float> data, double edgeFraction = 0.05);

// Indices [first, last) of the samples whose positions lie in `range` (ends included); positions
// must ascend.
struct SampleSpan {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t Count() const { return last - first; }
};
SampleSpan SamplesInRange(std::span<const float> positions, PositionRange range);

// The beam's profile between two sample indices, with the baseline to subtract.
struct ProfileSection {
    std::span<const float> data;
    std::span<const float> positions;
    double baseline = 0.0;
};
ProfileSection Section(std::span<const float> data, std::span<const float> positions,
                       PositionRange range, double baseline);

// Distance between the outermost crossings of the level baseline + clipPercent % of the peak
// above baseline, each crossing interpolated linearly between the sample above the level and
// its outer neighbour; a beam still above the level at an end of the section is measured to
// that end. NaN without samples, with no peak above the baseline or clipPercent outside (0, 100).
double ClipLevelWidth(const ProfileSection& s, double clipPercent);
// Baseline-subtracted first moment. NaN when the subtracted sum is not positive.
double Centroid(const ProfileSection& s);
// Four times the baseline-subtracted standard deviation about the centroid.
double SecondMomentWidth(const ProfileSection& s);
// Position of the largest sample (the first of equal ones); NaN without samples.
double PeakPosition(const ProfileSection& s);
// Largest sample minus the baseline; NaN without samples.
double PeakAboveBaseline(const ProfileSection& s);
// Baseline-subtracted sum of the amplitudes times the sample spacing (amplitude × length).
double Integral(const ProfileSection& s);

// The automatic ROI: the window centroid ± 1.5 × 4-sigma width, clipped to the aperture and
// recomputed within itself until it settles (at most 10 rounds), starting from the centre and
// width of the 13.5 % crossings over the whole `aperture`. The whole aperture when the profile
// has no peak.
PositionRange AutomaticRoi(std::span<const float> data, std::span<const float> positions,
                           double baseline, PositionRange aperture);

} // namespace zel
