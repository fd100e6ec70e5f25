// The renderer's compositor and scene mapping as the host calls them. The
// host only calls these; they are defined with the renderer.
#pragma once
#include <cstdint>

void hx40_draw(int32_t width, int32_t height);
void hx40_gl_set_gun_flash(int32_t on);
bool qvr_flat_camera(float* cx, float* cy, float* focal);

extern float qvr_units_per_meter;
extern float qvr_world_scale;
extern float qvr_view_distance;
extern int32_t qvr_flat_view;
