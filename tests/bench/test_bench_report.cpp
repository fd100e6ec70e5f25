// The speed targets' report: it reads each benchmark's summary line, refuses
// a missing or malformed one, fails the run for a benchmark that is missing
// or stops with an error, and never for a time. The end-to-end cases run it on
// stand-in benchmarks (shell scripts printing a fixture's output).
#include "bench/report/bench_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What each benchmark prints, as they print it, and the figures in it.
struct good_line {
    // The values are listed in the order they stand in the line. Fixed numbers of the wording are
    // left out: the frame line's 2001 quads is text to match, not a figure.
    std::string line;
    std::vector<double> values;
};
const std::map<std::string, good_line> k_good = {
    {"dsp", {"DSP load: 0.261 ms a frame of 166667 never-idle steps (16.24x the reference interpreter)", {0.261, 16.24}}},
    {"m68k",
     {"68020 translated: alu 7.5x, calls 2.9x, computed jumps 2.3x the interpreter; C program 0.083 of native",
      {7.5, 2.9, 2.3, 0.083}}},
    {"load",
     {"real load: 1.786 ms a frame (9.34x real time); 68020 0.058, DSP 0.286, MCU 1.205, PCM 0.234",
      {1.786, 9.34, 0.058, 0.286, 1.205, 0.234}}},
    {"frame", {"prepare of the busy frame: 0.987 ms for 2001 quads (7.11x the trivial frame)", {0.987, 7.11}}},
    {"sort", {"sort at 20000 quads: 0.625 ms (9.20x faster than moving the records)", {0.625, 9.2}}},
    {"aim",
     {"aim over 65536 triangles: 2.347 us from the eye, 106.252 us from a hand, 37.500 us mean and 120.125 us "
      "slowest of 64 rays from hands (1074.785 us testing every triangle)",
      {2.347, 106.252, 37.5, 120.125, 1074.785}}},
};

// Google Benchmark's own output around the line.
std::string output_with(const std::string& line)
{
    return "2026-12-19T07:31:16+00:00\nRunning ./qf_bench\n"
           "Benchmark          Time             CPU   Iterations UserCounters...\n"
           "-------------------------------------------------------------------\n"
           "BM_case         1.63 ms         1.62 ms            9 frame_ms=1.14649\n" +
           line + "\n";
}

// An unknown id fails the test but still needs something to return, so the first benchmark stands
// in and the caller runs on.
const br_bench& bench(const std::string& id)
{
    for (const br_bench& b : br_benches())
        if (id == b.id)
            return b;
    ADD_FAILURE() << "no benchmark " << id;
    return br_benches().front();
}

TEST(BenchReport, ReadsEveryBenchmarksSummaryLine)
{
    // With the sizes equal and each id looked up below, a benchmark added on one side only is
    // caught here.
    ASSERT_EQ(k_good.size(), br_benches().size());
    for (const br_bench& b : br_benches()) {
        SCOPED_TRACE(b.id);
        // Stops the test before at() would throw for an id without a fixture.
        ASSERT_TRUE(k_good.count(b.id));
        const good_line& g = k_good.at(b.id);
        std::vector<double> v;
        std::string line;
        ASSERT_EQ(br_summary(b, output_with(g.line), v, line), br_found::ok);
        EXPECT_EQ(line, g.line);
        ASSERT_EQ(v.size(), g.values.size());
        for (size_t i = 0; i < v.size(); ++i)
            EXPECT_DOUBLE_EQ(v[i], g.values[i]) << "figure " << i;
        // Windows line ends are read the same.
        ASSERT_EQ(br_summary(b, g.line + "\r\n", v, line), br_found::ok);
        // The carriage return must be gone from the returned line, not just tolerated by the
        // match.
        EXPECT_EQ(line, g.line);
    }
}

TEST(BenchReport, RefusesMalformedLines)
{
    // The reason serves as the trace text, so a failure tells which malformation got through.
    struct bad {
        const char* id;
        std::string line;
        const char* why;
    };
    const bad cases[] = {
        {"dsp", "DSP load: 0.261 ms a frame of 104 never-idle steps (16.24x the reference interpreter)",
         "another count of steps"},
        {"dsp", "DSP load:  ms a frame of 166667 never-idle steps (16.24x the reference interpreter)", "no number"},
        {"load", "real load: nan ms a frame (9.34x real time); 68020 0.058, DSP 0.286, MCU 1.205, PCM 0.234", "nan"},
        {"load", "real load: 1.786 ms a frame (infx real time); 68020 0.058, DSP 0.286, MCU 1.205, PCM 0.234", "inf"},
        {"load", "real load: 1.786 ms a frame (9.34x real time); 68020 0.058, DSP 0.286, MCU 1.205, PCM 0.234, "
                 "scheduler 0.003",
         "a figure more"},
        {"load", "real load: 1.786 ms a frame (9.34x real time); 68020 0.058, DSP 0.286, MCU 1.205", "a figure less"},
        {"m68k", k_good.at("m68k").line + " ", "trailing text"},
        {"m68k", "68020 translated: alu 7.5x, calls 2.9x, computed jump 2.3x the interpreter; C program 0.083 of native",
         "a word changed"},
        {"m68k", "68020 translated: alu 7.x, calls 2.9x, computed jumps 2.3x the interpreter; C program 0.083 of native",
         "a point without digits after it"},
        {"m68k", "68020 translated: alu .5x, calls 2.9x, computed jumps 2.3x the interpreter; C program 0.083 of native",
         "no digits before the point"},
        {"frame", "prepare of the busy frame: 9.87e-1 ms for 2001 quads (7.11x the trivial frame)", "an exponent"},
        {"frame", "prepare of the busy frame: 0.987 ms for 2000 quads (7.11x the trivial frame)", "another frame"},
        {"sort", "sort at 5000 quads: 0.101 ms (7.23x faster than moving the records)", "another size"},
        {"aim", "aim over 65536 triangles: 2.347 us from the eye, 106.252 us from a ha", "cut short"},
        {"aim", "aim over 65536 triangles: 2.347 us from the eye, 106.252 us from a hand, 37.500 us mean and 120.125 "
                "us slowest of 16 rays from hands (1074.785 us testing every triangle)",
         "fewer rays"},
        {"aim", "aim over 65536 triangles:", "only its start"},
    };
    // A line that begins like the summary but does not match it must count as malformed, not
    // missing, and it still comes back unchanged, down to the trailing space of one m68k case.
    for (const bad& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<double> v;
        std::string line;
        EXPECT_EQ(br_summary(bench(c.id), output_with(c.line), v, line), br_found::malformed);
        EXPECT_EQ(line, c.line);
    }
}

TEST(BenchReport, TakesTheLastLineThatStartsWithTheKey)
{
    const br_bench& b = bench("load");
    const std::string good = k_good.at("load").line;
    // The figures differ from the fixture's, so the checks below can tell which of the two lines
    // was read.
    const std::string later = "real load: 3.000 ms a frame (5.56x real time); 68020 0.1, DSP 0.2, MCU 0.3, PCM 0.4";
    std::vector<double> v;
    std::string line;
    EXPECT_EQ(br_summary(b, output_with("no summary here"), v, line), br_found::missing);
    EXPECT_EQ(br_summary(b, "", v, line), br_found::missing);
    EXPECT_EQ(br_summary(b, output_with("note: " + good), v, line), br_found::missing) << "not at the line's start";
    // The fixture output ends with a line end, so the second summary starts a line of its own; 3.0
    // rather than 1.786 then shows that the later one won.
    EXPECT_EQ(br_summary(b, output_with(good) + later + "\n", v, line), br_found::ok);
    EXPECT_EQ(line, later);
    EXPECT_DOUBLE_EQ(v[0], 3.0);
    // A broken last line is not passed over in favour of the good one before it.
    EXPECT_EQ(br_summary(b, output_with(good) + "real load: broken\n", v, line), br_found::malformed);
    EXPECT_EQ(br_summary(b, good, v, line), br_found::ok) << "a last line without its line end";
}

TEST(BenchReport, MatchesNumbersAndTextExactly)
{
    std::vector<double> v;
    EXPECT_TRUE(br_match("a {} b {}", "a -0.004 b 12", v));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_DOUBLE_EQ(v[0], -0.004);
    EXPECT_DOUBLE_EQ(v[1], 12);
    // v still holds the two figures of the match above, so this also shows that a match without
    // placeholders empties it.
    EXPECT_TRUE(br_match("x", "x", v));
    EXPECT_TRUE(v.empty());
    // A minus sign with no digit after it is not a number.
    EXPECT_FALSE(br_match("a {} b", "a - b", v));
    // The pattern has to cover the whole text: here text is left over, in the next case pattern is
    // left over.
    EXPECT_FALSE(br_match("a {} b", "a 1 b c", v));
    EXPECT_FALSE(br_match("a {} b c", "a 1 b", v));
    // A leading minus is accepted, a leading plus is not.
    EXPECT_FALSE(br_match("a {}", "a +1", v));
}

// ---- The whole run on stand-in benchmarks ----------------------------------

class ReportRun : public ::testing::Test {
protected:
    std::string dir;
    // Benchmark id to the script that stands in for it. run() passes on whatever is in here, so a
    // test drops or redirects a benchmark by editing the map.
    std::map<std::string, std::string> paths;
    // What the latest run() printed; the next one overwrites both.
    std::string out, err;

    void SetUp() override
    {
        // mkdtemp writes the real name over the X's in place, so it needs the string's own buffer,
        // and tmpl holds the folder's name afterwards.
        std::string tmpl = ::testing::TempDir() + "qf_bench_report.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // Every test starts with a full set of good benchmarks and spoils just what it is about.
        for (const auto& [id, g] : k_good)
            fake(id, output_with(g.line));
    }
    void TearDown() override
    {
        // Takes the scripts and their .args files along with the folder.
        const std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // A benchmark that prints text, then ends with the shell command tail; it
    // writes its arguments to <path>.args.
    void fake(const std::string& id, const std::string& text, const std::string& tail = "exit 0")
    {
        const std::string path = dir + "/" + id + ".sh";
        std::ofstream f(path);
        // The quoted EOF keeps the shell from expanding anything in the text. The text must end
        // with a line end, or the closing EOF would not stand on its own line and the tail would
        // be printed instead of run.
        f << "#!/bin/sh\necho \"$@\" >\"$0.args\"\ncat <<'EOF'\n" << text << "EOF\n" << tail << "\n";
        // Closed here so that the whole script is on disk, and because Linux refuses to execute a
        // file that is still open for writing.
        f.close();
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
        paths[id] = path;
    }
    // Gives "\n" for a script that ran without arguments, since echo still ends its line, and an
    // empty string when the script has not run at all. The id must be in paths, or at() throws.
    std::string args_of(const std::string& id)
    {
        std::ifstream f(paths.at(id) + ".args");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Calls br_main in this process as a shell would start the program and returns its exit
    // status. The extra words come before the --bench pairs, so a bare "--bench" among them is
    // followed by the next pair's "--bench" and is not the last word.
    int run(std::vector<std::string> extra = {})
    {
        std::vector<std::string> words = {"qf_bench_report"};
        words.insert(words.end(), extra.begin(), extra.end());
        for (const auto& [id, path] : paths) {
            words.push_back("--bench");
            words.push_back(id + "=" + path);
        }
        // The pointers are taken once words is complete: a later push_back could move the strings
        // and leave them dangling.
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        // As for a real main, a null ends the list and is not counted in argc.
        argv.push_back(nullptr);
        // Temporary files catch the two streams apart from each other, and they vanish when
        // contents() closes them.
        FILE* o = std::tmpfile();
        FILE* e = std::tmpfile();
        const int rc = br_main(int(argv.size() - 1), argv.data(), o, e);
        out = contents(o);
        err = contents(e);
        return rc;
    }
    // Rewinds first, because the writer left the position at the end. It also closes f, so it can
    // be called once for each stream.
    static std::string contents(FILE* f)
    {
        std::string s;
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        std::fclose(f);
        return s;
    }
};

TEST_F(ReportRun, EveryFigureInOneTable)
{
    ASSERT_EQ(run(), 0) << err;
    EXPECT_EQ(err, "");
    for (const auto& [id, g] : k_good) {
        EXPECT_NE(out.find(g.line), std::string::npos) << id << "'s output is shown";
        // The lone line end is what echo writes for no arguments.
        EXPECT_EQ(args_of(id), "\n") << id << " runs with its own defaults";
    }
    // Units are converted before the comparison: 106.252 us from a hand misses 0.1 ms, which is
    // 100 us. The split's last figure is what the four parts leave of the whole, 1.786 - (0.058 +
    // 0.286 + 1.205 + 0.234) = 0.003. That row has no target, so the tally is 6 of the other 12
    // rows.
    for (const char* row : {
             "| DSP, 166,667 never-idle steps | 0.261 ms | <= 1.5 ms | yes |",
             "| DSP against the reference interpreter | 16.24x | >= 12x | yes |",
             "| 68020, the differential C program at -O2, translated vs native | 0.083 of native | >= 0.15 of native "
             "| no |",
             "| 68020, bench/m68k alu loop vs the interpreter | 7.5x | >= 8x | no |",
             "| 68020, bench/m68k calls vs the interpreter | 2.9x | >= 8x | no |",
             "| 68020, bench/m68k computed jumps vs the interpreter | 2.3x | >= 8x | no |",
             "| whole board at the load benchmark | 1.786 ms (9.34x real time) | <= 2.5 ms (6.7x real time) | yes |",
             "| whole board: its split, ms a frame | 68020 0.058, DSP 0.286, MCU 1.205, PCM 0.234, scheduler and the "
             "rest 0.003 | - | - |",
             "| renderer prepare of the 2,001-quad busy frame | 0.987 ms (7.11x the trivial frame) | <= 1.0 ms | yes |",
             "| sort at 20,000 quads | 0.625 ms (9.20x faster than moving the records) | <= 1.0 ms | yes |",
             "| `qvr_aim` over 65,536 triangles, from the eye | 2.3 us | <= 0.1 ms | yes |",
             "| `qvr_aim` over 65,536 triangles, from a hand | 106.3 us (every triangle 1074.8 us) | <= 0.1 ms | no |",
             "| `qvr_aim` over 65,536 triangles, the slowest of 64 rays from hands | 120.1 us (mean 37.5 us) | <= 0.1 ms "
             "| no |",
             "6 of 12 targets met"})
        EXPECT_NE(out.find(row), std::string::npos) << row << "\nin\n" << out;
}

TEST_F(ReportRun, QuickRunsPassShortRepetitions)
{
    // The option is turned into a short minimum time for each benchmark, and the table has to say
    // that its figures are not measurements.
    ASSERT_EQ(run({"--quick"}), 0) << err;
    for (const auto& [id, g] : k_good)
        EXPECT_EQ(args_of(id), "--benchmark_min_time=0.01\n") << id;
    EXPECT_NE(out.find("short repetitions (not measurements)"), std::string::npos);
}

// Slow figures are reported, never a failure; figures at their targets meet them.
TEST_F(ReportRun, NoTimeFailsTheRun)
{
    // First round: each of the twelve figures misses its target, and the exit status must still be
    // 0. Calling fake() again replaces the script under the same path.
    fake("dsp", "DSP load: 9.000 ms a frame of 166667 never-idle steps (1.00x the reference interpreter)\n");
    fake("m68k", "68020 translated: alu 0.5x, calls 0.5x, computed jumps 0.5x the interpreter; C program 0.001 of "
                 "native\n");
    fake("load", "real load: 50.000 ms a frame (0.33x real time); 68020 10, DSP 10, MCU 10, PCM 10\n");
    fake("frame", "prepare of the busy frame: 20.000 ms for 2001 quads (100.00x the trivial frame)\n");
    fake("sort", "sort at 20000 quads: 30.000 ms (0.50x faster than moving the records)\n");
    fake("aim", "aim over 65536 triangles: 900.000 us from the eye, 900.000 us from a hand, 900.000 us mean and "
                "900.000 us slowest of 64 rays from hands (1000.000 us testing every triangle)\n");
    EXPECT_EQ(run(), 0) << err;
    EXPECT_NE(out.find("0 of 12 targets met"), std::string::npos) << out;

    // Second round: the figures sit exactly on their limits, such as 1.500 ms against <= 1.5 ms
    // and 100.000 us against <= 0.1 ms, so the comparisons have to include the limit.
    fake("dsp", "DSP load: 1.500 ms a frame of 166667 never-idle steps (12.00x the reference interpreter)\n");
    fake("m68k", "68020 translated: alu 8.0x, calls 8.0x, computed jumps 8.0x the interpreter; C program 0.150 of "
                 "native\n");
    // The time decides this target: 2.500 ms meets it although 6.68x is a little under the 6.7x
    // shown beside the limit. The four parts add up to the whole, leaving 0 for the rest.
    fake("load", "real load: 2.500 ms a frame (6.68x real time); 68020 1, DSP 1, MCU 0.25, PCM 0.25\n");
    fake("frame", "prepare of the busy frame: 1.000 ms for 2001 quads (8.00x the trivial frame)\n");
    fake("sort", "sort at 20000 quads: 1.000 ms (5.00x faster than moving the records)\n");
    fake("aim", "aim over 65536 triangles: 100.000 us from the eye, 100.000 us from a hand, 100.000 us mean and "
                "100.000 us slowest of 64 rays from hands (1000.000 us testing every triangle)\n");
    EXPECT_EQ(run(), 0) << err;
    EXPECT_NE(out.find("12 of 12 targets met"), std::string::npos) << out;
}

// Each benchmark in turn missing or failing: the run fails, names it and
// why, and still runs and shows the others.
TEST_F(ReportRun, AMissingOrFailingBenchmarkFailsTheRun)
{
    // The first text both picks the branch below and names the case in the trace; the second is
    // what the error output must contain.
    struct fault {
        const char* what;
        const char* says;
    };
    const fault faults[] = {
        {"not given", "not in this build"},
        {"no such file", "No such file or directory"},
        {"no summary line", "printed no summary line"},
        {"malformed", "cannot read its summary line"},
        {"exits 1", "exited with status 1"},
        {"killed", "ended by signal 9"},
    };
    // Two of the faults change the map itself, so each round starts again from this copy.
    const std::map<std::string, std::string> good_paths = paths;
    for (const br_bench& b : br_benches()) {
        for (const fault& f : faults) {
            SCOPED_TRACE(std::string(b.id) + ": " + f.what);
            paths = good_paths;
            const std::string id = b.id, line = k_good.at(id).line;
            const std::string what = f.what;
            // Cutting three characters spoils all six lines: the load line then ends in "0.", a
            // point without digits, where cutting one would leave the valid figure 0.23. The last
            // two faults print a good summary first, so the way the process ended has to outweigh
            // what it printed. In the kill, $$ is the script's own process id.
            if (what == "not given")
                paths.erase(id);
            else if (what == "no such file")
                paths[id] = dir + "/none";
            else if (what == "no summary line")
                fake(id, output_with("ERROR OCCURRED: 'the load program idled'"));
            else if (what == "malformed")
                fake(id, output_with(line.substr(0, line.size() - 3)));
            else if (what == "exits 1")
                fake(id, output_with(line), "exit 1");
            else
                fake(id, output_with(line), "kill -9 $$");
            // One bad benchmark is enough for status 1, which stays apart from the 2 of a wrong
            // command line.
            EXPECT_EQ(run(), 1);
            // Errors go by the benchmark's display name, not by the id used on the command line.
            EXPECT_NE(err.find(std::string(b.name) + ": "), std::string::npos) << err;
            EXPECT_NE(err.find(f.says), std::string::npos) << err;
            EXPECT_NE(err.find("FAILED: 1 of 6 benchmarks gave no figures"), std::string::npos) << err;
            // With figures lacking there must be no tally, which could be taken for a full result.
            EXPECT_EQ(out.find("targets met"), std::string::npos);
            // The fault may hit the first, a middle or the last benchmark, so this shows that the
            // run neither stops at it nor skips what follows.
            for (const auto& [other, g] : k_good) {
                if (other != id) {
                    EXPECT_NE(out.find(g.line), std::string::npos) << other << " still ran";
                }
            }
            // The rows of the failed benchmark stay in the table, marked as unread.
            EXPECT_NE(out.find("| not read |"), std::string::npos);
            // Restoring the map does not undo a rewritten script, as the faulty one has the same
            // path. Without this the next benchmark's rounds would count two failures instead of
            // one.
            fake(id, output_with(line));
        }
    }
}

TEST_F(ReportRun, RefusesAWrongCommandLine)
{
    // In order: an unknown id, a pair without "=", an empty path, --bench without a pair of its
    // own, an unknown option, and a pair without --bench.
    const std::vector<std::vector<std::string>> lines = {
        {"--bench", "gpu=/bin/true"}, {"--bench", "dsp"}, {"--bench", "dsp="}, {"--bench"}, {"--fast"}, {"dsp=/bin/true"}};
    for (const auto& extra : lines) {
        SCOPED_TRACE(extra.back());
        // The valid pairs are passed as well, so the status 2 comes from the extra words alone.
        EXPECT_EQ(run(extra), 2);
        EXPECT_NE(err.find("usage: qf_bench_report"), std::string::npos);
    }
}

} // namespace
