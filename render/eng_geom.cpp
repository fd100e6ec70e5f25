/*
 * Turns model polygons into screen polygons and puts them in drawing order. register_normals
 * appends brightnesses to g_lit, and later quad_fixed calls consume them through g_lit_idx.
 * quad_fixed transforms four points by g_view, drops hidden polygons, builds the sort key, clips
 * at the near plane, projects, and passes the record to a sink. push_quad is such a sink: it
 * copies the record into qbuf and numbers it. eng_quad_order then sorts positions by key and
 * number without moving the records.
 */
#include "render/eng_geom.h"

#include "render/eng_dlist.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int32_t g_lit[ENG_LIGHTS_MAX];
int32_t g_lit_n;
int32_t g_lit_idx;
eng_quad* qbuf;
int32_t qn, qcap, qorder;
int32_t* qsorted;
int32_t g_sort_tie_emit;
int32_t g_eng_frame;

namespace {

// Holds the object number whose culled polygons are reported.
int64_t cull_dump = -2;   // -2: not read yet, -1: off

// Sums and products go through unsigned arithmetic because signed overflow is undefined in C++,
// while unsigned overflow wraps.
uint64_t u64(int64_t v) { return static_cast<uint64_t>(v); }

// Sums of products wrap in 64 bits; the shift keeps the sign.
int32_t dot15(const int32_t* row, int stride, int32_t x, int32_t y, int32_t z)
{
    // The factors sit stride elements apart, so a pointer to element r with stride 3 uses elements
    // r, r+3 and r+6. A factor of 32768 stands for 1.0.
    uint64_t s = u64(int64_t(row[0]) * x) + u64(int64_t(row[stride]) * y) + u64(int64_t(row[2 * stride]) * z);
    return static_cast<int32_t>(static_cast<int64_t>(s) >> 15);
}

// Product in wrapping 64-bit arithmetic; callers read it back as signed.
uint64_t wmul(uint64_t a, uint64_t b) { return a * b; }

// Floor of (d * t) / 2^24 for t in 0..2^24, exact as the 128-bit product would be.
int64_t mul_shr24(int64_t d, int64_t t)
{
    // Splitting d keeps the partial products small: lo is never negative and lo * t stays below
    // 2^48. For d = -1 and t = 2^23 the parts are -8388608 and 8388607, and their sum -1 is the
    // floor of -0.5.
    const int64_t hi = d >> 24;
    const int64_t lo = d & 0xFFFFFF;
    return static_cast<int64_t>(u64(hi) * u64(t) + u64((lo * t) >> 24));
}

int32_t clamp_i32(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// Projection scale m / 2^shift, and the screen centre in sixteenths of a pixel.
struct proj {
    int64_t m;
    int32_t shift;
    int64_t cx16, cy16;
};

// n / z truncated, as 64-bit division gives it; a 32-bit division when both
// fit, which is the usual case and gives the same quotient.
int64_t div_z(int64_t n, int64_t z)
{
    // The range test on z also keeps out INT32_MIN / -1, which would overflow. Callers must pass a
    // nonzero z; those here pass only z above 0.
    if (n == static_cast<int32_t>(n) && z > 0 && z <= INT32_MAX)
        return static_cast<int32_t>(n) / static_cast<int32_t>(z);
    return n / z;
}

// |X| < 2^32, |m| <= 2^15: the product X.m.16 fits 64 bits exactly.
void project(const proj& p, int64_t x, int64_t y, int64_t z, int32_t* sx, int32_t* sy)
{
    // The factor 16 gives four fraction bits. With x = 100, m = 512, shift 0 and z = 200 the
    // result is 4096, which is 256 pixels right of the centre. The y result is subtracted from the
    // centre because screen rows grow downward.
    const int64_t qx = div_z((x * p.m * 16) >> p.shift, z);
    const int64_t qy = div_z((y * p.m * 16) >> p.shift, z);
    *sx = clamp_i32(p.cx16 + qx);
    *sy = clamp_i32(p.cy16 - qy);
}

// A vertex during clipping: x, y, z are whole view units, while u, v and b carry 16 fraction bits
// so that interpolation keeps its precision.
struct cvert {
    int64_t x, y, z, u, v, b;
};

void cull_report(int64_t c1, int64_t c2, const int32_t (*P)[3], const proj& pr)
{
    if (cull_dump == -2) {
        const char* s = std::getenv("GLIMBERT_CULLDUMP");
        // Setting -1 first leaves the report off when the variable is unset, without asking the
        // environment again for the next polygon.
        cull_dump = -1;
        if (s && *s) {
            errno = 0;
            char* end = nullptr;
            long long v = std::strtoll(s, &end, 10);
            cull_dump = errno == ERANGE ? -1 : v;
        }
    }
    if (cull_dump < 0 || cull_dump != g_bbox_cur)
        return;
    std::fprintf(stderr, "[CULL] f%u code %d c1=%lld c2=%lld", static_cast<unsigned>(g_eng_frame), g_bbox_cur,
                 static_cast<long long>(c1), static_cast<long long>(c2));
    for (int k = 0; k < 4; ++k) {
        // Points at or behind the eye are left out of the line, since project divides by z.
        if (P[k][2] <= 0)
            continue;
        int32_t sx, sy;
        project(pr, P[k][0], P[k][1], P[k][2], &sx, &sy);
        std::fprintf(stderr, " (%.3f,%.3f,%d)", sx / 16.0, sy / 16.0, P[k][2]);
    }
    std::fputc('\n', stderr);
}

// Sign-extends the low 18 bits: 0x3FFFF gives -1 and 0x20000 gives -131072.
int32_t s18(uint32_t w) { return static_cast<int32_t>((w & 0x3FFFF) ^ 0x20000) - 0x20000; }

eng_sort_key* sort_keys;
int32_t sort_cap;

// Scratch of eng_quad_order: two arrays of (key, position), each of order_cap.
struct order_key {
    uint64_t key;
    int32_t pos;
};
order_key* order_keys;
int32_t order_cap;

}

int32_t eng_sat_i32(float f)
{
    if (std::isnan(f))
        return 0;
    // INT32_MAX has no exact float, so the test is against 2^31. Both limits must be tested before
    // the cast, which is undefined for values out of range.
    if (f >= 2147483648.0f)
        return INT32_MAX;
    if (f <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(f);
}

// Reads four normals, three words each, from point a on and appends one brightness per normal. The
// light direction is turned by the cam matrix once, and each normal by the m matrix, before their
// dot product is taken.
void register_normals(int64_t a)
{
    const eng_view& v = g_view;
    int32_t l[3];
    for (int r = 0; r < 3; ++r)
        l[r] = dot15(v.cam + r, 3, v.light[0], v.light[1], v.light[2]);
    for (int k = 0; k < 4; ++k) {
        // A full table drops further entries instead of writing past its end.
        if (g_lit_n >= ENG_LIGHTS_MAX)
            continue;
        int32_t n[3];
        for (int i = 0; i < 3; ++i)
            n[i] = static_cast<int16_t>(eng_point_rd(a + 3 * k + i) & 0xFFFF);
        uint64_t d = 0;
        for (int r = 0; r < 3; ++r)
            d += u64(int64_t(dot15(v.m + r, 3, n[0], n[1], n[2])) * l[r]);
        const int64_t ds = static_cast<int64_t>(d);
        uint32_t entry = static_cast<uint32_t>(v.ambient);
        // A normal turned away from the light gets the ambient value alone. Otherwise a dot
        // product of 2^30, the product of two 1.0 factors, adds exactly the diffuse value.
        if (ds > 0)
            entry += static_cast<uint32_t>(static_cast<int64_t>(wmul(d, u64(v.diffuse))) >> 30);
        g_lit[g_lit_n++] = static_cast<int32_t>(entry);
    }
}

// The block at a holds eight texture words, a u and a v word per vertex, followed by four x, y, z
// triples. The sink runs before this returns and receives a static record that the next polygon
// overwrites, so a sink that keeps the polygon must copy it. Polygons rejected here never reach
// the sink.
void quad_fixed(int32_t colour, int64_t a, int32_t zword, int32_t attr, int32_t flags, eng_quad_sink sink,
                void* user)
{
    const eng_view& v = g_view;
    int32_t t[8];
    for (int k = 0; k < 8; ++k)
        t[k] = eng_point_rd(a + k);
    int32_t P[4][3];
    int32_t zmin = INT32_MAX, zmax = INT32_MIN;
    for (int k = 0; k < 4; ++k) {
        const int32_t x = eng_point_rd(a + 8 + 3 * k), y = eng_point_rd(a + 9 + 3 * k),
                      z = eng_point_rd(a + 10 + 3 * k);
        for (int r = 0; r < 3; ++r)
            P[k][r] = static_cast<int32_t>(static_cast<uint32_t>(dot15(v.m + r, 3, x, y, z)) +
                                           static_cast<uint32_t>(v.t[r]));
        zmin = std::min(zmin, P[k][2]);
        zmax = std::max(zmax, P[k][2]);
    }
    // A polygon whose farthest point has z of exactly 0 goes on and, unless culled, reaches the
    // sink with count 0.
    if (zmax < 0)
        return;

    proj pr;
    pr.m = v.zoom_m;
    // Keeps the shift count within what a 64-bit shift allows.
    pr.shift = std::clamp(v.zoom_shift, 0, 63);
    pr.cx16 = 16 * (320 + int64_t(v.cx_off));
    pr.cy16 = 16 * (240 + int64_t(v.cy_off));

    if (attr & 0x20) {
        auto X = [&](int k) { return u64(P[k][0]); };
        auto Y = [&](int k) { return u64(P[k][1]); };
        auto Z = [&](int k) { return u64(P[k][2]); };
        // c1 is the triple product of points 0, 1, 2 and c2 that of points 2, 3, 0. Their signs
        // tell which way each half faces the eye, and since nothing is divided by z this works
        // before clipping too.
        const int64_t c1 = static_cast<int64_t>((X(1) * Y(0) - Y(1) * X(0)) * Z(2) + (X(0) * Z(1) - X(1) * Z(0)) * Y(2) +
                                                (Y(1) * Z(0) - Z(1) * Y(0)) * X(2));
        const int64_t c2 = static_cast<int64_t>((X(3) * Y(2) - Y(3) * X(2)) * Z(0) + (Z(3) * X(2) - Z(2) * X(3)) * Y(0) +
                                                (Y(3) * Z(2) - Z(3) * Y(2)) * X(0));
        // Both halves must fail, so a bent polygon with one visible half stays. Zero counts as
        // failing under either sense, which removes polygons seen edge-on.
        const bool culled = v.cull_sense ? (c1 <= 0 && c2 <= 0) : (c1 >= 0 && c2 >= 0);
        if (culled) {
            cull_report(c1, c2, P, pr);
            return;
        }
    }

    // Negative depths count as 0. For z from -50 to 300 the modes below give 0 (nearest), 300
    // (farthest) and 150 (middle).
    const int64_t zmin0 = std::max(zmin, 0);
    int64_t depth;
    switch (attr & 0x300) {
    case 0: depth = zmin0; break;
    case 0x100: depth = zmax; break;
    default: depth = (zmin0 + zmax) >> 1; break;
    }

    const uint32_t zw = static_cast<uint32_t>(zword), vz = static_cast<uint32_t>(v.zsort);
    uint32_t layer = static_cast<uint32_t>(v.layer_base) & 7;
    int64_t key;
    // Bit 21 replaces the depth with a fixed 21-bit key. Otherwise the low 18 bits are a signed
    // offset and bits 18-20 raise the layer: depth 1000 with zword 0x7FFFF gives key 999, one
    // layer up.
    if (zw & 0x200000) {
        key = zw & 0x1FFFFF;
    } else {
        key = std::min<int64_t>(depth, 0x1FFFFF) + s18(zw);
        layer += (zw >> 18) & 7;
    }
    // The view's word works the same way on top of the polygon's; its fixed key overrides whatever
    // was computed above. Both branches leave the key within 21 bits, so it cannot spill into the
    // layer.
    if (vz & 0x200000) {
        key = vz & 0x1FFFFF;
    } else {
        key = std::clamp<int64_t>(key + s18(vz), 0, 0x1FFFFF);
        layer += (vz >> 18) & 7;
    }

    // The record is built in one place for every polygon. Every field from
    // count on is set below or stays zero. Vertex slots keep what the last
    // polygon wrote: an unused source slot is cleared here, clipped slots
    // beyond this polygon's count are cleared up to the last one's count,
    // and the fractions of source vertices are never written.
    static eng_quad q;
    static int last_no = 0;
    std::memset(&q.count, 0, sizeof q - offsetof(eng_quad, count));
    static int32_t focal_m = 0, focal_shift = 0;
    static float focal = 0.0f;
    // ldexp runs again only when the zoom changes; the zero starting values already agree with a
    // focal length of 0.
    if (v.zoom_m != focal_m || pr.shift != focal_shift) {
        focal_m = v.zoom_m;
        focal_shift = pr.shift;
        focal = std::ldexp(static_cast<float>(v.zoom_m), -pr.shift);
    }
    q.focal = focal;
    q.cx = static_cast<float>(320 + int64_t(v.cx_off));
    q.cy = static_cast<float>(240 + int64_t(v.cy_off));
    q.colour = colour;
    // The layer sits above the 21 key bits and so outweighs any depth. A layer sum past 7 wraps: 7
    // + 1 becomes layer 0.
    q.zkey = static_cast<int32_t>(((layer & 7) << 21) | static_cast<uint32_t>(key));
    q.tex_bank = (t[1] >> 12) & 15;
    q.tex_flags = (t[0] >> 12) & 15;
    q.fog_sel = (attr >> 10) & 3;
    q.view_colour = v.colour;
    q.colour_mode = v.colour_mode;

    int32_t b[4];
    const int32_t n = std::min(g_lit_n, ENG_LIGHTS_MAX);
    const uint32_t L = static_cast<uint32_t>(g_lit_idx);
    if (n >= 1) {
        // Up to four entries are handed out per vertex; five or more are taken as one per polygon.
        // With n = 8 and L = 12 all four vertices use entry 3.
        for (int k = 0; k < 4; ++k)
            b[k] = n < 5 ? g_lit[(L + k) % uint32_t(n)] : g_lit[(L / 4) % uint32_t(n)];
        // Polygons rejected earlier return before this step and do not use up their light entries.
        g_lit_idx = static_cast<int32_t>(L + 4);
    } else {
        // Without a light table the brightness is bits 16-23 of the first four texture words, one
        // per vertex, or of the colour for all four.
        for (int k = 0; k < 4; ++k)
            b[k] = ((flags & 0x40) ? t[k] >> 16 : colour >> 16) & 0xFF;
    }

    if (v.window_valid) {
        // The clip bounds are inclusive, hence the 1 taken off the right and bottom. With cx =
        // 320, wl = -320 and wr = -320 the range is 0 to 639.
        q.clip_x0 = eng_sat_i32(q.cx + v.wl);
        q.clip_x1 = eng_sat_i32((q.cx - v.wr) - 1.0f);
        q.clip_y0 = eng_sat_i32(q.cy + v.wt);
        q.clip_y1 = eng_sat_i32((q.cy - v.wb) - 1.0f);
    } else {
        q.clip_x0 = 0;
        q.clip_x1 = 639;
        q.clip_y0 = 0;
        q.clip_y1 = 479;
    }

    for (int k = 0; k < 4; ++k) {
        eng_vertex& s = q.src[k];
        if (P[k][2] <= 0) {
            s = eng_vertex{};
            continue;
        }
        project(pr, P[k][0], P[k][1], P[k][2], &s.sx, &s.sy);
        s.z = P[k][2];
        s.u = t[2 * k] & 0xFFF;
        s.v = t[2 * k + 1] & 0xFFF;
        s.bright = b[k];
        s.valid = 1;
    }
    // The texture bounds cover all four source vertices, including those behind the eye that
    // clipping removes.
    q.u_min = q.u_max = static_cast<uint16_t>(t[0] & 0xFFF);
    q.v_min = q.v_max = static_cast<uint16_t>(t[1] & 0xFFF);
    for (int k = 1; k < 4; ++k) {
        const uint16_t u = static_cast<uint16_t>(t[2 * k] & 0xFFF), w = static_cast<uint16_t>(t[2 * k + 1] & 0xFFF);
        q.u_min = std::min(q.u_min, u);
        q.u_max = std::max(q.u_max, u);
        q.v_min = std::min(q.v_min, w);
        q.v_max = std::max(q.v_max, w);
    }

    cvert in[4], out[6];
    // Coordinates and brightness are scaled by 65536 to give them their 16 fraction bits.
    for (int k = 0; k < 4; ++k)
        in[k] = {P[k][0], P[k][1], P[k][2], int64_t(t[2 * k] & 0xFFF) * 65536, int64_t(t[2 * k + 1] & 0xFFF) * 65536,
                 int64_t(b[k]) * 65536};
    int no = 0;
    int from[6];   // the source vertex a clipped one is, or -1 for a new one on the near plane
    // Walks the edges in order, keeping points in front and adding one where an edge crosses. Six
    // slots suffice: if front and back points alternate, two are kept and four added.
    for (int i = 0; i < 4 && no < 6; ++i) {
        const cvert& p0 = in[i];
        const cvert& p1 = in[(i + 1) & 3];
        if (p0.z > 0) {
            from[no] = i;
            out[no++] = p0;
        }
        if ((p0.z > 0) != (p1.z > 0) && no < 6) {
            // Fraction of the edge, in units of 2^-24, at which z reaches 1: from z 5 to z -3 it
            // is -4 / -8, or 8388608. The ends lie on opposite sides, so the divisor is nonzero
            // and the fraction stays in the range mul_shr24 needs.
            const int64_t tt = ((1 - p0.z) * (int64_t(1) << 24)) / (p1.z - p0.z);
            auto lerp = [&](int64_t a0, int64_t a1) {
                return static_cast<int64_t>(u64(a0) + u64(mul_shr24(static_cast<int64_t>(u64(a1) - u64(a0)), tt)));
            };
            from[no] = -1;
            // z is set to exactly 1 rather than interpolated, so rounding cannot bring a zero
            // divisor to project.
            out[no++] = {lerp(p0.x, p1.x), lerp(p0.y, p1.y), 1, lerp(p0.u, p1.u), lerp(p0.v, p1.v), lerp(p0.b, p1.b)};
        }
    }
    q.count = no >= 3 ? no : 0;
    for (int k = 0; k < no; ++k) {
        eng_vertex& c = q.clip[k];
        if (from[k] >= 0) {
            // The same point as the projected source vertex.
            c.sx = q.src[from[k]].sx;
            c.sy = q.src[from[k]].sy;
        } else {
            project(pr, out[k].x, out[k].y, out[k].z, &c.sx, &c.sy);
        }
        c.z = static_cast<int32_t>(out[k].z);
        c.u = static_cast<int32_t>((out[k].u >> 16) & 0xFFF);
        c.v = static_cast<int32_t>((out[k].v >> 16) & 0xFFF);
        c.bright = static_cast<int32_t>(out[k].b >> 16);
        c.valid = 1;
        // These hold the whole value with its 16 fraction bits, not the fraction alone: u = 5.5 is
        // stored as 360448.
        c.u_frac = static_cast<int32_t>(out[k].u);
        c.v_frac = static_cast<int32_t>(out[k].v);
        c.bright_frac = static_cast<int32_t>(out[k].b);
    }
    for (int k = no; k < last_no; ++k)
        q.clip[k] = eng_vertex{};
    last_no = no;
    sink(&q, user);
}

// Growing the list may move qbuf, so pointers into it do not outlive a call. A polygon that cannot
// be stored is dropped without using up an order number.
int32_t push_quad(const eng_quad* q, void*)
{
    if (qn >= qcap) {
        if (qcap > INT32_MAX / 2)
            return 0;
        const int32_t cap = qcap ? qcap * 2 : 8192;
        void* o = std::realloc(qsorted, static_cast<size_t>(cap) * sizeof(int32_t));
        if (!o)
            return 0;
        qsorted = static_cast<int32_t*>(o);
        void* p = std::realloc(qbuf, static_cast<size_t>(cap) * sizeof(eng_quad));
        if (!p)
            return 0;
        qbuf = static_cast<eng_quad*>(p);
        // The capacity is raised only once both arrays have grown. If the second realloc fails,
        // qsorted is merely larger than needed and the old list stays usable.
        qcap = cap;
    }
    eng_quad& d = qbuf[qn++];
    d = *q;
    d.order = qorder++;
    d.object = g_bbox_cur;
    return g_bbox_cur;
}

// The tie rule comes from g_sort_tie_emit, which must be set before sorting and left alone until
// the sort ends.
bool zcmp(const eng_sort_key& a, const eng_sort_key& b)
{
    if (a.zkey != b.zkey)
        return a.zkey > b.zkey;
    return g_sort_tie_emit ? a.order < b.order : a.order > b.order;
}

// Sorts small keys first and then moves the large records along the cycles of the permutation. If
// the keys cannot be allocated the records stay as they were.
void eng_quad_sort(eng_quad* q, int32_t n, int32_t tie)
{
    if (n < 2)
        return;
    if (n > sort_cap) {
        void* p = std::realloc(sort_keys, static_cast<size_t>(n) * sizeof(eng_sort_key));
        if (!p)
            return;
        sort_keys = static_cast<eng_sort_key*>(p);
        sort_cap = n;
    }
    for (int32_t i = 0; i < n; ++i)
        sort_keys[i] = {q[i].zkey, q[i].order, i};
    g_sort_tie_emit = tie;
    std::sort(sort_keys, sort_keys + n, zcmp);
    // Position i receives the record that was at sort_keys[i].pos; each record moves once.
    for (int32_t i = 0; i < n; ++i) {
        if (sort_keys[i].pos == i)
            continue;
        // Follows one cycle with a single spare record. For positions 2, 0, 1, slot 0 takes record
        // 2, slot 2 takes record 1 and slot 1 takes the spare; setting pos to the slot's own index
        // makes the outer loop skip it later.
        eng_quad spare = q[i];
        int32_t j = i;
        for (;;) {
            const int32_t k = sort_keys[j].pos;
            sort_keys[j].pos = j;
            if (k == i) {
                q[j] = spare;
                break;
            }
            q[j] = q[k];
            j = k;
        }
    }
}

void eng_quad_order(const eng_quad* q, int32_t n, int32_t tie, int32_t* order)
{
    // Writing the identity first means each early return below still leaves a valid permutation.
    for (int32_t i = 0; i < n; ++i)
        order[i] = i;
    if (n < 2)
        return;
    if (n > order_cap) {
        if (n > INT32_MAX / 2)
            return;
        void* p = std::realloc(order_keys, static_cast<size_t>(n) * 2 * sizeof(order_key));
        if (!p)
            return;
        order_keys = static_cast<order_key*>(p);
        order_cap = n;
    }
    g_sort_tie_emit = tie;
    // Ascending on the complement of (key, order or its complement; both signed,
    // their sign bits flipped to compare as unsigned) is zcmp's order; with unique orders every key differs,
    // so a stable radix sort over the bytes that vary gives the same sequence.
    order_key* a = order_keys;
    order_key* b = order_keys + n;
    uint64_t all_and = ~uint64_t(0), all_or = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t z = uint32_t(q[i].zkey) ^ 0x80000000u;
        // With tie 0 a later order gives a larger o and so a smaller complement, which sorts
        // first; with tie 1 the extra flip reverses that.
        const uint32_t o = (uint32_t(q[i].order) ^ 0x80000000u) ^ (tie ? ~0u : 0u);
        const uint64_t k = ~((uint64_t(z) << 32) | o);
        a[i] = order_key{k, i};
        all_and &= k;
        all_or |= k;
    }
    // A byte equal in all keys cannot affect the order, so its pass is skipped.
    const uint64_t varying = all_and ^ all_or;
    for (int32_t shift = 0; shift < 64; shift += 8) {
        if (((varying >> shift) & 0xFF) == 0)
            continue;
        // Counting one slot higher makes count[d], after the running sum, the first output
        // position for byte value d. For bytes 3, 1, 3 value 1 starts at 0 and value 3 at 1.
        int32_t count[257] = {};
        for (int32_t i = 0; i < n; ++i)
            ++count[((a[i].key >> shift) & 0xFF) + 1];
        for (int32_t d = 0; d < 256; ++d)
            count[d + 1] += count[d];
        for (int32_t i = 0; i < n; ++i)
            b[count[(a[i].key >> shift) & 0xFF]++] = a[i];
        // After the swap a is the newest sequence, however many passes ran.
        std::swap(a, b);
    }
    for (int32_t i = 0; i < n; ++i)
        order[i] = a[i].pos;
}
