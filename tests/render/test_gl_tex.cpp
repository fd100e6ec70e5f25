// Baked atlas texels as GL holds them after a commit, against the slow
// per-texel reference.
#include "board/platform/plat.h"
#include "render/gl/qgl.h"
#include "render/tex_atlas.h"
#include "render/tex_cache.h"
#include "tests/render/fresh_process.h"
#include "tests/render/gl_harness.h"
#include "tests/render/tex_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(GlTex, CommittedRegionMatchesTheReferenceWithBorderAndWhiteTexel)
{
    if (!glh_open()) GTEST_SKIP() << "no surfaceless 4.3 core context";
    ASSERT_EQ(qgl_init(), 1);
    auto world = std::make_unique<TexWorld>();
    world->place(5, 0x1234, 0x8 | 0x4);  // a mirrored, exchanged tile in the region
    g_tex_opaque = 1;
    renderer_texture_init();
    ASSERT_EQ(tex_atlas_dim(), 1024);
    float su = 1, sv = 1, ou = 0, ov = 0;
    uint32_t tex = bake_quad_texture(70, 20, 40, 24, 0, 11, 0, &su, &sv, &ou, &ov);
    ASSERT_NE(tex, 0u);
    tex_bake_commit(tex);

    const eng_tex_entry* e = nullptr;
    for (int i = 0; i < kTexCacheSlots; ++i)
        if (tex_cache_entries()[i].used) e = &tex_cache_entries()[i];
    ASSERT_NE(e, nullptr);
    GLint array_tex = 0;
    g_gl.ActiveTexture(GL_TEXTURE2);
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &array_tex);
    g_gl.ActiveTexture(GL_TEXTURE0);
    std::vector<uint8_t> got = glh_read_layer(GLuint(array_tex), e->page, e->atlas_x, e->atlas_y,
                                              e->alloc_w, e->alloc_h);
    int bad = 0;
    for (int r = 0; r < e->alloc_h; ++r)
        for (int c = 0; c < e->alloc_w; ++c) {
            int cc = c < 1 ? 0 : c - 1, rr = r < 1 ? 0 : r - 1;  // the border repeats
            uint32_t want = world->colour(uint32_t(e->x + cc), uint32_t(e->y + rr), 0, 11, 0, 1);
            if (texel_at(got.data(), e->alloc_w, c, r) != want) ++bad;
        }
    EXPECT_EQ(bad, 0);
    std::vector<uint8_t> white = glh_read_layer(GLuint(array_tex), 0, 0, 0, 1, 1);
    EXPECT_EQ(white, std::vector<uint8_t>(4, 255));
    qgl_shutdown();
}

// Without the atlas a region gets a private texture: its storage and texels,
// the extra column and row read from beyond the region, as GL holds them.
// The atlas switch is read once per process: the case runs in a fresh one.
TEST(GlTex, PrivateTextureMatchesTheReference)
{
    if (!glh_open()) GTEST_SKIP() << "no surfaceless 4.3 core context";
    in_fresh_process([] {
        plat_setenv("GLIMBERT_TEXATLAS", "0");
        ASSERT_EQ(tex_bake_atlas_active(), 0) << "atlas mode already chosen in this process";
        ASSERT_TRUE(glh_open());
        ASSERT_EQ(qgl_init(), 1);
        auto world = std::make_unique<TexWorld>();
        world->place(5, 0x1234, 0x8 | 0x4);
        g_tex_opaque = 1;
        renderer_texture_init();
        uint32_t tex = bake_quad_texture(70, 20, 40, 24, 0, 11, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(tex, 0u);
        const int w = 41, h = 25;  // 40 x 24 samples, each short of a power of two by more than one
        GLuint fb = 0;
        g_gl.GenFramebuffers(1, &fb);
        g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fb);
        g_gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        std::vector<uint8_t> got(size_t(w) * size_t(h) * 4);
        g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        g_gl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
        g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        g_gl.DeleteFramebuffers(1, &fb);
        int bad = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                uint32_t want = world->colour(uint32_t(70 + c), uint32_t(20 + r), 0, 11, 0, 1);
                if (texel_at(got.data(), w, c, r) != want) ++bad;
            }
        EXPECT_EQ(bad, 0);
        qgl_shutdown();
    });
}

} // namespace
