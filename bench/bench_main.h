// The main of a benchmark that ends with one summary line for scripts
// (bench/report reads them): Google Benchmark's own run, then the line. A
// benchmark prints its line only when the cases behind it ran and checked
// their work, so a missing line means a missing figure.
#pragma once
#include <benchmark/benchmark.h>

inline int bench_main(int argc, char** argv, void (*summary)())
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
