// Whole board frames at the game's load beside the demo's. Each board is its
// own executable (its translated programs are linked in), started from its
// own folder with its ROM set beside it; a run is one child process that
// plays the real start-up headless for a number of frames and reports back
// through a pipe. The cost a frame is taken over the frames after a warm-up,
// from a plain run; a second, timed run splits it between the 68020 (what the
// scheduler's tick does not cover), the DSP, the sound MCU, the PCM chip and
// the scheduler (the tick without the DSP and the sound slice), through
// wrapped entry points of those subsystems. State hashes of work RAM, DSP RAM
// and the sound MCU's shared RAM must agree between runs, and the load
// programs' own counters must show their work.
//
//   qf_bench_load [benchmark options]       the load and the demo, and the summary line
#include "board/eng_startup.h"
#include "board/hx40_state.h"
#include "board/rr_runtime.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#ifdef QF_LOAD_MAIN
#include "qf_load_syms.h"
#endif

struct k617_chip;

extern "C" {
void __real__Z12hx40_dsp_runi(int32_t n);
void __real__Z14hx40_snd_slicev();
void __real__Z13k617_generateP9k617_chipPsj(k617_chip* chip, int16_t* out, uint32_t n);
void __real__Z7rr_tickv();
void __wrap__Z12hx40_dsp_runi(int32_t n);
void __wrap__Z14hx40_snd_slicev();
void __wrap__Z13k617_generateP9k617_chipPsj(k617_chip* chip, int16_t* out, uint32_t n);
void __wrap__Z7rr_tickv();
}

namespace {

constexpr double k_real_frame_ms = 16.69;
constexpr uint32_t k_frames = 300;
constexpr uint32_t k_warm = 30;

// ---- The child: one board run --------------------------------------------------

uint64_t ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct child_state {
    int fd = -1;
    bool timed = false;
    uint32_t warm = 0;
    bool started = false;
    double start_s = 0;
    uint64_t start_t = 0;
    uint64_t tick_begin = 0;
    int depth_slice = 0;
    // Accumulated ticks of the window.
    uint64_t tick = 0, dsp = 0, slice = 0, pcm_in_slice = 0, pcm_other = 0;
};
child_state c;

bool counting() { return c.started; }

uint64_t fnv(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

#ifdef QF_LOAD_MAIN
uint32_t wram_long(uint32_t addr)
{
    const uint8_t* p = g_hx40.wram + (addr - 0xE00000u);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
#endif

void report()
{
    const uint64_t end_t = ticks();
    const double end_s = now_s();
    if (c.fd < 0)
        return;
    if (c.tick_begin != 0)
        c.tick += end_t - c.tick_begin;  // the tick that stopped the run
    const double sec_per_tick = c.started && end_t > c.start_t ? (end_s - c.start_s) / double(end_t - c.start_t) : 0;
    auto s = [&](uint64_t t) { return double(t) * sec_per_tick; };
    uint32_t c68 = 0;
#ifdef QF_LOAD_MAIN
    c68 = wram_long(sym_out);
#endif
    char line[512];
    int n = std::snprintf(
        line, sizeof line,
        "frames %u window %.9f tick %.9f dsp %.9f slice %.9f pcm_slice %.9f pcm_other %.9f "
        "h68 %016llx hdsp %016llx hsnd %016llx c68 %u dsp_rounds %u dsp_ticks %u mcu_walks %u\n",
        unsigned(rr_frame - c.warm), c.started ? end_s - c.start_s : 0.0, s(c.tick), s(c.dsp), s(c.slice),
        s(c.pcm_in_slice), s(c.pcm_other), static_cast<unsigned long long>(fnv(g_hx40.wram, sizeof g_hx40.wram)),
        static_cast<unsigned long long>(fnv(g_hx40.poly, sizeof g_hx40.poly)),
        static_cast<unsigned long long>(fnv(g_hx40.shared, sizeof g_hx40.shared)), unsigned(c68),
        unsigned(g_hx40.poly[0x600] & 0xFFFF), unsigned(g_hx40.poly[0x602] & 0xFFFF),
        unsigned(g_hx40.shared[0x0043 ^ 1]));
    if (n > 0 && write(c.fd, line, size_t(n)) != n)
        std::fprintf(stderr, "cannot report the run\n");
    close(c.fd);
    c.fd = -1;
}

int run_child(char* argv0, int fd, uint32_t frames, uint32_t warm, bool timed)
{
    c.fd = fd;
    c.warm = warm;
    c.timed = timed;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::atexit(report);
    std::string n = std::to_string(frames);
    char headless[] = "--headless", nodialog[] = "--no-dialog", fr[] = "--frames";
    char* args[] = {argv0, headless, nodialog, fr, n.data(), nullptr};
    int rc = eng_launch_main(5, args);
    return rc == 0 ? 92 : rc;  // a run ends at its frame limit, never here
}

// ---- The parent: runs, results, checks -----------------------------------------

#ifdef QF_LOAD_MAIN

struct run_result {
    bool ok = false;
    std::string err;
    uint32_t frames = 0;
    double window = 0, tick = 0, dsp = 0, slice = 0, pcm_slice = 0, pcm_other = 0;
    unsigned long long h68 = 0, hdsp = 0, hsnd = 0;
    unsigned c68 = 0, dsp_rounds = 0, dsp_ticks = 0, mcu_walks = 0;
};

run_result run_board(const char* exe, bool timed)
{
    run_result r;
    int p[2];
    if (pipe(p) != 0) {
        r.err = "no pipe";
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::string fd = std::to_string(p[1]), frames = std::to_string(k_frames), warm = std::to_string(k_warm);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execl(exe, exe, "--board-child", fd.c_str(), frames.c_str(), warm.c_str(), timed ? "timed" : "plain",
              static_cast<char*>(nullptr));
        _exit(93);
    }
    close(p[1]);
    std::string text;
    char buf[512];
    ssize_t got;
    while ((got = read(p[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(got));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        r.err = std::string(exe) + ": the board run did not stop cleanly (status " + std::to_string(status) + ")";
        return r;
    }
    int n = std::sscanf(text.c_str(),
                        "frames %u window %lf tick %lf dsp %lf slice %lf pcm_slice %lf pcm_other %lf h68 %llx "
                        "hdsp %llx hsnd %llx c68 %u dsp_rounds %u dsp_ticks %u mcu_walks %u",
                        &r.frames, &r.window, &r.tick, &r.dsp, &r.slice, &r.pcm_slice, &r.pcm_other, &r.h68, &r.hdsp,
                        &r.hsnd, &r.c68, &r.dsp_rounds, &r.dsp_ticks, &r.mcu_walks);
    if (n != 14 || r.frames == 0 || r.window <= 0) {
        r.err = std::string(exe) + ": no report from the board run";
        return r;
    }
    r.ok = true;
    return r;
}

// The frame's cost and its split, in ms a frame: the total from the plain
// run, the shares from the timed one.
struct split {
    double total = 0, m68k = 0, dsp = 0, mcu = 0, pcm = 0, sched = 0;
};

split split_of(const run_result& plain, const run_result& timed)
{
    split s;
    s.total = plain.window * 1000 / plain.frames;
    const double w = timed.window;
    const double pcm = timed.pcm_slice + timed.pcm_other;
    const double share[5] = {(w - timed.tick) / w, timed.dsp / w, (timed.slice - timed.pcm_slice) / w, pcm / w,
                             (timed.tick - timed.dsp - timed.slice - timed.pcm_other) / w};
    s.m68k = share[0] * s.total;
    s.dsp = share[1] * s.total;
    s.mcu = share[2] * s.total;
    s.pcm = share[3] * s.total;
    s.sched = share[4] * s.total;
    return s;
}

split g_load;
bool g_load_done = false;

void frames_bench(benchmark::State& state, const char* exe, bool load)
{
    run_result first;
    split sum;
    int runs = 0;
    for (auto _ : state) {
        run_result plain = run_board(exe, false);
        run_result timed = plain.ok ? run_board(exe, true) : plain;
        if (!plain.ok || !timed.ok) {
            state.SkipWithError((plain.ok ? timed.err : plain.err).c_str());
            return;
        }
        // The same frames give the same state, timed or not, run after run.
        if (!first.ok)
            first = plain;
        for (const run_result* r : {&plain, &timed}) {
            if (r->h68 != first.h68 || r->hdsp != first.hdsp || r->hsnd != first.hsnd) {
                state.SkipWithError("the board's state differs between runs of the same frames");
                return;
            }
        }
        // The load programs count their own work.
        if (load && (plain.c68 < k_frames || plain.dsp_rounds < k_frames || plain.dsp_ticks < k_frames * 60 ||
                     plain.mcu_walks == 0)) {
            state.SkipWithError("the load programs did less work than a load frame holds");
            return;
        }
        split s = split_of(plain, timed);
        state.SetIterationTime(plain.window);
        sum.total += s.total;
        sum.m68k += s.m68k;
        sum.dsp += s.dsp;
        sum.mcu += s.mcu;
        sum.pcm += s.pcm;
        sum.sched += s.sched;
        runs++;
    }
    if (runs == 0)
        return;
    split avg{sum.total / runs, sum.m68k / runs, sum.dsp / runs, sum.mcu / runs, sum.pcm / runs, sum.sched / runs};
    state.counters["ms_frame"] = avg.total;
    state.counters["x_realtime"] = k_real_frame_ms / avg.total;
    state.counters["m68k_ms"] = avg.m68k;
    state.counters["dsp_ms"] = avg.dsp;
    state.counters["mcu_ms"] = avg.mcu;
    state.counters["pcm_ms"] = avg.pcm;
    state.counters["sched_ms"] = avg.sched;
    state.counters["frames"] = double(first.frames);
    if (load) {
        state.counters["m68k_rounds_frame"] = double(first.c68) / (k_frames + 0.0);
        state.counters["dsp_ticks"] = double(first.dsp_ticks);
        g_load = avg;
        g_load_done = true;
    }
}

std::string self_exe;

void LoadBoard(benchmark::State& state) { frames_bench(state, self_exe.c_str(), true); }
BENCHMARK(LoadBoard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
void DemoBoard(benchmark::State& state) { frames_bench(state, QF_LOAD_DEMO, false); }
BENCHMARK(DemoBoard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

} // namespace

// ---- Wrapped entry points -------------------------------------------------------

void __wrap__Z12hx40_dsp_runi(int32_t n)
{
    if (!c.timed || !counting()) {
        __real__Z12hx40_dsp_runi(n);
        return;
    }
    uint64_t t0 = ticks();
    __real__Z12hx40_dsp_runi(n);
    c.dsp += ticks() - t0;
}

void __wrap__Z14hx40_snd_slicev()
{
    if (!c.timed || !counting()) {
        __real__Z14hx40_snd_slicev();
        return;
    }
    uint64_t t0 = ticks();
    c.depth_slice++;
    __real__Z14hx40_snd_slicev();
    c.depth_slice--;
    c.slice += ticks() - t0;
}

void __wrap__Z13k617_generateP9k617_chipPsj(k617_chip* chip, int16_t* out, uint32_t n)
{
    if (!c.timed || !counting()) {
        __real__Z13k617_generateP9k617_chipPsj(chip, out, n);
        return;
    }
    uint64_t t0 = ticks();
    __real__Z13k617_generateP9k617_chipPsj(chip, out, n);
    (c.depth_slice > 0 ? c.pcm_in_slice : c.pcm_other) += ticks() - t0;
}

void __wrap__Z7rr_tickv()
{
    if (!c.started && rr_frame >= c.warm) {
        c.started = true;
        c.start_s = now_s();
        c.start_t = ticks();
    }
    c.tick_begin = counting() ? ticks() : 0;
    __real__Z7rr_tickv();
    if (c.tick_begin != 0)
        c.tick += ticks() - c.tick_begin;
    c.tick_begin = 0;
}

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--board-child") == 0)
        return run_child(argv[0], std::atoi(argv[2]), uint32_t(std::atoi(argv[3])), uint32_t(std::atoi(argv[4])),
                         std::strcmp(argv[5], "timed") == 0);
#ifdef QF_LOAD_MAIN
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    self_exe = n > 0 ? std::string(buf, size_t(n)) : std::string(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_load_done)
        std::printf("real load: %.3f ms a frame (%.2fx real time); 68020 %.3f, DSP %.3f, MCU %.3f, PCM %.3f\n",
                    g_load.total, k_real_frame_ms / g_load.total, g_load.m68k, g_load.dsp, g_load.mcu, g_load.pcm);
    return 0;
#else
    std::fprintf(stderr, "%s: runs one board for the load benchmark (qf_bench_load)\n", argv[0]);
    return 2;
#endif
}
