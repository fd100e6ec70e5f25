// Texture atlas pages: large square pages, each a layer of the GL layer's
// array texture, packed with a shelf packer plus a list of freed rectangles,
// shadowed in RAM and uploaded only where they changed.
#pragma once
#include <cstdint>

struct eng_atlas_rect {
    uint16_t x, y, w, h;
};

struct eng_atlas_page {
    uint32_t texture;
    int shelf_x, shelf_y, shelf_h;
    eng_atlas_rect free_rects[512];
    int free_n;
    uint8_t* shadow;  // D x D RGBA texels; null when it could not be allocated
    eng_atlas_rect dirty[128];
    int dirty_n;      // -1: more changes than the list holds, upload the bounds
    int dirty_x0, dirty_y0, dirty_x1, dirty_y1;
};

constexpr int kAtlasMaxPages = 28;

extern uint32_t g_tex_page_resets;

int tex_bake_atlas_active();
void tex_bake_set_flush_hook(void (*hook)(uint32_t texture));
void tex_bake_commit(uint32_t texture);
uint32_t tex_bake_white_tex();
uint32_t tex_bake_atlas_page(int n);

// For the texture cache.
void tex_atlas_pick_size();
// The page size for a requested size (the "ENG_ATLAS_DIM" text, may be null)
// and a GL maximum, with the page count it allows.
int tex_atlas_size_for(const char* requested, int gl_max, int* max_pages);
int tex_atlas_dim();
int tex_atlas_max_pages();
int tex_atlas_count();
eng_atlas_page* tex_atlas_page(int n);
void tex_atlas_create_first_pages();
// Deletes every page and its shadow; the size pick stays.
void tex_atlas_release_all();
// Drops every page without deleting its texture, whose context is gone.
void tex_atlas_forget_all();
// Places w x h texels; false when no page can ever hold them (larger than D).
bool tex_atlas_place(int w, int h, int* page, int* x, int* y);
void tex_atlas_return(int page, int x, int y, int w, int h);
void tex_atlas_flush_hook(uint32_t texture);
