#pragma once
// The ISO 11146 second-moment (4σ) width of one stored slit profile, by the procedure of
// ISO 11146-3 for a profile with a dark level and noise: the dark level is taken from the wings
// outside the integration window, the centroid and second moment within a window of three times
// the width centred on the centroid, and the three are iterated until they agree. Plain C++.
#include <span>
#include <string>

namespace zel {

struct SecondMomentWidthResult {
    bool ok = false;
    double diameter = 0.0; // 4σ, in the positions' unit
    double centroid = 0.0;
    double baseline = 0.0; // the dark level subtracted
    int iterations = 0;
    // The diameter's relative standard deviation that the profile's noise gives it: the noise
    // measured in the wings outside the window, carried through the moments within it and
    // through the dark level taken from those wings. A profile averaged over k revolutions has
    // about 1/√k of a single one's. Infinite when the sums overflow.
    double relativeSigma = 0.0;
    // Why there is no width: the profile is too short, its positions do not ascend, it holds
    // no beam above its dark level, the window of three widths reaches beyond its ends (the
    // beam is cut), too few samples lie across the beam, or the iteration never converges.
    std::string refusal;
};

inline constexpr std::size_t kMinProfileSamples = 32;

// `positions` ascending; amplitude i belongs to position i (the shorter span decides). The
// amplitudes are counts that cannot fall below 0, each the mean of `revolutions` readings: where
// the dark level lies within a few noise deviations of 0, what that floor holds back of the
// noise is put back before the moments are taken (otherwise the width reads low).
SecondMomentWidthResult IsoSecondMomentWidth(std::span<const float> positions,
                                             std::span<const float> amplitudes,
                                             int revolutions = 1);

// How far the plain 4σ width of the profile (the floor's hold left in, as a profiler that does not
// allow for it reads it) falls short of IsoSecondMomentWidth's: s ≤ 0, the plain width reads
// (1 + s) times the other; 0 when the floor holds back nothing or the profile gives no width.
double FloorShortfall(std::span<const float> positions, std::span<const float> amplitudes,
                      int revolutions = 1);

} // namespace zel
