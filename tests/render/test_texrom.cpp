// Texture ROMs: loading with its failures, the texel decode, and palette
// conversion with its generations.
#include "render/eng_texrom.h"
#include "tests/render/file_fixture.h"
#include "tests/render/fresh_process.h"
#include "tests/render/scene_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Drives texture and palette data through global arrays and checks what comes out. The decode case
// places tiles through the fixture and reads single texels back with texture_pen_lookup. The file
// cases write ROM images into a scratch directory, load them into those same texture arrays and
// check the return value, the bytes and the text on stderr. The palette cases turn planar RAM into
// direct_palette and watch the per-palette counters in g_eng_pal_gen. These globals outlive a
// case, so counters are compared with a snapshot taken beforehand or counted in a fresh process.
TEST(Texrom, TexelDecode)
{
    fx::tex_alloc();
    // Each texel holds its own position, so a pen tells which row and column were read: 83 is 5 *
    // 16 + 3, row 5, column 3. The second tile holds the complement, so picking the wrong tile
    // shows as well.
    fx::tex_tile(0x1234, [](int r, int c) { return r * 16 + c; });
    fx::tex_tile(0x0042, [](int r, int c) { return 255 - (r * 16 + c); });
    // Entry 0 (bytes 0x34, 0x12, low byte first) names tile 0x1234.
    fx::tex_place(0, 0x1234, 0);
    // Entries 0 and 1 are neighbours with different attributes. Reading the wrong nibble would
    // blank the plain case or give 255 - 83 = 172 where 0 is expected.
    fx::tex_place(1, 0x0042, ENG_TA_TRANSPARENT);
    // The lookup takes u = 0x457 apart into column 0x45 and texel column 7, and v = 0x122 into row
    // 0x12 and texel row 2. In tile 0x0042 that texel is 255 - 39 = 216.
    const uint32_t e3 = 3 * 65536 + 0x12 * 256 + 0x45;   // bank 3, tile row 0x12, column 0x45
    const uint32_t e4 = 4 * 65536;
    fx::tex_place(e3, 0x0042, 0);
    fx::tex_place(e4, 0x1234, 0);
    fx::tex_place(5 * 65536 + 0, 0x1234, ENG_TA_FLIP_V);
    fx::tex_place(5 * 65536 + 1, 0x1234, ENG_TA_FLIP_H);
    // The order of the two steps matters. Row 5, column 3 is mirrored to column 12 and then
    // exchanged to row 12, column 5, which is pen 197. Exchanging first would give row 3, column
    // 10, pen 58.
    fx::tex_place(5 * 65536 + 2, 0x1234, ENG_TA_FLIP_H | ENG_TA_SWAP);
    // With both mirrors and the exchange, the texel under the tested point is row 12, column 10,
    // pen 202, so the expected 0 can come only from the transparent bit.
    fx::tex_place(5 * 65536 + 3, 0x1234, ENG_TA_FLIP_V | ENG_TA_FLIP_H | ENG_TA_SWAP | ENG_TA_TRANSPARENT);
    EXPECT_EQ(g_texture_tilemap[0], 0x34);
    EXPECT_EQ(g_texture_tilemap[1], 0x12);
    struct row {
        const char* name;
        uint32_t u, v, bank;
        uint8_t pen;
    } rows[] = {
        {"plain", 3, 5, 0, 5 * 16 + 3},
        {"u wraps at 4096", 4096 + 3, 5, 0, 5 * 16 + 3},
        {"v wraps at 4096", 3, 8192 + 5, 0, 5 * 16 + 3},
        {"bank 16 is bank 0", 3, 5, 16, 5 * 16 + 3},
        {"odd entry reads the low nibble: transparent", 16 + 3, 5, 0, 0},
        {"bank, tile row and column pick the entry", 0x450 + 7, 0x120 + 2, 3, 255 - (2 * 16 + 7)},
        {"vertical mirror", 3, 5, 5, 10 * 16 + 3},
        {"horizontal mirror", 16 + 3, 5, 5, 5 * 16 + 12},
        {"mirror then exchange", 32 + 3, 5, 5, 12 * 16 + 5},
        {"transparent placement reads nothing", 48 + 3, 5, 5, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(texture_pen_lookup(r.u, r.v, r.bank), r.pen) << r.name;
    // Same tile through another bank's entry.
    EXPECT_EQ(texture_pen_lookup(15, 15, 4), 255);
}

// Gives each case its own set of ROM files filled with one byte value per file. A case may rewrite
// or remove files before it calls load, which reads whatever is there at that moment.
class TexromFiles : public testing::Test {
protected:
    fx::scratch s;
    // The null name marks an empty slot. The loader skips it and still succeeds.
    const char* names[8] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", nullptr};
    void SetUp() override
    {
        // Slot k is filled with 0x10 + k, so a byte found in the wrong slot names the file it came
        // from.
        for (int k = 0; k < 7; ++k)
            s.file(names[k], ENG_TEXEL_ROM_SIZE, uint8_t(0x10 + k));
        s.file("map", ENG_TILEMAP_SIZE, 0x5A);
        s.file("attr", ENG_TILEATTR_SIZE, 0xA5);
    }
    int load() { return eng_load_texture_roms(s.path().c_str(), names, "map", "attr"); }
};

TEST_F(TexromFiles, LoadsEveryNamedFile)
{
    ASSERT_EQ(load(), 1);
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(g_texture_data[k * ENG_TEXEL_ROM_SIZE + 77], 0x10 + k);
    EXPECT_EQ(g_texture_data[7 * ENG_TEXEL_ROM_SIZE + 5], 0) << "the empty eighth slot stays zero";
    EXPECT_EQ(g_texture_tilemap[ENG_TILEMAP_SIZE - 1], 0x5A);
    // The attributes follow the tile map directly in the same array, so index ENG_TILEMAP_SIZE is
    // the first attribute byte.
    EXPECT_EQ(g_texture_tilemap[ENG_TILEMAP_SIZE], 0xA5);
}

TEST_F(TexromFiles, LongFilesCountShortOnesFail)
{
    s.file("t1", 3 * 1048576, 0x21);
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(g_texture_data[ENG_TEXEL_ROM_SIZE + ENG_TEXEL_ROM_SIZE - 1], 0x21);
    EXPECT_EQ(g_texture_data[2 * ENG_TEXEL_ROM_SIZE], 0x12) << "the extra MiB went nowhere";

    // A short file stops the load; the slots after it keep what they had.
    s.file("t2", 1048576, 0x77);
    // This file is complete and differs from the one already loaded. Finding 0x15 rather than 0x99
    // in slot 5 later shows that loading stopped at t2.
    s.file("t5", ENG_TEXEL_ROM_SIZE, 0x99);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "  Short read: " + s.path() + "/t2 (1048576/2097152)\n");
    // A failed load is not rolled back: the MiB that was read before the end of t2 stays in its
    // slot.
    EXPECT_EQ(g_texture_data[2 * ENG_TEXEL_ROM_SIZE], 0x77);
    EXPECT_EQ(g_texture_data[5 * ENG_TEXEL_ROM_SIZE], 0x15);
}

TEST_F(TexromFiles, MissingAndUnnamableFilesCannotOpen)
{
    std::filesystem::remove(s.dir / "attr");
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  Cannot open: " + s.path() + "/attr\n");
    EXPECT_EQ(eng_load_texture_roms(s.path().c_str(), names, nullptr, "attr"), 0);

    // A path longer than the limit is reported whole and never opened cut short.
    const std::string longname = std::string(600, 'x') + "/" + std::string(500, 'y');
    uint8_t buf[16] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_at(s.path().c_str(), longname.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  Cannot open: " + s.path() + "/" + longname + "\n");
    EXPECT_EQ(buf[0], 0);
}

// The conversion keeps the planes it saw last, whichever case converted
// them: the case that counts generations runs in a fresh process.
TEST(Texrom, PaletteGenerations)
{
    in_fresh_process([] {
        fx::palette_ram pal;
        pal.set(3, 7, 1, 2, 3);
        const uint16_t g3 = g_eng_pal_gen[3], g4 = g_eng_pal_gen[4];
        eng_palette_from_planar(pal.b.data(), ENG_PALETTE_PLANE);
        EXPECT_EQ(direct_palette_loaded, 1);
        EXPECT_EQ(direct_palette[3][7][0], 1);
        EXPECT_EQ(direct_palette[3][7][1], 2);
        EXPECT_EQ(direct_palette[3][7][2], 3);
        const uint16_t after = g_eng_pal_gen[3];
        // The subtraction is done in int, so the cast brings it back to 16 bits. If the counter
        // went from 65535 to 0, the difference -65535 would become 1 again.
        EXPECT_EQ(uint16_t(after - g3), 1);
        // Steady: nothing changes. Changed and changed back: two generations.
        eng_palette_from_planar(pal.b.data(), ENG_PALETTE_PLANE);
        EXPECT_EQ(g_eng_pal_gen[3], after);
        pal.set(3, 255, 9, 9, 9);
        eng_palette_from_planar(pal.b.data(), ENG_PALETTE_PLANE);
        pal.set(3, 255, 0, 0, 0);
        eng_palette_from_planar(pal.b.data(), ENG_PALETTE_PLANE);
        // Each conversion compares with the planes of the one before it, so returning to the old
        // colour counts as a change of its own.
        EXPECT_EQ(uint16_t(g_eng_pal_gen[3] - after), 2);
        // Counters belong to single palettes. Even the first conversion leaves palette 4 alone,
        // because its bytes did not change.
        EXPECT_EQ(g_eng_pal_gen[4], g4);
        // The counter wraps.
        g_eng_pal_gen[5] = 65535;
        // One change takes 65535 to 0, so code that follows a counter can test for a different
        // value but not for a greater one.
        pal.set(5, 0, 1, 1, 1);
        eng_palette_from_planar(pal.b.data(), ENG_PALETTE_PLANE);
        EXPECT_EQ(g_eng_pal_gen[5], 0);
    });
}

TEST(Texrom, PaletteChangesInAnyPlaneArePacked)
{
    // Applied in turn to one palette RAM: each changes one plane of one pen.
    struct row {
        // The rows include neighbouring bytes on both sides of a palette border: palette 63 pen
        // 255 is byte 16383 of its plane and palette 64 pen 0 is byte 16384. A new row must write
        // a value that differs from the byte already there, or the expected step of 1 will not
        // come.
        int palette, pen, plane;
        uint8_t value;
    } rows[] = {
        {0, 0, 0, 5},       {0, 0, 1, 6},     {0, 0, 2, 7},     {127, 255, 2, 9}, {127, 255, 1, 8},
        {127, 255, 0, 4},   {64, 128, 1, 1},  {64, 128, 1, 0},  {0, 0, 0, 0},     {63, 255, 2, 3},
        {64, 0, 2, 3},
    };
    fx::palette_ram pal;
    // The filler varies along pens and from palette to palette: pen 1 of palette 0 is 37 and pen 0
    // of palette 1 is 1. A pen packed from a shifted position therefore fails the comparison.
    for (size_t i = 0; i < pal.b.size(); ++i)
        pal.b[i] = uint8_t(i * 37 + (i >> 8));
    eng_palette_from_planar(pal.b.data(), ENG_PALETTE_PLANE);
    auto matches = [&]() {
        for (int p = 0; p < ENG_PALETTES; ++p)
            for (int n = 0; n < 256; ++n)
                for (int c = 0; c < 3; ++c)
                    if (direct_palette[p][n][c] != pal.b[c * ENG_PALETTE_PLANE + size_t(p) * 256 + size_t(n)])
                        return false;
        return true;
    };
    ASSERT_TRUE(matches());
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "palette " << r.palette << " pen " << r.pen << " plane " << r.plane);
        uint16_t before[ENG_PALETTES];
        // Earlier conversions have already moved the counters, so only the difference from this
        // snapshot has a known value.
        std::memcpy(before, g_eng_pal_gen, sizeof before);
        pal.b[size_t(r.plane) * ENG_PALETTE_PLANE + size_t(r.palette) * 256 + size_t(r.pen)] = r.value;
        eng_palette_from_planar(pal.b.data(), ENG_PALETTE_PLANE);
        EXPECT_TRUE(matches());
        for (int p = 0; p < ENG_PALETTES; ++p)
            EXPECT_EQ(uint16_t(g_eng_pal_gen[p] - before[p]), p == r.palette ? 1 : 0) << "palette " << p;
    }
    // The same contents from another buffer change nothing.
    const std::vector<uint8_t> copy = pal.b;
    uint16_t before[ENG_PALETTES];
    std::memcpy(before, g_eng_pal_gen, sizeof before);
    eng_palette_from_planar(copy.data(), ENG_PALETTE_PLANE);
    EXPECT_EQ(std::memcmp(before, g_eng_pal_gen, sizeof before), 0);
    EXPECT_TRUE(matches());
}

}
