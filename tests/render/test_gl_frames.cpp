// Whole pictures from board memories: the memories of one fixture frame go
// through the board's frame preparation and the compositor, and the pictures
// are compared with their goldens (see golden/README.md). The same memories
// written as a state dump and loaded back draw the same picture.
#include "board/hx40_dump.h"
#include "board/hx40_sched.h"
#include "board/rr_runtime.h"
#include "render/eng_frame.h"
#include "render/gl/qgl.h"
#include "render/hx40_compose.h"
#include "render/hx40_video.h"
#include "render/qvr_scene.h"
#include "render/tex_cache.h"
#include "tests/render/board_fixture.h"
#include "tests/render/file_fixture.h"
#include "tests/render/gl_harness.h"
#include "tests/render/scene_fixture.h"
#include "tests/render/sprite_fixture.h"
#include "tests/render/tex_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The board memories of one frame, written into g_hx40: a backdrop polygon
// over the whole screen, a grid of textured squares at several depths, a tilted
// one crossing them, two sprites, a line of text and the background colour;
// with gamma, a mixer gamma table that is not the identity.
struct board_frame {
    fx::sprite_board spr;
    fx::dlist dl;
    fx::pointrom pr;

    explicit board_frame(bool gamma)
    {
        dl.view(fx::screen_view());
        dl.object(69);
        std::vector<fx::entry> quads;
        // 640 x 480 board pixels at depth 30,000 with the focal length 500.
        quads.push_back(fx::quad({{{-19200, -14400, 30000}, {19200, -14400, 30000}, {19200, 14400, 30000},
                                   {-19200, 14400, 30000}}},
                                 0, 0x400000 | (3 << 8), 0, {0, 0, 15, 0, 15, 15, 0, 15}));
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 4; ++c) {
                const int32_t z = 9000 + 1500 * (r + c), x = (c - 2) * 2600 + 300, y = (r - 1) * 2600 - 1100;
                const int32_t u = 16 * (r * 4 + c);
                quads.push_back(fx::quad({{{x, y, z}, {x + 2000, y, z}, {x + 2000, y + 2000, z}, {x, y + 2000, z}}},
                                         0, 0x400000 | ((5 + r * 4 + c) << 8), 0,
                                         {u, 0, u + 15, 0, u + 15, 15, u, 15}));
            }
        quads.push_back(fx::quad({{{-5000, 1200, 8000}, {5000, 1200, 16000}, {5000, 3200, 16000},
                                   {-5000, 3200, 8000}}},
                                 0, 0x400000 | (40 << 8), 0, {32, 32, 95, 32, 95, 47, 32, 47}));
        fx::object_of_quads(pr, 69, quads);

        spr.table_on(0, 1);
        fx::sprite_words a;
        a.x = 470 + 45;
        a.y = 300 + 42;
        a.tile = 3;
        spr.table_sprite(0, a);
        fx::sprite_words b = a;
        b.x = 140 + 45;
        b.y = 420 + 42;
        b.tw = 64;
        b.mirror_x = true;
        b.tile = 9;
        spr.table_sprite(1, b);

        fx::board_write(dl, spr, gamma);
        pr.install();
    }
};

struct GlFrames : ::testing::Test {
    std::unique_ptr<TexWorld> world;
    void SetUp() override
    {
        if (!glh_open()) GTEST_SKIP() << "no surfaceless 4.3 core context";
        ASSERT_EQ(qgl_init(), 1);
        world = std::make_unique<TexWorld>();
        g_tex_opaque = 1;
        renderer_texture_init();
        qvr_flat_view = 1;
        qvr_world_scale = 1.0f;
        qvr_view_distance = 0.0f;
        eng_frame_from_capture();
    }
    void TearDown() override
    {
        qvr_flat_view = 1;
        qvr_view_distance = 0.0f;
        if (g_gl.Enable) qgl_shutdown();
    }
    // The board's frame preparation with the display list due.
    static void prepare()
    {
        eng_frame_force_walk();
        hx40_video_prepare();
    }
    // One view of the prepared frame into a w x h target; eye 1 sits 64 mm
    // right of eye 0, the pair centred on the flat camera.
    static std::vector<uint8_t> view(int32_t w, int32_t h, int eye = 0, bool pair = false)
    {
        glh_target fb = glh_target_make(w, h);
        float cx, cy, f;
        qvr_flat_camera(&cx, &cy, &f);
        qgl_flat_camera(cx, cy, f);
        glh_begin_view(eye, fb, 1, 0, 1, 1);
        // The desktop projection at the target's aspect: a wider target sees
        // past the board's edges, as a wide window does.
        float v[16], p[16];
        glh_identity(v);
        if (pair) v[12] = eye ? -0.032f : 0.032f;
        glh_desktop_projection(p);
        p[0] = p[5] * float(h) / float(w);
        qgl_eye(v, p);
        hx40_draw(w, h);
        qgl_flush();
        std::vector<uint8_t> img = glh_read(fb);
        glh_target_free(fb);
        return img;
    }
    static void match(const char* name, const std::vector<uint8_t>& img, int32_t w, int32_t h)
    {
        std::string report;
        const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
        EXPECT_TRUE(glh_match_golden(std::string(QF_RENDER_GOLDEN_DIR "/") + name, img, w, h, 3, 0.002,
                                     glh_failed_images_dir(t->test_suite_name(), t->name()), &report))
            << report;
    }
};

TEST_F(GlFrames, FlatFrame)
{
    board_frame f(false);
    prepare();
    ASSERT_EQ(hx40_quads(), 14);
    ASSERT_EQ(hx40_sprites(), 2);
    match("frame-flat.png", view(640, 480), 640, 480);
}

TEST_F(GlFrames, WideFrameHasBackdropStrips)
{
    board_frame f(false);
    prepare();
    const std::vector<uint8_t> img = view(1280, 720);
    match("frame-wide.png", img, 1280, 720);
    // The board's 640 pixels span x 160..1119; the backdrop's edge texels
    // reach out across both margins (filtered, so a few steps of colour)
    // where the background colour would show without them.
    for (int32_t y : {40, 300}) {   // rows clear of polygons, sprites and text
        const std::pair<int32_t, int32_t> edges[] = {{20, 161}, {140, 161}, {1259, 1118}, {1140, 1118}};
        for (const auto& e : edges)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(glh_px(img, 1280, e.first, y)[c], glh_px(img, 1280, e.second, y)[c], 10)
                    << "x " << e.first << " y " << y << " channel " << c;
    }
}

// A host that closes and opens again makes a new GL context: the textures of
// the old one (cache, atlas, sprites, text and its edge bands) are made again
// in it, and the same frame draws the same picture.
TEST_F(GlFrames, ContextMadeAgainDrawsTheSamePicture)
{
    board_frame f(false);
    prepare();
    match("frame-wide.png", view(1280, 720), 1280, 720);
    qgl_shutdown();
    ASSERT_TRUE(glh_remake());
    ASSERT_EQ(qgl_init(), 1);
    prepare();
    match("frame-wide.png", view(1280, 720), 1280, 720);
}

TEST_F(GlFrames, EyePairSeesTheSceneFromTwoPlaces)
{
    board_frame f(false);
    qvr_flat_view = 0;
    qvr_view_distance = 0.3f;
    prepare();
    const std::vector<uint8_t> left = view(320, 240, 0, true);
    const std::vector<uint8_t> right = view(320, 240, 1, true);
    // Both eyes side by side in one image.
    std::vector<uint8_t> pair(size_t(640) * 240 * 4);
    for (int32_t y = 0; y < 240; ++y) {
        std::memcpy(&pair[size_t(y) * 640 * 4], &left[size_t(y) * 320 * 4], 320 * 4);
        std::memcpy(&pair[size_t(y) * 640 * 4 + 320 * 4], &right[size_t(y) * 320 * 4], 320 * 4);
    }
    EXPECT_NE(left, right) << "the eyes must differ";
    match("frame-eyes.png", pair, 640, 240);
}

TEST_F(GlFrames, GammaTableFrame)
{
    board_frame plain(false);
    prepare();
    const std::vector<uint8_t> before = view(320, 240);
    board_frame f(true);
    prepare();
    const std::vector<uint8_t> img = view(320, 240);
    match("frame-gamma.png", img, 320, 240);
    // Every pixel is the picture without the table looked up in it.
    int32_t off = 0;
    for (size_t p = 0; p < before.size(); p += 4)
        for (size_t c = 0; c < 3; ++c)
            off += std::abs(int32_t(img[p + c]) - int32_t(fx::gamma_entry(int32_t(c), before[p + c]))) > 3;
    EXPECT_LE(off, 320 * 240 / 500) << "pixels off the table";
}

TEST_F(GlFrames, FrameFromAStateDumpDrawsTheSamePicture)
{
    fx::scratch s;
    {
        board_frame f(true);
        prepare();
        const std::vector<uint8_t> want = view(320, 240);
        const std::string dir = s.path();
        g_hx40_opt.dump_dir = dir.c_str();
        g_hx40_opt.dump_wram_only = 0;
        rr_frame = 12;
        dump_state();
        g_hx40_opt.dump_dir = nullptr;

        board_frame other(false);   // other memories in place until the load
        std::memset(g_hx40.poly, 0x5A, sizeof g_hx40.poly);
        prepare();
        ASSERT_NE(view(320, 240), want);
        ASSERT_TRUE(hx40_video_load_dump(dir.c_str(), 12));
        prepare();
        EXPECT_EQ(hx40_quads(), 14);
        const std::vector<uint8_t> got = view(320, 240);
        EXPECT_TRUE(got == want) << "the loaded frame draws another picture";
    }
}

} // namespace
