// HUD placement on wide views: the marks and their hold, the view's shift and
// its thresholds, polygons by window and box, text components and the shade
// split; with the launcher's settings every shift is 0.
#include <gtest/gtest.h>

#include <vector>

#include "board/hx40_game.h"
#include "board/platform/plat.h"
#include "render/eng_hud.h"
#include "render/eng_text.h"
#include "render/quad_draw.h"
#include "tests/render/fresh_process.h"

namespace {

constexpr float WIDE_X0 = -106.666667f;   // a 16:9 view

void wide_view(uint8_t up = 1)
{
    g_scene_x0 = WIDE_X0;
    g_scene_x1 = 640.0f - WIDE_X0;
    eng_hud_begin(up);
}

eng_quad quad(int32_t x0, int32_t x1, int32_t wx0, int32_t wx1, uint32_t zkey, int32_t y0 = 10, int32_t y1 = 40)
{
    eng_quad q{};
    q.clip_x0 = wx0;
    q.clip_x1 = wx1;
    q.clip_y0 = 0;
    q.clip_y1 = 479;
    q.zkey = int32_t(zkey);
    q.count = 4;
    const int32_t xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (int32_t i = 0; i < 4; ++i) {
        q.clip[i].sx = xs[i] * 16;
        q.clip[i].sy = ys[i] * 16;
    }
    return q;
}

TEST(Hud, MarksKeepTheHudUpForSevenFramesMore)
{
    std::vector<uint8_t> map(8192, 0);
    map[5 * 128 + 7 * 2] = 0x12;
    map[5 * 128 + 7 * 2 + 1] = 0x34;
    const hx40_hud_mark on_screen[] = {{64, 0, 0}, {-1, 0, 0}, {5, 7, 0xAB1234}};
    const hx40_hud_mark beyond[] = {{64, 0, 0}};
    int32_t hold = 0;
    EXPECT_FALSE(eng_hud_marks_up(map.data(), beyond, 1, &hold));
    EXPECT_FALSE(eng_hud_marks_up(map.data(), nullptr, 0, &hold));
    EXPECT_TRUE(eng_hud_marks_up(map.data(), on_screen, 3, &hold));
    EXPECT_EQ(hold, 8);
    int32_t up = 0;
    for (int32_t frame = 0; frame < 10; ++frame)
        up += eng_hud_marks_up(map.data(), on_screen, 2, &hold);
    EXPECT_EQ(up, 7);
    EXPECT_EQ(hold, 0);
}

TEST(Hud, ShiftOfTheViewAndOfAPosition)
{
    wide_view(1);
    EXPECT_EQ(g_eng_hud_e, 106);
    struct {
        double x;
        int32_t want;
    } const cases[] = {{30, -106}, {259.9, -106}, {260, 0}, {320, 0}, {380, 0}, {380.1, 106}, {600, 106}};
    for (const auto& c : cases)
        EXPECT_EQ(eng_hud_dx(c.x), c.want) << c.x;

    wide_view(0);
    EXPECT_EQ(g_eng_hud_e, 0);
    EXPECT_EQ(eng_hud_dx(30), 0);
    g_scene_x0 = 0.0f;
    eng_hud_begin(1);
    EXPECT_EQ(g_eng_hud_e, 0);   // a 4:3 view
    g_eng_hud_edges_on = 0;
    wide_view(1);
    EXPECT_EQ(g_eng_hud_e, 0);
    g_eng_hud_edges_on = 1;
}

TEST(Hud, PolygonsMoveByTheirWindowOrBox)
{
    wide_view(1);
    const uint32_t hud_layer = 5u << 21;
    std::vector<eng_quad> frame = {quad(0, 90, 0, 96, 0), quad(300, 310, 1, 600, 0)};
    for (int32_t i = 0; i < 15; ++i)
        frame.push_back(quad(0, 5, 1000 + i, 1001 + i, 0));   // windows off the screen
    eng_hud_quads_scan(frame.data(), int32_t(frame.size()), 5, 0);

    struct {
        const char* what;
        eng_quad q;
        int32_t want;
    } const cases[] = {
        {"narrow window takes its centre", quad(500, 510, 0, 96, 0), -106},
        {"HUD layer inside a stored window", quad(0, 100, -5, 700, hud_layer), -106},
        {"HUD layer inside no window: its box", quad(400, 700, -5, 700, hud_layer), 106},
        {"HUD layer reaching 705", quad(400, 705, -5, 700, hud_layer), 0},
        {"HUD layer above -64", quad(0, 100, -5, 700, hud_layer, -65, 10), 0},
        {"another layer", quad(0, 100, -5, 700, (4u << 21) | 77), 0},
        {"depth 0 without the mode", quad(0, 100, -5, 700, 4u << 21), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eng_hud_quad_dx(&c.q), c.want) << c.what;

    // The mode counts full-width polygons at depth 0 as HUD.
    eng_hud_quads_scan(frame.data(), int32_t(frame.size()), -1, 1);
    const eng_quad zero = quad(0, 100, -5, 700, 4u << 21);
    EXPECT_EQ(eng_hud_quad_dx(&zero), -106);
    const eng_quad deep = quad(0, 100, -5, 700, (4u << 21) | 1);
    EXPECT_EQ(eng_hud_quad_dx(&deep), 0);

    // The window 1..600 is the 17th distinct one: not stored, so a HUD
    // polygon in it moves by its own box.
    std::vector<eng_quad> many;
    for (int32_t i = 0; i < 16; ++i)
        many.push_back(quad(0, 5, 1000 + i, 1001 + i, 0));
    many.push_back(quad(300, 310, 1, 600, 0));
    const eng_quad in_it = quad(500, 590, -5, 700, hud_layer);
    eng_hud_quads_scan(many.data(), int32_t(many.size()), 5, 0);
    EXPECT_EQ(eng_hud_quad_dx(&in_it), 106);
    eng_hud_quads_scan(frame.data(), int32_t(frame.size()), 5, 0);
    EXPECT_EQ(eng_hud_quad_dx(&in_it), 0);
}

// An occupancy map with filled rectangles of pixels.
struct occupancy {
    std::vector<uint8_t> px = std::vector<uint8_t>(size_t(ENG_TEXT_W) * ENG_TEXT_H, 0);
    void box(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        for (int32_t j = y; j < y + h; ++j)
            for (int32_t i = x; i < x + w; ++i)
                px[size_t(j) * ENG_TEXT_W + size_t(i)] = 1;
    }
    int16_t cx(int32_t x, int32_t y) const { return eng_hud_cell_cx()[(y / 4) * ENG_HUD_CELLS_X + x / 4]; }
};

TEST(Hud, TextLinesMoveAsOnePiece)
{
    occupancy o;
    // Three 16-pixel glyphs with gaps of 32 pixels: one line around x 60.
    o.box(0, 100, 16, 16);
    o.box(48, 100, 16, 16);
    o.box(96, 102, 16, 12);
    // A gap of 40 pixels (ten cells) starts a new piece.
    o.box(152, 100, 16, 16);
    // A tall block does not join its neighbour.
    o.box(560, 100, 16, 16);
    o.box(592, 60, 16, 80);
    // A line 404 pixels wide stays centred.
    o.box(20, 300, 404, 16);
    o.box(300, 400, 40, 16);
    eng_hud_text_scan(o.px.data());
    EXPECT_EQ(o.cx(0, 100), 56);
    EXPECT_EQ(o.cx(100, 104), 56);
    EXPECT_EQ(o.cx(152, 100), 160);
    EXPECT_EQ(o.cx(560, 100), 568);
    EXPECT_EQ(o.cx(592, 60), 600);
    EXPECT_EQ(o.cx(30, 300), 320);
    EXPECT_EQ(o.cx(200, 200), ENG_HUD_EMPTY);

    wide_view(1);
    std::vector<eng_hud_run> runs(2000);
    const int32_t n = eng_hud_text_runs(runs.data(), int32_t(runs.size()));
    ASSERT_LE(n, int32_t(runs.size()));
    bool saw_left = false, saw_centre = false;
    for (int32_t i = 0; i < n; ++i) {
        const eng_hud_run& r = runs[size_t(i)];
        if (r.row == 25 && r.k == 0) {
            EXPECT_EQ(r.l, 4);
            EXPECT_EQ(r.shift, -106);
            saw_left = true;
        }
        if (r.row == 100) {
            EXPECT_EQ(r.k, 75);
            EXPECT_EQ(r.l, 85);
            EXPECT_EQ(r.shift, 0);
            saw_centre = true;
        }
    }
    EXPECT_TRUE(saw_left);
    EXPECT_TRUE(saw_centre);
}

TEST(Hud, ShadeBandStaysWhileItsTextMoves)
{
    for (int32_t band_rows : {64, 60}) {
        std::vector<uint8_t> img(size_t(ENG_TEXT_W) * ENG_TEXT_H * 4, 0);
        auto put = [&](int32_t x, int32_t y, uint8_t r, uint8_t a) {
            uint8_t* p = &img[(size_t(y) * ENG_TEXT_W + size_t(x)) * 4];
            p[0] = p[1] = p[2] = r;
            p[3] = a;
        };
        for (int32_t y = 0; y < band_rows; ++y)
            for (int32_t x = 0; x < 640; ++x)
                put(x, y, uint8_t(x % 20), 128);
        // A glyph of 10 white pixels on the band, and one out of reach.
        for (int32_t x = 100; x < 110; ++x)
            put(x, 5, 255, 255);
        text_hud_scan(img.data());
        const uint8_t *only = nullptr, *shade = nullptr;
        const bool split = eng_hud_shade_split(&only, &shade);
        EXPECT_EQ(split, band_rows * 640 >= 38401) << band_rows;
        if (!split) continue;
        auto at = [&](const uint8_t* b, int32_t x, int32_t y) { return &b[(size_t(y) * ENG_TEXT_W + size_t(x)) * 4]; };
        EXPECT_EQ(at(only, 100, 5)[0], 255);
        EXPECT_EQ(at(only, 50, 5)[3], 0);
        EXPECT_EQ(at(shade, 50, 5)[0], 50 % 20);
        // Under the glyph: the nearest shade pixel, the left one first.
        EXPECT_EQ(at(shade, 100, 5)[0], 99 % 20);
        EXPECT_EQ(at(shade, 104, 5)[0], 99 % 20);
        EXPECT_EQ(at(shade, 105, 5)[0], 110 % 20);
        EXPECT_EQ(at(shade, 109, 5)[0], 110 % 20);
        EXPECT_EQ(at(shade, 100, 5)[3], 128);
    }
    // The text pass turns the split off for a game without a marks table.
    eng_hud_split_off();
    const uint8_t *only = nullptr, *shade = nullptr;
    EXPECT_FALSE(eng_hud_shade_split(&only, &shade));
}

// The launcher's settings: the HUD stays centred on every view.
TEST(Hud, CentredByTheLaunchersSwitch)
{
    in_fresh_process([] {
        plat_setenv("ENG_HUD_CENTER", "1");
        wide_view(1);
        EXPECT_EQ(g_eng_hud_e, 0);
        EXPECT_EQ(eng_hud_dx(30), 0);
        const eng_quad q = quad(0, 90, 0, 96, 0);
        eng_hud_quads_scan(&q, 1, 5, 1);
        EXPECT_EQ(eng_hud_quad_dx(&q), 0);
        occupancy o;
        o.box(0, 0, 16, 16);
        eng_hud_text_scan(o.px.data());
        eng_hud_run runs[4];
        ASSERT_EQ(eng_hud_text_runs(runs, 4), 4);   // one per cell row of the glyph
        for (const eng_hud_run& r : runs)
            EXPECT_EQ(r.shift, 0);
    });
}

TEST(Hud, SwitchBeginningWithZeroMovesTheHud)
{
    in_fresh_process([] {
        plat_setenv("ENG_HUD_CENTER", "0");
        wide_view(1);
        EXPECT_EQ(g_eng_hud_e, 106);
    });
}

} // namespace
