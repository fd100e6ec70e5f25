// The board's memories and register files, and the 68020 bus over them.
#pragma once
#include <cstdint>

struct hx40_state {
    uint8_t rom[0x400000];
    uint8_t wram[0x40000];
    uint8_t ram[0x4000];
    uint8_t eeprom[0x2000];
    uint8_t shared[0x8000];
    uint32_t poly[0x8000];   // DSP RAM: 24-bit values, sign-extended to 32
    uint8_t cgram[0x1E000];
    uint8_t text[0x2000];
    uint8_t pal[0x18000];
    uint8_t mix[0x400];
    uint8_t vics[0x10000];
    uint8_t spr[0x30000];
    uint16_t czattr[8];
    uint16_t czram[4 * 256]; // bank b at b * 256
    uint16_t spot[2048];
    uint16_t tmattr[8];
    uint32_t vicsctl[32];
    uint8_t syscon[32];
    uint16_t spot_addr;
    uint16_t spot_ctrl;
    uint32_t ctl800;
    int32_t unmapped;
    int32_t romwrites;
};

extern hx40_state g_hx40;

// The two bus operations of the 68020: only the low 24 address bits count;
// size is 1, 2 or 4; an unmapped read gives 0.
uint32_t rr_read(uint32_t address, int32_t size);
void rr_write(uint32_t address, int32_t size, uint32_t value);

// Lets the translated code read the program ROM and read and write the work
// RAM inline (rr_mem), with the same results as the two bus operations.
void hx40_bus_inline_on();

// Optional work-RAM write watch (nothing installs it).
extern void (*g_hx40_wram_watch)(uint32_t value, int32_t size);
extern uint32_t g_hx40_wram_watch_off;

