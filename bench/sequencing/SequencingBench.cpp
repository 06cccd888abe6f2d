// Zel's own CPU per measurement run against the in-process bench on a fake clock (the bench's
// time is then simulated), and the points each Rayleigh run measures.
#include "sequencing/IsoRun.h"
#include "sequencing/RayleighRun.h"
#include "tests/sequencing/BenchRig.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using zel::test::BenchRig;
using zel::test::RigSettings;

RigSettings Beam(double m2, double d0Um)
{
    RigSettings settings;
    settings.optics.axis[0] = {m2, d0Um, 0.0};
    settings.optics.axis[1] = {m2, d0Um, 0.0};
    return settings;
}

// Ten locations from 100 to 280 mm.
void BM_IsoRun(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<BenchRig>(Beam(1.0, 1000.0));
        rig->data.m_wCurrentMode = rig->data.m_params.m_wMode = 2;
        for (int i = 0; i < 10; ++i) {
            rig->data.m_params.m_lstPosition.push_back(100.0f + 20.0f * static_cast<float>(i));
        }
        const std::uint64_t start = rig->services.clock.TickCount();
        state.ResumeTiming();
        benchmark::DoNotOptimize(zel::MeasureIso(rig->run));
        state.PauseTiming();
        state.counters["simulated_s"] =
            static_cast<double>(rig->services.clock.TickCount() - start) / 1000.0;
        rig.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IsoRun)->Unit(benchmark::kMillisecond);

// Args: M² × 10 and the laser's waist diameter in µm (long and short Rayleigh lengths behind
// the lens).
void BM_RayleighRun(benchmark::State& state)
{
    const double m2 = static_cast<double>(state.range(0)) / 10.0;
    const double d0 = static_cast<double>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<BenchRig>(Beam(m2, d0));
        rig->data.m_wCurrentMode = rig->data.m_params.m_wMode = 3;
        zel::StagePoint points(rig->run);
        zel::RayleighRun rayleigh(rig->run, points);
        const std::uint64_t start = rig->services.clock.TickCount();
        state.ResumeTiming();
        benchmark::DoNotOptimize(rayleigh.MeasureRayleigh());
        state.PauseTiming();
        state.counters["points"] = rayleigh.PointsMeasured();
        state.counters["simulated_s"] =
            static_cast<double>(rig->services.clock.TickCount() - start) / 1000.0;
        rig.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RayleighRun)
    ->Args({10, 1000})
    ->Args({10, 2000})
    ->Args({15, 3000})
    ->Args({12, 5000})
    ->Args({30, 4000})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
