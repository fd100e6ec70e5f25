// The speed targets' table from one run of their benchmarks.
#include "bench/report/bench_report.h"

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Counts in a pattern (steps, quads, triangles) are part of its text: a
// benchmark that measures something else does not fit its target's line.
const std::vector<br_bench> k_benches = {
    {"dsp", "bench/dsp (qf_bench_dsp)", "DSP load:",
     "DSP load: {} ms a frame of 166667 never-idle steps ({}x the reference interpreter)"},
    {"m68k", "bench/m68k (qf_m68k_bench)", "68020 translated:",
     "68020 translated: alu {}x, calls {}x, computed jumps {}x the interpreter; C program {} of native"},
    {"load", "bench/load (qf_bench_load)", "real load:",
     "real load: {} ms a frame ({}x real time); 68020 {}, DSP {}, MCU {}, PCM {}"},
    {"frame", "bench/render (qf_bench_frame)", "prepare of the busy frame:",
     "prepare of the busy frame: {} ms for 2001 quads ({}x the trivial frame)"},
    {"sort", "bench/render_prepare (qf_bench_render_prepare)", "sort at ",
     "sort at 20000 quads: {} ms ({}x faster than moving the records)"},
    {"aim", "bench/render_qvr (qf_bench_render_qvr)", "aim over ",
     "aim over 65536 triangles: {} us from the eye, {} us from a hand, {} us mean and {} us slowest of 64 rays "
     "from hands ({} us testing every triangle)"},
};

using figures = std::vector<double>;

// The attribute counts the format string as argument 1 and the values from argument 2, so the
// compiler checks the calls in the table below. Text of 160 characters or more is cut to 159,
// since vsnprintf stops at the buffer's end.
__attribute__((format(printf, 1, 2))) std::string fmt(const char* f, ...)
{
    char buf[160];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// A row of the table: a figure of one benchmark's line against its target;
// a row without a target (at, 0) only shows figures.
struct row {
    const char* what;
    const char* id;
    // Index into the benchmark's figures, counted from 0 in the order of the "{}" in its pattern.
    // For m68k, 3 is the C program's share of native, the fourth number. Moving a "{}" in a
    // pattern therefore means changing the rows here and the indices in their show functions.
    int field;
    char at;  // '<' the figure must be at most the target, '>' at least, 0 no target
    // In the unit the benchmark prints, not that of target_text: the aim rows hold 100 because
    // their line is in microseconds, though the table says 0.1 ms.
    double target;
    const char* target_text;
    // Gets the benchmark's whole set of figures, so that a cell can add others beside the one
    // judged. A plain function pointer, so the lambdas in the table cannot capture.
    std::string (*show)(const figures&);
};

// Each id must be one of k_benches; a row whose id has no figures prints "not read".
const row k_rows[] = {
    {"DSP, 166,667 never-idle steps", "dsp", 0, '<', 1.5, "<= 1.5 ms",
     [](const figures& v) { return fmt("%.3f ms", v[0]); }},
    {"DSP against the reference interpreter", "dsp", 1, '>', 12, ">= 12x",
     [](const figures& v) { return fmt("%.2fx", v[1]); }},
    {"68020, the differential C program at -O2, translated vs native", "m68k", 3, '>', 0.15, ">= 0.15 of native",
     [](const figures& v) { return fmt("%.3f of native", v[3]); }},
    {"68020, bench/m68k alu loop vs the interpreter", "m68k", 0, '>', 8, ">= 8x",
     [](const figures& v) { return fmt("%.1fx", v[0]); }},
    {"68020, bench/m68k calls vs the interpreter", "m68k", 1, '>', 8, ">= 8x",
     [](const figures& v) { return fmt("%.1fx", v[1]); }},
    {"68020, bench/m68k computed jumps vs the interpreter", "m68k", 2, '>', 8, ">= 8x",
     [](const figures& v) { return fmt("%.1fx", v[2]); }},
    {"whole board at the load benchmark", "load", 0, '<', 2.5, "<= 2.5 ms (6.7x real time)",
     [](const figures& v) { return fmt("%.3f ms (%.2fx real time)", v[0], v[1]); }},
    {"whole board: its split, ms a frame", "load", 0, 0, 0, "",
     [](const figures& v) {
         // The last part is not measured but left over: a frame of 2.4 ms with parts of 1.0, 0.9,
         // 0.1 and 0.1 ms leaves 0.3 ms.
         return fmt("68020 %.3f, DSP %.3f, MCU %.3f, PCM %.3f, scheduler and the rest %.3f", v[2], v[3], v[4], v[5],
                    v[0] - v[2] - v[3] - v[4] - v[5]);
     }},
    {"renderer prepare of the 2,001-quad busy frame", "frame", 0, '<', 1.0, "<= 1.0 ms",
     [](const figures& v) { return fmt("%.3f ms (%.2fx the trivial frame)", v[0], v[1]); }},
    {"sort at 20,000 quads", "sort", 0, '<', 1.0, "<= 1.0 ms",
     [](const figures& v) { return fmt("%.3f ms (%.2fx faster than moving the records)", v[0], v[1]); }},
    {"`qvr_aim` over 65,536 triangles, from the eye", "aim", 0, '<', 100, "<= 0.1 ms",
     [](const figures& v) { return fmt("%.1f us", v[0]); }},
    {"`qvr_aim` over 65,536 triangles, from a hand", "aim", 1, '<', 100, "<= 0.1 ms",
     [](const figures& v) { return fmt("%.1f us (every triangle %.1f us)", v[1], v[4]); }},
    {"`qvr_aim` over 65,536 triangles, the slowest of 64 rays from hands", "aim", 3, '<', 100, "<= 0.1 ms",
     [](const figures& v) { return fmt("%.1f us (mean %.1f us)", v[3], v[2]); }},
};

// [-]digits[.digits] at the start of s; its length, 0 when there is none.
size_t number_at(std::string_view s, double& v)
{
    // A minus counts only when digits follow. "1.5x" gives length 3, while "-", ".5" and "2." give
    // 0, as do "inf" and "nan".
    size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    const size_t first = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    if (i == first)
        return 0;
    if (i < s.size() && s[i] == '.') {
        const size_t frac = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == frac)
            return 0;
    }
    // strtod needs a terminated string, which a view does not promise. Copying just the checked
    // characters also keeps it from reading on into an exponent or a hex number.
    v = std::strtod(std::string(s.substr(0, i)).c_str(), nullptr);
    return i;
}

std::string load_average()
{
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f)
        return "unknown";
    char buf[64] = {};
    const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (!got)
        return "unknown";
    // The first three fields: the last 1, 5 and 15 minutes.
    std::string s(buf);
    size_t end = 0;
    // The first search starts at 0, later ones just past the space found before. With "0.50 0.40
    // 0.30 1/200 999" end becomes 4, 9 and 14, and the first 14 characters are returned. With
    // fewer spaces end is npos and the whole text is returned.
    for (int k = 0; k < 3 && end != std::string::npos; ++k)
        end = s.find(' ', end + (k ? 1 : 0));
    return s.substr(0, end);
}

// Runs path with args, its output copied to out as it comes and kept in
// text; the exit status as a message, empty when it ended with 0.
std::string run(const std::string& path, const std::vector<std::string>& args, FILE* out, std::string& text)
{
    int p[2];
    if (pipe(p) != 0)
        return "no pipe";
    // Sends the heading out before the child can write. The child's stderr is not piped, so its
    // messages could otherwise come ahead of it.
    std::fflush(out);
    const pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return "cannot start it";
    }
    if (pid == 0) {
        close(p[0]);
        // The child's standard output becomes the pipe's write end; its stderr stays the one of
        // this process.
        dup2(p[1], 1);
        close(p[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails, as it does not return otherwise. _exit leaves out the
        // exit handlers and the stdio buffers copied from the parent, and the parent reports
        // status 127.
        std::fprintf(stderr, "cannot run %s: %s\n", path.c_str(), std::strerror(errno));
        _exit(127);
    }
    // The parent must give up its own write end: while one is open, read would wait for more
    // instead of returning 0 after the child has ended.
    close(p[1]);
    char buf[4096];
    ssize_t got;
    // A read interrupted by a signal is tried again; 0 (the end of the output) or another error
    // ends the loop.
    while ((got = read(p[0], buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR)) {
        if (got <= 0)
            continue;
        text.append(buf, size_t(got));
        std::fwrite(buf, 1, size_t(got), out);
        std::fflush(out);
    }
    close(p[0]);
    int status = 0;
    // Waiting comes after the pipe is drained. The other way round, a child that fills the pipe
    // would block in its write while the parent waits for it to end.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? "" : "it exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "it was ended by signal " + std::to_string(WTERMSIG(status));
    return "it did not end normally";
}

int usage(FILE* err)
{
    std::fprintf(err, "usage: qf_bench_report [--quick] --bench <id>=<path> ...\n"
                      "  ids:");
    for (const br_bench& b : k_benches)
        std::fprintf(err, " %s", b.id);
    std::fprintf(err, "\n  --quick  short repetitions (checks that every benchmark runs and reports; the figures\n"
                      "           are not measurements)\n");
    return 2;
}

} // namespace

const std::vector<br_bench>& br_benches() { return k_benches; }

// Walks pattern and line together, p and l being the places reached. A "{}" takes the longest
// number at l, other characters must be equal. After a false return, values may still hold the
// numbers read before the mismatch.
bool br_match(std::string_view pattern, std::string_view line, std::vector<double>& values)
{
    values.clear();
    size_t p = 0, l = 0;
    while (p < pattern.size()) {
        if (pattern.compare(p, 2, "{}") == 0) {
            double v = 0;
            const size_t n = number_at(line.substr(l), v);
            if (n == 0)
                return false;
            values.push_back(v);
            l += n;
            p += 2;
        } else if (l < line.size() && line[l] == pattern[p]) {
            ++l;
            ++p;
        } else {
            return false;
        }
    }
    // Text left over after the pattern's end is a mismatch too.
    return l == line.size();
}

br_found br_summary(const br_bench& b, std::string_view output, std::vector<double>& values, std::string& line)
{
    bool found = false;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string_view::npos)
            end = output.size();
        std::string_view l = output.substr(at, end - at);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        if (l.substr(0, std::strlen(b.key)) == b.key) {
            // A later match overwrites an earlier one, which makes the last line count. Without a
            // match, line and values stay as the caller passed them.
            line.assign(l);
            found = true;
        }
        at = end + 1;
    }
    if (!found)
        return br_found::missing;
    return br_match(b.pattern, line, values) ? br_found::ok : br_found::malformed;
}

int br_main(int argc, char** argv, FILE* out, FILE* err)
{
    bool quick = false;
    std::map<std::string, std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
            continue;
        }
        if (a != "--bench" || i + 1 >= argc)
            return usage(err);
        const std::string v = argv[++i];
        const size_t eq = v.find('=');
        bool known = false;
        // Compares the part before the first '='. Without a '=' the whole argument is compared,
        // and the next check refuses it whatever the result.
        for (const br_bench& b : k_benches)
            known = known || v.compare(0, eq, b.id) == 0;
        if (eq == std::string::npos || eq + 1 == v.size() || !known)
            return usage(err);
        // The first '=' splits, so a path may contain others. An id given twice keeps its last
        // path.
        paths[v.substr(0, eq)] = v.substr(eq + 1);
    }

    // Taken before the first benchmark starts, because the benchmarks themselves raise the load.
    const std::string load_before = load_average();
    const std::vector<std::string> args =
        quick ? std::vector<std::string>{"--benchmark_min_time=0.01"} : std::vector<std::string>{};
    std::map<std::string, figures> got;
    // A benchmark adds at most one entry here, which lets the closing message use the size as the
    // number of benchmarks without figures.
    std::vector<std::string> problems;
    for (const br_bench& b : k_benches) {
        const auto it = paths.find(b.id);
        if (it == paths.end()) {
            problems.push_back(std::string(b.name) + ": not in this build, so its figures cannot be reported");
            continue;
        }
        if (access(it->second.c_str(), X_OK) != 0) {
            problems.push_back(std::string(b.name) + ": " + it->second + ": " + std::strerror(errno));
            continue;
        }
        std::fprintf(out, "==== %s: %s%s\n", b.name, it->second.c_str(), quick ? " (short repetitions)" : "");
        const auto t0 = std::chrono::steady_clock::now();
        std::string text;
        const std::string status = run(it->second, args, out, text);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(out, "==== %s: %.1f s\n", b.name, secs);
        // A benchmark that ended badly gives no figures, even if it had already printed its
        // summary line.
        if (!status.empty()) {
            problems.push_back(std::string(b.name) + ": " + status);
            continue;
        }
        figures v;
        std::string line;
        switch (br_summary(b, text, v, line)) {
        case br_found::ok:
            // Stored only after a full match, so there is one figure for each "{}" and the rows'
            // indices stay in range.
            got[b.id] = v;
            break;
        case br_found::missing:
            problems.push_back(std::string(b.name) + ": printed no summary line (one starting \"" + b.key +
                               "\"); did a case stop with an error? See its output above");
            break;
        case br_found::malformed:
            problems.push_back(std::string(b.name) + ": cannot read its summary line\n    got:  " + line +
                               "\n    want: " + b.pattern + "  ({} a number)");
            break;
        }
    }

    std::fprintf(out, "\nSpeed targets, one run%s; load average (1, 5, 15 min) %s at the start, %s at the end\n\n",
                 quick ? " of short repetitions (not measurements)" : "", load_before.c_str(),
                 load_average().c_str());
    std::fprintf(out, "| what | measured | target | met |\n|---|---|---|---|\n");
    int targets = 0, met = 0;
    for (const row& r : k_rows) {
        const auto it = got.find(r.id);
        // These stand when the figures are absent: "?" for a target that could not be judged, "-"
        // for a row without one.
        std::string shown = "not read", verdict = r.at ? "?" : "-";
        if (it != got.end()) {
            const double v = it->second[size_t(r.field)];
            shown = r.show(it->second);
            if (r.at) {
                // A figure equal to its target meets it: 2.5 against "<= 2.5 ms" is a yes.
                const bool ok = r.at == '<' ? v <= r.target : v >= r.target;
                verdict = ok ? "yes" : "no";
                met += ok;
            }
        }
        // Unread rows count as targets as well; rows that only show figures do not.
        targets += r.at != 0;
        std::fprintf(out, "| %s | %s | %s | %s |\n", r.what, shown.c_str(), r.at ? r.target_text : "-",
                     verdict.c_str());
    }
    if (!problems.empty()) {
        // Pushes the table out first, so that the problems follow it when out and err go to the
        // same place.
        std::fflush(out);
        for (const std::string& p : problems)
            std::fprintf(err, "qf_bench_report: %s\n", p.c_str());
        std::fprintf(err, "qf_bench_report: FAILED: %d of %d benchmarks gave no figures\n", int(problems.size()),
                     int(k_benches.size()));
        return 1;
    }
    std::fprintf(out, "\n%d of %d targets met\n", met, targets);
    return 0;
}
