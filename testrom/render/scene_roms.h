// Renderer ROM data of our own for the synthetic ROM set: a point ROM with a
// lit cube (object 69) and a floor (object 70), texel tiles (a checker, a
// gradient and a ring) and a tile map that lays them out in banks 0 and 1.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qf_scene {

constexpr uint32_t LANE_FILE = 524288;     // bytes per point-ROM file
constexpr uint32_t LANE_FILES = 3;         // files per lane
constexpr uint32_t POINT_WORDS = LANE_FILE * LANE_FILES;
constexpr uint32_t TEXEL_ROM = 2097152;
constexpr uint32_t TILEMAP_ROM = 2097152;
constexpr uint32_t TILEATTR_ROM = 524288;
constexpr uint32_t CUBE = 69, FLOOR = 70;

struct v3 {
    int32_t x, y, z;
};

// Point-ROM words: object slots 0..4095 (all -1 but ours), then tables and sub-lists.
inline std::vector<int32_t> point_rom()
{
    std::vector<int32_t> w(4096, -1);
    auto put = [&](int32_t v) { w.push_back(int32_t(uint32_t(v) << 8) >> 8); };
    auto quad = [&](const std::array<v3, 4>& p, int32_t attr, int32_t colour, int32_t flags, uint32_t bank,
                    uint32_t u0, uint32_t v0, uint32_t size) {
        put(23);
        put(flags);
        put(attr);
        put(colour);
        const uint32_t uv[8] = {u0, v0, u0 + size - 1, v0, u0 + size - 1, v0 + size - 1, u0, v0 + size - 1};
        for (int i = 0; i < 8; ++i)
            put(int32_t(uv[i] | (i < 2 ? bank << 12 : 0)));
        for (const v3& q : p) {
            put(q.x);
            put(q.y);
            put(q.z);
        }
    };
    auto object = [&](uint32_t num, auto body) {
        const int32_t start = int32_t(w.size());
        put(0);   // word count, filled below
        body();
        w[std::size_t(start)] = int32_t(w.size()) - start - 1;
        w[num] = int32_t(w.size());
        put(start);
        put(-1);
    };
    const int32_t h = 800;
    const v3 c[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h}, {-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}};
    const int faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
    const v3 n[8] = {{0, 0, -0x7FFF}, {0, 0, 0x7FFF}, {-0x7FFF, 0, 0}, {0x7FFF, 0, 0},
                     {0, 0x7FFF, 0},  {0, -0x7FFF, 0}, {0, 0, -0x7FFF}, {0, 0, 0x7FFF}};
    object(CUBE, [&] {
        for (int e = 0; e < 2; ++e) {
            put(13);
            put(0);
            for (int k = 0; k < 4; ++k) {
                put(n[4 * e + k].x);
                put(n[4 * e + k].y);
                put(n[4 * e + k].z);
            }
        }
        for (int f = 0; f < 6; ++f)
            quad({c[faces[f][0]], c[faces[f][1]], c[faces[f][2]], c[faces[f][3]]}, 0x20 | 0x200, 0x400000 | f,
                 f == 5 ? 0x800000 : 0, 0, uint32_t(f % 3) * 16, 0, 16);
    });
    object(FLOOR, [&] {
        quad({{{-4000, -1200, -3000}, {4000, -1200, -3000}, {4000, -1200, 20000}, {-4000, -1200, 20000}}},
             0x100 | (1 << 10), 0x300000, 0x800000, 1, 0, 0, 256);
    });
    return w;
}

// The three lanes (low, middle, high byte), each LANE_FILES files of LANE_FILE bytes.
inline std::array<std::vector<uint8_t>, 3> point_lanes()
{
    std::array<std::vector<uint8_t>, 3> lane;
    for (auto& l : lane)
        l.assign(POINT_WORDS, 0);
    const std::vector<int32_t> w = point_rom();
    for (std::size_t i = 0; i < w.size(); ++i)
        for (int b = 0; b < 3; ++b)
            lane[std::size_t(b)][i] = uint8_t(uint32_t(w[i]) >> (8 * b));
    return lane;
}

// Texel ROM 0: tile 1 a checker of pens 1 and 2, tile 2 a diagonal gradient,
// tile 3 a ring of pen 7 on pen 0.
inline std::vector<uint8_t> texel_rom0()
{
    std::vector<uint8_t> t(TEXEL_ROM, 0);
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            t[256 * 1 + std::size_t(r * 16 + c)] = uint8_t(((r / 4 + c / 4) & 1) + 1);
            t[256 * 2 + std::size_t(r * 16 + c)] = uint8_t(16 + r + c);
            const int dx = 2 * c - 15, dy = 2 * r - 15, d2 = dx * dx + dy * dy;
            t[256 * 3 + std::size_t(r * 16 + c)] = d2 > 100 && d2 < 200 ? 7 : 0;
        }
    }
    return t;
}

// Tile map: bank 0 row 0 holds tiles 1, 2, 3 at columns 0, 1, 2; bank 1 is a
// 16 x 16 checkerboard of tiles 1 and 2 with every other placement mirrored.
inline std::vector<uint8_t> tile_map()
{
    std::vector<uint8_t> m(TILEMAP_ROM, 0);
    auto place = [&](uint32_t entry, uint16_t tile) {
        m[2 * entry] = uint8_t(tile);
        m[2 * entry + 1] = uint8_t(tile >> 8);
    };
    for (uint16_t col = 0; col < 3; ++col)
        place(col, uint16_t(col + 1));
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c)
            place(65536 + r * 256 + c, uint16_t(1 + ((r + c) & 1)));
    return m;
}

// Attributes: bank 1's odd columns mirrored horizontally (low nibble of each byte).
inline std::vector<uint8_t> tile_attr()
{
    std::vector<uint8_t> a(TILEATTR_ROM, 0);
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 1; c < 16; c += 2)
            a[(65536 + r * 256 + c) / 2] |= 0x4;
    return a;
}

}
