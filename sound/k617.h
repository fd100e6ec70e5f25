// The board's 32-voice PCM chip: 8-bit linear or mu-law samples (or noise)
// from a sample memory, mixed into four channels. Generated on demand; the
// chip has no timing of its own.
#pragma once
#include <cstdint>

// Voice flag bits (register 3).
enum : uint16_t {
    K617_BUSY = 0x8000,
    K617_KEY_ON = 0x4000,
    K617_KEY_OFF = 0x2000,
    K617_LOOPED = 0x0800,
    K617_INV_RL = 0x0200,
    K617_INV_FL = 0x0100,
    K617_INV_FR_RR = 0x0080,
    K617_BACKWARD = 0x0040,
    K617_LINK = 0x0020,
    K617_NOISE = 0x0010,
    K617_ULAW = 0x0008,
    K617_NO_INTERP = 0x0004,
    K617_LOOP = 0x0002,
    K617_REVERSE = 0x0001,
};

// Chip registers outside the voice block.
enum : uint32_t {
    K617_REG_CONTROL = 0x200,
    K617_REG_KEY = 0x202,
};

struct k617_voice {
    uint32_t position;  // bits 0-15 address in bank, 16-23 bank, 24-31 carried
    uint32_t counter;   // low 16 bits: fraction between previous and sample
    int16_t sample;
    int16_t previous;
    uint16_t vol_front; // register 0: high byte left, low byte right
    uint16_t vol_rear;  // register 1
    uint8_t cur[4];     // applied volumes: FL, FR, RL, RR
    uint16_t freq;      // register 2
    uint16_t flags;     // register 3
    uint16_t bank;      // register 4
    uint16_t start;     // register 5
    uint16_t end;       // register 6
    uint16_t loop;      // register 7
};

struct k617_chip {
    k617_voice voice[32];
    int16_t ulaw[256];
    uint16_t noise;
    uint16_t control;
    const uint8_t* mem;
    uint32_t size;  // addresses at or above it read as 0
};

void k617_init(k617_chip* chip, const uint8_t* mem, uint32_t size);
void k617_reset(k617_chip* chip);
uint16_t k617_read(const k617_chip* chip, uint32_t reg);
void k617_write(k617_chip* chip, uint32_t reg, uint16_t value, uint16_t mask);
// n frames of four samples each: front left, front right, rear left, rear right.
void k617_generate(k617_chip* chip, int16_t* out, uint32_t n);
// The same, one voice at a time: the reference of the lane forms
// (sound/k617_lanes.h) that k617_generate runs where the machine has SSE2 or
// AVX2, and its form elsewhere.
void k617_generate_stepwise(k617_chip* chip, int16_t* out, uint32_t n);
