// Translated routines against the plain interpreter on the same guest
// programs, after checking both reach the same result with the same count;
// the differential C program translated against its native build; plus the
// cost of a lookup and of a guest call and return.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>
#include "b68_syms.h"
#include "m68k_mini_interp.h"
#include "translated/xl_rt.h"
#include "translated/rr_tables.h"

// Each caller here passes an array of k_nout words, which cprog_same_result compares one by one
// with what the translated program leaves at k_out.
void prog_native(uint32_t* out);

namespace {
// The guest's whole 24-bit address space, 16 MB. rr_mem keeps raw pointers into it, so it must not
// be resized after main has set them.
std::vector<uint8_t> g_mem(0x1000000);

void load()
{
    std::ifstream f(QF_B68_IMAGE, std::ios::binary);
    // A read that comes up short also fails, so an image under 4 MB ends the program here. The
    // space above the image starts as zeros.
    if (!f.read(reinterpret_cast<char*>(g_mem.data()), 0x400000)) {
        std::fprintf(stderr, "benchmark image %s missing\n", QF_B68_IMAGE);
        std::exit(1);
    }
}

// Must run before each guest run: the memset clears registers and flags left by the last one, so
// it has to come before the stack pointer and the inputs are set. Guest memory is not reset and
// carries over from run to run.
void setup(uint32_t d0, uint32_t d7)
{
    std::memset(&R, 0, sizeof R);
    rr_st32(R.a[7], 0xE3F000u);
    rr_shadow_load(0, -1, 0);
    xl_set_d(0, d0);
    xl_set_d(7, d7);
    rr_budget = 1 << 30;
}

// A guest call from a sentinel, as the harness makes one.
uint64_t translated(uint32_t entry)
{
    // The sentinel 0xF00 goes both on the guest stack, where the final RTS reads it, and to
    // rr_call_push, so the two records of the return address agree.
    uint32_t sp = xl_a(7) - 4;
    xl_set_a(7, sp);
    rr_write(sp, 4, 0xF00);
    int f = rr_call_push(0xF00);
    int32_t before = rr_budget;
    rr_run(rd_lifted_entry(entry), entry);
    (void)rr_after_call(f);
    // The budget counts down as guest instructions run, so the drop is the instruction count that
    // same_result holds against mini_run's. A refill by rr_tick in mid-run would spoil the
    // difference, which is why setup starts from 1 << 30.
    return uint64_t(before - rr_budget);
}

// Needs no rr_call_push, because mini_run tracks call depth itself. The sentinel is only popped
// into pc at the last RTS and no instruction is fetched from it.
uint64_t interpreted(uint32_t entry)
{
    uint32_t sp = xl_a(7) - 4;
    xl_set_a(7, sp);
    rr_write(sp, 4, 0xF00);
    return mini_run(g_mem.data(), entry);
}

struct Prog { uint32_t entry, d0, d7; };
const Prog k_alu{sym_bn_alu, 0, 20000};
const Prog k_fib{sym_bn_fib, 18, 0};
const Prog k_disp{sym_bn_disp, 0, 20000};

// Both forms must agree before anything is timed.
void same_result(const Prog& p)
{
    setup(p.d0, p.d7);
    uint64_t nt = translated(p.entry);
    uint32_t rt = xl_d(0);
    // The first run has changed the registers, so the inputs are loaded again for the second.
    setup(p.d0, p.d7);
    uint64_t ni = interpreted(p.entry);
    uint32_t ri = xl_d(0);
    // Only the instruction count and d0 are compared. A form that mini_run does not know makes it
    // return 0, which shows up here as a differing count.
    if (nt != ni || rt != ri) {
        std::fprintf(stderr, "translated %llu/%08X and interpreted %llu/%08X differ\n", (unsigned long long)nt, rt,
                     (unsigned long long)ni, ri);
        std::exit(1);
    }
}

// Run is a template argument, so the call target is fixed at compile time. The items are guest
// instructions, which makes the reported rate instructions per second; setup is inside the timing
// for both forms alike.
template <uint64_t (*Run)(uint32_t)>
void run_prog(benchmark::State& st, const Prog& p)
{
    uint64_t n = 0;
    for (auto _ : st) {
        setup(p.d0, p.d7);
        n += Run(p.entry);
        benchmark::DoNotOptimize(R);
    }
    st.SetItemsProcessed(int64_t(n));
}

void BM_alu_translated(benchmark::State& st) { run_prog<translated>(st, k_alu); }
void BM_alu_interpreted(benchmark::State& st) { run_prog<interpreted>(st, k_alu); }
void BM_fib_translated(benchmark::State& st) { run_prog<translated>(st, k_fib); }
void BM_fib_interpreted(benchmark::State& st) { run_prog<interpreted>(st, k_fib); }

void BM_disp_translated(benchmark::State& st) { run_prog<translated>(st, k_disp); }
void BM_disp_interpreted(benchmark::State& st) { run_prog<interpreted>(st, k_disp); }

// The C program writes its 17 results through the pointer it is given.
constexpr uint32_t k_out = 0xE10000u;
constexpr int k_nout = 17;

// The pointer is pushed before translated pushes the return address, so the routine finds its
// argument just above it, as a C call on the 68k lays it out: k_out at 0xE3EFFC and 0xF00 at
// 0xE3EFF8. Nothing pops the argument; the next setup resets the stack pointer.
uint32_t cprog_translated()
{
    setup(0, 0);
    uint32_t sp = xl_a(7) - 4;
    xl_set_a(7, sp);
    rr_write(sp, 4, k_out);
    uint64_t n = translated(sym_prog_O2);
    return uint32_t(n);
}

void cprog_same_result()
{
    uint32_t want[k_nout] = {};
    prog_native(want);
    cprog_translated();
    for (int i = 0; i < k_nout; ++i) {
        // Results lie four bytes apart, the last at 0xE10040. rr_read puts the guest's bytes
        // together most significant first, so the value compares directly with the native word.
        uint32_t got = rr_read(k_out + 4u * uint32_t(i), 4);
        if (got != want[i]) {
            std::fprintf(stderr, "translated C program out[%d] %08X, native %08X\n", i, got, want[i]);
            std::exit(1);
        }
    }
}

void BM_cprog_translated(benchmark::State& st)
{
    uint64_t n = 0;
    for (auto _ : st) {
        n += cprog_translated();
        benchmark::DoNotOptimize(R);
    }
    st.SetItemsProcessed(int64_t(n));
}
void BM_cprog_native(benchmark::State& st)
{
    uint32_t out[k_nout];
    for (auto _ : st) {
        prog_native(out);
        benchmark::DoNotOptimize(out);
        // Makes the compiler treat the writes to out as seen, so that it cannot drop or merge them
        // between iterations.
        benchmark::ClobberMemory();
    }
}

void BM_lookup_hit(benchmark::State& st)
{
    int32_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(rd_lifted_entry(rr_ia_[i]));
        // Steps through the whole table so that successive lookups differ, and wraps with a
        // compare to keep a division out of the timing.
        if (++i == rr_ia_n) i = 0;
    }
}
void BM_lookup_miss(benchmark::State& st)
{
    int32_t i = 0;
    for (auto _ : st) {
        // Instructions on the 68k start at even addresses, so an entry plus one is odd and matches
        // none.
        benchmark::DoNotOptimize(rd_lifted_entry(rr_ia_[i] + 1));
        if (++i == rr_ia_n) i = 0;
    }
}
void BM_call_push_return(benchmark::State& st)
{
    rr_shadow_load(0, -1, 0);
    for (auto _ : st) {
        // The push, the return to the same address and rr_after_call with the push's handle stay
        // paired inside one iteration, as in translated.
        int f = rr_call_push(0x1234);
        benchmark::DoNotOptimize(rr_return(0x1234));
        benchmark::DoNotOptimize(rr_after_call(f));
    }
}

// The fastest of several interleaved rounds of n runs, in ns a run.
template <class F>
double ns_a_run(F run, int n)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) run();
    // This is the mean of one round; summary keeps the smallest mean over its rounds.
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

// One line for scripts: each loop's speed-up over the interpreter, and the C
// program's speed as a share of its native build, measured side by side.
void summary()
{
    // Program k has its translated time at 2k and its interpreted time at 2k + 1; slots 6 and 7
    // hold the C program, translated and native.
    double best[8];
    std::fill(best, best + 8, 1e300);
    uint32_t out[k_nout];
    // The minimum of seven rounds drops those slowed by other load, and interleaving spreads any
    // drift in clock speed over all the loops.
    for (int round = 0; round < 7; ++round) {
        const Prog* progs[3] = {&k_alu, &k_fib, &k_disp};
        for (int k = 0; k < 3; ++k) {
            const Prog& p = *progs[k];
            best[2 * k] = std::min(best[2 * k], ns_a_run([&] { setup(p.d0, p.d7); translated(p.entry); }, 20));
            best[2 * k + 1] = std::min(best[2 * k + 1], ns_a_run([&] { setup(p.d0, p.d7); interpreted(p.entry); }, 20));
        }
        best[6] = std::min(best[6], ns_a_run([] { cprog_translated(); }, 200));
        best[7] = std::min(best[7], ns_a_run([&] { prog_native(out); benchmark::DoNotOptimize(out); }, 200));
    }
    // The speed-ups divide interpreter time by translated time, so 30 ns against 10 ns prints
    // 3.0x. The C program's figure divides native by translated time, so 0.250 means it takes four
    // times as long as the native build.
    std::printf("68020 translated: alu %.1fx, calls %.1fx, computed jumps %.1fx the interpreter; "
                "C program %.3f of native\n",
                best[1] / best[0], best[3] / best[2], best[5] / best[4], best[7] / best[6]);
}

BENCHMARK(BM_alu_translated);
BENCHMARK(BM_alu_interpreted);
BENCHMARK(BM_fib_translated);
BENCHMARK(BM_fib_interpreted);
BENCHMARK(BM_disp_translated);
BENCHMARK(BM_disp_interpreted);
BENCHMARK(BM_cprog_translated);
BENCHMARK(BM_cprog_native);
BENCHMARK(BM_lookup_hit);
BENCHMARK(BM_lookup_miss);
BENCHMARK(BM_call_push_return);
}  // namespace

// Big-endian, and the mask is applied to each byte: four bytes from 0xFFFFFE come from 0xFFFFFE,
// 0xFFFFFF, 0 and 1.
uint32_t rr_read(uint32_t a, int32_t size)
{
    uint32_t v = 0;
    for (int32_t i = 0; i < size; ++i) v = (v << 8) | g_mem[(a + uint32_t(i)) & 0xFFFFFFu];
    return v;
}

// Stores from the last byte back, so the low byte lands at the highest address and bits beyond
// size are dropped: 0x12345678 with size 2 stores 56 78.
void rr_write(uint32_t a, int32_t size, uint32_t v)
{
    for (int32_t i = size - 1; i >= 0; --i, v >>= 8) g_mem[(a + uint32_t(i)) & 0xFFFFFFu] = uint8_t(v);
}

void rr_tick() { rr_budget = 1 << 30; }

int main(int argc, char** argv)
{
    load();
    // The translated code reads ROM and work RAM inline, as on the board.
    static const uint32_t no_watch = 0xFFFFFFFFu;
    // Work RAM points into the same g_mem that rr_read and rr_write use, so inline accesses and
    // bus calls see the same bytes. This has to be set before the first translated run below.
    rr_mem = {g_mem.data(), g_mem.data() + rr_wram_base, &no_watch};
    // The checks come before the library starts, so a mismatch exits with status 1 before anything
    // is timed.
    same_result(k_alu);
    same_result(k_fib);
    same_result(k_disp);
    cprog_same_result();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
