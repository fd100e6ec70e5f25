// The translated DSP executors against the reference interpreter of the tests,
// timed side by side on one program in the same iterations. Both records run
// the same steps; the benchmark stops with an error if their states part.
// The load program's frame is the DSP's share of the game's load: 166,667
// steps that never idle, with the timer interrupting every 2,500.
#include "bench/bench_main.h"
#include "board/platform/plat.h"
#include "tests/dsp/c25_ref.h"
#include "tests/dsp/dsp_fixture.h"
#include "tests/dsp/rand_pair.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <cstdio>
#include <random>
#include <vector>

bool c25_load_exec(c25_dsp* d, uint16_t pc);
extern const uint16_t c25_load_words[0x400];
bool qf_c25_exec(c25_dsp* d, uint16_t pc);
extern const uint16_t c25_game_words[0x400];

namespace {

constexpr int32_t k_frame = 166667;

// One program run twice: translated in xl, interpreted in ref.
struct pair_run {
    c25_ref_program prog;
    dsp_box xl, ref;
    std::vector<int32_t> rom = std::vector<int32_t>(4096);

    pair_run()
    {
        prog.image.assign(65536, 0);
        prog.start.assign(65536, 0);
    }
    void both(void (*fn)(c25_dsp*))
    {
        fn(xl.get());
        fn(ref.get());
    }
    bool same()
    {
        return c25_regs::of(xl.get()) == c25_regs::of(ref.get()) &&
               std::memcmp(xl->data, ref->data, sizeof xl->data) == 0 &&
               std::memcmp(xl->prog, ref->prog, sizeof xl->prog) == 0 && xl.ram == ref.ram &&
               std::memcmp(xl->point_ram, ref->point_ram, sizeof xl->point_ram) == 0;
    }
};

void fill_rom(pair_run& p, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int32_t& v : p.rom)
        v = int32_t(rng() & 0xFFFFFF) - 0x800000;
    for (dsp_box* b : {&p.xl, &p.ref}) {
        (*b)->point_rom = p.rom.data();
        (*b)->point_rom_count = uint32_t(p.rom.size());
    }
}

// The load program's figures for the summary line, from its last full run.
struct load_figures {
    bool ok = false;
    double frame_ms = 0, steps = 0, ratio = 0;
};
load_figures g_load;

// Times one frame on each side; counts the steps the translated side executed.
// False when the two sides' states part.
bool timed_frames(benchmark::State& state, pair_run& p, void (*frame)(c25_dsp*))
{
    uint64_t t_xl = 0, t_ref = 0, steps = 0;
    for (auto _ : state) {
        uint64_t s0 = p.xl->steps;
        uint64_t t0 = plat_clock_ns();
        frame(p.xl.get());
        uint64_t t1 = plat_clock_ns();
        frame(p.ref.get());
        uint64_t t2 = plat_clock_ns();
        t_xl += t1 - t0;
        t_ref += t2 - t1;
        steps += p.xl->steps - s0;
        benchmark::DoNotOptimize(p.ref->acc);
    }
    if (!p.same()) {
        state.SkipWithError("translated and reference states differ after the measured steps");
        return false;
    }
    double xl_s = double(t_xl ? t_xl : 1) / 1e9;
    state.counters["ref_vs_translated"] = double(t_ref) / double(t_xl ? t_xl : 1);
    state.counters["translated_steps_per_s"] = double(steps) / xl_s;
    state.counters["ref_steps_per_s"] = double(steps) / (double(t_ref ? t_ref : 1) / 1e9);
    state.counters["frame_ms"] = double(t_xl) / 1e6 / double(state.iterations());
    state.counters["executed_per_frame"] = double(steps) / double(state.iterations());
    return true;
}

// The built-in program takes an upload the way the 68020 hands it over
// (count, words, flag), runs its set-up and enters its main loop.
bool upload(pair_run& p, const uint16_t* words, size_t count, c25_exec_fn exec, int32_t steps)
{
    size_t n = count;
    while (n > 0 && words[n - 1] == 0)
        --n;
    std::memcpy(p.prog.image.data(), r58_bios_words, sizeof r58_bios_words);
    std::memcpy(p.prog.image.data() + 0x4000, words, count * sizeof(uint16_t));
    // Both sides fail alike outside the programs, so every address may start.
    p.prog.start.assign(65536, 1);
    for (dsp_box* b : {&p.xl, &p.ref}) {
        c25_dsp* d = b->get();
        r58_load_builtin_bios(d);
        d->pc = 0;
        b->ram[0x300] = uint32_t(n - 1);
        for (size_t i = 0; i < n; ++i)
            b->ram[0x301 + i] = words[i];
        b->ram[0x00C] = 1;
    }
    p.xl->exec = exec;
    p.ref->exec = c25_ref_exec;
    bool booted = true;
    for (dsp_box* b : {&p.xl, &p.ref})
        booted = booted && r58_run(b->get(), steps) && (*b)->pc >= 0x4008;
    if (!booted || !p.same()) {
        std::fprintf(stderr, "translated %s\nreference  %s\n", c25_regs::of(p.xl.get()).str().c_str(),
                     c25_regs::of(p.ref.get()).str().c_str());
        return false;
    }
    return true;
}

// The vertical blank, then a frame's steps.
void vblank_frame(c25_dsp* d)
{
    d->ifr |= C25_INT0;
    if (!r58_run(d, k_frame))
        d->exec = nullptr;  // a fault shows as a state difference and a stopped side
}

void bm_dsp_load_vs_ref(benchmark::State& state)
{
    g_load.ok = false;
    pair_run p;
    g_c25_ref = &p.prog;
    fill_rom(p, 1234);
    if (!upload(p, c25_load_words, 0x400, c25_load_exec, 2 * 10416) || p.xl->idle) {
        state.SkipWithError("the load program did not reach its main loop alike");
        g_c25_ref = nullptr;
        return;
    }
    const uint64_t s0 = p.xl->steps;
    if (!timed_frames(state, p, vblank_frame)) {
        g_c25_ref = nullptr;
        return;
    }
    // It never idles: every step of every frame ran an instruction.
    if (p.xl->exec == nullptr || p.ref->exec == nullptr) {
        state.SkipWithError("the load program faulted");
    } else if (p.xl->steps - s0 != uint64_t(k_frame) * state.iterations() || p.xl->idle) {
        state.SkipWithError("the load program idled");
    } else {
        g_load.ok = true;
        g_load.frame_ms = state.counters["frame_ms"];
        g_load.steps = state.counters["executed_per_frame"];
        g_load.ratio = state.counters["ref_vs_translated"];
    }
    g_c25_ref = nullptr;
}
BENCHMARK(bm_dsp_load_vs_ref)->Unit(benchmark::kMillisecond);

// The random program: restarted, like the differential test, after a fault
// or when it idles with interrupts off.
void rand_restart(c25_dsp* d)
{
    d->pc = 0x20;
    d->rptc = 0;
    d->idle = 0;
    d->depth = 0;
    d->intm = 1;
    d->err[0] = 0;
}

void rand_frame(c25_dsp* d)
{
    for (int32_t left = k_frame; left > 0; left -= 1024) {
        if (!r58_run(d, left < 1024 ? left : 1024) || d->idle)
            rand_restart(d);
    }
}

void bm_dsp_random_vs_ref(benchmark::State& state)
{
    pair_run p;
    rand_program(p.prog);
    g_c25_ref = &p.prog;
    std::mt19937 rng(4242);
    rand_pair(rng, p.prog, p.xl, p.ref, p.rom);
    timed_frames(state, p, rand_frame);
    g_c25_ref = nullptr;
}
BENCHMARK(bm_dsp_random_vs_ref)->Unit(benchmark::kMillisecond);

// Our stand-in programs as the board runs them: the vertical blank, then a
// frame's steps with the idle skip.
void bm_dsp_standin_vs_ref(benchmark::State& state)
{
    pair_run p;
    g_c25_ref = &p.prog;
    fill_rom(p, 99);
    if (!upload(p, c25_game_words, 0x400, qf_c25_exec, 2 * 10416) || !p.xl->idle) {
        state.SkipWithError("the stand-in programs did not reach the uploaded main loop alike");
        g_c25_ref = nullptr;
        return;
    }
    timed_frames(state, p, vblank_frame);
    if (p.xl->exec == nullptr || p.ref->exec == nullptr)
        state.SkipWithError("the stand-in programs faulted");
    g_c25_ref = nullptr;
}
BENCHMARK(bm_dsp_standin_vs_ref)->Unit(benchmark::kMillisecond);

void summary()
{
    if (g_load.ok)
        std::printf("DSP load: %.3f ms a frame of %.0f never-idle steps (%.2fx the reference interpreter)\n",
                    g_load.frame_ms, g_load.steps, g_load.ratio);
}

} // namespace

int main(int argc, char** argv) { return bench_main(argc, argv, summary); }
