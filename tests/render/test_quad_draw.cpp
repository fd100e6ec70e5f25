// Quad drawing and batching over the GL double: windows and scissors, texel
// windows, fog in one and two passes, batch limits, the backdrop strips and
// the counts of a busy frame. Switches, the batch counts and the drawer's
// hook into the bake are once per process: every case runs in a fresh one.
#include "board/platform/plat.h"
#include "render/hx40_video.h"
#include "render/quad_draw.h"
#include "render/qvr_scene.h"
#include "render/tex_atlas.h"
#include "render/tex_cache.h"
#include "tests/render/fresh_process.h"
#include "tests/render/qgl_fixture.h"
#include "tests/render/quad_fixture.h"
#include "tests/render/tex_fixture.h"

#include <algorithm>
#include <memory>

namespace {

// Members not set here are zero, which leaves fog off. Tests switch on what they need.
eng_draw_ctx plain_ctx()
{
    eng_draw_ctx c{};
    c.lighting = 1;
    c.texel_centre = 1;
    c.wide_backdrop = 1;
    return c;
}

// Positions are checked in board pixels: the scene mapping's flat view.
struct Draw : TexFake {
    void SetUp() override
    {
        qvr_flat_view = 1;
        g_scene_x0 = 0;
        g_scene_x1 = 640;
        TexFake::SetUp();
        // The viewport matches the 640 x 480 board, so scene units and viewport pixels agree one
        // to one.
        g_gl.Viewport(0, 0, 640, 480);
        eng_draw_begin();
    }
    void TearDown() override
    {
        // The flat view switch is a global that outlives the fixture, so it is put back for the
        // tests that follow.
        qvr_flat_view = 0;
        TexFake::TearDown();
    }
    // Batches handed to the GL layer so far, as GL draws after a flush.
    uint32_t gl_draws()
    {
        // The GL layer holds draws until a flush, so the double's list is incomplete before this.
        qgl_flush();
        return uint32_t(gl->draws.size());
    }
};

TEST_F(Draw, FullWindowOnAWideViewNeedsNoScissorAndAShortOneBreaksTheBatch)
{
    in_fresh_process([&] {
        // The view is 800 wide, 80 more than the board on either side, yet a quad with the full
        // clip window must not need a scissor.
        g_scene_x0 = -80;
        g_scene_x1 = 720;
        eng_draw_ctx ctx = plain_ctx();
        ctx.wide_backdrop = 0;
        eng_quad full = screen_quad(10, 10, 100, 100);
        eng_draw_quad(&full, &ctx);
        eng_draw_quad(&full, &ctx);
        EXPECT_EQ(eng_batch_stats_now().sc, 0);
        eng_quad part = full;
        part.clip_y1 = 400;
        eng_draw_quad(&part, &ctx);
        eng_draw_quad(&full, &ctx);
        eng_draw_end();
        // One break on entering the shorter window and one on leaving it. The draws are the two
        // merged full quads, the short one and the last full one.
        EXPECT_EQ(eng_batch_stats_now().sc, 2);
        EXPECT_EQ(g_bb_draws, 3u);
    });
}

TEST_F(Draw, TexelWindowAndCentre)
{
    in_fresh_process([&] {
        eng_draw_ctx ctx = plain_ctx();
        // A texel range and centre mode with the expected window: its first texel, its width and
        // the offset added to a coordinate.
        struct Case { int umin, umax, centre; float start, width, offset; };
        const Case cases[] = {
            {10, 10, 1, 2, 16, 0.5f}, {10, 10, 0, 2, 16, 0.5f},
            {0, 63, 1, 0, 64, 0.5f}, {0, 63, 0, 0, 64, 0.0f},
            {3, 8, 1, 0, 16, 0.5f},
            // Mode 0 drops the half texel for every extent past one, in the
            // 16-texel window too.
            {2, 3, 0, 0, 16, 0.0f}, {3, 8, 0, 0, 16, 0.0f}, {0, 14, 0, 0, 16, 0.0f},
        };
        for (const Case& c : cases) {
            ctx.texel_centre = c.centre;
            eng_quad q = screen_quad(10, 10, 50, 50, 1000, c.umin, c.umax);
            eng_draw_quad(&q, &ctx);
            eng_draw_end();
            float su = 1, sv = 1, ou = 0, ov = 0;
            int W = c.umax - c.umin + 1;
            // Asking for the same texels again returns the scale and offset of their place in the
            // page, which the expected coordinate is built from.
            bake_quad_texture(c.umin, 0, W, 64, 0, 3, 0, &su, &sv, &ou, &ov);
            qgl_recording r = qgl_recorded();
            ASSERT_GE(r.vertex_count, 6u);
            const qgl_vertex& v = r.vertices[r.vertex_count - 5];  // fan vertex 1: u = umax
            float w = 1.0f / 1000;
            // For texels 3 to 8 in mode 1 this is (8 - 0 + 0.5) / 16 = 0.53125 of the window,
            // scaled and moved into the page. The result is multiplied by w because the recorded
            // coordinates are, with w itself in uv[3].
            float want = ((float(c.umax) - c.start) + c.offset) / c.width * su * w + w * ou;
            EXPECT_FLOAT_EQ(v.uv[0], want) << c.umin << ".." << c.umax << " mode " << c.centre;
            EXPECT_FLOAT_EQ(v.uv[3], w);
            EXPECT_FLOAT_EQ(v.color[0], 1.0f);  // brightness 256 / 64 / 4
            // Flushing and beginning anew gives the next case its own batch, so counting back from
            // the end finds its vertices.
            qgl_flush();
            eng_draw_begin();
        }
    });
}

TEST_F(Draw, SinglePassFogAndAdoptionOfUnfoggedNeighbours)
{
    in_fresh_process([&] {
        std::memset(g_test_fog_table, 0, sizeof g_test_fog_table);
        // The table is indexed by depth / 256, so z 1000 reads entry 3. The quad at z 100 reads
        // entry 0, which is zero and means no fog.
        g_test_fog_table[1000 >> 8] = 100;        // z 1000: V = 155
        eng_draw_ctx ctx = plain_ctx();
        ctx.fog_valid = 1;
        ctx.fog = test_fog_red;
        eng_quad fogged = screen_quad(10, 10, 100, 100, 1000);
        eng_quad clear = screen_quad(10, 10, 100, 100, 100);   // z < 256: table entry 0
        eng_draw_quad(&fogged, &ctx);
        eng_draw_quad(&clear, &ctx);
        eng_draw_end();
        // The clear quad joins the fogged batch instead of breaking it. Its vertex alpha of 1
        // keeps its full colour, while the fogged one has 155 / 255.
        EXPECT_EQ(g_bb_draws, 1u);
        qgl_recording r = qgl_recorded();
        ASSERT_EQ(r.command_count, 1u);
        EXPECT_EQ(r.commands[0].fog, 1);
        EXPECT_EQ(r.commands[0].alpha_replace, 1);
        EXPECT_FLOAT_EQ(r.commands[0].fog_color[0], 1.0f);
        EXPECT_FLOAT_EQ(r.vertices[0].color[3], 155.0f / 255);
        EXPECT_FLOAT_EQ(r.vertices[6].color[3], 1.0f);
        EXPECT_EQ(eng_batch_stats_now().quads, 2);
    });
}

// The drawer's switches come only with the fresh process each case runs in,
// as this one's set-up reads them.
struct TwoPass : Draw {};

TEST_F(TwoPass, FoggedQuadIsDrawnAgainBlendedInTheFogColour)
{
    in_fresh_process({{"ENG_FOG2PASS", "1"}}, [&] {
        std::memset(g_test_fog_table, 0, sizeof g_test_fog_table);
        g_test_fog_table[1000 >> 8] = 100;
        eng_draw_ctx ctx = plain_ctx();
        ctx.fog_valid = 1;
        ctx.fog = test_fog_red;
        eng_quad q = screen_quad(10, 10, 100, 100, 1000);
        eng_draw_quad(&q, &ctx);
        eng_draw_end();
        // The quad count includes the second pass, so one fogged polygon counts as two.
        EXPECT_EQ(eng_batch_stats_now().quads, 2);
        qgl_recording r = qgl_recorded();
        ASSERT_EQ(r.command_count, 2u);
        EXPECT_EQ(r.commands[0].fog, 0);
        EXPECT_EQ(r.commands[0].textured, 2);
        EXPECT_EQ(r.commands[1].textured, 0);
        EXPECT_EQ(r.commands[1].blend, 1);
        EXPECT_EQ(r.commands[1].alpha_test, 0);
        EXPECT_FLOAT_EQ(r.vertices[6].color[0], 1.0f);
        // The fog pass uses the fog's own share, 100 / 255, as alpha since it is blended on top.
        // The single pass stores the remainder, 155 / 255, instead.
        EXPECT_FLOAT_EQ(r.vertices[6].color[3], 100.0f / 255);
    });
}

TEST_F(Draw, BatchIsDrawnBeforeItWouldPassSixtyThousandVertices)
{
    in_fresh_process([&] {
        eng_draw_ctx ctx = plain_ctx();
        eng_quad q = screen_quad(10, 10, 20, 20);
        for (int i = 0; i < 10000; ++i) eng_draw_quad(&q, &ctx);  // exactly 60,000
        EXPECT_EQ(eng_batch_stats_now().full, 0);
        EXPECT_EQ(g_bb_draws, 0u);
        // At six vertices each, 10,000 quads fill the batch exactly without breaking it. This one
        // would make 60,006, so the full batch goes out first and the quad starts a new one.
        eng_draw_quad(&q, &ctx);
        EXPECT_EQ(eng_batch_stats_now().full, 1);
        EXPECT_EQ(g_bb_draws, 1u);
        eng_draw_end();
        EXPECT_EQ(g_bb_draws, 2u);
        EXPECT_EQ(qgl_recorded().vertex_count, 60006u);
    });
}

TEST_F(Draw, PolygonsClippedToTheScreenWhenFlat)
{
    in_fresh_process([&] {
        eng_draw_ctx ctx = plain_ctx();
        eng_quad q = screen_quad(-50, 100, 200, 200);
        // A focal of 0 makes the polygon flat, with no camera, and the part left of the screen
        // from -50 to 0 is cut away.
        q.focal = 0;
        eng_draw_quad(&q, &ctx);
        eng_draw_end();
        qgl_recording r = qgl_recorded();
        ASSERT_EQ(r.vertex_count, 6u);
        for (uint32_t k = 0; k < r.vertex_count; ++k) EXPECT_GE(r.vertices[k].pos[0], 0.0f);
        // A polygon wholly off screen draws nothing.
        eng_draw_begin();
        eng_quad off = screen_quad(-200, 100, -100, 200);
        off.focal = 0;
        eng_draw_quad(&off, &ctx);
        eng_draw_end();
        // The count is still the six vertices of the first polygon, so the one off screen added
        // none.
        EXPECT_EQ(qgl_recorded().vertex_count, 6u);
    });
}

TEST(ClipEdge, ManyVerticesStopAtThirty)
{
    eng_clip_vertex in[32], out[32];
    // A zig-zag of 30 points crossing x = 0 on every edge.
    for (int k = 0; k < 30; ++k) in[k] = {k % 2 ? 1.0f : -1.0f, float(k), 0, 0, 1, 1};
    // Unlimited, this would give 30 crossings plus 15 kept points, 45 in all and more than the 32
    // that out can hold. The limit of 30 keeps the writes inside it.
    int n = clip_edge(in, 30, out, 0, 0.0f, 1);
    EXPECT_EQ(n, 30);
    for (int k = 0; k < n; ++k) EXPECT_GE(out[k].x, 0.0f);
    eng_clip_vertex tri[3] = {{0, 0, 0, 0, 1, 1}, {10, 0, 1, 0, 1, 1}, {0, 10, 0, 1, 1, 1}};
    // Keeping x up to 5 turns the triangle into (0, 0), (5, 0), (5, 5), (0, 10). The cut on the
    // first edge is halfway, so sw is 0.5 there.
    n = clip_edge(tri, 3, out, 0, 5.0f, 0);
    ASSERT_EQ(n, 4);
    EXPECT_FLOAT_EQ(out[1].x, 5.0f);
    EXPECT_FLOAT_EQ(out[1].sw, 0.5f);
}

struct NoBatch : Draw {};

TEST_F(NoBatch, OneDrawPerPolygon)
{
    in_fresh_process({{"ENG_NOBATCH", "1"}}, [&] {
        eng_draw_ctx ctx = plain_ctx();
        eng_quad q = screen_quad(10, 10, 20, 20);
        // These seven equal quads would share one batch by default. With the switch on, each is
        // drawn by itself.
        for (int i = 0; i < 7; ++i) eng_draw_quad(&q, &ctx);
        eng_draw_end();
        EXPECT_EQ(g_bb_draws, 7u);
    });
}

// The backdrop: a full-screen background polygon at one depth.
eng_quad backdrop()
{
    eng_quad q = screen_quad(0, 0, 639, 479, 4000);
    // Corner positions are in sixteenths of a pixel, so 10240 is 640 * 16. Corners 1 and 2 are the
    // right-hand pair.
    q.clip[1].sx = q.clip[2].sx = 10240;  // right edge at pixel 640
    return q;
}

TEST_F(Draw, WideBackdropStripsOnlyForAFullScreenPolygonOfOneDepth)
{
    in_fresh_process([&] {
        // The view reaches 106.67 pixels past the board on either side, which is the space the
        // strips have to cover.
        g_scene_x0 = -106.67f;
        g_scene_x1 = 746.67f;
        eng_draw_ctx ctx = plain_ctx();
        struct Case { const char* what; eng_quad q; int polygons; };
        eng_quad tilted = backdrop();
        tilted.clip[2].z = 4001;
        eng_quad short_right = backdrop();
        short_right.clip[1].sx = short_right.clip[2].sx = 630 * 16;
        // The full backdrop counts as three polygons, itself and a strip on either side. One
        // corner at another depth, or a right edge at 630, leaves just the polygon.
        const Case cases[] = {
            {"backdrop", backdrop(), 3}, {"one other depth", tilted, 1}, {"ends at 630", short_right, 1},
        };
        for (const Case& c : cases) {
            int64_t before = eng_batch_stats_now().quads;
            eng_draw_quad(&c.q, &ctx);
            EXPECT_EQ(eng_batch_stats_now().quads - before, c.polygons) << c.what;
        }
        eng_draw_end();
        qgl_recording r = qgl_recorded();
        float minx = 1e9f, maxx = -1e9f;
        // The first 18 vertices are the first case's three polygons at six each. Their outer edges
        // are whole pixels beyond the view, -107 for -106.67 and 747 for 746.67, so no gap shows.
        for (uint32_t k = 0; k < 18; ++k) {
            minx = std::min(minx, r.vertices[k].pos[0]);
            maxx = std::max(maxx, r.vertices[k].pos[0]);
        }
        EXPECT_FLOAT_EQ(minx, -107.0f);
        EXPECT_FLOAT_EQ(maxx, 747.0f);

        // A 4:3 view never gets strips.
        g_scene_x0 = 0;
        g_scene_x1 = 640;
        eng_draw_begin();
        int64_t before = eng_batch_stats_now().quads;
        eng_quad b = backdrop();
        eng_draw_quad(&b, &ctx);
        EXPECT_EQ(eng_batch_stats_now().quads - before, 1);
    });
}

// Without a placement of its own the drawer asks the scene mapping: a quad
// with a camera lands in metres, one without stays a flat point.
TEST_F(Draw, VerticesArePlacedByTheSceneMapping)
{
    in_fresh_process([&] {
        qvr_flat_view = 0;
        eng_draw_ctx ctx = plain_ctx();
        eng_quad placed = screen_quad(200, 100, 440, 300, 12000);
        eng_quad flat = screen_quad(200, 100, 440, 300, 12000);
        flat.focal = 0;
        eng_draw_quad(&placed, &ctx);
        eng_draw_quad(&flat, &ctx);
        eng_draw_end();
        qgl_recording r = qgl_recorded();
        ASSERT_EQ(r.vertex_count, 12u);
        const float* p = r.vertices[0].pos;  // (200, 100) at one metre
        // From the centre 320, 240 with a focal length of 500, x is (200 - 320) / 500 = -0.24 and
        // y is (240 - 100) / 500 = 0.28, as y now points up.
        EXPECT_FLOAT_EQ(p[0], -0.24f);
        EXPECT_FLOAT_EQ(p[1], 0.28f);
        EXPECT_FLOAT_EQ(p[2], -1.0f);
        EXPECT_FLOAT_EQ(p[3], 1.0f);
        const float* f = r.vertices[6].pos;
        // Without a camera the vertex keeps its pixel position, and pos[3] of 0 marks it as flat.
        EXPECT_FLOAT_EQ(f[0], 200.0f);
        EXPECT_FLOAT_EQ(f[1], 100.0f);
        EXPECT_FLOAT_EQ(f[3], 0.0f);
    });
}

// A busy frame: about 2,000 quads over several pages and one clip window.
TEST_F(Draw, BusyFrameCountsAndAWarmSecondEye)
{
    in_fresh_process([&] {
        eng_draw_ctx ctx = plain_ctx();
        std::vector<eng_quad> frame;
        for (int i = 0; i < 2000; ++i) {
            // Eight neighbouring quads share a region, so 2,000 quads use 250 regions, 30 to a
            // bank.
            int region = i / 8;  // 250 regions of 128 x 128 texels
            eng_quad q = screen_quad(10 + i % 500, 10 + i % 400, 40 + i % 500, 40 + i % 400, 1000,
                                     (region % 30) * 128, (region % 30) * 128 + 127);
            q.tex_bank = region / 30;
            q.v_max = 127;
            if (i >= 1000 && i < 1100) q.clip_y1 = 300;  // one clip window
            frame.push_back(q);
        }
        auto view = [&] {
            eng_draw_begin();
            for (const eng_quad& q : frame) eng_draw_quad(&q, &ctx);
            eng_draw_end();
            // The counters are reset after batching and before the flush, so they describe one
            // view's flush.
            gl->buffer_uploads = 0;
            gl->draws.clear();
            qgl_flush();
        };
        view();
        EXPECT_GE(tex_atlas_count(), 3);
        EXPECT_EQ(gl->buffer_uploads, 1u);

        double baked = g_bake_texels;
        uint32_t draws = g_bb_draws, binds = g_bb_binds;
        view();
        // The second view finds its texels already baked, so the total must not move.
        EXPECT_EQ(g_bake_texels, baked);
        // Runs of one state: a page change or the clip window's two edges.
        int runs = 1;
        for (size_t i = 1; i < frame.size(); ++i) {
            float a, b, c, d;
            // The texels are baked by now, so these calls serve to learn which page holds each
            // quad. The scale and offset results are not used.
            uint32_t ta = bake_quad_texture(frame[i - 1].u_min, 0, 128, 128, frame[i - 1].tex_bank, 3, 0, &a, &b, &c, &d);
            uint32_t tb = bake_quad_texture(frame[i].u_min, 0, 128, 128, frame[i].tex_bank, 3, 0, &a, &b, &c, &d);
            runs += (ta != tb || (frame[i].clip_y1 != frame[i - 1].clip_y1)) ? 1 : 0;
        }
        EXPECT_EQ(int(g_bb_draws - draws), runs);
        EXPECT_LE(int(g_bb_binds - binds), 2 * runs);
        EXPECT_LE(int(gl->draws.size()), runs);
        EXPECT_EQ(gl->buffer_uploads, 1u);
        // This bound ties the draw count to pages and clip changes. One draw per region would
        // already give 250.
        EXPECT_LE(runs, 12);
    });
}

TEST(RunStats, ExitLineCountsQuadsAndBreaks)
{
    fresh_death_tests fresh;
    // The statement runs in a child process, so its environment settings and exit do not touch the
    // other tests. The pattern is a regular expression matched against stderr, hence the escaped
    // brackets, and the changed clip window is the one scissor break.
    EXPECT_EXIT(
        {
            plat_setenv("ENG_RUNSTATS", "1");
            plat_setenv("ENG_TEX_BUDGET", "0");
            plat_setenv("ENG_ATLAS_DIM", "1024");
            plat_setenv("ENG_ATLAS_PREALLOC", "1");
            fake_gl_install();
            qgl_init();
            TexWorld world;
            renderer_texture_init();
            eng_draw_begin();
            eng_draw_ctx ctx = plain_ctx();
            eng_quad q = screen_quad(10, 10, 20, 20);
            eng_draw_quad(&q, &ctx);
            q.clip_y1 = 100;
            eng_draw_quad(&q, &ctx);
            eng_draw_end();
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "\\[RUNSTATS\\] quads 2  breaks: tex 0 env 0 alpha 0 blend 0 prio 0 scissor 1 fog 0 hook 1 "
        "full 0\n");
}

} // namespace
