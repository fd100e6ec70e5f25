/*
 * Reads the texture ROM files into two arrays, finds a texel's pen through the tile map, and
 * repacks planar palette RAM into RGB triples. texture_pen_lookup returns 0 until
 * eng_load_texture_roms has allocated the arrays. The palette path shares nothing with them and
 * can run before or after.
 */
#include "render/eng_texrom.h"

#include "board/platform/plat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

uint8_t* g_texture_data;
uint8_t* g_texture_tilemap;
uint8_t direct_palette[ENG_PALETTES][256][3];
uint16_t g_eng_pal_gen[ENG_PALETTES];
int direct_palette_loaded;

int load_at(const char* dir, const char* name, uint8_t* dst, size_t len)
{
    const std::string path = std::string(dir) + "/" + name;
    FILE* f = plat_fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "  Cannot open: %s\n", path.c_str());
        return 0;
    }
    size_t got = std::fread(dst, 1, len, f);
    std::fclose(f);
    if (got < len) {
        std::fprintf(stderr, "  Short read: %s (%zu/%zu)\n", path.c_str(), got, len);
        return 0;
    }
    return 1;
}

int eng_load_texture_roms(const char* dir, const char* const texel_names[8],
                          const char* tilemap_name, const char* tileattr_name)
{
    // Allocated once and zeroed, so a later load overwrites the same memory and pointers to it
    // stay valid.
    if (!g_texture_data)
        g_texture_data = static_cast<uint8_t*>(std::calloc(ENG_TEXTURE_DATA_SIZE, 1));
    if (!g_texture_tilemap)
        g_texture_tilemap = static_cast<uint8_t*>(std::calloc(ENG_TEXTURE_TILEMAP_SIZE, 1));
    if (!g_texture_data || !g_texture_tilemap)
        return 0;
    // The first failure ends the load and leaves earlier files in place. A null texel name is
    // skipped, whereas a null map or attribute name fails.
    for (int k = 0; k < 8; ++k) {
        if (texel_names[k] &&
            !load_at(dir, texel_names[k], g_texture_data + k * ENG_TEXEL_ROM_SIZE, ENG_TEXEL_ROM_SIZE))
            return 0;
    }
    if (!tilemap_name || !load_at(dir, tilemap_name, g_texture_tilemap, ENG_TILEMAP_SIZE))
        return 0;
    if (!tileattr_name)
        return 0;
    return load_at(dir, tileattr_name, g_texture_tilemap + ENG_TILEMAP_SIZE, ENG_TILEATTR_SIZE);
}

uint8_t texture_pen_lookup(uint32_t u, uint32_t v, uint32_t bank)
{
    if (!g_texture_data || !g_texture_tilemap)
        return 0;
    // A bank is 256 x 256 tiles. u 0x123, v 0x045 in bank 2 gives 131072 + 4 * 256 + 18 = 132114.
    uint32_t i = (bank & 15) * 65536 + ((v >> 4) & 255) * 256 + ((u >> 4) & 255);
    uint8_t ab = g_texture_tilemap[ENG_TILEMAP_SIZE + i / 2];
    // Two entries share an attribute byte, the even one in the high nibble; bit 4 of u is the
    // lowest bit of i.
    uint32_t a = (u & 16) ? (ab & 15u) : (ab >> 4);
    if (a & ENG_TA_TRANSPARENT)
        return 0;
    uint32_t t = g_texture_tilemap[2 * i] | (static_cast<uint32_t>(g_texture_tilemap[2 * i + 1]) << 8);
    // Flips act on the texel position before the swap exchanges row and column; the other order
    // would mirror the wrong axis when both are set.
    uint32_t row = v & 15, col = u & 15;
    if (a & ENG_TA_FLIP_V)
        row = 15 - row;
    if (a & ENG_TA_FLIP_H)
        col = 15 - col;
    uint32_t off = (a & ENG_TA_SWAP) ? col * 16 + row : row * 16 + col;
    // A 16-bit tile number times 256 stays within the 16 MiB array.
    return g_texture_data[static_cast<size_t>(t) * 256 + off];
}

namespace {

// The planes as last converted; direct_palette holds them packed (both start
// all zero, and only the conversion writes either). A palette whose three rows
// are unchanged is skipped, and one whose rows changed packs to new colours.
uint8_t last_planes[3][ENG_PALETTES * 256];

}

void eng_palette_from_planar(const uint8_t* planes, size_t stride)
{
    for (int p = 0; p < ENG_PALETTES; ++p) {
        const uint8_t* r = planes + p * 256;
        const size_t o = size_t(p) * 256;
        bool same = true;
        // Stops at the first plane that differs.
        for (int c = 0; c < 3 && same; ++c)
            same = std::memcmp(r + c * stride, &last_planes[c][o], 256) == 0;
        if (same)
            continue;
        for (int c = 0; c < 3; ++c)
            std::memcpy(&last_planes[c][o], r + c * stride, 256);
        for (int n = 0; n < 256; ++n) {
            direct_palette[p][n][0] = r[n];
            direct_palette[p][n][1] = r[stride + n];
            direct_palette[p][n][2] = r[2 * stride + n];
        }
        // Wraps from 65535 to 0, so compare it for equality, not order.
        g_eng_pal_gen[p] = static_cast<uint16_t>(g_eng_pal_gen[p] + 1);
    }
    // Set even when no palette changed.
    direct_palette_loaded = 1;
}
