// The display-list walk: packet rules and limits, the view state that reaches
// each object, and the point-ROM object lists.
#include "render/eng_dlist.h"
#include "tests/render/scene_fixture.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Walks hand-built display lists over hand-built point ROMs and checks how many objects and
// polygons come out and what view state they see. A case fills an fx::dlist and an fx::pointrom;
// fx::walk publishes both through globals, runs eng_walk_list and gathers the polygons, and cases
// that need other walk parameters or another sink do those steps by hand. The walk leaves its
// state in the global g_view, so a check made afterwards sees the last state set, and a state in
// between has to be caught from the sink. The last case sends random input through push_quad and
// the sort instead.
const fx::entry SQUARE = fx::quad({{{-100, -100, 1000}, {100, -100, 1000}, {100, 100, 1000}, {-100, 100, 1000}}});

// Point ROM where objects 5, 6, 68, 69 and 70 each hold one square.
fx::pointrom squares()
{
    fx::pointrom pr;
    for (uint32_t o : {5u, 6u, 68u, 69u, 70u})
        pr.object(o, {{SQUARE}});
    return pr;
}

// Both counts are needed: object 5 is counted as walked yet gives no polygon.
struct walked {
    int objects;
    size_t quads;
};

// pr is a copy, and the walk leaves g_eng_pointrom pointing into it. The copy is gone on return,
// so a later walk must install a ROM of its own first.
walked run(const fx::dlist& dl, fx::pointrom pr)
{
    int n = 0;
    auto q = fx::walk(dl, pr, &n);
    return {n, q.size()};
}

// Cells after the last packet stay 0, so a chain left intact ends on a packet of length 0 without
// an end marker.
TEST(Dlist, PacketRulesAndLimits)
{
    struct row {
        const char* name;
        void (*build)(fx::dlist&);
        int objects;
        size_t quads;
    } rows[] = {
        {"first packet of length 12 ends the walk",
         [](fx::dlist& d) {
             d.packet(0, std::vector<uint32_t>(12, 0));
             d.view({});
             d.object(69);
         },
         0, 0},
        {"view then object 69 then length 0",
         [](fx::dlist& d) {
             d.view({});
             d.object(69);
         },
         1, 1},
        {"object before any camera or view is skipped",
         [](fx::dlist& d) {
             d.object(69);
             d.camera(fx::IDENT);
             d.object(69);
         },
         1, 1},
        {"objects 68 and 6 skipped, 69 and 5 walked, 5 draws nothing",
         [](fx::dlist& d) {
             d.camera(fx::IDENT);
             d.object(68);
             d.object(6);
             d.object(69);
             d.object(5);
         },
         2, 1},
        {"a link back to the start ends the walk after its packet",
         [](fx::dlist& d) {
             d.view({});
             uint32_t s = d.object(69);
             // The link follows three header cells and 13 payload cells, at s + 16. Object 70 is
             // stored next but no longer linked, so a count of 2 would mean that the walk ran on
             // in storage order.
             d.cells[s + 16] = ENG_WALK_START;
             d.object(70);
         },
         1, 1},
        {"a link with high bits set still links by its low 15 bits",
         [](fx::dlist& d) {
             d.view({});
             uint32_t s = d.object(69);
             d.cells[s + 16] |= 0xFF8000;
             d.object(70);
         },
         2, 2},
        {"a list running to the end of DSP RAM ends there",
         [](fx::dlist& d) {
             d.view({});
             // The view takes 25 cells and an object packet 17, so from 0x304 there is room for
             // (32,768 - 772 - 25) / 17 = 1,880 objects, with 11 cells left over.
             while (d.at + 17 <= 0x8000)
                 d.object(5);
         },
         (0x8000 - 0x304 - 25) / 17, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fx::dlist d;
        r.build(d);
        walked w = run(d, squares());
        EXPECT_EQ(w.objects, r.objects);
        EXPECT_EQ(w.quads, r.quads);
    }
}

// Links are 15 bits: a reader that answers for every cell still ends the chain
// where the next link would pass the top of DSP RAM and wraps, some 1,600
// packets in (the smallest packet has 14 cells, so the 4,096-packet limit lies
// beyond any chain that fits).
TEST(Dlist, ChainEndsWhereItsFifteenBitLinkWraps)
{
    // Static because a lambda used as a plain function pointer cannot capture; the reset keeps
    // repeated runs in one process apart.
    static uint32_t calls;
    calls = 0;
    // Every cell reads as a parameter packet linking to itself + 20, wrapped to
    // 15 bits only at the start, so the chain stays well-linked until the top.
    auto rd = [](uint32_t c) -> uint32_t {
        ++calls;
        // The packet repeats at a distance of 20 cells: cell 1 gives a payload of 16, which puts
        // the link at 16 + 3 = 19, and that cell names the one after it.
        const uint32_t off = (c - ENG_WALK_START) % 20;
        return off == 1 ? 16u : off == 19 ? c + 1 : 0u;
    };
    eng_walk_params p{};
    p.start = ENG_WALK_START;
    EXPECT_EQ(eng_walk_list(rd, &p, fx::sink::fn, nullptr), 0);
    EXPECT_LT(calls, 4096u * 8);
}

TEST(Dlist, ViewStateReachesTheObject)
{
    fx::pointrom pr = squares();
    {
        SCOPED_TRACE("no view packet: defaults");
        fx::dlist d;
        d.camera(fx::IDENT);
        d.object(69);
        fx::walk(d, pr);
        EXPECT_EQ(g_view.zoom_m, 0x7FFF);
        EXPECT_EQ(g_view.zoom_shift, 15);
        EXPECT_EQ(g_view.cx_off, 0);
        EXPECT_EQ(g_view.cy_off, 0);
        EXPECT_EQ(g_view.window_valid, 0);
        // Camera and object both have 0x7FFF for one, and 0x7FFF x 0x7FFF >> 15 = 32,766.
        EXPECT_EQ(g_view.m[0], 32766);
    }
    {
        SCOPED_TRACE("flip bit 21 negates the middle row of a later camera");
        fx::dlist d;
        fx::view_desc v;
        v.flips = 2;
        d.view(v);
        d.camera({1, 2, 3, 4, 5, 6, 7, 8, 9});
        d.object(69);
        fx::walk(d, pr);
        const int32_t want[9] = {1, -4, 7, 2, -5, 8, 3, -6, 9};   // column by column
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(g_view.cam[i], want[i]) << i;
        EXPECT_EQ(g_view.cull_sense, 1);
    }
    for (uint32_t flips : {0u, 1u, 2u, 3u}) {
        fx::dlist d;
        fx::view_desc v;
        v.flips = flips;
        d.view(v);
        d.object(69);
        fx::walk(d, pr);
        // One flip mirrors the picture and two cancel out, so flips 3 expects 0 just as flips 0
        // does.
        EXPECT_EQ(g_view.cull_sense, flips == 1 || flips == 2 ? 1 : 0) << flips;
    }
    {
        SCOPED_TRACE("view resets colour and z-sort; a parameter packet sets them");
        fx::dlist d;
        // Set before the view, so that zeros in views[0] come from the view's reset and not from
        // values that were never set.
        d.param(0x123456, 0x200010, 5u << 21);
        d.view({});
        d.object(69);
        d.param(0xFF123456, 0x00ABCDEF, 5u << 21);
        d.object(70);
        pr.install();
        fx::g_cells = &d.cells;
        std::vector<eng_view> views;
        eng_walk_params p{};
        p.start = ENG_WALK_START;
        p.colour_mode_enable = 1;
        // g_view holds one state at a time, so it is copied as a polygon arrives; one square per
        // object gives two copies.
        struct cap {
            static int32_t fn(const eng_quad*, void* u)
            {
                static_cast<std::vector<eng_view>*>(u)->push_back(g_view);
                return 0;
            }
        };
        eng_walk_list(fx::read_cell, &p, cap::fn, &views);
        ASSERT_EQ(views.size(), 2u);
        EXPECT_EQ(views[0].colour, 0);
        EXPECT_EQ(views[0].zsort, 0);
        EXPECT_EQ(views[0].colour_mode, 0);
        EXPECT_EQ(views[1].colour, 0x123456);
        EXPECT_EQ(views[1].zsort, 0xABCDEF);
        EXPECT_EQ(views[1].colour_mode, 5);
    }
}

TEST(Dlist, ViewPacketFields)
{
    for (uint32_t flips : {0u, 3u}) {
        SCOPED_TRACE(testing::Message() << "flips " << flips);
        fx::dlist d;
        fx::view_desc v;
        v.ambient = 0x1234;
        v.diffuse = 0xBEEF;
        v.light[0] = -3;
        v.light[1] = 4;
        v.light[2] = -5;
        v.layer_base = 6;
        v.flips = flips;
        v.cx_off = -1;   // 0xFFF in bits 16-27
        v.cy_off = 100;
        v.zoom = fx::dspfloat(2, 0);
        v.window[0] = fx::dspfloat(200, 1);   // w9: 100 x 2 - 0.5
        v.window[1] = fx::dspfloat(300, 1);   // w10
        v.window[2] = fx::dspfloat(400, 1);   // w11
        v.window[3] = fx::dspfloat(500, 1);   // w12
        d.view(v);
        d.object(69, fx::IDENT, {10, -20, 0x7FFFFF});
        int32_t zm = 0, zs = 0, cx = 0, cy = 0;
        fx::pointrom pr = squares();
        pr.install();
        fx::g_cells = &d.cells;
        fx::sink s;
        eng_walk_params p{ENG_WALK_START, 0, &zm, &zs, &cx, &cy};
        EXPECT_EQ(eng_walk_list(fx::read_cell, &p, fx::sink::fn, &s), 1);
        EXPECT_EQ(zm, 2);
        EXPECT_EQ(zs, 0);
        EXPECT_EQ(cx, -1);
        EXPECT_EQ(cy, 100);
        EXPECT_EQ(g_view.ambient, 0x1234);
        EXPECT_EQ(g_view.diffuse, 0xBEEF);
        EXPECT_EQ(g_view.light[0], -3);
        EXPECT_EQ(g_view.light[1], 4);
        EXPECT_EQ(g_view.light[2], -5);
        EXPECT_EQ(g_view.layer_base, 6);
        EXPECT_EQ(g_view.window_valid, 1);
        // With zoom 2 an edge is w / 2 x 2 - 0.5, so w10 gives 150 x 2 - 0.5 = 299.5. Unflipped,
        // the left edge comes from w10 and the right from w9; a flip on that axis swaps the pair.
        const float a = 299.5f, b = 199.5f, c = 399.5f, dd = 499.5f;
        EXPECT_EQ(g_view.wl, flips & 1 ? b : a);
        EXPECT_EQ(g_view.wr, flips & 1 ? a : b);
        EXPECT_EQ(g_view.wt, flips & 2 ? dd : c);
        EXPECT_EQ(g_view.wb, flips & 2 ? c : dd);
        // Flipped rows negate the camera, and the shift rounds toward minus infinity.
        EXPECT_EQ(g_view.t[0], flips ? -10 : 9);
        // -20 x 0x7FFF / 0x8000 is -19.9994, which rounds down to -20; negated by the flip it is
        // 19.9994 and gives 19.
        EXPECT_EQ(g_view.t[1], flips ? 19 : -20);
        EXPECT_EQ(g_view.t[2], 8388351);
        EXPECT_EQ(g_bbox_cur, -1);
        ASSERT_EQ(s.quads.size(), 1u);
        EXPECT_EQ(s.quads[0].object, 0) << "only push_quad stamps the object";
    }
}

// The shift is 46 minus bits 16-21 and stops at 0 when that field passes 46, as 63 does. The
// integer pair and the float must describe the same value: 12361 / 16 = 772.5625.
TEST(Dlist, DspFloat)
{
    struct row {
        uint32_t word;
        int32_t m, shift;
        float value;
    } rows[] = {
        {fx::dspfloat(12361, 4), 12361, 4, 772.5625f},
        {(46u << 16) | 0x8000, -32768, 0, -32768.0f},
        {(63u << 16) | 5, 5, 0, 5.0f},
        {(0u << 16) | 0x4000, 0x4000, 46, 0x4000 * 0x1p-46f},
        {0xFFFF0003u, 3, 0, 3.0f},   // bits above 21 are not read
    };
    for (const row& r : rows) {
        int32_t m, sh;
        geo_hw_zoom_from_dspfloat(r.word, &m, &sh);
        EXPECT_EQ(m, r.m) << std::hex << r.word;
        EXPECT_EQ(sh, r.shift) << std::hex << r.word;
        EXPECT_EQ(eng_dspfloat(r.word), r.value) << std::hex << r.word;
    }
}

TEST(Dlist, ObjectListRules)
{
    // 0x800000 in the flags, the word after the kind, marks an entry as the last of its sub-list;
    // the square below gets the same mark.
    const fx::entry normals_last = fx::normals({{{0, 0, 0x7FFF}, {0, 0, 0x7FFF}, {0, 0, 0x7FFF}, {0, 0, 0x7FFF}}}, 0x800000);
    fx::entry square_last = SQUARE;
    square_last[1] = 0x800000;
    struct row {
        const char* name;
        void (*build)(fx::pointrom&, const fx::entry&, const fx::entry&);
        size_t quads;
    } rows[] = {
        {"normals entry marked last ends its sub-list",
         [](fx::pointrom& p, const fx::entry& nl, const fx::entry&) { p.object(69, {{nl, SQUARE}, {SQUARE}}); }, 1},
        {"quad marked last ends its sub-list",
         [](fx::pointrom& p, const fx::entry&, const fx::entry& sl) { p.object(69, {{sl, SQUARE}, {SQUARE}}); }, 2},
        {"unknown entry kind ends its sub-list only",
         [](fx::pointrom& p, const fx::entry&, const fx::entry&) { p.object(69, {{{99, 0}, SQUARE}, {SQUARE}}); }, 1},
        {"a sub-list of 257 words ends the object",
         [](fx::pointrom& p, const fx::entry&, const fx::entry&) {
             p.object(69, {{SQUARE}, {SQUARE}});
             // The object slot leads to its table, the table's first cell to the sub-list, and the
             // sub-list's first word is its length. An overlong first sub-list drops the second as
             // well, unlike an unknown kind.
             p.w[size_t(p.w[p.w[69]])] = 257;
         },
         0},
        {"a sub-list of 256 words is read",
         [](fx::pointrom& p, const fx::entry&, const fx::entry&) {
             std::vector<fx::entry> e(10, SQUARE);
             e.push_back(fx::entry(16, 0));   // kind 0 ends it; 10 x 24 + 16 = 256
             p.object(69, {e});
         },
         10},
        {"a table pointer past the ROM reads an empty sub-list",
         [](fx::pointrom& p, const fx::entry&, const fx::entry&) {
             p.object(69, {{SQUARE}, {SQUARE}});
             p.w[size_t(p.w[69])] = 0x7FFFF0;
         },
         1},
        {"quad entries with a z word",
         [](fx::pointrom& p, const fx::entry&, const fx::entry&) {
             // The z word sits before the texture words and makes the entry 25 words instead of
             // 24, so reading it as a plain quad would shift the fields after it.
             p.object(69, {{fx::quad({{{-9, -9, 500}, {9, -9, 500}, {9, 9, 500}, {-9, 9, 500}}}, 0, 0x400000, 0,
                                     {0, 0, 15, 0, 15, 15, 0, 15}, true, 0x200042)}});
         },
         1},
        {"an object table stops after 4,096 sub-lists",
         [](fx::pointrom& p, const fx::entry&, const fx::entry&) {
             // Appended before the table's start is taken, because both grow the same vector. The
             // 5,000 table cells share this one square, and the closing -1 lies past the limit.
             const int64_t o = p.sublist({SQUARE});
             p.w[69] = int32_t(p.w.size());
             p.w.insert(p.w.end(), 5000, int32_t(o));
             p.w.push_back(-1);
         },
         4096},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fx::pointrom pr;
        r.build(pr, normals_last, square_last);
        fx::dlist d;
        d.view({});
        d.object(69);
        EXPECT_EQ(run(d, pr).quads, r.quads);
    }
}

TEST(Dlist, LightTablePerObject)
{
    // Two normals entries (eight lights) at different strengths, then ten quads.
    fx::pointrom pr;
    std::vector<fx::entry> e;
    e.push_back(fx::normals({{{0, 0, 0x7FFF}, {0, 0, 0x7000}, {0, 0, 0x6000}, {0, 0, 0x5000}}}));
    e.push_back(fx::normals({{{0, 0, 0x4000}, {0, 0, 0x3000}, {0, 0, 0x2000}, {0, 0, 0x1000}}}));
    // Five polygons go here and five in the next sub-list, so polygons 5 to 7 take lights 5 to 7
    // from a table filled in the first.
    for (int i = 0; i < 5; ++i)
        e.push_back(SQUARE);
    // The table lives for the whole object, across its sub-lists.
    pr.object(69, {e, std::vector<fx::entry>(5, SQUARE)});
    pr.object(70, {{SQUARE}});   // a new object starts with an empty table
    fx::dlist d;
    fx::view_desc v;
    v.light[2] = 0x7FFF;
    v.diffuse = 0x7FFF;
    v.ambient = 1;
    d.view(v);
    d.object(69);
    d.object(70);
    auto q = fx::walk(d, pr);
    ASSERT_EQ(q.size(), 11u);
    for (int p = 0; p < 10; ++p) {
        // Lights are used in turn, so polygons 8 and 9 come round to lights 0 and 1 and must match
        // polygons 0 and 1.
        const int32_t expect = q[size_t(p % 8)].src[0].bright;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(q[size_t(p)].src[k].bright, expect) << "polygon " << p;
        if (p > 0 && p < 8) {
            EXPECT_LT(q[size_t(p)].src[0].bright, q[size_t(p - 1)].src[0].bright);
        }
    }
    // The default colour word of fx::quad is 0x400000, with 0x40 in bits 16-23.
    EXPECT_EQ(q[10].src[0].bright, 0x40) << "flat brightness from the colour word";
}

TEST(Dlist, RandomListsAndRomsRunBounded)
{
    const uint32_t seed = 4242;
    std::mt19937 rng(seed);
    auto any = [&]() { return uint32_t(rng()); };
    for (int iter = 0; iter < 60; ++iter) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " iteration " << iter);
        fx::pointrom pr;
        // About three in four slots point below 20,000, inside a ROM of at least 4,096 + 3,000 x 6
        // = 22,096 words; the rest hold random 24-bit values that may point far outside.
        for (auto& w : pr.w)
            w = (rng() % 4) ? int32_t(rng() % 20000) : fx::s24(any());
        for (int i = 0; i < 3000; ++i) {
            const uint32_t pick = rng() % 8;
            if (pick < 5) {
                pr.w.push_back(int32_t(std::array<int32_t, 5>{13, 16, 23, 24, 0}[rng() % 5]));
            } else if (pick < 7) {
                pr.w.push_back(int32_t(rng() % 64));
            }
            for (int k = 0; k < 6; ++k)
                pr.w.push_back(fx::s24(any()));
        }
        fx::dlist d;
        // The longest packet here takes 29 + 4 = 33 cells, so stopping at 0x7000 keeps the list
        // from wrapping onto its start.
        while (d.at < 0x7000) {
            const uint32_t kind = rng() % 10;
            std::vector<uint32_t> pay;
            // Lengths 10, 13, 16 and 21 are those of camera, object, parameter and view packets;
            // one draw in ten takes a length from 0 to 29.
            const uint32_t n = kind < 2 ? 10 : kind < 6 ? 13 : kind < 8 ? 16 : kind < 9 ? 21 : rng() % 30;
            for (uint32_t i = 0; i < n; ++i)
                pay.push_back(any());
            d.packet(n == 13 ? (rng() % 2 ? 69 + rng() % 64 : any()) : any(), pay);
            // packet() leaves at one past the link it wrote, so at - 1 is that link.
            if (rng() % 50 == 0)
                d.cells[d.at - 1] = any();   // a broken link
        }
        // The queue is global and would otherwise carry polygons over from the iteration before.
        qn = qorder = 0;
        pr.install();
        fx::g_cells = &d.cells;
        eng_walk_params p{};
        p.start = ENG_WALK_START;
        const int objects = eng_walk_list(fx::read_cell, &p, push_quad, nullptr);
        EXPECT_LE(objects, ENG_WALK_MAX_PACKETS);
        eng_quad_sort(qbuf, qn, 0);
        for (int32_t i = 0; i < qn; ++i) {
            const eng_quad& q = qbuf[i];
            ASSERT_TRUE(q.count == 0 || (q.count >= 3 && q.count <= 6));
            ASSERT_EQ(q.zkey & ~0xFFFFFF, 0);
            if (i) {
                // The sort puts the largest key first; equal keys may stand side by side.
                ASSERT_GE(qbuf[i - 1].zkey, q.zkey);
            }
            for (int k = 0; k < q.count; ++k)
                ASSERT_GE(q.clip[k].z, 1);
        }
    }
}

}
