// The board's flat picture placed back in three dimensions: every vertex in
// metres around the player from its screen position, depth and camera; the
// frame's triangles for aiming and for the depth of impact sprites.
#pragma once
#include <cstdint>

#include "render/eng_quad.h"
#include "render/eng_sprite.h"

constexpr int32_t QVR_MAX_CAMERAS = 64;
constexpr int32_t QVR_MAX_TRIANGLES = 65536;
constexpr int32_t QVR_MAX_LINKS = 131072;

extern float qvr_units_per_meter;
extern float qvr_world_scale;     // s, 0.25 .. 4
extern float qvr_view_distance;   // d in metres, 0 .. 1
extern int32_t qvr_flat_view;

void qvr_scene_begin();
void qvr_scene_quad(const eng_quad* q);
void qvr_sprites_prepare(const eng_sprite_item* items, int32_t count);
// World position with w = 1, or the flat point (px, py, 0, 0).
void qvr_vertex(const eng_quad* q, float px, float py, float depth, float out[4]);
bool qvr_sprite_corners(const eng_sprite_item* item, int32_t index, float out[4][4]);
// True when the scene is in 3D; the flat view gives (320, 240, 500).
bool qvr_flat_camera(float* cx, float* cy, float* focal);
// Screen position of the aim ray as fractions of 640 x 480.
bool qvr_aim(const float origin[3], const float dir[3], float* nx, float* ny, float hit[3]);
// The same answer by testing every stored triangle: the reference for qvr_aim's
// grid walk.
bool qvr_aim_every_triangle(const float origin[3], const float dir[3], float* nx, float* ny, float hit[3]);

// What the frame holds, for the compositor's reports and for tests.
struct qvr_camera {
    float focal, cx, cy;
};
struct qvr_triangle {
    float v[3][3];
    qvr_camera cam;
};
int32_t qvr_triangle_count();
const qvr_triangle* qvr_triangles();
int32_t qvr_camera_count();
qvr_camera qvr_main_camera();
// Depth in metres given to sprite i of the frame (0 = none).
float qvr_sprite_depth(int32_t i);
// Nearest hit distance of a ray from the eye over every stored triangle, 0 = none.
float qvr_cast_all(const float dir[3]);
