// The text pass over the counting GL double: uploads only on change of the
// image or the priority mask, nothing drawn for an empty layer, the edge
// bands of wide views and the HUD-shifted runs. The pass's last image, its
// upload count and its switch are once per process: every case runs in a
// fresh one.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "board/hx40_game.h"
#include "board/platform/plat.h"
#include "render/eng_hud.h"
#include "render/quad_draw.h"
#include "tests/render/fresh_process.h"
#include "tests/render/qgl_fixture.h"
#include "text_fixture.h"

namespace {

struct TextPass : QglFake {
    fx::text_board b;
    std::vector<uint8_t> mask = std::vector<uint8_t>(size_t(ENG_TEXT_W) * ENG_TEXT_H, 0);
    hx40_hud_config hud{};

    void SetUp() override
    {
        QglFake::SetUp();
        g_fog = eng_fog_state{};
        g_scene_x0 = 0.0f;
        g_scene_x1 = 640.0f;
        g_eng_hud_e = 0;
    }
    // A dark translucent band down the left edge and a glyph of pen 5.
    void layer()
    {
        b.fill_tile(1, 3);
        b.fill_tile(2, 5);
        b.palette[3] = b.palette[0x8003] = b.palette[0x10003] = 8;
        for (uint32_t r = 0; r < 64; ++r)
            b.map(r, 10, 1);
        b.map(2, 12, 2);
        g_fog.text_level = 100;
        g_fog.text_pen_nibble = 3;
        b.load();
    }
    void view(int32_t frame, int32_t prio_any = 0)
    {
        draw_text(&b.layer, frame, 0, nullptr, &hud, mask.data(), prio_any);
    }
    // A texture upload flushes what was recorded before it, so the drawing
    // of a view is read from a repeated view that uploads nothing.
    void settled_view(int32_t frame)
    {
        view(frame);
        qgl_flush();
        view(frame);
    }
    static std::vector<float> xs()
    {
        const qgl_recording r = rec();
        std::vector<float> v;
        for (uint32_t i = 0; i < r.vertex_count; ++i)
            v.push_back(r.vertices[i].pos[0]);
        return v;
    }
};

TEST_F(TextPass, UploadsOnlyWhenTheImageOrTheMaskChanges)
{
    in_fresh_process([&] {
        layer();
        struct step {
            const char* what;
            int32_t frame, prio_any;
            int32_t mask_pixel;   // -1: leave the mask
            int64_t uploads;
        } const steps[] = {
            {"first view", 1, 0, -1, 1},
            {"second eye", 1, 0, -1, 1},
            {"unchanged frame", 2, 0, -1, 1},
            {"priority sprite appears", 3, 1, 1000, 2},
            {"its other eye", 3, 1, -1, 2},
            {"the sprite moves", 4, 1, 2000, 3},
            {"the sprite is gone", 5, 0, -1, 4},
        };
        for (const step& s : steps) {
            if (s.mask_pixel >= 0) {
                std::fill(mask.begin(), mask.end(), 0);
                mask[size_t(s.mask_pixel)] = 1;
            }
            view(s.frame, s.prio_any);
            EXPECT_EQ(g_text_uploads, s.uploads) << s.what;
        }
        EXPECT_EQ(g_text_decodes, 1);
        EXPECT_EQ(gl->count_uploads(GL_TEXTURE_2D), 1u + 4u) << "one creation and four uploads";
    });
}

TEST_F(TextPass, EmptyLayerDrawsNothing)
{
    in_fresh_process([&] {
        b.load();
        g_scene_x0 = -106.666667f;
        view(1);
        EXPECT_EQ(rec().vertex_count, 0u);
        EXPECT_EQ(g_text_uploads, 0);
        EXPECT_EQ(gl->count_uploads(GL_TEXTURE_2D), 0u);
    });
}

TEST_F(TextPass, EdgeBandsOnlyOnWideViews)
{
    in_fresh_process([&] {
        layer();
        settled_view(1);
        const std::vector<float> plain = xs();
        EXPECT_EQ(*std::min_element(plain.begin(), plain.end()), 0.0f);
        qgl_flush();
        g_scene_x0 = -106.666667f;
        g_scene_x1 = 746.666667f;
        settled_view(1);
        const std::vector<float> wide = xs();
        EXPECT_FLOAT_EQ(*std::min_element(wide.begin(), wide.end()), -106.666667f);
        EXPECT_GT(wide.size(), plain.size());
        EXPECT_EQ(std::count(wide.begin(), wide.end(), 746.666667f), 0) << "no right edge column";
    });
}

TEST_F(TextPass, ShiftedRunsWhenTheHudMoves)
{
    in_fresh_process([&] {
        layer();
        g_scene_x0 = -106.666667f;
        g_scene_x1 = 746.666667f;
        const hx40_hud_mark marks[1] = {{0, 0, 0}};
        hud.marks = marks;
        hud.mark_count = 1;
        eng_hud_begin(1);
        ASSERT_EQ(g_eng_hud_e, 106);
        settled_view(1);
        const std::vector<float> v = xs();
        // The glyph at map column 12 (screen x 28..43) moves left by 106.
        EXPECT_NE(std::find(v.begin(), v.end(), 28.0f - 106.0f), v.end());
        EXPECT_EQ(std::find(v.begin(), v.end(), 640.0f), v.end()) << "no full-screen quad without a split";
    });
}

// The switch comes only with the fresh process the case runs in.
struct TextPassNoExtend : TextPass {};

TEST_F(TextPassNoExtend, SwitchRemovesTheBands)
{
    in_fresh_process({{"ENG_TEXT_EXTEND", "0"}}, [&] {
        layer();
        g_scene_x0 = -106.666667f;
        g_scene_x1 = 746.666667f;
        settled_view(1);
        const std::vector<float> v = xs();
        EXPECT_EQ(*std::min_element(v.begin(), v.end()), 0.0f);
    });
}

} // namespace
