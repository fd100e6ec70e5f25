// Scene mapping in metres and aiming, checked numerically against the board's
// projection px = cx + f X / Z and against brute-force ray casts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "board/platform/plat.h"
#include "file_fixture.h"
#include "fresh_process.h"
#include "render/qvr_scene.h"

namespace {

// Focal length and projection centre in pixels. A pixel's offset from the centre divided by f is
// the tangent of its viewing angle, which is how the tests below build their rays.
struct cam {
    float f, cx, cy;
};
// A corner as a pixel and a board depth; 12000 depth units make one metre, so z = 24000 lies 2 m
// away.
struct pix {
    float px, py;
    int32_t z;
};

// A prepared polygon whose clipped vertices sit at the given pixels (in
// sixteenths, as the polygon step stores them).
eng_quad polygon(cam c, const std::vector<pix>& v, int32_t object = 1, int32_t order = 0)
{
    eng_quad q{};
    q.focal = c.f;
    q.cx = c.cx;
    q.cy = c.cy;
    // The vertex list is copied without a bounds check, so it must fit q.clip; the longest list
    // passed in these tests has six corners. Tests of bad counts overwrite q.count afterwards
    // instead.
    q.count = int32_t(v.size());
    q.object = object;
    q.order = order;
    for (size_t i = 0; i < v.size(); ++i) {
        // Rounds to the nearest sixteenth of a pixel, so an arbitrary position can move by up to
        // 1/32 pixel; 13.0625 becomes exactly 209.
        q.clip[i].sx = int32_t(std::lround(v[i].px * 16.0f));
        q.clip[i].sy = int32_t(std::lround(v[i].py * 16.0f));
        q.clip[i].z = v[i].z;
        q.clip[i].valid = 1;
    }
    return q;
}

// Two triangles covering the box at one depth.
eng_quad rect(cam c, float x0, float y0, float x1, float y1, int32_t z)
{
    // The corners must run round the outline: the polygon is split as a fan, n corners giving n -
    // 2 triangles, and a crossed order would not cover the box.
    return polygon(c, {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}});
}

// Round numbers for hand calculation: a pixel 50 to the right of the centre has tangent 50 / 500 =
// 0.1.
constexpr cam MAIN = {500.0f, 320.0f, 240.0f};

struct scene_params {
    float s, d;
};

// These settings are globals that outlive a test, so each test sets them before it places or aims
// at anything. Leaving out flat also switches the flat view off again.
void set_params(float s, float d, int32_t flat = 0)
{
    qvr_world_scale = s;
    qvr_view_distance = d;
    qvr_flat_view = flat;
}

// A new frame holding one surface that fills the screen at depth z.
eng_quad wall_frame(int32_t z)
{
    qvr_scene_begin();
    // The wall reaches 10 pixels past the 640 x 480 screen on each side, so that no ray through a
    // screen pixel runs along its outer edge.
    eng_quad wall = rect(MAIN, -10, -10, 650, 490, z);
    qvr_scene_quad(&wall);
    return wall;
}

// The defaults give a sprite that qualifies for a depth: tiles 9368 to 9373 with key 0 do, as
// OnlyImpactTilesWithKeyZeroGetADepth checks.
eng_sprite_item impact(int32_t x, int32_t y, int32_t w, int32_t h, int32_t tile = 9368, uint32_t key = 0)
{
    return eng_sprite_item{key, x, y, w, h, 0, 0, tile};
}

// Places random pixels at random depths, then undoes scale, distance and projection by hand and
// expects the starting values back. A mistake in any one of these steps shows up as a shifted
// pixel or depth.
TEST(QvrScene, VertexReprojectsToItsPixelAndDepth)
{
    const uint32_t seed = 12345;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-200.0f, 840.0f), focal(100.0f, 5000.0f), off(-60.0f, 60.0f);
    // Depths run from a single unit to 2097152, about 175 m.
    std::uniform_int_distribution<int32_t> depth(1, 1 << 21);
    const scene_params params[] = {{1.0f, 0.0f}, {0.25f, 0.0f}, {4.0f, 1.0f}, {2.0f, 0.4f}};
    for (const scene_params& p : params) {
        set_params(p.s, p.d);
        for (int32_t i = 0; i < 2000; ++i) {
            const cam c = {focal(rng), 320.0f + off(rng), 240.0f + off(rng)};
            // The corners are placeholders; the point under test is handed to qvr_vertex
            // separately, and the polygon supplies the camera.
            eng_quad q = polygon(c, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
            const float px = pos(rng), py = pos(rng) * 0.75f;
            const int32_t z = depth(rng);
            float w[4];
            qvr_vertex(&q, px, py, float(z), w);
            // A fourth component of 1 marks a point placed in space; flat points carry 0 there, as
            // the next test shows.
            ASSERT_EQ(w[3], 1.0f);
            // Undo the player's options, then the board's projection.
            const float sx = w[0] / p.s, sy = w[1] / p.s, sz = (w[2] + p.d) / p.s;
            const float e = float(z) / 12000.0f;
            // The scene looks along negative z, hence the sign. The tolerance is relative because
            // float rounding grows with the depth.
            EXPECT_NEAR(-sz, e, e * 2e-6f) << "seed " << seed;
            EXPECT_NEAR(c.cx + c.f * sx / -sz, px, 1e-3f) << "seed " << seed << " case " << i;
            // Minus here and plus for x: screen y grows downwards while world y grows upwards.
            EXPECT_NEAR(c.cy - c.f * sy / -sz, py, 1e-3f) << "seed " << seed << " case " << i;
        }
    }

    // The stereo disparity of an eye pair 64 mm apart shrinks with the
    // distance the options place the point at.
    set_params(2.0f, 0.4f);
    eng_quad q = polygon(MAIN, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
    float w[4];
    qvr_vertex(&q, 400.0f, 200.0f, 24000.0f, w);
    const float F = 800.0f;
    // The left eye sits at x = -0.032 and the right one at +0.032, so the point's offset from each
    // eye is w[0] plus or minus 0.032.
    const float left = F * (w[0] + 0.032f) / -w[2], right = F * (w[0] - 0.032f) / -w[2];
    // Depth 24000 is 2 m; scaled by 2 and pushed back by 0.4 it is 4.4 m away, which gives 0.064 *
    // 800 / 4.4, about 11.6 pixels.
    EXPECT_NEAR(left - right, 2.0f * 0.032f * F / (2.0f * 2.0f + 0.4f), 1e-3f);
}

TEST(QvrScene, WorkedExampleAndFlatPoints)
{
    const cam c = {772.5625f, 320.0f, 240.0f};
    eng_quad q = polygon(c, {{320, 240, 12000}, {330, 240, 12000}, {320, 250, 12000}});
    set_params(1.0f, 0.0f);
    qvr_scene_begin();
    qvr_scene_quad(&q);
    ASSERT_EQ(qvr_triangle_count(), 1);
    // The first corner is the camera's centre pixel at 12000 units, so it must land exactly on the
    // view axis at 1 m. EXPECT_EQ compares by value, so a negative zero would pass for x and y.
    const float* v0 = qvr_triangles()[0].v[0];
    EXPECT_EQ(v0[0], 0.0f);
    EXPECT_EQ(v0[1], 0.0f);
    EXPECT_EQ(v0[2], -1.0f);

    float w[4];
    set_params(2.0f, 0.4f);
    qvr_vertex(&q, 320.0f, 240.0f, 12000.0f, w);
    // 1 m scaled by 2, then moved 0.4 m away: -(2 * 1 + 0.4).
    EXPECT_FLOAT_EQ(w[2], -2.4f);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[3], 1.0f);

    // Anything without a usable camera or depth stays a flat point.
    struct {
        const char* what;
        float focal, depth;
        int32_t flat;
    } const flat_cases[] = {
        {"flat view", 500.0f, 12000.0f, 1},       {"zero depth", 500.0f, 0.0f, 0},
        {"negative depth", 500.0f, -5.0f, 0},     {"nan depth", 500.0f, std::nanf(""), 0},
        {"infinite depth", 500.0f, INFINITY, 0},  {"zero focal", 0.0f, 12000.0f, 0},
        {"nan focal", std::nanf(""), 12000.0f, 0},
    };
    for (const auto& fc : flat_cases) {
        set_params(1.0f, 0.0f, fc.flat);
        // Works on a copy, so that a bad focal length does not carry over into the next case.
        eng_quad b = q;
        b.focal = fc.focal;
        qvr_vertex(&b, 17.0f, 33.0f, fc.depth, w);
        // A flat point returns its pixel unchanged in the first two components, with zeros for
        // depth and for the fourth component.
        EXPECT_EQ(w[0], 17.0f) << fc.what;
        EXPECT_EQ(w[1], 33.0f) << fc.what;
        EXPECT_EQ(w[2], 0.0f) << fc.what;
        EXPECT_EQ(w[3], 0.0f) << fc.what;
    }
}

TEST(QvrScene, UnusablePolygonsLeaveNoTrace)
{
    // A separate process starts the frame count afresh, so the frame begun below is number 1, and
    // keeps the environment variable and working directory from reaching other tests.
    in_fresh_process([] {
        plat_setenv("QFVR_GEOMETRY_CAPTURE_FRAME", "1");
        fx::scratch dir;
        ASSERT_EQ(plat_chdir(dir.path().c_str()), 0);
        set_params(1.0f, 0.0f);
        qvr_scene_begin();
        eng_quad none = rect(MAIN, 0, 0, 100, 100, 12000);
        none.count = 0;
        eng_quad zero_focal = rect({0.0f, 320.0f, 240.0f}, 0, 0, 100, 100, 12000);
        eng_quad nan_centre = rect({500.0f, std::nanf(""), 240.0f}, 0, 0, 100, 100, 12000);
        eng_quad eleven = rect(MAIN, 0, 0, 100, 100, 12000);
        // Just four corners are filled in and they are good ones, so the count has to reject the
        // polygon. Were its corners processed anyway, the capture below would hold extra rows.
        eleven.count = 11;
        for (const eng_quad* q : {&none, &zero_focal, &nan_centre, &eleven})
            qvr_scene_quad(q);
        // A vertex behind the eye abandons the polygon after its earlier lines.
        eng_quad behind = polygon(MAIN, {{10, 10, 12000}, {20, 10, 0}, {10, 20, 12000}});
        qvr_scene_quad(&behind);
        qvr_sprites_prepare(nullptr, 0);
        EXPECT_EQ(qvr_camera_count(), 0);
        EXPECT_EQ(qvr_triangle_count(), 0);
        const std::vector<uint8_t> csv = dir.read("geometry.csv");
        const std::string text(csv.begin(), csv.end());
        // The one row is the first corner of `behind`: x = (10 - 320) / 500 = -0.62, y = (240 -
        // 10) / 500 = 0.46, z = -1. Its second corner has depth 0 and ends the polygon there, so
        // the valid third corner writes nothing.
        EXPECT_EQ(text, "object,order,vertex,x,y,z,focal,cx,cy,sx,sy,depth\n"
                        "1,0,0,-0.620000005,0.460000008,-1,500,320,240,10,10,12000\n");
    });
}

TEST(QvrScene, MainCameraIsTheHeaviestFirstAdded)
{
    set_params(1.0f, 0.0f);
    const cam a = {600.0f, 320.0f, 240.0f}, b = {700.0f, 320.0f, 240.0f}, c = {800.0f, 300.0f, 200.0f};
    qvr_scene_begin();
    // Five quads of b then five of a: ten fan triangles each, b first.
    for (int32_t i = 0; i < 5; ++i) {
        eng_quad q = rect(b, 10, 10, 50, 50, 12000);
        qvr_scene_quad(&q);
    }
    for (int32_t i = 0; i < 5; ++i) {
        eng_quad q = rect(a, 10, 10, 50, 50, 12000);
        qvr_scene_quad(&q);
    }
    qvr_sprites_prepare(nullptr, 0);
    EXPECT_EQ(qvr_camera_count(), 2);
    // Both cameras weigh ten triangles; the tie goes to the one added first, not to the last or
    // the smaller focal length.
    EXPECT_EQ(qvr_main_camera().focal, 700.0f);

    // A hexagon weighs four triangles against a triangle's one.
    qvr_scene_begin();
    eng_quad tri = polygon(a, {{0, 0, 100}, {9, 0, 100}, {0, 9, 100}});
    // Camera a gets three polygons of one triangle, camera c one polygon of four. Counting
    // polygons would choose a; counting triangles chooses c although it came later.
    eng_quad hex = polygon(c, {{0, 0, 100}, {9, 0, 100}, {9, 9, 100}, {5, 12, 100}, {0, 9, 100}, {-1, 4, 100}});
    qvr_scene_quad(&tri);
    qvr_scene_quad(&tri);
    qvr_scene_quad(&tri);
    qvr_scene_quad(&hex);
    qvr_sprites_prepare(nullptr, 0);
    EXPECT_EQ(qvr_main_camera().focal, 800.0f);
    EXPECT_EQ(qvr_triangle_count(), 3 + 4);

    // A frame without cameras keeps the main camera.
    qvr_scene_begin();
    qvr_sprites_prepare(nullptr, 0);
    EXPECT_EQ(qvr_camera_count(), 0);
    EXPECT_EQ(qvr_main_camera().focal, 800.0f);
    float cx, cy, f;
    EXPECT_TRUE(qvr_flat_camera(&cx, &cy, &f));
    EXPECT_EQ(f, 800.0f);
    EXPECT_EQ(cx, 300.0f);
    EXPECT_EQ(cy, 200.0f);
    set_params(1.0f, 0.0f, 1);
    // In the flat view the call returns false but still fills in the default camera, 500 at (320,
    // 240), not the main camera kept from before.
    EXPECT_FALSE(qvr_flat_camera(&cx, &cy, &f));
    EXPECT_EQ(f, 500.0f);
    EXPECT_EQ(cx, 320.0f);
    EXPECT_EQ(cy, 240.0f);
}

TEST(QvrScene, CameraTableAndTriangleStoreLimits)
{
    set_params(1.0f, 0.0f);
    qvr_scene_begin();
    // Each camera differs only in focal length and weighs one triangle, which fills the camera
    // table with 64 equal entries.
    for (int32_t i = 0; i < 64; ++i) {
        eng_quad q = polygon({float(100 + i), 320.0f, 240.0f}, {{0, 0, 100}, {9, 0, 100}, {0, 9, 100}});
        qvr_scene_quad(&q);
    }
    // The 65th camera is heavy but gets no weight; its triangles are kept.
    for (int32_t i = 0; i < 10; ++i) {
        eng_quad q = rect({999.0f, 320.0f, 240.0f}, 0, 0, 9, 9, 100);
        qvr_scene_quad(&q);
    }
    qvr_sprites_prepare(nullptr, 0);
    EXPECT_EQ(qvr_camera_count(), 64);
    // Twenty triangles would make the 65th camera the main one if it had been given a weight.
    // Among the 64 equal ones the first added, with focal length 100, wins.
    EXPECT_EQ(qvr_main_camera().focal, 100.0f);
    EXPECT_EQ(qvr_triangle_count(), 64 + 20);

    qvr_scene_begin();
    eng_quad big = polygon(MAIN, {{0, 0, 100}, {9, 0, 100}, {9, 9, 100}, {5, 12, 100}, {0, 9, 100}, {-1, 4, 100}});
    // Four triangles each make 65540 offered in total; the store must stop at its limit and drop
    // the rest.
    for (int32_t i = 0; i < 16385; ++i)
        qvr_scene_quad(&big);
    EXPECT_EQ(qvr_triangle_count(), QVR_MAX_TRIANGLES);

    // The flat view weighs cameras but stores nothing.
    set_params(1.0f, 0.0f, 1);
    qvr_scene_begin();
    qvr_scene_quad(&big);
    EXPECT_EQ(qvr_camera_count(), 1);
    EXPECT_EQ(qvr_triangle_count(), 0);
}

TEST(QvrScene, RayTriangleThresholds)
{
    set_params(1.0f, 0.0f);
    // Points straight ahead along the view axis, despite its name. With z = -1 the distance
    // returned by a cast equals the depth in metres.
    const float down[3] = {0.0f, 0.0f, -1.0f};
    struct {
        const char* what;
        eng_quad q;
        float dir[3];
        bool hit;
    } const cases[] = {
        {"nearer than 0.02 m", polygon(MAIN, {{320, 240, 228}, {420, 240, 228}, {320, 340, 228}}), {0, 0, -1}, false},
        {"at 0.02 m exactly", polygon(MAIN, {{320, 240, 240}, {420, 240, 240}, {320, 340, 240}}), {0, 0, -1}, true},
        {"just beyond 0.02 m", polygon(MAIN, {{320, 240, 241}, {420, 240, 241}, {320, 340, 241}}), {0, 0, -1}, true},
        {"through a corner", polygon(MAIN, {{320, 240, 12000}, {420, 240, 12000}, {320, 340, 12000}}), {0, 0, -1}, true},
        {"along an edge, v = 0", polygon(MAIN, {{320, 240, 12000}, {420, 240, 12000}, {320, 340, 12000}}),
         {0.1f, 0.0f, -1.0f}, true},
        {"just outside", polygon(MAIN, {{321, 240, 12000}, {420, 240, 12000}, {321, 340, 12000}}), {0, 0, -1}, false},
        {"edge-on", polygon(MAIN, {{320, 200, 6000}, {320, 200, 18000}, {320, 280, 12000}}), {0, 0, -1}, false},
    };
    for (const auto& c : cases) {
        qvr_scene_begin();
        qvr_scene_quad(&c.q);
        // The triangle must be in the store, so that an expected miss comes from the ray test and
        // not from a polygon dropped earlier. This matters for the edge-on case, whose corners all
        // lie in the plane x = 0 that contains the ray.
        ASSERT_EQ(qvr_triangle_count(), 1) << c.what;
        const float t = qvr_cast_all(c.dir);
        EXPECT_EQ(t > 0.0f, c.hit) << c.what << " t " << t;
    }
    qvr_scene_begin();
    eng_quad q = polygon(MAIN, {{320, 240, 6000}, {420, 240, 6000}, {320, 340, 6000}});
    qvr_scene_quad(&q);
    // Depth 6000 is half a metre, and the ray passes exactly through the triangle's corner.
    EXPECT_FLOAT_EQ(qvr_cast_all(down), 0.5f);
}

// Aims from the origin and from a controller elsewhere at the world point of
// a pixel of a screen-filling surface.
TEST(QvrScene, AimInvertsThePlacementAcrossScaleAndDistance)
{
    const uint32_t seed = 777;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> px(5.0f, 635.0f), py(5.0f, 475.0f);
    const cam c = {772.5625f, 320.0f, 240.0f};
    for (float s : {0.25f, 1.0f, 4.0f}) {
        for (float d : {0.0f, 0.4f, 1.0f}) {
            set_params(s, d);
            qvr_scene_begin();
            eng_quad wall = rect(c, -10, -10, 650, 490, 30000);
            qvr_scene_quad(&wall);
            qvr_sprites_prepare(nullptr, 0);
            for (int32_t i = 0; i < 50; ++i) {
                const float x = px(rng), y = py(rng);
                float w[4];
                qvr_vertex(&wall, x, y, 30000.0f, w);
                // The options move the scene's eye to z = -d, so for d above 0 neither origin is
                // at it. The pixel must therefore come from projecting the hit point back through
                // the camera, not from the ray's direction.
                const float origins[2][3] = {{0, 0, 0}, {0.2f, -0.3f, 0.1f}};
                for (const auto& o : origins) {
                    // Left unnormalised: it runs from the origin to the target, so the surface is
                    // met at t = 1.
                    const float dir[3] = {w[0] - o[0], w[1] - o[1], w[2] - o[2]};
                    float nx = -1, ny = -1, hit[3] = {};
                    ASSERT_TRUE(qvr_aim(o, dir, &nx, &ny, hit)) << "seed " << seed << " s " << s << " d " << d;
                    // The tolerance is a fraction of the screen's width, about 0.013 pixels.
                    EXPECT_NEAR(nx, x / 640.0f, 2e-5f) << "seed " << seed << " s " << s << " d " << d;
                    EXPECT_NEAR(ny, y / 480.0f, 2e-5f) << "seed " << seed << " s " << s << " d " << d;
                    // Placed coordinates grow with the scale, so the permitted error grows along
                    // with them.
                    EXPECT_NEAR(hit[2], w[2], 1e-4f * s);
                    EXPECT_NEAR(hit[0], w[0], 1e-4f * s);
                }
            }
        }
    }
}

TEST(QvrScene, AimPrefersTheNearerSurfaceInEitherOrder)
{
    set_params(1.0f, 0.0f);
    const cam far_cam = {500.0f, 320.0f, 240.0f}, near_cam = {400.0f, 320.0f, 240.0f};
    const float o[3] = {0, 0, 0}, dir[3] = {0, 0, -1};
    for (int32_t order = 0; order < 2; ++order) {
        qvr_scene_begin();
        eng_quad far_q = rect(far_cam, 0, 0, 640, 480, 24000);
        // The near box covers pixels 200 to 440 under its own camera, tangents of -0.3 to 0.3, so
        // both the straight and the slanted ray below cross it.
        eng_quad near_q = rect(near_cam, 200, 200, 440, 280, 12000);
        qvr_scene_quad(order ? &near_q : &far_q);
        qvr_scene_quad(order ? &far_q : &near_q);
        float nx, ny, hit[3];
        ASSERT_TRUE(qvr_aim(o, dir, &nx, &ny, hit));
        EXPECT_FLOAT_EQ(hit[2], -1.0f) << "order " << order;
        // Off-centre, the hit is projected with the hit triangle's camera.
        const float slant[3] = {0.1f, 0.0f, -1.0f};
        ASSERT_TRUE(qvr_aim(o, slant, &nx, &ny, hit));
        // Tangent 0.1 gives pixel 360 under the near camera; the far one would give 370.
        EXPECT_FLOAT_EQ(nx * 640.0f, 320.0f + 400.0f * 0.1f) << "order " << order;
    }
}

TEST(QvrScene, AimFailuresAndTheFallbackPlane)
{
    // Start values no successful aim produces, so a later check can tell whether the call wrote
    // its outputs.
    float nx = -7, ny = -7, hit[3] = {9, 9, 9};
    const float o[3] = {0, 0, 0};
    // Flat view: the plane 2.5 m ahead with the flat camera.
    set_params(1.0f, 0.0f, 1);
    const float ahead[3] = {0, 0, -1}, back[3] = {0, 0, 1};
    ASSERT_TRUE(qvr_aim(o, ahead, &nx, &ny, hit));
    EXPECT_EQ(nx, 0.5f);
    EXPECT_EQ(ny, 0.5f);
    EXPECT_EQ(hit[2], -2.5f);
    // Facing away from the plane, or starting beyond it as in the next case, the ray never reaches
    // the plane and the aim fails.
    EXPECT_FALSE(qvr_aim(o, back, &nx, &ny, hit));
    const float behind_plane[3] = {0, 0, -3.0f};
    EXPECT_FALSE(qvr_aim(behind_plane, ahead, &nx, &ny, hit));

    // A miss falls back to the plane, projected with the main camera.
    set_params(1.0f, 0.0f);
    qvr_scene_begin();
    // The surface covers just the top left 20 pixels, out of the ray's way. Its focal length of
    // 600 differs from the flat camera's 500, so the result shows which camera projected the
    // point: pixel 380 rather than 370.
    eng_quad small = rect({600.0f, 320.0f, 240.0f}, 0, 0, 20, 20, 12000);
    qvr_scene_quad(&small);
    // Runs before the aim so that this frame's camera becomes the main one.
    qvr_sprites_prepare(nullptr, 0);
    const float right[3] = {0.1f, 0.0f, -1.0f};
    ASSERT_TRUE(qvr_aim(o, right, &nx, &ny, hit));
    // The plane stays 2.5 m ahead, so tangent 0.1 lands at x = 0.25.
    EXPECT_FLOAT_EQ(hit[0], 0.25f);
    EXPECT_FLOAT_EQ(nx * 640.0f, 320.0f + 600.0f * 0.1f);

    // A hit outside the screen fails but still reports where.
    qvr_scene_begin();
    eng_quad wide = rect(MAIN, -400, -10, 1040, 490, 12000);
    qvr_scene_quad(&wide);
    // Tangent 0.9 gives pixel 320 + 450 = 770: on the wall, which reaches 1040, but beyond the
    // screen's 640.
    const float far_right[3] = {0.9f, 0.0f, -1.0f};
    hit[0] = 0;
    EXPECT_FALSE(qvr_aim(o, far_right, &nx, &ny, hit));
    EXPECT_NEAR(hit[0], 0.9f, 1e-6f);

    // A hit 0.5 mm ahead of the eye fails without trying the plane.
    qvr_scene_begin();
    eng_quad close = rect(MAIN, -5000, -5000, 5000, 5000, 6);
    qvr_scene_quad(&close);
    // Starting half a metre behind the eye puts the surface 0.5005 m along the ray, well past the
    // 0.02 m minimum, so it counts as a hit although it almost touches the eye.
    const float behind_eye[3] = {0, 0, 0.5f};
    nx = ny = -7;
    EXPECT_FALSE(qvr_aim(behind_eye, ahead, &nx, &ny, hit));
    // The screen position is left untouched in this failure, while the hit point is still
    // reported.
    EXPECT_EQ(nx, -7.0f);
    EXPECT_NEAR(hit[2], -0.0005f, 1e-6f);
}

// Impact sprites through the grid against every triangle: the same nearest
// triangle and so the same depth, bit for bit.
TEST(QvrScene, ImpactGridEqualsCastingEveryTriangle)
{
    const uint32_t seed = 4242;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-300.0f, 940.0f), size(5.0f, 250.0f);
    std::uniform_int_distribution<int32_t> depth(2000, 200000), sx(-20, 640), sy(-20, 480), sw(1, 60);
    const cam cams[3] = {{772.5625f, 320.0f, 240.0f}, {500.0f, 300.0f, 250.0f}, {900.0f, 330.0f, 230.0f}};
    set_params(1.0f, 0.0f);
    int32_t checked = 0, hits = 0;
    for (int32_t round = 0; round < 8; ++round) {
        qvr_scene_begin();
        for (int32_t i = 0; i < 400; ++i) {
            const float x = pos(rng), y = pos(rng) * 0.75f, w = size(rng), h = size(rng);
            // Of the 400 triangles, the first camera gets 134 and the others 133 each, so it is
            // the main camera by a single triangle. Changing the count or the split can break the
            // check on m.focal below.
            eng_quad q = polygon(cams[i % 3 == 0 ? 0 : (i % 3)],
                                 {{x, y, depth(rng)}, {x + w, y, depth(rng)}, {x + w * 0.5f, y + h, depth(rng)}});
            qvr_scene_quad(&q);
        }
        std::vector<eng_sprite_item> items;
        for (int32_t i = 0; i < 60; ++i)
            items.push_back(impact(sx(rng), sy(rng), sw(rng), sw(rng), 9368 + i % 6));
        qvr_sprites_prepare(items.data(), int32_t(items.size()));
        const qvr_camera m = qvr_main_camera();
        EXPECT_EQ(m.focal, 772.5625f);
        for (size_t i = 0; i < items.size(); ++i) {
            // The ray goes through the sprite's centre, which may lie off the screen: x starts at
            // -20 and widths start at 1.
            const float cx = float(items[i].x) + float(items[i].w) * 0.5f;
            const float cy = float(items[i].y) + float(items[i].h) * 0.5f;
            const float dir[3] = {(cx - m.cx) / m.focal, (m.cy - cy) / m.focal, -1.0f};
            // A sprite is placed at 98% of the surface's distance, slightly in front of it. A cast
            // that finds nothing gives 0, and the sprite's depth must then be 0 too.
            const float want = 0.98f * qvr_cast_all(dir);
            // Compared without tolerance: a neighbouring triangle at nearly the same depth would
            // be a wrong answer.
            EXPECT_EQ(qvr_sprite_depth(int32_t(i)), want) << "seed " << seed << " round " << round << " sprite " << i;
            ++checked;
            hits += want > 0.0f;
        }
    }
    EXPECT_GT(hits, checked / 4);   // the scenes are busy enough to mean something
}

TEST(QvrScene, ImpactCastsEverythingWhenTheGridCannotHelp)
{
    set_params(1.0f, 0.0f);
    // More links than the pool holds: 600 screen-covering triangles.
    qvr_scene_begin();
    for (int32_t i = 0; i < 300; ++i) {
        // The depths increase with i, so the first wall, at 2 m, is the nearest of them.
        eng_quad q = rect(MAIN, -5, -5, 645, 485, 24000 + i);
        qvr_scene_quad(&q);
    }
    // Stored last, after the walls have used up the links, so it is found only if the cast goes
    // over all triangles. The first sprite's centre (105, 105) lies inside it at 0.5 m; the
    // second's, (302, 302), sees the wall.
    eng_quad near_q = polygon(MAIN, {{100, 100, 6000}, {140, 100, 6000}, {100, 140, 6000}});
    qvr_scene_quad(&near_q);
    std::vector<eng_sprite_item> items = {impact(100, 100, 10, 10), impact(300, 300, 4, 4)};
    qvr_sprites_prepare(items.data(), 2);
    EXPECT_FLOAT_EQ(qvr_sprite_depth(0), 0.98f * 0.5f);
    EXPECT_FLOAT_EQ(qvr_sprite_depth(1), 0.98f * 2.0f);

    // A centre at x = 640 is off the grid: a surface that starts there is
    // found only by testing every triangle.
    qvr_scene_begin();
    eng_quad edge = rect(MAIN, 640, 200, 700, 280, 12000);
    qvr_scene_quad(&edge);
    // Both boxes are 20 wide: the first has its centre at exactly 640, on the surface's left edge,
    // the second at 610, where there is nothing.
    items = {impact(630, 230, 20, 20), impact(600, 230, 20, 20)};
    qvr_sprites_prepare(items.data(), 2);
    EXPECT_FLOAT_EQ(qvr_sprite_depth(0), 0.98f);
    EXPECT_EQ(qvr_sprite_depth(1), 0.0f);
}

TEST(QvrScene, OnlyImpactTilesWithKeyZeroGetADepth)
{
    set_params(1.0f, 0.0f);
    const eng_quad wall = wall_frame(12000);
    // The two ends of the tile range, the tiles just outside it, and a tile inside it with a
    // non-zero key.
    const eng_sprite_item items[] = {impact(10, 10, 8, 8, 9368), impact(10, 10, 8, 8, 9373),
                                     impact(10, 10, 8, 8, 9367), impact(10, 10, 8, 8, 9374),
                                     impact(10, 10, 8, 8, 9370, 1)};
    qvr_sprites_prepare(items, 5);
    const float want[] = {0.98f, 0.98f, 0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(qvr_sprite_depth(i), want[i]) << "sprite " << i;

    // The flat view places nothing.
    set_params(1.0f, 0.0f, 1);
    qvr_scene_begin();
    qvr_scene_quad(&wall);
    // The same sprites had depths in the frame before; those must not survive into this one.
    qvr_sprites_prepare(items, 5);
    EXPECT_EQ(qvr_sprite_depth(0), 0.0f);
}

TEST(QvrScene, SpriteCornersAtTheSpriteDepth)
{
    set_params(2.0f, 0.4f);
    wall_frame(12000);
    // The second sprite has tile 12 and key 5, so it gets no depth and can serve as the refused
    // case below.
    std::vector<eng_sprite_item> items = {impact(100, 50, 20, 10), eng_sprite_item{5, 0, 0, 4, 4, 1, 0, 12}};
    qvr_sprites_prepare(items.data(), 2);
    float c[4][4];
    ASSERT_TRUE(qvr_sprite_corners(&items[0], 0, c));
    // Corners run from the top left to the top right, the bottom right and the bottom left.
    const float px[4] = {100, 120, 120, 100}, py[4] = {50, 50, 60, 60};
    for (int32_t k = 0; k < 4; ++k) {
        const float e = 0.98f;
        // 0.98 m scaled by 2 and moved back by 0.4 gives -2.36.
        EXPECT_FLOAT_EQ(c[k][2], -e * 2.0f - 0.4f);
        EXPECT_EQ(c[k][3], 1.0f);
        // The view distance shifts z alone, so dividing x by the scale is enough to undo the
        // options.
        EXPECT_NEAR(320.0f + 500.0f * (c[k][0] / 2.0f) / e, px[k], 1e-3f);
        EXPECT_NEAR(240.0f - 500.0f * (c[k][1] / 2.0f) / e, py[k], 1e-3f);
    }
    // The item passed in is compared with the one prepared at that index. A changed priority still
    // matches, but a moved sprite is refused, since its depth was found for another place.
    eng_sprite_item changed = items[0];
    changed.prio = 1;
    EXPECT_TRUE(qvr_sprite_corners(&changed, 0, c));
    changed.x += 1;
    EXPECT_FALSE(qvr_sprite_corners(&changed, 0, c));
    EXPECT_FALSE(qvr_sprite_corners(&items[1], 1, c));   // no depth
    EXPECT_FALSE(qvr_sprite_corners(&items[0], 2, c));
    EXPECT_FALSE(qvr_sprite_corners(&items[0], -1, c));
    // Switching to the flat view refuses corners even for a sprite whose depth is already
    // prepared.
    set_params(2.0f, 0.4f, 1);
    EXPECT_FALSE(qvr_sprite_corners(&items[0], 0, c));
}

TEST(QvrScene, DiagnosticsLines)
{
    in_fresh_process([] {
        plat_setenv("QFVR_GEOMETRY_DIAGNOSTICS", "1");
        set_params(1.0f, 0.0f);
        wall_frame(24000);
        eng_quad other = polygon({600.0f, 300.5f, 240.0f}, {{0, 0, 100}, {9, 0, 100}, {0, 9, 100}});
        qvr_scene_quad(&other);
        const eng_sprite_item items[] = {impact(300, 200, 40, 80, 9369, 0), impact(0, 0, 2, 2, 5, 0)};
        // Capturing starts after the polygons are stored, so the expected text is what the prepare
        // call alone prints.
        testing::internal::CaptureStderr();
        qvr_sprites_prepare(items, 2);
        // The wall gives two triangles and the other polygon one. The first sprite's centre is
        // (320, 240), straight ahead at 2 m, hence 0.98 * 2 = 1.96; the second sprite, tile 5,
        // gets no line.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[GEOMETRY] frame 1; cameras 2; main 500.000000 320.000 240.000; farthest 2.0 m; triangles 3\n"
                  "[CAMERA] 500.000000 320.000 240.000 weight 2\n"
                  "[CAMERA] 600.000000 300.500 240.000 weight 1\n"
                  "[IMPACT] frame 1 tile 9369 key 0 xy 300 200 size 40 80 depth 1.9600\n");
    });
}

// Every line of a capture file against the board's projection.
void check_geometry_csv(const std::string& text, int32_t* lines)
{
    // The count is returned through a pointer because the ASSERT macros need a function returning
    // void. A failed ASSERT leaves only this function, so the caller checks the count as well.
    std::istringstream in(text);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_EQ(line, "object,order,vertex,x,y,z,focal,cx,cy,sx,sy,depth");
    *lines = 0;
    while (std::getline(in, line)) {
        int32_t object, order, vertex, depth;
        float x, y, z, f, cx, cy, sx, sy;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%d,%g,%g,%g,%g,%g,%g,%g,%g,%d", &object, &order, &vertex, &x, &y, &z,
                              &f, &cx, &cy, &sx, &sy, &depth),
                  12)
            << line;
        EXPECT_NEAR(cx + f * x / -z, sx, 1e-3f) << line;
        EXPECT_NEAR(cy - f * y / -z, sy, 1e-3f) << line;
        // Depth is checked relative to its size, as rounding in the printed float grows with it.
        EXPECT_NEAR(-z, float(depth) / 12000.0f, float(depth) / 12000.0f * 1e-6f) << line;
        ++*lines;
    }
}

TEST(QvrScene, GeometryCaptureOfTheRequestedFrameOnly)
{
    in_fresh_process([] {
        for (int32_t flat : {0, 1}) {
            fx::scratch dir;
            ASSERT_EQ(plat_chdir(dir.path().c_str()), 0);
            const int32_t first = flat ? 5 : 1;   // the frame count runs on across the loop
            // Asks for the third of the pass's four frames: 3 in the first pass, 7 in the second.
            // Frames on both sides show that the capture starts neither early nor again.
            const std::string want = std::to_string(first + 2);
            plat_setenv("QFVR_GEOMETRY_CAPTURE_FRAME", want.c_str());
            set_params(1.0f, 0.0f, flat);
            for (int32_t frame = first; frame < first + 4; ++frame) {
                qvr_scene_begin();
                // The depth includes the frame number, so a captured row reveals which frame it
                // came from.
                eng_quad a = rect({772.5625f, 331.25f, 233.0f}, 13.0625f, 20, 300.5f, 410, 9000 + frame);
                eng_quad b = polygon(MAIN, {{10, 10, 123456}, {600, 30, 99999}, {300, 470, 77777}}, 2, 1);
                qvr_scene_quad(&a);
                qvr_scene_quad(&b);
                qvr_sprites_prepare(nullptr, 0);
                // The file must be absent until the requested frame has been prepared, and stay
                // afterwards, in the flat view too.
                EXPECT_EQ(plat_file_exists("geometry.csv"), frame >= first + 2) << "frame " << frame << " flat " << flat;
            }
            const std::vector<uint8_t> csv = dir.read("geometry.csv");
            const std::string text(csv.begin(), csv.end());
            int32_t lines = 0;
            check_geometry_csv(text, &lines);
            // Four corners of the rectangle and three of the triangle; a second captured frame
            // would raise the count.
            EXPECT_EQ(lines, 7);
            const std::string row_end = std::string(",").append(std::to_string(9000 + first + 2)).append("\n");
            EXPECT_NE(text.find(row_end), std::string::npos) << text;
            // Leaves the scratch directory before `dir` goes out of scope at the end of the pass.
            ASSERT_EQ(plat_chdir("/"), 0);
        }
    });
}

} // namespace
