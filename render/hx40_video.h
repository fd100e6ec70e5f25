// The renderer as the board core drives it.
#pragma once
#include <cstdint>

bool hx40_video_init(const char* rom_dir);
void hx40_video_prepare();
bool hx40_video_load_dump(const char* dir, uint32_t frame);

// Renderer timings and counters that the scheduler reports.
extern int32_t g_perf_enabled;
extern double g_perf_bake, g_perf_clip, g_perf_gl;
extern uint32_t g_bb_draws, g_bb_binds, g_tex_page_resets;
