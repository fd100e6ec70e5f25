// Texture ROMs (texel tiles and the tile map that arranges them into banks)
// and the palettes converted from the board's planar palette RAM.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t ENG_TEXEL_ROM_SIZE = 2097152;            // one texel ROM slot
constexpr size_t ENG_TEXTURE_DATA_SIZE = 8 * ENG_TEXEL_ROM_SIZE;
constexpr size_t ENG_TILEMAP_SIZE = 2097152;              // 1 Mi entries, low byte first
constexpr size_t ENG_TILEATTR_SIZE = 524288;              // one nibble per entry
constexpr size_t ENG_TEXTURE_TILEMAP_SIZE = ENG_TILEMAP_SIZE + ENG_TILEATTR_SIZE;
constexpr int ENG_PALETTES = 128;
constexpr size_t ENG_PALETTE_PLANE = 0x8000;

// Tile-placement attribute bits.
enum : uint8_t {
    ENG_TA_TRANSPARENT = 0x1,
    ENG_TA_FLIP_V = 0x2,
    ENG_TA_FLIP_H = 0x4,
    ENG_TA_SWAP = 0x8,
};

// Null until the first eng_load_texture_roms; never freed.
extern uint8_t* g_texture_data;      // ENG_TEXTURE_DATA_SIZE: 65,536 tiles of 16 x 16 pens
extern uint8_t* g_texture_tilemap;   // ENG_TEXTURE_TILEMAP_SIZE: map, then attributes

// 128 palettes x 256 pens x RGB, and a change counter per palette that the
// texture cache compares against the value it baked with. Written only by
// eng_palette_from_planar.
extern uint8_t direct_palette[ENG_PALETTES][256][3];
extern uint16_t g_eng_pal_gen[ENG_PALETTES];
extern int direct_palette_loaded;

// 1 when every named file was read in full. Null texel names leave their slot zero.
int eng_load_texture_roms(const char* dir, const char* const texel_names[8],
                          const char* tilemap_name, const char* tileattr_name);
// Reads exactly len bytes of dir/name; a longer file is fine, a shorter one fails.
int load_at(const char* dir, const char* name, uint8_t* dst, size_t len);
// Pen of texel (u, v) in bank (low 12 bits of u and v, low 4 of bank).
uint8_t texture_pen_lookup(uint32_t u, uint32_t v, uint32_t bank);
// Converts the planar palette RAM; raises the generation of every palette that changed.
void eng_palette_from_planar(const uint8_t* planes, size_t stride);
