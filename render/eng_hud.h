// Moving the game's HUD outward on views wider than the board's 4:3 picture:
// whether the HUD is up, and the shift of a screen position, of a polygon and
// of each 4 x 4 cell of the text layer.
#pragma once
#include <cstdint>

#include "render/eng_quad.h"

struct hx40_hud_mark;

extern int32_t g_eng_hud_e;        // shift of the current view, 0 = none
extern int32_t g_eng_hud_edges_on;

constexpr int32_t ENG_HUD_CELLS_X = 160, ENG_HUD_CELLS_Y = 120;
constexpr int16_t ENG_HUD_EMPTY = -32768;

// Once per prepared frame; the hold counter keeps the HUD up for 7 frames
// after its last mark.
bool eng_hud_marks_up(const uint8_t* tile_map, const hx40_hud_mark* marks, int32_t count, int32_t* hold);
void eng_hud_begin(uint8_t hud_up);
int32_t eng_hud_dx(double x);
// order, when given, holds the positions in quads to scan in turn.
void eng_hud_quads_scan(const eng_quad* quads, int32_t count, int32_t hud_layer, int32_t mode,
                        const int32_t* order = nullptr);
int32_t eng_hud_quad_dx(const eng_quad* q);

// Text layer analysis, after each decode.
void eng_hud_text_scan(const uint8_t* occ);
void eng_hud_text_scan_rgba(const uint8_t* rgba);
void text_hud_scan(const uint8_t* rgba);
void eng_hud_split_off();
// The text without its dark translucent pixels and those pixels alone, when
// the shade is split off.
bool eng_hud_shade_split(const uint8_t** text_only, const uint8_t** shade);
const int16_t* eng_hud_cell_cx();   // 160 x 120 component centres

// A run of occupied cells of one row with one shift: texture x from 4k to
// 4l, drawn from 4k + shift to 4l + shift.
struct eng_hud_run {
    int32_t row, k, l, shift;
};
// Writes up to max runs; returns how many there are.
int32_t eng_hud_text_runs(eng_hud_run* out, int32_t max);
// Draws the bound text texture as those runs, in one batch of quads.
void eng_hud_text_draw();
