// Reading hand-taken CSV widths: the whole parse with the duplicate check, by row count, so the
// growth with n shows (the check sorts; a check against every earlier row grew with n²); and the
// whole fit of such a table, whose uncertainty estimate is linear in the rows too.
#include "tools/CsvTable.h"
#include "tools/FileCommands.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// `zeltool fit-csv` of n rows of a beam with M² 1.5 as the command runs it: the parse, both
// axes' fits, their uncertainty estimates and placement checks, and the text printed.
void BM_FitCsvCommand(benchmark::State& state)
{
    const long n = state.range(0);
    std::string text = "position_mm,width_x_um,width_y_um\n";
    char row[64];
    for (long i = 0; i < n; ++i) {
        const double z = 100.0 + 300.0 * double(i) / double(n); // behind the lens: z + 100
        const double d = 1000.0 * std::sqrt(0.01 + 1.46e-4 * (z - 150.0) * (z - 150.0));
        std::snprintf(row, sizeof row, "%.6f,%.3f,%.3f\n", z, d, 1.1 * d);
        text += row;
    }
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zel-bench-fit-" + std::to_string(n) + ".csv");
    std::ofstream(path) << text;
    const std::vector<std::string> args = {path.string(), "--wavelength", "633", "--focal",
                                           "200",         "--laser-lens", "500", "--lens-head",
                                           "100",         "--weighted"};
    for (auto _ : state) {
        std::ostringstream out, err;
        if (zel::RunFitCsvCommand(args, out, err) != 0 && out.str().empty()) {
            state.SkipWithError(err.str().c_str());
            break;
        }
        benchmark::DoNotOptimize(out.str().size());
    }
    std::filesystem::remove(path);
    state.SetComplexityN(n);
}
BENCHMARK(BM_FitCsvCommand)
    ->Arg(13)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
