// Whether the Rayleigh method's stated uncertainty holds: automated Rayleigh runs on the
// in-process bench (fake clock) for several beams and many noise seeds, each axis's results
// against the bench's truth in units of their own σ, pooled per quantity over beams, seeds and
// axes. Prints, per quantity, the share of results whose truth lies within ±1σ and ±2σ (a
// well-calibrated σ gives about 68 % and 95 %) and the rms of error / σ, then the same per beam.
// Usage: zel_bench_rayleigh_coverage [SEEDS]   (default 90: 540 results)
#include "bench/sequencing/CoverageTally.h"
#include "record/RayleighUncertainty.h"
#include "sequencing/RayleighRun.h"
#include "sim/bench/BenchSettings.h"
#include "tests/sequencing/BenchRig.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using zel::test::BenchRig;
using zel::test::RigSettings;

struct Beam {
    const char* name;
    zel::OpticsSettings optics;
};

std::vector<Beam> Beams()
{
    std::vector<Beam> beams;
    beams.push_back({"demo (M² 1.3/1.5, 633 nm, f 200 mm)", zel::BenchSettings::DemoOptics()});
    zel::OpticsSettings round = zel::BenchSettings::DemoOptics();
    round.axis[0] = {1.0, 2000.0, 0.0};
    round.axis[1] = {1.1, 2000.0, 0.0};
    round.laserLensDistanceMm = 300.0;
    beams.push_back({"M² 1.0/1.1, 2 mm waist, f 200 mm", round});
    zel::OpticsSettings multimode = zel::BenchSettings::DemoOptics();
    multimode.wavelengthNm = 1064.0;
    multimode.axis[0] = {3.0, 3000.0, -100.0};
    multimode.axis[1] = {2.5, 2500.0, 50.0};
    multimode.focalLengthMm = 250.0;
    beams.push_back({"M² 3.0/2.5, 1064 nm, f 250 mm", multimode});
    return beams;
}

struct Tally : zel::bench::CoverageTally {
    int poorly = 0;
};

void PrintTally(const char* title, const Tally& t)
{
    std::printf("%s: %d results (%d runs failed, %d Z0 poorly determined)\n", title, t.results,
                t.failed, t.poorly);
    zel::bench::PrintCoverageRows(t);
}

} // namespace

int main(int argc, char** argv)
{
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 90;
    const std::vector<Beam> beams = Beams();
    Tally pooled;
    std::vector<Tally> perBeam(beams.size());
    for (std::size_t b = 0; b < beams.size(); ++b) {
        for (int seed = 1; seed <= seeds; ++seed) {
            RigSettings settings;
            settings.optics = beams[b].optics;
            settings.head.seed = static_cast<std::uint64_t>(seed);
            auto rig = std::make_unique<BenchRig>(settings);
            rig->data.m_wCurrentMode = rig->data.m_params.m_wMode = 3;
            if (!zel::MeasureRayleigh(rig->run)) {
                ++perBeam[b].failed;
                ++pooled.failed;
                continue;
            }
            const zel::Truth truth = rig->optics.GetTruth();
            for (int axis = 0; axis < 2; ++axis) {
                if (rig->data.FitAxis(static_cast<std::uint16_t>(axis), false) != 1) {
                    ++perBeam[b].failed;
                    ++pooled.failed;
                    continue;
                }
                const zel::RayleighUncertainty u = zel::EstimateRayleighUncertainty(
                    rig->data.m_params, axis, &rig->data.m_rayReadings[axis]);
                if (!u.estimated) {
                    ++perBeam[b].failed;
                    ++pooled.failed;
                    continue;
                }
                const zel::RayleighResult& r = rig->data.m_ray[axis];
                const zel::AxisTruth& t = truth.axis[static_cast<std::size_t>(axis)];
                // The analysis's own float results, against the truth.
                const double value[5] = {r.fM2, r.fD0, r.fZ0, r.fTheta,
                                         static_cast<double>(r.fD0) / r.fTheta};
                const double sigma[5] = {u.sigma.m2, u.sigma.d0, u.sigma.z0, u.sigma.theta,
                                         u.sigma.zr};
                const double expected[5] = {t.m2, t.d0Um, t.z0Mm, t.divergenceMrad, t.rayleighMm};
                perBeam[b].Add(value, sigma, expected);
                pooled.Add(value, sigma, expected);
                perBeam[b].poorly += u.poorlyDetermined ? 1 : 0;
                pooled.poorly += u.poorlyDetermined ? 1 : 0;
            }
        }
    }
    std::printf("Rayleigh σ coverage, %d seeds x %zu beams x 2 axes\n", seeds, beams.size());
    PrintTally("pooled", pooled);
    for (std::size_t b = 0; b < beams.size(); ++b) {
        PrintTally(beams[b].name, perBeam[b]);
    }
    return 0;
}
