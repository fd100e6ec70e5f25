// The frame compositor on real GL: scene extents, a frame without a walk
// showing background, sprites and text, the second eye rendering no sprite
// again, the gun-flash filter and a view without a point ROM.
#include "board/platform/plat.h"
#include "render/eng_fog.h"
#include "render/eng_frame.h"
#include "render/gl/qgl.h"
#include "render/hx40_compose.h"
#include "render/qvr_scene.h"
#include "tests/render/fresh_process.h"
#include "tests/render/gl_harness.h"
#include "tests/render/scene_fixture.h"
#include "tests/render/sprite_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int W = 640, H = 480;
const int32_t kPointRom[4] = {};

// The board memories of one frame: a background colour, one sprite of
// pen 1 at (100, 50) and one text glyph of pen 2 at screen (0..15, 0..15).
struct frame_fixture {
    fx::sprite_board spr;
    std::vector<uint8_t> mixer = std::vector<uint8_t>(1024, 0);
    std::vector<uint8_t> cgram = std::vector<uint8_t>(122880, 0xFF);
    std::vector<uint8_t> text_map = std::vector<uint8_t>(8192, 0);
    std::vector<uint16_t> cz = std::vector<uint16_t>(1024, 0);
    hx40_frame_input in{};

    frame_fixture()
    {
        mixer[0] = mixer[1] = mixer[2] = 0xFF;
        mixer[8] = 10;
        mixer[9] = 20;
        mixer[10] = 30;
        std::fill(spr.tiles.begin(), spr.tiles.begin() + 2048, uint8_t(1));
        spr.palette[1] = 250;
        spr.palette[0x8000 + 1] = 0;
        spr.palette[0x10000 + 1] = 0;
        spr.palette[2] = 0;
        spr.palette[0x8002] = 250;
        spr.palette[0x10002] = 0;
        spr.table_on(0, 0);
        fx::sprite_words s;
        s.x = 100 + 45;
        s.y = 50 + 42;
        s.tile = 1;
        spr.table_sprite(0, s);
        // Tile 1 of the text layer all pen 2, at map x 160..175 (screen x 0..11 with scroll 0).
        for (int32_t i = 0; i < 128; ++i)
            cgram[128 + size_t(i)] = 0x22;
        text_map[10 * 2 + 1] = 1;
        in.walk = 0;
        in.palette = spr.palette.data();
        in.mixer = mixer.data();
        in.cgram = cgram.data();
        in.text_map = text_map.data();
        in.sprite_ram = spr.spr.data();
        in.sprite_ram_size = spr.spr.size();
        in.vics_ram = spr.vics.data();
        in.vics_ram_size = spr.vics.size();
        std::copy(std::begin(spr.ctl), std::end(spr.ctl), in.sprite_ctl);
        for (int32_t b = 0; b < 4; ++b)
            in.cz_ram[b] = cz.data() + 256 * b;
    }
};

struct GlCompose : ::testing::Test {
    glh_target fb;
    void SetUp() override
    {
        if (!glh_open()) GTEST_SKIP() << "no surfaceless 4.3 core context";
        ASSERT_EQ(qgl_init(), 1);
        fb = glh_target_make(W, H);
        g_eng_pointrom = kPointRom;
        qvr_flat_view = 1;
    }
    void TearDown() override
    {
        qvr_flat_view = 0;
        qvr_world_scale = 1.0f;
        qvr_view_distance = 0.0f;
        if (!g_gl.Enable) return;
        qgl_shutdown();
        glh_target_free(fb);
    }
    std::vector<uint8_t> view(int eye)
    {
        float cx, cy, f;
        qvr_flat_camera(&cx, &cy, &f);
        qgl_flat_camera(cx, cy, f);
        glh_begin_view(eye, fb, 1, 0, 1, 1);
        hx40_draw(W, H);
        qgl_flush();
        return glh_read(fb);
    }
    static const uint8_t* at(const std::vector<uint8_t>& img, int px, int py) { return glh_px(img, W, px, H - 1 - py); }
};

TEST(ComposeExtents, WideViewsWidenTheScene)
{
    struct {
        int32_t w, h;
        float x0, x1;
    } const cases[] = {{640, 480, 0, 640},      {1280, 960, 0, 640},         {13343, 10000, 0, 640},
                       {1920, 1080, -106.666667f, 746.666667f}, {1280, 720, -106.666667f, 746.666667f},
                       {100, 0, 0, 640}};
    for (const auto& c : cases) {
        float x0 = 1, x1 = 1;
        hx40_scene_extents(c.w, c.h, &x0, &x1);
        EXPECT_FLOAT_EQ(x0, c.x0) << c.w << " x " << c.h;
        EXPECT_FLOAT_EQ(x1, c.x1) << c.w << " x " << c.h;
    }
}

TEST_F(GlCompose, FrameWithoutWalkShowsBackgroundSpritesAndText)
{
    frame_fixture f;
    hx40_prepare(&f.in);
    EXPECT_EQ(hx40_quads(), 0);
    ASSERT_EQ(hx40_sprites(), 1);
    const std::vector<uint8_t> img = view(0);
    const uint8_t* bg = at(img, 400, 300);
    EXPECT_EQ(bg[0], 10);
    EXPECT_EQ(bg[1], 20);
    EXPECT_EQ(bg[2], 30);
    const uint8_t* sprite = at(img, 110, 60);
    EXPECT_EQ(sprite[0], 250);
    EXPECT_EQ(sprite[1], 0);
    const uint8_t* text = at(img, 5, 5);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(text[1], 250);
}

// The count of sprite renders and the compositor's sprite textures are once
// per process: the cases that count renders run in a fresh one.
TEST_F(GlCompose, SecondEyeRendersNoSpriteAgain)
{
    in_fresh_process([&] {
        frame_fixture f;
        hx40_prepare(&f.in);
        const std::vector<uint8_t> left = view(0);
        EXPECT_EQ(g_spr_renders, 1);
        const std::vector<uint8_t> right = view(1);
        EXPECT_EQ(g_spr_renders, 1);
        EXPECT_EQ(at(right, 110, 60)[0], at(left, 110, 60)[0]);
        hx40_prepare(&f.in);
        view(0);
        EXPECT_EQ(g_spr_renders, 2);
    });
}

TEST_F(GlCompose, ASpriteThatOutgrowsItsTextureGetsALargerOne)
{
    frame_fixture f;
    std::fill(f.spr.tiles.begin(), f.spr.tiles.end(), uint8_t(1));
    hx40_prepare(&f.in);
    std::vector<uint8_t> img = view(0);
    ASSERT_EQ(at(img, 110, 60)[0], 250);
    // The same sprite at 64 x 64, and pen 1 green: the 32 x 32 texture of
    // the last frame cannot take it.
    fx::sprite_words s;
    s.x = 100 + 45;
    s.y = 50 + 42;
    s.tw = 64;
    s.th = 64;
    s.tile = 1;
    f.spr.table_sprite(0, s);
    f.spr.palette[1] = 0;
    f.spr.palette[0x8000 + 1] = 250;
    hx40_prepare(&f.in);
    img = view(0);
    for (const auto& [x, y] : {std::pair{110, 60}, std::pair{160, 110}}) {
        EXPECT_EQ(at(img, x, y)[0], 0) << x << "," << y;
        EXPECT_EQ(at(img, x, y)[1], 250) << x << "," << y;
    }
}

TEST_F(GlCompose, NothingWithoutAPointRom)
{
    frame_fixture f;
    hx40_prepare(&f.in);
    g_eng_pointrom = nullptr;
    const std::vector<uint8_t> img = view(0);
    EXPECT_EQ(at(img, 400, 300)[0], 255);   // the harness's clear stays
    EXPECT_EQ(at(img, 400, 300)[1], 0);
}

TEST_F(GlCompose, PrioritySpriteHidesTheTextUnderItForOneFrame)
{
    frame_fixture f;
    f.mixer[5] = 0;
    f.mixer[6] = 0;
    f.mixer[7] = 200;   // fog colour: a priority sprite is mixed almost wholly towards it
    fx::sprite_words s;
    s.x = 0 + 45;
    s.y = 0 + 42;
    s.tw = 8;
    s.th = 8;
    s.tile = 1;
    s.p1 = 254;
    f.spr.table_on(0, 1);
    f.spr.table_sprite(1, s);
    hx40_prepare(&f.in);
    ASSERT_EQ(hx40_sprites(), 2);
    for (int eye = 0; eye < 2; ++eye) {
        const std::vector<uint8_t> img = view(eye);
        EXPECT_EQ(at(img, 3, 3)[2], 199) << "eye " << eye;   // the sprite, not the text over it
        EXPECT_EQ(at(img, 3, 3)[1], 0) << "eye " << eye;
        EXPECT_EQ(at(img, 10, 10)[1], 250) << "eye " << eye;   // text beside it
    }
    f.spr.table_on(0, 0);
    hx40_prepare(&f.in);
    const std::vector<uint8_t> img = view(0);
    EXPECT_EQ(at(img, 3, 3)[1], 250);
}

TEST_F(GlCompose, SpritesBeyondTheTextureBudgetStillDraw)
{
    in_fresh_process([&] {
        frame_fixture f;
        std::fill(f.spr.tiles.begin(), f.spr.tiles.end(), uint8_t(1));
        f.spr.table_on(0, 39);
        for (uint32_t k = 0; k < 40; ++k) {
            fx::sprite_words s;
            s.x = 45;
            s.y = 42;
            s.tw = 80;
            s.th = 60;
            s.across = 0;   // 8 x 8 tiles: the whole screen
            s.down = 0;
            s.tile = 0;
            s.zkey = 100 + k;
            f.spr.table_sprite(k, s);
        }
        hx40_prepare(&f.in);
        ASSERT_EQ(hx40_sprites(), 40);
        std::vector<uint8_t> img = view(0);
        EXPECT_EQ(g_spr_renders, 40);
        EXPECT_EQ(at(img, 600, 400)[0], 250);
        // 27 full-screen textures fit in 32 MiB; the other 13 share one texture
        // and are rendered again for the second eye.
        img = view(1);
        EXPECT_EQ(g_spr_renders, 53);
        EXPECT_EQ(at(img, 600, 400)[0], 250);
    });
}

// One untextured square of the display list around the screen centre at
// depth 12,000 (pixels 256..384 x 176..304 with a focal length of 500, the
// flat view's), and a full-screen sprite whose z key is given.
struct scene_frame : frame_fixture {
    fx::dlist dl;
    fx::pointrom pr;
    scene_frame()
    {
        fx::view_desc v;
        v.zoom = fx::dspfloat(8000, 4);
        dl.view(v);
        dl.object(69);
        pr.object(69, {{fx::quad({{{-1536, -1536, 12000}, {1536, -1536, 12000}, {1536, 1536, 12000},
                                   {-1536, 1536, 12000}}})}});
        pr.install();
        fx::g_cells = &dl.cells;
        in.walk = 1;
        in.read_word = fx::read_cell;
        std::fill(spr.tiles.begin(), spr.tiles.end(), uint8_t(1));
    }
    void sprite_key(uint32_t key)
    {
        fx::sprite_words w;
        w.x = 45;
        w.y = 42;
        w.tw = 80;
        w.th = 60;
        w.across = 0;
        w.down = 0;
        w.tile = 0;
        w.zkey = key;
        spr.table_sprite(0, w);
    }
};

TEST_F(GlCompose, SpriteAtAnEqualKeyGoesUnderThePolygon)
{
    scene_frame f;
    f.sprite_key(0);
    hx40_prepare(&f.in);
    ASSERT_EQ(hx40_quads(), 1);
    const uint32_t key = uint32_t(qbuf[0].zkey) & 0xFFFFFF;
    ASSERT_GT(key, 0u);
    // Larger keys are farther and drawn first.
    struct {
        uint32_t key;
        bool sprite_in_front;
    } const cases[] = {{0, true}, {key - 1, true}, {key, false}, {key + 1, false}};
    for (const auto& c : cases) {
        f.sprite_key(c.key);
        hx40_prepare(&f.in);
        const std::vector<uint8_t> img = view(0);
        EXPECT_EQ(at(img, 320, 240)[0] == 250, c.sprite_in_front) << "key " << c.key << " against " << key;
        EXPECT_EQ(at(img, 100, 400)[0], 250) << "the sprite beside the polygon, key " << c.key;
    }
}

// A near square emitted before a far one around it, and a full-screen sprite
// whose key lies between theirs: drawn far to near, the sprite covers the far
// square and the near square covers the sprite.
TEST_F(GlCompose, PolygonsDrawFarToNearAroundASprite)
{
    scene_frame f;
    f.pr.object(69, {{fx::quad({{{-384, -384, 6000}, {384, -384, 6000}, {384, 384, 6000}, {-384, 384, 6000}}}),
                      fx::quad({{{-6144, -6144, 24000}, {6144, -6144, 24000}, {6144, 6144, 24000},
                                 {-6144, 6144, 24000}}})}});
    f.pr.install();
    f.sprite_key(0);
    hx40_prepare(&f.in);
    ASSERT_EQ(hx40_quads(), 2);
    const uint32_t k0 = uint32_t(qbuf[0].zkey) & 0xFFFFFF, k1 = uint32_t(qbuf[1].zkey) & 0xFFFFFF;
    const uint32_t near_key = std::min(k0, k1), far_key = std::max(k0, k1);
    ASSERT_LT(near_key + 1, far_key);
    f.sprite_key((near_key + far_key) / 2);
    hx40_prepare(&f.in);
    const std::vector<uint8_t> img = view(0);
    EXPECT_NE(at(img, 320, 240)[0], 250) << "the near square over the sprite";
    EXPECT_EQ(at(img, 210, 130)[0], 250) << "the sprite over the far square";
    EXPECT_EQ(at(img, 100, 420)[0], 250) << "the sprite beside both";
}

TEST_F(GlCompose, FlatPictureEqualsTheSceneInMetresAtViewDistanceZero)
{
    scene_frame f;
    f.spr.table_on(0, 0);
    f.sprite_key(0);
    f.spr.header(0x50000, 0, 0, 0);   // sprites off: only the polygon and the text
    hx40_prepare(&f.in);
    ASSERT_EQ(hx40_quads(), 1);
    const std::vector<uint8_t> flat = view(0);
    for (float s : {1.0f, 2.0f}) {
        qvr_flat_view = 0;
        qvr_world_scale = s;
        qvr_view_distance = 0.0f;
        hx40_prepare(&f.in);
        const std::vector<uint8_t> deep = view(0);
        int32_t differ = 0;
        for (int32_t y = 120; y < 360; y += 3)
            for (int32_t x = 200; x < 440; x += 3)
                for (int32_t c = 0; c < 3; ++c)
                    differ += std::abs(int32_t(at(flat, x, y)[c]) - int32_t(at(deep, x, y)[c])) > 3;
        EXPECT_LE(differ, 30) << "scale " << s;   // edges only
        EXPECT_EQ(at(deep, 5, 5)[1], at(flat, 5, 5)[1]) << "text at scale " << s;
    }
}

// The compositor reads its switches at its first frame, once per process:
// these cases run in a fresh one that alone starts with them.
struct GlComposeReports : GlCompose {};

TEST_F(GlComposeReports, SpriteClipAndMixerLines)
{
    in_fresh_process({{"ENG_SPRLOG", "2"}, {"ENG_MIXLOG", "1"}, {"ENG_CLIPLOG", "1"}}, [&] {
        scene_frame f;
        f.sprite_key(0x234567);
        testing::internal::CaptureStderr();
        hx40_prepare(&f.in);
        const std::string first = testing::internal::GetCapturedStderr();
        EXPECT_EQ(first.find("[SPR]"), std::string::npos) << "only the second frame";
        ASSERT_NE(first.find("[CLIP] "), std::string::npos) << first;
        EXPECT_NE(first.find("  1 quads\n"), std::string::npos) << first;
        testing::internal::CaptureStderr();
        hx40_prepare(&f.in);
        view(0);
        const std::string second = testing::internal::GetCapturedStderr();
        EXPECT_NE(second.find("[SPR]   0 z 234567 layer 1  x    0 y    0  640 x 480  idx 0  tile 0\n"), std::string::npos)
            << second;
        EXPECT_NE(second.find("[MIX] bg 0A141E fade 000000 x00 flags 00 quads 1 sprites 1\n"), std::string::npos)
            << second;
    });
}

struct GlComposeNoSprites : GlCompose {};

TEST_F(GlComposeNoSprites, SwitchLeavesNoSpriteItems)
{
    in_fresh_process({{"ENG_NO_SPRITES", "1"}}, [&] {
        frame_fixture f;
        hx40_prepare(&f.in);
        EXPECT_EQ(hx40_sprites(), 0);
        const std::vector<uint8_t> img = view(0);
        EXPECT_EQ(at(img, 110, 60)[0], 10);   // background
    });
}

TEST(ComposeGunFlash, WhiteFlashHiddenForTwoFrames)
{
    hx40_gl_set_gun_flash(0);
    frame_fixture f;
    g_eng_pointrom = kPointRom;
    const uint8_t none = 0, white = 1;
    struct {
        uint8_t fade;
        uint8_t want;
    } const frames_seq[] = {
        {none, 0}, {white, 0}, {white, 0}, {white, 255}, {white, 255}, {none, 0},
        // A white fade that grows out of a fade already on screen shows at once.
        {2, 100}, {white, 255},
    };
    int32_t n = 0;
    for (const auto& s : frames_seq) {
        f.mixer[22] = f.mixer[23] = f.mixer[24] = s.fade == white ? 255 : 0;
        f.mixer[25] = s.fade == white ? 255 : (s.fade == 2 ? 100 : 0);
        f.mixer[26] = s.fade ? 1 : 0;
        hx40_prepare(&f.in);
        EXPECT_EQ(g_fog.fade_amount, s.want) << "frame " << n;
        ++n;
    }
}

} // namespace
