// A small fixture frame through the drawer, the GL layer and the colour
// lookup, compared as a whole with its golden image (see golden/README.md).
#include "render/gl/qgl.h"
#include "render/quad_draw.h"
#include "render/qvr_scene.h"
#include "render/tex_cache.h"
#include "tests/render/gl_harness.h"
#include "tests/render/quad_fixture.h"
#include "tests/render/tex_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

// Draws quads with fog, mixed texture flags and one tilted in depth into a 320 x 240 target,
// passes the result through a colour table and compares it with a stored PNG. The steps share
// global state, so their order matters: GL starts before the textures and target are made, drawing
// sits between eng_draw_begin and eng_draw_end, and the lookup and flush come before the pixels
// are read.
constexpr int W = 320, H = 240;

// The 3D placement that the flat camera (320, 240, 500) makes of a pixel,
// pushed to the quad's own depth.
void place_3d(const eng_quad*, float x, float y, float z, float out[4])
{
    // Scaling all three coordinates by e keeps a corner on its line of sight: x = 440 at z = 800
    // gives e = 2 and the point 1.2 across, 5 deep, which still lands 1.2 / 5 * 500 = 120 pixels
    // right of 320.
    float e = z / 400.0f;
    out[0] = (x - 320.0f) * 0.005f * e;
    out[1] = (240.0f - y) * 0.005f * e;
    out[2] = -2.5f * e;
    out[3] = 1.0f;
}

TEST(GlGolden, FixtureFrameWithFogAndGamma)
{
    if (!glh_open()) GTEST_SKIP() << "no surfaceless 4.3 core context";
    ASSERT_EQ(qgl_init(), 1);
    auto world = std::make_unique<TexWorld>();
    world->place(1, 77, 0x2 | 0x8);
    g_tex_opaque = 1;
    renderer_texture_init();
    glh_target fb = glh_target_make(W, H);
    glh_begin_view(0, fb, 0.1f, 0.1f, 0.2f, 1);

    std::array<uint8_t, 768> gamma;
    // Red and green map to themselves and blue is inverted (entry 512 holds 255), so swapped
    // channels would show.
    for (int i = 0; i < 768; ++i) gamma[size_t(i)] = uint8_t(i < 512 ? i & 255 : 255 - (i & 255));
    qgl_scene_begin(gamma.data(), W, H);

    std::memset(g_test_fog_table, 0, sizeof g_test_fog_table);
    for (int i = 0; i < 8192; ++i) g_test_fog_table[i] = uint8_t(i * 8 > 200 ? 200 : i * 8);
    eng_draw_ctx ctx{};
    ctx.lighting = 1;
    ctx.texel_centre = 1;
    ctx.fog_valid = 1;
    ctx.fog = test_fog_red;
    qvr_flat_view = 1;
    eng_draw_begin();
    eng_quad back = screen_quad(0, 0, 640, 480, 200, 0, 255, 48, 255);
    eng_draw_quad(&back, &ctx);
    for (int i = 0; i < 6; ++i) {
        eng_quad q = screen_quad(40 + i * 95, 60 + i * 30, 120 + i * 95, 180 + i * 30, 300 + i * 700,
                                 i * 40, i * 40 + 39, 40 + i * 8, 39);
        q.tex_flags = i % 3 == 1 ? 2 : (i % 3 == 2 ? 6 : 0);
        eng_draw_quad(&q, &ctx);
    }
    g_eng_vertex_place = place_3d;
    eng_quad tilted = screen_quad(200, 300, 440, 420, 400, 16, 79, 64, 63);
    // Two corners go to depth 800, where e is 2, so depth varies across the quad.
    tilted.clip[1].z = tilted.clip[2].z = 800;
    eng_draw_quad(&tilted, &ctx);
    g_eng_vertex_place = nullptr;
    qvr_flat_view = 0;
    eng_draw_end();
    eng_post_lut(gamma.data(), W, H);
    qgl_flush();
    std::vector<uint8_t> img = glh_read(fb);

    std::string report;
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    EXPECT_TRUE(glh_match_golden(QF_RENDER_GOLDEN_DIR "/fixture-frame.png", img, W, H, 3, 0.002,
                                 glh_failed_images_dir(t->test_suite_name(), t->name()), &report))
        << report;
    qgl_shutdown();
    glh_target_free(fb);
}

} // namespace
