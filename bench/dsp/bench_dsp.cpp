// DSP costs, each against a baseline timed in the same iterations.
#include "board/platform/plat.h"
#include "dsp/c25_core.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// One DSP with its own 32K words of RAM. The DSP keeps a raw pointer into the vector, so the
// vector must not be resized while the DSP is in use. The fields are set after r58_reset, so they
// hold whatever the reset writes.
struct rec {
    std::unique_ptr<c25_dsp> d{new c25_dsp{}};
    std::vector<uint32_t> ram = std::vector<uint32_t>(0x8000);
    rec()
    {
        r58_reset(d.get());
        d->dsp_ram = ram.data();
        d->pdp_enabled = 1;
        d->point_ram_base = 0xF80000;
    }
};

// The least an executor can do: step pc, wrapping from 0xFFFF to 0, clear the repeat count and
// report success so that the run goes on.
bool one_instruction(c25_dsp* d, uint16_t pc)
{
    d->pc = uint16_t(pc + 1);
    d->rptc = 0;
    return true;
}

// The step around a trivial executor, against the executor called alone.
void bm_dsp_step(benchmark::State& state)
{
    rec r;
    r.d->exec = one_instruction;
    r.d->intm = 1;
    // Volatile makes each call reload the pointer, so the compiler cannot inline the executor and
    // the baseline keeps the cost of an indirect call.
    c25_exec_fn volatile call = one_instruction;
    uint64_t base = 0, subj = 0;
    for (auto _ : state) {
        uint64_t t0 = plat_clock_ns();
        for (int32_t i = 0; i < 166667; ++i)
            call(r.d.get(), r.d->pc);
        uint64_t t1 = plat_clock_ns();
        r58_run(r.d.get(), 166667);
        uint64_t t2 = plat_clock_ns();
        base += t1 - t0;
        subj += t2 - t1;
        benchmark::DoNotOptimize(r.d->pc);
    }
    state.counters["step_vs_call"] = double(subj) / double(base ? base : 1);
    state.counters["frame_ms"] = double(subj) / 1e6 / double(state.iterations());
}
BENCHMARK(bm_dsp_step)->Unit(benchmark::kMillisecond);

// An idle slice with the skip, against the same slice stepped.
void bm_dsp_idle_skip(benchmark::State& state)
{
    rec a, b;
    for (rec* r : {&a, &b}) {
        r->d->exec = one_instruction;
        r->d->intm = 1;
        r->d->prd = 999;
    }
    uint64_t base = 0, subj = 0;
    for (auto _ : state) {
        // Both sides enter each slice idle, whatever state the last one left.
        a.d->idle = b.d->idle = 1;
        uint64_t t0 = plat_clock_ns();
        for (int32_t i = 0; i < 10416; ++i)
            r58_step(a.d.get());
        uint64_t t1 = plat_clock_ns();
        r58_run(b.d.get(), 10416);
        uint64_t t2 = plat_clock_ns();
        base += t1 - t0;
        subj += t2 - t1;
    }
    // Baseline over subject here, the reverse of the other cases: a larger figure means the skip
    // saves more.
    state.counters["stepping_vs_skip"] = double(base) / double(subj ? subj : 1);
}
BENCHMARK(bm_dsp_idle_skip);

// A PDP list that moves 10,000 point entries, against a plain copy loop.
void bm_dsp_pdp_block(benchmark::State& state)
{
    rec r;
    std::vector<int32_t> rom(20000);
    // Entry 100, the first one copied, is 7700 - 8388608 = -8380908.
    for (size_t i = 0; i < rom.size(); ++i)
        rom[i] = int32_t(i * 77 % 0xFFFFFF) - 0x800000;
    r.d->point_rom = rom.data();
    r.d->point_rom_count = uint32_t(rom.size());
    uint32_t* ram = r.ram.data();
    ram[0x7FFF] = 0;
    ram[0] = 0xFFFA;
    // This start and the count of 10000 match the plain loop below, which reads entries 100 to
    // 10099 of the 20000.
    ram[1] = 100;
    ram[2] = 0x100;
    ram[3] = 10000;
    ram[4] = 0xFFFF;
    ram[5] = 4;
    std::vector<uint32_t> dst(10000);
    uint64_t base = 0, subj = 0;
    for (auto _ : state) {
        uint64_t t0 = plat_clock_ns();
        for (size_t i = 0; i < dst.size(); ++i)
            dst[i] = uint32_t(rom[100 + i]);
        benchmark::DoNotOptimize(dst.data());
        uint64_t t1 = plat_clock_ns();
        // The port read itself runs the list, so its result is dropped.
        c25_port_in(r.d.get(), 2);
        uint64_t t2 = plat_clock_ns();
        base += t1 - t0;
        subj += t2 - t1;
    }
    state.counters["list_vs_copy"] = double(subj) / double(base ? base : 1);
}
BENCHMARK(bm_dsp_pdp_block);

} // namespace
