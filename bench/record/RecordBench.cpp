// Speed of the M² fit, of its uncertainty estimate, of a save, load and refit of a record with
// full profiles, and of the window's fill judged from one kept profile.
#include "platform/core/MessageSink.h"
#include "record/DocumentData.h"
#include "record/FitUncertainty.h"
#include "record/ImageWidths.h"
#include "record/MeasurementFile.h"
#include "record/WindowVerdict.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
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
    // Full divergence angle from M² = π·d0·θ / (4λ), with lengths in mm: 4 × 1.5 × 633e-6 / (π ×
    // 0.1) is about 0.0121 rad.
    const double theta = 4.0 * 1.5 * 633e-6 / (pi * d0);
    CParameters& p = doc.m_params;
    p.m_lstPosition.clear();
    p.m_lstWidth[0].clear();
    p.m_lstWidth[1].clear();
    for (int i = 0; i < n; ++i) {
        // Both ends of the range are included, so n must be at least 2 for the division by n - 1.
        const double z = 200.0 + 100.0 * i / (n - 1);
        // The waist lies at 250, midway along the range. At either end, 50 mm away, the width is
        // √(0.1² + 0.604²), about 0.613 mm, stored as 613 µm.
        const double d = std::sqrt(d0 * d0 + theta * theta * (z - 250.0) * (z - 250.0));
        p.m_lstPosition.push_back(static_cast<float>(z - p.m_fLensScanHeadDistance));
        p.m_lstWidth[0].push_back(static_cast<float>(d * 1000.0));
        // Axis 1 is 10 % wider everywhere, which scales waist and divergence alike, so its M² is
        // 1.5 × 1.1² = 1.815.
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
            // Gaussian with its peak of 4095 at j = 16384, falling to 1/e² about 6,325 samples to
            // either side.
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
        // Loads into the same parameters that were just stored, so each pass starts from the
        // previous pass's result.
        LoadMeasurement(bytes, doc.m_params, sink);
        benchmark::DoNotOptimize(doc.FitAxis(0, false));
        benchmark::DoNotOptimize(doc.FitAxis(1, false));
    }
    // One more store, outside the timed loop, gives the record's size; a pass counts those bytes
    // once although it both writes and reads them.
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
    // The process id keeps benchmark processes running side by side from sharing a file.
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/zel-bench-record-" +
                             std::to_string(::getpid()) + ".zel";
    for (auto _ : state) {
        SaveMeasurementFile(path, doc.m_params);
        LoadMeasurementFile(path, doc.m_params, sink);
        benchmark::DoNotOptimize(doc.FitAxis(0, false));
        benchmark::DoNotOptimize(doc.FitAxis(1, false));
    }
    // Every pass uses the one path, so a single removal after the timed loop is enough.
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveLoadRefitThroughFile)->Unit(benchmark::kMicrosecond);

// The ISO widths of one camera frame: 1280 × 1024 12-bit counts, a Gaussian spot of D4σ
// `state.range(0)` pixels with a black level of 40 and read noise of 2 counts.
void BM_IsoImageWidths(benchmark::State& state)
{
    const int w = 1280, h = 1024;
    const double radius = 0.5 * static_cast<double>(state.range(0));
    std::vector<std::uint16_t> counts(static_cast<std::size_t>(w) * h);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 2.0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double u = (x - 640.3) / radius, v = (y - 511.7) / (0.8 * radius);
            const double value = 40.0 + 3000.0 * std::exp(-2.0 * (u * u + v * v)) + noise(random);
            counts[static_cast<std::size_t>(y) * w + x] =
                static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 4095L));
        }
    }
    ImageFrame frame;
    frame.width = w;
    frame.height = h;
    frame.pixelUm = 5.5;
    frame.pixels = std::span<const std::uint16_t>(counts);
    frame.fullScale = 4095;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IsoImageWidths(frame));
    }
}
BENCHMARK(BM_IsoImageWidths)->Arg(40)->Arg(150)->Arg(300)->Unit(benchmark::kMillisecond);

// The fill of one location judged from its kept profile: `state.range(0)` samples over a 9 mm
// window of a Gaussian beam filling 90 % of it, on a dark level of 40 counts with noise of 4.
void BM_JudgeFill(benchmark::State& state)
{
    StoredAxisProfile p;
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 4.0);
    const auto n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) {
        const double x = 9000.0 * (i + 0.5) / n, t = (x - 4500.0) / 4050.0;
        p.positions.push_back(static_cast<float>(x));
        p.amplitudes.push_back(
            static_cast<float>(40.0 + 3000.0 * std::exp(-2.0 * t * t) + noise(random)));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(JudgeFill(0.729 * 9000.0, 9000.0, 1, &p));
    }
}
BENCHMARK(BM_JudgeFill)->Arg(1024)->Arg(32768)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zel

BENCHMARK_MAIN();
