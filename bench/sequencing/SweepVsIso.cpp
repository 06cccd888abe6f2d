// The sweep against the 12-location ISO run on the same beam and the same range, on the
// in-process bench with its fake clock (times are the hardware's: stage moves, head revolutions,
// serial replies as the bench models them; Zel's own CPU is not in them). For each seed of the
// head's noise: each Measure's time, the planes per axis, M² with its σ and its distance from the
// truth; then the targets' figures over the seeds. The sweep is asked as the window's menu asks
// it, MeasureSweep(start, end, 0): the planes it promises (kSweepDefaultPlanes) are a target,
// and so is its time against the plan's physical floor (SweepFloorSeconds; the in-process line
// takes no time for bytes, so the stops add none). Also on a 1550 nm beam (the demo beam with
// its waists widened to keep its Rayleigh lengths). Usage: zel_bench_sweep [SEEDS [NOISE]].
#include "record/FitUncertainty.h"
#include "record/Placement.h"
#include "sequencing/IsoRun.h"
#include "sequencing/MeasureAndCompute.h"
#include "sequencing/SweepRun.h"
#include "sim/bench/BenchSettings.h"
#include "tests/sequencing/BenchRig.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace {

using zel::test::BenchRig;
using zel::test::RigSettings;

struct Figures {
    double seconds = 0.0;
    double floorSeconds = 0.0; // the sweep's physical floor
    int planes = 0;
    double m2[2] = {};
    double sigma[2] = {};
    double z0[2] = {};
    double z0Sigma[2] = {};
    bool meets[2] = {};
    bool ok = false;
};

RigSettings Beam(std::uint64_t seed, double noise, double latency, double jitter,
                 double wavelengthNm)
{
    RigSettings s;
    s.optics = zel::BenchSettings::DemoOptics();
    // At another wavelength the waists widen by the root of its ratio, so that the Rayleigh
    // lengths, and with them the range and the locations, stay as the demo beam's.
    for (zel::AxisBeam& axis : s.optics.axis) {
        axis.d0Um *= std::sqrt(wavelengthNm / s.optics.wavelengthNm);
    }
    s.optics.wavelengthNm = wavelengthNm;
    s.head.seed = seed;
    s.head.noiseLevel = noise;
    s.head.readLatency = latency;
    s.head.readLatencyJitter = jitter;
    return s;
}

Figures Assess(BenchRig& rig, double seconds)
{
    Figures f;
    f.seconds = seconds;
    f.planes = static_cast<int>(rig.data.m_params.m_lstPosition.size());
    f.ok = zel::FitBothAxes(rig.data, zel::FALSE);
    for (int a = 0; a < 2; ++a) {
        const zel::IsoUncertainty u = zel::EstimateIsoUncertainty(rig.data.m_params, a, false);
        f.m2[a] = u.values.m2;
        f.sigma[a] = u.sigma.m2;
        f.z0[a] = u.values.z0;
        f.z0Sigma[a] = u.sigma.z0;
        f.meets[a] =
            zel::CheckPlacement(u.distances, u.values.waistBehindLens, u.values.rayleighBehindLens)
                .meets;
    }
    return f;
}

struct Pair {
    Figures iso;
    Figures sweep;
    double truth[2] = {};
    double z0Truth[2] = {};
};

Pair Measure(std::uint64_t seed, double noise, double latency, double jitter,
             double wavelengthNm = 633.0)
{
    Pair result;
    BenchRig rig(Beam(seed, noise, latency, jitter, wavelengthNm));
    const zel::Truth truth = rig.optics.GetTruth();
    result.truth[0] = truth.axis[0].m2;
    result.truth[1] = truth.axis[1].m2;
    result.z0Truth[0] = truth.axis[0].z0Mm;
    result.z0Truth[1] = truth.axis[1].z0Mm;
    rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
    rig.connection.ApplyRotationFrequency(20.0f);
    // The range both measure: three Rayleigh lengths of X on each side of its waist; the ISO
    // run's 12 locations in it, 6 near the waist and 6 beyond twice zR'.
    const double w = truth.axis[0].focusStageMm;
    const double r = truth.axis[0].focusRayleighMm;
    std::vector<float> at;
    for (const double k : {-3.0, -2.6, -2.2, -0.8, -0.5, -0.2, 0.2, 0.5, 0.8, 2.2, 2.6, 3.0}) {
        at.push_back(static_cast<float>(w + k * r));
    }
    rig.data.m_params.m_lstPosition = at;
    // The ISO run as it measures its widths, one revolution per location: averaging further
    // revolutions into the kept profiles, which the sweep does not keep, would lengthen it at
    // this noise and flatter the sweep's time.
    rig.run.state.m_wKeptProfileRevolutions = 1;
    double t0 = rig.services.clock.Seconds();
    const zel::BOOL isoOk = zel::MeasureIso(rig.run);
    result.iso = Assess(rig, rig.services.clock.Seconds() - t0);
    result.iso.ok = result.iso.ok && isoOk;

    zel::SweepRequest request;
    request.startMm = static_cast<float>(w - 3.0 * r);
    request.endMm = static_cast<float>(w + 3.0 * r);
    const zel::SweepPlan plan =
        zel::PlanSweep(rig.data.m_params, request, rig.data.m_params.m_fRotationFrequency);
    t0 = rig.services.clock.Seconds();
    const zel::BOOL sweepOk = zel::MeasureSweep(rig.run, request);
    result.sweep = Assess(rig, rig.services.clock.Seconds() - t0);
    result.sweep.floorSeconds =
        zel::SweepFloorSeconds(plan, request, rig.data.m_params.m_fRotationFrequency);
    result.sweep.ok = result.sweep.ok && sweepOk;
    if (!sweepOk && !rig.services.MessageTexts().empty()) {
        std::printf("  sweep failed: %s\n", rig.services.MessageTexts().back().c_str());
    }
    return result;
}

void Row(const char* name, const Figures& f, const double truth[2])
{
    char floor[32] = "";
    if (f.floorSeconds > 0.0) {
        std::snprintf(floor, sizeof floor, " (floor %.2f s)", f.floorSeconds);
    }
    std::printf("  %-6s %6.2f s%s %4d planes  X M2 %.4f +- %.4f (|d| %.4f) %s  Y M2 %.4f +- %.4f "
                "(|d| %.4f) %s%s\n",
                name, f.seconds, floor, f.planes, f.m2[0], f.sigma[0], std::abs(f.m2[0] - truth[0]),
                f.meets[0] ? "meets" : "FAILS", f.m2[1], f.sigma[1], std::abs(f.m2[1] - truth[1]),
                f.meets[1] ? "meets" : "FAILS", f.ok ? "" : "  (run failed)");
}

} // namespace

int main(int argc, char** argv)
{
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 10;
    const double noise = argc > 2 ? std::atof(argv[2]) : 0.01;

    std::printf("the demo beam (scripts/run), head 20 Hz, range +-3 zR' of X's waist\n");
    struct Case {
        const char* name;
        double noise;
        double latency;
        double jitter;
        double wavelengthNm;
    };
    for (const Case c : {Case{"noise-free", 0.0, 0.0, 0.0, 633.0},
                         Case{"noise-free, read latency 20 +- 5 ms", 0.0, 0.020, 0.005, 633.0},
                         Case{"1550 nm, noise 0.01", 0.01, 0.0, 0.0, 1550.0}}) {
        const Pair p = Measure(1, c.noise, c.latency, c.jitter, c.wavelengthNm);
        std::printf("%s (truth X %.4f, Y %.4f):\n", c.name, p.truth[0], p.truth[1]);
        Row("ISO", p.iso, p.truth);
        Row("sweep", p.sweep, p.truth);
        for (const auto& [name, f] : {std::pair{"ISO", p.iso}, std::pair{"sweep", p.sweep}}) {
            std::printf("  %-6s Z0 X %.2f +- %.2f (truth %.2f)  Y %.2f +- %.2f (truth %.2f) mm\n",
                        name, f.z0[0], f.z0Sigma[0], p.z0Truth[0], f.z0[1], f.z0Sigma[1],
                        p.z0Truth[1]);
        }
    }

    std::printf("noise %.3g of full scale, %d seeds:\n", noise, seeds);
    double isoTime = 0.0, sweepTime = 0.0, isoVar[2] = {}, sweepVar[2] = {};
    double floorTime = 0.0;
    int isoWithin[2] = {}, sweepWithin[2] = {}, sweepPlanes = 0, sweepMeets = 0;
    int fewestPlanes = std::numeric_limits<int>::max();
    for (int seed = 1; seed <= seeds; ++seed) {
        const Pair p = Measure(static_cast<std::uint64_t>(seed), noise, 0.0, 0.0);
        Row("ISO", p.iso, p.truth);
        Row("sweep", p.sweep, p.truth);
        isoTime += p.iso.seconds;
        sweepTime += p.sweep.seconds;
        floorTime += p.sweep.floorSeconds;
        sweepPlanes += p.sweep.planes;
        fewestPlanes = std::min(fewestPlanes, p.sweep.planes);
        sweepMeets += p.sweep.meets[0] && p.sweep.meets[1] ? 1 : 0;
        for (int a = 0; a < 2; ++a) {
            isoVar[a] += p.iso.sigma[a] * p.iso.sigma[a];
            sweepVar[a] += p.sweep.sigma[a] * p.sweep.sigma[a];
            isoWithin[a] += std::abs(p.iso.m2[a] - p.truth[a]) <= 2.0 * p.iso.sigma[a];
            sweepWithin[a] += std::abs(p.sweep.m2[a] - p.truth[a]) <= 2.0 * p.sweep.sigma[a];
        }
    }
    const double n = seeds;
    std::printf("means: ISO %.2f s, sweep %.2f s (ratio %.2f, target <= 1.2), its floor %.2f s "
                "(ratio %.2f, target <= 1.2); sweep %.1f planes per axis, fewest %d (promised "
                "%ld), placement met in %d of %d\n",
                isoTime / n, sweepTime / n, sweepTime / isoTime, floorTime / n,
                sweepTime / floorTime, sweepPlanes / n, fewestPlanes, zel::kSweepDefaultPlanes,
                sweepMeets, seeds);
    for (int a = 0; a < 2; ++a) {
        const double merit = (sweepVar[a] / n * sweepTime / n) / (isoVar[a] / n * isoTime / n);
        std::printf("%c: sigma(M2) ISO %.4f, sweep %.4f; sigma^2 x time sweep / ISO %.3f (target "
                    "<= 0.4); truth within 2 sigma: ISO %d, sweep %d of %d (target >= 8 of 10)\n",
                    "XY"[a], std::sqrt(isoVar[a] / n), std::sqrt(sweepVar[a] / n), merit,
                    isoWithin[a], sweepWithin[a], seeds);
    }
    return 0;
}
