// Eye targets and the colour-lookup pass over the GL double.
#include "tests/render/qgl_fixture.h"

#include <array>

namespace {

using Table = std::array<uint8_t, 768>;

// Three runs of 256 entries, one per colour channel, where entry i holds i & 255. Every channel
// value thus maps to itself.
Table identity()
{
    Table t;
    for (int i = 0; i < 768; ++i) t[size_t(i)] = uint8_t(i & 255);
    return t;
}

struct QglPost : QglFake {
    uint32_t post_draws() const
    {
        uint32_t n = 0;
        // The lookup pass is recognised by its shape, three vertices from 0. Scene content in
        // these tests is drawn as lines so that it is not counted.
        for (const fake_gl_draw& d : gl->draws) n += (d.count == 3 && d.first == 0) ? 1u : 0u;
        return n;
    }
    uint32_t lut_uploads() const
    {
        uint32_t n = 0;
        for (const fake_gl_upload& u : gl->uploads) n += (u.w == 256 && u.h == 1) ? 1u : 0u;
        return n;
    }
};

TEST_F(QglPost, IdentityTableDrawsStraightIntoTheEyeAndAddsNothing)
{
    Table t = identity();
    qgl_target(0, 42);
    qgl_scene_begin(t.data(), 64, 48);
    // An identity table would change nothing, so the scene stays on the eye's own framebuffer,
    // with no table upload and no copy. A null table is treated the same way below.
    EXPECT_EQ(gl->draw_fb, 42u);
    EXPECT_EQ(qgl_state().scene_active, 0);
    eng_post_lut(t.data(), 64, 48);
    EXPECT_TRUE(gl->draws.empty());
    EXPECT_TRUE(gl->uploads.empty());
    EXPECT_EQ(gl->blits, 0u);
    qgl_scene_begin(nullptr, 64, 48);
    EXPECT_EQ(qgl_state().scene_active, 0);
}

TEST_F(QglPost, TableGoesThroughTheOffscreenTargetAndUploadsOnceForBothEyes)
{
    Table t = identity();
    // Entry 7 of the third channel differs, and one changed byte is enough to need the pass.
    t[512 + 7] = 200;
    for (int eye = 0; eye < 2; ++eye) {
        qgl_target(eye, 42 + uint32_t(eye));
        qgl_scene_begin(t.data(), 64, 48);
        EXPECT_EQ(qgl_state().scene_active, 1);
        EXPECT_NE(gl->draw_fb, 42u + uint32_t(eye));
        tri(GL_LINES);
        eng_post_lut(t.data(), 64, 48);
        EXPECT_EQ(qgl_state().scene_active, 0);
        EXPECT_EQ(gl->draw_fb, 42u + uint32_t(eye));
        EXPECT_EQ(gl->active_unit, 0);
    }
    EXPECT_EQ(post_draws(), 2u);
    // The second eye uses an unchanged table, so the first eye's upload still serves.
    EXPECT_EQ(lut_uploads(), 1u);
    EXPECT_EQ(gl->blits, 0u);
    // The eye's target is sized once; a new size reallocates it.
    auto target_allocs = [&] {
        uint32_t n = 0;
        // Uploads without pixels are storage allocations: one per eye at 64 x 48, then a third
        // when the width becomes 80.
        for (const fake_gl_upload& u : gl->uploads) n += (!u.has_pixels) ? 1u : 0u;
        return n;
    };
    EXPECT_EQ(target_allocs(), 2u);
    qgl_target(0, 42);
    qgl_scene_begin(t.data(), 64, 48);
    EXPECT_EQ(target_allocs(), 2u);
    qgl_scene_begin(t.data(), 80, 48);
    EXPECT_EQ(target_allocs(), 3u);
    EXPECT_EQ(gl->uploads.back().w, 80);
}

TEST_F(QglPost, WithoutAnEyeTheViewIsCopiedOutWithABlit)
{
    Table t = identity();
    t[3] = 9;
    // Eye -1 gets no offscreen target, so the finished view must be blitted out before the pass
    // can read it.
    qgl_target(-1, 42);
    qgl_scene_begin(t.data(), 32, 32);
    EXPECT_EQ(qgl_state().scene_active, 0);
    eng_post_lut(t.data(), 32, 32);
    EXPECT_EQ(gl->blits, 1u);
    EXPECT_EQ(post_draws(), 1u);
    EXPECT_EQ(gl->draw_fb, 42u);
    eng_post_lut(t.data(), 32, 32);
    EXPECT_EQ(gl->blits, 2u);
    EXPECT_EQ(lut_uploads(), 1u);
}

TEST_F(QglPost, IncompleteTargetFallsBackToTheEyeAndTheBlit)
{
    Table t = identity();
    t[0] = 1;
    // The unsupported status makes scene begin bind framebuffer 42 again, and the table is then
    // applied through the blit.
    gl->fb_status = GL_FRAMEBUFFER_UNSUPPORTED;
    qgl_target(1, 42);
    qgl_scene_begin(t.data(), 32, 32);
    EXPECT_EQ(qgl_state().scene_active, 0);
    EXPECT_EQ(gl->draw_fb, 42u);
    eng_post_lut(t.data(), 32, 32);
    EXPECT_EQ(gl->blits, 1u);
}

} // namespace
