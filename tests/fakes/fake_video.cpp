/*
 * Notes init, prepare and dump loading as events and draws nothing; init answers from the
 * settings, while a dump load is always refused.
 */
#include "render/hx40_video.h"
#include "tests/fakes/fakes.h"

int32_t g_perf_enabled;
double g_perf_bake, g_perf_clip, g_perf_gl;
uint32_t g_bb_draws, g_bb_binds, g_tex_page_resets;

bool hx40_video_init(const char*)
{
    fake_events().push_back("video_init");
    return fake_cfg().video_init_ok;
}

void hx40_video_prepare() { fake_events().push_back("video_prepare"); }

bool hx40_video_load_dump(const char*, uint32_t)
{
    fake_events().push_back("video_load_dump");
    return false;
}
