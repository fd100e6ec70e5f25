// Quads drawn through the drawer, the GL layer and the shaders on real GL,
// probed against colours computed from palette, brightness and fog. The two
// fog cases run in their own processes (the fog mode is read once) and must
// both give the analytic colour.
#include "board/platform/plat.h"
#include "render/gl/qgl.h"
#include "render/quad_draw.h"
#include "render/qvr_scene.h"
#include "render/tex_cache.h"
#include "tests/render/fresh_process.h"
#include "tests/render/gl_harness.h"
#include "tests/render/quad_fixture.h"
#include "tests/render/tex_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int W = 640, H = 480;

// Pen 100 of palette 3, (100, 155, 7), everywhere in texels 0..63 of bank 0.
eng_quad pen_quad(int x0, int y0, int x1, int y1, int bright, int z)
{
    return screen_quad(x0, y0, x1, y1, z, 0, 63, bright);
}

struct GlDraw : ::testing::Test {
    std::unique_ptr<TexWorld> world;
    glh_target fb;
    void SetUp() override
    {
        qvr_flat_view = 1;
        if (!glh_open()) GTEST_SKIP() << "no surfaceless 4.3 core context";
        ASSERT_EQ(qgl_init(), 1);
        world = std::make_unique<TexWorld>();
        for (uint32_t row = 0; row < 4; ++row)
            for (uint32_t col = 0; col < 4; ++col) {
                uint32_t tile = uint16_t((row * 256 + col) * 7 + 3);
                std::memset(&world->texels[tile * 256], 100, 256);
            }
        g_tex_opaque = 1;
        renderer_texture_init();
        fb = glh_target_make(W, H);
        glh_begin_view(0, fb, 0, 0, 0, 1);
    }
    void TearDown() override
    {
        qvr_flat_view = 0;
        if (!g_gl.Enable) return;
        qgl_shutdown();
        glh_target_free(fb);
    }
    std::vector<uint8_t> draw(const std::vector<eng_quad>& quads, const eng_draw_ctx& ctx)
    {
        eng_draw_begin();
        for (const eng_quad& q : quads) eng_draw_quad(&q, &ctx);
        eng_draw_end();
        qgl_flush();
        return glh_read(fb);
    }
    static const uint8_t* at(const std::vector<uint8_t>& img, int px, int py)
    {
        return glh_px(img, W, px, H - 1 - py);
    }
    static void expect_rgb(const uint8_t* p, double r, double g, double b)
    {
        EXPECT_NEAR(p[0], r, 2.0);
        EXPECT_NEAR(p[1], g, 2.0);
        EXPECT_NEAR(p[2], b, 2.0);
    }
    // Red fog of density 100 (visibility 155) at depth 1,000, none below 512.
    static eng_draw_ctx fog_ctx()
    {
        std::memset(g_test_fog_table, 0, sizeof g_test_fog_table);
        g_test_fog_table[1000 >> 8] = 100;
        eng_draw_ctx ctx{};
        ctx.lighting = 1;
        ctx.texel_centre = 1;
        ctx.fog_valid = 1;
        ctx.fog = test_fog_red;
        return ctx;
    }
    // Fogged at visibility 155 against red: mix(fog, texel, 155 / 255), with
    // the quad drawn once, or again in the fog colour (two passes).
    void expect_fogged(int64_t polygons)
    {
        eng_draw_ctx ctx = fog_ctx();
        const int64_t before = eng_batch_stats_now().quads;
        std::vector<uint8_t> img = draw({pen_quad(100, 100, 200, 200, 64, 1000)}, ctx);
        EXPECT_EQ(eng_batch_stats_now().quads - before, polygons);
        double a = 155.0 / 255.0;
        expect_rgb(at(img, 150, 150), 255 * (1 - a) + 100 * a, 155 * a, 7 * a);
    }
};

TEST_F(GlDraw, PaletteColourTimesBrightness)
{
    eng_draw_ctx ctx{};
    ctx.lighting = 1;
    ctx.texel_centre = 1;
    std::vector<uint8_t> img =
        draw({pen_quad(10, 10, 60, 60, 64, 1000), pen_quad(100, 10, 150, 60, 32, 1000)}, ctx);
    expect_rgb(at(img, 30, 30), 100, 155, 7);
    expect_rgb(at(img, 120, 30), 50, 77.5, 3.5);
    expect_rgb(at(img, 80, 30), 0, 0, 0);
    // Pixel-exact edges of the flat placement.
    EXPECT_EQ(at(img, 10, 30)[1], 155);
    EXPECT_EQ(at(img, 9, 30)[1], 0);
    EXPECT_EQ(at(img, 59, 30)[1], 155);
    EXPECT_EQ(at(img, 60, 30)[1], 0);
}

// The fade scales the vertex colour and the fog colour alike: here red by half.
TEST_F(GlDraw, FadeScalesTheQuadAndItsFogColour)
{
    eng_draw_ctx ctx = fog_ctx();
    ctx.fade = [](float* r, float*, float*) { *r *= 0.5f; };
    std::vector<uint8_t> img =
        draw({pen_quad(100, 100, 200, 200, 64, 1000), pen_quad(300, 100, 400, 200, 64, 300)}, ctx);
    double a = 155.0 / 255.0;
    expect_rgb(at(img, 150, 150), 127.5 * (1 - a) + 50 * a, 155 * a, 7 * a);
    expect_rgb(at(img, 350, 150), 50, 155, 7);
}

TEST_F(GlDraw, FogInOnePass) { expect_fogged(1); }

// The drawer reads the switch at its first frame, once per process: the case
// runs in a fresh one that alone starts with it.
struct GlDrawTwoPass : GlDraw {};

TEST_F(GlDrawTwoPass, FogAsASecondPolygon)
{
    in_fresh_process({{"ENG_FOG2PASS", "1"}}, [&] { expect_fogged(2); });
}

} // namespace
