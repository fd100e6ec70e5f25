// The sprite layer on CPU buffers: list build, boxes, mirrors, windows,
// colours and translucency, and the tile renderer against a slow reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "board/platform/plat.h"
#include "tests/render/fresh_process.h"
#include "sprite_fixture.h"

namespace {

// Drives the sprite code through a fake board: a test writes sprite words, table headers, windows
// and fog registers, collect() turns them into screen boxes sorted by key, and render() fills one
// box with four-byte pixels. The early tests check single rules with hand-worked numbers, and the
// random test compares boxes and pixels with a slow second implementation. The last ones load raw
// RAM bytes and compare diagnostic text. The built list and the tile ROM pointer are globals, so
// each collect() replaces the list of the one before.
constexpr int32_t DX = 45, DY = 42;   // full-height offsets with zero adjustments

// Takes screen coordinates and adds the hardware offsets, so at(100, 50) stores 145 and 92. The
// offsets are for full height; a half-height sprite needs 21 in y and has to set s.y itself.
fx::sprite_words at(int32_t x, int32_t y, uint32_t tile = 1)
{
    fx::sprite_words s;
    s.x = uint32_t(x + DX);
    s.y = uint32_t(y + DY);
    s.tile = tile;
    return s;
}

// Takes screen coordinates, not box coordinates, and has no bounds check: x and y must lie inside
// the item's box.
const uint8_t* px(const std::vector<uint8_t>& img, const eng_sprite_item& it, int32_t x, int32_t y)
{
    return &img[(size_t(y - it.y) * size_t(it.w) + size_t(x - it.x)) * 4];
}

// A tile is 32 x 32 pens of one byte, hence 1,024 bytes from one tile to the next.
uint8_t pen_of(const fx::sprite_board& b, uint32_t tile, int32_t row, int32_t col)
{
    return b.tiles[tile * 1024 + uint32_t(row) * 32 + uint32_t(col)];
}

TEST(Sprite, OneTileAtOnePenPerPixel)
{
    fx::sprite_board b;
    b.table_on(0, 0);
    fx::sprite_words s = at(100, 50, 3);
    // Bits 16 and up of p1 select the palette, so palette 2 makes pens start at colour 512.
    s.p1 = 2u << 16;
    b.table_sprite(0, s);
    const auto items = b.collect();
    ASSERT_EQ(items.size(), 1u);
    const eng_sprite_item& it = items[0];
    EXPECT_EQ(it.x, 100);
    EXPECT_EQ(it.y, 50);
    // The box is one pixel larger than the 32-pixel tile each way; the loop below expects that
    // extra row and column to stay transparent.
    EXPECT_EQ(it.w, 33);
    EXPECT_EQ(it.h, 33);
    EXPECT_EQ(it.tile, 3);
    const auto img = b.render(it);
    for (int32_t r = 0; r < 33; ++r) {
        for (int32_t c = 0; c < 33; ++c) {
            const uint8_t* p = px(img, it, 100 + c, 50 + r);
            // Pen 255 is the transparent pen, so the extra edge can share its check.
            const uint8_t pen = r < 32 && c < 32 ? pen_of(b, 3, r, c) : 255;
            if (pen == 255) {
                EXPECT_EQ(p[3], 0) << r << "," << c;   // transparent black stays
                continue;
            }
            const uint32_t idx = pen + 2 * 256;
            // The palette is planar: each output byte has its own run of 0x8000 entries, indexed
            // by the same colour number.
            EXPECT_EQ(p[0], b.palette[idx]) << r << "," << c;
            EXPECT_EQ(p[1], b.palette[0x8000 + idx]);
            EXPECT_EQ(p[2], b.palette[0x10000 + idx]);
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST(Sprite, MirrorsHalfHeightAndNarrowTiles)
{
    {
        fx::sprite_board b;
        b.table_on(0, 0);
        fx::sprite_words s = at(100, 50, 3);
        s.mirror_x = true;
        b.table_sprite(0, s);
        const auto items = b.collect();
        ASSERT_EQ(items.size(), 1u);
        // Mirroring moves the spare column from the right edge to the left. The tile still covers
        // 100 to 131, with source column 31 at 100 and column 0 at 131.
        EXPECT_EQ(items[0].x, 99);
        EXPECT_EQ(items[0].w, 33);   // 99 .. 131
        const auto img = b.render(items[0]);
        EXPECT_EQ(px(img, items[0], 100, 50)[0], b.palette[pen_of(b, 3, 0, 31) == 255 ? 0 : pen_of(b, 3, 0, 31)]);
        EXPECT_EQ(px(img, items[0], 131, 50)[0], b.palette[pen_of(b, 3, 0, 0)]);
        EXPECT_EQ(px(img, items[0], 99, 50)[3], 0);
    }
    {
        // Half-height coordinates: y and the tile height double.
        fx::sprite_board b;
        b.table_on(0, 0, true);
        fx::sprite_words s = at(10, 0, 3);
        // Replaces the y from at(), because the offset is 21 in half-height mode. The line becomes
        // 2 * 50 = 100 and the height 2 * 32 + 1 = 65.
        s.y = 50 + 21;
        b.table_sprite(0, s);
        const auto items = b.collect();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].y, 100);
        EXPECT_EQ(items[0].h, 65);
        const auto img = b.render(items[0]);
        // Each source row covers two screen lines, hence r / 2.
        for (int32_t r = 0; r < 64; ++r)
            EXPECT_EQ(px(img, items[0], 10, 100 + r)[0], b.palette[pen_of(b, 3, r / 2, 0)]) << r;
    }
    {
        fx::sprite_board b;
        b.table_on(0, 0);
        fx::sprite_words s = at(10, 10, 3);
        s.tw = 16;
        b.table_sprite(0, s);
        const auto items = b.collect();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].w, 17);
        const auto img = b.render(items[0]);
        // With 32 source columns in 16 pixels, sampling at pixel centres picks the odd columns:
        // pixel 0 takes column 1, pixel 15 takes column 31.
        for (int32_t c = 0; c < 16; ++c)
            EXPECT_EQ(px(img, items[0], 10 + c, 10)[0], b.palette[pen_of(b, 3, 0, 2 * c + 1)]) << c;
    }
}

// The count is last - base + 1, both ends included, so 10 to 12 gives three entries. A table of
// 1,024 entries is dropped whole rather than cut to 1,023.
TEST(Sprite, TableLimitsAndVicsLists)
{
    struct {
        const char* what;
        uint32_t w0, last;
        int32_t want;
    } const cases[] = {
        {"table off", 0x50000, 5, 0},
        {"1,024 entries is too many", 0x40000, 1023, 0},
        {"1,023 entries", 0x40000, 1022, 1023},
        {"last below base", 0x40000 | 10, 9, 0},
        {"base 10 to 12", 0x40000 | 10, 12, 3},
    };
    for (const auto& c : cases) {
        fx::sprite_board b;
        b.header(c.w0, c.last << 16, 0, 0);
        // Called for its effect on g_list_n, which counts listed entries before any of them is
        // turned into a box.
        b.collect();
        EXPECT_EQ(g_list_n, c.want) << c.what;
    }

    // Table off: only the VICS lists, A before B, each entry from its bases.
    fx::sprite_board b;
    b.vics_list(0, 2, 100, 2000);
    b.vics_list(1, 1, 300, 3000);
    b.vics_sprite(100, 2000, 0, at(10, 10, 1));
    fx::sprite_words second = at(20, 20, 2);
    second.zkey = 0x123456;
    b.vics_sprite(100, 2000, 1, second);
    b.vics_sprite(300, 3000, 0, at(30, 30, 5));
    const auto items = b.collect();
    EXPECT_EQ(g_list_n, 3);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].tile, 2);   // largest key first
    // list_index keeps the build position, so it still names the second entry of list A after the
    // sort has moved that entry to the front.
    EXPECT_EQ(items[0].list_index, 1);
    EXPECT_EQ(items[0].zkey, 0x123456u);
    // g_list stays in build order, unlike items: index 2 is the entry of list B, with its tile
    // number in the upper half of the word.
    EXPECT_EQ(g_list[2].a[3] >> 16, 5u);

    b.ctl[12] = 0x1000000;   // both lists off
    EXPECT_TRUE(b.collect().empty());

    // A count field of 511 with the base near the end: words past VICS RAM read 0.
    fx::sprite_board e;
    // Both lists together give 2 * 511 = 1,022 entries. Running off the end of the RAM does not
    // shorten a list.
    e.vics_list(0, 511, 16380, 16383);
    e.vics_list(1, 511, 0, 0);
    e.collect();
    EXPECT_EQ(g_list_n, 1022);
}

TEST(Sprite, ItemsStopAtTheMaximumAndSortByKey)
{
    fx::sprite_board b;
    b.table_on(0, 1022);
    for (uint32_t k = 0; k < 1023; ++k) {
        fx::sprite_words s = at(int32_t(k % 600), int32_t(k % 400), 1);
        // The largest product, 1022 * 7919 = 8,093,218, is below the mask, so the keys are
        // distinct and rise with k. Sorting largest first therefore has to reverse the table
        // order.
        s.zkey = (k * 7919u) & 0xFFFFFF;
        b.table_sprite(k, s);
    }
    b.vics_list(0, 200, 0, 4000);
    for (uint32_t j = 0; j < 200; ++j)
        b.vics_sprite(0, 4000, j, at(5, 5, 2));
    const auto items = b.collect();
    EXPECT_EQ(g_list_n, 1223);
    // The list holds 1,023 + 200 entries but the output stops at 1,024. The cut goes by list order
    // and not by key, which leaves room for a single VICS entry, index 1023.
    ASSERT_EQ(items.size(), 1024u);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), item_cmp));
    int32_t from_vics = 0;
    for (const auto& it : items)
        from_vics += it.list_index >= 1023;
    EXPECT_EQ(from_vics, 1);   // the first VICS entry only
    EXPECT_TRUE(b.collect(5).size() == 5);
}

// Each case is worked from the 33-pixel box and inclusive limits. Eight tiles from 150 are cut to
// 200..300, which is 101 wide; a sprite at -10 covers -10..22 and keeps 0..22, which is 23; one at
// 620 keeps 620..639, which is 20. A wanted width of 0 means no item at all.
TEST(Sprite, WindowsAndScreenEdgesClipTheBox)
{
    struct {
        const char* what;
        int32_t x, y;
        uint32_t across, down;
        int32_t wx0, wx1;   // window x after offsets; the y range stays open
        int32_t want_x, want_w, want_y, want_h;
    } const cases[] = {
        {"window 200..300", 150, 20, 8, 1, 200, 300, 200, 101, 20, 33},
        {"left screen edge", -10, 20, 1, 1, -1000, 1000, 0, 23, 20, 33},
        {"right screen edge", 620, 460, 1, 1, -1000, 1000, 620, 20, 460, 20},
        {"outside the window", 10, 10, 1, 1, 100, 200, 0, 0, 0, 0},
        {"off screen", 700, 10, 1, 1, -1000, 1000, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        fx::sprite_board b;
        b.table_on(0, 0);
        // The window registers carry the same offset as sprite positions, so DX is added here too.
        // The y limits span the whole signed 16-bit range and cut nothing.
        b.window(2, c.wx0 + DX, c.wx1 + DX, -32768, 32767);
        fx::sprite_words s = at(c.x, c.y, 4);
        s.across = c.across;
        s.down = c.down;
        s.window = 2;
        b.table_sprite(0, s);
        const auto items = b.collect();
        if (c.want_w == 0) {
            EXPECT_TRUE(items.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_EQ(items[0].x, c.want_x) << c.what;
        EXPECT_EQ(items[0].w, c.want_w) << c.what;
        EXPECT_EQ(items[0].y, c.want_y) << c.what;
        EXPECT_EQ(items[0].h, c.want_h) << c.what;
        const auto img = b.render(items[0]);
        // Nothing is drawn outside the window, inside the item's box.
        for (int32_t y = items[0].y; y < items[0].y + items[0].h; ++y)
            for (int32_t x = items[0].x; x < items[0].x + items[0].w; ++x) {
                if (x < c.wx0 || x > c.wx1) {
                    EXPECT_EQ(px(img, items[0], x, y)[3], 0) << c.what;
                }
            }
    }
}

TEST(Sprite, FogPriorityAndTranslucency)
{
    fx::sprite_board b;
    b.fog.fog[0] = 200;
    b.fog.fog[1] = 100;
    b.fog.fog[2] = 0;
    b.table_on(0, 3);
    fx::sprite_words prio = at(10, 10, 3);
    // The low byte of p1 is the fog strength. The next sprite has the same strength plus bit 23,
    // which turns the fog off but leaves prio at 1.
    prio.p1 = 254;
    b.table_sprite(0, prio);
    fx::sprite_words no_fog = at(10, 60, 3);
    no_fog.p1 = 254 | 0x800000;
    b.table_sprite(1, no_fog);
    fx::sprite_words trans = at(10, 110, 3);
    trans.trans = 0x40;
    trans.p1 = 5u << 16;
    b.table_sprite(2, trans);
    fx::sprite_words other = at(10, 160, 3);
    other.trans = 0x40;
    other.p1 = 6u << 16;
    b.table_sprite(3, other);
    // For palette 5 only this one pen blends. A sprite with another palette blends over its whole
    // area, which is what separates items 2 and 3 below.
    b.fog.spr_trans_pal = 5;
    b.fog.spr_trans_pen = pen_of(b, 3, 0, 0);
    auto items = b.collect();
    ASSERT_EQ(items.size(), 4u);
    // The checks below go by table entry, so the key order from collect() is undone first.
    std::sort(items.begin(), items.end(), [](auto& a, auto& c) { return a.list_index < c.list_index; });
    EXPECT_EQ(items[0].prio, 1);
    EXPECT_EQ(items[1].prio, 1);
    EXPECT_EQ(items[2].prio, 0);

    const uint8_t p0 = pen_of(b, 3, 0, 0), p1 = pen_of(b, 3, 0, 1);
    auto img = b.render(items[0]);
    // Strength f weighs the colour by 255 - f and the fog by f + 1. The weights add up to 256,
    // which the shift divides out: 254 gives 1 and 255.
    EXPECT_EQ(px(img, items[0], 10, 10)[0], (b.palette[p0] * 1 + 200 * 255) >> 8);
    EXPECT_EQ(px(img, items[0], 10, 10)[1], (b.palette[0x8000 + p0] * 1 + 100 * 255) >> 8);
    img = b.render(items[1]);
    EXPECT_EQ(px(img, items[1], 10, 60)[0], b.palette[p0]);

    img = b.render(items[2]);
    // A trans value of 0x40 gives alpha 255 - 64 = 191. The neighbouring pixel has another pen and
    // stays at 255, which relies on the tile's first two pens being different.
    EXPECT_EQ(px(img, items[2], 10, 110)[3], 255 - 0x40);
    EXPECT_EQ(px(img, items[2], 11, 110)[3], 255);
    img = b.render(items[3]);
    EXPECT_EQ(px(img, items[3], 10, 160)[3], 255 - 0x40);
    EXPECT_EQ(px(img, items[3], 11, 160)[3], 255 - 0x40);
    (void)p1;

    // The fade: from the mixer flags, or from the sprite's own bit.
    b.fog.fade[0] = 50;
    // The fade uses the same weighting as the fog: 128 gives 127 for the colour and 129 for the
    // fade colour.
    b.fog.fade_amount = 128;
    // Shortens the table to two entries, so the old sprites 2 and 3 are no longer listed.
    b.table_on(0, 1);
    fx::sprite_words faded = at(10, 10, 3);
    faded.p1 = 0x8000;
    b.table_sprite(0, faded);
    b.table_sprite(1, at(10, 60, 3));
    items = b.collect();
    std::sort(items.begin(), items.end(), [](auto& a, auto& c) { return a.list_index < c.list_index; });
    img = b.render(items[0]);
    EXPECT_EQ(px(img, items[0], 10, 10)[0], (b.palette[p0] * 127 + 50 * 129) >> 8);
    img = b.render(items[1]);
    EXPECT_EQ(px(img, items[1], 10, 60)[0], b.palette[p0]);
    // There is no new collect() after this: the mixer flags take effect when an item is rendered,
    // not when it is built.
    b.fog.mixer_flags = 2;
    img = b.render(items[1]);
    EXPECT_EQ(px(img, items[1], 10, 60)[0], (b.palette[p0] * 127 + 50 * 129) >> 8);
}

TEST(Sprite, MissingInputsGiveNothing)
{
    fx::sprite_board b;
    b.table_on(0, 0);
    // A bad tile number does not stop collect(); the item keeps its box and the renderer leaves
    // the pixels at zero.
    fx::sprite_words beyond = at(10, 10, 64);   // one past the tile ROM
    b.table_sprite(0, beyond);
    auto items = b.collect();
    ASSERT_EQ(items.size(), 1u);
    auto img = b.render(items[0]);
    EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](uint8_t v) { return v == 0; }));

    fx::sprite_words flat = at(10, 10, 1);
    // Zero height gives no box, so this sprite is dropped during collect().
    flat.th = 0;
    b.table_sprite(0, flat);
    EXPECT_TRUE(b.collect().empty());

    b.table_sprite(0, at(10, 10, 1));
    // Without tile data collect() returns nothing even for a good sprite. The tiles are put back
    // below because the later checks need them.
    g_sprite_tiles = nullptr;
    g_sprite_tiles_size = 0;
    EXPECT_TRUE(b.collect().empty());
    b.install_tiles();
    eng_sprite_layer invalid{};
    EXPECT_EQ(sprite_collect(&invalid, &b.fog, items.data(), 1), 0);
    EXPECT_EQ(sprite_collect(nullptr, &b.fog, items.data(), 1), 0);
    // Fills the buffer with a non-zero pattern, so the zero check shows that rendering clears the
    // image even when the layer is not valid.
    img.assign(img.size(), 0x55);
    sprite_render_item(&invalid, &b.fog, &items[0], img.data(), 1);
    EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](uint8_t v) { return v == 0; }));

    // A short sprite RAM reads as zero beyond its end.
    EXPECT_EQ(sprite_load_regs(&b.layer, b.spr.data(), 16, b.vics.data(), 0, b.ctl, b.palette.data()), 1);
    EXPECT_EQ(b.layer.spr_n, 4);
    EXPECT_EQ(b.layer.vics_n, 0);
    EXPECT_EQ(b.layer.spr[0], 0x40000u);
    EXPECT_EQ(sprite_collect(&b.layer, &b.fog, items.data(), 1), 0);
}

// A slow reference written from the sprite's geometry: the whole sprite's
// extent from its anchor, tiles laid out from the far edge when mirrored,
// and source pens by integer arithmetic.
std::vector<uint8_t> reference(const fx::sprite_board& b, const fx::sprite_words& s, const eng_sprite_item& it,
                               bool half)
{
    // Starts as transparent black, so pixels skipped below by window, pen 255 or a missing tile
    // need no write.
    std::vector<uint8_t> img(size_t(it.w) * size_t(it.h) * 4, 0);
    const int32_t k = half ? 2 : 1;
    // A count of 0 stands for 8 tiles.
    const int32_t nx = s.across ? int32_t(s.across) : 8, ny = s.down ? int32_t(s.down) : 8;
    const int32_t tw = int32_t(s.tw), th = int32_t(s.th);
    const int32_t dy = half ? 21 : 42;
    int32_t left = int32_t(s.x & 0xFFFF) - DX, top = int32_t(s.y & 0xFFFF) - dy;   // unsigned 16-bit fields
    // With right set, x names the last column instead of the first: x = 100 with one 32-pixel tile
    // covers 69..100. The bottom flag does the same for y.
    if (s.right) left = left + 1 - tw * nx;
    if (s.bottom) top = top + 1 - th * ny;
    const int32_t right = left + tw * nx - 1;
    // In half-height mode this is twice the last line, without the second line of that pair. For
    // top 50 and height 32 it is 162, so a mirrored sprite covers 99..162 while a plain one covers
    // 100..163.
    const int32_t bottom_k = k * (top + th * ny - 1);
    // Joins four bytes into a word, high byte first, as the board stores them.
    auto word = [&](uint32_t w) {
        return uint32_t(b.spr[4 * w]) << 24 | uint32_t(b.spr[4 * w + 1]) << 16 | uint32_t(b.spr[4 * w + 2]) << 8 |
               b.spr[4 * w + 3];
    };
    const uint32_t wx = word(128 + 2 * s.window), wy = word(129 + 2 * s.window);
    const int32_t wx0 = int16_t(wx >> 16) - DX, wx1 = int16_t(wx) - DX;
    // Window lines lose the offset but are not multiplied by k; they are compared with the doubled
    // screen line as they stand.
    const int32_t wy0 = int16_t(wy >> 16) - dy, wy1 = int16_t(wy) - dy;
    const uint32_t pal = (s.p1 >> 16) & 0x7F;
    const uint32_t fogl = (s.p1 & 0x800000) ? 0 : (s.p1 & 0xFF);
    const uint32_t fade = ((b.fog.mixer_flags & 2) || (s.p1 & 0x8000)) ? b.fog.fade_amount : 0;
    const uint32_t alpha = 255 - s.trans;
    for (int32_t r = 0; r < ny; ++r) {
        for (int32_t c = 0; c < nx; ++c) {
            const uint32_t l = uint32_t(r * nx + c);
            uint32_t tile = s.tile + l;
            // List 255 means no list: the tiles follow on from s.tile, row by row. Any other list
            // holds 16-bit offsets to s.tile, two to a word with the even one in the upper half.
            // List 1, place 3 is index 1031, the lower half of word 515.
            if (s.list != 255) {
                const uint32_t idx = 1024 + 4 * s.list + l;
                tile = s.tile + ((idx & 1) ? (word(idx >> 1) & 0xFFFF) : (word(idx >> 1) >> 16));
            }
            // A tile that does not fit completely in the ROM is left out; its neighbours are still
            // drawn.
            if (size_t(tile + 1) * 1024 > b.tiles.size()) continue;
            // Mirrored tiles run from the far edge inward. With two 32-pixel tiles over 0..63,
            // tile 0 lands on 32..63 and tile 1 on 0..31.
            const int32_t tl = s.mirror_x ? right - (c + 1) * tw + 1 : left + c * tw;
            const int32_t tt = s.mirror_y ? bottom_k - (r + 1) * k * th + 1 : k * top + r * k * th;
            const int32_t hh = k * th;
            for (int32_t Y = tt; Y < tt + hh; ++Y) {
                for (int32_t X = tl; X < tl + tw; ++X) {
                    if (X < wx0 || X > wx1 || Y < wy0 || Y > wy1) continue;
                    if (X < it.x || X >= it.x + it.w || Y < it.y || Y >= it.y + it.h) continue;
                    // Samples at the pixel centre in integers, which keeps the index within 0..31
                    // for any size: at width 48, pixel 0 gives column 0 and pixel 47 gives 95 * 16
                    // / 48 = 31. Mirroring flips the result afterwards, so rounding is mirrored
                    // with it.
                    int32_t col = ((X - tl) * 2 + 1) * 16 / tw, row = ((Y - tt) * 2 + 1) * 16 / hh;
                    if (s.mirror_x) col = 31 - col;
                    if (s.mirror_y) row = 31 - row;
                    const uint8_t pen = b.tiles[tile * 1024 + uint32_t(row * 32 + col)];
                    if (pen == 255) continue;
                    uint8_t* o = &img[(size_t(Y - it.y) * size_t(it.w) + size_t(X - it.x)) * 4];
                    const uint32_t at_pal = (pen + pal * 256) & 0x7FFF;
                    for (int32_t ch = 0; ch < 3; ++ch) {
                        uint32_t v = b.palette[size_t(ch) * 0x8000 + at_pal];
                        // Fog comes before fade, and each step rounds down, so the order matters.
                        // Strength 0 has to skip the step: the formula would still weigh the
                        // colour by 255 and turn 100 into 99 over black fog.
                        if (fogl) v = (v * (255 - fogl) + b.fog.fog[ch] * (fogl + 1)) >> 8;
                        if (fade) v = (v * (255 - fade) + b.fog.fade[ch] * (fade + 1)) >> 8;
                        o[ch] = uint8_t(v);
                    }
                    const bool all = pal != b.fog.spr_trans_pal;
                    o[3] = uint8_t(alpha == 255 ? 255 : (all || pen == b.fog.spr_trans_pen) ? alpha : 255);
                }
            }
        }
    }
    return img;
}

// A width of 0 stands for a sprite with no visible part, for which no item is expected.
struct box {
    int32_t x, y, w, h;
};

// The item's box from the sprite's extent: one pixel past the far edge, on
// the anchor side when mirrored, then the window and the screen.
box reference_box(const fx::sprite_board& b, const fx::sprite_words& s, bool half)
{
    const int32_t k = half ? 2 : 1, dy = half ? 21 : 42;
    const int32_t nx = s.across ? int32_t(s.across) : 8, ny = s.down ? int32_t(s.down) : 8;
    const int32_t TW = int32_t(s.tw) * nx, TH = int32_t(s.th) * ny;
    int32_t left = int32_t(s.x & 0xFFFF) - DX, top = int32_t(s.y & 0xFFFF) - dy;   // unsigned 16-bit fields
    if (s.right) left = left + 1 - TW;
    if (s.bottom) top = top + 1 - TH;
    // For left 100 and width 32 the plain box is 100..132 and the mirrored one 99..131, both 33
    // wide.
    int32_t x0 = s.mirror_x ? left - 1 : left, x1 = s.mirror_x ? left + TW - 1 : left + TW;
    // The mirrored box ends at the doubled last line and reaches up one line past the sprite: top
    // 50, height 32 at half height gives 98..162.
    int32_t y0 = s.mirror_y ? k * (top + TH - 1) - k * TH : k * top;
    int32_t y1 = s.mirror_y ? k * (top + TH - 1) : k * top + k * TH;
    auto word = [&](uint32_t w) {
        return uint32_t(b.spr[4 * w]) << 24 | uint32_t(b.spr[4 * w + 1]) << 16 | uint32_t(b.spr[4 * w + 2]) << 8 |
               b.spr[4 * w + 3];
    };
    const uint32_t wx = word(128 + 2 * s.window), wy = word(129 + 2 * s.window);
    // Window and screen limits are both inclusive, so the tightest limit on each side is the edge
    // itself, and the size below needs the + 1.
    x0 = std::max({x0, int32_t(int16_t(wx >> 16)) - DX, 0});
    x1 = std::min({x1, int32_t(int16_t(wx)) - DX, 639});
    y0 = std::max({y0, int32_t(int16_t(wy >> 16)) - dy, 0});
    y1 = std::min({y1, int32_t(int16_t(wy)) - dy, 479});
    if (x1 < x0 || y1 < y0) return box{0, 0, 0, 0};
    return box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST(Sprite, RendererMatchesTheSlowReferenceOnRandomSprites)
{
    // The fixed seed makes a failing round repeatable with the same build. The distribution's
    // algorithm is up to the standard library, so another library may draw other sprites. Every
    // pick() advances the generator, so adding one changes all later rounds.
    const uint32_t seed = 20261218;
    std::mt19937 rng(seed);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    int32_t compared = 0;
    for (int32_t round = 0; round < 400; ++round) {
        fx::sprite_board b(40);
        const bool half = pick(0, 3) == 0;
        b.table_on(0, 0, half);
        fx::sprite_words s;
        s.x = uint32_t(pick(-40, 660) + DX);
        // At half height the sum can be negative: -40 + 21 = -19 is read as 65517 from the
        // unsigned field. That puts the sprite far below the screen, where no item is expected.
        s.y = uint32_t(pick(-40, half ? 260 : 500) + (half ? 21 : 42));
        s.tw = uint32_t(pick(1, 48));
        s.th = uint32_t(pick(1, 48));
        s.across = uint32_t(pick(1, 3));
        s.down = uint32_t(pick(1, 3));
        s.mirror_x = pick(0, 1);
        s.mirror_y = pick(0, 1);
        s.right = pick(0, 3) == 0;
        s.bottom = pick(0, 3) == 0;
        s.tile = uint32_t(pick(0, 36));
        s.list = pick(0, 2) ? 255 : uint32_t(pick(0, 5));
        // Nine offsets cover the largest sprite drawn here, 3 x 3 tiles.
        for (uint32_t l = 0; l < 9; ++l)
            b.tile_list(s.list & 0xFF, l, uint16_t(pick(0, 5)));
        s.window = uint32_t(pick(0, 7));
        if (!pick(0, 2))
            s.window = 0;   // the open window
        else
            b.window(s.window, pick(-100, 400) + DX, pick(200, 700) + DX, pick(-100, 300) + (half ? 21 : 42),
                     pick(150, 600) + (half ? 21 : 42));
        s.trans = pick(0, 1) ? 0 : uint32_t(pick(1, 255));
        s.p1 = uint32_t(pick(0, 127)) << 16 | (pick(0, 1) ? uint32_t(pick(0, 255)) : 0) |
               (pick(0, 3) == 0 ? 0x8000u : 0) | (pick(0, 3) == 0 ? 0x800000u : 0);
        b.fog.fog[0] = uint8_t(pick(0, 255));
        b.fog.fog[2] = uint8_t(pick(0, 255));
        b.fog.fade[1] = uint8_t(pick(0, 255));
        b.fog.fade_amount = uint8_t(pick(0, 255));
        b.fog.mixer_flags = uint8_t(pick(0, 3));
        // Half the time this is the sprite's own palette. The other half drops bit 6, which gives
        // a mismatch for palettes of 64 and up, so both single-pen and whole-sprite blending
        // occur.
        b.fog.spr_trans_pal = uint8_t((s.p1 >> 16) & (pick(0, 1) ? 0x7F : 0x3F));
        b.fog.spr_trans_pen = uint8_t(pick(0, 40));
        b.table_sprite(0, s);
        const auto items = b.collect();
        // The box is checked first because reference() draws into the item's own box; a wrong box
        // would otherwise pass unnoticed there.
        const box want_box = reference_box(b, s, half);
        if (want_box.w <= 0) {
            EXPECT_TRUE(items.empty()) << "seed " << seed << " round " << round;
            continue;
        }
        ASSERT_EQ(items.size(), 1u) << "seed " << seed << " round " << round;
        EXPECT_EQ(items[0].x, want_box.x) << "seed " << seed << " round " << round;
        EXPECT_EQ(items[0].y, want_box.y) << "seed " << seed << " round " << round;
        EXPECT_EQ(items[0].w, want_box.w) << "seed " << seed << " round " << round;
        EXPECT_EQ(items[0].h, want_box.h) << "seed " << seed << " round " << round;
        const auto got = b.render(items[0]);
        const auto want = reference(b, s, items[0], half);
        ASSERT_EQ(got.size(), want.size());
        // Finds the first differing byte by hand so that the message can name it; dividing it by 4
        // gives the pixel within the box.
        size_t bad = 0;
        while (bad < got.size() && got[bad] == want[bad])
            ++bad;
        ASSERT_EQ(bad, got.size()) << "seed " << seed << " round " << round << " first difference at byte " << bad
                                   << " of a " << items[0].w << " x " << items[0].h << " item";
        ++compared;
    }
    // Rounds without a visible sprite skip the pixel check, so this makes sure enough of the 400
    // got that far.
    EXPECT_GT(compared, 150);
}

TEST(Sprite, SnapshotReadsTheBoardByteOrder)
{
    fx::sprite_board b;
    b.spr[8] = 0x12;
    b.spr[9] = 0x34;
    b.spr[10] = 0x56;
    b.spr[11] = 0x78;
    b.vics[65532] = 0xAB;
    b.ctl[31] = 0xDEADBEEF;
    // The length claims 100 bytes more than the RAM has; the count must still stop at 49,152
    // words.
    ASSERT_EQ(sprite_load_regs(&b.layer, b.spr.data(), b.spr.size() + 100, b.vics.data(), b.vics.size(), b.ctl,
                               b.palette.data()),
              1);
    EXPECT_EQ(b.layer.spr_n, 49152);
    EXPECT_EQ(b.layer.vics_n, 16384);
    EXPECT_EQ(b.layer.spr[2], 0x12345678u);
    // The single byte set at 65532 is the first of the last word, so it ends up in the top bits.
    // The control words, in contrast, are taken over without swapping.
    EXPECT_EQ(b.layer.vics[16383], 0xAB000000u);
    EXPECT_EQ(b.layer.ctl[31], 0xDEADBEEFu);
    EXPECT_EQ(b.layer.valid, 1);
    // The layer keeps the pointer and makes no copy, so the palette must live as long as the layer
    // is used.
    EXPECT_EQ(b.layer.palette, b.palette.data());
}

TEST(Sprite, SnapshotSwapsEveryWordWhateverTheSize)
{
    // Sizes around the blocks the copy works in, and a part word at the end.
    const uint64_t sizes[] = {0, 3, 4, 12, 16, 20, 28, 36, 516, 1026, ENG_VICS_RAM_BYTES - 4, ENG_VICS_RAM_BYTES};
    std::vector<uint8_t> spr(ENG_SPRITE_RAM_BYTES), vics(ENG_VICS_RAM_BYTES);
    // The second term shifts the pattern by 13 for each 256 bytes. Without it the bytes would
    // repeat every 256, and a block copied from the wrong page could go unnoticed.
    for (size_t i = 0; i < spr.size(); ++i)
        spr[i] = uint8_t(i * 7 + (i >> 8) * 13 + 1);
    for (size_t i = 0; i < vics.size(); ++i)
        vics[i] = uint8_t(i * 11 + (i >> 8) * 5 + 3);
    const uint32_t ctl[32] = {};
    for (uint64_t n : sizes) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        eng_sprite_layer layer{};
        // The VICS size is the remainder of n, so both copies see awkward lengths. A part word is
        // dropped: n = 3 gives 0 sprite words and 65,533 / 4 = 16,383 VICS words. A null palette
        // is accepted here.
        ASSERT_EQ(sprite_load_regs(&layer, spr.data(), n, vics.data(), ENG_VICS_RAM_BYTES - n, ctl, nullptr), 1);
        ASSERT_EQ(layer.spr_n, int32_t(n / 4));
        ASSERT_EQ(layer.vics_n, int32_t((ENG_VICS_RAM_BYTES - n) / 4));
        auto be = [](const uint8_t* p) {
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        };
        for (int32_t i = 0; i < layer.spr_n; ++i)
            ASSERT_EQ(layer.spr[i], be(&spr[size_t(i) * 4])) << "sprite word " << i;
        for (int32_t i = 0; i < layer.vics_n; ++i)
            ASSERT_EQ(layer.vics[i], be(&vics[size_t(i) * 4])) << "VICS word " << i;
    }
}

TEST(Sprite, DiagnosticsLinesOnEvery120thCall)
{
    // Runs in its own process, so the environment settings and the call counting cannot mix with
    // other tests.
    in_fresh_process([] {
        plat_setenv("GLIMBERT_SPRB", "1");
        plat_setenv("GLIMBERT_SPRLD", "1");
        fx::sprite_board b;
        b.table_on(0, 0);
        b.table_sprite(0, at(100, 50, 3));
        testing::internal::CaptureStdout();
        // One call more than the interval, so the periodic lines appear on the first and the 121st
        // call.
        for (int32_t i = 0; i < 121; ++i)
            b.collect();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string ld = "    [SPRLD] hdr 00040000 00000000 clip 80007fff\n";
        const std::string list = "    [SPRB] g_list_n=1\n";
        // The clip ranges are the open window less the offsets: -32768 - 45 = -32813 and 32767 -
        // 45 = 32722 in x, and the same with 42 in y.
        const std::string entry = "      [SPRB] i=0 xy=(100,50) size=32x32 rows=1 cols=1 clip=[-32813..32722,-32810..32725] "
                                  "tile=3 WQ80=80007fff WQ81=80007fff nw=49152 src2=00ff0011 clip=0\n";
        std::string want = ld + list + entry;
        // The entry line is expected eight times in all, and none follows the second pair of
        // periodic lines.
        for (int32_t i = 1; i < 8; ++i)
            want += entry;
        want += ld + list;
        EXPECT_EQ(out, want);
    });
}

} // namespace
