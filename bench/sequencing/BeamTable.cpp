// The difference between a slit profiler's widths and ISO 11146 second-moment widths, measured:
// ISO runs on the in-process bench over beams as lasers make them, each clean and with 1 %
// noise and a dark-level offset, and per axis the true M², the M² fitted on the profiler's
// 13.5 % clip widths, on its 4σ widths, and on Zel's second-moment widths of the kept
// profiles, each with its σ. "1 %+bl" rows: noise of 1 % of the peak (0.6 % of full scale), the
// dark level at 5 % of full scale instead of 1 %, and its change of 0.1 % from one revolution to
// the next. The kept profiles average as many revolutions as their noise asks for ("revs", the
// mean over the locations); the same run keeping one revolution per location is beside it, with
// both runs' modelled hardware time. Prints one table and a summary against the targets.
//
// usage: zel_bench_beam_table
#include "record/IsoQuality.h"
#include "record/ProfileCompanion.h"
#include "sequencing/IsoRun.h"
#include "tests/sequencing/BenchRig.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using zel::test::BenchRig;
using zel::test::RigSettings;

struct Beam {
    const char* name;
    const char* modes;
    double waistX, waistY; // fundamental waist diameters, µm
    double rotationDeg;
};

const Beam kBeams[] = {
    {"TEM00", "00:1", 1200.0, 1200.0, 0.0},
    {"HG10", "10:1", 1200.0, 1200.0, 0.0},
    {"HG01 30 % + HG00", "01:0.3,00:0.7", 1200.0, 1200.0, 0.0},
    {"HG01 60 % + HG00", "01:0.6,00:0.4", 1200.0, 1200.0, 0.0},
    {"donut LG01", "LG01:1", 1200.0, 1200.0, 0.0},
    {"3x3 multimode", "00:9,01:8,02:7,10:6,11:5,12:4,20:3,21:2,22:1", 900.0, 900.0, 0.0},
    {"elliptic, turned 30 deg", "10:0.6,00:0.4", 1000.0, 1500.0, 30.0},
};

struct Fitted {
    double m2 = 0.0;
    double sigma = 0.0;
    bool ok = false;
};

// ISO 11146 placement about both axes' foci: half the locations within one Rayleigh length,
// half beyond two, merged when the axes' sets nearly coincide.
std::vector<float> Placement(const zel::Truth& truth)
{
    std::vector<float> z;
    for (const zel::AxisTruth& t : truth.axis) {
        for (const double k : {-3.0, -2.5, -2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0, 2.5, 3.0}) {
            const double at = t.focusStageMm + k * t.focusRayleighMm;
            const bool near = std::any_of(z.begin(), z.end(), [&](float p) {
                return std::fabs(p - at) < 0.25 * t.focusRayleighMm;
            });
            if (!near && at >= 0.0 && at <= 500.0) {
                z.push_back(static_cast<float>(at));
            }
        }
    }
    std::sort(z.begin(), z.end());
    return z;
}

Fitted Fit(zel::DocumentData& data, std::uint16_t axis)
{
    Fitted f;
    f.ok = data.FitAxis(axis, false) >= -1;
    f.m2 = data.m_iso[axis].fM2;
    const zel::IsoAxisQuality q = zel::AssessIsoAxis(data.m_params, axis, false);
    f.sigma = q.uncertainty.estimated ? q.uncertainty.sigma.m2 : NAN;
    return f;
}

struct Row {
    std::string beam;
    bool noisy;
    char axis;
    double truth;
    Fitted slit, fourSigma, secondMoment, oneRevolution;
    double revolutions;
    double seconds, oneRevolutionSeconds;
    std::string refusal;
};

// What one run gives besides the profiler's fits.
struct Kept {
    std::array<Fitted, 2> secondMoment{};
    std::array<double, 2> revolutions{};
    double seconds = 0.0;
};

// One ISO run with the profiler's width method (0 clip, 1 4σ) and at most `revolutions` kept
// per location; with `kept`, also the fit on the kept profiles' second moments.
void Run(const Beam& beam, bool noisy, int method, std::uint16_t revolutions,
         std::array<Fitted, 2>& profiler, Kept* kept, std::string& refusal, zel::Truth& truth)
{
    RigSettings settings;
    std::string error;
    zel::ParseModes(beam.modes, settings.optics.modes, error);
    settings.optics.axis[0] = {1.0, beam.waistX, 0.0};
    settings.optics.axis[1] = {1.0, beam.waistY, 0.0};
    settings.optics.rotationDeg = beam.rotationDeg;
    if (noisy) {
        // 1 % of the peak: beam finding levels the peak at 40 to 80 % of full scale.
        settings.head.noiseLevel = 0.006;
        settings.head.baselineFraction = 0.05;
        settings.head.baselineNoise = 0.001;
    }
    settings.head.seed = 7 + static_cast<std::uint64_t>(method);
    BenchRig rig(settings);
    truth = rig.optics.GetTruth();
    rig.data.m_wCurrentMode = rig.data.m_params.m_wMode = 2;
    rig.data.SetBeamWidthMethod(method);
    rig.data.m_params.m_lstPosition = Placement(truth);
    rig.run.state.m_wKeptProfileRevolutions = revolutions;
    const double start = rig.services.clock.Seconds();
    if (!zel::MeasureIso(rig.run)) {
        refusal = "the run failed";
        return;
    }
    for (std::uint16_t a = 0; a < 2; ++a) {
        profiler[a] = Fit(rig.data, a);
    }
    if (!kept) {
        return;
    }
    kept->seconds = rig.services.clock.Seconds() - start;
    for (const zel::LocationProfiles& l : rig.data.m_profileCompanion.locations) {
        for (std::size_t a = 0; a < 2; ++a) {
            kept->revolutions[a] +=
                static_cast<double>(l.axis[a].revolutions) /
                static_cast<double>(rig.data.m_profileCompanion.locations.size());
        }
    }
    std::array<std::vector<float>, 2> widths;
    if (!zel::SecondMomentWidths(rig.data.m_params, rig.data.m_profileCompanion, widths, refusal)) {
        return;
    }
    rig.data.m_params.m_lstWidth[0] = widths[0];
    rig.data.m_params.m_lstWidth[1] = widths[1];
    for (std::uint16_t a = 0; a < 2; ++a) {
        kept->secondMoment[a] = Fit(rig.data, a);
    }
}

std::string Cell(const Fitted& f, double truth)
{
    if (!f.ok) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.3f ±%.3f %+5.1f%%", f.m2, f.sigma,
                  100.0 * (f.m2 / truth - 1.0));
    return text;
}

} // namespace

int main()
{
    std::vector<Row> rows;
    for (const Beam& beam : kBeams) {
        for (const bool noisy : {false, true}) {
            std::array<Fitted, 2> slit{}, fourSigma{}, ignoredFits{};
            Kept averaged, single;
            std::string refusal, singleRefusal, ignored;
            zel::Truth truth;
            Run(beam, noisy, 0, zel::kDefaultKeptProfileRevolutions, slit, &averaged, refusal,
                truth);
            Run(beam, noisy, 0, 1, ignoredFits, &single, singleRefusal, truth);
            Run(beam, noisy, 1, zel::kDefaultKeptProfileRevolutions, fourSigma, nullptr, ignored,
                truth);
            for (int a = 0; a < 2; ++a) {
                rows.push_back({beam.name, noisy, "XY"[a], truth.axis[a].m2, slit[a], fourSigma[a],
                                averaged.secondMoment[a], single.secondMoment[a],
                                averaged.revolutions[a], averaged.seconds, single.seconds,
                                refusal.empty() ? singleRefusal : refusal});
            }
        }
    }

    std::printf("%-24s %-6s %-2s %6s  %-24s %-24s %-24s %4s %6s  %-24s %6s\n", "beam", "noise",
                "ax", "M2", "slit 13.5 % clip", "profiler 4 sigma", "Zel second moment", "revs",
                "run s", "second moment, 1 rev", "run s");
    int within2Percent = 0, noisyRows = 0, within2Sigma = 0, results = 0, single2Percent = 0;
    for (const Row& r : rows) {
        std::printf("%-24s %-6s %-2c %6.3f  %-24s %-24s %-24s %4.1f %6.2f  %-24s %6.2f%s\n",
                    r.beam.c_str(), r.noisy ? "1 %+bl" : "clean", r.axis, r.truth,
                    Cell(r.slit, r.truth).c_str(), Cell(r.fourSigma, r.truth).c_str(),
                    Cell(r.secondMoment, r.truth).c_str(), r.revolutions, r.seconds,
                    Cell(r.oneRevolution, r.truth).c_str(), r.oneRevolutionSeconds,
                    r.refusal.empty() ? "" : ("  " + r.refusal).c_str());
        if (r.noisy) {
            ++noisyRows;
            within2Percent +=
                r.secondMoment.ok && std::fabs(r.secondMoment.m2 / r.truth - 1.0) <= 0.02;
            single2Percent +=
                r.oneRevolution.ok && std::fabs(r.oneRevolution.m2 / r.truth - 1.0) <= 0.02;
        }
        if (r.secondMoment.ok) {
            ++results;
            within2Sigma += std::fabs(r.secondMoment.m2 - r.truth) <= 2.0 * r.secondMoment.sigma;
        }
    }
    std::printf("\nsecond moment, 1 %% noise and dark-level offset: %d of %d within 2 %% of the "
                "truth\n",
                within2Percent, noisyRows);
    std::printf("  (keeping one revolution per location: %d of %d)\n", single2Percent, noisyRows);
    std::printf("second moment, all rows: truth within 2 sigma for %d of %d (%.0f %%)\n",
                within2Sigma, results, results ? 100.0 * within2Sigma / results : 0.0);
    return 0;
}
