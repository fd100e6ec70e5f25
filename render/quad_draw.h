// Quad drawing and batching: each prepared polygon gets its texture, texel
// coordinates, brightness, fog and clip window, and consecutive polygons with
// the same GL state go to the GL layer as one draw.
#pragma once
#include "render/eng_fog.h"
#include "render/eng_quad.h"

#include <cstdint>

struct eng_draw_ctx {
    int32_t lighting;
    int32_t fog_valid;
    int32_t fog_stage;
    int32_t plain;
    int32_t alpha_switch;
    int32_t texel_centre;
    int (*fog)(const eng_quad* q, eng_quad_fog* rec);
    void (*fade)(float* r, float* g, float* b);
    int32_t wide_backdrop;
};

struct eng_clip_vertex {
    float x, y;      // board pixels
    float sw, tw;    // s x w, t x w
    float w;         // 1 / z, 1 when z <= 0
    float bright;
};

void eng_draw_begin();
// Forgets the fog pass's texture and any open batch: the GL context is new.
void eng_draw_forget_textures();
void eng_draw_quad(const eng_quad* q, const eng_draw_ctx* ctx);
void eng_draw_resume();
void eng_draw_end();
void bb_bake_hook(uint32_t texture);
// Reads "ENG_NOBATCH" and "ENG_WIDE_BACKDROP" again at their next use, for a
// benchmark that compares both settings in one process.
void eng_draw_reread_switches();

// Sutherland-Hodgman against x or y = bound; at most 30 vertices out.
int clip_edge(const eng_clip_vertex* in, int count, eng_clip_vertex* out, int axis, float bound,
              int keep_greater);

// Where a vertex goes: 3D metres (w = 1) or the flat point (x, y, 0, 0). The
// VR scene mapping places it unless a caller installs its own placement.
using eng_vertex_place = void (*)(const eng_quad* q, float x, float y, float z, float out[4]);
extern eng_vertex_place g_eng_vertex_place;

// View edges in board pixels and the HUD shift per quad, set by the compositor.
extern float g_scene_x0, g_scene_x1;
extern int32_t (*g_eng_quad_dx)(const eng_quad* q);

// Break counts behind the "[RUNSTATS]" exit line.
struct eng_batch_stats {
    int64_t quads, tex, env, alpha, blend, prio, sc, fog, hook, full;
};
eng_batch_stats eng_batch_stats_now();
