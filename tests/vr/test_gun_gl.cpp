// The gun model on a real GL 4.3 context (Mesa under X): the shipped models,
// the muzzle, and what a draw leaves behind.
#include "vr/qgun.h"

#include "tests/vr/gl_window.h"
#include "vr/qhost_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Draws into its own framebuffer of 64 x 64, since the contents of a hidden window's pixels are
// not guaranteed.
class GunGL : public GLWindowTest {
protected:
    GLuint fbo = 0, colour = 0, depth = 0;
    static constexpr int size = 64;

    void SetUp() override
    {
        GLWindowTest::SetUp();
        // A skip or failed assert in the base returns only from the base. Going on without a
        // context would call through an empty function table.
        if (IsSkipped() || HasFatalFailure())
            return;
        g_gl.GenFramebuffers(1, &fbo);
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        g_gl.GenRenderbuffers(1, &colour);
        g_gl.BindRenderbuffer(GL_RENDERBUFFER, colour);
        g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
        g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        g_gl.GenRenderbuffers(1, &depth);
        g_gl.BindRenderbuffer(GL_RENDERBUFFER, depth);
        g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, size, size);
        g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        ASSERT_EQ(g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        g_gl.Viewport(0, 0, size, size);
    }
    void TearDown() override
    {
        // Comes before the base class deletes the context, which the model's GL objects need for
        // their release. It also runs when a test loaded no model.
        qgun_shutdown();
        if (context) {
            g_gl.DeleteFramebuffers(1, &fbo);
            g_gl.DeleteRenderbuffers(1, &colour);
            g_gl.DeleteRenderbuffers(1, &depth);
        }
        GLWindowTest::TearDown();
    }

    static constexpr float pos[3] = {0.0f, 0.03f, -0.35f};
    // A unit quaternion in x, y, z, w order. It stores half the angle, so this is a turn of 1.2
    // rad about y, which shows the gun partly from the side and makes movement along its length
    // visible.
    const float side[4] = {0.0f, std::sin(0.6f), 0.0f, std::cos(0.6f)};

    std::vector<uint8_t> draw(float recoil, float trigger) { return draw_at(recoil, trigger, pos, side); }
    std::vector<uint8_t> draw_at(float recoil, float trigger, const float at[3], const float orientation[4])
    {
        g_gl.ClearColor(0, 0, 0, 1);
        // Only colour is cleared, so depth carries over from one draw to the next.
        g_gl.Clear(GL_COLOR_BUFFER_BIT);
        // The scene left depth at its nearest: the gun must still show.
        const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        float proj[16];
        qhost_projection(-0.3f, 0.3f, 0.3f, -0.3f, proj);
        qgun_draw(view, proj, at, orientation, recoil, trigger);
        std::vector<uint8_t> px(size * size * 4);
        g_gl.ReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
};

std::string models(const char* name) { return std::string(QF_MODELS_DIR) + "/" + name; }

uint32_t lit(const std::vector<uint8_t>& px)
{
    uint32_t n = 0;
    // Adds the bitwise OR of red, green and blue, so the total is a measure of light and not a
    // number of pixels: (10, 20, 0) adds 30. It is 0 only when the whole image is black. Alpha is
    // left out because the clear sets it to full.
    for (size_t i = 0; i < px.size(); i += 4)
        n += px[i] | px[i + 1] | px[i + 2];
    return n;
}

}  // namespace

TEST_F(GunGL, ShippedModelsLoad)
{
    struct Case {
        const char* file;
        const char* kind;
    };
    for (const Case& c : {Case{"varnok-gun.qfgun", "animated slide and trigger"},
                          Case{"player-gun.qfgun", "textured mesh with recoil"}}) {
        std::string path = models(c.file);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(qgun_init(path.c_str()));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "[GUN] " + path + " loaded: 144 vertices, 72 triangles; " + c.kind + "\n");
        EXPECT_TRUE(qgun_loaded());
        qgun_shutdown();
        EXPECT_FALSE(qgun_loaded());
    }
}

TEST_F(GunGL, StaleGLErrorDoesNotFailTheModel)
{
    // The error is already pending when qgun_init starts, so its own error check must not take it
    // for a failed upload.
    g_gl.Enable(0xFFFF);  // leaves GL_INVALID_ENUM behind
    EXPECT_TRUE(qgun_init(models("varnok-gun.qfgun").c_str()));
}

TEST_F(GunGL, MuzzleFollowsThePose)
{
    ASSERT_TRUE(qgun_init(models("varnok-gun.qfgun").c_str()));
    const float pos[3] = {1.0f, 2.0f, 3.0f};
    const float identity[4] = {0, 0, 0, 1};
    const float half_turn_y[4] = {0, 1, 0, 0};
    float out[3];
    qgun_muzzle(out, pos, identity);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    // The model's muzzle is at (0, 0.02, -0.18) from its origin. Unturned, that gives 2 + 0.02 and
    // 3 - 0.18; the half turn about y flips z, which gives 3 + 0.18 and leaves y as it was.
    EXPECT_FLOAT_EQ(out[1], 2.02f);
    EXPECT_FLOAT_EQ(out[2], 2.82f);
    qgun_muzzle(out, pos, half_turn_y);
    EXPECT_NEAR(out[0], 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(out[1], 2.02f);
    EXPECT_FLOAT_EQ(out[2], 3.18f);
}

TEST_F(GunGL, DrawWithoutAModelChangesNoState)
{
    // Neither setting is the GL default, so a draw that merely reset the state to its defaults
    // would be caught.
    g_gl.ActiveTexture(GL_TEXTURE3);
    g_gl.Enable(GL_BLEND);
    std::vector<uint8_t> before = draw(0.5f, 0.5f);
    GLint unit = 0;
    g_gl.GetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(unit, GL_TEXTURE3);
    GLint blend = 0;
    g_gl.GetIntegerv(GL_BLEND, &blend);
    EXPECT_EQ(blend, 1);
    EXPECT_EQ(lit(before), 0u);
}

TEST_F(GunGL, DrawsOverTheSceneWithClampedAnimation)
{
    for (const char* file : {"varnok-gun.qfgun", "player-gun.qfgun"}) {
        ASSERT_TRUE(qgun_init(models(file).c_str())) << file;
        g_gl.ActiveTexture(GL_TEXTURE2);
        g_gl.Enable(GL_DEPTH_TEST);
        g_gl.Clear(GL_DEPTH_BUFFER_BIT);  // depth 1 everywhere, then nearer than anything
        std::vector<uint8_t> rest = draw(0.0f, 0.0f);
        EXPECT_GT(lit(rest), 100u) << file;
        // Recoil above 1 has to draw as 1, and a trigger below 0 as 0.
        EXPECT_EQ(draw(1.5f, 0.0f), draw(1.0f, 0.0f)) << file;
        EXPECT_EQ(draw(0.0f, -1.0f), rest) << file;
        EXPECT_NE(draw(1.0f, 0.0f), rest) << file << ": recoil moves the slide or the gun";
        // The 1 cannot pass the check for 0 below, so the query must really have written its
        // answer.
        GLint unit = 0, depth_test = 1;
        g_gl.GetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        g_gl.GetIntegerv(GL_DEPTH_TEST, &depth_test);
        EXPECT_EQ(unit, GL_TEXTURE2) << file;
        // The draw gives back the active texture unit but leaves the depth test off, so a caller
        // that needs it has to enable it again.
        EXPECT_EQ(depth_test, 0) << file;
        EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR)) << file;
        qgun_shutdown();
    }
}

// The rigid gun's recoil: the whole model 14 mm back along its own z axis and
// tipped up by 0.045 rad about its x axis, both in proportion to the recoil.
TEST_F(GunGL, RigidGunKicksBackAndUp)
{
    ASSERT_TRUE(qgun_init(models("player-gun.qfgun").c_str()));
    for (float r : {1.0f, 0.5f}) {
        const float back[3] = {0.0f, 0.0f, 0.014f * r};
        float moved[3], kicked[3], tipped[4];
        // The kick runs along the gun's own axis, so it is turned by the gun's orientation before
        // being added to the position.
        qhost_quat_rotate(side, back, moved);
        for (int i = 0; i < 3; ++i)
            kicked[i] = pos[i] + moved[i];
        // As the quaternion holds half the angle, full recoil turns the gun by 0.09 rad here.
        // Multiplying it on the right of side makes the turn about the gun's own x axis.
        const float lift[4] = {std::sin(0.045f * r), 0.0f, 0.0f, std::cos(0.045f * r)};
        qhost_quat_mul(side, lift, tipped);
        const std::vector<uint8_t> want = draw_at(0.0f, 0.0f, kicked, tipped);
        // Shows that the kicked pose really changes the image; without this the comparison below
        // could pass with no recoil at all.
        EXPECT_NE(want, draw(0.0f, 0.0f)) << r;
        EXPECT_EQ(draw(r, 0.0f), want) << r;
    }
}
