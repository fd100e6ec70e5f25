// Board register devices, the interrupt controller, the gun registers and the
// board layer's set-up calls.
#pragma once
#include <cstdint>

struct hx40_board;

struct hx40_hw_state {
    uint32_t en;       // interrupt enable, bits 0-3 (one per source)
    uint32_t pending;  // interrupt pending, bits 0-3
    uint32_t dip;      // DIP-switch long
    uint16_t serial[2];
};
extern hx40_hw_state g_hw;

// Hooks of the system controller toward the sound MCU (register 0x16) and the
// DSP (register 0x1C); installed by their start-ups, skipped while null.
extern void (*g_hx40_snd_set_run)(bool run);
extern void (*g_hx40_dsp_control)(uint8_t value);

// Gun position as the gun registers report it.
extern uint16_t g_hx40_gun_x;
extern uint16_t g_hx40_gun_y;
extern uint8_t g_hx40_gun_off;

// Mailbox log: nonzero while the file named by "<tag>_MBOXLOG" is open.
extern int32_t g_hx40_mbox;
void hx40_mbox_note(uint32_t frame, uint32_t mcu_addr, uint32_t value);
// Line of a 68020 write to the mailbox area (offset from 0xA04000).
void hx40_mbox_write_note(uint32_t offset, int32_t size, uint32_t value);

// The selected board descriptor.
extern const hx40_board* cfg;
void hx40_board_use(const hx40_board* board);
bool hx40_load_program(const char* rom_dir);
bool hx40_hw_init(const char* rom_dir);

// Width adapter: writes a register device of unit width w (1, 2 or 4) at an
// offset from its base; handler(unit, data, mask) with data and mask placed.
using hx40_unit_wh = void (*)(uint32_t unit, uint32_t data, uint32_t mask);
void dev_write(uint32_t offset, int32_t size, uint32_t value, int32_t width, hx40_unit_wh handler);
void syscon_wh(uint32_t unit, uint32_t data, uint32_t mask);
void czram_wh(uint32_t unit, uint32_t data, uint32_t mask);
void spot_wh(uint32_t unit, uint32_t data, uint32_t mask);

// Device reads used by the bus (24-bit address A, size n).
uint32_t hx40_spot_read(uint32_t a, int32_t n);
uint32_t hx40_serial_read(uint32_t a, int32_t n);
void hx40_serial_write(uint32_t a, int32_t n);
bool hx40_gun_read(uint32_t a, int32_t n, uint32_t* out);

// Interrupt controller.
void hx40_hw_vblank();
void hx40_hw_scanline();
int hx40_hw_irq_level();
