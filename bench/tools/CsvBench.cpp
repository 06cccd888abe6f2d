// Reading hand-taken CSV widths: the whole parse with the duplicate check, by row count, so the
// growth with n shows (the check sorts; a check against every earlier row grew with n²).
#include "tools/CsvTable.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// n distinct positions spread over the stage's travel, in a shuffled order.
std::string CsvRows(long n)
{
    std::string text = "position_mm,width_x_um,width_y_um\n";
    text.reserve(static_cast<std::size_t>(n) * 32);
    char row[64];
    for (long i = 0; i < n; ++i) {
        const long k = (i * 7919) % n; // 7919 is prime: a permutation for n not divisible by it
        std::snprintf(row, sizeof row, "%.6f,%d,%d\n", 500.0 * double(k) / double(n),
                      400 + int(k % 97), 410 + int(k % 89));
        text += row;
    }
    return text;
}

void BM_ParseCsvWidthTable(benchmark::State& state)
{
    const std::string text = CsvRows(state.range(0));
    for (auto _ : state) {
        zel::CsvWidthTable table;
        std::string error;
        if (!zel::ParseCsvWidthTable(text, table, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(table.rows.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseCsvWidthTable)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
