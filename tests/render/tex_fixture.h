// Texture ROM images, palettes and a slow per-texel reference of the bake's
// colours, for the texture cache and atlas tests.
#pragma once
#include "render/tex_cache.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct TexWorld {
    std::vector<uint8_t> texels = std::vector<uint8_t>(16u << 20);
    std::vector<uint8_t> map = std::vector<uint8_t>(2621440);
    std::vector<uint8_t> pal = std::vector<uint8_t>(128 * 768);
    uint16_t gen[128] = {};
    int32_t frame = 1;

    // Every placement of every bank shows its own tile; pens are a function
    // of tile, row and column so a wrong fetch shows.
    TexWorld()
    {
        for (size_t t = 0; t < 65536; ++t)
            for (size_t o = 0; o < 256; ++o)
                texels[t * 256 + o] = uint8_t(t * 37 + (o >> 4) * 11 + (o & 15) * 3 + 1);
        for (uint32_t i = 0; i < 1048576; ++i) place(i, uint16_t(i * 7 + 3), 0);
        for (int p = 0; p < 128; ++p)
            for (int k = 0; k < 256; ++k) {
                pal[size_t(p) * 768 + size_t(k) * 3 + 0] = uint8_t(k);
                pal[size_t(p) * 768 + size_t(k) * 3 + 1] = uint8_t(255 - k);
                pal[size_t(p) * 768 + size_t(k) * 3 + 2] = uint8_t(p * 2 + 1);
            }
        install();
    }
    // The cache must not bake from these images once they are gone.
    ~TexWorld() { tex_cache_reset_source(); }
    TexWorld(const TexWorld&) = delete;
    TexWorld& operator=(const TexWorld&) = delete;
    void install() { tex_cache_set_source({texels.data(), map.data(), pal.data(), gen, &frame}); }
    void place(uint32_t entry, uint16_t tile, uint8_t attr)
    {
        map[2 * entry] = uint8_t(tile);
        map[2 * entry + 1] = uint8_t(tile >> 8);
        uint8_t& a = map[2097152 + entry / 2];
        a = (entry & 1) ? uint8_t((a & 0xF0) | (attr & 15)) : uint8_t((a & 0x0F) | (attr << 4));
    }

    // Pen of texel (u, v) of a bank, decoded one texel at a time.
    uint8_t pen(uint32_t u, uint32_t v, uint32_t bank) const
    {
        u &= 4095;
        v &= 4095;
        uint32_t entry = (bank & 15) * 65536 + (v / 16) * 256 + u / 16;
        uint8_t attr = (u / 16) % 2 ? map[2097152 + entry / 2] & 15 : map[2097152 + entry / 2] >> 4;
        if (attr & 1) return 0;
        uint32_t tile = map[2 * entry] + 256u * map[2 * entry + 1];
        uint32_t row = v % 16, col = u % 16;
        if (attr & 2) row = 15 - row;
        if (attr & 4) col = 15 - col;
        if (attr & 8) std::swap(row, col);
        return texels[tile * 256 + row * 16 + col];
    }

    // Colour (RGBA bytes packed little-endian) the bake must write for texel
    // (u, v) under a pen mode, palette and opaque switch.
    uint32_t colour(uint32_t u, uint32_t v, int bank, int palette, int flags, int opaque) const
    {
        uint8_t t = pen(u, v, uint32_t(bank));
        int index;
        if (flags & 4) index = ((t >> (6 - 2 * (flags & 3))) & 3) + ((flags & 8) ? 0xFC : 0xEC);
        else if (flags & 2) index = ((flags & 1) ? (t & 15) : (t >> 4)) + ((flags & 8) ? 0xF0 : 0xE0);
        else index = t;
        index &= 255;
        const uint8_t* c = &pal[size_t(palette & 127) * 768 + size_t(index) * 3];
        uint8_t rgba[4] = {c[0], c[1], c[2], 255};
        if (!opaque && (index == 0 || (c[0] == 0 && c[1] == 0 && c[2] == 0)))
            std::memset(rgba, 0, 4);
        uint32_t out;
        std::memcpy(&out, rgba, 4);
        return out;
    }
};

inline uint32_t texel_at(const uint8_t* rgba, int stride, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, rgba + (size_t(y) * size_t(stride) + size_t(x)) * 4, 4);
    return v;
}
