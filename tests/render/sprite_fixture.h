// Sprite RAM, VICS RAM, control words, palette planes and a sprite tile ROM
// as the board holds them, for the sprite layer's tests.
#pragma once
#include <cstdint>
#include <vector>

#include "render/eng_frame.h"
#include "render/eng_sprite.h"

namespace fx {

// Builds byte images of the sprite layer's inputs and runs the layer on them. A sprite given as
// plain fields is packed by entry() into attribute words, which table_sprite or vics_sprite store
// high byte first in one of two RAMs. collect then loads the layer's registers from those buffers
// and returns the sprites found, and render draws one of them. render works on the layer state
// that collect loaded, so collect has to run first. The tile ROM is reached through globals, so
// the board that installed its tiles last is the one drawn from.
struct sprite_words {
    uint32_t x = 0, y = 0;        // A0 fields, before the offsets
    uint32_t tw = 32, th = 32;
    uint32_t across = 1, down = 1;
    bool mirror_x = false, mirror_y = false, right = false, bottom = false;
    uint32_t list = 255, window = 0;
    uint32_t trans = 0;           // A3 bits 8-15
    uint32_t tile = 0;
    uint32_t zkey = 0;
    uint32_t p1 = 0;              // colour word
    // Counts and flags share the third word: 2 across, 1 down, mirror_x and list 255 give
    // 0xFF00A1. Counts are masked to three bits, so 8 tiles across pack as 0.
    eng_sprite_entry entry() const
    {
        eng_sprite_entry e{};
        e.a[0] = x << 16 | (y & 0xFFFF);
        e.a[1] = tw << 16 | (th & 0xFFFF);
        e.a[2] = (down & 7) | (mirror_y ? 8u : 0u) | (across & 7) << 4 | (mirror_x ? 0x80u : 0u) |
                 (bottom ? 0x100u : 0u) | (right ? 0x200u : 0u) | (list & 0xFF) << 16 | (window & 7) << 24;
        e.a[3] = tile << 16 | (trans & 0xFF) << 8;
        e.p0 = zkey;
        e.p1 = p1;
        return e;
    }
};

struct sprite_board {
    std::vector<uint8_t> spr = std::vector<uint8_t>(ENG_SPRITE_RAM_BYTES, 0);
    std::vector<uint8_t> vics = std::vector<uint8_t>(ENG_VICS_RAM_BYTES, 0);
    std::vector<uint8_t> palette = std::vector<uint8_t>(98304, 0);
    std::vector<uint8_t> tiles;
    uint32_t ctl[32] = {};
    eng_fog_state fog{};
    eng_sprite_layer layer{};

    // Full-height mode, table off, VICS lists off, window 0 open; tiles of
    // recognisable pens, pen 255 transparent on their last column.
    explicit sprite_board(uint32_t tile_count = 64)
    {
        header(0x50000, 0, 0, 0);
        window(0, -32768, 32767, -32768, 32767);
        ctl[12] = 0x1000000;
        tiles.resize(size_t(tile_count) * 1024);
        // The remainder by 255 keeps pen 255 out of the pattern and leaves it to column 31 of rows
        // 3, 7, 11 and so on. Tile 1 at row 2, column 5 holds 37 + 14 + 5 = 56.
        for (uint32_t t = 0; t < tile_count; ++t)
            for (uint32_t r = 0; r < 32; ++r)
                for (uint32_t c = 0; c < 32; ++c)
                    tiles[t * 1024 + r * 32 + c] = c == 31 && r % 4 == 3 ? 255 : uint8_t((t * 37 + r * 7 + c) % 255);
        for (uint32_t i = 0; i < 32768; ++i) {
            palette[i] = uint8_t(i);
            palette[0x8000 + i] = uint8_t(i >> 8);
            palette[0x10000 + i] = uint8_t(i * 3 + 1);
        }
        fog.spr_trans_pal = 0x7F;
        fog.spr_trans_pen = 0;
        // Done after the resize, which may move the vector's storage; a test that resizes tiles
        // must install them again.
        install_tiles();
    }
    void install_tiles()
    {
        g_sprite_tiles = tiles.data();
        g_sprite_tiles_size = tiles.size();
    }

    static void put(std::vector<uint8_t>& m, uint32_t word, uint32_t v)
    {
        m[4 * word] = uint8_t(v >> 24);
        m[4 * word + 1] = uint8_t(v >> 16);
        m[4 * word + 2] = uint8_t(v >> 8);
        m[4 * word + 3] = uint8_t(v);
    }
    void header(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
    {
        put(spr, 0, w0);
        put(spr, 1, w1);
        put(spr, 2, w2);
        put(spr, 3, w3);
    }
    // Board values, before the offsets.
    void window(uint32_t n, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
    {
        put(spr, 128 + 2 * n, uint32_t(uint16_t(x0)) << 16 | uint16_t(x1));
        put(spr, 129 + 2 * n, uint32_t(uint16_t(y0)) << 16 | uint16_t(y1));
    }
    // The table is on because bit 0x10000, set in the constructor's header, is left out here; base
    // must stay below that bit.
    void table_on(uint32_t base, uint32_t last, bool half = false)
    {
        header((half ? 0u : 0x40000u) | base, last << 16, 0, 0);
    }
    void table_sprite(uint32_t k, const sprite_words& s)
    {
        const eng_sprite_entry e = s.entry();
        for (uint32_t j = 0; j < 4; ++j)
            put(spr, 4096 + 4 * k + j, e.a[j]);
        put(spr, 32768 + 2 * k, e.p0);
        put(spr, 32769 + 2 * k, e.p1);
    }
    // Entries are 16 bits, two to a word with the even one in the high half, so the other half is
    // read back and kept. Entry 1 of list 2 is index 1033, the low half of word 516.
    void tile_list(uint32_t list, uint32_t l, uint16_t offset)
    {
        const uint32_t idx = 1024 + 4 * list + l, word = idx >> 1;
        uint32_t v = uint32_t(spr[4 * word]) << 24 | uint32_t(spr[4 * word + 1]) << 16 |
                     uint32_t(spr[4 * word + 2]) << 8 | spr[4 * word + 3];
        v = (idx & 1) ? (v & 0xFFFF0000u) | offset : (v & 0xFFFFu) | uint32_t(offset) << 16;
        put(spr, word, v);
    }
    // List 0 (A) or 1 (B) with count entries at the given VICS word bases.
    void vics_list(int32_t which, uint32_t count, uint32_t attr_base, uint32_t zc_base)
    {
        // Zero replaces the value with which the constructor keeps the lists off. The bases below
        // become byte addresses, 4 x the word index, and must match those given to vics_sprite.
        ctl[12] = 0;
        ctl[which ? 24 : 16] = count << 4;
        ctl[which ? 26 : 18] = attr_base << 2;
        ctl[which ? 30 : 22] = zc_base << 2;
    }
    void vics_sprite(uint32_t attr_base, uint32_t zc_base, uint32_t j, const sprite_words& s)
    {
        const eng_sprite_entry e = s.entry();
        for (uint32_t k = 0; k < 4; ++k)
            put(vics, attr_base + 4 * j + k, e.a[k]);
        put(vics, zc_base + 2 * j, e.p0);
        put(vics, zc_base + 2 * j + 1, e.p1);
    }
    std::vector<eng_sprite_item> collect(int32_t max = ENG_SPRITE_ITEMS_MAX)
    {
        // At least one element keeps data() usable when max is 0 or less; max itself is passed on
        // unchanged.
        std::vector<eng_sprite_item> items(size_t(max > 0 ? max : 1));
        if (!sprite_load_regs(&layer, spr.data(), spr.size(), vics.data(), vics.size(), ctl, palette.data()))
            return {};
        items.resize(size_t(sprite_collect(&layer, &fog, items.data(), max)));
        return items;
    }
    std::vector<uint8_t> render(const eng_sprite_item& it)
    {
        // Bytes that the renderer leaves unwritten show up as 0xAB.
        std::vector<uint8_t> img(size_t(it.w) * size_t(it.h) * 4, 0xAB);
        sprite_render_item(&layer, &fog, &it, img.data(), 1);
        return img;
    }
};

}
