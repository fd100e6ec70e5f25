// The board's 2D sprite layer: a snapshot of sprite and VICS RAM per prepared
// frame, turned into at most 1,024 screen boxes sorted by z key, each of which
// is rendered into its own RGBA image for every view.
#pragma once
#include <cstdint>

#include "render/eng_fog.h"

constexpr int32_t ENG_SPRITE_LIST_MAX = 4096;
constexpr int32_t ENG_SPRITE_ITEMS_MAX = 1024;
constexpr uint32_t ENG_SPRITE_RAM_BYTES = 196608;
constexpr uint32_t ENG_VICS_RAM_BYTES = 65536;

// Six words of one sprite: attributes A0-A3, z word P0 and colour word P1.
struct eng_sprite_entry {
    uint32_t a[4];
    uint32_t p0, p1;
};

// A box on the 640 x 480 screen, both ends inside it.
struct eng_sprite_item {
    uint32_t zkey;       // P0 bits 0-23
    int32_t x, y, w, h;
    int32_t list_index;  // entry in g_list
    int32_t prio;        // 1 when P1's low byte is 254
    int32_t tile;        // first tile number
};

struct eng_sprite_layer {
    const uint32_t* spr;   // host-order copy of sprite RAM
    int32_t spr_n;
    const uint32_t* vics;  // host-order copy of VICS RAM
    int32_t vics_n;
    uint32_t ctl[32];
    int32_t vics_on;
    const uint8_t* palette;   // the board's palette planes, not copied
    int32_t palette_owned;
    int32_t valid;
};

extern eng_sprite_entry g_list[ENG_SPRITE_LIST_MAX];
extern int32_t g_list_n;

// 1, or 0 when the copy buffers cannot be allocated. Memories are as the
// board stores them (most significant byte first).
int sprite_load_regs(eng_sprite_layer* s, const uint8_t* spr, uint64_t spr_size, const uint8_t* vics,
                     uint64_t vics_size, const uint32_t ctl[32], const uint8_t* palette);
// Rebuilds g_list and writes up to max items, largest z key first.
int32_t sprite_collect(const eng_sprite_layer* s, const eng_fog_state* fog, eng_sprite_item* items, int32_t max);
bool item_cmp(const eng_sprite_item& a, const eng_sprite_item& b);
// Fills item->w x item->h RGBA pixels. Mode 1 keeps translucency in alpha.
void sprite_render_item(const eng_sprite_layer* s, const eng_fog_state* fog, const eng_sprite_item* item,
                        uint8_t* image, int32_t mode);
