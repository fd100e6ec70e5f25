// Builders for the renderer's CPU-side inputs: display-list packets in DSP
// RAM cells, point-ROM objects, texture tiles, palettes and mixer bytes.
#pragma once
#include "render/eng_dlist.h"
#include "render/eng_frame.h"
#include "render/eng_geom.h"
#include "render/eng_texrom.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace fx {

using mat3 = std::array<int32_t, 9>;   // row by row, 1.15
constexpr mat3 IDENT = {0x7FFF, 0, 0, 0, 0x7FFF, 0, 0, 0, 0x7FFF};

// A DSP float word: mantissa m scaled by 2^-shift (shift 0..46).
inline uint32_t dspfloat(int32_t m, int32_t shift)
{
    return (uint32_t(46 - shift) << 16) | (uint32_t(m) & 0xFFFF);
}

struct view_desc {
    int32_t ambient = 0, diffuse = 0;
    int32_t light[3] = {0, 0, 0};
    uint32_t flips = 0;   // bit 0: flip bit 20, bit 1: flip bit 21
    int32_t layer_base = 0;
    int32_t cx_off = 0, cy_off = 0;
    uint32_t zoom = dspfloat(12361, 4);
    uint32_t window[4] = {0, 0, 0, 0};   // w9..w12
    mat3 camera = IDENT;
};

// Display list in a full DSP RAM image, packets linked one after another.
struct dlist {
    std::vector<uint32_t> cells = std::vector<uint32_t>(0x8000, 0);
    uint32_t at = ENG_WALK_START;

    // Returns the packet's first cell.
    uint32_t packet(uint32_t id, const std::vector<uint32_t>& payload)
    {
        const uint32_t s = at, n = uint32_t(payload.size());
        cells[s & 0x7FFF] = id;
        cells[(s + 1) & 0x7FFF] = n;
        for (uint32_t i = 0; i < n; ++i)
            cells[(s + 3 + i) & 0x7FFF] = payload[i];
        cells[(s + n + 3) & 0x7FFF] = s + n + 4;
        at = s + n + 4;
        return s;
    }
    uint32_t camera(const mat3& c)
    {
        std::vector<uint32_t> p(c.begin(), c.end());
        p.push_back(0);   // a camera packet has 10 cells, the last not read
        return packet(0, p);
    }
    uint32_t object(uint32_t num, const mat3& m = IDENT, std::array<int32_t, 3> t = {0, 0, 0})
    {
        std::vector<uint32_t> p(m.begin(), m.end());
        for (int32_t v : t)
            p.push_back(uint32_t(v) & 0xFFFFFF);
        p.push_back(0);   // 13 cells, the last not read
        return packet(num, p);
    }
    uint32_t param(uint32_t colour, uint32_t zsort, uint32_t w5 = 0)
    {
        return packet(0, {colour, zsort, w5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    }
    uint32_t view(const view_desc& v)
    {
        std::vector<uint32_t> p(21, 0);
        p[0] = (uint32_t(v.ambient) << 16) | (uint32_t(v.diffuse) & 0xFFFF);
        p[1] = (uint32_t(v.light[0]) & 0xFFFF) | ((v.flips & 3) << 20);
        p[2] = (uint32_t(v.light[1]) & 0xFFFF) | (uint32_t(v.layer_base) << 16);
        p[3] = uint32_t(v.light[2]) & 0xFFFF;
        p[4] = (uint32_t(v.cy_off) & 0xFFF) | ((uint32_t(v.cx_off) & 0xFFF) << 16);
        p[5] = v.zoom;
        for (int i = 0; i < 4; ++i)
            p[6 + i] = v.window[i];
        for (int i = 0; i < 9; ++i)
            p[11 + i] = uint32_t(v.camera[i]);
        return packet(0, p);
    }
};

// The reader that walks read; a test points it at its list.
inline const std::vector<uint32_t>* g_cells;
inline uint32_t read_cell(uint32_t c) { return (*g_cells)[c & 0x7FFF]; }

struct vtx {
    int32_t x, y, z;
};

// One point-ROM entry, as words from its kind on.
using entry = std::vector<int32_t>;

inline int32_t s24(int64_t v) { return int32_t(uint32_t(v) << 8) >> 8; }

inline entry quad(std::array<vtx, 4> v, int32_t attr = 0, int32_t colour = 0x400000, uint32_t flags = 0,
                  std::array<int32_t, 8> tex = {0, 0, 15, 0, 15, 15, 0, 15}, bool with_z = false, int32_t zword = 0)
{
    entry e = {with_z ? ENG_ENT_QUAD_Z : ENG_ENT_QUAD, int32_t(flags), attr, colour};
    if (with_z)
        e.push_back(zword);
    e.insert(e.end(), tex.begin(), tex.end());
    for (const vtx& p : v) {
        e.push_back(p.x);
        e.push_back(p.y);
        e.push_back(p.z);
    }
    return e;
}

inline entry normals(std::array<vtx, 4> n, uint32_t flags = 0, bool reset = false)
{
    entry e = {reset ? ENG_ENT_LIGHT_RESET : ENG_ENT_NORMALS, int32_t(flags)};
    if (reset)
        e.insert(e.end(), {0, 0, 0});
    for (const vtx& p : n) {
        e.push_back(p.x);
        e.push_back(p.y);
        e.push_back(p.z);
    }
    return e;
}

// Point ROM with object slots 0..4095 followed by tables and sub-lists.
struct pointrom {
    std::vector<int32_t> w = std::vector<int32_t>(4096, -1);

    int64_t sublist(const std::vector<entry>& entries)
    {
        const int64_t o = int64_t(w.size());
        int32_t r = 0;
        for (const entry& e : entries)
            r += int32_t(e.size());
        w.push_back(r);
        for (const entry& e : entries)
            for (int32_t v : e)
                w.push_back(s24(v));
        return o;
    }
    // Object num made of the given sub-lists.
    void object(uint32_t num, const std::vector<std::vector<entry>>& subs)
    {
        std::vector<int32_t> table;
        for (const auto& s : subs)
            table.push_back(int32_t(sublist(s)));
        w[num] = int32_t(w.size());
        for (int32_t a : table)
            w.push_back(a);
        w.push_back(-1);
    }
    void install()
    {
        g_eng_pointrom = w.data();
        g_eng_pointrom_n = uint32_t(w.size());
    }
};

// Collects polygons handed to a sink.
struct sink {
    std::vector<eng_quad> quads;
    static int32_t fn(const eng_quad* q, void* user)
    {
        static_cast<sink*>(user)->quads.push_back(*q);
        return 1;
    }
};

// Walks dl over pr, gathering the polygons in emission order.
inline std::vector<eng_quad> walk(const dlist& dl, pointrom& pr, int* objects = nullptr)
{
    pr.install();
    g_cells = &dl.cells;
    sink s;
    eng_walk_params p{};
    p.start = ENG_WALK_START;
    int n = eng_walk_list(read_cell, &p, sink::fn, &s);
    if (objects)
        *objects = n;
    return s.quads;
}

// View records for the polygon steps: diag is 32,766 as the walk makes it from
// 0x7FFF matrices, or 32,768 to leave camera coordinates exactly as they are.
inline eng_view make_view(int32_t diag, int32_t zoom_m, int32_t zoom_shift)
{
    eng_view v{};
    v.m[0] = v.m[4] = v.m[8] = diag;
    v.cam[0] = v.cam[4] = v.cam[8] = diag == 32766 ? 0x7FFF : diag;
    v.zoom_m = zoom_m;
    v.zoom_shift = zoom_shift;
    return v;
}
inline eng_view plain_view(int32_t zoom_m = 12361, int32_t zoom_shift = 4)
{
    return make_view(32766, zoom_m, zoom_shift);
}
inline eng_view exact_view(int32_t zoom_m = 16384, int32_t zoom_shift = 5)
{
    return make_view(32768, zoom_m, zoom_shift);
}

// Texture images: tile t filled by f(row, col); map entry i -> tile, attribute nibble.
inline void tex_alloc()
{
    if (!g_texture_data)
        g_texture_data = static_cast<uint8_t*>(std::calloc(ENG_TEXTURE_DATA_SIZE, 1));
    if (!g_texture_tilemap)
        g_texture_tilemap = static_cast<uint8_t*>(std::calloc(ENG_TEXTURE_TILEMAP_SIZE, 1));
}
template <class F> void tex_tile(uint32_t tile, F f)
{
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            g_texture_data[size_t(tile) * 256 + r * 16 + c] = uint8_t(f(r, c));
}
inline void tex_place(uint32_t entry, uint16_t tile, uint8_t attr)
{
    g_texture_tilemap[2 * entry] = uint8_t(tile);
    g_texture_tilemap[2 * entry + 1] = uint8_t(tile >> 8);
    uint8_t& a = g_texture_tilemap[ENG_TILEMAP_SIZE + entry / 2];
    a = (entry & 1) ? uint8_t((a & 0xF0) | (attr & 15)) : uint8_t((a & 0x0F) | (attr << 4));
}

// Planar palette RAM: pen n of palette p as (r, g, b).
struct palette_ram {
    std::vector<uint8_t> b = std::vector<uint8_t>(3 * ENG_PALETTE_PLANE, 0);
    void set(int p, int n, uint8_t r, uint8_t g, uint8_t bl)
    {
        b[p * 256 + n] = r;
        b[ENG_PALETTE_PLANE + p * 256 + n] = g;
        b[2 * ENG_PALETTE_PLANE + p * 256 + n] = bl;
    }
};

// Mixer RAM with named bytes.
struct mixer {
    std::vector<uint8_t> b = std::vector<uint8_t>(1024, 0);
    mixer& levels(uint8_t r, uint8_t g, uint8_t bl) { b[0] = r, b[1] = g, b[2] = bl; return *this; }
    mixer& fog(uint8_t r, uint8_t g, uint8_t bl) { b[5] = r, b[6] = g, b[7] = bl; return *this; }
    mixer& background(uint8_t r, uint8_t g, uint8_t bl) { b[8] = r, b[9] = g, b[10] = bl; return *this; }
    mixer& fade(uint8_t r, uint8_t g, uint8_t bl, uint8_t amount) { b[22] = r, b[23] = g, b[24] = bl, b[25] = amount; return *this; }
};

}
