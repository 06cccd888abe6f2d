// Whether the ISO method's stated uncertainty holds, for the three ways it is measured: ISO runs
// (13 planned locations, the profiler's 4σ widths), the fit on the second moments of the profiles
// that run kept, and the sweep over ±3·zR' of the waist. Embedded-Gaussian beams of many kinds
// (355 nm to 1.55 µm, M² 1 to 3, astigmatic, waists before and behind the laser's output) stay
// under 40 % of the head's window; each beam is run with several noise seeds and noise levels.
// Each axis's results are taken against the bench's truth in units of their own σ and pooled per
// quantity: the share whose truth lies within ±1σ and ±2σ (a well-calibrated σ gives 68.3 % and
// 95.4 %), and the rms of error / σ. In-process bench with a fake clock; a program, not a timing.
// Usage: zel_bench_iso_coverage [SEEDS [BEAMS]]   (default 25 seeds, 20 beams)
#include "bench/sequencing/CoverageTally.h"
#include "record/FitUncertainty.h"
#include "record/Placement.h"
#include "record/ProfileCompanion.h"
#include "record/SecondMomentWidth.h"
#include "record/WindowVerdict.h"
#include "sequencing/IsoRun.h"
#include "sequencing/SweepRun.h"
#include "tests/sequencing/BenchRig.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zel::test::BenchRig;
using zel::test::RigSettings;

const char* const kMethods[3] = {"ISO run", "second moments", "sweep"};

using Tally = zel::bench::CoverageTally;

void PrintTally(const char* title, const Tally& t)
{
    std::printf("%s: %d fits (%d failed or without an estimate)\n", title, t.results, t.failed);
    zel::bench::PrintCoverageRows(t);
}

// The beams: a deterministic spread over wavelength, M², waist, its location and the lens.
zel::OpticsSettings BeamNumber(int b)
{
    static const double kWavelength[5] = {355.0, 532.0, 633.0, 1064.0, 1550.0};
    static const double kFocal[3] = {150.0, 200.0, 250.0};
    zel::OpticsSettings o;
    o.wavelengthNm = kWavelength[b % 5];
    o.focalLengthMm = kFocal[b % 3];
    o.laserLensDistanceMm = 10.0 + 37.0 * (b % 7);
    o.lensScanHeadDistanceMm = 30.0;
    const double m2x = 1.0 + 0.1 * ((b * 7) % 21);
    const double m2y = m2x * (1.0 + 0.05 * ((b * 3) % 5));
    const double waist = 800.0 + 110.0 * ((b * 5) % 17); // µm
    const double z0 = -200.0 + 23.0 * ((b * 11) % 13);   // mm from the output
    o.axis[0] = {m2x, waist, z0};
    o.axis[1] = {m2y, waist * (1.0 + 0.04 * (b % 4)), z0 + 10.0 * (b % 3)};
    return o;
}

struct Fits {
    bool ok[2] = {};
    double value[2][5] = {};
    double sigma[2][5] = {};
};

// Both axes of the record as it stands, fitted as the window fits them, with the σ the programs
// show (the widths' known shortfalls carried into it).
Fits FitRecord(zel::DocumentData& data)
{
    Fits f;
    for (int a = 0; a < 2; ++a) {
        const std::int32_t code = data.FitAxis(static_cast<std::uint16_t>(a), false);
        const zel::IsoUncertainty u =
            zel::AssessIsoAxisInWindow(data, data.m_params, a, false).uncertainty;
        f.ok[a] = code >= -1 && u.estimated;
        if (!f.ok[a])
            continue;
        const zel::IsoResult& r = data.m_iso[a];
        const double value[5] = {r.fM2, r.fD0, r.fZ0, r.fTheta, r.fZr};
        const double sigma[5] = {u.sigma.m2, u.sigma.d0, u.sigma.z0, u.sigma.theta, u.sigma.zr};
        for (int k = 0; k < 5; ++k) {
            f.value[a][k] = value[k];
            f.sigma[a][k] = sigma[k];
        }
    }
    return f;
}

void Pool(const Fits& f, const zel::Truth& truth, Tally& tally)
{
    for (int a = 0; a < 2; ++a) {
        if (!f.ok[a]) {
            ++tally.failed;
            continue;
        }
        const zel::AxisTruth& t = truth.axis[static_cast<std::size_t>(a)];
        const double expected[5] = {t.m2, t.d0Um / 1000.0, t.z0Mm, t.divergenceMrad, t.rayleighMm};
        tally.Add(f.value[a], f.sigma[a], expected);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 25;
    const int beams = argc > 2 ? std::atoi(argv[2]) : 20;
    static const double kNoise[3] = {0.002, 0.005, 0.01}; // of full scale
    const double windowLimit = 0.4 * 9000.0 / 1000.0;     // mm: 40 % of the standard window
    Tally pooled[3];
    Tally byNoise[3][3]; // [method][noise level]
    int unplanned = 0;
    for (int b = 0; b < beams; ++b) {
        const zel::OpticsSettings optics = BeamNumber(b);
        std::vector<zel::PlannedBeam> planned;
        for (const zel::AxisBeam& axis : optics.axis)
            planned.push_back(zel::FocusedBeam(
                optics.wavelengthNm, optics.focalLengthMm, optics.laserLensDistanceMm,
                optics.lensScanHeadDistanceMm, axis.m2, axis.d0Um / 1000.0, axis.z0Mm));
        const zel::PlacementPlan plan =
            zel::PlanPlacement(planned, zel::kStageTravelMin, zel::kStageTravelMax, windowLimit);
        if (!plan.ok) {
            ++unplanned;
            std::printf("beam %d: no plan (%s)\n", b, plan.reason.c_str());
            continue;
        }
        for (int seed = 1; seed <= seeds; ++seed) {
            RigSettings settings;
            settings.optics = optics;
            settings.head.seed = static_cast<std::uint64_t>(1000 * b + seed);
            settings.head.noiseLevel = kNoise[seed % 3];
            BenchRig rig(settings);
            const zel::Truth truth = rig.optics.GetTruth();
            rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
            rig.data.SetBeamWidthMethod(1);
            rig.data.m_params.m_lstPosition.assign(plan.stagePositions.begin(),
                                                   plan.stagePositions.end());
            const int level = seed % 3;
            if (!zel::MeasureIso(rig.run)) {
                pooled[0].failed += 2;
                pooled[1].failed += 2;
            } else {
                const Fits iso = FitRecord(rig.data);
                Pool(iso, truth, pooled[0]);
                Pool(iso, truth, byNoise[0][level]);
                std::array<std::vector<float>, 2> widths;
                std::string why;
                if (zel::SecondMomentWidths(rig.data.m_params, rig.data.m_profileCompanion, widths,
                                            why)) {
                    rig.data.m_params.m_lstWidth[0] = widths[0];
                    rig.data.m_params.m_lstWidth[1] = widths[1];
                    const Fits moments = FitRecord(rig.data);
                    Pool(moments, truth, pooled[1]);
                    Pool(moments, truth, byNoise[1][level]);
                } else {
                    pooled[1].failed += 2;
                }
            }
            const double w = truth.axis[0].focusStageMm;
            const double r =
                std::fmax(truth.axis[0].focusRayleighMm, truth.axis[1].focusRayleighMm);
            zel::SweepRequest request;
            request.startMm = static_cast<float>(std::fmax(w - 3.0 * r, zel::kStageTravelMin));
            request.endMm = static_cast<float>(std::fmin(w + 3.0 * r, zel::kStageTravelMax));
            if (zel::MeasureSweep(rig.run, request)) {
                const Fits sweep = FitRecord(rig.data);
                Pool(sweep, truth, pooled[2]);
                Pool(sweep, truth, byNoise[2][level]);
            } else
                pooled[2].failed += 2;
        }
    }
    std::printf("ISO σ coverage: %d seeds x %d beams (%d without a plan) x 2 axes, noise 0.2 / "
                "0.5 / 1 %% of full scale\n",
                seeds, beams, unplanned);
    for (int m = 0; m < 3; ++m)
        PrintTally(kMethods[m], pooled[m]);
    std::printf("by noise level\n");
    for (int m = 0; m < 3; ++m)
        for (int level = 0; level < 3; ++level) {
            const std::string title = std::string(kMethods[m]) + " at " +
                                      std::to_string(kNoise[level] * 100.0).substr(0, 3) + " %";
            PrintTally(title.c_str(), byNoise[m][level]);
        }
    return 0;
}
