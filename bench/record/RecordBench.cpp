// Speed of the M² fit, of its uncertainty estimate, and of a save, load and refit of a record
// with full profiles.
#include "platform/core/MessageSink.h"
#include "record/DocumentData.h"
#include "record/FitUncertainty.h"
#include "record/MeasurementFile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace zel {
namespace {

class SilentSink final : public MessageSink {
public:
    int ShowMessage(const std::string&, unsigned) override { return 0; }
};

// `n` locations between 200 and 300 mm behind the lens of a beam with M² 1.5.
void FillBeam(DocumentData& doc, int n)
{
    const double pi = 4.0 * std::atan(1.0);
    const double d0 = 0.1;
    const double theta = 4.0 * 1.5 * 633e-6 / (pi * d0);
    CParameters& p = doc.m_params;
    p.m_lstPosition.clear();
    p.m_lstWidth[0].clear();
    p.m_lstWidth[1].clear();
    for (int i = 0; i < n; ++i) {
        const double z = 200.0 + 100.0 * i / (n - 1);
        const double d = std::sqrt(d0 * d0 + theta * theta * (z - 250.0) * (z - 250.0));
        p.m_lstPosition.push_back(static_cast<float>(z - p.m_fLensScanHeadDistance));
        p.m_lstWidth[0].push_back(static_cast<float>(d * 1000.0));
        p.m_lstWidth[1].push_back(static_cast<float>(d * 1100.0));
    }
}

void FillProfiles(CParameters& p)
{
    for (int axis = 0; axis < 2; ++axis) {
        p.m_nProfilePoints[axis] = kProfileCapacity;
        for (std::uint32_t j = 0; j < kProfileCapacity; ++j) {
            const float x = static_cast<float>(j) - 16384.0f;
            p.m_pfProfilePosition[axis][j] = x * 0.1f;
            p.m_pfProfileAmplitude[axis][j] = 4095.0f * std::exp(-x * x / 2.0e7f);
        }
    }
}

void BM_FitAxis(benchmark::State& state)
{
    DocumentData doc;
    FillBeam(doc, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc.FitAxis(0, false));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FitAxis)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000);

// The uncertainty estimate of one axis (the fit redone, the noise model and the propagation):
// linear in the number of locations.
void BM_IsoUncertainty(benchmark::State& state)
{
    DocumentData doc;
    FillBeam(doc, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const IsoUncertainty u = EstimateIsoUncertainty(doc.m_params, 0, true);
        benchmark::DoNotOptimize(u.sigma.m2);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IsoUncertainty)
    ->Arg(13)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_SaveLoadRefitInMemory(benchmark::State& state)
{
    DocumentData doc;
    FillBeam(doc, 10);
    FillProfiles(doc.m_params);
    SilentSink sink;
    for (auto _ : state) {
        const std::vector<std::uint8_t> bytes = StoreMeasurement(doc.m_params);
        LoadMeasurement(bytes, doc.m_params, sink);
        benchmark::DoNotOptimize(doc.FitAxis(0, false));
        benchmark::DoNotOptimize(doc.FitAxis(1, false));
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(StoreMeasurement(doc.m_params).size()));
}
BENCHMARK(BM_SaveLoadRefitInMemory)->Unit(benchmark::kMicrosecond);

void BM_SaveLoadRefitThroughFile(benchmark::State& state)
{
    DocumentData doc;
    FillBeam(doc, 10);
    FillProfiles(doc.m_params);
    SilentSink sink;
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/zel-bench-record-" +
                             std::to_string(::getpid()) + ".zel";
    for (auto _ : state) {
        SaveMeasurementFile(path, doc.m_params);
        LoadMeasurementFile(path, doc.m_params, sink);
        benchmark::DoNotOptimize(doc.FitAxis(0, false));
        benchmark::DoNotOptimize(doc.FitAxis(1, false));
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveLoadRefitThroughFile)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zel

BENCHMARK_MAIN();
