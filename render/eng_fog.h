// Fog, fades, levels and gamma from the board's mixer RAM and cz registers.
#pragma once
#include <cstdint>

#include "render/eng_quad.h"

constexpr int ENG_FOG_TABLE = 8192;   // entries per bank, indexed by depth >> 8

struct eng_fog_state {
    uint16_t cz_attr[8];   // 0-3 bank deltas, 4 control nibbles, 6 bank per fog select
    uint8_t table[4][ENG_FOG_TABLE];   // density 0 (none) .. 255 (full)
    uint8_t level[3];      // mixer 0-2
    int32_t levels_on;     // the three levels are not all 0xFF
    uint8_t fog[3];        // mixer 5-7
    uint8_t background[3]; // mixer 8-10
    uint8_t fade[3];       // mixer 22-24
    uint8_t fade_amount;   // mixer 25
    uint8_t mixer_flags;   // mixer 26
    uint8_t spr_trans_pal; // mixer 15
    uint8_t spr_trans_pen; // mixer 16
    uint8_t text_pen_lo;   // mixer 18
    uint8_t text_pen_hi;   // mixer 19
    uint8_t text_pen_nibble;   // mixer 20
    uint8_t text_level;    // mixer 21
    uint8_t text_pal_bank; // mixer 27
    int32_t spot_level;    // mixer 13 when mixer 14 is nonzero
    uint8_t gamma[3][256]; // mixer 256-1,023
    int32_t gamma_present; // any gamma byte nonzero
};

// Filled by the fog callback of the quad drawer.
struct eng_quad_fog {
    uint8_t colour[3];
    const uint8_t* table;   // 8,192 densities, null = none
    int32_t delta;          // -256..255
    int32_t fixed_vis;      // -1: none (set by the caller)
};

extern eng_fog_state g_fog;
extern int32_t g_fog_valid;

void fog_load_regs(const uint8_t* mixer, const uint16_t* cz, const uint16_t* const czram[4]);
void fog_state_from_regs(eng_fog_state* out, const uint8_t* mixer, const uint16_t* cz,
                         const uint16_t* const czram[4]);
// Bank delta from its cz attribute register: -256..255.
int32_t fog_bank_delta(uint16_t reg);
int fog_quad(int32_t colour, int32_t fog_sel, const uint8_t** table, int32_t* delta);
int hx40_fog_quad(const eng_quad* q, eng_quad_fog* rec);
void hx40_fade_rgb(float* r, float* g, float* b);
