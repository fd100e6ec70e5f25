// The video hand-off: the per-frame record that the board's video memories
// become, the display-list pacing, and what start-up publishes.
#pragma once
#include <cstddef>
#include <cstdint>

struct c25_dsp;
struct hx40_hud_config;

using eng_word_reader = uint32_t (*)(uint32_t cell);

// Filled anew (zeroed first) for every prepared frame; pointers point into the
// board state in the 68020's byte order, the register arrays are host order.
struct hx40_frame_input {
    uint8_t walk;                // 1: walk this frame's display list
    eng_word_reader read_word;   // poly_word
    const uint8_t* palette;      // 98,304 bytes: red, green, blue planes
    const uint8_t* mixer;        // 1,024 bytes
    uint16_t cz_attr[8];
    const uint16_t* cz_ram[4];   // 256 words each
    const uint8_t* cgram;        // 122,880 bytes
    const uint8_t* text_map;     // 8,192 bytes
    uint16_t text_regs[8];
    const uint8_t* sprite_ram;
    uint64_t sprite_ram_size;
    const uint8_t* vics_ram;
    uint64_t vics_ram_size;
    uint32_t sprite_ctl[32];
    const uint16_t* spot_ram;    // 2,048 words
    uint8_t spot_switch;         // 1 when the spot shading is on
};

// The compositor's frame preparation; the record lives only for the call.
void hx40_prepare(const hx40_frame_input* in);
// The compositor keeps the game's HUD configuration.
void hx40_gl_set_hud(const hx40_hud_config* cfg);

// DSP RAM cell (cell & 0x7FFF), all 32 bits as stored.
uint32_t poly_word(uint32_t cell);

// The DSP's hooks: end of a PDP command list, and a render refresh.
void hx40_video_pdp_begin(c25_dsp* dsp);
void hx40_video_render_refresh(c25_dsp* dsp, uint16_t value);

// Display-list pacing.
void eng_pdp_begin(uint8_t delay);
void eng_render_refresh();
// Advances the prepared-frame count and answers whether to walk this frame.
uint8_t eng_frame_walks(uint8_t walk_permitted);
// A loaded dump's list counts as ready and due at the next frame.
void eng_frame_force_walk();
// Set once a frame dump was loaded: the walk no longer waits for the slave DSP.
void eng_frame_from_capture();
uint8_t eng_frame_captured();

// Published by hx40_video_init.
extern const int32_t* g_eng_pointrom;
extern uint32_t g_eng_pointrom_n;
extern const uint8_t* g_sprite_tiles;   // null without sprite ROMs
extern uint64_t g_sprite_tiles_size;
extern uint8_t g_sprite_vics_count_in_list;
