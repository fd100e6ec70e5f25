// Eye targets and the colour-lookup pass that applies the board's gamma
// tables to a finished view.
#include "render/gl/qgl.h"
#include "render/gl/qgl_internal.h"

#include <cstring>

namespace {

// Makes one triangle from the vertex number alone, with no vertex buffer. Vertices 0, 1 and 2 get
// p = (0,0), (2,0) and (0,2), so positions (-1,-1), (3,-1) and (-1,3); across the part inside the
// viewport vUV runs from 0 to 1.
const char* const kPostVertex = R"(#version 300 es
precision highp float;
out vec2 vUV;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vUV = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kPostFragment = R"(#version 300 es
precision highp float;
in vec2 vUV;
uniform sampler2D screenTex;
uniform sampler2D lut;
out vec4 fragColor;
void main() {
    vec4 c = texture(screenTex, vUV);
    ivec3 i = ivec3(clamp(c.rgb, 0.0, 1.0) * 255.0 + 0.5);
    fragColor = vec4(texelFetch(lut, ivec2(i.r, 0), 0).r, texelFetch(lut, ivec2(i.g, 0), 0).g,
                     texelFetch(lut, ivec2(i.b, 0), 0).b, c.a);
}
)";

struct Post {
    qgl_eye_target targets[2] = {};
    int post_w = 0, post_h = 0;
    GLuint post_copy_fb = 0;
    uint8_t cached_lut[768] = {};
    bool lut_identity = false;
    // True once cached_lut is either the table held in lut_tex or an identity table, which is
    // never uploaded.
    bool lut_valid = false;
};

Post P;

bool table_is_identity(const uint8_t* t)
{
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            if (t[c * 256 + i] != uint8_t(i)) return false;
    return true;
}

// Expects unit 0 to be active: it binds there first, then returns to the tracked unit. In the
// other order the texture could land on the wrong unit.
void restore_unit0_binding()
{
    g_gl.BindTexture(GL_TEXTURE_2D, g_qgl.bindings[0]);
    g_gl.ActiveTexture(GL_TEXTURE0 + GLenum(g_qgl.active));
}

} // namespace

int qgl_post_init()
{
    // The textures below get fresh names with no storage, so the cached size and table must not
    // match on first use.
    P.post_w = P.post_h = 0;
    P.lut_valid = false;
    g_qgl.post_program = qgl_link_program(kPostVertex, kPostFragment);
    if (g_qgl.post_program) {
        g_qgl.loc_screen_tex = g_gl.GetUniformLocation(g_qgl.post_program, "screenTex");
        g_qgl.loc_lut = g_gl.GetUniformLocation(g_qgl.post_program, "lut");
    }
    g_gl.GenTextures(1, &g_qgl.post_tex);
    g_gl.GenTextures(1, &g_qgl.lut_tex);
    return g_qgl.post_program ? 1 : 0;
}

void qgl_post_shutdown()
{
    if (P.post_copy_fb) g_gl.DeleteFramebuffers(1, &P.post_copy_fb);
    for (qgl_eye_target& t : P.targets) {
        if (t.framebuffer) g_gl.DeleteFramebuffers(1, &t.framebuffer);
        if (t.texture) g_gl.DeleteTextures(1, &t.texture);
    }
    if (g_qgl.post_program) g_gl.DeleteProgram(g_qgl.post_program);
    if (g_qgl.post_tex) g_gl.DeleteTextures(1, &g_qgl.post_tex);
    if (g_qgl.lut_tex) g_gl.DeleteTextures(1, &g_qgl.lut_tex);
    // Zeroed names make the next use generate new objects instead of reusing deleted ones.
    P = Post{};
}

void qgl_scene_begin(const uint8_t* table, int width, int height)
{
    int eye = g_qgl.target_eye;
    if (eye != 0 && eye != 1) return;
    qgl_flush();
    g_qgl.scene_active = 0;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_qgl.target_framebuffer);
    if (!table || table_is_identity(table)) return;

    qgl_eye_target& t = P.targets[eye];
    if (!t.texture) g_gl.GenTextures(1, &t.texture);
    if (!t.framebuffer) g_gl.GenFramebuffers(1, &t.framebuffer);
    if (t.width != width || t.height != height) {
        g_gl.ActiveTexture(GL_TEXTURE0);
        g_gl.BindTexture(GL_TEXTURE_2D, t.texture);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        nullptr);
        restore_unit0_binding();
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture,
                                  0);
        // On failure the view is drawn directly to its target, and the stored size is left alone
        // so that a later call tries again. scene_active stays 0, which sends eng_post_lut down
        // its copying path.
        if (g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_qgl.target_framebuffer);
            return;
        }
        t.width = width;
        t.height = height;
    }
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    g_qgl.scene_active = 1;
}

void eng_post_lut(const uint8_t* table, int width, int height)
{
    if (!table) return;
    bool upload = false;
    if (!P.lut_valid || std::memcmp(table, P.cached_lut, sizeof P.cached_lut) != 0) {
        std::memcpy(P.cached_lut, table, sizeof P.cached_lut);
        P.lut_identity = table_is_identity(table);
        upload = true;
    }
    // An identity table returns before any upload, so lut_tex may keep an older one; the next
    // different table fails the comparison above and is uploaded.
    if (P.lut_identity) {
        P.lut_valid = true;
        return;
    }
    qgl_flush();
    g_gl.ActiveTexture(GL_TEXTURE0);
    GLint unit0_binding = 0;
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &unit0_binding);

    int eye = g_qgl.target_eye;
    // The view was drawn offscreen, so its texture can be read while drawing to the real target.
    if (g_qgl.scene_active && (eye == 0 || eye == 1)) {
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_qgl.target_framebuffer);
        g_gl.BindTexture(GL_TEXTURE_2D, P.targets[eye].texture);
        g_qgl.scene_active = 0;
    } else {
        // Here the picture is already in the bound framebuffer. Sampling a texture while drawing
        // into it is undefined, so the pixels are copied to post_tex first.
        g_gl.BindTexture(GL_TEXTURE_2D, g_qgl.post_tex);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        if (P.post_w != width || P.post_h != height) {
            g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA,
                            GL_UNSIGNED_BYTE, nullptr);
            P.post_w = width;
            P.post_h = height;
        }
        if (!P.post_copy_fb) g_gl.GenFramebuffers(1, &P.post_copy_fb);
        GLint draw_fb = 0;
        g_gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
        g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, P.post_copy_fb);
        g_gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                  g_qgl.post_tex, 0);
        // Only the draw binding was changed, so this reads from the framebuffer that is still
        // bound for reading.
        g_gl.BlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                             GL_NEAREST);
        g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb));
    }

    g_gl.ActiveTexture(GL_TEXTURE1);
    GLint unit1_binding = 0;
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &unit1_binding);
    g_gl.BindTexture(GL_TEXTURE_2D, g_qgl.lut_tex);
    if (upload) {
        uint8_t texels[256 * 3];
        // Interleaves the three tables: for i = 10, table[10], table[266] and table[522] become
        // bytes 30, 31 and 32.
        for (int i = 0; i < 256; ++i) {
            texels[i * 3 + 0] = table[i];
            texels[i * 3 + 1] = table[256 + i];
            texels[i * 3 + 2] = table[512 + i];
        }
        g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 256, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
        g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // The default minification filter needs mipmaps, and with only level 0 the texture would
        // be incomplete.
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        P.lut_valid = true;
    }

    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_gl.UseProgram(g_qgl.post_program);
    g_gl.Uniform1i(g_qgl.loc_screen_tex, 0);
    g_gl.Uniform1i(g_qgl.loc_lut, 1);
    g_gl.BindVertexArray(g_qgl.vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);

    g_gl.BindTexture(GL_TEXTURE_2D, GLuint(unit1_binding));
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, GLuint(unit0_binding));
    // Keeps the tracked unit in step with the one left active above.
    g_qgl.active = 0;
}
