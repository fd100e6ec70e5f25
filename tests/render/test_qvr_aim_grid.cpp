// The aim's grid walk against testing every stored triangle: the same result,
// hit point and screen position bit for bit, on random scenes and rays and on
// the edges of the walk (shared edges and equal distances, paths along cell
// lines, rays from the eye, surfaces next to the eye plane or outside the
// grid, a full link pool, every world scale and view distance), and for rays
// from hands on the edges of the depth test inside a cell and of the coarse
// cells (many layers at random depths, polygons met at their nearest or
// farthest corner on a cell line, tiny and large tilted polygons, rays that
// meet nothing); equal distances that the walk meets out of the store's order,
// rays a float step beyond a polygon's depth that the triangle test takes, and
// rays from beside the eye that meet far surfaces on a coarse cell's edge.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "render/qvr_scene.h"

namespace {

struct corner {
    float px, py;
    int32_t z;
};

eng_quad poly(float focal, float cx, float cy, const std::vector<corner>& v)
{
    eng_quad q{};
    q.focal = focal;
    q.cx = cx;
    q.cy = cy;
    q.count = int32_t(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        q.clip[i].sx = int32_t(std::lround(v[i].px * 16.0f));
        q.clip[i].sy = int32_t(std::lround(v[i].py * 16.0f));
        q.clip[i].z = v[i].z;
    }
    return q;
}

struct aim_out {
    bool ok;
    float nx, ny, hit[3];
};

aim_out run(bool grid, const float o[3], const float d[3])
{
    aim_out r{};
    r.nx = r.ny = -7.0f;
    r.hit[0] = r.hit[1] = r.hit[2] = 9.0f;
    r.ok = grid ? qvr_aim(o, d, &r.nx, &r.ny, r.hit) : qvr_aim_every_triangle(o, d, &r.nx, &r.ny, r.hit);
    return r;
}

// Both answers of one ray; true when they agree. Counts the rays that meet a
// surface (not the fallback plane).
bool same(const float o[3], const float d[3], int32_t* hits)
{
    const aim_out a = run(true, o, d), b = run(false, o, d);
    const bool agree = a.ok == b.ok && std::memcmp(&a.nx, &b.nx, sizeof a.nx) == 0 &&
                       std::memcmp(&a.ny, &b.ny, sizeof a.ny) == 0 && std::memcmp(a.hit, b.hit, sizeof a.hit) == 0;
    if (!agree)
        ADD_FAILURE() << "ray (" << o[0] << ", " << o[1] << ", " << o[2] << ") + t (" << d[0] << ", " << d[1] << ", "
                      << d[2] << "): grid " << a.ok << " " << a.nx << " " << a.ny << " hit " << a.hit[0] << " "
                      << a.hit[1] << " " << a.hit[2] << ", every triangle " << b.ok << " " << b.nx << " " << b.ny
                      << " hit " << b.hit[0] << " " << b.hit[1] << " " << b.hit[2];
    if (hits && b.hit[2] != 9.0f && b.hit[2] != -2.5f) ++*hits;
    return agree;
}

void params(float s, float d)
{
    qvr_flat_view = 0;
    qvr_world_scale = s;
    qvr_view_distance = d;
}

struct rng_scene {
    std::mt19937 rng;
    explicit rng_scene(uint32_t seed) : rng(seed) {}
    float uni(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int32_t pick(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }
};

TEST(QvrAimGrid, RandomScenesAndRaysGiveTheSameAnswer)
{
    const uint32_t seed = 4242;
    rng_scene r(seed);
    const float focals[] = {772.5625f, 500.0f, 1400.0f, 150.0f};
    int32_t hits = 0, rays = 0;
    for (int32_t scene = 0; scene < 12; ++scene) {
        params(scene % 3 == 0 ? 1.0f : r.uni(0.25f, 4.0f), scene % 2 ? r.uni(0.0f, 1.0f) : 0.0f);
        qvr_scene_begin();
        const int32_t n = r.pick(1, 3000);
        std::vector<std::vector<float>> centres;
        for (int32_t i = 0; i < n; ++i) {
            const float f = focals[r.pick(0, 3)];
            const float x = r.uni(-300.0f, 940.0f), y = r.uni(-300.0f, 780.0f), size = r.uni(1.0f, 90.0f);
            // Mostly ordinary depths, some right at the eye plane.
            const int32_t z = r.pick(0, 9) ? r.pick(1500, 120000) : r.pick(1, 40);
            std::vector<corner> v;
            const int32_t count = r.pick(3, 6);
            for (int32_t k = 0; k < count; ++k) {
                const float a = 6.2831853f * float(k) / float(count);
                v.push_back({x + size * std::cos(a), y + size * std::sin(a), z + r.pick(-1000, 1000) * (z > 2000)});
            }
            const eng_quad q = poly(f, 320.0f + r.uni(-40.0f, 40.0f), 240.0f, v);
            qvr_scene_quad(&q);
        }
        const int32_t stored = qvr_triangle_count();
        const qvr_triangle* t = qvr_triangles();
        for (int32_t k = 0; k < 300; ++k, ++rays) {
            const float s = qvr_world_scale, dist = qvr_view_distance;
            float o[3];
            switch (k % 4) {
            case 0: o[0] = 0.0f, o[1] = 0.0f, o[2] = -dist; break;   // the eye
            case 1: o[0] = r.uni(-0.4f, 0.4f), o[1] = r.uni(-0.6f, 0.1f), o[2] = r.uni(-0.5f, 0.3f); break;
            case 2: o[0] = r.uni(-5.0f, 5.0f), o[1] = r.uni(-5.0f, 5.0f), o[2] = r.uni(-8.0f, 3.0f); break;
            default: o[0] = r.uni(-0.05f, 0.05f), o[1] = r.uni(-0.05f, 0.05f), o[2] = -dist + r.uni(-0.05f, 0.05f);
            }
            float d[3];
            if (k % 5 < 3 && stored > 0) {
                // At a stored triangle's centre, a corner or an edge's middle (in
                // world space), often hitting something.
                const qvr_triangle& tr = t[r.pick(0, stored - 1)];
                const int32_t at = r.pick(0, 6);
                const float w[3] = {at == 0 ? 1.0f / 3.0f : float(at == 1) + 0.5f * float(at >= 4 && at != 6),
                                    at == 0 ? 1.0f / 3.0f : float(at == 2) + 0.5f * float(at >= 4 && at != 5),
                                    at == 0 ? 1.0f / 3.0f : float(at == 3) + 0.5f * float(at >= 5)};
                for (int32_t a = 0; a < 3; ++a) {
                    const float c = w[0] * tr.v[0][a] + w[1] * tr.v[1][a] + w[2] * tr.v[2][a];
                    d[a] = (a == 2 ? s * c - dist : s * c) - o[a];
                }
            } else {
                for (float& a : d)
                    a = r.uni(-1.0f, 1.0f);
            }
            ASSERT_TRUE(same(o, d, &hits)) << "seed " << seed << " scene " << scene << " ray " << k;
        }
    }
    EXPECT_GT(hits, rays / 3) << "most rays should meet a surface";
}

// Edges of the walk, each a small scene and a few rays.
TEST(QvrAimGrid, EdgesOfTheWalkGiveTheSameAnswer)
{
    params(1.0f, 0.0f);
    const float f = 772.5625f;
    struct edge_case {
        const char* what;
        std::vector<std::vector<corner>> polys;   // the second of two polygons may take the doubled camera
        std::vector<std::array<float, 6>> rays;   // origin, direction
    };
    // Tangent 1/64 is a cell line of the grid; pixel 320 + f/64 lies on it.
    const float line = 320.0f + f / 64.0f;
    const std::vector<edge_case> cases = {
        {"a shared edge hit from the eye", {{{300, 200, 12000}, {340, 200, 12000}, {340, 280, 12000}},
                                             {{300, 200, 12000}, {340, 280, 12000}, {300, 280, 12000}}},
         {{0, 0, 0, 0, 0, -1}, {0, 0, 0, 20.0f / f, -40.0f / f, -1}}},
        {"the same surface twice", {{{300, 200, 9000}, {340, 200, 9000}, {340, 280, 9000}},
                                     {{300, 200, 9000}, {340, 200, 9000}, {340, 280, 9000}}},
         {{0, 0, 0, 15.0f / f, 10.0f / f, -1}, {0.1f, -0.2f, 0.0f, -0.08f, 0.2f, -1}}},
        // Through a camera of twice the focal length the same pixels from the
        // centre twice as far give bit-equal points: equal distances, and the
        // first surface's camera places the hit.
        {"the same surface under two cameras", {{{330, 250, 9000}, {350, 250, 9000}, {350, 290, 9000}},
                                                {{340, 260, 9000}, {380, 260, 9000}, {380, 340, 9000}}},
         {{0, 0, 0, 0.028f, -0.03f, -1}, {0.05f, -0.1f, 0.0f, -0.02f, 0.07f, -1}}},
        {"along a cell line", {{{line - 30, 100, 12000}, {line + 30, 100, 30000}, {line, 400, 20000}}},
         {{0, 0, 0, 1.0f / 64.0f, 0.05f, -1}, {0.2f, 0.3f, 0.0f, 1.0f / 64.0f - 0.2f, -0.25f, -1}}},
        {"through a cell corner", {{{line - 2, 240 - f / 64 - 2, 6000}, {line + 2, 240 - f / 64, 6000},
                                    {line, 240 - f / 64 + 2, 6000}}},
         {{0, 0, 0, 1.0f / 64.0f, 1.0f / 64.0f, -1}, {0, 0, -0.3f, 1.0f / 64.0f, 1.0f / 64.0f, -1}}},
        {"next to the eye plane", {{{0, 0, 1}, {640, 0, 1}, {640, 480, 2}, {0, 480, 1}}},
         {{0, 0, 0.5f, 0, 0, -1}, {0.3f, 0.1f, 0.2f, -0.1f, 0, -1}}},
        {"outside the grid's range", {{{-3000, -100, 12000}, {-2000, -100, 12000}, {-2500, 600, 12000}}},
         {{0, 0, 0, -3.0f, 0, -1}, {1.0f, 0, 0, -4.0f, 0.1f, -1}}},
        {"a wall seen edge-on", {{{-200, 0, 2000}, {1000, 0, 90000}, {1000, 480, 90000}, {-200, 480, 2000}}},
         {{0, 0, 0, 0.999f, 0.01f, -1}, {-0.1f, 0, 0, 1.0f, 0, -1.0f}, {0.5f, 0, -0.5f, 1.0f, 0.0f, -0.999f}}},
        {"a ray along the view axis backwards", {{{0, 0, 12000}, {640, 0, 12000}, {640, 480, 12000}}},
         {{0, 0, -3.0f, 0, 0, 1}, {0.1f, 0.1f, -3.0f, 0.01f, 0.0f, 1}}},
        {"a ray across the eye plane", {{{100, 100, 24000}, {540, 100, 24000}, {320, 400, 24000}}},
         {{0.5f, 0.0f, 0.5f, -0.3f, 0.0f, -1.0f}, {-2.0f, 0.0f, 0.01f, 1.0f, 0.0f, 0.0f}}},
    };
    for (const edge_case& c : cases) {
        qvr_scene_begin();
        const bool two_cameras = std::strstr(c.what, "two cameras") != nullptr;
        for (size_t k = 0; k < c.polys.size(); ++k) {
            const float focal = two_cameras ? (k ? 1000.0f : 500.0f) : f;
            const eng_quad q = poly(focal, 320.0f, 240.0f, c.polys[k]);
            qvr_scene_quad(&q);
        }
        if (two_cameras) {
            ASSERT_EQ(qvr_triangle_count(), 2);
            ASSERT_EQ(std::memcmp(qvr_triangles()[0].v, qvr_triangles()[1].v, sizeof qvr_triangles()[0].v), 0);
        }
        for (const auto& ray : c.rays)
            EXPECT_TRUE(same(&ray[0], &ray[3], nullptr)) << c.what;
    }
}

// A hand's position in world space for a ray: inside the grid's pyramid in
// front of the eye, beside it (outside the pyramid), or behind the eye plane.
void hand_origin(rng_scene& r, int32_t kind, float o[3])
{
    const float dist = qvr_view_distance;
    switch (kind % 3) {
    case 0: o[0] = r.uni(-0.15f, 0.15f), o[1] = r.uni(-0.15f, 0.15f), o[2] = -dist - r.uni(0.3f, 0.6f); break;
    case 1: o[0] = r.uni(0.25f, 0.5f) * (r.pick(0, 1) ? 1.0f : -1.0f), o[1] = r.uni(-0.45f, -0.2f),
            o[2] = -dist - r.uni(0.0f, 0.2f); break;
    default: o[0] = r.uni(-0.3f, 0.3f), o[1] = r.uni(-0.4f, 0.0f), o[2] = -dist + r.uni(0.02f, 0.3f);
    }
}

// Points of a stored triangle in world space, where a ray aims: a corner (the
// polygon's nearest or farthest depth is at a corner), an edge's middle, the
// centre, or just outside an edge.
void triangle_point(rng_scene& r, const qvr_triangle& tr, float out[3])
{
    float w[3];
    switch (r.pick(0, 3)) {
    case 0: w[0] = w[1] = w[2] = 0.0f, w[r.pick(0, 2)] = 1.0f; break;
    case 1: w[0] = w[1] = w[2] = 0.5f, w[r.pick(0, 2)] = 0.0f; break;
    case 2: w[0] = w[1] = w[2] = 1.0f / 3.0f; break;
    default: w[0] = -0.01f, w[1] = 0.505f, w[2] = 0.505f;
    }
    const float s = qvr_world_scale, dist = qvr_view_distance;
    for (int32_t a = 0; a < 3; ++a) {
        const float c = w[0] * tr.v[0][a] + w[1] * tr.v[1][a] + w[2] * tr.v[2][a];
        out[a] = a == 2 ? s * c - dist : s * c;
    }
}

// Rays from a hand through scenes of many layers at random depths, where
// inside most cells the ray's depths meet few of the polygons binned there:
// tiny and small polygons, large ones steeply tilted in depth, a part of the
// screen left empty so that some rays hit nothing.
TEST(QvrAimGrid, HandRaysThroughManyLayersGiveTheSameAnswer)
{
    const uint32_t seed = 977;
    rng_scene r(seed);
    int32_t hits = 0, rays = 0;
    for (int32_t scene = 0; scene < 8; ++scene) {
        params(scene % 2 ? r.uni(0.25f, 4.0f) : 1.0f, scene % 4 >= 2 ? r.uni(0.0f, 1.0f) : 0.0f);
        qvr_scene_begin();
        const int32_t n = r.pick(1500, 4000);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t kind = r.pick(0, 9);
            const float size = kind < 4 ? r.uni(0.2f, 3.0f) : kind < 9 ? r.uni(3.0f, 20.0f) : r.uni(100.0f, 500.0f);
            // The left quarter of the screen stays empty.
            const float x = r.uni(160.0f + size, 700.0f + size), y = r.uni(-40.0f, 520.0f);
            const int32_t z = r.pick(2000, 100000), tilt = kind == 9 ? 60000 : r.pick(0, 3000);
            std::vector<corner> v;
            const int32_t count = r.pick(3, 8);
            for (int32_t k = 0; k < count; ++k) {
                const float a = 6.2831853f * float(k) / float(count);
                v.push_back({x + size * std::cos(a), y + size * std::sin(a),
                             std::max(1500, z + int32_t(float(tilt) * std::cos(a + 1.0f)))});
            }
            const eng_quad q = poly(772.5625f, 320.0f, 240.0f, v);
            qvr_scene_quad(&q);
        }
        const int32_t stored = qvr_triangle_count();
        const qvr_triangle* t = qvr_triangles();
        for (int32_t k = 0; k < 400; ++k, ++rays) {
            float o[3], d[3];
            hand_origin(r, k, o);
            if (k % 4 < 3) {
                float at[3];
                triangle_point(r, t[r.pick(0, stored - 1)], at);
                for (int32_t a = 0; a < 3; ++a)
                    d[a] = at[a] - o[a];
            } else {
                // Half of them into the empty part.
                d[0] = k % 8 == 3 ? r.uni(-0.2f, 0.6f) : r.uni(-0.9f, -0.4f), d[1] = r.uni(-0.5f, 0.5f), d[2] = -1.0f;
            }
            ASSERT_TRUE(same(o, d, &hits)) << "seed " << seed << " scene " << scene << " ray " << k;
        }
    }
    EXPECT_GT(hits, rays / 2) << "most rays should meet a surface";
    EXPECT_LT(hits, rays - rays / 20) << "some rays should meet nothing";
}

// Polygons whose corners lie on the grid's cell lines (with focal 512 a cell
// is 8 pixels wide), each at its own depths, hit from hands at the corners and
// along the edges: where the ray meets a polygon at the border between two
// cells, at the polygon's nearest or farthest depth.
TEST(QvrAimGrid, HandRaysAtCornersOnCellLinesGiveTheSameAnswer)
{
    const uint32_t seed = 31;
    rng_scene r(seed);
    params(1.0f, 0.0f);
    qvr_scene_begin();
    for (int32_t i = 0; i < 1500; ++i) {
        const float x = 320.0f + 8.0f * float(r.pick(-30, 30)), y = 240.0f + 8.0f * float(r.pick(-25, 25));
        const float w = 8.0f * float(r.pick(1, 3)), h = 8.0f * float(r.pick(1, 3));
        const int32_t z = r.pick(3000, 60000);
        auto depth = [&]() { return z + r.pick(0, 1) * r.pick(-2000, 2000); };
        const eng_quad q = r.pick(0, 1) ? poly(512.0f, 320.0f, 240.0f, {{x, y, depth()}, {x + w, y, depth()},
                                                                        {x + w, y + h, depth()}, {x, y + h, depth()}})
                                        : poly(512.0f, 320.0f, 240.0f, {{x, y, depth()}, {x + w, y, depth()},
                                                                        {x, y + h, depth()}});
        qvr_scene_quad(&q);
    }
    const int32_t stored = qvr_triangle_count();
    const qvr_triangle* t = qvr_triangles();
    int32_t hits = 0;
    for (int32_t k = 0; k < 3000; ++k) {
        float o[3], d[3], at[3];
        hand_origin(r, k, o);
        const qvr_triangle& tr = t[r.pick(0, stored - 1)];
        const int32_t c = r.pick(0, 2), c2 = (c + 1) % 3;
        const float f = k % 2 ? 0.0f : r.uni(0.0f, 1.0f);
        for (int32_t a = 0; a < 3; ++a) {
            at[a] = tr.v[c][a] + f * (tr.v[c2][a] - tr.v[c][a]);
            d[a] = at[a] - o[a];
        }
        ASSERT_TRUE(same(o, d, &hits)) << "seed " << seed << " ray " << k;
    }
    EXPECT_GT(hits, 1500);
}

// Hand-made rays from hands, each aimed at a point of a stored triangle (by
// its weights on the corners) or, with no triangle, at a pixel and depth of the
// scene's camera (772.5625, 320, 240); and whether it must meet a surface.
TEST(QvrAimGrid, HandRaysAtHandMadeScenesGiveTheSameAnswer)
{
    params(1.0f, 0.0f);
    const float f = 772.5625f;
    struct hand_case {
        const char* what;
        std::vector<std::vector<corner>> polys;
        int32_t tri;                   // the triangle aimed at, or -1
        std::array<float, 3> target;   // its corners' weights, or px, py, z
        bool meets;
    };
    const float line = 320.0f + f / 64.0f;   // a cell line
    const float third = 1.0f / 3.0f, corner_w[3] = {0.998f, 0.001f, 0.001f};
    const std::vector<corner> floor = {{-200, 470, 2000}, {840, 470, 2000}, {700, 250, 200000}, {-60, 250, 200000}};
    const std::vector<corner> tiny = {{400, 300, 12000}, {402, 300, 12000}, {400, 302, 12000}};
    const std::vector<hand_case> cases = {
        {"a tiny triangle", {tiny}, 0, {third, third, third}, true},
        {"a tiny triangle behind a small one off the ray",
         {tiny, {{380, 290, 3000}, {390, 290, 3000}, {380, 299, 3000}}}, 0, {third, third, third}, true},
        {"a floor from near to far, hit far away", {floor}, 1, {0.02f, 0.49f, 0.49f}, true},
        {"a floor from near to far, hit near", {floor}, 0, {0.4f, 0.58f, 0.02f}, true},
        {"between two layers onto nothing", {{{100, 100, 5000}, {200, 100, 5000}, {100, 200, 5000}},
                                             {{400, 300, 30000}, {500, 300, 30000}, {400, 400, 30000}}},
         -1, {300, 250, 12000}, false},
        {"a corner on a cell line at its nearest depth",
         {{{line, 200, 5000}, {line + 30, 200, 9000}, {line + 30, 230, 9000}},
          {{line, 200, 5000}, {line - 30, 230, 9000}, {line - 30, 200, 9000}}},
         0, {corner_w[0], corner_w[1], corner_w[2]}, true},
        {"a corner on a cell line at its farthest depth",
         {{{line, 200, 9000}, {line + 30, 200, 5000}, {line + 30, 230, 5000}}}, 0,
         {corner_w[0], corner_w[1], corner_w[2]}, true},
        {"the screen's corner", {{{-100, -100, 40000}, {740, -100, 40000}, {740, 580, 40000}, {-100, 580, 40000}}}, -1,
         {1, 479, 40000}, true},
    };
    const float hands[][3] = {{0.2f, -0.3f, -0.2f}, {-0.25f, -0.35f, -0.05f}, {0.05f, -0.1f, -0.45f},
                              {0.3f, -0.2f, 0.15f}, {0.0f, 0.0f, 0.0f}};
    for (const hand_case& c : cases) {
        qvr_scene_begin();
        for (const auto& p : c.polys) {
            const eng_quad q = poly(f, 320.0f, 240.0f, p);
            qvr_scene_quad(&q);
        }
        float at[3];
        if (c.tri >= 0) {
            const qvr_triangle& tr = qvr_triangles()[c.tri];
            for (int32_t a = 0; a < 3; ++a)
                at[a] = c.target[0] * tr.v[0][a] + c.target[1] * tr.v[1][a] + c.target[2] * tr.v[2][a];
        } else {
            const float e = c.target[2] / 12000.0f;
            at[0] = e * (c.target[0] - 320.0f) / f, at[1] = e * (240.0f - c.target[1]) / f, at[2] = -e;
        }
        for (const auto& o : hands) {
            const float d[3] = {at[0] - o[0], at[1] - o[1], at[2] - o[2]};
            int32_t hits = 0;
            EXPECT_TRUE(same(o, d, &hits)) << c.what;
            EXPECT_EQ(hits, c.meets ? 1 : 0) << c.what << " from (" << o[0] << ", " << o[1] << ", " << o[2] << ")";
        }
    }
}

// Equal distances to two triangles that the walk meets in the other order
// than the store holds them: the earlier triangle gives the answer, as when
// it is alone. The later surface is the earlier one scaled by a power of two
// about its corner at the camera's centre and recorded under a camera of twice
// the focal length, so that its distance is the earlier one's bit for bit
// while its camera places the hit elsewhere on the screen.
TEST(QvrAimGrid, EqualDistancesKeepTheEarlierTriangle)
{
    params(1.0f, 0.0f);
    struct tie_case {
        const char* what;
        int32_t later;   // copies of the surface under the second camera
        float scale;     // their size against the first
        float w, h;      // the first surface's legs in pixels
    };
    const tie_case cases[] = {
        // A cell's list holds 15 runs a block, newest block first.
        {"the later one in a newer block of the cell", 15, 1.0f, 12.0f, 10.0f},
        // The first within 2 x 2 cells (its corner on a cell line), the later
        // over more than six.
        {"the later one at the coarse level", 1, 8.0f, 5.0f, 4.0f},
        {"the later one outside the grid's range", 1, 8.0f, 80.0f, 70.0f},
    };
    const float f = 500.0f;
    for (const tie_case& c : cases) {
        auto surface = [&](float focal, float k) {
            const float m = k * focal / f;
            return poly(focal, 320.0f, 240.0f,
                        {{320, 240, 9000}, {320 + m * c.w, 240, 9000}, {320, 240 + m * c.h, 9000}});
        };
        const eng_quad first = surface(f, 1.0f), later = surface(2.0f * f, c.scale);
        // Inside the first surface, away from the centre so that the cameras differ.
        const float e = 9000.0f / 12000.0f;
        const float at[3] = {e * 0.3f * c.w / f, -e * 0.4f * c.h / f, -e};
        const float hands[][3] = {{0, 0, 0}, {0.2f, -0.3f, -0.2f}, {-0.25f, -0.35f, 0.05f}};
        for (const auto& o : hands) {
            const float d[3] = {at[0] - o[0], at[1] - o[1], at[2] - o[2]};
            qvr_scene_begin();
            qvr_scene_quad(&first);
            const aim_out alone = run(false, o, d);
            ASSERT_TRUE(alone.ok) << c.what;
            for (int32_t k = 0; k < c.later; ++k)
                qvr_scene_quad(&later);
            if (c.scale == 1.0f) {
                ASSERT_EQ(std::memcmp(qvr_triangles()[0].v, qvr_triangles()[1].v, sizeof qvr_triangles()[0].v), 0);
            }
            for (bool grid : {true, false}) {
                const aim_out r = run(grid, o, d);
                EXPECT_TRUE(r.ok == alone.ok && r.nx == alone.nx && r.ny == alone.ny &&
                            std::memcmp(r.hit, alone.hit, sizeof r.hit) == 0)
                    << c.what << (grid ? ", grid" : ", every triangle") << " from (" << o[0] << ", " << o[1] << ", "
                    << o[2] << "): " << r.nx << " " << r.ny << ", alone " << alone.nx << " " << alone.ny;
            }
        }
    }
}

// Rays that keep one depth, a step of float behind a polygon's farthest
// corner or in front of its nearest, passing that corner: the ray's depths
// lie just outside the polygon's, yet the test of the triangle, rounding,
// takes some of them as hits. At depths whose inverse sits on a boundary of
// the walk's depth keys (12000 / z a power of two, or 2^k (1 + j / 128) as for
// 10240), the ray behind falls in the key below the polygon's; where it sits
// a step below one (12288, 12800), the ray in front falls in the key above.
TEST(QvrAimGrid, RaysJustBeyondAPolygonsDepthGiveTheSameAnswer)
{
    const uint32_t seed = 2718;
    rng_scene r(seed);
    params(1.0f, 0.0f);
    const int32_t behind[] = {3000, 6000, 12000, 24000, 48000, 7680, 10240, 20480};
    const int32_t in_front[] = {3072, 6144, 6400, 12288, 12800, 24576, 25600};
    const float f = 512.0f;
    int32_t hits[2] = {0, 0};
    const int32_t rays = 4000;
    for (int32_t k = 0; k < rays; ++k) {
        const bool far = k % 2 == 0;
        const int32_t z = far ? behind[r.pick(0, int32_t(std::size(behind)) - 1)]
                              : in_front[r.pick(0, int32_t(std::size(in_front)) - 1)];
        const float x = r.uni(-100.0f, 740.0f), y = r.uni(-100.0f, 580.0f);
        auto other = [&]() { return far ? z - r.pick(50, z / 2) : z + r.pick(50, z); };
        const eng_quad q = poly(f, 320.0f, 240.0f,
                                {{x, y, z},
                                 {x + r.uni(2.0f, 40.0f), y + r.uni(-30.0f, 30.0f), other()},
                                 {x + r.uni(-30.0f, 30.0f), y + r.uni(5.0f, 40.0f), other()}});
        qvr_scene_begin();
        qvr_scene_quad(&q);
        ASSERT_EQ(qvr_triangle_count(), 1);
        const float* c = qvr_triangles()[0].v[0];
        const float a = r.uni(0.0f, 6.2831853f), len = r.uni(0.05f, 0.6f);
        const float o[3] = {c[0] + len * std::cos(a), c[1] + len * std::sin(a),
                            std::nextafter(c[2], far ? -INFINITY : INFINITY)};
        const float d[3] = {c[0] - o[0], c[1] - o[1], 0.0f};
        ASSERT_TRUE(same(o, d, &hits[far])) << "seed " << seed << " ray " << k << " depth " << z;
    }
    // The triangle test takes some fifty of the two thousand on either side.
    EXPECT_GT(hits[1], 20);
    EXPECT_GT(hits[0], 20);
}

// Rays from a hand just behind the eye plane that pass a hair beside the eye:
// their path on the grid starts a fraction of a millimetre in front of the
// eye (an inverse depth in the thousands) and crosses the grid towards its
// vanishing point, and they meet far large surfaces on the lines between
// coarse cells. Where the path leaves a coarse cell is found once for the
// coarse cell and once by the fine steps, which differ by a rounding; at
// these inverse depths that is more than the depth keys' margin.
TEST(QvrAimGrid, RaysFromBesideTheEyeAtFarCoarseCellLinesGiveTheSameAnswer)
{
    const uint32_t seed = 1618;
    rng_scene r(seed);
    params(1.0f, 0.0f);
    const int32_t depths[] = {60000, 120000, 240000, 480000, 1000000};
    int32_t hits = 0, rays = 0;
    for (int32_t scene = 0; scene < 60; ++scene) {
        qvr_scene_begin();
        for (int32_t n = r.pick(1, 3); n > 0; --n) {
            const int32_t z = depths[r.pick(0, int32_t(std::size(depths)) - 1)];
            const float half = r.uni(120.0f, 300.0f);
            const eng_quad q = poly(772.5625f, 320.0f, 240.0f,
                                    {{320 - half, 240 - half, z}, {320 + half, 240 - half, z},
                                     {320 + half, 240 + half, z}, {320 - half, 240 + half, z}});
            qvr_scene_quad(&q);
        }
        for (int32_t k = 0; k < 300; ++k, ++rays) {
            // A point of a surface on a coarse cell line (tangent a multiple of
            // 1/16), in x or in y.
            const float e = -qvr_triangles()[r.pick(0, qvr_triangle_count() - 1)].v[0][2];
            float tx = 0.0625f * float(r.pick(-2, 2)), ty = r.uni(-0.1f, 0.1f);
            if (r.pick(0, 1)) std::swap(tx, ty);
            const float at[3] = {e * tx, e * ty, -e};
            // The path's start, 0.02 along the ray from the hand, inside the
            // grid's range at depth ea.
            const float ea = r.uni(4e-5f, 1e-3f);
            const float start[3] = {r.uni(-0.9f, 0.9f) * ea, r.uni(-0.9f, 0.9f) * ea, -ea};
            float d[3];
            for (int32_t a = 0; a < 3; ++a)
                d[a] = at[a] - start[a];
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            float o[3];
            for (int32_t a = 0; a < 3; ++a) {
                d[a] /= len;
                o[a] = start[a] - 0.0199f * d[a];
            }
            ASSERT_TRUE(same(o, d, &hits)) << "seed " << seed << " scene " << scene << " ray " << k;
        }
    }
    EXPECT_EQ(hits, rays);
}

// Layers filling the grid's whole range fill the link pool (at 1,024 coarse
// cells each); the walk hands the ray to the test of every triangle.
TEST(QvrAimGrid, AFullLinkPoolGivesTheSameAnswer)
{
    params(1.0f, 0.0f);
    qvr_scene_begin();
    const float f = 772.5625f, reach = 0.97f * f;
    for (int32_t i = 0; i < 400; ++i) {
        const int32_t z = 90000 - 200 * i;
        const eng_quad q = poly(f, 320.0f, 240.0f,
                                {{320 - reach, 240 - reach, z}, {320 + reach, 240 - reach, z},
                                 {320 + reach, 240 + reach, z}, {320 - reach, 240 + reach, z}});
        qvr_scene_quad(&q);
    }
    const float rays[][6] = {{0.1f, -0.2f, 0.0f, -0.05f, 0.2f, -1.0f}, {0, 0, 0, 0.3f, -0.2f, -1.0f},
                             {0.2f, -0.3f, -0.2f, -0.6f, 0.5f, -1.0f}};
    for (const auto& r : rays)
        EXPECT_TRUE(same(&r[0], &r[3], nullptr));
}

}
