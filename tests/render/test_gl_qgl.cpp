// The GL layer on real GL: the programs, the flat and 3D placements, the
// fragment rules, the atlas array and the colour-lookup pass, read back.
#include "render/gl/qgl.h"
#include "tests/render/gl_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

namespace {

// Issues small draws through the qgl calls, flushes them and checks single pixels of the
// framebuffer against values worked out by hand. Most cases run on the GlView fixture, which
// starts the layer, makes a target and opens a view for each test; finish then flushes and reads
// back. Draws reach the target only through that flush, so state changed between two quads must
// stay with the quad it was set for. Positions are in a 640 x 480 board space with y running down,
// while the images read back have their bottom row first.
constexpr int W = 640, H = 480;

struct GlView : ::testing::Test {
    glh_target fb;
    void SetUp() override
    {
        if (!glh_open()) GTEST_SKIP() << "no surfaceless 4.3 core context";
        ASSERT_EQ(qgl_init(), 1);
        fb = glh_target_make(W, H);
        begin_view(0);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp; a null Enable then means the GL table was not
        // filled and there is nothing to shut down.
        if (!g_gl.Enable) return;
        qgl_shutdown();
        glh_target_free(fb);
    }
    void begin_view(int eye)
    {
        glh_begin_view(eye, fb, 0, 0, 0, 0);
    }
    std::vector<uint8_t> finish()
    {
        qgl_flush();
        return glh_read(fb);
    }
    // Board pixel (px, py) as the framebuffer holds it.
    static const uint8_t* at(const std::vector<uint8_t>& img, int px, int py)
    {
        // Board row 0 is the last row of the image, so py = 0 reads row 479.
        return glh_px(img, W, px, H - 1 - py);
    }
};

// A flat quad over board pixels [x0, x1) x [y0, y1).
void flat_quad(float x0, float y0, float x1, float y1, float s1 = 1, float t1 = 1)
{
    qglBegin(QGL_QUADS);
    qglTexCoord2f(0, 0);
    qglVertex2f(x0, y0);
    qglTexCoord2f(s1, 0);
    qglVertex2f(x1, y0);
    qglTexCoord2f(s1, t1);
    qglVertex2f(x1, y1);
    qglTexCoord2f(0, t1);
    qglVertex2f(x0, y1);
    qglEnd();
}

// A flat quad that samples one texture coordinate everywhere.
void flat_quad_at_texel(float x0, float y0, float x1, float y1, float s, float t)
{
    // The coordinate is set once before the quad begins and stays current for all four vertices.
    qglTexCoord2f(s, t);
    qglBegin(QGL_QUADS);
    qglVertex2f(x0, y0);
    qglVertex2f(x1, y0);
    qglVertex2f(x1, y1);
    qglVertex2f(x0, y1);
    qglEnd();
}

// The same quad placed in metres where the flat camera puts it.
void scene_quad(float x0, float y0, float x1, float y1)
{
    // The factor 0.005 is the depth 2.5 over the camera's 500: x = 420 becomes 0.5, and 0.5 / 2.5
    // * 500 gives back 100 pixels right of 320.
    auto v = [](float x, float y) {
        qglVertex4f((x - 320.0f) * 0.005f, (240.0f - y) * 0.005f, -2.5f, 1.0f);
    };
    qglBegin(QGL_QUADS);
    v(x0, y0);
    v(x1, y0);
    v(x1, y1);
    v(x0, y1);
    qglEnd();
}

// Makes a 2 x 2 texture of one colour and leaves it bound; the caller deletes the name. The
// filters are set because GL's default minifying filter wants mipmaps, and only level 0 is filled.
GLuint solid_texture(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    GLuint name = 0;
    g_gl.GenTextures(1, &name);
    qglBindTexture(GL_TEXTURE_2D, name);
    qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const uint8_t px[16] = {r, g, b, a, r, g, b, a, r, g, b, a, r, g, b, a};
    qglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return name;
}

// Compares red, green and blue only; tests that care about alpha check it separately.
void expect_px(const uint8_t* p, int r, int g, int b, int tol = 1)
{
    EXPECT_NEAR(p[0], r, tol);
    EXPECT_NEAR(p[1], g, tol);
    EXPECT_NEAR(p[2], b, tol);
}

TEST_F(GlView, FlatQuadCoversExactlyItsBoardPixels)
{
    qglColor4f(1, 0, 0, 1);
    flat_quad(100, 50, 110, 60);
    std::vector<uint8_t> img = finish();
    for (int py = 48; py < 62; ++py)
        for (int px = 98; px < 112; ++px) {
            // The range is half open, so column 110 and row 60 must stay black. The loops go two
            // pixels past each side to catch a quad that is too large or shifted.
            bool inside = px >= 100 && px < 110 && py >= 50 && py < 60;
            EXPECT_EQ(at(img, px, py)[0], inside ? 255 : 0) << px << "," << py;
        }
}

TEST_F(GlView, SceneQuadFromTheSamePixelsCoincidesWithTheFlatOne)
{
    qglColor4f(0, 1, 0, 1);
    flat_quad(200.0f, 100.0f, 260.5f, 170.25f);
    std::vector<uint8_t> flat = finish();
    begin_view(0);
    qglColor4f(0, 1, 0, 1);
    scene_quad(200.0f, 100.0f, 260.5f, 170.25f);
    std::vector<uint8_t> scene = finish();
    int differing = 0;
    // Starting at 1 in steps of 4 compares the green channel, the one both quads draw in. The
    // right edge at 260.5 runs through the centres of column 260 over 70 rows, and the limit of
    // 140 is twice that.
    for (size_t i = 1; i < flat.size(); i += 4) differing += flat[i] != scene[i] ? 1 : 0;
    // Only pixels whose centres sit on an edge may round either way.
    EXPECT_LE(differing, 140);
    if (differing > 140) {
        std::vector<uint8_t> diff(flat.size());
        // Alpha is forced to 255, as a difference of equal alphas would be 0 and leave the picture
        // transparent.
        for (size_t i = 0; i < flat.size(); ++i)
            diff[i] = (i % 4 == 3) ? 255 : uint8_t(std::abs(int(flat[i]) - int(scene[i])));
        const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
        const std::string dir = glh_failed_images_dir(t->test_suite_name(), t->name());
        bool written = glh_write_png(dir + "flat-expected.png", flat, W, H);
        // The write stands left of the && so that it still runs when an earlier image failed.
        written = glh_write_png(dir + "scene-actual.png", scene, W, H) && written;
        written = glh_write_png(dir + "scene-diff.png", diff, W, H) && written;
        ADD_FAILURE() << (written ? "images written to " : "images could not be written to ") << dir;
    }
    // Two empty images would also match, so one pixel inside and one just left of the edge are
    // checked as well.
    EXPECT_EQ(at(scene, 230, 130)[1], 255);
    EXPECT_EQ(at(scene, 199, 130)[1], 0);
}

TEST_F(GlView, FragmentRules)
{
    qglEnable(GL_TEXTURE_2D);
    GLuint tex = solid_texture(64, 128, 32, 200);

    // RGB scale multiplies the modulated texel.
    qglColor4f(0.25f, 0.25f, 0.25f, 1);
    // A colour of 0.25 times a scale of 4 gives 1, so the texel's own 64, 128, 32 should come
    // back.
    qglTexEnvf(QGL_TEXTURE_ENV, QGL_RGB_SCALE, 4.0f);
    flat_quad(0, 0, 20, 20);
    // Alpha test drops fragments at or below the threshold.
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_TEXTURE_ENV_MODE, QGL_MODULATE);
    qglEnable(QGL_ALPHA_TEST);
    qglAlphaFunc(GL_GREATER, 0.5f);
    qglColor4f(1, 1, 1, 0.5f);
    flat_quad(30, 0, 50, 20);
    // The texel alpha 200 / 255 times 0.5 is about 0.39, which fails the threshold 0.5 but passes
    // 0.1. Both quads wait for the same flush, so each must keep its own threshold.
    qglAlphaFunc(GL_GREATER, 0.1f);
    flat_quad(60, 0, 80, 20);
    // Fog mixes towards the fog colour by the vertex alpha.
    const float fog[3] = {1.0f, 0.0f, 1.0f};
    qglTexEnvfv(QGL_TEXTURE_ENV, QGL_TEXTURE_ENV_COLOR, fog);
    // Texturing enabled on unit 1 is what switches the fog mix on. Unit 0 is selected again
    // afterwards so that later texture calls reach it.
    qglActiveTexture(GL_TEXTURE1);
    qglEnable(GL_TEXTURE_2D);
    qglActiveTexture(GL_TEXTURE0);
    qglDisable(QGL_ALPHA_TEST);
    qglColor4f(1, 1, 1, 0.25f);
    flat_quad(90, 0, 110, 20);
    std::vector<uint8_t> img = finish();

    expect_px(at(img, 10, 10), 64, 128, 32);
    EXPECT_EQ(at(img, 40, 10)[0], 0);              // 200/255 * 0.5 <= 0.5: discarded
    // The plain texel is expected here, so the scale of 4 must no longer apply once the modulate
    // mode is set; with it, red would saturate at 255.
    expect_px(at(img, 70, 10), 64, 128, 32);
    EXPECT_NEAR(at(img, 70, 10)[3], 100, 1);
    // mix(fog, texel, 0.25) with the texel's own alpha.
    expect_px(at(img, 100, 10), int(255 * 0.75 + 64 * 0.25 + 0.5), int(128 * 0.25 + 0.5),
              int(255 * 0.75 + 32 * 0.25 + 0.5), 2);
    EXPECT_NEAR(at(img, 100, 10)[3], 200, 1);
    const GLuint del[1] = {tex};
    // The texture is deleted only after finish, since the recorded quads sample it when they are
    // flushed.
    qglDeleteTextures(1, del);
}

TEST_F(GlView, AtlasPagesAreLayersOfOneArray)
{
    GLuint pages[2] = {};
    g_gl.GenTextures(2, pages);
    for (int i = 0; i < 2; ++i) qgl_atlas_texture(pages[i], i, 64, 2);
    qglBindTexture(GL_TEXTURE_2D, pages[1]);
    std::vector<uint8_t> texels(8 * 8 * 4);
    for (size_t i = 0; i < texels.size(); i += 4) {
        // Red holds the byte offset, 0 to 252 in steps of 4, so each of the 64 texels is distinct
        // and a shifted upload shows.
        texels[i] = uint8_t(i);
        texels[i + 1] = 90;
        texels[i + 2] = 10;
        texels[i + 3] = 255;
    }
    qglTexSubImage2D(GL_TEXTURE_2D, 0, 4, 6, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    GLint array_tex = 0;
    // The array is looked up on unit 2, then unit 0 is made active again for the calls that
    // follow.
    g_gl.ActiveTexture(GL_TEXTURE2);
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &array_tex);
    g_gl.ActiveTexture(GL_TEXTURE0);
    ASSERT_NE(array_tex, 0);
    EXPECT_EQ(glh_read_layer(GLuint(array_tex), 1, 4, 6, 8, 8), texels);

    // Draws from either page sample their own layer.
    qglBindTexture(GL_TEXTURE_2D, pages[0]);
    const uint8_t white[4] = {255, 255, 255, 255};
    qglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
    qglEnable(GL_TEXTURE_2D);
    qglColor4f(1, 1, 1, 1);
    flat_quad_at_texel(0, 0, 10, 10, 0.5f / 64, 0.5f / 64);
    qglBindTexture(GL_TEXTURE_2D, pages[1]);
    // The centre of texel (5, 6) lies one column into the block uploaded at (4, 6), so its red is
    // 4.
    flat_quad_at_texel(20, 0, 30, 10, 5.5f / 64, 6.5f / 64);
    // Switching pages must not split the batch, since both are layers of one array. The count is
    // taken before finish flushes the commands.
    EXPECT_EQ(qgl_recorded().command_count, 1u);
    std::vector<uint8_t> img = finish();
    expect_px(at(img, 5, 5), 255, 255, 255, 0);
    expect_px(at(img, 25, 5), 4, 90, 10, 0);
}

TEST_F(GlView, ColourLookupChangesOnlyTheChosenBlueValue)
{
    std::array<uint8_t, 768> table;
    for (int i = 0; i < 768; ++i) table[size_t(i)] = uint8_t(i & 255);
    // The table is the identity except for blue 128, which becomes 255. The grey quad has 128 in
    // all three channels, so a lookup reading the wrong third would change red or green.
    table[512 + 128] = 255;
    qgl_scene_begin(table.data(), W, H);
    qglColor4f(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1);
    flat_quad(0, 0, 20, 20);
    qglColor4f(0.2f, 0.4f, 100 / 255.0f, 1);
    flat_quad(40, 0, 60, 20);
    eng_post_lut(table.data(), W, H);
    std::vector<uint8_t> img = finish();
    expect_px(at(img, 10, 10), 128, 128, 255, 0);
    expect_px(at(img, 50, 10), 51, 102, 100, 0);

    // Without an eye the view is copied out and comes back through the table.
    qgl_target(-1, fb.fbo);
    qglColor4f(0, 0, 128 / 255.0f, 1);
    // Only the first quad is drawn again; the second keeps its earlier pixels, and its blue of 100
    // maps to itself on this second pass too.
    flat_quad(0, 0, 20, 20);
    qgl_scene_begin(table.data(), W, H);
    eng_post_lut(table.data(), W, H);
    img = finish();
    expect_px(at(img, 10, 10), 0, 0, 255, 0);
    expect_px(at(img, 50, 10), 51, 102, 100, 0);
}

TEST(GlLife, InitAgainAfterShutdownDraws)
{
    if (!glh_open()) GTEST_SKIP() << "no surfaceless 4.3 core context";
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(qgl_init(), 1);
        glh_target fb = glh_target_make(64, 64);
        glh_begin_view(0, fb, 0, 0, 0, 0);
        qglColor4f(0, 0, 1, 1);
        // The quad fills the whole board space, so it covers the 64 x 64 target and the centre
        // pixel must be blue.
        flat_quad(0, 0, 640, 480);
        qgl_flush();
        std::vector<uint8_t> img = glh_read(fb);
        EXPECT_EQ(glh_px(img, 64, 32, 32)[2], 255) << "round " << round;
        // Checked in both rounds, so a GL error raised by starting again after a shutdown fails
        // the test even if the pixel is right.
        EXPECT_EQ(g_gl.GetError(), GLenum(GL_NO_ERROR));
        qgl_shutdown();
        glh_target_free(fb);
    }
}

} // namespace
