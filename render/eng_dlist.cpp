/*
 * Walks the linked packets of a display list and feeds the polygons of the named objects to the
 * caller's sink. eng_walk_list keeps camera, window, light and colour state in a local walk_state,
 * and object_packet combines it with an object's own matrix and position. The combined view is
 * published in g_view before geo_hw_object traverses the point ROM and passes polygons to
 * quad_fixed. That order matters, because view and normal counters are shared through globals.
 */
#include "render/eng_dlist.h"

#include "render/eng_geom.h"

#include <cmath>
#include <cstring>

// The point ROM lives with its main reader, so the walk and the polygon steps
// link without the board.
const int32_t* g_eng_pointrom;
uint32_t g_eng_pointrom_n;
eng_view g_view;
int32_t g_bbox_cur = -1;

namespace {

int32_t s16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
// Flipping the sign bit and subtracting its weight extends the sign, here and in s12: s12(0xFFF)
// is 0x7FF - 0x800 = -1.
int32_t s24(uint32_t w) { return static_cast<int32_t>((w & 0xFFFFFF) ^ 0x800000) - 0x800000; }
int32_t s12(uint32_t w) { return static_cast<int32_t>((w & 0xFFF) ^ 0x800) - 0x800; }

// Sum of three 1.15 products, wrapped to 64 bits as the hardware's sums are,
// shifted right by 15 with the sign and kept to 32 bits.
int32_t dot15(int32_t a0, int32_t b0, int32_t a1, int32_t b1, int32_t a2, int32_t b2)
{
    // Adding as unsigned makes an overflow wrap instead of being undefined. The factor 0x7FFF is
    // just below one: 0x7FFF times 0x7FFF, shifted by 15, gives 32766.
    uint64_t s = static_cast<uint64_t>(int64_t(a0) * b0) + static_cast<uint64_t>(int64_t(a1) * b1) +
                 static_cast<uint64_t>(int64_t(a2) * b2);
    return static_cast<int32_t>(static_cast<int64_t>(s) >> 15);
}

struct walk_state {
    int32_t c[9];   // camera matrix, row-major
    uint32_t flips; // bits 20 and 21 of the last view packet's w4, as bits 0 and 1
    int32_t cull_sense;
    int32_t zoom_m, zoom_shift;
    int32_t cx_off, cy_off;
    float wl, wr, wt, wb;
    int32_t window_valid;
    int32_t colour, zsort, colour_mode;
    int32_t layer_base, ambient, diffuse;
    int32_t light[3];
    // Set by a camera or view packet; object packets before the first of these are skipped.
    bool seen;
    int objects;
};

// Bit 0 of flips negates the first matrix row and bit 1 the second. A separate camera packet
// inherits the flips of the last view packet.
void read_camera(eng_word_reader rd, uint32_t at, walk_state& w)
{
    for (int i = 0; i < 9; ++i)
        w.c[i] = s16(rd(at + i));
    for (int col = 0; col < 3; ++col) {
        if (w.flips & 1)
            w.c[col] = -w.c[col];
        if (w.flips & 2)
            w.c[3 + col] = -w.c[3 + col];
    }
}

void view_packet(eng_word_reader rd, uint32_t s, walk_state& w)
{
    uint32_t w3 = rd(s + 3), w4 = rd(s + 4), w5 = rd(s + 5), w7 = rd(s + 7), w8 = rd(s + 8);
    w.ambient = static_cast<int32_t>(w3 >> 16);
    w.diffuse = static_cast<int32_t>(w3 & 0xFFFF);
    w.light[0] = s16(w4);
    w.light[1] = s16(w5);
    w.light[2] = s16(rd(s + 6));
    w.layer_base = static_cast<int32_t>(w5 >> 16);
    // One word holds both signed 12-bit offsets: 0x0010FFF0 gives cx_off 16 and cy_off -16.
    w.cy_off = s12(w7);
    w.cx_off = s12(w7 >> 16);
    geo_hw_zoom_from_dspfloat(w8, &w.zoom_m, &w.zoom_shift);
    const float z = eng_dspfloat(w8);
    const float a = eng_dspfloat(rd(s + 10)) * z - 0.5f;
    const float b = eng_dspfloat(rd(s + 9)) * z - 0.5f;
    const float c = eng_dspfloat(rd(s + 11)) * z - 0.5f;
    const float d = eng_dspfloat(rd(s + 12)) * z - 0.5f;
    const uint32_t flips = (w4 >> 20) & 3;
    // Mirroring an axis exchanges its two window edges.
    w.wl = (flips & 1) ? b : a;
    w.wr = (flips & 1) ? a : b;
    w.wt = (flips & 2) ? d : c;
    w.wb = (flips & 2) ? c : d;
    w.window_valid = 1;
    // Must be stored before read_camera below, which applies these flips to the matrix.
    w.flips = flips;
    // One mirrored axis reverses the winding of a polygon, while two cancel out, so only flips 1
    // and 2 change the sense.
    w.cull_sense = (flips == 1 || flips == 2) ? 1 : 0;
    read_camera(rd, s + 14, w);
    // A view packet drops the earlier colour settings, so a parameter packet has to follow it to
    // affect the objects after it.
    w.colour_mode = 0;
    w.colour = 0;
    w.zsort = 0;
    w.seen = true;
}

void object_packet(eng_word_reader rd, uint32_t s, walk_state& w, eng_quad_sink sink, void* user)
{
    const int32_t num = static_cast<int32_t>(rd(s) & 0xFFFF);
    if (!w.seen || !(num == 5 || num >= 69))
        return;
    int32_t m[9], t[3];
    for (int i = 0; i < 9; ++i)
        m[i] = s16(rd(s + 3 + i));
    for (int i = 0; i < 3; ++i)
        t[i] = s24(rd(s + 12 + i));
    eng_view v{};
    for (int r = 0; r < 3; ++r) {
        // Camera times object matrix. The inputs are row-major, but v.m and v.cam are stored by
        // column, hence the index col * 3 + r.
        for (int col = 0; col < 3; ++col)
            v.m[col * 3 + r] = dot15(w.c[r * 3], m[col], w.c[r * 3 + 1], m[3 + col], w.c[r * 3 + 2], m[6 + col]);
        v.t[r] = dot15(w.c[r * 3], t[0], w.c[r * 3 + 1], t[1], w.c[r * 3 + 2], t[2]);
        for (int col = 0; col < 3; ++col)
            v.cam[col * 3 + r] = w.c[r * 3 + col];
    }
    v.zoom_m = w.zoom_m;
    v.zoom_shift = w.zoom_shift;
    v.cx_off = w.cx_off;
    v.cy_off = w.cy_off;
    v.wl = w.wl;
    v.wr = w.wr;
    v.wt = w.wt;
    v.wb = w.wb;
    v.window_valid = w.window_valid;
    v.zsort = w.zsort;
    v.colour = w.colour;
    v.layer_base = w.layer_base;
    v.cull_sense = w.cull_sense;
    std::memcpy(v.light, w.light, sizeof v.light);
    v.ambient = w.ambient;
    v.diffuse = w.diffuse;
    v.colour_mode = w.colour_mode;
    geo_hw_set_view(&v);
    g_bbox_cur = num;
    geo_hw_object(num, sink, user);
    g_bbox_cur = -1;
    // Bit 1 of the colour mode lasts for a single object: mode 3 serves one object and the next
    // sees 1.
    w.colour_mode &= ~2;
    ++w.objects;
}

}

float eng_dspfloat(uint32_t word)
{
    int32_t m, sh;
    geo_hw_zoom_from_dspfloat(word, &m, &sh);
    return std::ldexp(static_cast<float>(m), -sh);
}

void geo_hw_zoom_from_dspfloat(uint32_t word, int32_t* mantissa, int32_t* shift)
{
    // The exponent is in bits 16-21. For 0x001F4000 it is 31, so the shift is 15 and the value
    // 16384 / 32768 = 0.5. Exponents from 46 up all give shift 0.
    const int32_t e = static_cast<int32_t>((word >> 16) & 63);
    *mantissa = s16(word);
    *shift = e < 46 ? 46 - e : 0;
}

// Copies the view, so the caller may build it on its stack.
void geo_hw_set_view(const eng_view* v) { g_view = *v; }

int eng_walk_list(eng_word_reader rd, const eng_walk_params* p, eng_quad_sink sink, void* user)
{
    walk_state w{};
    // Near-identity matrix and unit zoom, so objects after a camera packet alone still get a
    // usable transform.
    w.c[0] = w.c[4] = w.c[8] = 0x7FFF;
    w.zoom_m = 0x7FFF;
    w.zoom_shift = 15;
    uint32_t s = p->start;
    for (int pkt = 1;; ++pkt) {
        const uint32_t n = rd(s + 1) & 0xFFFF;
        switch (n) {
        case ENG_PKT_CAMERA:
            read_camera(rd, s + 3, w);
            w.seen = true;
            break;
        case ENG_PKT_OBJECT:
            object_packet(rd, s, w, sink, user);
            break;
        case ENG_PKT_PARAM:
            w.colour = static_cast<int32_t>(rd(s + 3) & 0xFFFFFF);
            w.zsort = static_cast<int32_t>(rd(s + 4) & 0xFFFFFF);
            if (p->colour_mode_enable)
                w.colour_mode = static_cast<int32_t>((rd(s + 5) >> 21) & 7);
            break;
        case ENG_PKT_VIEW:
            view_packet(rd, s, w);
            break;
        default:
            // A plain break would leave just the switch and go on to follow a link at an unknown
            // place.
            goto done;
        }
        // The type is also the payload length, so it locates the link: a camera packet (10) at
        // 0x304 has its link at 0x311 and its successor at 0x312.
        const uint32_t link = rd(s + n + 3) & 0x7FFF;
        // Only a link to the directly following packet continues the walk, so s always grows and
        // the list cannot loop.
        if (link != s + n + 4 || pkt == ENG_WALK_MAX_PACKETS)
            break;
        s = link;
    }
done:
    if (p->zoom_m_out) {
        *p->zoom_m_out = w.zoom_m;
        *p->zoom_shift_out = w.zoom_shift;
        *p->cx_off_out = w.cx_off;
        *p->cy_off_out = w.cy_off;
    }
    return w.objects;
}

// The object number indexes a table at the start of the ROM, whose entry points to a list of
// sub-list addresses ended by a negative one. Each sub-list begins with its length in words.
void geo_hw_object(int32_t object, eng_quad_sink sink, void* user)
{
    // Object 5's sub-lists live in point RAM, which the renderer does not read.
    if (object == 5)
        return;
    g_lit_n = 0;
    g_lit_idx = 0;
    const int64_t m = eng_point_rd(object);
    for (int i = 0; i < ENG_WALK_MAX_SUBLISTS; ++i) {
        const int64_t o = eng_point_rd(m + i);
        if (o < 0)
            return;
        const uint32_t r = static_cast<uint32_t>(eng_point_rd(o));
        // The unsigned cast turns a negative length into a huge one, so this test rejects both and
        // abandons the object.
        if (r > ENG_WALK_MAX_SUBLIST_WORDS)
            return;
        for (int64_t j = o + 1; j < o + 1 + r;) {
            const int32_t k = eng_point_rd(j);
            const int32_t flags = eng_point_rd(j + 1);
            if (k == ENG_ENT_NORMALS) {
                register_normals(j + 2);
            } else if (k == ENG_ENT_LIGHT_RESET) {
                // Discards the normals registered so far; the new ones start three words later
                // than in a plain normals entry.
                g_lit_n = 0;
                g_lit_idx = 0;
                register_normals(j + 5);
            } else if (k == ENG_ENT_QUAD) {
                quad_fixed(eng_point_rd(j + 3), j + 4, 0, eng_point_rd(j + 2), flags, sink, user);
            } else if (k == ENG_ENT_QUAD_Z) {
                // This kind has one extra word at j + 4, so the data after it starts one word
                // later than in a plain quad.
                quad_fixed(eng_point_rd(j + 3), j + 5, eng_point_rd(j + 4), eng_point_rd(j + 2), flags, sink,
                           user);
            } else {
                // An unknown kind ends this sub-list only; the next one is still walked.
                break;
            }
            // The kind is the entry's length without its own first word, so a quad (23) takes 24
            // words. Bit 23 of the flags marks the last entry.
            j += k + 1;
            if (flags & 0x800000)
                break;
        }
    }
}
