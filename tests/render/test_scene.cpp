// A fixture scene (a lit, back-face-culled cube over a floor that crosses the
// near plane) walked, sorted and serialised, compared with a golden text.
// Regenerate after an intended change with:
//   QF_UPDATE_GOLDENS=1 build-<you>/tests/render/qf_render_tests --gtest_filter='Scene.*'
#include "render/eng_dlist.h"
#include "render/eng_geom.h"
#include "tests/render/scene_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const std::filesystem::path GOLDEN = std::filesystem::path(__FILE__).parent_path() / "golden" / "scene_quads.txt";

// Cube of half-size h: faces wound so that front faces are counter-clockwise
// on the screen and survive the back-face test.
std::vector<fx::entry> cube(int32_t h)
{
    const fx::vtx c[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                          {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    const int faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
    const fx::vtx normal[6] = {{0, 0, -0x7FFF}, {0, 0, 0x7FFF}, {-0x7FFF, 0, 0},
                               {0x7FFF, 0, 0},  {0, 0x7FFF, 0}, {0, -0x7FFF, 0}};
    std::vector<fx::entry> e;
    // One light entry per face, taken polygon by polygon.
    e.push_back(fx::normals({normal[0], normal[1], normal[2], normal[3]}));
    e.push_back(fx::normals({normal[4], normal[5], normal[0], normal[1]}));
    for (int f = 0; f < 6; ++f) {
        const int32_t bank = f & 3, u0 = 64 * f;
        e.push_back(fx::quad({c[faces[f][0]], c[faces[f][1]], c[faces[f][2]], c[faces[f][3]]}, 0x20 | 0x200,
                             0x400000 | f, 0, {u0 | bank << 12 << 0, bank << 12, u0 + 63, 0, u0 + 63, 63, u0, 63}));
    }
    return e;
}

std::string serialise(const eng_quad* q, int32_t n)
{
    std::ostringstream o;
    for (int32_t i = 0; i < n; ++i) {
        const eng_quad& p = q[i];
        char line[256];
        std::snprintf(line, sizeof line,
                      "quad %d object %d key %06x count %d colour %06x bank %d flags %d fog %d window %d %d %d %d "
                      "texels %u-%u %u-%u focal %.4f centre %.1f %.1f\n",
                      p.order, p.object, unsigned(p.zkey), p.count, unsigned(p.colour) & 0xFFFFFF, p.tex_bank,
                      p.tex_flags, p.fog_sel, p.clip_x0, p.clip_x1, p.clip_y0, p.clip_y1, p.u_min, p.u_max, p.v_min,
                      p.v_max, double(p.focal), double(p.cx), double(p.cy));
        o << line;
        for (int k = 0; k < p.count; ++k) {
            const eng_vertex& v = p.clip[k];
            std::snprintf(line, sizeof line, "  %d %d z %d uv %d %d b %d\n", v.sx, v.sy, v.z, v.u, v.v, v.bright);
            o << line;
        }
    }
    return o.str();
}

struct scene {
    fx::pointrom pr;
    fx::dlist d;
};

scene make_scene()
{
    scene sc;
    fx::pointrom& pr = sc.pr;
    fx::dlist& d = sc.d;
    pr.object(69, {cube(800)});
    pr.object(70, {{fx::quad({{{-4000, -1200, -3000}, {4000, -1200, -3000}, {4000, -1200, 20000}, {-4000, -1200, 20000}}},
                             0x100 | (1 << 10), 0x300000, 0x40, {0x800000, 0x901000, 0xA00FFF, 0xB01000, 0xFFF,
                                                                 0x1FFF, 0, 0x1FFF},
                             true, 3 << 18)}});
    fx::view_desc v;
    v.ambient = 40;
    v.diffuse = 200;
    v.light[0] = -0x4000;
    v.light[1] = 0x4000;
    v.light[2] = -0x5A82;
    v.layer_base = 1;
    // Window terms of about -300 and -200 pixels at this zoom: x 19..619, y 39..439.
    v.window[0] = fx::dspfloat(-12722, 15);
    v.window[1] = fx::dspfloat(-12722, 15);
    v.window[2] = fx::dspfloat(-8481, 15);
    v.window[3] = fx::dspfloat(-8481, 15);
    v.zoom = fx::dspfloat(12361, 4);
    d.view(v);
    d.param(0x123456, 0x000010);
    // The cube turned by 30 degrees about y and 20 about x, 5,000 units ahead.
    d.object(69, {28377, 5604, 15396, 0, 30791, -11207, -16384, 9706, 26664}, {300, 200, 5000});
    d.object(70);
    return sc;
}

// One prepared frame: the list emptied, walked and sorted.
int prepare(scene& sc)
{
    qn = qorder = 0;
    sc.pr.install();
    fx::g_cells = &sc.d.cells;
    eng_walk_params p{};
    p.start = ENG_WALK_START;
    const int objects = eng_walk_list(fx::read_cell, &p, push_quad, nullptr);
    eng_quad_sort(qbuf, qn, 0);
    return objects;
}

TEST(Scene, SortedQuadListMatchesGolden)
{
    scene sc = make_scene();
    ASSERT_EQ(prepare(sc), 2);
    ASSERT_EQ(qn, 4) << "three cube faces face the eye, plus the floor";
    const std::string got = serialise(qbuf, qn);
    if (std::getenv("QF_UPDATE_GOLDENS")) {
        std::ofstream(GOLDEN) << got;
        GTEST_SKIP() << "wrote " << GOLDEN;
    }
    std::ifstream f(GOLDEN);
    ASSERT_TRUE(f) << "missing " << GOLDEN;
    std::stringstream want;
    want << f.rdbuf();
    EXPECT_EQ(got, want.str());
}

TEST(Scene, WarmFramesReuseTheirArrays)
{
    scene sc = make_scene();
    prepare(sc);
    const eng_quad* buf = qbuf;
    const int32_t cap = qcap;
    const std::string first = serialise(qbuf, qn);
    for (int frame = 0; frame < 3; ++frame) {
        prepare(sc);
        EXPECT_EQ(qbuf, buf);
        EXPECT_EQ(qcap, cap);
        EXPECT_EQ(serialise(qbuf, qn), first) << "nothing of one frame reaches the next";
    }
}

}
