/*
 * Fills the renderer's function table g_gl with functions that draw nothing and note what they
 * were asked to do in one shared fake_gl. fake_gl_install must run first, because it sets the
 * pointer that F() follows and the table entries reach their state through F(). Bindings are
 * remembered so that a later draw or upload is recorded with the texture, program or framebuffer
 * current at that moment. A test sets the failures it wants on the returned object, runs the
 * renderer, then reads the lists and counters there.
 */
#include "tests/render/fake_gl.h"

#include <cstring>

namespace {

// Null until fake_gl_install runs. After that it points at a static object, so it stays valid from
// one test to the next.
fake_gl* g_fake = nullptr;

// Does not check the pointer, so no table entry or helper may run before fake_gl_install.
fake_gl& F() { return *g_fake; }

void note(const char* name) { F().calls.emplace_back(name); }

// One counter serves textures, buffers, framebuffers, shaders and programs, so objects of
// different kinds never share a number. After a fresh install two textures get 1 and 2, and a
// program made next gets 3. Deleting does not give numbers back.
void gen(GLsizei n, GLuint* out)
{
    for (GLsizei i = 0; i < n; ++i) out[i] = F().next_name++;
}

void record_uniform(GLint loc, int kind, const float* v)
{
    fake_gl_uniform u;
    // A location is an index into uniform_names, as GetUniformLocation hands it out. A location of
    // -1 or past the end is still recorded, under the name "?".
    u.name = (loc >= 0 && size_t(loc) < F().uniform_names.size()) ? F().uniform_names[size_t(loc)]
                                                                  : std::string("?");
    u.kind = kind;
    std::memset(u.v, 0, sizeof u.v);
    // Kinds 1 and 2 carry one float, 3 and 4 carry that many, and a matrix (16) is cut to its
    // first four values, because v holds no more. The rest of v stays zero.
    size_t n = kind <= 2 ? 1u : (kind > 4 ? 4u : size_t(kind));
    if (v) std::memcpy(u.v, v, sizeof(float) * n);
    F().uniforms.push_back(u);
}

void upload(GLenum target, GLint x, GLint y, GLint z, GLsizei w, GLsizei h, const void* px)
{
    // The texture and row length are copied now, so later binds or PixelStorei calls do not alter
    // this record. A null px is an upload that only sets the size, kept as has_pixels false.
    F().uploads.push_back({target, F().bound_tex[F().active_unit], x, y, z, w, h,
                           F().unpack_row_length, px != nullptr});
}

} // namespace

// Sees only the names passed to note(). Calls with a counter of their own are not in the list:
// BindTexture adds to texture_binds, so asking for "BindTexture" here gives 0.
uint32_t fake_gl::count_calls(const char* name) const
{
    uint32_t n = 0;
    for (const std::string& c : calls) n += c == name ? 1u : 0u;
    return n;
}

uint32_t fake_gl::count_uploads(GLenum target) const
{
    uint32_t n = 0;
    for (const fake_gl_upload& u : uploads) n += u.target == target ? 1u : 0u;
    return n;
}

fake_gl& fake_gl_get() { return *g_fake; }

// Each install resets the same static object, so a reference from an earlier install stays valid
// but shows the new, empty state. Settings such as compile_ok go back to their defaults too and
// must be set after this call.
fake_gl& fake_gl_install()
{
    static fake_gl storage;
    storage = fake_gl{};
    g_fake = &storage;
    qgl_api& t = g_gl;
    // Clears the whole table first, so that no entry from an earlier load or install survives
    // beside the ones set below.
    t = qgl_api{};
    t.Enable = [](GLenum) { note("Enable"); };
    t.Disable = [](GLenum) { note("Disable"); };
    // The mask keeps the index inside the four tracked units: GL_TEXTURE0 + 2 gives 2, while
    // GL_TEXTURE0 + 5 wraps to 1.
    t.ActiveTexture = [](GLenum u) { F().active_unit = int(u - GL_TEXTURE0) & 3; };
    // The target is ignored, so a 2D texture and an array texture bound on the same unit replace
    // each other here.
    t.BindTexture = [](GLenum, GLuint n) {
        F().bound_tex[F().active_unit] = n;
        ++F().texture_binds;
    };
    t.BlendFunc = [](GLenum, GLenum) { note("BlendFunc"); };
    t.ColorMask = [](GLboolean, GLboolean, GLboolean, GLboolean) { note("ColorMask"); };
    t.Clear = [](GLbitfield) { ++F().clears; };
    t.ClearColor = [](float, float, float, float) {};
    t.Viewport = [](GLint x, GLint y, GLsizei w, GLsizei h) {
        const GLint v[4] = {x, y, w, h};
        std::memcpy(F().viewport, v, sizeof v);
    };
    t.Scissor = [](GLint, GLint, GLsizei, GLsizei) {};
    t.TexParameteri = [](GLenum, GLenum, GLint) { note("TexParameteri"); };
    t.TexImage2D = [](GLenum target, GLint, GLint, GLsizei w, GLsizei h, GLint, GLenum, GLenum,
                      const void* px) { upload(target, 0, 0, 0, w, h, px); };
    t.TexSubImage2D = [](GLenum target, GLint, GLint x, GLint y, GLsizei w, GLsizei h, GLenum,
                         GLenum, const void* px) { upload(target, x, y, 0, w, h, px); };
    // Arms the error for the next GetError, which returns it once and then goes back to
    // GL_NO_ERROR.
    t.TexStorage3D = [](GLenum, GLsizei, GLenum, GLsizei, GLsizei, GLsizei) {
        ++F().storage3d;
        F().pending_error = F().storage3d_error;
    };
    t.TexSubImage3D = [](GLenum target, GLint, GLint x, GLint y, GLint z, GLsizei w, GLsizei h,
                         GLsizei, GLenum, GLenum, const void* px) {
        upload(target, x, y, z, w, h, px);
    };
    t.GenTextures = [](GLsizei n, GLuint* out) {
        gen(n, out);
        F().live_textures += n;
    };
    // Trusts the count and ignores the names. A deleted texture also stays in bound_tex until
    // another bind replaces it.
    t.DeleteTextures = [](GLsizei n, const GLuint*) { F().live_textures -= n; };
    t.GetError = []() -> GLenum {
        GLenum e = F().pending_error;
        F().pending_error = GL_NO_ERROR;
        return e;
    };
    // Sampler and texture queries answer for the active unit. The viewport writes four values, so
    // out must have room for them; the other cases write one, and an unlisted query gives 0.
    t.GetIntegerv = [](GLenum what, GLint* out) {
        switch (what) {
        case GL_SAMPLER_BINDING: *out = GLint(F().samplers[F().active_unit]); break;
        case GL_TEXTURE_BINDING_2D: *out = GLint(F().bound_tex[F().active_unit]); break;
        case GL_DRAW_FRAMEBUFFER_BINDING: *out = GLint(F().draw_fb); break;
        case GL_MAX_TEXTURE_SIZE: *out = F().max_texture_size; break;
        case GL_VIEWPORT: std::memcpy(out, F().viewport, sizeof F().viewport); break;
        default: *out = 0; break;
        }
    };
    t.PixelStorei = [](GLenum what, GLint v) {
        if (what == GL_UNPACK_ROW_LENGTH) F().unpack_row_length = v;
    };
    t.CreateShader = [](GLenum) -> GLuint { return F().next_name++; };
    t.ShaderSource = [](GLuint, GLsizei, const GLchar* const*, const GLint*) {};
    t.CompileShader = [](GLuint) {};
    t.GetShaderiv = [](GLuint, GLenum, GLint* out) { *out = F().compile_ok ? 1 : 0; };
    t.GetShaderInfoLog = [](GLuint, GLsizei size, GLsizei* len, GLchar* log) {
        const char msg[] = "fake compile error";
        std::strncpy(log, msg, size_t(size));
        if (len) *len = GLsizei(sizeof msg - 1);
    };
    t.DeleteShader = [](GLuint) { note("DeleteShader"); };
    t.CreateProgram = []() -> GLuint { return F().next_name++; };
    t.AttachShader = [](GLuint, GLuint) {};
    t.LinkProgram = [](GLuint) {};
    t.GetProgramiv = [](GLuint, GLenum, GLint* out) { *out = F().link_ok ? 1 : 0; };
    t.DeleteProgram = [](GLuint) { note("DeleteProgram"); };
    t.UseProgram = [](GLuint p) { F().program = p; };
    // The program is ignored: a name has the same location in all programs, and a new name is
    // added instead of giving -1. Asking for "a", "b", then "a" gives 0, 1, 0.
    t.GetUniformLocation = [](GLuint, const GLchar* name) -> GLint {
        std::vector<std::string>& names = F().uniform_names;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return GLint(i);
        names.emplace_back(name);
        return GLint(names.size() - 1);
    };
    t.UniformMatrix4fv = [](GLint loc, GLsizei, GLboolean, const GLfloat* v) {
        record_uniform(loc, 16, v);
    };
    t.Uniform1i = [](GLint loc, GLint v) {
        float f = float(v);
        record_uniform(loc, 1, &f);
    };
    t.Uniform1f = [](GLint loc, GLfloat v) { record_uniform(loc, 2, &v); };
    t.Uniform3f = [](GLint loc, GLfloat a, GLfloat b, GLfloat c) {
        const float v[3] = {a, b, c};
        record_uniform(loc, 3, v);
    };
    t.Uniform4f = [](GLint loc, GLfloat a, GLfloat b, GLfloat c, GLfloat d) {
        const float v[4] = {a, b, c, d};
        record_uniform(loc, 4, v);
    };
    t.GenVertexArrays = gen;
    t.BindVertexArray = [](GLuint) {};
    t.DeleteVertexArrays = [](GLsizei, const GLuint*) { note("DeleteVertexArrays"); };
    t.GenBuffers = gen;
    t.BindBuffer = [](GLenum, GLuint) {};
    t.BufferData = [](GLenum, GLsizeiptr, const void*, GLenum) { ++F().buffer_uploads; };
    t.DeleteBuffers = [](GLsizei, const GLuint*) { note("DeleteBuffers"); };
    t.VertexAttribPointer = [](GLuint, GLint, GLenum, GLboolean, GLsizei, const void*) {};
    t.EnableVertexAttribArray = [](GLuint) {};
    t.GenSamplers = gen;
    t.SamplerParameteri = [](GLuint, GLenum, GLint) {};
    // Takes a plain unit index, unlike ActiveTexture, which takes GL_TEXTURE0 plus the index.
    t.BindSampler = [](GLuint unit, GLuint s) {
        F().samplers[unit & 3] = s;
        ++F().sampler_binds;
    };
    t.DeleteSamplers = [](GLsizei, const GLuint*) { note("DeleteSamplers"); };
    // Copies the state at the draw. The texture is the one on unit 0, whichever unit is active.
    t.DrawArrays = [](GLenum mode, GLint first, GLsizei count) {
        F().draws.push_back({mode, first, count, F().program, F().bound_tex[0], F().draw_fb});
    };
    t.GenFramebuffers = gen;
    // Each test leaves out only the opposite target, so GL_FRAMEBUFFER sets both bindings, as in
    // GL.
    t.BindFramebuffer = [](GLenum target, GLuint fb) {
        if (target != GL_READ_FRAMEBUFFER) F().draw_fb = fb;
        if (target != GL_DRAW_FRAMEBUFFER) F().read_fb = fb;
    };
    t.DeleteFramebuffers = [](GLsizei, const GLuint*) { note("DeleteFramebuffers"); };
    t.FramebufferTexture2D = [](GLenum, GLenum, GLenum, GLuint, GLint) {};
    t.FramebufferTextureLayer = [](GLenum, GLenum, GLuint, GLint, GLint) {};
    t.CheckFramebufferStatus = [](GLenum) -> GLenum { return F().fb_status; };
    t.BlitFramebuffer = [](GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield,
                           GLenum) { ++F().blits; };
    t.InvalidateFramebuffer = [](GLenum, GLsizei, const GLenum*) {};
    t.GenRenderbuffers = gen;
    t.BindRenderbuffer = [](GLenum, GLuint) {};
    t.RenderbufferStorage = [](GLenum, GLenum, GLsizei, GLsizei) {};
    t.FramebufferRenderbuffer = [](GLenum, GLenum, GLenum, GLuint) {};
    t.DeleteRenderbuffers = [](GLsizei, const GLuint*) {};
    t.ReadPixels = [](GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) {};
    t.Finish = []() {};
    return storage;
}
