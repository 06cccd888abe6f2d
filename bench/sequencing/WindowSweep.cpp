// How the profiler's widths fall short as the beam grows against the head's scan window: on the
// in-process bench, a beam whose diameter at the stage is swept from a tenth of the window to
// beyond it, read as a measurement run reads it (beam finding, then the average of 5 widths of
// each axis), against the bench's true diameter. Prints the fraction of the window the true
// 4σ diameter takes, the measured width's error, and how far the profile's wings still fall at
// the window's ends (ProfileWingLevel).
//
// With "coverage", whether σ holds the truth when the beam fills the window: Gaussian beams of
// M² 1 to 8 at 633 nm, 1064 nm and 10.6 µm, focused so that the farthest location fills 45–105 %
// of the window, each measured by an ISO run (12 locations, half within zR' of the waist) and by
// a sweep from 3·zR' before the waist to that location, both width methods, several seeds. Each
// axis's M² and D0 are taken against the bench's truth in units of their σ as the programs show
// it (the widths' shortfall in the window carried into it, AssessIsoAxisInWindow) and as the fit
// alone gives it, pooled by method and by the farthest location's fill, and over all fills by
// width method (even seeds the 13.5 % clip level, odd seeds 4σ; each at noise 0.2 % and 0.5 % of
// full scale).
// Usage: zel_bench_window_sweep [SEEDS]   (default 3; the error is averaged over seeds)
//        zel_bench_window_sweep coverage [SEEDS]   (default 4)
#include "record/Placement.h"
#include "record/ResultsJson.h"
#include "record/WindowVerdict.h"
#include "sequencing/IsoRun.h"
#include "sequencing/RunSteps.h"
#include "sequencing/SweepRun.h"
#include "tests/sequencing/BenchRig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using zel::test::BenchRig;
using zel::test::RigSettings;

struct Coverage {
    int fits = 0, failed = 0;
    int within2[2][2] = {}; // [with the window's shortfall, fit alone][M², D0]
    int within1[2][2] = {};

    void Add(const double value[2], const double withFill[2], const double alone[2],
             const double truth[2])
    {
        ++fits;
        for (int k = 0; k < 2; ++k) {
            const double sigmas[2] = {withFill[k], alone[k]};
            for (int s = 0; s < 2; ++s) {
                const double z = std::fabs(value[k] - truth[k]) / sigmas[s];
                within1[s][k] += z <= 1.0 ? 1 : 0;
                within2[s][k] += z <= 2.0 ? 1 : 0;
            }
        }
    }
    void Print(const char* title) const
    {
        if (fits == 0) {
            std::printf("%-26s no fits (%d failed)\n", title, failed);
            return;
        }
        const auto pc = [this](int n) { return 100.0 * n / fits; };
        std::printf("%-26s %4d %4d   M² %5.1f %5.1f  D0 %5.1f %5.1f   | fit alone: M² %5.1f  D0 "
                    "%5.1f\n",
                    title, fits, failed, pc(within1[0][0]), pc(within2[0][0]), pc(within1[0][1]),
                    pc(within2[0][1]), pc(within2[1][0]), pc(within2[1][1]));
    }
};

// Both axes of the record as the programs fit and show them.
void Pool(BenchRig& rig, Coverage& c)
{
    const zel::Truth truth = rig.optics.GetTruth();
    for (int a = 0; a < 2; ++a) {
        const zel::CParameters record = zel::MeasuredLocationsOf(rig.data.m_params, a);
        std::swap(rig.data.m_params, const_cast<zel::CParameters&>(record));
        const std::int32_t code = rig.data.FitAxis(static_cast<std::uint16_t>(a), false);
        std::swap(rig.data.m_params, const_cast<zel::CParameters&>(record));
        const zel::IsoAxisQuality shown = zel::AssessIsoAxisInWindow(rig.data, record, a, false);
        const zel::IsoAxisQuality alone = zel::AssessIsoAxis(record, a, false);
        if (code < -1 || !shown.uncertainty.estimated || !alone.uncertainty.estimated) {
            ++c.failed; // a run that failed, or an analysis that gave no results (code -3, -4)
            continue;
        }
        const zel::IsoResult& r = rig.data.m_iso[a];
        const zel::AxisTruth& t = truth.axis[static_cast<std::size_t>(a)];
        const double value[2] = {r.fM2, r.fD0};
        const double withFill[2] = {shown.uncertainty.sigma.m2, shown.uncertainty.sigma.d0};
        const double fitAlone[2] = {alone.uncertainty.sigma.m2, alone.uncertainty.sigma.d0};
        const double expected[2] = {t.m2, t.d0Um / 1000.0};
        c.Add(value, withFill, fitAlone, expected);
    }
}

// A Gaussian beam of `m2` at `nm` through a lens of `focalMm` whose diameter at `farMm` on the
// stage is `fill` of the 9 mm window. Its waist lies in the lens's front focal plane, so the focus
// is in the back one (`focalMm` − 30 mm on the stage) whatever its size; the size is found by
// bisection (the far diameter grows with it as the focus shrinks).
zel::OpticsSettings FillingBeam(double nm, double m2, double fill, double focalMm, double farMm)
{
    zel::OpticsSettings o;
    o.wavelengthNm = nm;
    o.focalLengthMm = focalMm;
    o.laserLensDistanceMm = 100.0;
    o.lensScanHeadDistanceMm = 30.0;
    double lo = 1500.0, hi = 40000.0;
    for (int i = 0; i < 60; ++i) {
        const double d = std::sqrt(lo * hi);
        o.axis[0] = {m2, d, 100.0 - focalMm};
        o.axis[1] = {m2 * 1.05, d, 100.0 - focalMm};
        const zel::BeamOptics optics(o);
        (optics.DiameterAtStageUm(0, farMm) < fill * 9000.0 ? lo : hi) = d;
    }
    return o;
}

struct Beam {
    double nm, m2;
};

const double kFill[5] = {0.45, 0.60, 0.75, 0.90, 1.05};

// The ISO run: the focus at 170 mm, six locations within zR' of it, six beyond 2·zR' (two before
// it where the stage reaches, the rest out to 470 mm, where the beam fills the window as asked).
void IsoCases(int seeds, Coverage byFill[5], Coverage all[2])
{
    // Beams whose focus the head resolves (100 µm and more at 105 % fill).
    static const Beam kBeams[] = {{1064.0, 3.0},  {1064.0, 5.0},  {1064.0, 8.0},
                                  {10600.0, 1.0}, {10600.0, 1.5}, {10600.0, 2.0},
                                  {633.0, 8.0},   {1550.0, 5.0},  {532.0, 8.0}};
    constexpr double kFarMm = 470.0;
    for (int f = 0; f < 5; ++f)
        for (int b = 0; b < static_cast<int>(std::size(kBeams)); ++b)
            for (int seed = 1; seed <= seeds; ++seed) {
                RigSettings settings;
                settings.optics = FillingBeam(kBeams[b].nm, kBeams[b].m2, kFill[f], 200.0, kFarMm);
                settings.head.seed = static_cast<std::uint64_t>(100 * b + 10 * f + seed);
                settings.head.noiseLevel = (seed / 2) % 2 == 0 ? 0.002 : 0.005;
                BenchRig rig(settings);
                const zel::Truth truth = rig.optics.GetTruth();
                const double w = truth.axis[0].focusStageMm;
                const double r = truth.axis[0].focusRayleighMm;
                rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
                rig.data.SetBeamWidthMethod(seed % 2);
                std::vector<float> at;
                for (const double u : {-0.85, -0.5, -0.15, 0.15, 0.5, 0.85})
                    at.push_back(static_cast<float>(w + u * r));
                for (const double u : {-4.0, -2.5})
                    if (w + u * r > zel::kStageTravelMin + 1.0)
                        at.push_back(static_cast<float>(w + u * r));
                const double near = w + 2.5 * r;
                for (int k = 0; static_cast<int>(at.size()) < 12; ++k)
                    at.push_back(static_cast<float>(near + (kFarMm - near) * (1.0 - k * 0.3)));
                std::sort(at.begin(), at.end());
                rig.data.m_params.m_lstPosition.assign(at.begin(), at.end());
                if (zel::MeasureIso(rig.run)) {
                    Pool(rig, byFill[f]);
                    Pool(rig, all[seed % 2]);
                } else {
                    byFill[f].failed += 2;
                }
            }
}

// The sweep: the focus at 250 mm, swept from 10 mm to 490 mm, where the beam fills the window as
// asked at both ends. Beams of λ·M² from 8.5 to 21 µm keep zR' within 110 mm, so that the sweep
// finds planes beyond 2·zR' on both sides.
void SweepCases(int seeds, Coverage byFill[5], Coverage all[2])
{
    static const Beam kBeams[] = {{1064.0, 8.0},  {1064.0, 12.0}, {1550.0, 10.0},
                                  {10600.0, 1.2}, {10600.0, 1.6}, {10600.0, 2.0}};
    for (int f = 0; f < 5; ++f)
        for (int b = 0; b < static_cast<int>(std::size(kBeams)); ++b)
            for (int seed = 1; seed <= seeds; ++seed) {
                RigSettings settings;
                settings.optics = FillingBeam(kBeams[b].nm, kBeams[b].m2, kFill[f], 280.0, 490.0);
                settings.head.seed = static_cast<std::uint64_t>(5000 + 100 * b + 10 * f + seed);
                settings.head.noiseLevel = (seed / 2) % 2 == 0 ? 0.002 : 0.005;
                BenchRig rig(settings);
                rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
                rig.data.SetBeamWidthMethod(seed % 2);
                zel::SweepRequest request;
                request.startMm = 10.0f;
                request.endMm = 490.0f;
                if (zel::MeasureSweep(rig.run, request)) {
                    Pool(rig, byFill[f]);
                    Pool(rig, all[seed % 2]);
                } else {
                    byFill[f].failed += 2;
                }
            }
}

int RunCoverage(int seeds)
{
    Coverage byFill[2][5]; // [ISO run, sweep][fill]
    Coverage all[2][2];    // [ISO run, sweep][width method]
    IsoCases(seeds, byFill[0], all[0]);
    SweepCases(seeds, byFill[1], all[1]);
    std::printf("σ at the window's edge: Gaussian beams (9 for the ISO run, 6 for the sweep) x %d "
                "seeds x 2 axes per fill, the farthest location at the fill shown\n",
                seeds);
    std::printf("%-26s %4s %4s   %-11s %-11s   (within ±1σ, ±2σ, %%; the fit's own σ: ±2σ)\n", "",
                "fits", "fail", "M²", "D0");
    const char* const kMethod[2] = {"ISO run", "sweep"};
    for (int m = 0; m < 2; ++m) {
        for (int f = 0; f < 5; ++f) {
            char title[64];
            std::snprintf(title, sizeof title, "%s, fill %.0f %%", kMethod[m], 100.0 * kFill[f]);
            byFill[m][f].Print(title);
        }
        all[m][0].Print((std::string(kMethod[m]) + ", all, clip level").c_str());
        all[m][1].Print((std::string(kMethod[m]) + ", all, 4σ").c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "coverage") == 0)
        return RunCoverage(argc > 2 ? std::atoi(argv[2]) : 4);
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 3;
    RigSettings settings = zel::test::WideBeamBehindShortLens();
    std::printf("%10s %10s %12s %12s %12s\n", "D µm", "D/window", "error %", "error sd %",
                "wing level");
    for (double fraction = 0.1; fraction <= 1.201; fraction += 0.05) {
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
            const double at = zel::test::StageForDiameterMm(rig->optics, target);
            const float stage = static_cast<float>(std::round(at * 100.0) / 100.0);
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
