// One run of the benchmarks behind the speed targets: each benchmark runs
// once, its summary line is read, and one table says what was measured, the
// target and whether it is met. A benchmark that is missing, stops with an
// error or prints no readable summary line fails the run; a time never does.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// A benchmark and the form of its summary line: "{}" stands for one number,
// everything else must stand in the line as written. key is how the line
// starts.
struct br_bench {
    const char* id;      // as in --bench <id>=<path>
    const char* name;    // its folder and executable, for messages
    const char* key;
    const char* pattern;
};

// The benchmarks of the table, in the order they run.
const std::vector<br_bench>& br_benches();

// Reads the numbers of a line of the form of pattern into values. False when
// the line differs from the pattern anywhere else, or a number is not a plain
// decimal ([-]digits[.digits]).
bool br_match(std::string_view pattern, std::string_view line, std::vector<double>& values);

enum class br_found { ok, missing, malformed };

// Finds a benchmark's summary line in its output (the last line starting with
// its key) and reads it; line is the line found.
br_found br_summary(const br_bench& b, std::string_view output, std::vector<double>& values, std::string& line);

// The whole run: qf_bench_report [--quick] --bench <id>=<path> ... Each
// benchmark's output goes to out as it comes, then the table; problems go to
// err. Returns 0 when every figure was read (met or not), 1 when one was not,
// 2 for a wrong command line.
int br_main(int argc, char** argv, FILE* out, FILE* err);
