// Fog and mixer state: density tables from thresholds, bank selection and
// enables, deltas, the fade levels, and the mixer fields.
#include "render/eng_fog.h"
#include "tests/render/scene_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Holds one set of mixer, cz and threshold inputs for the fog loader. The banks pointers aim into
// this object's own ram, so ram must be declared before them and must not be resized, and a copied
// regs would still point at the original's thresholds. The loaded result lands in the global
// g_fog, so a test has to call load() again after each register edit before it reads a table.
struct regs {
    fx::mixer mix;
    uint16_t cz[8] = {};
    std::vector<uint16_t> ram = std::vector<uint16_t>(4 * 256, 0);
    const uint16_t* banks[4] = {ram.data(), ram.data() + 256, ram.data() + 512, ram.data() + 768};
    void load() { fog_load_regs(mix.b.data(), cz, banks); }
};

// Slow reference: density at depth index d is the highest threshold index
// whose threshold the index has reached, walking the bank's order.
uint8_t ref_density(const uint16_t* th, bool inverted, uint32_t d)
{
    // An inverted bank starts at index 255, and XOR with e turns the rising count i into 254, 253
    // and so on down to 0.
    const uint32_t e = inverted ? 255 : 0;
    // Depth indices stay below 8192, so a threshold capped at 8192 is never reached and ends the
    // walk.
    auto t = [&](uint32_t j) { return std::min<uint32_t>(th[j], 8192); };
    if (d < t(e))
        return uint8_t(e);
    // A zero first threshold starts from the far end's density, which is what an all-zero bank
    // returns. A non-zero one starts from its own index.
    uint32_t pos = t(e), last = th[e] ? e : e ^ 255;
    for (uint32_t i = 1; i <= 255; ++i) {
        const uint32_t j = i ^ e;
        // Only a threshold above the highest so far counts. With thresholds 0, 10, 20 and d = 10,
        // index 1 moves pos to 10, then 10 < 20 returns 2.
        if (t(j) > pos) {
            if (d < t(j))
                return uint8_t(j);
            pos = t(j);
            last = j;
        }
    }
    return uint8_t(last);
}

TEST(Fog, DensityTables)
{
    regs r;
    for (int j = 0; j < 256; ++j)
        r.ram[size_t(j)] = uint16_t(j * 10);
    r.cz[4] = 0x4;   // bank 0 on, not inverted
    r.load();
    for (int d = 0; d < 10; ++d)
        EXPECT_EQ(g_fog.table[0][d], 1) << d;
    for (int d = 10; d < 20; ++d)
        EXPECT_EQ(g_fog.table[0][d], 2) << d;
    // The last threshold is 2550, so 2549 still lies below it, and every index past it keeps
    // density 255.
    EXPECT_EQ(g_fog.table[0][2549], 255);
    EXPECT_EQ(g_fog.table[0][8191], 255);
    // Steps of 40: the threshold 8,200 is capped at 8,192 and ends the rise.
    for (int j = 0; j < 256; ++j)
        r.ram[size_t(j)] = uint16_t(j * 40);
    r.load();
    // Index 204 has threshold 204 * 40 = 8160, so 8159 gives 204 and 8160 moves on to 205.
    EXPECT_EQ(g_fog.table[0][8159], 204);
    EXPECT_EQ(g_fog.table[0][8160], 205);
    EXPECT_EQ(g_fog.table[0][8191], 205);
    // Inverted bank: the order runs from 254 down to 0.
    r.cz[4] = 0x6;
    for (int j = 0; j < 256; ++j)
        r.ram[size_t(j)] = uint16_t((255 - j) * 10);
    r.load();
    EXPECT_EQ(g_fog.table[0][0], 254);
    // Index 254 has threshold 10 and index 253 has 20, so depth 15 falls to 253.
    EXPECT_EQ(g_fog.table[0][15], 253);
    EXPECT_EQ(g_fog.table[0][8191], 0);

    // A rise that stops at a threshold the later ones repeat keeps the density
    // of the first that reached it, in either order.
    r.cz[4] = 0x4;
    for (int j = 0; j < 256; ++j)
        r.ram[size_t(j)] = uint16_t(std::min(j, 10) * 10);
    r.load();
    EXPECT_EQ(g_fog.table[0][95], 10);
    EXPECT_EQ(g_fog.table[0][100], 10);
    EXPECT_EQ(g_fog.table[0][8191], 10);
    r.cz[4] = 0x6;
    for (int j = 0; j < 256; ++j)
        r.ram[size_t(j)] = uint16_t(std::min(255 - j, 10) * 10);
    r.load();
    EXPECT_EQ(g_fog.table[0][95], 245);
    EXPECT_EQ(g_fog.table[0][8191], 245);

    // All-zero thresholds: full density; a first threshold that never rises: none.
    regs z;
    // This is the first threshold of bank 1. The zeros after it never rise above 100, so the
    // density stays 0. The control word is left at 0 here, so the tables have to be built for
    // banks that are not enabled too.
    z.ram[256] = 100;
    z.load();
    for (int d : {0, 100, 8191}) {
        EXPECT_EQ(z.ram[0], 0);
        EXPECT_EQ(g_fog.table[0][d], 255) << d;
    }
    EXPECT_EQ(g_fog.table[1][0], 0);
    EXPECT_EQ(g_fog.table[1][8191], 0);
}

TEST(Fog, TablesMatchReferenceOnRandomThresholds)
{
    const uint32_t seed = 99;
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 40; ++iter) {
        regs r;
        // Two iterations in three keep thresholds below 9000, close around the 8192 cap, and the
        // third uses the full 16-bit range.
        for (auto& t : r.ram)
            t = uint16_t(iter % 3 ? rng() % 9000 : rng());
        // Sorting bank 0 gives a long steady rise, while unsorted banks mostly test the skipping
        // of lower thresholds.
        if (iter % 2)
            std::sort(r.ram.begin(), r.ram.begin() + 256);
        r.cz[4] = uint16_t(rng());
        r.load();
        for (int b = 0; b < 4; ++b) {
            // Each bank has four bits of the control word, where 2 inverts the order and 4 enables
            // the bank. Enables are random here and do not affect the comparison.
            const bool inv = (r.cz[4] >> (4 * b)) & 2;
            for (uint32_t d = 0; d < ENG_FOG_TABLE; ++d)
                ASSERT_EQ(g_fog.table[b][d], ref_density(r.banks[b], inv, d))
                    << "seed " << seed << " iteration " << iter << " bank " << b << " index " << d;
        }
    }
}

TEST(Fog, BankSelectionAndDeltas)
{
    regs r;
    // Word 0 supplies the delta of bank 0 and word 3 that of bank 3. The first, with its top bit
    // set, must come out as -240 and the second as 16.
    r.cz[0] = 0x8010;
    r.cz[3] = 0x0010;
    r.cz[4] = 0x4 | 0x4000;   // banks 0 and 3 enabled
    r.cz[6] = 0x0030;         // select 2 -> bank 3, others bank 0
    r.mix.fog(1, 2, 3);
    r.load();
    struct row {
        int32_t colour, sel;
        int result, bank, delta;
    } rows[] = {
        {0, 0, 1, 0, -240}, {0, 2, 1, 3, 16}, {0, 6, 1, 3, 16},   // select taken modulo 4
        {0x8000, 2, 0, -1, 0},                                     // the colour word refuses fog
        {0, 1, 1, 0, -240},
    };
    for (const row& w : rows) {
        const uint8_t* table = nullptr;
        int32_t delta = 0;
        EXPECT_EQ(fog_quad(w.colour, w.sel, &table, &delta), w.result) << w.sel;
        // On a refusal the table and delta are not checked, so the -1 in the row is only a filler.
        if (w.result) {
            EXPECT_EQ(table, g_fog.table[w.bank]);
            EXPECT_EQ(delta, w.delta);
        }
    }
    // Bank 3 stays enabled, so the refusal below comes from the selected bank's own enable bit.
    r.cz[4] = 0x4000;   // bank 0 off
    r.load();
    const uint8_t* table = nullptr;
    int32_t delta = 0;
    EXPECT_EQ(fog_quad(0, 0, &table, &delta), 0);

    // The record version takes the colour word and select from the quad, and also copies the fog
    // colour set through the mixer. The visibility value of -1 must still be there afterwards.
    eng_quad q{};
    q.fog_sel = 2;
    eng_quad_fog rec{};
    rec.fixed_vis = -1;
    ASSERT_EQ(hx40_fog_quad(&q, &rec), 1);
    EXPECT_EQ(rec.colour[0], 1);
    EXPECT_EQ(rec.colour[2], 3);
    EXPECT_EQ(rec.table, g_fog.table[3]);
    EXPECT_EQ(rec.delta, 16);
    EXPECT_EQ(rec.fixed_vis, -1);
}

TEST(Fog, FadeLevels)
{
    struct row {
        uint8_t r, g, b;
        float out[3];
    } rows[] = {
        {0xFF, 0xFF, 0xFF, {1.0f, 1.0f, 1.0f}},
        {0x80, 0xFF, 0xFF, {0.5f, 255 / 256.0f, 255 / 256.0f}},
        {0, 0x40, 0xFF, {0.0f, 0.25f, 255 / 256.0f}},
    };
    // A level is normally divided by 256, so 0x40 gives 0.25 and 0xFF gives 255/256. Only when all
    // three are 0xFF is the result exactly 1. Starting from white makes the output equal the
    // factor itself.
    for (const row& w : rows) {
        regs r;
        r.mix.levels(w.r, w.g, w.b);
        r.load();
        float c[3] = {1, 1, 1};
        hx40_fade_rgb(&c[0], &c[1], &c[2]);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(c[i], w.out[i]) << int(w.r) << " channel " << i;
    }
}

TEST(Fog, MixerFields)
{
    regs r;
    r.mix.background(8, 9, 10).fade(22, 23, 24, 25);
    // Each byte holds its own offset, so an expected value below names the mixer byte its field is
    // read from.
    for (int i : {13, 14, 15, 16, 18, 19, 20, 21, 26, 27})
        r.mix.b[size_t(i)] = uint8_t(i);
    r.load();
    EXPECT_EQ(g_fog_valid, 1);
    EXPECT_EQ(g_fog.background[2], 10);
    EXPECT_EQ(g_fog.fade[0], 22);
    EXPECT_EQ(g_fog.fade_amount, 25);
    EXPECT_EQ(g_fog.mixer_flags, 26);
    EXPECT_EQ(g_fog.spr_trans_pal, 15);
    EXPECT_EQ(g_fog.spr_trans_pen, 16);
    EXPECT_EQ(g_fog.text_pen_lo, 18);
    EXPECT_EQ(g_fog.text_pen_hi, 19);
    EXPECT_EQ(g_fog.text_pen_nibble, 20);
    EXPECT_EQ(g_fog.text_level, 21);
    EXPECT_EQ(g_fog.text_pal_bank, 27);
    EXPECT_EQ(g_fog.spot_level, 13);
    EXPECT_EQ(g_fog.levels_on, 1);
    EXPECT_EQ(g_fog.gamma_present, 0);
    // Byte 14 gates the spot level: once it is zero, the level reads 0 although byte 13 still
    // holds 13.
    r.mix.b[14] = 0;
    // Byte 1023 is the last gamma entry of the third channel, and this one non-zero value is
    // enough to mark gamma as present.
    r.mix.b[1023] = 1;
    r.load();
    EXPECT_EQ(g_fog.spot_level, 0);
    EXPECT_EQ(g_fog.gamma_present, 1);
    EXPECT_EQ(g_fog.gamma[2][255], 1);
}

}
