// The GL layer's recording, merging, routing and flush over the GL double.
#include "tests/render/qgl_fixture.h"

#include <cmath>
#include <limits>

namespace {

// The vertex totals show how the draws combine. A merged pair of triangles is one command with
// first 0 and count 6, while two line draws of equal state still make two commands.
TEST_F(QglFake, EqualTriangleDrawsMergeWhileOtherPrimitivesStaySeparate)
{
    tri();
    tri();
    ASSERT_EQ(rec().command_count, 1u);
    EXPECT_EQ(rec().commands[0].first, 0u);
    EXPECT_EQ(rec().commands[0].count, 6u);

    tri(GL_LINES);
    tri(GL_LINES);
    EXPECT_EQ(rec().command_count, 3u);

    // A state change breaks a run of triangles even when the state returns.
    tri();
    qglEnable(GL_BLEND);
    tri();
    qglDisable(GL_BLEND);
    tri();
    // Three commands stood before this block, and the three triangles split by blend on and blend
    // off add three more.
    EXPECT_EQ(rec().command_count, 6u);
    // Six vertices come from the merged pair, four from two lines of two vertices each, and nine
    // from the three separate triangles.
    EXPECT_EQ(rec().vertex_count, 6u + 4u + 9u);
}

TEST_F(QglFake, NanStateNeverMerges)
{
    // NaN compares unequal to itself, so a state holding it never matches the next one, even when
    // nothing was changed between the two draws.
    qglTexEnvf(QGL_TEXTURE_ENV, QGL_RGB_SCALE, std::numeric_limits<float>::quiet_NaN());
    tri();
    tri();
    EXPECT_EQ(rec().command_count, 2u);
}

TEST_F(QglFake, QuadsBecomeTrianglePairsAndAnIncompleteQuadIsDropped)
{
    // Six vertices make one whole quad and two left over. The index goes into both x and red, so
    // position and colour can be traced back to the vertex that supplied them.
    qglBegin(QGL_QUADS);
    for (int i = 0; i < 6; ++i) {
        qglColor4f(float(i), 0, 0, 1);
        qglVertex2f(float(i), 0);
    }
    qglEnd();
    ASSERT_EQ(rec().command_count, 1u);
    EXPECT_EQ(rec().commands[0].mode, GLenum(GL_TRIANGLES));
    ASSERT_EQ(rec().vertex_count, 6u);
    // The quad is cut along the diagonal from 0 to 2, giving triangles 0 1 2 and 0 2 3. Vertices 4
    // and 5 must not appear.
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(rec().vertices[k].pos[0], float(order[k]));
        EXPECT_EQ(rec().vertices[k].color[0], float(order[k]));
        // A vertex given by qglVertex2f has 0 in its fourth position component, which marks it as
        // flat. The fourth texture component defaults to 1.
        EXPECT_EQ(rec().vertices[k].pos[3], 0.0f);
        EXPECT_EQ(rec().vertices[k].uv[3], 1.0f);
    }
}

// Long primitives overflow the immediate buffer; everything drawn must still
// add up to the primitive as given.
TEST_F(QglFake, ImmediateModeBeyondItsBufferDropsNothing)
{
    // One primitive type with a vertex count, the number of primitives asked for, and a function
    // that counts those in a recorded command. Counting primitives instead of vertices keeps the
    // check valid when a split repeats shared vertices.
    struct Case {
        GLenum mode;
        int vertices;
        uint64_t (*prims)(int n);          // primitives the caller asked for
        uint64_t (*drawn)(const qgl_command& c);
    };
    // A list yields a triangle for every three vertices, a strip or fan two fewer than its
    // vertices. The guard stops the unsigned subtraction from wrapping on a count of 0 or 1.
    auto tris = [](const qgl_command& c) -> uint64_t {
        return c.mode == GL_TRIANGLES ? c.count / 3 : (c.count >= 2 ? c.count - 2 : 0);
    };
    auto lines = [](const qgl_command& c) -> uint64_t {
        return c.mode == GL_LINES ? c.count / 2 : (c.count >= 1 ? c.count - 1 : 0);
    };
    // The odd sizes also cover leftovers: 38001 quad vertices are 9500 quads, so 19000 triangles
    // with one vertex spare, and 8193 line vertices are 4096 lines. A loop of 9000 vertices has
    // 9000 lines because the closing one counts.
    const Case cases[] = {
        {QGL_QUADS, 38001, [](int n) { return uint64_t(n / 4) * 2; }, tris},
        {GL_TRIANGLES, 9000, [](int n) { return uint64_t(n / 3); }, tris},
        {GL_TRIANGLE_STRIP, 9000, [](int n) { return uint64_t(n - 2); }, tris},
        {GL_TRIANGLE_FAN, 9000, [](int n) { return uint64_t(n - 2); }, tris},
        {GL_LINES, 8193, [](int n) { return uint64_t(n / 2); }, lines},
        {GL_LINE_STRIP, 9000, [](int n) { return uint64_t(n - 1); }, lines},
        {GL_LINE_LOOP, 9000, [](int n) { return uint64_t(n); }, lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode);
        // Flushing empties the recording, so the sum below covers this case's commands and not
        // those of the case before.
        qgl_flush();
        qglBegin(c.mode);
        for (int i = 0; i < c.vertices; ++i) qglVertex2f(float(i), float(i % 7));
        qglEnd();
        uint64_t drawn = 0;
        for (uint32_t k = 0; k < rec().command_count; ++k) drawn += c.drawn(rec().commands[k]);
        EXPECT_EQ(drawn, c.prims(c.vertices));
    }
    // A fan keeps its centre across the spill.
    qgl_flush();
    qglBegin(GL_TRIANGLE_FAN);
    for (int i = 0; i < 5000; ++i) qglVertex2f(float(i), 1);
    qglEnd();
    ASSERT_EQ(rec().command_count, 2u);
    // The second command has to start with vertex 0 again, whose x is 0. Otherwise the remaining
    // triangles would spread from whichever vertex came first after the split.
    EXPECT_EQ(rec().vertices[rec().commands[1].first].pos[0], 0.0f);
    // The loop closes on its very first vertex.
    qgl_flush();
    qglBegin(GL_LINE_LOOP);
    // Starting x at 1 sets the first vertex apart from a zeroed one, so the closing check below
    // cannot pass on an unset vertex.
    for (int i = 0; i < 5000; ++i) qglVertex2f(float(i + 1), 1);
    qglEnd();
    EXPECT_EQ(rec().vertices[rec().vertex_count - 1].pos[0], 1.0f);
}

TEST_F(QglFake, AtlasPagesRouteDrawsToArrayLayers)
{
    // The arguments are the texture name, its layer, the page side and the layer count. Texture 77
    // therefore stands for layer 5 of an array with eight layers.
    qgl_atlas_texture(77, 5, 1024, 8);
    qgl_atlas_texture(78, 6, 1024, 8);
    qglEnable(GL_TEXTURE_2D);
    qglBindTexture(GL_TEXTURE_2D, 77);
    tri();
    ASSERT_EQ(rec().command_count, 1u);
    // An atlas draw records texture 0 and textured 2 and carries its layer in uv[2] of the
    // vertices. With no page name in the command, draws from different pages can share it.
    EXPECT_EQ(rec().commands[0].texture, 0u);
    EXPECT_EQ(rec().commands[0].textured, 2);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rec().vertices[k].uv[2], 5.0f);

    // Another page merges into the same command; a plain texture does not.
    qglBindTexture(GL_TEXTURE_2D, 78);
    tri();
    ASSERT_EQ(rec().command_count, 1u);
    ASSERT_EQ(rec().vertex_count, 6u);
    EXPECT_EQ(rec().vertices[5].uv[2], 6.0f);
    qglBindTexture(GL_TEXTURE_2D, 99);
    tri();
    ASSERT_EQ(rec().command_count, 2u);
    EXPECT_EQ(rec().commands[1].texture, 99u);
    EXPECT_EQ(rec().commands[1].textured, 1);

    // A registration that does not match the array is ignored.
    qgl_atlas_texture(79, 7, 2048, 8);
    // Valid layers for this array are 0 to 7, so 8 is one past the end and -1 lies below the
    // start.
    qgl_atlas_texture(80, 8, 1024, 8);
    qgl_atlas_texture(81, -1, 1024, 8);
    // Layer 7 is in range, but the registration came with a side of 2048 against the array's 1024,
    // so its slot stays empty.
    EXPECT_EQ(qgl_state().atlas_ids[7], 0u);
    EXPECT_EQ(gl->storage3d, 1u);
}

TEST_F(QglFake, AtlasUploadsGoToTheirLayer)
{
    qgl_atlas_texture(77, 5, 1024, 8);
    qglBindTexture(GL_TEXTURE_2D, 77);
    gl->uploads.clear();
    // A null pixel pointer in GL only reserves storage. The page's layer already has storage in
    // the array, so no upload is expected.
    qglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 1024, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_TRUE(gl->uploads.empty());
    const uint8_t px[16] = {};
    qglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // The offset 9, 11 inside the page must reach GL unchanged, with layer 5 added as z.
    qglTexSubImage2D(GL_TEXTURE_2D, 0, 9, 11, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, px);
    ASSERT_EQ(gl->uploads.size(), 2u);
    EXPECT_EQ(gl->uploads[0].target, GLenum(GL_TEXTURE_2D_ARRAY));
    EXPECT_EQ(gl->uploads[0].x, 0);
    EXPECT_EQ(gl->uploads[0].z, 5);
    EXPECT_EQ(gl->uploads[1].x, 9);
    EXPECT_EQ(gl->uploads[1].y, 11);
    EXPECT_EQ(gl->uploads[1].z, 5);
    // Unit 0 has to be active again after an array upload, or the caller's next texture call would
    // act on another unit.
    EXPECT_EQ(gl->active_unit, 0);
    qglBindTexture(GL_TEXTURE_2D, 12);
    qglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(gl->uploads.back().target, GLenum(GL_TEXTURE_2D));
}

TEST_F(QglFake, ArrayThatCannotBeMadeKeepsSeparateTextures)
{
    gl->storage3d_error = GL_OUT_OF_MEMORY;
    testing::internal::CaptureStderr();
    qgl_atlas_texture(77, 0, 8192, 2);
    // The second registration must not try again: the storage count stays at 1, and the
    // unavailable flag sends both names down the plain texture path.
    qgl_atlas_texture(78, 1, 8192, 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[QFVR] Atlas array unavailable (0x505); keeping separate textures\n"),
              std::string::npos);
    EXPECT_EQ(gl->storage3d, 1u);
    EXPECT_EQ(qgl_state().atlas_unavailable, 1);
    qglEnable(GL_TEXTURE_2D);
    qglBindTexture(GL_TEXTURE_2D, 77);
    tri();
    EXPECT_EQ(rec().commands[0].textured, 1);
    EXPECT_EQ(rec().commands[0].texture, 77u);
}

TEST_F(QglFake, LinearFilterOnlyForTextured3DDrawsWithTheOptionOn)
{
    struct Case { int option; bool textured; float w; uint8_t filter; };
    // The first row meets the three conditions of option on, textured and w of 1. The next three
    // rows each break one of them and expect no filter.
    const Case cases[] = {
        {1, true, 1.0f, 1}, {0, true, 1.0f, 0}, {1, false, 1.0f, 0}, {1, true, 0.0f, 0},
        {0x100, true, 1.0f, 0},  // only the low byte counts
    };
    for (const Case& c : cases) {
        qgl_flush();
        qgl_set_texture_filter(c.option);
        if (c.textured) qglEnable(GL_TEXTURE_2D);
        else qglDisable(GL_TEXTURE_2D);
        const float xyz[12] = {0, 0, -1, c.w, 1, 0, -1, c.w, 0, 1, -1, c.w};
        qglVertexPointer(4, GL_FLOAT, 0, xyz);
        qglDrawArrays(GL_TRIANGLES, 0, 3);
        ASSERT_EQ(rec().command_count, 1u);
        EXPECT_EQ(rec().commands[0].filter, c.filter) << c.option << " " << c.textured << " " << c.w;
    }
}

TEST_F(QglFake, FlatCameraIgnoresBadValuesAndFlushesOnlyOnChange)
{
    tri();
    // These are the values already in force, so nothing changes and the recorded triangle stays
    // unflushed.
    qgl_flat_camera(320, 240, 500);
    EXPECT_EQ(rec().command_count, 1u);
    qgl_flat_camera(320, 240, 0);
    qgl_flat_camera(std::nanf(""), 240, 400);
    qgl_flat_camera(320, std::numeric_limits<float>::infinity(), 400);
    EXPECT_EQ(rec().command_count, 1u);
    // The expected value is 2.5 over the third argument: 2.5 / 500 = 0.005 here and 2.5 / 250 =
    // 0.01 after the accepted change. A zero there has no usable quotient.
    EXPECT_EQ(qgl_state().flat_camera[2], 0.005f);
    qgl_flat_camera(300, 200, 250);
    // The triangle was recorded under the old camera, so it is drawn before the new values take
    // effect.
    EXPECT_EQ(rec().command_count, 0u);
    EXPECT_EQ(gl->draws.size(), 1u);
    EXPECT_EQ(qgl_state().flat_camera[0], 300.0f);
    EXPECT_EQ(qgl_state().flat_camera[2], 0.01f);
    EXPECT_EQ(qgl_state().flat_camera[3], 2.5f);
}

TEST_F(QglFake, PointerLeavesBlendOffAndRestoresTheRest)
{
    qglEnable(QGL_ALPHA_TEST);
    qglEnable(GL_BLEND);
    qglEnable(GL_TEXTURE_2D);
    qglColorMask(1, 1, 1, 0);
    const float a[3] = {0, 0, -1}, b[3] = {1, 1, -2};
    qgl_pointer(a, b);
    ASSERT_EQ(rec().command_count, 1u);
    const qgl_command& c = rec().commands[0];
    EXPECT_EQ(c.mode, GLenum(GL_LINES));
    EXPECT_EQ(c.alpha_test, 0);
    EXPECT_EQ(c.textured, 0);
    EXPECT_EQ(c.blend, 0);
    EXPECT_EQ(rec().vertices[1].pos[3], 1.0f);
    EXPECT_FLOAT_EQ(rec().vertices[0].color[1], 0.85f);
    qgl_state_view s = qgl_state();
    EXPECT_EQ(s.alpha_on, 1);
    EXPECT_EQ(s.texture_on[0], 1);
    // Blend was on and alpha writing was off before the call, and both come out the other way
    // round. Code that draws after the pointer must set them again if it needs other values.
    EXPECT_EQ(s.blend_on, 0);
    EXPECT_EQ(s.color_mask[3], 1);
}

TEST_F(QglFake, TextureEnvironmentOnlyOnUnitZeroExceptTheFogColour)
{
    // With unit 1 active, the scale and the alpha mode are ignored, but the fog colour is taken.
    // The same two calls on unit 0 further down do take effect.
    qglActiveTexture(GL_TEXTURE1);
    qglTexEnvf(QGL_TEXTURE_ENV, QGL_RGB_SCALE, 4.0f);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_COMBINE_ALPHA, GL_REPLACE);
    const float fog[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    qglTexEnvfv(QGL_TEXTURE_ENV, QGL_TEXTURE_ENV_COLOR, fog);
    qgl_state_view s = qgl_state();
    EXPECT_EQ(s.rgb_scale, 1.0f);
    EXPECT_EQ(s.alpha_replace, 0);
    EXPECT_EQ(s.fog_color[2], 0.75f);

    qglActiveTexture(GL_TEXTURE0);
    qglTexEnvf(QGL_TEXTURE_ENV, QGL_RGB_SCALE, 4.0f);
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_COMBINE_ALPHA, GL_REPLACE);
    EXPECT_EQ(qgl_state().rgb_scale, 4.0f);
    EXPECT_EQ(qgl_state().alpha_replace, 1);
    // Choosing modulate resets the scale to 1 and turns alpha replace off, so a caller wanting
    // either must set it after the mode.
    qglTexEnvi(QGL_TEXTURE_ENV, QGL_TEXTURE_ENV_MODE, QGL_MODULATE);
    EXPECT_EQ(qgl_state().rgb_scale, 1.0f);
    EXPECT_EQ(qgl_state().alpha_replace, 0);
}

TEST_F(QglFake, DeletingATextureClearsItsBindingAndAtlasSlot)
{
    qgl_atlas_texture(40, 3, 1024, 4);
    // Binding on unit 1 shows that a delete clears bindings beyond unit 0. The leading name 0 in
    // the list, which GL ignores, must not stop the names after it.
    qglActiveTexture(GL_TEXTURE1);
    qglBindTexture(GL_TEXTURE_2D, 40);
    const GLuint names[2] = {0, 40};
    qglDeleteTextures(2, names);
    EXPECT_EQ(qgl_state().bindings[1], 0u);
    EXPECT_EQ(qgl_state().atlas_ids[3], 0u);
}

TEST_F(QglFake, ClientArraysExpandWithDefaultsAndStrides)
{
    // The 99s fill the gap left by the 12-byte stride. One of them turning up as a coordinate
    // would mean the stride was misread.
    const float xy[] = {1, 2, 99, 3, 4, 99, 5, 6, 99};
    const float rgba[] = {0.5f, 0.5f, 0.5f, 0.5f};
    qglVertexPointer(2, GL_FLOAT, 12, xy);
    qglColorPointer(4, GL_FLOAT, 0, nullptr);
    qglTexCoordPointer(2, GL_FLOAT, 0, nullptr);
    // Starting at element 1 with two vertices reads (3, 4) and (5, 6). The null colour and texture
    // pointers leave the defaults, alpha 1 and uv[3] 1.
    qglDrawArrays(GL_TRIANGLES, 1, 2);
    ASSERT_EQ(rec().vertex_count, 2u);
    EXPECT_EQ(rec().vertices[0].pos[0], 3.0f);
    EXPECT_EQ(rec().vertices[1].pos[1], 6.0f);
    EXPECT_EQ(rec().vertices[0].pos[3], 0.0f);
    EXPECT_EQ(rec().vertices[0].color[3], 1.0f);
    EXPECT_EQ(rec().vertices[0].uv[3], 1.0f);
    qglColorPointer(4, GL_FLOAT, 0, rgba);
    qglDrawArrays(GL_TRIANGLES, 0, 1);
    EXPECT_EQ(rec().vertices[2].color[3], 0.5f);
    qglDrawArrays(GL_TRIANGLES, 0, -1);
    qglDrawArrays(GL_TRIANGLES, 0, 0);
    EXPECT_EQ(rec().vertex_count, 3u);
}

TEST_F(QglFake, FlushUploadsOnceAndAppliesOnlyChangedState)
{
    qgl_atlas_texture(50, 0, 1024, 2);
    qglEnable(GL_TEXTURE_2D);
    qglBindTexture(GL_TEXTURE_2D, 50);
    for (int i = 0; i < 100; ++i) tri();  // one command
    qglEnable(GL_BLEND);
    qglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    tri();                                 // blend changes
    qglTexEnvf(QGL_TEXTURE_ENV, QGL_RGB_SCALE, 4.0f);
    tri();                                 // scale changes
    tri(GL_LINES);                         // mode only
    // The logs are emptied just before the flush, so the counts below leave out calls made while
    // recording.
    gl->uniforms.clear();
    gl->calls.clear();
    gl->buffer_uploads = 0;
    qgl_flush();
    EXPECT_EQ(gl->buffer_uploads, 1u);
    // The four draws are the 100 merged triangles, the blended one, the scaled one and the line.
    // They share one buffer, so the second starts at vertex 300.
    ASSERT_EQ(gl->draws.size(), 4u);
    EXPECT_EQ(gl->draws[0].count, 300);
    EXPECT_EQ(gl->draws[1].first, 300);
    auto count_uniform = [&](const char* name) {
        int n = 0;
        for (const fake_gl_uniform& u : gl->uniforms) n += u.name == name ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count_uniform("flatCam"), 1);
    EXPECT_EQ(count_uniform("textured"), 1);
    // The scale is sent for the first command and again when it goes from 1 to 4. The blended
    // command between them and the line at the end reuse the value in force.
    EXPECT_EQ(count_uniform("scale"), 2);
    EXPECT_EQ(count_uniform("fogColor"), 1);
    EXPECT_EQ(gl->count_calls("BlendFunc"), 2u);
    EXPECT_EQ(gl->count_calls("ColorMask"), 1u);
    EXPECT_EQ(gl->active_unit, 0);
    EXPECT_EQ(gl->bound_tex[0], 50u);
    EXPECT_EQ(rec().command_count, 0u);
    qgl_flush();
    EXPECT_EQ(gl->buffer_uploads, 1u);
}

TEST_F(QglFake, PassThroughCallsFlushFirst)
{
    // Recorded draws must reach GL before any of these calls, or they would be drawn with the
    // later state, target or filter.
    const struct { const char* what; void (*call)(); } cases[] = {
        {"enable", [] { qglEnable(GL_DEPTH_TEST); }},
        {"clear", [] { qglClear(GL_COLOR_BUFFER_BIT); }},
        {"texparam", [] { qglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST); }},
        {"target", [] { qgl_target(0, 0); }},
        {"filter", [] { qgl_set_texture_filter(0); }},
    };
    for (const auto& c : cases) {
        tri();
        c.call();
        EXPECT_EQ(rec().command_count, 0u) << c.what;
    }
    // The scissor test is ignored, not passed on.
    tri();
    qglEnable(GL_SCISSOR_TEST);
    EXPECT_EQ(rec().command_count, 1u);
}

TEST(QglLife, InitAgainAfterShutdownDropsWhatWasRecorded)
{
    fake_gl& gl = fake_gl_install();
    ASSERT_EQ(qgl_init(), 1);
    qgl_atlas_texture(9, 0, 1024, 2);
    qglEnable(QGL_ALPHA_TEST);
    QglFake::tri();
    qgl_shutdown();
    // The triangle was never flushed, and shutdown discards it instead of drawing it.
    EXPECT_TRUE(gl.draws.empty());
    EXPECT_EQ(gl.live_textures, 0);
    ASSERT_EQ(qgl_init(), 1);
    EXPECT_EQ(qgl_recorded().command_count, 0u);
    EXPECT_EQ(qgl_state().atlas_ids[0], 0u);
    EXPECT_EQ(qgl_state().alpha_on, 0);
    EXPECT_EQ(qgl_state().target_eye, -1);
    // The new side of 2048 is accepted because no array is left from the first run. Had the 1024
    // one survived, this registration would be ignored as a mismatch.
    qgl_atlas_texture(9, 0, 2048, 2);
    EXPECT_EQ(gl.storage3d, 2u);
    qgl_shutdown();
}

TEST(QglLife, ShaderThatDoesNotCompileIsLoggedAndInitFails)
{
    fake_gl& gl = fake_gl_install();
    gl.compile_ok = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qgl_init(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[QFVR] Shader: fake compile error\n"), std::string::npos);
    qgl_shutdown();
    fake_gl_install();
    // Compiling must work again here, so that the link step is what makes init fail.
    gl.link_ok = false;
    EXPECT_EQ(qgl_init(), 0);
    qgl_shutdown();
}

} // namespace
