// The synthetic set's renderer ROMs: the point-ROM lanes give back the models,
// which walk into a cube and a floor, and the tiles decode through the map.
#include "render/eng_texrom.h"
#include "testrom/render/scene_roms.h"
#include "tests/render/scene_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks generated renderer ROM images by feeding them to the rendering code. The first test joins
// three byte lanes into signed 24-bit words, installs them through the point-ROM globals and walks
// a display list over them; the second copies texels, map and attributes into the texture globals
// and looks up single pens. In both, the globals must be filled before the walk or the lookups.
TEST(SceneRoms, LanesCarryTheModels)
{
    const auto lane = qf_scene::point_lanes();
    const std::vector<int32_t> words = qf_scene::point_rom();
    std::vector<int32_t> rom(qf_scene::POINT_WORDS);
    for (size_t i = 0; i < rom.size(); ++i) {
        // Lane 2 is the top byte. Flipping bit 23 and then subtracting it extends the sign: FFFFFF
        // becomes 7FFFFF - 800000 = -1.
        const uint32_t v = uint32_t(lane[2][i]) << 16 | uint32_t(lane[1][i]) << 8 | lane[0][i];
        rom[i] = int32_t(v ^ 0x800000u) - 0x800000;
    }
    ASSERT_TRUE(std::equal(words.begin(), words.end(), rom.begin()));
    // The global holds a bare pointer, so rom has to outlive the walk below.
    g_eng_pointrom = rom.data();
    g_eng_pointrom_n = uint32_t(rom.size());

    fx::dlist d;
    fx::view_desc v;
    v.ambient = 40;
    v.diffuse = 200;
    v.light[2] = -0x7FFF;
    d.view(v);
    d.object(qf_scene::CUBE, {28377, 5604, 15396, 0, 30791, -11207, -16384, 9706, 26664}, {300, 200, 5000});
    d.object(qf_scene::FLOOR);
    fx::g_cells = &d.cells;
    fx::sink s;
    eng_walk_params p{};
    p.start = ENG_WALK_START;
    EXPECT_EQ(eng_walk_list(fx::read_cell, &p, fx::sink::fn, &s), 2);
    ASSERT_EQ(s.quads.size(), 4u) << "three faces of the cube and the floor";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.quads[size_t(i)].count, 4);
    // Cutting off two neighbouring corners puts two new ones on the plane, so the count stays at
    // 4.
    EXPECT_EQ(s.quads[3].count, 4) << "the floor is cut by the near plane";
    EXPECT_EQ(s.quads[3].clip[0].z, 1);
    EXPECT_EQ(s.quads[3].tex_bank, 1);
}

TEST(SceneRoms, TilesDecodeThroughTheMap)
{
    fx::tex_alloc();
    const auto tex = qf_scene::texel_rom0();
    const auto map = qf_scene::tile_map();
    const auto attr = qf_scene::tile_attr();
    std::memcpy(g_texture_data, tex.data(), tex.size());
    std::memcpy(g_texture_tilemap, map.data(), map.size());
    std::memcpy(g_texture_tilemap + ENG_TILEMAP_SIZE, attr.data(), attr.size());
    EXPECT_EQ(texture_pen_lookup(0, 0, 0), 1);      // checker
    EXPECT_EQ(texture_pen_lookup(4, 0, 0), 2);
    // Tiles are 16 texels wide, so x = 19 is texel 3 of column 1; the pen is 16 plus both local
    // coordinates, here 24.
    EXPECT_EQ(texture_pen_lookup(16 + 3, 5, 0), 16 + 5 + 3);   // gradient
    EXPECT_EQ(texture_pen_lookup(32 + 1, 7, 0), 7);   // ring
    EXPECT_EQ(texture_pen_lookup(32 + 7, 7, 0), 0);
    // Bank 1: column 1 holds tile 2 mirrored, so texel 0 shows the gradient's column 15.
    EXPECT_EQ(texture_pen_lookup(16, 0, 1), 16 + 15);
    EXPECT_EQ(texture_pen_lookup(0, 16, 1), 16) << "row 1, column 0: tile 2 as it is";
}

}
