// The texture cache and bake budget over the GL double. Switches and the
// measured bake cost are once per process: the cases of a budget or of
// private textures run in a fresh one.
#include "board/platform/plat.h"
#include "render/eng_switch.h"
#include "render/tex_atlas.h"
#include "render/tex_cache.h"
#include "tests/render/fresh_process.h"
#include "tests/render/qgl_fixture.h"
#include "tests/render/tex_fixture.h"

#include <memory>

namespace {

struct Bake {
    uint32_t tex;
    float su = 1, sv = 1, ou = 0, ov = 0;
};

Bake bake(int x, int y, int w, int h, int bank = 0, int palette = 3, int flags = 0)
{
    Bake b{};
    b.tex = bake_quad_texture(x, y, w, h, bank, palette, flags, &b.su, &b.sv, &b.ou, &b.ov);
    return b;
}

const eng_tex_entry* find(int x, int y, int w, int h, int cap)
{
    const eng_tex_entry* e = tex_cache_entries();
    for (int i = 0; i < kTexCacheSlots; ++i)
        if (e[i].used && e[i].x == x && e[i].y == y && e[i].w == w && e[i].h == h && e[i].cap == cap)
            return &e[i];
    return nullptr;
}

int used_entries()
{
    int n = 0;
    for (int i = 0; i < kTexCacheSlots; ++i) n += tex_cache_entries()[i].used;
    return n;
}

struct Cache : TexFake {
    // Every texel of an atlas entry against the slow reference, with the
    // extra column and row and the one-texel border.
    void expect_baked(const eng_tex_entry& e, int sx, int sy, int extra_col_src, int extra_row_src)
    {
        const eng_atlas_page* p = tex_atlas_page(e.page);
        ASSERT_NE(p, nullptr);
        int cols = e.alloc_w - 1, rows = e.alloc_h - 1;
        int bad = 0;
        for (int r = -1; r < rows; ++r)
            for (int c = -1; c < cols; ++c) {
                int cc = c < 0 ? 0 : c, rr = r < 0 ? 0 : r;
                uint32_t u = uint32_t(cc == cols - 1 ? extra_col_src : e.x + cc * sx);
                uint32_t v = uint32_t(rr == rows - 1 ? extra_row_src : e.y + rr * sy);
                uint32_t want = world->colour(u, v, e.bank, e.palette, e.flags, g_tex_opaque);
                uint32_t got = texel_at(p->shadow, tex_atlas_dim(), e.atlas_x + 1 + c, e.atlas_y + 1 + r);
                if (got != want && ++bad < 5) ADD_FAILURE() << "texel " << c << "," << r;
            }
        EXPECT_EQ(bad, 0);
    }
};

TEST_F(Cache, NarrowRegionIsWidenedAroundItsCentre)
{
    Bake b = bake(3, 40, 10, 20);
    ASSERT_NE(b.tex, 0u);
    const eng_tex_entry* e = find(0, 40, 16, 20, 256);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->alloc_w, 18);
    EXPECT_EQ(e->alloc_h, 22);
    expect_baked(*e, 1, 1, 15, 60);
    EXPECT_FLOAT_EQ(b.su, 16.0f / 1024);
    EXPECT_FLOAT_EQ(b.ou, float(e->atlas_x + 1) / 1024);
    EXPECT_EQ(bake(3, 40, 10, 20).tex, b.tex);
    EXPECT_EQ(used_entries(), 1);
}

TEST_F(Cache, LongRegionIsSampledDownToItsCap)
{
    g_tex_bake_cap_req = 256;
    Bake b = bake(100, 200, 1000, 16);
    const eng_tex_entry* e = find(100, 200, 1000, 16, 256);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->sample_w, 250);
    EXPECT_EQ(e->sample_h, 16);
    EXPECT_EQ(e->alloc_w, 252);
    EXPECT_EQ(e->alloc_h, 18);
    // 250 is no power of two: the extra column reads on; 16 is, so the extra
    // row repeats the last one.
    expect_baked(*e, 4, 1, 100 + 1000, 200 + 15);
    EXPECT_FLOAT_EQ(b.su, 1000.0f / (4 * 1024));
}

TEST_F(Cache, CapFollowsTheRequestForLargeRegions)
{
    g_tex_bake_cap_req = 300;
    bake(0, 0, 300, 100);
    g_tex_bake_cap_req = 600;
    bake(0, 0, 300, 100);
    EXPECT_NE(find(0, 0, 300, 100, 512), nullptr);
    const eng_tex_entry* big = find(0, 0, 300, 100, 1024);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->sample_w, 300);
    EXPECT_EQ(used_entries(), 2);
}

// With 1,024-texel pages a cap of 1,024 cannot fit with its border: it is
// sampled as for 512 and still found again under its own cap.
TEST_F(Cache, RegionLargerThanAPageIsSampledToFit)
{
    g_tex_bake_cap_req = 2000;
    Bake b = bake(0, 0, 1024, 1024);
    ASSERT_NE(b.tex, 0u);
    const eng_tex_entry* e = find(0, 0, 1024, 1024, 1024);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->sample_w, 512);
    EXPECT_LE(e->alloc_w, tex_atlas_dim());
    EXPECT_EQ(g_tex_page_resets, 0u);
    expect_baked(*e, 2, 2, 1022, 1022);
    EXPECT_EQ(bake(0, 0, 1024, 1024).tex, b.tex);
    EXPECT_EQ(used_entries(), 1);
}

TEST_F(Cache, PaletteGenerationAndPenModes)
{
    bake(0, 0, 32, 32, 0, 5, 0);
    world->gen[5]++;
    bake(0, 0, 32, 32, 0, 5, 0);
    EXPECT_EQ(used_entries(), 2);
    for (int flags : {2, 3, 4, 5, 6, 7, 10, 12, 15}) {
        bake(64, 64, 32, 32, 1, 9, flags);
        const eng_tex_entry* e = nullptr;
        for (int i = 0; i < kTexCacheSlots; ++i) {
            const eng_tex_entry& c = tex_cache_entries()[i];
            if (c.used && c.x == 64 && c.flags == flags) e = &c;
        }
        ASSERT_NE(e, nullptr) << flags;
        SCOPED_TRACE(flags);
        expect_baked(*e, 1, 1, 95, 95);
    }
}

TEST_F(Cache, TransparentPensOnlyWhenNotOpaque)
{
    // Pen 0 from a transparent placement, pen 7 made black in palette 2.
    world->place(0, 0, 1);
    for (int c = 0; c < 3; ++c) world->pal[2 * 768 + 7 * 3 + size_t(c)] = 0;
    for (size_t o = 0; o < 256; ++o) world->texels[size_t(uint16_t(1 * 7 + 3)) * 256 + o] = 7;
    for (int opaque : {0, 1}) {
        g_tex_opaque = opaque;
        bake(0, 0, 32, 16, 0, 2, 0);
        const eng_tex_entry* e = nullptr;
        for (int i = 0; i < kTexCacheSlots; ++i)
            if (tex_cache_entries()[i].used && tex_cache_entries()[i].palette == 2) e = &tex_cache_entries()[i];
        ASSERT_NE(e, nullptr);
        const eng_atlas_page* p = tex_atlas_page(e->page);
        uint32_t pen0 = texel_at(p->shadow, 1024, e->atlas_x + 1, e->atlas_y + 1);
        uint32_t pen7 = texel_at(p->shadow, 1024, e->atlas_x + 1 + 16, e->atlas_y + 1);
        EXPECT_EQ(pen0 >> 24, opaque ? 255u : 0u);
        EXPECT_EQ(pen7 >> 24, opaque ? 255u : 0u);
        renderer_texture_init();
    }
}

// Keys whose hash lands on one home slot, found with our own FNV-1a.
std::vector<std::pair<int, int>> colliding_corners(int count)
{
    auto home = [](int x, int y) {
        const uint32_t key[9] = {uint32_t(x), uint32_t(y), 16, 16, 0, 3, 0, 1, 256};
        uint32_t h = 2166136261u;
        for (uint32_t v : key) h = (h ^ v) * 16777619u;
        return h & 0xFFFF;
    };
    std::vector<std::pair<int, int>> out;
    uint32_t want = home(0, 0);
    for (int y = 0; y < 4096 && int(out.size()) < count; ++y)
        for (int x = 0; x < 4096 && int(out.size()) < count; ++x)
            if (home(x, y) == want) out.push_back({x, y});
    return out;
}

TEST_F(Cache, FullProbeWindowReplacesTheHomeSlot)
{
    std::vector<std::pair<int, int>> keys = colliding_corners(33);
    ASSERT_EQ(keys.size(), 33u);
    for (int i = 0; i < 32; ++i) bake(keys[size_t(i)].first, keys[size_t(i)].second, 16, 16);
    EXPECT_EQ(used_entries(), 32);
    const eng_tex_entry* first = find(keys[0].first, keys[0].second, 16, 16, 256);
    ASSERT_NE(first, nullptr);
    int home = int(first - tex_cache_entries());
    bake(keys[32].first, keys[32].second, 16, 16);
    EXPECT_EQ(used_entries(), 32);
    EXPECT_EQ(tex_cache_entries()[home].x, keys[32].first);
    EXPECT_EQ(tex_cache_entries()[home].y, keys[32].second);
    EXPECT_EQ(find(keys[0].first, keys[0].second, 16, 16, 256), nullptr);
    // The evicted rectangle went back to its page.
    EXPECT_EQ(tex_atlas_page(0)->free_n, 1);
}

TEST_F(Cache, RecycledPageEntriesMiss)
{
    g_tex_bake_cap_req = 1024;
    Bake a = bake(0, 0, 1000, 1000);
    const eng_tex_entry* e = find(0, 0, 1000, 1000, 1024);
    ASSERT_NE(e, nullptr);
    int page = e->page;
    for (int i = 1; i <= 28; ++i) bake(i * 16, 0, 1000, 1000);
    EXPECT_EQ(g_tex_page_resets, 1u);
    EXPECT_EQ(find(0, 0, 1000, 1000, 1024), nullptr);
    EXPECT_EQ(tex_atlas_page(page)->texture, a.tex);
    EXPECT_LE(tex_cache_bytes(), 28u * 1024 * 1024 * 4);
}

TEST(Switches, NumberPairsParseLikeScanf)
{
    struct Case { const char* text; int n; int64_t a, b; };
    const Case cases[] = {
        {"250000:350000", 2, 250000, 350000}, {"300000", 1, 300000, 0}, {"0", 1, 0, 0},
        {"x", 0, 0, 0}, {"", 0, 0, 0}, {" 12: 34", 2, 12, 34}, {"5:", 1, 5, 0},
        {"99999999999999999999", 1, INT32_MAX, 0}, {"-7:-9", 2, -7, -9},
    };
    for (const Case& c : cases) {
        int64_t a = 0, b = 0;
        EXPECT_EQ(eng_switch_pair(c.text, &a, &b), c.n) << c.text;
        EXPECT_EQ(a, c.a) << c.text;
        EXPECT_EQ(b, c.b) << c.text;
    }
}

// Budget cases: the clock charges a fixed cost per texel written, so the
// measured cost and the scaled budgets are exact.
uint64_t g_ns_per_texel_clock = 6;
uint64_t texel_clock() { return uint64_t(g_bake_texels) * g_ns_per_texel_clock; }

struct Budget : Cache {
    void switches() override
    {
        TexFake::switches();
        env.set("ENG_TEX_BUDGET", "20000:100000");
    }
    void SetUp() override
    {
        Cache::SetUp();
        g_ns_per_texel_clock = 6;
        tex_cache_set_clock(texel_clock);
    }
    void TearDown() override
    {
        tex_cache_set_clock(nullptr);
        Cache::TearDown();
    }
};

TEST_F(Budget, OverBudgetMissGetsAPlaceholderAndIsPumpedNextFrame)
{
    in_fresh_process([&] {
        bake(0, 0, 200, 200);                 // 201 x 201 texels: the budget is spent
        EXPECT_EQ(g_budget_draw, 20000);
        EXPECT_EQ(g_budget_pump, 100000);
        Bake ph = bake(512, 512, 64, 64);
        const eng_tex_entry* e = find(512, 512, 64, 64, 32);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->sample_w, 32);
        EXPECT_EQ(tex_cache_queued(), 1);
        EXPECT_EQ(find(512, 512, 64, 64, 256), nullptr);
        EXPECT_EQ(bake(512, 512, 64, 64).tex, ph.tex);   // the placeholder again
        // Small regions are never deferred.
        bake(1024, 0, 32, 32);
        EXPECT_NE(find(1024, 0, 32, 32, 256), nullptr);

        world->frame++;
        double before = g_bake_texels;
        Bake full = bake(512, 512, 64, 64);
        EXPECT_EQ(tex_cache_queued(), 0);
        EXPECT_EQ(g_bake_texels - before, 65.0 * 65.0);  // the pump's bake, then a hit
        EXPECT_NE(find(512, 512, 64, 64, 256), nullptr);
        EXPECT_EQ(full.tex, ph.tex);
        EXPECT_NE(full.su, ph.su);
    });
}

TEST_F(Budget, SlowBakesShrinkTheBudgetsDownToAFloor)
{
    in_fresh_process([&] {
        // Each measuring bake is the first of its frame, so none is deferred.
        g_ns_per_texel_clock = 60;
        bake(0, 0, 100, 100);
        EXPECT_NEAR(tex_cache_ns_per_texel(), 6 + (60 - 6) * 0.1, 1e-9);
        for (int i = 1; i < 60; ++i) {
            world->frame++;
            bake(0, i * 16, 100, 100);
        }
        EXPECT_NEAR(tex_cache_ns_per_texel(), 60, 1.0);
        // Scale 0.1: a budget of 2,000 texels; a 64 x 64 bake over it is deferred.
        world->frame++;
        bake(2048, 0, 40, 40);               // 41 x 41 = 1,681 texels, within
        bake(2048, 512, 40, 40);             // now 3,362 spent, over 2,000
        bake(2048, 1024, 64, 64);
        EXPECT_NE(find(2048, 1024, 64, 64, 32), nullptr);

        g_ns_per_texel_clock = 600;
        for (int i = 0; i < 60; ++i) {
            world->frame++;
            bake(1024, i * 16, 100, 100);
        }
        world->frame++;
        // Floor 0.05: 1,000 texels; one 41 x 41 bake is already past it.
        bake(3000, 0, 40, 40);
        bake(3000, 512, 40, 40);
        EXPECT_NE(find(3000, 512, 40, 40, 32), nullptr);
        bake(3000, 1024, 32, 32);
        EXPECT_NE(find(3000, 1024, 32, 32, 256), nullptr) << "small regions stay full";
    });
}

TEST_F(Budget, ZeroPumpBudgetDropsTheQueue)
{
    in_fresh_process([&] {
        bake(0, 0, 200, 200);
        g_budget_pump = 0;
        bake(512, 512, 64, 64);
        EXPECT_EQ(tex_cache_queued(), 1);
        world->frame++;
        bake(0, 0, 200, 200);
        EXPECT_EQ(tex_cache_queued(), 0);
        EXPECT_EQ(find(512, 512, 64, 64, 256), nullptr);
    });
}

// Private textures: the atlas switch comes only with the fresh process each
// case runs in, as this one's set-up reads it.
struct Direct : Cache {
    template <class Body>
    static void fresh(Body body)
    {
        in_fresh_process({{"GLIMBERT_TEXATLAS", "0"}}, body);
    }
};

TEST_F(Direct, PrivateTexturesHaveTheirOwnSizes)
{
    fresh([&] {
        g_tex_bake_cap_req = 256;
        gl->uploads.clear();
        Bake b = bake(100, 200, 1000, 16);
        const eng_tex_entry* e = find(100, 200, 1000, 16, 256);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->alloc_w, 251);
        EXPECT_EQ(e->alloc_h, 16);
        EXPECT_FLOAT_EQ(b.su, 1000.0f / (251 * 4));
        EXPECT_EQ(b.ou, 0.0f);
        ASSERT_EQ(gl->uploads.size(), 2u);  // storage, then the texels
        EXPECT_FALSE(gl->uploads[0].has_pixels);
        EXPECT_EQ(gl->uploads[1].w, 251);
        EXPECT_EQ(gl->uploads[1].target, GLenum(GL_TEXTURE_2D));

        g_tex_bake_cap_req = 600;
        bake(0, 0, 300, 100);
        e = find(0, 0, 300, 100, 1024);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->alloc_w, 301);
        EXPECT_EQ(e->alloc_h, 101);
    });
}

// A flush hook that draws binds its batch's texture; the bake's storage and
// texels still go to the bake's own texture.
TEST_F(Direct, UploadsGoToTheBakedTextureWhateverTheHookBinds)
{
    fresh([&] {
        tex_bake_set_flush_hook([](uint32_t) { qglBindTexture(GL_TEXTURE_2D, 4242); });
        gl->uploads.clear();
        uint32_t tex = bake_quad_texture(0, 0, 64, 64, 0, 3, 0, nullptr, nullptr, nullptr, nullptr);
        tex_bake_set_flush_hook(nullptr);
        ASSERT_NE(tex, 0u);
        ASSERT_EQ(gl->uploads.size(), 2u);
        for (const fake_gl_upload& u : gl->uploads) EXPECT_EQ(u.texture, tex);
    });
}

TEST_F(Direct, MemoryBoundEvictsByClockAndRecyclesTextures)
{
    fresh([&] {
        g_tex_bake_cap_req = 1024;
        const uint64_t entry = 1024ull * 1024 * 4;
        int baked = 0;
        for (int i = 0; i < 125; ++i, ++baked) {
            bake(i * 16, 0, 1024, 1024);
            ASSERT_LE(tex_cache_bytes(), kTexCacheMemory);
        }
        EXPECT_EQ(tex_cache_bytes() / entry, kTexCacheMemory / entry);
        EXPECT_LT(used_entries(), baked);
        // Evicted textures are reused by size: no new names once warm.
        int live = gl->live_textures;
        for (int i = 0; i < 5; ++i) bake(3000 + i, 16, 1024, 1024);
        EXPECT_EQ(gl->live_textures, live);
    });
}

} // namespace
