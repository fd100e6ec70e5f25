// The sound MCU over one game frame (273,495 cycles) of the stand-in program
// with its two video-line interrupts: the translated program against the
// executor reading its instructions from memory, and the idle-loop skip
// against running the wait loop. Compare the pairs' times side by side. And
// the run loop that skips the service between events against servicing
// before every instruction, and the step's handlers decoded ahead against
// the reference executor, as ratios measured in the same run, for the
// stand-in and the load benchmark's sound program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <sstream>
#include <vector>

#include "sound/m37710.h"
#include "sound/m377_asm.h"
#include "sound/m377_mem.h"
#include "sound/m377_scan.h"
#include "tests/sound/test_m377_fixture.h"

namespace {

constexpr uint64_t k_frame = 273495;

struct board {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 20, 0);
    m37710_cpu cpu{};
    uint64_t pin_n = 0;
};

uint8_t rd(void* u, uint32_t a) { return static_cast<board*>(u)->mem[a & 0xFFFFF]; }
void wr(void* u, uint32_t a, uint8_t v) {
    if ((a & 0xFFFFF) >= 0xC000 && (a & 0xFFFFF) <= 0xFFFF) return;
    static_cast<board*>(u)->mem[a & 0xFFFFF] = v;
}

// A program assembled from its source, once.
const std::vector<uint8_t>& image_of(const char* path) {
    static std::map<std::string, std::vector<uint8_t>> images;
    auto it = images.find(path);
    if (it == images.end()) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        m377_asm_result r = m377_assemble(ss.str());
        it = images.emplace(path, r.ok ? r.image : std::vector<uint8_t>(0x80000, 0xFF)).first;
    }
    return it->second;
}

const std::vector<uint8_t>& standin() { return image_of(QF_M377_STANDIN_SOURCE); }

// The translation of a program, built once and installed for the case.
void install(const char* path = QF_M377_STANDIN_SOURCE) {
    static std::map<std::string, m377_table> tables;
    auto it = tables.find(path);
    if (it == tables.end()) {
        it = tables.emplace(path, m377_table{}).first;
        m377_build_table(m377_scan(image_of(path), {}).insns, &it->second);
    }
    g_snd_program = &it->second.prog;
}

uint64_t pin_time(uint64_t n) {
    uint64_t line = (n / 2) * 525 + ((n & 1) ? 480 : 240);
    return line * 16384000000ull / 31450650;
}

// How a chunk of the frame runs: through the executor reading memory, the
// translated program's run loop, that loop servicing before every
// instruction, or the stepwise loop over the reference executor.
enum class loop { direct, translated, stepwise, reference };

void frame(board* b, loop how, bool spin) {
    m37710_cpu* c = &b->cpu;
    uint64_t target = c->cycles + k_frame;
    while (c->cycles < target && !c->stopped) {
        while (c->cycles >= pin_time(b->pin_n)) {
            m37710_irq(c, static_cast<int16_t>(16 + 4 * (b->pin_n & 1)));
            b->pin_n++;
        }
        uint64_t next = std::min(pin_time(b->pin_n), target);
        if (spin) snd_spin_fast(c, next);
        uint64_t now = c->cycles;
        uint64_t k = next == now ? 1 : std::min<uint64_t>(next - now, 64);
        if (how == loop::translated)
            snd_run(c, static_cast<int32_t>(k));
        else if (how == loop::stepwise)
            run_chunk_stepwise(c, c->cycles + k);
        else if (how == loop::reference)
            run_chunk_reference(c, c->cycles + k);
        else
            m377_run_direct(c, c->cycles + k);
    }
}

void bm_frame(benchmark::State& state, bool translated, bool spin) {
    install();
    board b;
    std::copy(standin().begin() + 0xC000, standin().begin() + 0x10000, b.mem.begin() + 0xC000);
    m37710_init(&b.cpu, rd, wr, &b);
    m37710_reset(&b.cpu);
    uint64_t steps0 = g_snd_steps;
    for (auto _ : state) frame(&b, translated ? loop::translated : loop::direct, spin);
    state.counters["mcu_cycles_per_s"] =
        benchmark::Counter(static_cast<double>(k_frame), benchmark::Counter::kIsIterationInvariantRate);
    if (translated)
        state.counters["steps_per_frame"] =
            static_cast<double>(g_snd_steps - steps0) / static_cast<double>(state.iterations());
}

void bm_direct_executor(benchmark::State& s) { bm_frame(s, false, false); }
void bm_translated(benchmark::State& s) { bm_frame(s, true, false); }
void bm_translated_idle_skip(benchmark::State& s) { bm_frame(s, true, true); }

// Two loops frame by frame on two boards in the same run, with the wait loop
// running (no idle skip): the program never idles. Reports both times a
// frame and their ratio.
void bm_pair(benchmark::State& state, loop one, loop other, const char* one_name, const char* other_name,
             const char* ratio_name, const char* program = QF_M377_STANDIN_SOURCE) {
    install(program);
    const std::vector<uint8_t>& image = image_of(program);
    board fast, plain;
    for (board* b : {&fast, &plain}) {
        std::copy(image.begin() + 0xC000, image.begin() + 0x10000, b->mem.begin() + 0xC000);
        m37710_init(&b->cpu, rd, wr, b);
        m37710_reset(&b->cpu);
    }
    double t_fast = 0, t_plain = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        frame(&fast, one, false);
        auto t1 = std::chrono::steady_clock::now();
        frame(&plain, other, false);
        auto t2 = std::chrono::steady_clock::now();
        t_fast += std::chrono::duration<double, std::milli>(t1 - t0).count();
        t_plain += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    if (fast.cpu.cycles != plain.cpu.cycles || fast.cpu.pc != plain.cpu.pc || fast.mem != plain.mem) {
        state.SkipWithError("the two run loops differ");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters[one_name] = t_fast / n;
    state.counters[other_name] = t_plain / n;
    state.counters[ratio_name] = t_fast > 0 ? t_plain / t_fast : 0;
}

// The run loop that skips the service between events against the one that
// services before every instruction.
void bm_batched_against_stepwise(benchmark::State& state) {
    bm_pair(state, loop::translated, loop::stepwise, "batched_ms", "stepwise_ms", "stepwise_over_batched");
}

// The stepwise loop through the handlers decoded ahead against the same loop
// through the reference executor.
void bm_decoded_against_reference(benchmark::State& state) {
    bm_pair(state, loop::stepwise, loop::reference, "decoded_ms", "reference_ms", "reference_over_decoded");
}

// The load benchmark's sound program (it never waits): the translated
// program's run loop against the stepwise loop over the reference executor,
// on a plain memory bus (no PCM chip behind it).
void bm_load_program_against_reference(benchmark::State& state) {
    bm_pair(state, loop::translated, loop::reference, "translated_ms", "reference_ms", "reference_over_translated",
            QF_M377_LOAD_SOURCE);
}

}  // namespace

BENCHMARK(bm_batched_against_stepwise)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_decoded_against_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_load_program_against_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_direct_executor)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_translated)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_translated_idle_skip)->Unit(benchmark::kMicrosecond);
