// The form of a translated sound program: for every key from 0xC030 to 0xFFFF
// of bank 0 and every width state (2*M + X), the instruction's bytes as the
// ROM holds them (prefix included) and its opcode.
#pragma once
#include <cstdint>

constexpr uint32_t snd_xlat_first = 0xC030;
constexpr uint32_t snd_xlat_size = 0x10000 - snd_xlat_first;  // 16,336 keys

struct m37710_cpu;
struct m377_chain;

// The variant's own code: the instruction with its operands as constants,
// then (while the chain holds, up to depth more) the next ones.
using snd_variant_fn = void (*)(m37710_cpu* cpu, const uint8_t* bytes, const m377_chain* chain, int depth);

// One (address, width state) variant, its bytes held in the entry itself so
// that a step reads the whole instruction from the one entry.
struct alignas(32) snd_variant {
    uint8_t bytes[8];  // the prefix 0x42 (when present), the opcode, the operands; zero after them
    uint8_t opcode;
    uint8_t prefix;
    uint8_t len;  // bytes used, prefix included; 0 when the variant is absent
    // Null where the program was laid out at run time: the step then takes
    // the handler of the opcode, width state and prefix.
    snd_variant_fn fn;
};

// The variants of one address, by width state: two cache lines.
struct alignas(64) snd_slot {
    snd_variant variant[4];
};

struct snd_program {
    const uint16_t* index;  // snd_xlat_size entries: 0 = no instruction, else slot + 1
    const snd_slot* slots;
    int32_t count;  // variants
};

// The program the build translated.
extern const snd_program g_snd_translated;
// The program `step` runs; the translated one unless a test installs another.
extern const snd_program* g_snd_program;
