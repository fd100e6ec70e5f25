// The texture cache: turns a rectangle of a texture bank, a palette and a pen
// mode into a GL texture (an atlas rectangle or a private texture), keeps it
// for later frames, and holds baking to a texel budget per frame.
#pragma once
#include <cstdint>

struct eng_tex_entry {
    uint32_t bytes;
    uint16_t alloc_w, alloc_h;
    uint16_t sample_w, sample_h;
    float u_extent, v_extent;
    uint16_t x, y, w, h;
    uint8_t bank, palette;
    uint16_t pal_gen;
    uint8_t flags;
    uint8_t used, referenced;
    uint16_t cap;
    uint32_t texture;
    uint16_t page, atlas_x, atlas_y;
    float u_offset, v_offset;
};

constexpr int kTexCacheSlots = 65536;
constexpr uint64_t kTexCacheMemory = 469762048;  // 448 MiB

// Where the bake reads texels, palettes and the frame counter: by default the
// renderer's texture ROM images, palettes and prepared-frame counter. Any
// pointer of a source set here may be null: absent images read pen 0, absent
// palettes are black, no frame counter is frame 0.
struct tex_cache_source {
    const uint8_t* texels;    // 16 MiB of 16 x 16 tiles
    const uint8_t* tilemap;   // 2 MiB of tile numbers, then 512 KiB of attributes
    const uint8_t* palettes;  // 128 x 256 x RGB
    const uint16_t* pal_gen;  // 128 generations
    const int32_t* frame;     // the prepared-frame counter
};
void tex_cache_set_source(const tex_cache_source& source);
// Back to the renderer's own images, palettes and frame counter, for a caller
// (a test) whose source goes away.
void tex_cache_reset_source();

extern int32_t g_tex_opaque;
extern int32_t g_tex_bake_cap_req;
extern int32_t g_budget_draw, g_budget_pump;
extern double g_bake_texels;

uint32_t bake_quad_texture(int x, int y, int w, int h, int bank, int palette, int flags,
                           float* u_extent, float* v_extent, float* u_offset, float* v_offset);
void renderer_texture_init();
// Drops every cached texture and atlas page without deleting a name: for a
// GL context made again, whose names the old ones are not.
void renderer_texture_forget();

// The bake's clock in nanoseconds; null restores the performance counter.
void tex_cache_set_clock(uint64_t (*clock_ns)());

// Frees every entry on an atlas page that is being recycled.
void tex_cache_drop_page(int page);

// For tests and reports.
const eng_tex_entry* tex_cache_entries();
uint64_t tex_cache_bytes();
int tex_cache_queued();
double tex_cache_ns_per_texel();
