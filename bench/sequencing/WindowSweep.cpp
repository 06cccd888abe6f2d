// How the profiler's widths fall short as the beam grows against the head's scan window: on the
// in-process bench, a beam whose diameter at the stage is swept from a tenth of the window to
// beyond it, read as a measurement run reads it (beam finding, then the average of 5 widths of
// each axis), against the bench's true diameter. Prints the fraction of the window the true
// 4σ diameter takes, the measured width's error, and how far the profile's wings still fall at
// the window's ends (ProfileWingLevel).
// Usage: zel_bench_window_sweep [SEEDS]   (default 3; the error is averaged over seeds)
#include "record/WindowVerdict.h"
#include "sequencing/RunSteps.h"
#include "tests/sequencing/BenchRig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    using zel::test::BenchRig;
    using zel::test::RigSettings;
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 3;
    // A short lens behind a wide beam: far behind the focus the beam grows by 60 µm per mm.
    RigSettings settings;
    settings.optics.axis[0] = {1.0, 3000.0, 0.0};
    settings.optics.axis[1] = {1.0, 3000.0, 0.0};
    settings.optics.focalLengthMm = 50.0;
    settings.optics.laserLensDistanceMm = 100.0;
    settings.optics.lensScanHeadDistanceMm = 30.0;
    std::printf("%10s %10s %12s %12s %12s\n", "D µm", "D/window", "error %", "error sd %",
                "wing level");
    for (double fraction = 0.1; fraction <= 1.101; fraction += 0.05) {
        double sum = 0.0, squares = 0.0, wing = 0.0;
        double window = 0.0, diameter = 0.0;
        int n = 0;
        for (int seed = 1; seed <= seeds; ++seed) {
            settings.head.seed = static_cast<std::uint64_t>(seed);
            auto rig = std::make_unique<BenchRig>(settings);
            window = rig->profiler.m_fScanEnd[0] - rig->profiler.m_fScanStart[0];
            if (!(window > 0.0))
                window = settings.head.apertureEndUm[0] - settings.head.apertureStartUm[0];
            const double target = fraction * window;
            // The stage position behind the focus where the diameter is the target.
            double lo = rig->optics.GetTruth().axis[0].focusStageMm, hi = 500.0;
            for (int i = 0; i < 60; ++i) {
                const double mid = 0.5 * (lo + hi);
                (rig->optics.DiameterAtStageUm(0, mid) < target ? lo : hi) = mid;
            }
            const float stage = static_cast<float>(std::round(lo * 100.0) / 100.0);
            if (!zel::PrepareInstruments(rig->run, true, true) ||
                !zel::MoveInRun(rig->run, stage) || !zel::AutoFindBeam(rig->run)) {
                std::printf("%10.0f  no reading\n", target);
                continue;
            }
            float widths[2] = {0.0f, 0.0f};
            if (!zel::AverageBothWidths(rig->run, 5, widths)) {
                std::printf("%10.0f  no width\n", target);
                continue;
            }
            diameter = rig->optics.DiameterAtStageUm(0, rig->StageMm());
            wing += zel::ProfileWingLevel(rig->data.m_pfProfileData[0].get(),
                                          rig->data.m_nProfileSamples[0]);
            const double error = 100.0 * (widths[0] / diameter - 1.0);
            sum += error;
            squares += error * error;
            ++n;
        }
        if (n == 0)
            continue;
        const double mean = sum / n;
        const double sd =
            n > 1 ? std::sqrt(std::max(squares - n * mean * mean, 0.0) / (n - 1)) : 0.0;
        std::printf("%10.0f %10.2f %12.2f %12.2f %12.4f\n", diameter, diameter / window, mean, sd,
                    wing / n);
    }
    return 0;
}
