// Polygon steps: the worked projection, near-clip vertex counts, z keys, the
// back-face test, brightness, clip windows, the sort, and random inputs.
#include "render/eng_geom.h"
#include "tests/render/fresh_process.h"
#include "tests/render/scene_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace {

using fx::exact_view;

// Backing store for g_eng_pointrom. It outlives the helper below, and refilling it can move the
// data, so the pointer and length must be set again after every change.
std::vector<int32_t> g_rom;

// Runs quad_fixed on one vertex block under view v.
std::vector<eng_quad> one(const eng_view& v, std::array<fx::vtx, 4> p, int32_t attr = 0, int32_t zword = 0,
                          int32_t colour = 0x400000, int32_t flags = 0,
                          std::array<int32_t, 8> tex = {0, 0, 15, 0, 15, 15, 0, 15})
{
    // The block is eight texture words, a u and v pair per vertex, followed by x, y, z for four
    // vertices: 20 words in all, read from offset 0.
    g_rom.assign(tex.begin(), tex.end());
    for (const fx::vtx& q : p)
        g_rom.insert(g_rom.end(), {q.x, q.y, q.z});
    g_eng_pointrom = g_rom.data();
    g_eng_pointrom_n = uint32_t(g_rom.size());
    // The view has to be in place before quad_fixed runs, because the polygon call itself takes no
    // view. Brightness also depends on the global g_lit_n, so tests that fill the light table set
    // it back to 0.
    geo_hw_set_view(&v);
    fx::sink s;
    quad_fixed(colour, 0, zword, attr, flags, fx::sink::fn, &s);
    return s.quads;
}

TEST(Geom, WorkedProjection)
{
    // The view transform brings 5000 down to 4999, and an x of 999 fits the result: 999 * 772.5625
    // * 16 / 4999 truncates to 2470, and the centre 320 * 16 = 5120 makes 7590 sixteenths of a
    // pixel. The four equal corners still pass because the cull bit is not set.
    auto q = one(fx::plain_view(), {{{1000, 0, 5000}, {1000, 0, 5000}, {1000, 0, 5000}, {1000, 0, 5000}}});
    ASSERT_EQ(q.size(), 1u);
    EXPECT_FLOAT_EQ(q[0].focal, 772.5625f);
    EXPECT_EQ(q[0].src[0].z, 4999);
    EXPECT_EQ(q[0].src[0].sx, 7590);
    EXPECT_EQ(q[0].src[0].sy, 3840);
    EXPECT_EQ(q[0].src[0].valid, 1);
    EXPECT_DOUBLE_EQ(q[0].src[0].sx / 16.0, 474.375);
}

TEST(Geom, NearClipVertexCounts)
{
    // A vertex is kept from z = 1 on, and each edge that crosses the plane adds one cut vertex.
    // One behind gives 3 kept plus 2 cuts, alternating gives 2 kept plus 4 cuts. A polygon is
    // dropped outright only when its farthest z is negative, so a farthest z of 0 is handed on
    // with a count of 0.
    struct row {
        const char* name;
        std::array<int32_t, 4> z;
        int passed;   // polygons handed on
        int count;
    } rows[] = {
        {"all in front", {100, 100, 100, 100}, 1, 4},
        {"one behind", {-100, 100, 100, 100}, 1, 5},
        {"two behind", {-100, -100, 100, 100}, 1, 4},
        {"three behind", {-100, -100, -100, 100}, 1, 3},
        {"alternating", {100, -100, 100, -100}, 1, 6},
        {"all behind", {-1, -5, -7, -100}, 0, 0},
        {"far vertex at zero", {0, -5, -7, -100}, 1, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto q = one(exact_view(), {{{-50, -50, r.z[0]}, {50, -50, r.z[1]}, {50, 50, r.z[2]}, {-50, 50, r.z[3]}}});
        ASSERT_EQ(int(q.size()), r.passed);
        if (!r.passed)
            continue;
        EXPECT_EQ(q[0].count, r.count);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(q[0].src[k].valid, r.z[k] >= 1 ? 1 : 0);
        for (int k = 0; k < q[0].count; ++k)
            EXPECT_GE(q[0].clip[k].z, 1);
        // Unused slots are all zero, whatever the polygon before this one used
        // (the rows run from 4 to 5 to 4 and from 6 to none clipped vertices).
        const eng_vertex zero{};
        for (int k = 0; k < 4; ++k) {
            const eng_vertex& s = q[0].src[k];
            EXPECT_EQ(s.u_frac | s.v_frac | s.bright_frac, 0) << "source vertex " << k;
            if (!s.valid) {
                // The byte comparison covers the whole record, so an invalid vertex must be
                // cleared in full and not just marked invalid.
                EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0) << "source vertex " << k;
            }
        }
        // The filled slots are counted by their valid flags, independently of count, so that the
        // two can be checked against each other.
        int filled = 0;
        while (filled < 10 && q[0].clip[filled].valid)
            ++filled;
        if (q[0].count) {
            EXPECT_EQ(filled, q[0].count);
        } else {
            // A count of 0 stands for fewer than three clipped vertices, so up to two slots may
            // still be filled.
            EXPECT_LT(filled, 3);
        }
        for (int k = filled; k < 10; ++k)
            EXPECT_EQ(std::memcmp(&q[0].clip[k], &zero, sizeof zero), 0) << "clip slot " << k;
    }
}

TEST(Geom, SortDepthAndZKeys)
{
    // The key puts a 3-bit layer at bit 21 above a depth limited to 0 through 0x1FFFFF. In a z
    // word, bit 21 makes the low 18 bits an absolute depth, otherwise they are a signed offset,
    // and bits 18 to 20 add to the layer. The layers of polygon, view and base sum modulo 8: 1 + 3
    // + 5 = 9 gives 1.
    struct row {
        const char* name;
        int32_t attr, zword, vzsort, layer_base;
        std::array<int32_t, 4> z;
        // The mean is taken of the nearest and farthest depth, not of all four. With -50 clamped
        // to 0 it is (0 + 400) / 2 = 200, where averaging the four would give 225.
        int32_t key;
    } rows[] = {
        {"nearest", 0, 0, 0, 0, {100, 200, 300, 400}, 100},
        {"farthest", 0x100, 0, 0, 0, {100, 200, 300, 400}, 400},
        {"mean 0x200", 0x200, 0, 0, 0, {100, 200, 300, 400}, 250},
        {"mean 0x300", 0x300, 0, 0, 0, {100, 200, 300, 400}, 250},
        {"mean with clamped nearest", 0x200, 0, 0, 0, {-50, 200, 300, 400}, 200},
        {"absolute z word", 0, 0x200123, 0, 0, {100, 200, 300, 400}, 0x123},
        {"absolute z word plus view offset", 0, 0x200123, 5, 0, {100, 200, 300, 400}, 0x128},
        {"negative offset clamps to 0", 0, 0x3FFFF & -200, 0, 0, {100, 200, 300, 400}, 0},
        {"large depth clamps", 0x100, 0x100, 0, 0, {0x1FFFF0, 0x1FFFF0, 0x1FFFF0, 0x1FFFF0}, 0x1FFFFF},
        {"absolute view word keeps polygon layer add", 0, 2 << 18, 0x200077, 0, {100, 200, 300, 400},
         (2 << 21) | 0x77},
        {"layer base low 3 bits", 0, 0, 0, 9, {100, 200, 300, 400}, (1 << 21) | 100},
        {"layers add and wrap", 0, 1 << 18, 3 << 18, 5, {100, 200, 300, 400}, (1 << 21) | 100},
        {"view offset negative", 0, 0, 0x3FFFF & -30, 0, {100, 200, 300, 400}, 70},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        eng_view v = exact_view();
        v.zsort = r.vzsort;
        v.layer_base = r.layer_base;
        auto q = one(v, {{{-5, -5, r.z[0]}, {5, -5, r.z[1]}, {5, 5, r.z[2]}, {-5, 5, r.z[3]}}}, r.attr, r.zword);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].zkey, r.key);
    }
}

TEST(Geom, BackFaceTest)
{
    // Camera y up, screen y down: this order is clockwise on the screen.
    const std::array<fx::vtx, 4> cw = {{{-50, 50, 500}, {50, 50, 500}, {50, -50, 500}, {-50, -50, 500}}};
    // The same corners in reverse order, so only the winding differs between the two polygons.
    const std::array<fx::vtx, 4> ccw = {{cw[3], cw[2], cw[1], cw[0]}};
    // The corners lie on one line and enclose no area, so with the cull bit 0x20 set they are
    // dropped under either sense.
    const std::array<fx::vtx, 4> flat = {{{0, 0, 500}, {10, 10, 500}, {20, 20, 500}, {30, 30, 500}}};
    struct row {
        const char* name;
        const std::array<fx::vtx, 4>* v;
        int32_t attr, sense;
        size_t passed;
    } rows[] = {
        {"clockwise, sense 0", &cw, 0x20, 0, 0},     {"counter-clockwise, sense 0", &ccw, 0x20, 0, 1},
        {"clockwise, sense 1", &cw, 0x20, 1, 1},     {"counter-clockwise, sense 1", &ccw, 0x20, 1, 0},
        {"clockwise, no cull bit", &cw, 0, 0, 1},    {"degenerate, sense 0", &flat, 0x20, 0, 0},
        {"degenerate, sense 1", &flat, 0x20, 1, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        eng_view v = exact_view();
        // The sense swaps which winding is dropped, and has no effect without the cull bit in
        // attr.
        v.cull_sense = r.sense;
        EXPECT_EQ(one(v, *r.v, r.attr).size(), r.passed);
    }
}

// The switch is read once per process: the case runs in a fresh one.
TEST(Geom, CullDiagnosticNamesTheObject)
{
    in_fresh_process([] {
        // The variable must be set before the first polygon of this process, since a later change
        // would not be seen.
        setenv("GLIMBERT_CULLDUMP", "77", 1);
        // Clockwise on the screen, projecting to whole pixels at focal 512.
        const std::array<fx::vtx, 4> cw = {{{-125, 125, 500}, {125, 125, 500}, {125, -125, 500}, {-125, -125, 500}}};
        g_eng_frame = 3;
        testing::internal::CaptureStderr();
        // Object 76 is culled in the same way but must print nothing, so the expected text holds a
        // single line, for 77.
        g_bbox_cur = 76;
        one(exact_view(), cw, 0x20);
        g_bbox_cur = 77;
        one(exact_view(), cw, 0x20);
        g_bbox_cur = -1;
        std::string err = testing::internal::GetCapturedStderr();
        // The first corner lands at 320 - 125 * 512 / 500 = 192 and 240 - 128 = 112. Both cross
        // terms equal 250 * 250 * 500 = 31250000.
        EXPECT_EQ(err, "[CULL] f3 code 77 c1=31250000 c2=31250000 (192.000,112.000,500) (448.000,112.000,500)"
                       " (448.000,368.000,500) (192.000,368.000,500)\n");
    });
}

TEST(Geom, BrightnessSources)
{
    const std::array<fx::vtx, 4> sq = {{{-5, -5, 100}, {5, -5, 100}, {5, 5, 100}, {-5, 5, 100}}};
    const std::array<int32_t, 8> tex = {0x110000, 0x220000, 0x330000, 0x440000, 0, 0, 0, 0};
    // With an empty light table, brightness comes from bits 16 to 23 of the colour word, here
    // 0x5A. Flag 0x40 takes it from the same bits of the first four texture words instead, one
    // word per vertex.
    g_lit_n = 0;
    auto flat = one(exact_view(), sq, 0, 0, 0x5A1234, 0, tex);
    auto pervertex = one(exact_view(), sq, 0, 0, 0x5A1234, 0x40, tex);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(flat[0].src[k].bright, 0x5A);
        EXPECT_EQ(pervertex[0].src[k].bright, 0x11 * (k + 1));
    }
    // Up to four entries: each vertex its own; five or more: one per polygon in turn.
    g_lit_n = 4;
    // The index carries over from polygon to polygon, so it must start from 0 for the expected
    // entries to line up.
    g_lit_idx = 0;
    for (int i = 0; i < 4; ++i)
        g_lit[i] = 100 + i;
    auto four = one(exact_view(), sq);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(four[0].src[k].bright, 100 + k);
    g_lit_n = 8;
    g_lit_idx = 0;
    for (int i = 0; i < 8; ++i)
        g_lit[i] = 200 + i;
    // Ten polygons over eight entries show the wrap: polygon 8 takes entry 0 again and has
    // brightness 200.
    for (int p = 0; p < 10; ++p) {
        auto q = one(exact_view(), sq);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(q[0].src[k].bright, 200 + p % 8) << "polygon " << p;
    }
    // A filled light table would override the colour word's brightness in whatever test runs next.
    g_lit_n = 0;
}

TEST(Geom, NormalsGiveAmbientPlusDiffuseTimesCosine)
{
    eng_view v = exact_view();
    v.light[2] = 0x4000;
    v.ambient = 5;
    v.diffuse = 0x100;
    // register_normals reads the light from the current view, so the view is set directly here,
    // without a polygon call.
    geo_hw_set_view(&v);
    // Normals facing the light at 1, 1/2, 1/4, then facing away.
    g_rom = {0, 0, 0x7FFF, 0, 0, 0x4000, 0, 0, 0x2000, 0, 0, -0x7FFF};
    g_eng_pointrom = g_rom.data();
    g_eng_pointrom_n = uint32_t(g_rom.size());
    g_lit_n = 0;
    // Four normals are read and appended after the first g_lit_n entries, which is why the count
    // is cleared first.
    register_normals(0);
    ASSERT_EQ(g_lit_n, 4);
    // With this light and diffuse factor the added term is the normal's z divided by 256 and
    // truncated: 32767 gives 127, 0x4000 gives 64 and 0x2000 gives 32. A normal facing away adds
    // nothing instead of going below the ambient 5.
    EXPECT_EQ(g_lit[0], 5 + 127);
    EXPECT_EQ(g_lit[1], 5 + 64);
    EXPECT_EQ(g_lit[2], 5 + 32);
    EXPECT_EQ(g_lit[3], 5);
    // A full table drops further normals.
    g_lit_n = ENG_LIGHTS_MAX - 1;
    register_normals(0);
    EXPECT_EQ(g_lit_n, ENG_LIGHTS_MAX);
    g_lit_n = 0;
}

TEST(Geom, ClipWindow)
{
    const std::array<fx::vtx, 4> sq = {{{-5, -5, 100}, {5, -5, 100}, {5, 5, 100}, {-5, 5, 100}}};
    auto none = one(exact_view(), sq);
    // Without a valid window the clip is the whole 640 by 480 screen, with inclusive edges.
    EXPECT_EQ(none[0].clip_x0, 0);
    EXPECT_EQ(none[0].clip_x1, 639);
    EXPECT_EQ(none[0].clip_y0, 0);
    EXPECT_EQ(none[0].clip_y1, 479);
    eng_view v = exact_view();
    v.window_valid = 1;
    // The window terms are relative to the shifted centre, so x edges are measured from 320 + 10 =
    // 330.
    v.cx_off = 10;
    v.wl = -100.5f;
    // The right and bottom terms are subtracted from the centre, so a negative value moves the
    // edge outward. One more is taken off because the edge is inclusive.
    v.wr = -100.5f;
    v.wt = -50.5f;
    v.wb = 1e30f;   // a garbage window term saturates instead of overflowing
    auto w = one(v, sq);
    EXPECT_EQ(w[0].clip_x0, 229);   // trunc(330 - 100.5)
    EXPECT_EQ(w[0].clip_x1, 429);   // trunc(330 + 100.5 - 1)
    EXPECT_EQ(w[0].clip_y0, 189);
    // 240 - 1e30 lies far below the 32-bit range, so the bottom edge sticks at the minimum and the
    // window is empty.
    EXPECT_EQ(w[0].clip_y1, INT32_MIN);
}

TEST(Geom, SaturatingConversion)
{
    struct row {
        float in;
        int32_t out;
    } rows[] = {{1.9f, 1}, {-1.9f, -1}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN}, {NAN, 0}, {INFINITY, INT32_MAX}};
    // Conversion truncates towards zero, sticks at the 32-bit limits and maps NaN to 0. A plain
    // C++ cast is undefined for the last four inputs.
    for (const row& r : rows)
        EXPECT_EQ(eng_sat_i32(r.in), r.out) << r.in;
}

// Independent reference of the projection and the near clip in doubles.
struct ref_vertex {
    double x, y, u, v;
    bool cut;
    int from;   // source vertex, -1 when cut
};
// Walks the four edges in order, emitting the start vertex if it is in front and then the cut
// point if the edge crosses. This order matters, because the caller compares vertices slot by
// slot.
std::vector<ref_vertex> ref_clip(const std::array<fx::vtx, 4>& p, const std::array<int32_t, 8>& t)
{
    std::vector<ref_vertex> out;
    for (int i = 0; i < 4; ++i) {
        const fx::vtx &a = p[i], &b = p[(i + 1) & 3];
        // For integer depths, above 0 is the same as at least 1, so this agrees with the plane at
        // z = 1 used for the cuts.
        if (a.z > 0)
            out.push_back({double(a.x), double(a.y), double(t[2 * i]), double(t[2 * i + 1]), false, i});
        if ((a.z > 0) != (b.z > 0) && out.size() < 6) {
            // The share of the edge up to z = 1. From z = 100 to z = -100 it is -99 / -200 =
            // 0.495.
            const double s = double(1 - a.z) / double(b.z - a.z);
            const int j = (i + 1) & 3;
            out.push_back({a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, t[2 * i] + (t[2 * j] - t[2 * i]) * s,
                           t[2 * i + 1] + (t[2 * j + 1] - t[2 * i + 1]) * s, true, -1});
        }
        if (out.size() >= 6)
            break;
    }
    return out;
}

// Screen positions are clamped to the signed 32-bit range of sixteenths.
double screen(double px) { return std::clamp(px, INT32_MIN / 16.0, INT32_MAX / 16.0); }

TEST(Geom, ProjectionAndClipMatchReference)
{
    const uint32_t seed = 20261218;
    std::mt19937 rng(seed);
    auto r = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int iter = 0; iter < 3000; ++iter) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " iteration " << iter);
        // The focal length is m / 2^sh, so it ranges from 32767 down to about 0.001.
        const int32_t m = r(1000, 32767), sh = r(0, 20);
        eng_view v = exact_view(m, sh);
        v.cx_off = r(-100, 100);
        v.cy_off = r(-100, 100);
        // Odd iterations mix depths on both sides of the near plane, while even ones keep the
        // polygon wholly in front, where no vertex is cut.
        const bool straddle = iter % 2;
        std::array<fx::vtx, 4> p;
        for (auto& q : p)
            q = {r(-1 << 20, 1 << 20), r(-1 << 20, 1 << 20), straddle ? r(-5000, 5000) : r(16, 1 << 22)};
        std::array<int32_t, 8> tex;
        for (auto& t : tex)
            t = r(0, 0xFFF);
        auto out = one(v, p, 0, 0, 0x400000, 0, tex);
        int32_t zmax = std::max({p[0].z, p[1].z, p[2].z, p[3].z});
        if (zmax < 0) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        const eng_quad& q = out[0];
        const double f = std::ldexp(double(m), -sh), cx = 320 + v.cx_off, cy = 240 + v.cy_off;
        // The exact sixteenths: the scaled coordinate shifted, then divided
        // by the depth with truncation, in 64 bits.
        auto exact = [&](int64_t centre, int64_t c, int64_t z, int32_t sign) {
            // The order of rounding matters: the shift rounds down while the division truncates
            // towards zero. With c = -1, m = 1000, sh = 20 and z = 1, -16000 >> 20 is -1, although
            // the true quotient is close to 0. The sign is applied last, so y is negated after
            // rounding.
            const int64_t q16 = ((c * m * 16) >> sh) / z;
            return int32_t(std::clamp<int64_t>(16 * centre + sign * q16, INT32_MIN, INT32_MAX));
        };
        for (int k = 0; k < 4; ++k) {
            if (p[k].z <= 0)
                continue;
            // The division loses less than one sixteenth of a pixel, and the shift before it less
            // than one unit, which is then divided by z.
            const double tol = (1.0 + 1.0 / p[k].z) / 16 + 1e-9;
            EXPECT_NEAR(q.src[k].sx / 16.0, screen(cx + f * p[k].x / p[k].z), tol) << "vertex " << k;
            EXPECT_NEAR(q.src[k].sy / 16.0, screen(cy - f * p[k].y / p[k].z), tol) << "vertex " << k;
            EXPECT_EQ(q.src[k].sx, exact(320 + v.cx_off, p[k].x, p[k].z, 1)) << "vertex " << k;
            EXPECT_EQ(q.src[k].sy, exact(240 + v.cy_off, p[k].y, p[k].z, -1)) << "vertex " << k;
        }
        auto ref = ref_clip(p, tex);
        // Fewer than three clipped vertices are reported as a count of 0.
        ASSERT_EQ(q.count, ref.size() >= 3 ? int(ref.size()) : 0);
        for (int k = 0; k < q.count; ++k) {
            // Cut vertices lie on their edge at z = 1: u and v follow the edge
            // within a texel fraction; x within the integer step of the lerp and its
            // 2^-24 parameter (edges are at most 2^21 long here).
            // t is kept in 2^-24 steps.
            const double tol = 4096.0 / (1 << 24) + 2.0 / 65536;
            EXPECT_NEAR(q.clip[k].u_frac / 65536.0, ref[k].u, tol) << "clip vertex " << k;
            EXPECT_NEAR(q.clip[k].v_frac / 65536.0, ref[k].v, tol) << "clip vertex " << k;
            if (ref[k].cut) {
                EXPECT_EQ(q.clip[k].z, 1);
                // At z = 1 an error in x is multiplied by the whole focal length. The integer step
                // gives up to 1 unit and the parameter up to 2^21 / 2^24 = 0.125, which 1.2
                // covers.
                EXPECT_NEAR(q.clip[k].sx / 16.0, screen(cx + f * ref[k].x), f * 1.2 + 0.2) << "clip vertex " << k;
            } else {
                // Uncut vertices must keep the source depth and projection exactly, so no
                // tolerance is allowed here.
                const fx::vtx& a = p[size_t(ref[k].from)];
                EXPECT_EQ(q.clip[k].z, a.z) << "clip vertex " << k;
                EXPECT_EQ(q.clip[k].sx, exact(320 + v.cx_off, a.x, a.z, 1)) << "clip vertex " << k;
                EXPECT_EQ(q.clip[k].sy, exact(240 + v.cy_off, a.y, a.z, -1)) << "clip vertex " << k;
            }
        }
    }
}

TEST(Geom, SortOrdersByKeyThenEmission)
{
    eng_quad q[3] = {};
    const int32_t keys[3] = {5, 7, 7};
    for (int i = 0; i < 3; ++i) {
        q[i].zkey = keys[i];
        q[i].order = i;
    }
    // The largest key comes first. With tie flag 0 the later emission wins among equal keys, so
    // the two sevens come out as 2, 1.
    eng_quad_sort(q, 3, 0);
    EXPECT_EQ(q[0].order, 2);
    EXPECT_EQ(q[1].order, 1);
    EXPECT_EQ(q[2].order, 0);
    // The array is already sorted here, so the reversed tie shows that the order field decides and
    // not the current position.
    eng_quad_sort(q, 3, 1);
    EXPECT_EQ(g_sort_tie_emit, 1);
    EXPECT_EQ(q[0].order, 1);
    EXPECT_EQ(q[1].order, 2);
    EXPECT_EQ(q[2].order, 0);
}

TEST(Geom, SortMovesWholeRecordsLikeAStableReference)
{
    const uint32_t seed = 77;
    std::mt19937 rng(seed);
    for (int n : {2, 3, 17, 1000, 9000}) {
        std::vector<eng_quad> q(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // The keys run from -3 to 36, so the larger sizes hold long runs of ties, and a
            // negative key must compare as signed.
            q[size_t(i)].zkey = int32_t(rng() % 40) - 3;   // negative keys come last
            q[size_t(i)].order = i;
            q[size_t(i)].colour = i * 3 + 1;
            // The colour and the last clip slot both follow from the order value, so a record that
            // was only partly moved shows up as a mismatch.
            q[size_t(i)].clip[9].sx = -i;
        }
        auto ref = q;
        std::stable_sort(ref.begin(), ref.end(), [](const eng_quad& a, const eng_quad& b) { return a.zkey > b.zkey; });
        // Stable by emission puts equal keys earliest first; tie flag 0 wants the latest first.
        for (size_t i = 0; i < ref.size();) {
            size_t j = i;
            while (j < ref.size() && ref[j].zkey == ref[i].zkey)
                ++j;
            std::reverse(ref.begin() + long(i), ref.begin() + long(j));
            i = j;
        }
        eng_quad_sort(q.data(), n, 0);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(q[size_t(i)].order, ref[size_t(i)].order) << "seed " << seed << " n " << n << " at " << i;
            ASSERT_EQ(q[size_t(i)].colour, q[size_t(i)].order * 3 + 1);
            ASSERT_EQ(q[size_t(i)].clip[9].sx, -q[size_t(i)].order);
        }
    }
}

// The draw order without moving records against the sort that moves them,
// on hand-made key sets (extremes, all equal, one byte varying, orders far
// apart) and random ones, with both tie flags.
TEST(Geom, DrawOrderMatchesTheRecordSort)
{
    struct frame_case {
        const char* name;
        std::vector<int32_t> keys, orders;
    };
    // The hand-made sets aim at separate key ranges: the last one differs only in bits 16 to 23,
    // and the extremes need signed comparison over the full 32 bits.
    std::vector<frame_case> cases = {
        {"two", {5, 7}, {0, 1}},
        {"all equal", {3, 3, 3, 3, 3}, {0, 1, 2, 3, 4}},
        {"extremes", {INT32_MIN, INT32_MAX, 0, -1, 1, INT32_MIN, INT32_MAX}, {6, 5, 4, 3, 2, 1, 0}},
        {"orders far apart", {9, 9, 9, 2, 2}, {INT32_MAX, 0, 65536, 256, INT32_MIN}},
        {"layer byte only", {0x200000, 0xE00000, 0x600000, 0x200000}, {0, 1, 2, 3}},
    };
    const uint32_t seed = 1234;
    std::mt19937 rng(seed);
    for (int n : {3, 100, 5000, 20000}) {
        frame_case c{"random", {}, {}};
        for (int i = 0; i < n; ++i) {
            // Narrow keys give many ties; a few wide ones reach the high bytes.
            c.keys.push_back(i % 7 ? int32_t(rng() % 50) : int32_t(rng()));
            c.orders.push_back(i);
        }
        // Shuffling separates emission order from array position, so ties cannot come out right by
        // position alone.
        std::shuffle(c.orders.begin(), c.orders.end(), rng);
        cases.push_back(c);
    }
    for (const frame_case& c : cases) {
        const int32_t n = int32_t(c.keys.size());
        std::vector<eng_quad> q(c.keys.size());
        for (int32_t i = 0; i < n; ++i) {
            q[size_t(i)].zkey = c.keys[size_t(i)];
            q[size_t(i)].order = c.orders[size_t(i)];
            // The record sort carries this index along, so colour at place k of the sorted copy is
            // exactly what eng_quad_order must write at place k.
            q[size_t(i)].colour = i;   // the position before sorting
        }
        for (int32_t tie : {0, 1}) {
            auto moved = q;
            eng_quad_sort(moved.data(), n, tie);
            // No position is -1, so a slot left unwritten fails the comparison.
            std::vector<int32_t> order(size_t(n), -1);
            // The global starts at the opposite value, so the check after the call proves that
            // eng_quad_order stores the flag itself.
            g_sort_tie_emit = 1 - tie;
            eng_quad_order(q.data(), n, tie, order.data());
            EXPECT_EQ(g_sort_tie_emit, tie);
            for (int32_t k = 0; k < n; ++k)
                ASSERT_EQ(order[size_t(k)], moved[size_t(k)].colour)
                    << c.name << " n " << n << " tie " << tie << " at " << k << " seed " << seed;
        }
    }
}

TEST(Geom, PushQuadGrowsAndStamps)
{
    // The counters are process-wide, so they are cleared to make the first push land in slot 0
    // with order 0.
    qn = qorder = 0;
    eng_quad q{};
    g_bbox_cur = 70;
    // The last push fills index 8192, one past a capacity of 8192, and the buffer must then hold
    // 16384. Each push returns the current object code, and the same 70 is stamped into the stored
    // record.
    for (int i = 0; i < 8193; ++i)
        ASSERT_EQ(push_quad(&q, nullptr), 70);
    g_bbox_cur = -1;
    EXPECT_EQ(qn, 8193);
    EXPECT_EQ(qcap, 16384);
    // The first record after the growth must continue the emission count without a gap.
    EXPECT_EQ(qbuf[8192].order, 8192);
    EXPECT_EQ(qbuf[8192].object, 70);
}

}
