// Whether noisy beams are found and measured: ISO and Rayleigh runs on the in-process bench at a
// reading noise of 2 % of full scale (M² 1.3 at 1064 nm, the demo's set-up otherwise), ten noise
// seeds each. Per method: the runs that succeed, and those whose truth lies within 2σ for M² and
// D0 on both axes. Then the same beam moved out of the head's aperture, which must be reported as
// not found. In-process bench with a fake clock; a program, not a timing.
// Usage: zel_bench_noisy_beams [NOISE [SEEDS]]   (default 0.02, 10)
#include "record/FitUncertainty.h"
#include "record/Placement.h"
#include "record/RayleighUncertainty.h"
#include "record/WindowVerdict.h"
#include "sequencing/IsoRun.h"
#include "sequencing/RayleighRun.h"
#include "sim/bench/BenchSettings.h"
#include "tests/sequencing/BenchRig.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zel::test::BenchRig;
using zel::test::RigSettings;

RigSettings Noisy(double noise, int seed)
{
    RigSettings s;
    s.optics = zel::BenchSettings::DemoOptics();
    s.optics.wavelengthNm = 1064.0;
    s.optics.axis[0].m2 = 1.3;
    s.optics.axis[1].m2 = 1.3;
    s.head.seed = static_cast<std::uint64_t>(seed);
    s.head.noiseLevel = noise;
    return s;
}

// Prints the error over σ.
bool Within(double value, double sigma, double truth)
{
    std::printf(" %+.2f", (value - truth) / sigma);
    return std::fabs(value - truth) <= 2.0 * sigma;
}

// Runs the method (2 ISO, 3 Rayleigh); true when it succeeds. `covered`: the truth within 2σ
// for M² and D0 on both axes.
bool Run(BenchRig& rig, int mode, bool& covered, std::string& message)
{
    rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = static_cast<std::uint16_t>(mode);
    // The planner's ISO 11146 placement for both axes.
    const zel::Truth planned = rig.optics.GetTruth();
    std::vector<zel::PlannedBeam> beams;
    for (const zel::AxisTruth& t : planned.axis)
        beams.push_back({t.focusStageMm, t.focusRayleighMm, t.focusDiameterUm / 1000.0});
    const zel::PlacementPlan plan = zel::PlanPlacement(beams);
    rig.data.m_params.m_lstPosition.assign(plan.stagePositions.begin(), plan.stagePositions.end());
    const bool ok = (mode == 2 ? zel::MeasureIso(rig.run) : zel::MeasureRayleigh(rig.run)) != 0;
    message = rig.services.MessageTexts().empty() ? "" : rig.services.MessageTexts().back();
    covered = ok;
    const zel::Truth truth = rig.optics.GetTruth();
    for (int a = 0; a < 2 && ok; ++a) {
        const zel::AxisTruth& t = truth.axis[static_cast<std::size_t>(a)];
        if (rig.data.FitAxis(static_cast<std::uint16_t>(a), false) < -1) {
            covered = false;
            continue;
        }
        if (mode == 2) {
            const zel::IsoUncertainty u =
                zel::AssessIsoAxisInWindow(rig.data, rig.data.m_params, a, false).uncertainty;
            covered = covered && u.estimated && Within(rig.data.m_iso[a].fM2, u.sigma.m2, t.m2) &&
                      Within(rig.data.m_iso[a].fD0, u.sigma.d0, t.d0Um / 1000.0);
        } else {
            const zel::RayleighUncertainty u =
                zel::EstimateRayleighUncertainty(rig.data.m_params, a, &rig.data.m_rayReadings[a]);
            covered = covered && u.estimated && Within(rig.data.m_ray[a].fM2, u.sigma.m2, t.m2) &&
                      Within(rig.data.m_ray[a].fD0, u.sigma.d0, t.d0Um);
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const double noise = argc > 1 ? std::atof(argv[1]) : 0.02;
    const int seeds = argc > 2 ? std::atoi(argv[2]) : 10;
    std::printf("noise %.3g of full scale, %d seeds, M² 1.3 at 1064 nm\n", noise, seeds);
    for (const int mode : {2, 3}) {
        int succeeded = 0, covered = 0;
        for (int seed = 1; seed <= seeds; ++seed) {
            BenchRig rig(Noisy(noise, seed));
            bool within = false;
            std::string message;
            std::printf("  %s seed %2d, error/σ of M² and D0, X then Y:",
                        mode == 2 ? "ISO" : "Rayleigh", seed);
            const bool ok = Run(rig, mode, within, message);
            std::printf("\n");
            if (ok)
                ++succeeded;
            else
                std::printf("  %s seed %d failed: %s\n", mode == 2 ? "ISO" : "Rayleigh", seed,
                            message.c_str());
            covered += within ? 1 : 0;
        }
        std::printf("%-8s %d of %d runs succeed, %d with the truth within 2σ for M² and D0 on "
                    "both axes\n",
                    mode == 2 ? "ISO" : "Rayleigh", succeeded, seeds, covered);
    }
    for (const int mode : {2, 3}) {
        RigSettings absent = Noisy(noise, 1);
        absent.head.beamCentreOffsetUm = {20000.0, 20000.0}; // outside the 9 mm aperture
        BenchRig rig(absent);
        bool within = false;
        std::string message;
        const bool ok = Run(rig, mode, within, message);
        std::printf("%-8s with the beam outside the aperture: %s (%s)\n",
                    mode == 2 ? "ISO" : "Rayleigh", ok ? "SUCCEEDED" : "not found",
                    message.c_str());
    }
    return 0;
}
