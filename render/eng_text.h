// The board's text layer: a scrolling 64 x 64 map of 16 x 16 tiles of 4-bit
// pens, decoded into a 640 x 480 RGBA image only when a hash of everything
// the image depends on changes, with the spot shading and the dark
// translucent edge columns that wide views stretch over their margins.
#pragma once
#include <cstdint>

#include "render/eng_fog.h"

struct hx40_hud_config;

constexpr uint32_t ENG_TEXT_CG_BYTES = 122880;
constexpr uint32_t ENG_TEXT_MAP_BYTES = 8192;
constexpr uint32_t ENG_TEXT_BLOCK_BYTES = ENG_TEXT_CG_BYTES + ENG_TEXT_MAP_BYTES;
constexpr uint32_t ENG_TEXT_PALETTE_BYTES = 98304;
constexpr uint32_t ENG_SPOT_BYTES = 4096;
constexpr int32_t ENG_TEXT_W = 640, ENG_TEXT_H = 480;

struct eng_text_layer {
    const uint8_t* cg;       // CG RAM followed by the tile map
    uint8_t owns_cg;
    const uint8_t* palette;  // red, green and blue planes of 32,768 bytes
    uint8_t owns_palette;
    uint16_t regs[8];        // 0: horizontal scroll, 1: vertical scroll
    int32_t on;
};

// Four 16-bit words per colour index, one per spot bank, in host order as the
// board keeps them; the shade or replacement is the word's high byte.
extern const uint16_t* g_spotram;
extern int32_t g_spot_on;

int text_load_regs(eng_text_layer* t, const uint8_t* cg_block, const uint8_t* palette, const uint16_t regs[8]);
int32_t text_set_spot(const uint16_t* spot_ram, int32_t on);
// Mode 0 keeps transparency; any other mode gives an opaque picture over the
// background colour.
void text_render(const eng_text_layer* t, const eng_fog_state* fog, uint8_t* out, int32_t mode);
// Reads "cgram_f%d.bin", "tattr_f%d.bin" and "pal_f%d.bin" of a folder; a
// block equal to the previous frame's reuses that buffer.
int text_load_frame_into(eng_text_layer* t, const char* dir, int32_t frame, const uint8_t* prev_palette,
                         const uint8_t* prev_cg);
void text_free(eng_text_layer* t);

// The 64-bit hash of the text image's inputs.
uint64_t text_hash(const eng_text_layer* t, const eng_fog_state* fog, uint8_t spot_on, const uint16_t* spot_src);

// The text pass's CPU half for one view of prepared frame `frame`: hashes
// once per frame, decodes only on change and then runs the HUD text scan and
// the edge analysis. Returns the decoded image, or null when the image
// cannot be allocated; *visible receives the count of visible pixels.
const uint8_t* text_frame_image(const eng_text_layer* t, int32_t frame, uint8_t spot_on, const uint16_t* spot_src,
                                const hx40_hud_config* hud, int32_t* visible);
// 1 when the image changed since the last call that cleared it.
int32_t text_take_dirty();

struct eng_text_edges {
    int32_t xl, xr;          // edge columns, -1 = none
    const uint8_t* pix;      // 2 x 480 RGBA: per row the left and the right edge pixel
};
eng_text_edges text_edges();
// 1 when the edge pixels changed since the last call that cleared it.
int32_t text_take_edges_dirty();
bool text_dark_translucent(const uint8_t* rgba);

extern int64_t g_text_decodes;   // decodes since start, for reports and tests

// The text pass of one view, drawn over the picture through the GL layer.
// A priority mask of 640 x 480 bytes hides the text where it holds 1.
void draw_text(const eng_text_layer* t, int32_t frame, uint8_t spot_on, const uint16_t* spot_src,
               const hx40_hud_config* hud, const uint8_t* prio_mask, int32_t prio_any);
// The dark translucent edge columns stretched over a widened view's margins.
void text_shade_draw();
// Forgets the text pass's textures (a new GL context); the next pass makes
// and fills them again.
void text_forget_textures();
extern int64_t g_text_uploads;   // text texture uploads since start
// A new w x h RGBA texture without data, nearest filtering, clamped, left
// bound; 0 when no name could be made.
uint32_t eng_rgba_texture(int32_t w, int32_t h);
