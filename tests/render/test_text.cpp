// The text layer on CPU buffers: scrolling and wrap, flips, transparency,
// spot shading, text level and fade, change detection by hash, the edge
// columns and the dump reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/hx40_game.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "file_fixture.h"
#include "render/eng_hud.h"
#include "tests/render/fresh_process.h"
#include "text_fixture.h"

namespace {

// Builds small text layers in a board fixture, decodes them on the CPU and compares pixels with
// colours worked out from the palette bytes. Cases about the picture itself call render with a fog
// state of their own. Cases about caching, edge columns and reports call load and then
// text_frame_image, which takes the fog from g_fog and may reuse its last image. That image, g_fog
// and the spot table are shared between cases, so they are set again before use, and cases that
// count decodes or need an environment variable run in a fresh process.
uint8_t pattern_pen(uint32_t x, uint32_t y) { return uint8_t((x + 2 * y) % 15); }

TEST(Text, ScrollWrapsAndFlipsRotate)
{
    fx::text_board b;
    // The pattern gives pens 0 to 14, so every pixel of this tile is visible and none is the
    // transparent pen 15.
    b.pattern_tile(5);
    b.map(0, 10, 5);   // map x 160..175 of row 0
    eng_fog_state fog{};
    b.render(fog);
    // Register 0 = 0 puts map x 164 at the screen's left edge.
    for (int32_t x = 0; x < 12; ++x)
        EXPECT_EQ(b.at(x, 3)[0], b.rgb(0, pattern_pen(uint32_t(x) + 4, 3), 0)) << x;
    // Only tile columns 4 to 15 fit between map x 164 and 175. Screen x 12 is map x 176, in an
    // unset map column, and has alpha 0.
    EXPECT_EQ(b.at(12, 3)[3], 0);

    // Both scrolls wrap every 1,024 pixels: map row 63 shows above row 0.
    b.regs[0] = 1024;
    b.regs[1] = 1024 - 8;
    b.map(63, 10, 5);
    b.render(fog);
    EXPECT_EQ(b.at(4, 0)[0], b.rgb(0, pattern_pen(8, 8), 0));
    EXPECT_EQ(b.at(4, 8)[0], b.rgb(0, pattern_pen(8, 0), 0));

    // Both flips and colour group 3: rotated by 180 degrees.
    b.regs[0] = uint16_t(160 - 164);
    b.regs[1] = 0;
    // In 0x3C05 the low bits name tile 5, 0x0C00 sets both flips, and the top digit 3 is the
    // colour group. The group times 16 is added to the pen, which gives indexes from 0x30.
    b.map(0, 10, 0x3C05);
    b.render(fog);
    // Register 0 now holds 65,532, which wraps to 1,020, and 1,020 + 164 = 1,184 wraps to map x
    // 160. The whole tile therefore starts at screen x 0, and its first pixel shows pattern
    // position 15, 15.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            EXPECT_EQ(b.at(x, y)[0], b.rgb(0, 0x30 + pattern_pen(15 - uint32_t(x), 15 - uint32_t(y)), 0)) << x << "," << y;
}

TEST(Text, PenFifteenIsNeverDrawn)
{
    fx::text_board b;
    b.fill_tile(7, 15);
    b.pen(7, 0, 0, 14);
    b.fill_map(0x2007);
    // A fully white palette means that nothing can look empty because of its colour, so the count
    // below depends on alpha alone.
    for (size_t i = 0; i < b.palette.size(); ++i)
        b.palette[i] = 0xFF;
    eng_fog_state fog{};
    fog.text_level = 0;
    b.render(fog);
    int32_t visible = 0;
    for (int32_t i = 0; i < ENG_TEXT_W * ENG_TEXT_H; ++i)
        visible += b.img[size_t(i) * 4 + 3] != 0;
    // The pen sits at tile x 0, so it shows at screen x 12, 28 and so on up to 636, which is 40
    // per row despite the 4 pixels cut off at the left.
    EXPECT_EQ(visible, 40 * 30);   // pen 14 once per tile
}

TEST(Text, ColourTableCases)
{
    // A colour whose low nibble equals the chosen nibble, or whose index lies in lo to hi, gets
    // alpha 255 - level, so level 100 gives 155. A spot byte of 0xFF shades instead: black with
    // alpha (0x7F * 255) >> 7 = 253 at spot level 255. A spot byte of 0x47 replaces the colour
    // index, and the nibble and range tests then see 0x47.
    struct {
        const char* what;
        uint8_t level, nibble, lo, hi, spot_byte, flags, fade_amount;
        int32_t spot_level;
        bool spot;
        uint8_t want_alpha;
        int32_t colour_index;   // -1: black
        bool faded;
    } const cases[] = {
        {"plain", 0, 0, 0, 0, 0, 0, 0, 0, false, 255, 0x25, false},
        {"level 0 keeps every colour opaque", 0, 5, 0, 255, 0, 0, 0, 0, false, 255, 0x25, false},
        {"nibble match", 100, 5, 200, 210, 0, 0, 0, 0, false, 155, 0x25, false},
        {"range match", 100, 9, 0x20, 0x2F, 0, 0, 0, 0, false, 155, 0x25, false},
        {"no match", 100, 9, 0x30, 0x3F, 0, 0, 0, 0, false, 255, 0x25, false},
        {"spot shade", 0, 0, 0, 0, 0xFF, 0, 0, 255, true, 253, -1, false},
        {"spot shade, level 0", 0, 0, 0, 0, 0xFF, 0, 0, 0, true, 0, -1, false},
        {"spot replacement", 0, 0, 0, 0, 0x47, 0, 0, 255, true, 255, 0x47, false},
        {"replacement tested by level", 100, 7, 0, 0, 0x47, 0, 0, 255, true, 155, 0x47, false},
        {"fade", 0, 0, 0, 0, 0, 2, 100, 0, false, 255, 0x25, true},
        {"fade needs the mixer bit", 0, 0, 0, 0, 0, 0, 100, 0, false, 255, 0x25, false},
    };
    for (const auto& c : cases) {
        fx::text_board b;
        b.fill_tile(1, 5);
        b.fill_map(0x2001);   // colour index 0x25
        eng_fog_state fog{};
        fog.text_pal_bank = 0x81;   // bank 1, spot bank 1
        fog.text_level = c.level;
        fog.text_pen_nibble = c.nibble;
        fog.text_pen_lo = c.lo;
        fog.text_pen_hi = c.hi;
        fog.spot_level = c.spot_level;
        fog.mixer_flags = c.flags;
        fog.fade_amount = c.fade_amount;
        // Set in every case, so the cases without fading also prove that the fade colour stays out
        // of them. Green keeps a fade colour of 0, hence its shorter formula below.
        fog.fade[0] = 10;
        // Each colour index has four words, one per spot bank, so index 0x25 in bank 1 is word
        // 149. The low byte 0x5A is there to be ignored.
        b.spot[0x25 * 4 + 1] = uint16_t(c.spot_byte << 8 | 0x5A);   // bank 1: the high byte counts
        text_set_spot(c.spot ? b.spot.data() : nullptr, 1);
        b.render(fog);
        const uint8_t* p = b.at(100, 100);
        EXPECT_EQ(p[3], c.want_alpha) << c.what;
        // A shaded pixel has no colour of its own. It darkens what lies behind it through alpha,
        // so there is no palette value to compare.
        if (c.colour_index < 0) {
            EXPECT_EQ(p[0] | p[1] | p[2], 0) << c.what;
            continue;
        }
        uint32_t r = b.rgb(1, uint32_t(c.colour_index), 0);
        if (c.faded) r = (10u * 100 + r * 155) / 255;
        EXPECT_EQ(p[0], r) << c.what;
        uint32_t g = b.rgb(1, uint32_t(c.colour_index), 1);
        if (c.faded) g = (g * 155) / 255;
        EXPECT_EQ(p[1], g) << c.what;
    }
    // Besides checking the return value for a missing table, this leaves spotting off for the
    // cases that follow.
    EXPECT_EQ(text_set_spot(nullptr, 1), 0);
}

// The spot table as the 68020 writes it through the spot unit: address port,
// then data words that advance the address. Colour index 0x25 of palette
// bank 0x80 | spot bank.
TEST(Text, SpotTableWrittenThroughTheSpotUnit)
{
    struct {
        const char* what;
        uint8_t spot_bank;
        uint16_t words[4];   // colour 0x25's word of spot banks 0 to 3
        uint8_t want_alpha;
        int32_t colour_index;   // -1: black
    } const cases[] = {
        {"shade in the high byte", 1, {0x4700, 0xFF00, 0x4700, 0x4700}, 253, -1},
        {"replacement in the high byte, shade in the low", 1, {0, 0x47FF, 0, 0}, 255, 0x47},
        {"the spot bank picks the word", 2, {0xFF00, 0xFF00, 0x3300, 0xFF00}, 255, 0x33},
        {"half shade", 3, {0, 0, 0, 0xC000}, (0x40 * 255) >> 7, -1},
    };
    for (const auto& c : cases) {
        // The table is global and would otherwise keep words from the previous row.
        std::memset(g_hx40.spot, 0, sizeof g_hx40.spot);
        // The address counts bytes: four words of two bytes make 8 per colour index, so 0x25
        // starts at byte 296. The four data writes that follow rely on the address moving on by
        // itself to fill banks 0 to 3.
        rr_write(0x860000, 2, 0x25 * 8);
        for (uint16_t w : c.words)
            rr_write(0x860002, 2, w);
        fx::text_board b;
        b.fill_tile(1, 5);
        b.fill_map(0x2001);   // colour index 0x25
        eng_fog_state fog{};
        // The low bits choose both the spot word and the palette bank, which is why the expected
        // colours below are read from the bank numbered spot_bank.
        fog.text_pal_bank = uint8_t(0x80 | c.spot_bank);
        fog.spot_level = 255;
        ASSERT_EQ(text_set_spot(g_hx40.spot, 1), 1);
        b.render(fog);
        const uint8_t* p = b.at(100, 100);
        EXPECT_EQ(p[3], c.want_alpha) << c.what;
        if (c.colour_index < 0) {
            EXPECT_EQ(p[0] | p[1] | p[2], 0) << c.what;
        } else {
            EXPECT_EQ(p[0], b.rgb(c.spot_bank, uint32_t(c.colour_index), 0)) << c.what;
            EXPECT_EQ(p[2], b.rgb(c.spot_bank, uint32_t(c.colour_index), 2)) << c.what;
        }
    }
    text_set_spot(nullptr, 0);
}

TEST(Text, OpaqueModeMixesOverTheBackground)
{
    fx::text_board b;
    b.fill_tile(1, 5);
    b.pen(1, 0, 0, 15);
    b.fill_map(0x2001);
    eng_fog_state fog{};
    fog.background[0] = 40;
    fog.text_level = 51;
    fog.text_pen_nibble = 5;
    b.render(fog, 1);
    const uint8_t* clear = b.at(12, 0);   // pen 15 at tile x 0 (screen x 12 is map x 176)
    EXPECT_EQ(clear[0], 40);
    EXPECT_EQ(clear[3], 255);
    const uint8_t* mixed = b.at(13, 0);
    // The nibble match gives the text an alpha of 255 - 51 = 204, and the background supplies the
    // other 51 parts. The result is already mixed, so its own alpha is 255.
    EXPECT_EQ(mixed[0], (b.rgb(0, 0x25, 0) * 204u + 40u * 51) / 255);
    EXPECT_EQ(mixed[3], 255);
    fog.gamma_present = 1;
    for (int32_t v = 0; v < 256; ++v)
        fog.gamma[0][v] = uint8_t(255 - v);
    b.render(fog, 1);
    // The gamma table inverts, so a bare background of 40 comes out as 215. This shows that the
    // background goes through the table too.
    EXPECT_EQ(b.at(12, 0)[0], 255 - 40);
}

TEST(Text, DecodesOnlyWhenItsInputsChange)
{
    in_fresh_process([] {
        fx::text_board b;
        b.pattern_tile(1);
        b.fill_map(0x0001);
        b.load();
        g_fog = eng_fog_state{};
        text_set_spot(b.spot.data(), 0);
        int32_t visible = 0;
        const hx40_hud_config none{};
        // The calls differ only in frame number and spot switch, so a change in the decode count
        // comes from those or from the data a case altered.
        auto view = [&](int32_t frame, uint8_t spot_on) {
            return text_frame_image(&b.layer, frame, spot_on, b.spot.data(), &none, &visible);
        };
        ASSERT_NE(view(1, 0), nullptr);
        EXPECT_EQ(g_text_decodes, 1);
        EXPECT_EQ(visible, ENG_TEXT_W * ENG_TEXT_H);
        // Taking the flag also clears it. The later check therefore reads 0 unless another decode
        // has happened since.
        EXPECT_EQ(text_take_dirty(), 1);
        view(1, 0);   // the other eye
        view(2, 0);   // an unchanged frame
        EXPECT_EQ(g_text_decodes, 1);
        EXPECT_EQ(text_take_dirty(), 0);

        // The rows build on each other, so their order matters. Spot RAM counts once an earlier
        // row has switched spotting on, and the fade colour counts because the row before it set
        // the fade bit.
        struct {
            const char* what;
            void (*change)(fx::text_board&);
            uint8_t spot_on;
            bool decodes;
        } const cases[] = {
            {"gamma byte", [](fx::text_board&) { g_fog.gamma[2][17] = 1; }, 0, true},
            {"spot RAM while off", [](fx::text_board& x) { x.spot[100] = 9; }, 0, false},
            {"spot switched on", [](fx::text_board&) {}, 1, true},
            {"spot RAM while on", [](fx::text_board& x) { x.spot[101] = 9; }, 1, true},
            {"fade amount without the fade bit", [](fx::text_board&) { g_fog.fade_amount = 5; }, 1, false},
            {"fade bit", [](fx::text_board&) { g_fog.mixer_flags = 2; }, 1, true},
            {"fade colour while fading", [](fx::text_board&) { g_fog.fade[1] = 3; }, 1, true},
            {"scroll register", [](fx::text_board& x) {
                 // A changed register is handed to the layer with load. The tile map and palette
                 // rows below alter bytes in place and are noticed without it.
                 x.regs[1] = 0x100;
                 x.load();
             }, 1, true},
            {"unused register", [](fx::text_board& x) {
                 x.regs[7] = 0x100;
                 x.load();
             }, 1, true},
            {"tile map byte", [](fx::text_board& x) { x.cg[ENG_TEXT_BLOCK_BYTES - 1] = 2; }, 1, true},
            {"palette byte", [](fx::text_board& x) { x.palette[98303] = 0x77; }, 1, true},
            {"background colour", [](fx::text_board&) { g_fog.background[0] = 9; }, 1, false},
        };
        // Frames 1 and 2 are used up, and each row needs a new number because a repeated frame
        // does not look at its inputs again.
        int32_t frame = 3;
        for (const auto& c : cases) {
            c.change(b);
            const int64_t before = g_text_decodes;
            view(frame, c.spot_on);
            EXPECT_EQ(g_text_decodes - before, c.decodes ? 1 : 0) << c.what;
            // Within one frame the hash is not taken again.
            c.change(b);
            // Repeating the change may write the same values, so this flips a bit to make the
            // inputs truly differ from those hashed. The bit is flipped back after the view, or
            // the next row would see a change that is not its own.
            b.cg[0] ^= 0x10;
            view(frame, c.spot_on);
            b.cg[0] ^= 0x10;
            EXPECT_EQ(g_text_decodes - before, c.decodes ? 1 : 0) << c.what;
            ++frame;
        }
    });
}

TEST(Text, EdgeColumnsNeedHalfTheRows)
{
    for (int32_t rows : {240, 239}) {
        fx::text_board b;
        b.fill_tile(1, 3);
        // The three colour planes lie 0x8000 bytes apart, so pen 3 becomes red 10, green 20, blue
        // 24.
        b.palette[3] = 10;
        b.palette[0x8000 + 3] = 20;
        b.palette[0x10000 + 3] = 24;
        // Dark translucent bands in map columns 10 (screen x 0..11) and 49 (x 620..635).
        for (uint32_t r = 0; r < 64; ++r) {
            // For 239 rows this maps 15 tile rows, which would cover 240 lines. The block below
            // then replaces tile row 14 with a tile whose last line is transparent, giving 14 * 16
            // + 15 = 239.
            if (int32_t(r) * 16 >= rows) break;
            b.map(r, 10, 1);
            b.map(r, 49, 1);
        }
        if (rows % 16) {   // the last partial tile row
            b.fill_tile(2, 15);
            for (uint32_t y = 0; y < uint32_t(rows % 16); ++y)
                for (uint32_t px = 0; px < 16; ++px)
                    b.pen(2, px, y, 3);
            b.map(uint32_t(rows / 16), 10, 2);
            b.map(uint32_t(rows / 16), 49, 2);
        }
        b.load();
        g_fog = eng_fog_state{};
        g_fog.text_level = 128;
        g_fog.text_pen_nibble = 3;
        int32_t visible = 0;
        const hx40_hud_config none{};
        // The row count doubles as the frame number, so the second round is not answered with the
        // image of the first.
        ASSERT_NE(text_frame_image(&b.layer, rows, 0, nullptr, &none, &visible), nullptr);
        // The left band shows 12 pixels, because 4 of its tile lie off screen, and the right band
        // shows 16.
        EXPECT_EQ(visible, rows * (12 + 16)) << rows;
        const eng_text_edges e = text_edges();
        EXPECT_EQ(e.xl, rows >= 240 ? 0 : -1) << rows;
        // The right column is the last one the band covers, 635, and not the screen edge at 639. A
        // side without enough rows reports -1.
        EXPECT_EQ(e.xr, rows >= 240 ? 635 : -1) << rows;
        if (rows >= 240) {
            // Each row of pix takes 8 bytes, the left pixel's four channels and then the right
            // pixel's, so bytes 3 and 7 are the alphas. Level 128 leaves 255 - 128 = 127, and row
            // 240 lies below the bands.
            EXPECT_EQ(e.pix[3], 127);          // row 0, left
            EXPECT_EQ(e.pix[239 * 8 + 7], 127);  // row 239, right
            EXPECT_EQ(e.pix[240 * 8 + 3], 0);
        }
    }
}

TEST(Text, EdgeReportLines)
{
    in_fresh_process([] {
        // The variable holds the frame to report. Frames 3 and 4 are both drawn under one capture,
        // so the line count covers the two together.
        plat_setenv("ENG_TXTEDGE", "4");
        fx::text_board b;
        b.fill_tile(1, 3);
        b.fill_map(0x0001);
        b.load();
        g_fog = eng_fog_state{};
        int32_t visible = 0;
        testing::internal::CaptureStderr();
        text_frame_image(&b.layer, 3, 0, nullptr, nullptr, &visible);
        text_frame_image(&b.layer, 4, 0, nullptr, nullptr, &visible);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 13);
        char first[160];
        std::snprintf(first, sizeof first,
                      "[TXTEDGE] y   0  left %3d %3d %3d a255   mid %3d %3d %3d a255   right %3d %3d %3d a255\n",
                      b.palette[3], b.palette[0x8003], b.palette[0x10003], b.palette[3], b.palette[0x8003],
                      b.palette[0x10003], b.palette[3], b.palette[0x8003], b.palette[0x10003]);
        EXPECT_EQ(out.substr(0, out.find('\n') + 1), first);
        // Two edge columns of 480 rows make 960 pixels. They are opaque because the text level is
        // 0.
        EXPECT_NE(out.find("[TXTEDGE] edge columns: 960 opaque, 0 translucent of 960\n"), std::string::npos) << out;
    });
}

TEST(Text, DumpedFramesLoadAndShareUnchangedBlocks)
{
    fx::scratch dir;
    // The last two numbers are the first byte and the step, so byte 1 is 1 + 3 = 4.
    dir.file("cgram_f7.bin", ENG_TEXT_BLOCK_BYTES, 1, 3);
    dir.file("tattr_f7.bin", 16, 0x10, 1);
    dir.file("pal_f7.bin", ENG_TEXT_PALETTE_BYTES, 2, 1);
    eng_text_layer t{};
    ASSERT_EQ(text_load_frame_into(&t, dir.path().c_str(), 7, nullptr, nullptr), 1);
    EXPECT_EQ(t.on, 1);
    EXPECT_EQ(t.owns_cg, 1);
    // Registers are stored high byte first: bytes 0x10 and 0x11 form register 0, and the last two
    // of the 16 bytes form register 7.
    EXPECT_EQ(t.regs[0], 0x1011);
    EXPECT_EQ(t.regs[7], 0x1E1F);
    EXPECT_EQ(t.cg[1], 4);

    // The same files again: the previous blocks are shared, not owned.
    eng_text_layer next{};
    ASSERT_EQ(text_load_frame_into(&next, dir.path().c_str(), 7, t.palette, t.cg), 1);
    EXPECT_EQ(next.cg, t.cg);
    EXPECT_EQ(next.palette, t.palette);
    EXPECT_EQ(next.owns_cg | next.owns_palette, 0);
    // Freeing a layer that shares blocks leaves them to their owner. The owner goes last, because
    // next still points into its memory until then.
    text_free(&next);
    text_free(&t);
    EXPECT_EQ(t.cg, nullptr);
    EXPECT_EQ(t.on, 0);

    // The palette is one byte short while the other two files are complete. The load fails as a
    // whole and leaves the layer off with no tile block, just as when the files for frame 9 do not
    // exist.
    dir.file("pal_f8.bin", ENG_TEXT_PALETTE_BYTES - 1);
    dir.file("cgram_f8.bin", ENG_TEXT_BLOCK_BYTES);
    dir.file("tattr_f8.bin", 16);
    EXPECT_EQ(text_load_frame_into(&t, dir.path().c_str(), 8, nullptr, nullptr), 0);
    EXPECT_EQ(t.on, 0);
    EXPECT_EQ(t.cg, nullptr);
    EXPECT_EQ(text_load_frame_into(&t, dir.path().c_str(), 9, nullptr, nullptr), 0);
    text_free(nullptr);
}

} // namespace
