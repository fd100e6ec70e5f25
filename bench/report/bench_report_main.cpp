// qf_bench_report [--quick] --bench <id>=<path> ...: the speed targets' table
// from one run of their benchmarks (bench/report/bench_report.h).
#include "bench/report/bench_report.h"

int main(int argc, char** argv) { return br_main(argc, argv, stdout, stderr); }
