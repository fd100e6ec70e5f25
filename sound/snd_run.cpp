// The translated sound program's step, the run loops around it and the skip
// of the program's idle loop.
#include <cstdio>

#include "sound/m37710.h"
#include "sound/m377_fast.h"
#include "sound/m377_mem.h"
#include "sound/snd_xlat.h"

bool g_in_spin = false;
uint64_t g_snd_steps = 0;
const snd_program* g_snd_program = &g_snd_translated;

namespace {
// The program's wait loop: LDA dp at 0xC128, a branch back at 0xC12A.
constexpr uint32_t k_spin_head = 0xC128;
constexpr uint32_t k_spin_tail = 0xC12A;
}  // namespace

void trap(m37710_cpu* cpu, uint32_t key, const char* message) {
    std::fprintf(stderr, "[SND] TRANSLATED DRIVER: %s at %06X (M/X=%u) -- sound stopped\n", message, key,
                 static_cast<unsigned>((cpu->ps >> 4) & 3));
    cpu->stopped = 1;
    cpu->fail_addr = key;
    cpu->fail_op = 0xFFFF;
}

namespace {

// One step; with `fast` through the handler decoded ahead for the variant
// (which goes on through the next ones while `chain` holds, up to `depth`
// more), else through the reference executor.
template <bool fast>
inline void step_inline(m37710_cpu* cpu, const m377_chain* chain = nullptr, int depth = 0) {
    const snd_variant* v = m377_variant_at(cpu);
    if (!v) return;
    g_snd_steps++;
    if constexpr (fast) {
        m377_fast_of(cpu, v)(cpu, v->bytes, chain, depth);
    } else {
        m377_exec_variant(cpu, v->bytes, v->opcode, v->prefix);
    }
}

}  // namespace

void step(m37710_cpu* cpu) { step_inline<true>(cpu); }

namespace {

// The run loop; with `skip` it leaves out the service while it could do
// nothing, with `fast` it steps through the handlers decoded ahead.
template <bool skip, bool fast>
void run_loop(m37710_cpu* cpu, uint64_t target) {
    if (cpu->cycles >= target) return;
    do {
        if (cpu->stopped) return;
        m37710_service(cpu);
        if (cpu->halted) {
            cpu->cycles = target;
            return;
        }
        step_inline<fast>(cpu);
        // Before the next timer or A-D event, while no interrupt can be taken and
        // nothing the service reads changes (pending sources, the interrupt mask
        // and level, SFRs), the service before each instruction would do
        // nothing: run on without it.
        if (skip && cpu->cycles < target && m37710_no_interrupt_due(cpu)) {
            const uint64_t next = m37710_next_event(cpu);
            const m377_chain chain = {next < target ? next : target, cpu->pending, cpu->sfr_writes,
                                      static_cast<uint16_t>(cpu->ps & m377_chain_mask_bits)};
            // Each fast step runs on through up to k_chain more by itself.
            constexpr int k_chain = 64;
            while (m377_chain_holds(cpu, &chain)) step_inline<fast>(cpu, &chain, fast ? k_chain : 0);
        }
    } while (cpu->cycles < target);
}

}  // namespace

void run_chunk(m37710_cpu* cpu, uint64_t target) { run_loop<true, true>(cpu, target); }

void run_chunk_stepwise(m37710_cpu* cpu, uint64_t target) { run_loop<false, true>(cpu, target); }

void run_chunk_reference(m37710_cpu* cpu, uint64_t target) { run_loop<false, false>(cpu, target); }

int32_t snd_run(m37710_cpu* cpu, int32_t n) {
    if (n <= 0) return 0;
    run_chunk(cpu, cpu->cycles + static_cast<uint64_t>(n));
    return 0;
}

uint64_t snd_spin_fast(m37710_cpu* cpu, uint64_t limit) {
    uint32_t key = (static_cast<uint32_t>(cpu->pg) << 16) | cpu->pc;
    if (cpu->pending || cpu->stopped || cpu->halted || g_in_spin) return 0;
    if ((cpu->ps & 0x30) != 0x20) return 0;
    if (key != k_spin_head && key != k_spin_tail) return 0;
    uint64_t next = m37710_next_event(cpu);
    uint64_t lim = limit < next ? limit : next;
    if (lim <= cpu->cycles + 96 || cpu->dpr > 0x37C) return 0;

    uint64_t c0 = cpu->cycles, irqs0 = cpu->irqs_taken;
    g_in_spin = true;
    auto pc_key = [&] { return (static_cast<uint32_t>(cpu->pg) << 16) | cpu->pc; };
    auto calm = [&] { return !cpu->stopped && cpu->irqs_taken == irqs0 && pc_key() == k_spin_head; };
    if (key == k_spin_tail) run_chunk(cpu, cpu->cycles + 1);
    if (calm()) {
        uint64_t e = cpu->cycles;
        run_chunk(cpu, e + 1);
        run_chunk(cpu, cpu->cycles + 1);
        if (calm()) {
            uint64_t f = cpu->cycles, p = f - e;
            if (p > 0 && lim > f + 3 * p) cpu->cycles = f + ((lim - f) / p - 2) * p;
        }
    }
    g_in_spin = false;
    return cpu->cycles - c0;
}

void snd_executor_init() {
    std::printf("[SND] translated sound program (%d instructions)\n", static_cast<int>(g_snd_program->count));
}

int32_t snd_executor_count() { return g_snd_program->count; }
