// The frame compositor's queries beside hx40_prepare and hx40_draw
// (render/eng_frame.h, vr/qhost_render.h).
#pragma once
#include <cstdint>

#include "render/eng_sprite.h"

void hx40_draw(int32_t width, int32_t height);
void hx40_gl_set_gun_flash(int32_t on);
int32_t hx40_quads();
int32_t hx40_sprites();
int32_t hx40_prepared_frames();
const eng_sprite_item* hx40_sprite_items();
// The view's scene edges in board pixels: 0 and 640 up to the board's aspect.
void hx40_scene_extents(int32_t width, int32_t height, float* x0, float* x1);

// Where this frame's priority sprites have pixels; the text pass hides text there.
extern uint8_t prio_mask[640 * 480];
extern uint8_t prio_any;
extern int64_t g_spr_renders;   // sprite items rendered since start
