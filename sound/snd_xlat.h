// The form of a translated sound program: for every key from 0xC030 to 0xFFFF
// of bank 0 and every width state (2*M + X), the instruction's bytes as the
// ROM holds them (prefix included) and its opcode.
#pragma once
#include <cstdint>

constexpr uint32_t snd_xlat_first = 0xC030;
constexpr uint32_t snd_xlat_size = 0x10000 - snd_xlat_first;  // 16,336 keys

struct snd_variant {
    const uint8_t* bytes;  // the prefix 0x42 (when present), the opcode, the operands; null when absent
    uint8_t opcode;
    uint8_t prefix;
};

// The variants of one address, by width state.
struct snd_slot {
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
