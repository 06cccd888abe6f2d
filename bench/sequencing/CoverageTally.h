#pragma once

// How often the truth lies within one and two σ of the results, over the five quantities of a
// fit (M², D0, Z0, Θ, Zr), with the rms and the mean of error / σ; and its table.

#include <cmath>
#include <cstdio>

namespace zel::bench {

inline const char* const kCoverageNames[5] = {"M²", "D0", "Z0", "Theta", "Zr"};

struct CoverageTally {
    int results = 0;
    int failed = 0;
    int within1[5] = {};
    int within2[5] = {};
    double squares[5] = {};
    double lean[5] = {}; // mean of error / σ

    void Add(const double value[5], const double sigma[5], const double truth[5])
    {
        ++results;
        for (int k = 0; k < 5; ++k) {
            const double z = (value[k] - truth[k]) / sigma[k];
            within1[k] += std::fabs(z) <= 1.0 ? 1 : 0;
            within2[k] += std::fabs(z) <= 2.0 ? 1 : 0;
            squares[k] += z * z;
            lean[k] += z;
        }
    }
};

// The tally's rows under their heading; nothing without results.
inline void PrintCoverageRows(const CoverageTally& t)
{
    if (t.results == 0)
        return;
    std::printf("  %-6s %10s %10s %12s %10s\n", "", "within 1σ", "within 2σ", "rms error/σ",
                "mean");
    for (int k = 0; k < 5; ++k)
        std::printf("  %-6s %9.1f%% %9.1f%% %12.2f %+10.2f\n", kCoverageNames[k],
                    100.0 * t.within1[k] / t.results, 100.0 * t.within2[k] / t.results,
                    std::sqrt(t.squares[k] / t.results), t.lean[k] / t.results);
}

} // namespace zel::bench
