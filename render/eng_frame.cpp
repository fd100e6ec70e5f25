// Display-list pacing and what the hand-off publishes to the rest of the
// renderer; apart from the hand-off itself so the renderer's parts can be
// linked without the compositor.
#include "render/eng_frame.h"

#include "board/hx40_state.h"
#include "dsp/hx40_dsp.h"

const uint8_t* g_sprite_tiles;
uint64_t g_sprite_tiles_size;
uint8_t g_sprite_vics_count_in_list;

namespace {

uint64_t cur_frame;
uint64_t pdp_frame;
uint8_t pdp_render_done;
uint8_t render_refresh;
uint8_t from_capture;

}

uint32_t poly_word(uint32_t cell) { return g_hx40.poly[cell & 0x7FFF]; }

void eng_pdp_begin(uint8_t delay)
{
    pdp_frame = cur_frame + delay;
    pdp_render_done = 1;
}

void eng_render_refresh() { render_refresh = 1; }

void hx40_video_pdp_begin(c25_dsp*) { eng_pdp_begin(g_hx40_in_vblank); }

void hx40_video_render_refresh(c25_dsp*, uint16_t) { eng_render_refresh(); }

uint8_t eng_frame_walks(uint8_t walk_permitted)
{
    ++cur_frame;
    if (cur_frame > pdp_frame && render_refresh) {
        pdp_render_done = 0;
        render_refresh = 0;
        return 0;
    }
    render_refresh = 0;
    return (walk_permitted && pdp_render_done) ? 1 : 0;
}

void eng_frame_force_walk()
{
    pdp_render_done = 1;
    render_refresh = 0;
    pdp_frame = cur_frame + 1;
}

void eng_frame_from_capture() { from_capture = 1; }

uint8_t eng_frame_captured() { return from_capture; }
