// The step's executor with each instruction's decoding done ahead: one
// handler per opcode, width state and accumulator select, with the operand
// form, the widths and the accumulator fixed, taking its operands from the
// translated variant's own bytes. Instructions it does not carry itself it
// hands to `m377_exec`, which is also the reference it is tested against.
#pragma once
#include <cstdint>

#include "sound/m37710.h"

// Runs the instruction whose bytes (the 0x42 prefix when present, the opcode,
// the operands, 8 bytes readable) lie at `bytes`, from its first fetch on, as
// `step` with `m377_exec` would.
using m377_fast_fn = void (*)(m37710_cpu* cpu, const uint8_t* bytes);

// By width state w (2*M + X), prefix p and opcode: fn[(w << 9) | (p << 8) | opcode].
struct m377_fast_table {
    m377_fast_fn fn[4 * 2 * 256];
};
extern const m377_fast_table g_m377_fast;

// True when the opcode's handlers hand it to the reference executor rather
// than carry it out decoded ahead (in every width state, with either prefix).
bool m377_fast_is_reference(uint8_t opcode);
