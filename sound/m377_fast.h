// The step's executor with each instruction's decoding done ahead: one
// handler per opcode, width state and accumulator select, with the operand
// form, the widths and the accumulator fixed, taking its operands from the
// translated variant's own bytes. Instructions it does not carry itself it
// hands to `m377_exec`, which is also the reference it is tested against.
#pragma once
#include <cstdint>

#include "sound/m37710.h"
#include "sound/m377_mem.h"
#include "sound/snd_xlat.h"

// What a run of instructions must keep to go on without the service between
// them: below `until`, neither stopped nor halted, the same pending sources,
// SFR write count, and interrupt mask and level bits of ps.
struct m377_chain {
    uint64_t until;
    uint32_t pending;
    uint32_t writes;
    uint16_t mask;
};

constexpr uint16_t m377_chain_mask_bits = M377_I | 0x0700;

// The pending comparison never ends a run that the other tests would not:
// below `until` no timer or A-D event falls due, and a source raised inside a
// run comes through m37710_irq, which services at once. What that leaves
// pending the MCU cannot take until ps or an interrupt control SFR changes,
// and the mask bits and the SFR write count end the run there. It is kept as
// the plain statement of what the service reads.
M377_INLINE bool m377_chain_holds(const m37710_cpu* c, const m377_chain* x) {
    return c->cycles < x->until && !c->stopped && !c->halted && c->pending == x->pending &&
           (c->ps & m377_chain_mask_bits) == x->mask && c->sfr_writes == x->writes;
}

// One instruction through the reference executor: the prefix (when present)
// and the opcode fetched through the cursor over `bytes`, then `m377_exec`.
M377_INLINE void m377_exec_variant(m37710_cpu* c, const uint8_t* bytes, uint8_t opcode, uint8_t prefix) {
    c->cursor = bytes;
    m377::fetch8(c);
    c->use_b = prefix;
    if (prefix) m377::fetch8(c);
    c->cycles++;
    m377_exec(c, opcode);
    c->cursor = nullptr;
}

// The translated variant at pg:pc in the current width state, or null after
// the translation-failure stop.
M377_INLINE const snd_variant* m377_variant_at(m37710_cpu* cpu) {
    const uint32_t key = (static_cast<uint32_t>(cpu->pg) << 16) | cpu->pc;
    if (key - snd_xlat_first >= snd_xlat_size) {
        trap(cpu, key, "no translation for this address");
        return nullptr;
    }
    const snd_program* prog = g_snd_program;
    const uint16_t slot = prog->index[key - snd_xlat_first];
    if (slot == 0) {
        trap(cpu, key, "no translation for this address");
        return nullptr;
    }
    const snd_variant* v = &prog->slots[slot - 1].variant[(cpu->ps >> 4) & 3];
    if (v->len == 0) {
        trap(cpu, key, "no translation for this M/X");
        return nullptr;
    }
    return v;
}

// Runs the instruction whose bytes (the 0x42 prefix when present, the opcode,
// the operands, 8 bytes readable) lie at `bytes`, from its first fetch on, as
// `step` with `m377_exec` would. Then, while depth > 0 and the chain holds,
// it runs the next translated instruction the same way with depth - 1, each
// counted in g_snd_steps as a step.
using m377_fast_fn = snd_variant_fn;

// By width state w (2*M + X), prefix p and opcode: fn[(w << 9) | (p << 8) | opcode].
struct m377_fast_table {
    m377_fast_fn fn[4 * 2 * 256];
};
extern const m377_fast_table g_m377_fast;

// The variant's own code, or the handler of its opcode, width state and prefix.
M377_INLINE m377_fast_fn m377_fast_of(const m37710_cpu* cpu, const snd_variant* v) {
    if (v->fn) return v->fn;
    const unsigned w = (cpu->ps >> 4) & 3;
    return g_m377_fast.fn[(w << 9) | (static_cast<unsigned>(v->prefix) << 8) | v->opcode];
}

// The translated instruction at pg:pc through its own code with depth - 1,
// counted as a step (or the translation-failure stop).
void m377_dispatch(m37710_cpu* cpu, const m377_chain* chain, int depth);

// True when the opcode's handlers hand it to the reference executor rather
// than carry it out decoded ahead (in every width state, with either prefix).
bool m377_fast_is_reference(uint8_t opcode);
