// Atlas pages over the GL double: size pick, packing, recycling and the
// deferred, merged uploads. The size pick and the atlas switch are once per
// process: the cases that see them made run in a fresh one.
#include "board/platform/plat.h"
#include "render/tex_atlas.h"
#include "render/tex_cache.h"
#include "tests/render/env_fixture.h"
#include "tests/render/fresh_process.h"
#include "tests/render/qgl_fixture.h"

#include <cstring>

namespace {

// Checks a shelf-packed texture atlas against a fake GL. SetUp forces 1024-texel pages and runs
// the texture init, so the fixture cases start with one page whose origin holds a white texel.
// Cases then place rectangles and read back page, corner, free list and reset count. Pixel changes
// gather as dirty boxes on the page and reach GL at a commit, where the fake records them as
// uploads.
struct Atlas : QglFake {
    fx::env_switches env;
    void SetUp() override
    {
        // Both switches must be set before renderer_texture_init, because the size pick is made
        // once per process.
        env.set("ENG_ATLAS_DIM", "1024");
        env.set("ENG_ATLAS_PREALLOC", "1");
        // A global counter, zeroed so that the recycling case can compare absolute values.
        g_tex_page_resets = 0;
        QglFake::SetUp();
        testing::internal::CaptureStderr();
        renderer_texture_init();
        log = testing::internal::GetCapturedStderr();
        // Drops what init uploaded, so a case counts only its own commits. The white texel is
        // still pending on page 0 at this point.
        gl->uploads.clear();
    }
    std::string log;
    static eng_atlas_page& page(int n) { return *tex_atlas_page(n); }
    static uint32_t texel_at_white()
    {
        uint32_t v;
        std::memcpy(&v, page(0).shadow, 4);
        return v;
    }
    // Returns void because ASSERT_TRUE needs it. A failed assert leaves only this helper, so the
    // calling case runs on.
    static void place(int w, int h, int* pg, int* x, int* y) { ASSERT_TRUE(tex_atlas_place(w, h, pg, x, y)); }
};

TEST(AtlasSize, PickTable)
{
    struct Case { const char* env; int gl_max; int dim; int pages; };
    // Sizes round up to a power of two, 3000 giving 4096, then stay within 1024 to 8192. The GL
    // maximum lowers the pick but not below 1024, and a maximum of 0 sets no limit. An empty
    // switch counts as unset, while text that is no number gives 1024.
    const Case cases[] = {
        {"3000", 16384, 4096, 7}, {"100", 16384, 1024, 28}, {"20000", 16384, 8192, 2},
        {nullptr, 2048, 2048, 28}, {nullptr, 16384, 4096, 7}, {"", 0, 4096, 7},
        {"8192", 4096, 4096, 7}, {nullptr, 512, 1024, 28}, {"junk", 16384, 1024, 28},
    };
    for (const Case& c : cases) {
        int pages = 0;
        EXPECT_EQ(tex_atlas_size_for(c.env, c.gl_max, &pages), c.dim) << (c.env ? c.env : "unset") << " " << c.gl_max;
        EXPECT_EQ(pages, c.pages) << (c.env ? c.env : "unset") << " " << c.gl_max;
    }
}

TEST_F(Atlas, FreshPageIsWhiteAtTheOriginAndPacksFromOne)
{
    in_fresh_process([&] {
        EXPECT_NE(log.find("[TEX] atlas pages 1024x1024 (GL max 16384), up to 28 pages\n"), std::string::npos);
        ASSERT_EQ(tex_atlas_count(), 1);
        EXPECT_EQ(tex_bake_white_tex(), page(0).texture);
        EXPECT_EQ(texel_at_white(), 0xFFFFFFFFu);
        int pg, x, y;
        place(30, 40, &pg, &x, &y);
        EXPECT_EQ(pg, 0);
        EXPECT_EQ(x, 1);
        EXPECT_EQ(y, 0);
        // A rectangle that does not fit the shelf's end opens a new shelf below
        // the tallest one; the old shelf's rest is not used again.
        place(990, 20, &pg, &x, &y);
        EXPECT_EQ(x, 31);
        place(100, 20, &pg, &x, &y);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 40);
        // Two texels would fit the first shelf, since 1021 + 2 = 1023, yet the rectangle goes to
        // the open shelf.
        place(2, 2, &pg, &x, &y);
        EXPECT_EQ(y, 40);
        EXPECT_EQ(x, 100);
    });
}

TEST_F(Atlas, FreeRectangleKeepsOnlyTheRestBelow)
{
    in_fresh_process([&] {
        // The returned 200 x 200 rectangle is preferred to the shelf. Taking 190 x 50 leaves 200 x
        // 150 at y 550; the 10-texel strip to the right is given up.
        tex_atlas_return(0, 500, 500, 200, 200);
        int pg, x, y;
        place(190, 50, &pg, &x, &y);
        EXPECT_EQ(x, 500);
        EXPECT_EQ(y, 500);
        ASSERT_EQ(page(0).free_n, 1);
        const eng_atlas_rect r = page(0).free_rects[0];
        EXPECT_EQ(r.x, 500);
        EXPECT_EQ(r.y, 550);
        EXPECT_EQ(r.w, 200);
        EXPECT_EQ(r.h, 150);
    });
}

TEST_F(Atlas, FullPagesAreRecycledInTurn)
{
    in_fresh_process([&] {
        int pg, x, y;
        for (int i = 0; i < 28; ++i) {
            // One such rectangle fills a page, as neither 24 columns nor 24 rows are left for
            // another.
            place(1000, 1000, &pg, &x, &y);
            EXPECT_EQ(pg, i);
        }
        EXPECT_EQ(g_tex_page_resets, 0u);
        place(1000, 1000, &pg, &x, &y);
        EXPECT_EQ(pg, 0);
        // Starting at 1 again shows that a recycled page keeps its origin texel reserved.
        EXPECT_EQ(x, 1);
        EXPECT_EQ(g_tex_page_resets, 1u);
        place(1000, 1000, &pg, &x, &y);
        EXPECT_EQ(pg, 1);
        EXPECT_EQ(g_tex_page_resets, 2u);
        EXPECT_EQ(tex_atlas_count(), 28);
        // A rectangle larger than a page is refused without recycling anything.
        EXPECT_FALSE(tex_atlas_place(1025, 10, &pg, &x, &y));
        EXPECT_EQ(g_tex_page_resets, 2u);
    });
}

TEST_F(Atlas, ChangesUploadMergedAtCommit)
{
    in_fresh_process([&] {
        tex_bake_commit(page(0).texture);  // the white texel
        ASSERT_EQ(gl->uploads.size(), 1u);
        EXPECT_EQ(gl->uploads[0].w, 1);
        gl->uploads.clear();

        int pg, x, y;
        place(10, 8, &pg, &x, &y);
        place(20, 8, &pg, &x, &y);
        // The two rectangles touch, at x 1 to 10 and 11 to 30 with equal height, so they share one
        // dirty box 30 wide.
        EXPECT_EQ(page(0).dirty_n, 1);
        tex_bake_commit(page(0).texture);
        ASSERT_EQ(gl->uploads.size(), 1u);
        EXPECT_EQ(gl->uploads[0].target, GLenum(GL_TEXTURE_2D_ARRAY));
        EXPECT_EQ(gl->uploads[0].x, 1);
        EXPECT_EQ(gl->uploads[0].w, 30);
        // The row length is the page width because the box is read out of the full-page shadow. It
        // must return to 0 afterwards, or later uploads would step through their rows wrongly.
        EXPECT_EQ(gl->uploads[0].row_length, 1024);
        EXPECT_EQ(gl->unpack_row_length, 0);
        // A commit clears the dirty list, so a second one uploads nothing.
        tex_bake_commit(page(0).texture);
        EXPECT_EQ(gl->uploads.size(), 1u);

        // 128 separate changes upload one by one; the 129th makes one box.
        for (int round = 0; round < 2; ++round) {
            gl->uploads.clear();
            int n = round ? 129 : 128;
            // Heights alternate between 4 and 5 so that neighbours cannot merge into one box.
            for (int i = 0; i < n; ++i) place(4, 4 + (i & 1), &pg, &x, &y);
            tex_bake_commit(page(0).texture);
            EXPECT_EQ(gl->uploads.size(), round ? 1u : 128u);
        }
    });
}

TEST(AtlasOff, NoPagesAndNoWhiteTexture)
{
    in_fresh_process([] {
        // Set before the first texture call, since the atlas switch is read once per process.
        plat_setenv("GLIMBERT_TEXATLAS", "0");
        fake_gl& gl = fake_gl_install();
        ASSERT_EQ(qgl_init(), 1);
        EXPECT_EQ(tex_bake_white_tex(), 0u);
        renderer_texture_init();
        EXPECT_EQ(tex_bake_atlas_active(), 0);
        EXPECT_EQ(tex_atlas_count(), 0);
        EXPECT_EQ(tex_bake_white_tex(), 0u);
        EXPECT_EQ(gl.storage3d, 0u);
        qgl_shutdown();
    });
}

} // namespace
