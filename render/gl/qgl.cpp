/*
 * Offers fixed-function style OpenGL calls on top of one modern shader program by recording draws
 * and replaying them in batches. State calls mostly just change L; draw copies that state into a
 * command and appends the vertices to one stream, and qgl_flush uploads the stream and issues the
 * commands in order. Whatever would alter something recorded draws depend on, such as textures,
 * matrices or the framebuffer, flushes first. qgl_init needs a current GL context with g_gl
 * loaded, and qgl_eye must supply the matrices before anything is drawn. All state is global and
 * unlocked, so calls belong on the thread that owns the context.
 */
#include "render/gl/qgl.h"

#include "render/gl/qgl_internal.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

qgl_shared g_qgl;

namespace {

uint32_t generation;   // survives qgl_shutdown

// Vertices held between qglBegin and qglEnd before imm_spill runs. Being even matters: a spilled
// triangle strip then resumes with the same winding.
constexpr int kImmediateMax = 4096;
constexpr int kAtlasSlots = 28;

// Position w selects the path. Above 0.5 the vertex is a world position; otherwise it is a pixel
// placed on a plane in front of the camera, with y flipped. With the default flatCam, pixel (640,
// 0) becomes (320 * 0.005, 240 * 0.005, -2.5) = (1.6, 1.2, -2.5).
const char* const kSceneVertex = R"(#version 300 es
precision highp float;
layout(location = 0) in vec4 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec4 aUV;
uniform mat4 view[1];
uniform mat4 proj[1];
uniform vec4 flatCam;
out vec4 vColor;
out vec3 vUV;
flat out float vLayer;
void main() {
    vec3 p;
    if (aPos.w > 0.5) {
        p = aPos.xyz;
        float q = max(aUV.w, 1e-12);
        vUV = vec3(aUV.x / q, aUV.y / q, 1.0);
    } else {
        p = vec3((aPos.x - flatCam.x) * flatCam.z, (flatCam.y - aPos.y) * flatCam.z, -flatCam.w);
        vUV = vec3(aUV.x, aUV.y, aUV.w);
    }
    vColor = aColor;
    vLayer = aUV.z;
    gl_Position = proj[0] * view[0] * vec4(p, 1.0);
}
)";

// textured is 0 for plain colour, 1 for a 2D texture and 2 for a page of the atlas array. With fog
// on, vertex alpha is the mix factor (1 keeps the colour, 0 gives fogColor) and the output alpha
// comes from the texture. The alpha test discards values equal to the threshold too.
const char* const kSceneFragment = R"(#version 300 es
precision highp float;
precision highp sampler2DArray;
in vec4 vColor;
in vec3 vUV;
flat in float vLayer;
uniform sampler2D tex;
uniform sampler2DArray atlasTex;
uniform int textured;
uniform int alphaTest;
uniform int fog;
uniform int replaceAlpha;
uniform float scale;
uniform float threshold;
uniform vec3 fogColor;
out vec4 fragColor;
void main() {
    vec2 st = vUV.xy / max(vUV.z, 1e-12);
    vec4 t = vec4(1.0);
    if (textured == 2) t = texture(atlasTex, vec3(st, vLayer));
    else if (textured == 1) t = texture(tex, st);
    vec4 v = t * vColor;
    if (textured != 0) v.rgb *= scale;
    if (replaceAlpha != 0) v.a = t.a;
    if (fog != 0) {
        v.rgb = mix(fogColor, v.rgb, vColor.a);
        v.a = t.a;
    }
    if (alphaTest != 0 && v.a <= threshold) discard;
    fragColor = v;
}
)";

// The order must match kUniformNames, because qgl_init looks up the locations by index.
enum Uniform { U_VIEW, U_PROJ, U_TEX, U_TEXTURED, U_ALPHA, U_FOG, U_REPLACE, U_SCALE,
               U_THRESHOLD, U_FOGCOLOR, U_FLATCAM, U_COUNT };
const char* const kUniformNames[U_COUNT] = {"view", "proj", "tex", "textured", "alphaTest",
                                            "fog", "replaceAlpha", "scale", "threshold",
                                            "fogColor", "flatCam"};

// A null pointer means the array is not supplied, and client_expand then uses fixed defaults. The
// stride is in bytes.
struct ClientArray {
    const uint8_t* pointer = nullptr;
    int size = 4;
    int stride = 16;
};

// All recorded state with its starting values; qgl_shutdown returns to them by constructing the
// struct again, so a new member needs an initialiser here.
struct Layer {
    // Unit 0 switches texturing. Unit 1 selects no second texture: draw passes its switch on as
    // the fog flag.
    uint8_t texture_on[2] = {0, 0};
    uint8_t alpha_on = 0, blend_on = 0, alpha_replace = 0;
    GLenum blend_src = GL_ONE, blend_dst = GL_ZERO;
    uint8_t color_mask[4] = {1, 1, 1, 1};
    float alpha_ref = 0.1f;
    float rgb_scale = 1.0f;
    float fog_color[3] = {0, 0, 0};
    float color[4] = {1, 1, 1, 1};
    // s, t, atlas page and divisor; draw fills in the page.
    float uv[4] = {0, 0, 0, 1};
    // Centre x, centre y, plane distance divided by focal length, and plane distance: 2.5 / 500 =
    // 0.005.
    float flat_camera[4] = {320.0f, 240.0f, 0.005f, 2.5f};
    uint8_t texture_filtering = 1;

    qgl_vertex* stream = nullptr;
    uint32_t stream_n = 0, stream_cap = 0;
    qgl_command* commands = nullptr;
    uint32_t command_n = 0, command_cap = 0;

    qgl_vertex immediate[kImmediateMax];
    int imm_n = 0;
    GLenum imm_mode = GL_TRIANGLES;
    // A line loop spilled in parts still closes back to its first vertex.
    qgl_vertex imm_loop_anchor{};
    bool imm_loop_spilled = false;

    ClientArray arrays[3];
    qgl_vertex* expansion = nullptr;
    uint32_t expansion_cap = 0;

    GLuint program = 0;
    GLint loc[U_COUNT] = {};
    GLuint vbo = 0;
    GLuint linear_sampler = 0;

    GLuint atlas_texture = 0;
    int atlas_dimension = 0;
    int atlas_pages = 0;
    // The index is the page in the array texture and the value is the texture name it stands in
    // for, with 0 for an empty slot.
    GLuint atlas_ids[kAtlasSlots] = {};
    int atlas_unavailable = 0;
};

Layer L;

// Does not return, so callers can use the new block without an error path of their own.
[[noreturn]] void out_of_memory(const char* what)
{
    std::fprintf(stderr, "[QGL] cannot grow the %s\n", what);
    std::abort();
}

// n is the total needed, not the increase. Doubling keeps reallocations rare (a request for 100
// reserves 200), and the cap keeps vertex indices within a GLint.
void stream_reserve(uint32_t n)
{
    if (n <= L.stream_cap) return;
    uint64_t want = uint64_t(n) * 2u;
    if (want > 0x7FFFFFFFu) want = 0x7FFFFFFFu;
    void* p = std::realloc(L.stream, size_t(want) * sizeof(qgl_vertex));
    if (!p) out_of_memory("vertex stream");
    L.stream = static_cast<qgl_vertex*>(p);
    L.stream_cap = uint32_t(want);
}

// The new entry is uninitialised and the pointer lasts only until the next append, so the caller
// must assign the whole struct at once.
qgl_command* command_append()
{
    if (L.command_n == L.command_cap) {
        uint32_t want = L.command_cap ? L.command_cap * 2u : 1024u;
        void* p = std::realloc(L.commands, size_t(want) * sizeof(qgl_command));
        if (!p) out_of_memory("command list");
        L.commands = static_cast<qgl_command*>(p);
        L.command_cap = want;
    }
    return &L.commands[L.command_n++];
}

bool float_same(float a, float b) { return a == b; }  // NaN never equals

// Covers all state but the vertex range. A field added to the command state must be compared here
// and sent in apply_command, or draws that differ in it would be merged.
bool state_equal(const qgl_command& a, const qgl_command& b)
{
    return a.texture == b.texture && a.mode == b.mode && a.blend_src == b.blend_src &&
           a.blend_dst == b.blend_dst && a.textured == b.textured &&
           a.alpha_test == b.alpha_test && a.fog == b.fog &&
           a.alpha_replace == b.alpha_replace && a.blend == b.blend && a.filter == b.filter &&
           std::memcmp(a.color_mask, b.color_mask, 4) == 0 &&
           float_same(a.rgb_scale, b.rgb_scale) && float_same(a.threshold, b.threshold) &&
           float_same(a.fog_color[0], b.fog_color[0]) &&
           float_same(a.fog_color[1], b.fog_color[1]) &&
           float_same(a.fog_color[2], b.fog_color[2]);
}

int atlas_slot(GLuint name)
{
    // Empty slots hold 0, so without this test an unbound texture would match one of them.
    if (name == 0) return -1;
    for (int i = 0; i < L.atlas_pages && i < kAtlasSlots; ++i)
        if (L.atlas_ids[i] == name) return i;
    return -1;
}

// Copies the current state into a command, so later state changes do not affect what is recorded.
// The vertices must not lie in L.stream, which stream_reserve may move before they are copied.
void draw(const qgl_vertex* vertices, int count, GLenum mode)
{
    if (count <= 0) return;
    qgl_command s{};
    s.texture = g_qgl.bindings[0];
    s.mode = mode;
    s.blend_src = L.blend_src;
    s.blend_dst = L.blend_dst;
    s.textured = L.texture_on[0];
    s.alpha_test = L.alpha_on;
    s.fog = L.texture_on[1];
    s.alpha_replace = L.alpha_replace;
    s.blend = L.blend_on;
    // Linear filtering applies only to textured world geometry, judged by the first vertex; flat
    // pixel drawing keeps the texture's own filter.
    s.filter = (L.texture_filtering && s.textured && vertices[0].pos[3] > 0.5f) ? 1 : 0;
    std::memcpy(s.color_mask, L.color_mask, 4);
    s.rgb_scale = L.rgb_scale;
    s.threshold = L.alpha_ref;
    std::memcpy(s.fog_color, L.fog_color, sizeof s.fog_color);

    int layer = -1;
    if (s.textured && s.texture) {
        layer = atlas_slot(s.texture);
        // Clearing the name lets draws from different atlas pages compare equal and merge; the
        // page travels in each vertex's uv[2] instead.
        if (layer >= 0) {
            s.texture = 0;
            s.textured = 2;
        }
    }
    uint32_t first = L.stream_n;
    if (uint64_t(first) + uint64_t(count) > 0x7FFFFFFFu) out_of_memory("vertex stream");
    // Only separate triangles can be joined, since strips and fans would connect to each other.
    // The last command's range ends exactly at first, so raising its count is enough: two quads
    // become one command of 12 vertices.
    if (mode == GL_TRIANGLES && L.command_n > 0 &&
        state_equal(L.commands[L.command_n - 1], s)) {
        L.commands[L.command_n - 1].count += uint32_t(count);
    } else {
        s.first = first;
        s.count = uint32_t(count);
        *command_append() = s;
    }
    stream_reserve(first + uint32_t(count));
    std::memcpy(L.stream + first, vertices, size_t(count) * sizeof(qgl_vertex));
    if (layer >= 0)
        for (int k = 0; k < count; ++k) L.stream[first + uint32_t(k)].uv[2] = float(layer);
    L.stream_n = first + uint32_t(count);
}

// A bound sampler object overrides the texture's own filter and wrap settings; sampler 0 gives
// them back. Units 0 and 2 serve the plain texture and the atlas.
void bind_filter(uint8_t filter)
{
    GLuint sampler = filter ? L.linear_sampler : 0;
    g_gl.BindSampler(0, sampler);
    g_gl.BindSampler(2, sampler);
}

void apply_blend_on(uint8_t on)
{
    if (on) g_gl.Enable(GL_BLEND);
    else g_gl.Disable(GL_BLEND);
}

// Sends only what differs from the previous command. The first command of a batch has no
// predecessor and sends everything, because GL state may have changed since the last flush.
void apply_command(const qgl_command& c, const qgl_command* prev)
{
    if (!prev || prev->filter != c.filter) bind_filter(c.filter);
    if (!prev || prev->texture != c.texture) g_gl.BindTexture(GL_TEXTURE_2D, c.texture);
    if (!prev || prev->blend != c.blend) apply_blend_on(c.blend);
    if (!prev || prev->blend_src != c.blend_src || prev->blend_dst != c.blend_dst)
        g_gl.BlendFunc(c.blend_src, c.blend_dst);
    if (!prev || std::memcmp(prev->color_mask, c.color_mask, 4) != 0)
        g_gl.ColorMask(c.color_mask[0], c.color_mask[1], c.color_mask[2], c.color_mask[3]);
    if (!prev || prev->textured != c.textured) g_gl.Uniform1i(L.loc[U_TEXTURED], c.textured);
    if (!prev || prev->alpha_test != c.alpha_test) g_gl.Uniform1i(L.loc[U_ALPHA], c.alpha_test);
    if (!prev || prev->fog != c.fog) g_gl.Uniform1i(L.loc[U_FOG], c.fog);
    if (!prev || prev->alpha_replace != c.alpha_replace)
        g_gl.Uniform1i(L.loc[U_REPLACE], c.alpha_replace);
    if (!prev || !float_same(prev->rgb_scale, c.rgb_scale))
        g_gl.Uniform1f(L.loc[U_SCALE], c.rgb_scale);
    if (!prev || !float_same(prev->threshold, c.threshold))
        g_gl.Uniform1f(L.loc[U_THRESHOLD], c.threshold);
    if (!prev || !float_same(prev->fog_color[0], c.fog_color[0]) ||
        !float_same(prev->fog_color[1], c.fog_color[1]) ||
        !float_same(prev->fog_color[2], c.fog_color[2]))
        g_gl.Uniform3f(L.loc[U_FOGCOLOR], c.fog_color[0], c.fog_color[1], c.fog_color[2]);
}

// Splits corners a b c d into a b c and a c d, which lets quads merge as triangles. One to three
// leftover vertices are dropped.
void imm_quads(const qgl_vertex* v, int n)
{
    for (int q = 0; q + 4 <= n; q += 4) {
        const qgl_vertex tri[6] = {v[q], v[q + 1], v[q + 2], v[q], v[q + 2], v[q + 3]};
        draw(tri, 6, GL_TRIANGLES);
    }
}

// The core profile has no polygon mode; a fan draws a convex polygon the same way.
GLenum imm_draw_mode(GLenum mode) { return mode == QGL_POLYGON ? GL_TRIANGLE_FAN : mode; }

// The buffer is full mid-primitive: draw what is complete and keep the
// vertices the rest of the primitive still needs.
void imm_spill()
{
    qgl_vertex* v = L.immediate;
    int n = L.imm_n;
    int keep_from = n;  // vertices [keep_from, n) carried over
    int keep_first = 0; // also carry vertex 0 (fan anchor)
    switch (L.imm_mode) {
    case QGL_QUADS: imm_quads(v, n - n % 4); keep_from = n - n % 4; break;
    // 4096 vertices make 1365 triangles, and the one left over starts the next part.
    case GL_TRIANGLES: draw(v, n - n % 3, GL_TRIANGLES); keep_from = n - n % 3; break;
    case GL_LINES: draw(v, n - n % 2, GL_LINES); keep_from = n - n % 2; break;
    // The last two vertices are shared with the next triangle, so they are drawn now and also
    // kept.
    case GL_TRIANGLE_STRIP: draw(v, n, GL_TRIANGLE_STRIP); keep_from = n - 2; break;
    case GL_LINE_STRIP: draw(v, n, GL_LINE_STRIP); keep_from = n - 1; break;
    // Drawn as an open strip, because a real loop would close each part on itself. qglEnd adds the
    // saved first vertex to close the whole figure.
    case GL_LINE_LOOP:
        if (!L.imm_loop_spilled) {
            L.imm_loop_anchor = v[0];
            L.imm_loop_spilled = true;
        }
        draw(v, n, GL_LINE_STRIP);
        keep_from = n - 1;
        break;
    case GL_TRIANGLE_FAN:
    case QGL_POLYGON:
        draw(v, n, GL_TRIANGLE_FAN);
        keep_first = 1;
        keep_from = n - 1;
        break;
    default: draw(v, n, L.imm_mode); keep_from = n; break;
    }
    int carried = n - keep_from;
    // A fan needs its centre and its last rim vertex to go on; the centre is still in v[0].
    if (keep_first) {
        v[1] = v[keep_from];
        L.imm_n = 2;
        return;
    }
    std::memmove(v, v + keep_from, size_t(carried) * sizeof(qgl_vertex));
    L.imm_n = carried;
}

void imm_push(const qgl_vertex& v)
{
    // Spilling waits for the vertex that no longer fits, so a primitive of exactly 4096 vertices
    // is drawn whole by qglEnd.
    if (L.imm_n == kImmediateMax) imm_spill();
    L.immediate[L.imm_n++] = v;
}

// Copies client arrays into full vertices at the time of the call, so the caller may reuse its
// memory before the flush. The old contents of the buffer are not needed.
void client_expand(GLint first, GLsizei count)
{
    if (uint32_t(count) > L.expansion_cap) {
        void* p = std::realloc(L.expansion, size_t(count) * sizeof(qgl_vertex));
        if (!p) out_of_memory("expansion buffer");
        L.expansion = static_cast<qgl_vertex*>(p);
        L.expansion_cap = uint32_t(count);
    }
    for (GLsizei k = 0; k < count; ++k) {
        qgl_vertex& out = L.expansion[k];
        // Defaults for parts not supplied: black, opaque, divisor 1. A position of fewer than four
        // floats keeps w at 0, which the vertex shader treats as flat pixel coordinates.
        out = qgl_vertex{{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}};
        float* dst[3] = {out.pos, out.color, out.uv};
        for (int a = 0; a < 3; ++a) {
            const ClientArray& ca = L.arrays[a];
            if (!ca.pointer) continue;
            // Widened to 64 bits before the multiplication, so large offsets do not overflow.
            const uint8_t* src = ca.pointer + (int64_t(first) + k) * ca.stride;
            std::memcpy(dst[a], src, size_t(ca.size) * sizeof(float));
        }
    }
}

// Clamping the size to 1..4 keeps the copy inside a four-float attribute. Stride 0 means tightly
// packed: size 2 gives 8 bytes.
void set_pointer(int which, GLint size, GLsizei stride, const void* pointer)
{
    ClientArray& ca = L.arrays[which];
    ca.pointer = static_cast<const uint8_t*>(pointer);
    ca.size = size < 1 ? 1 : (size > 4 ? 4 : size);
    ca.stride = stride == 0 ? ca.size * 4 : stride;
}

bool finite3(float a, float b, float c)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

} // namespace

// Takes the arguments of Android's log call but writes to stderr, ignoring priority and tag. The
// result counts the formatted message only.
int __android_log_print(int, const char*, const char* format, ...)
{
    std::fprintf(stderr, "[%s] ", "QFVR");
    va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    return n;
}

GLuint qgl_link_program(const char* vertex_text, const char* fragment_text)
{
    const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    const char* texts[2] = {vertex_text, fragment_text};
    GLuint shaders[2] = {0, 0};
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        // Drops the first line of the shader text, its version directive, and puts the desktop one
        // in its place. Each text must therefore begin with its version line.
        const char* body = std::strchr(texts[i], '\n');
        body = body ? body + 1 : texts[i];
        const char* parts[2] = {"#version 430 core\n", body};
        GLuint sh = g_gl.CreateShader(kinds[i]);
        g_gl.ShaderSource(sh, 2, parts, nullptr);
        g_gl.CompileShader(sh);
        GLint status = 0;
        g_gl.GetShaderiv(sh, GL_COMPILE_STATUS, &status);
        if (!status) {
            char log[4096];
            log[0] = 0;
            GLsizei len = 0;
            g_gl.GetShaderInfoLog(sh, sizeof log, &len, log);
            log[sizeof log - 1] = 0;
            __android_log_print(0, "QFVR", "Shader: %s", log);
            g_gl.DeleteShader(sh);
            ok = false;
            // Goes on to the other shader, so that errors in both reach the log before the
            // function gives up.
            continue;
        }
        shaders[i] = sh;
    }
    if (!ok) {
        for (GLuint sh : shaders)
            if (sh) g_gl.DeleteShader(sh);
        return 0;
    }
    GLuint prog = g_gl.CreateProgram();
    g_gl.AttachShader(prog, shaders[0]);
    g_gl.AttachShader(prog, shaders[1]);
    g_gl.LinkProgram(prog);
    // Shaders still attached are only marked here; GL releases them together with the program.
    g_gl.DeleteShader(shaders[0]);
    g_gl.DeleteShader(shaders[1]);
    GLint linked = 0;
    g_gl.GetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (!linked) {
        g_gl.DeleteProgram(prog);
        return 0;
    }
    return prog;
}

// Changes with every qgl_init, so a holder of GL names can tell that they come from an earlier
// context.
uint32_t qgl_generation() { return generation; }

int qgl_init()
{
    ++generation;
    L.program = qgl_link_program(kSceneVertex, kSceneFragment);
    // Runs even when the scene program failed, so both sets of shaders get built and report their
    // errors.
    int post_ok = qgl_post_init();
    if (L.program)
        for (int u = 0; u < U_COUNT; ++u)
            L.loc[u] = g_gl.GetUniformLocation(L.program, kUniformNames[u]);
    g_gl.GenVertexArrays(1, &g_qgl.vao);
    g_gl.GenBuffers(1, &L.vbo);
    g_gl.GenSamplers(1, &L.linear_sampler);
    g_gl.SamplerParameteri(L.linear_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g_gl.SamplerParameteri(L.linear_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g_gl.SamplerParameteri(L.linear_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.SamplerParameteri(L.linear_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.BindVertexArray(g_qgl.vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, L.vbo);
    for (GLuint a = 0; a < 3; ++a) g_gl.EnableVertexAttribArray(a);
    if (L.program) {
        g_gl.UseProgram(L.program);
        // The atlas sampler stays on unit 2, while qgl_eye puts the plain one on unit 0. Samplers
        // of different types may not share a unit when drawing.
        g_gl.Uniform1i(g_gl.GetUniformLocation(L.program, "atlasTex"), 2);
    }
    return (L.program && post_ok) ? 1 : 0;
}

// The context must still be current, since the GL objects are deleted before the memory is
// released.
void qgl_shutdown()
{
    qgl_post_shutdown();
    if (L.linear_sampler) g_gl.DeleteSamplers(1, &L.linear_sampler);
    if (L.atlas_texture) g_gl.DeleteTextures(1, &L.atlas_texture);
    if (L.program) g_gl.DeleteProgram(L.program);
    if (L.vbo) g_gl.DeleteBuffers(1, &L.vbo);
    if (g_qgl.vao) g_gl.DeleteVertexArrays(1, &g_qgl.vao);
    std::free(L.expansion);
    std::free(L.stream);
    std::free(L.commands);
    // Everything else returns to its first state, so a later qgl_init starts
    // as the first one did.
    L.~Layer();
    // Runs the member initialisers again in the same storage, which also nulls the buffer pointers
    // freed above.
    new (&L) Layer();
    g_qgl = qgl_shared{};
}

void qgl_target(int eye, uint32_t framebuffer)
{
    // Recorded draws belong to the old framebuffer, so they go out before the new one is bound.
    qgl_flush();
    g_qgl.target_eye = (eye == 0 || eye == 1) ? eye : -1;
    g_qgl.target_framebuffer = framebuffer;
    g_qgl.scene_active = 0;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

void qgl_eye(const float view[16], const float proj[16])
{
    // Matrices are uniforms read when a batch is drawn, not stored per command; changing them
    // first would move draws already recorded.
    qgl_flush();
    g_gl.UseProgram(L.program);
    g_gl.UniformMatrix4fv(L.loc[U_VIEW], 1, GL_FALSE, view);
    g_gl.UniformMatrix4fv(L.loc[U_PROJ], 1, GL_FALSE, proj);
    g_gl.Uniform1i(L.loc[U_TEX], 0);
    g_gl.BindVertexArray(g_qgl.vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, L.vbo);
    for (GLuint a = 0; a < 3; ++a) g_gl.EnableVertexAttribArray(a);
}

void qgl_flat_camera(float centre_x, float centre_y, float focal)
{
    // Refuses NaN, infinities and a focal length of 0 or less, which would spoil the division
    // below; the former camera stays in force.
    if (!finite3(centre_x, centre_y, focal) || !(focal > 0.0f)) return;
    const float cam[4] = {centre_x, centre_y, 2.5f / focal, 2.5f};
    // An unchanged camera returns before the flush, so repeated calls do not break up a batch.
    if (std::memcmp(cam, L.flat_camera, sizeof cam) == 0) return;
    qgl_flush();
    std::memcpy(L.flat_camera, cam, sizeof cam);
}

void qgl_set_texture_filter(int on)
{
    uint8_t b = uint8_t(on & 0xFF);
    if (b == L.texture_filtering) return;
    qgl_flush();
    L.texture_filtering = b;
}

// Makes texture stand for one page of a shared array. The first call fixes the page size and
// count, and later calls with other values are ignored. Pixels already in the texture are not
// copied, so it has to be registered before its image is uploaded.
void qgl_atlas_texture(uint32_t texture, int index, int dimension, int pages)
{
    if (index < 0 || L.atlas_unavailable || dimension < 1 || index >= pages ||
        pages > kAtlasSlots)
        return;
    qgl_flush();
    if (!L.atlas_texture) {
        g_gl.ActiveTexture(GL_TEXTURE2);
        // Clears older errors so that the check below reports on the storage allocation alone.
        while (g_gl.GetError() != GL_NO_ERROR) {}
        g_gl.GenTextures(1, &L.atlas_texture);
        g_gl.BindTexture(GL_TEXTURE_2D_ARRAY, L.atlas_texture);
        g_gl.TexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, dimension, dimension, pages);
        GLenum err = g_gl.GetError();
        if (err != GL_NO_ERROR) {
            __android_log_print(0, "QFVR",
                                "Atlas array unavailable (0x%x); keeping separate textures",
                                unsigned(err));
            g_gl.DeleteTextures(1, &L.atlas_texture);
            L.atlas_texture = 0;
            // Stops further attempts until shutdown; textures go on being drawn one by one.
            L.atlas_unavailable = 1;
            g_gl.ActiveTexture(GL_TEXTURE0 + GLenum(g_qgl.active));
            return;
        }
        g_gl.TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        g_gl.TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        g_gl.ActiveTexture(GL_TEXTURE0 + GLenum(g_qgl.active));
        L.atlas_dimension = dimension;
        L.atlas_pages = pages;
    } else if (dimension != L.atlas_dimension || pages != L.atlas_pages) {
        return;
    }
    L.atlas_ids[index] = texture;
}

void qgl_flush()
{
    if (L.command_n == 0) return;
    g_gl.UseProgram(L.program);
    g_gl.BindVertexArray(g_qgl.vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, L.vbo);
    // There is one flat camera per batch, which is why qgl_flat_camera flushes before changing it.
    g_gl.Uniform4f(L.loc[U_FLATCAM], L.flat_camera[0], L.flat_camera[1], L.flat_camera[2],
                   L.flat_camera[3]);
    g_gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(L.stream_n) * sizeof(qgl_vertex)),
                    L.stream, GL_STREAM_DRAW);
    // A vertex is three groups of four floats: position at byte 0, colour at 16, texture
    // coordinates at 32.
    for (GLuint a = 0; a < 3; ++a)
        g_gl.VertexAttribPointer(a, 4, GL_FLOAT, GL_FALSE, GLsizei(sizeof(qgl_vertex)),
                                 reinterpret_cast<const void*>(uintptr_t(a) * 16u));
    // The batch binds its own samplers, so the previous ones are saved here and put back at the
    // end.
    GLint saved_sampler[2] = {0, 0};  // units 2 and 0
    g_gl.ActiveTexture(GL_TEXTURE2);
    g_gl.GetIntegerv(GL_SAMPLER_BINDING, &saved_sampler[0]);
    // Unit 0 stays active through the loop, since apply_command binds 2D textures to the active
    // unit.
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.GetIntegerv(GL_SAMPLER_BINDING, &saved_sampler[1]);
    for (uint32_t i = 0; i < L.command_n; ++i) {
        const qgl_command& c = L.commands[i];
        apply_command(c, i ? &L.commands[i - 1] : nullptr);
        g_gl.DrawArrays(c.mode, GLint(c.first), GLsizei(c.count));
    }
    // The commands left their own texture on unit 0; this returns it to the tracked binding before
    // the active unit is restored.
    g_gl.BindTexture(GL_TEXTURE_2D, g_qgl.bindings[0]);
    g_gl.ActiveTexture(GL_TEXTURE0 + GLenum(g_qgl.active));
    g_gl.BindSampler(2, GLuint(saved_sampler[0]));
    g_gl.BindSampler(0, GLuint(saved_sampler[1]));
    // Only the counts are reset; the buffers keep their capacity for the next batch.
    L.stream_n = 0;
    L.command_n = 0;
}

// Draws a world-space line in plain colour. The alpha test and texture switches are put back
// afterwards, while blending stays off and the colour mask stays fully open.
void qgl_pointer(const float from[3], const float to[3])
{
    const qgl_vertex line[2] = {
        {{from[0], from[1], from[2], 1}, {0.2f, 0.85f, 1.0f, 1.0f}, {0, 0, 0, 1}},
        {{to[0], to[1], to[2], 1}, {0.2f, 0.85f, 1.0f, 1.0f}, {0, 0, 0, 1}},
    };
    uint8_t alpha = L.alpha_on, tex0 = L.texture_on[0], tex1 = L.texture_on[1];
    L.alpha_on = 0;
    L.blend_on = 0;
    L.texture_on[0] = L.texture_on[1] = 0;
    std::memset(L.color_mask, 1, 4);
    draw(line, 2, GL_LINES);
    L.alpha_on = alpha;
    L.texture_on[0] = tex0;
    L.texture_on[1] = tex1;
}

namespace {

// Returns false for a capability the layer does not keep itself.
bool set_cap(GLenum cap, uint8_t on)
{
    // The kept switches need no flush, because each command carries its own copy of them.
    switch (cap) {
    case QGL_ALPHA_TEST: L.alpha_on = on; return true;
    case GL_BLEND: L.blend_on = on; return true;
    case GL_TEXTURE_2D: L.texture_on[g_qgl.active] = on; return true;
    case GL_SCISSOR_TEST: return true;  // the scissor only separates batches
    // Other capabilities take effect in GL at once, so the recorded draws have to be issued under
    // the old setting.
    default: qgl_flush(); return false;
    }
}

} // namespace

void qglEnable(GLenum cap)
{
    if (!set_cap(cap, 1)) g_gl.Enable(cap);
}

void qglDisable(GLenum cap)
{
    if (!set_cap(cap, 0)) g_gl.Disable(cap);
}

void qglActiveTexture(GLenum unit)
{
    // Two units are tracked; any unit other than 1 is recorded as 0.
    g_qgl.active = unit == GL_TEXTURE1 ? 1 : 0;
    g_gl.ActiveTexture(unit);
}

void qglBindTexture(GLenum target, GLuint name)
{
    // No flush is needed: commands store the texture name, and qgl_flush binds it again.
    g_qgl.bindings[g_qgl.active] = name;
    g_gl.BindTexture(target, name);
}

void qglBlendFunc(GLenum src, GLenum dst)
{
    L.blend_src = src;
    L.blend_dst = dst;
}

void qglColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a)
{
    // Stored as exact 0 or 1, because masks are compared byte by byte when merging.
    L.color_mask[0] = r ? 1 : 0;
    L.color_mask[1] = g ? 1 : 0;
    L.color_mask[2] = b ? 1 : 0;
    L.color_mask[3] = a ? 1 : 0;
}

// The comparison function is ignored; the fragment shader keeps alpha above the reference.
void qglAlphaFunc(GLenum, float ref) { L.alpha_ref = ref; }

void qglTexEnvi(GLenum, GLenum pname, GLint param)
{
    // Texture environment settings count for unit 0 only; fog on unit 1 is steered by its enable
    // switch and qglTexEnvfv.
    if (g_qgl.active != 0) return;
    // Choosing modulate also undoes an earlier colour scale and alpha replacement.
    if (pname == QGL_TEXTURE_ENV_MODE && GLenum(param) == QGL_MODULATE) {
        L.rgb_scale = 1.0f;
        L.alpha_replace = 0;
    } else if (pname == QGL_COMBINE_ALPHA) {
        L.alpha_replace = GLenum(param) == GL_REPLACE ? 1 : 0;
    }
}

void qglTexEnvf(GLenum, GLenum pname, float value)
{
    if (g_qgl.active == 0 && pname == QGL_RGB_SCALE) L.rgb_scale = value;
}

void qglTexEnvfv(GLenum, GLenum pname, const float* values)
{
    // The environment colour serves as the fog colour; its fourth component is not used.
    if (pname == QGL_TEXTURE_ENV_COLOR && values) std::memcpy(L.fog_color, values, 3 * sizeof(float));
}

void qglVertexPointer(GLint size, GLenum, GLsizei stride, const void* pointer)
{
    set_pointer(0, size, stride, pointer);
}

void qglColorPointer(GLint size, GLenum, GLsizei stride, const void* pointer)
{
    set_pointer(1, size, stride, pointer);
}

void qglTexCoordPointer(GLint size, GLenum, GLsizei stride, const void* pointer)
{
    set_pointer(2, size, stride, pointer);
}

void qglDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    // Also keeps negative counts from becoming huge unsigned sizes in client_expand.
    if (count <= 0) return;
    client_expand(first, count);
    draw(L.expansion, count, mode);
}

void qglBegin(GLenum mode)
{
    L.imm_mode = mode;
    L.imm_n = 0;
    L.imm_loop_spilled = false;
}

void qglEnd()
{
    int n = L.imm_n;
    if (L.imm_mode == QGL_QUADS) {
        imm_quads(L.immediate, n);
    } else if (L.imm_mode == GL_LINE_LOOP && L.imm_loop_spilled) {
        // The closing vertex needs a slot, so a full buffer is spilled once more. A loop that was
        // never spilled takes the branch below and closes itself.
        if (L.imm_n == kImmediateMax) imm_spill();
        L.immediate[L.imm_n++] = L.imm_loop_anchor;
        draw(L.immediate, L.imm_n, GL_LINE_STRIP);
    } else {
        draw(L.immediate, n, imm_draw_mode(L.imm_mode));
    }
    L.imm_n = 0;
    L.imm_loop_spilled = false;
}

void qglColor4f(float r, float g, float b, float a)
{
    L.color[0] = r;
    L.color[1] = g;
    L.color[2] = b;
    L.color[3] = a;
}

void qglTexCoord2f(float s, float t)
{
    // Resets the page and sets the divisor to 1, so plain coordinates pass through the shader's
    // division unchanged.
    L.uv[0] = s;
    L.uv[1] = t;
    L.uv[2] = 0.0f;
    L.uv[3] = 1.0f;
}

// w 0 marks the vertex as flat pixel coordinates for the vertex shader.
void qglVertex2f(float x, float y) { qglVertex4f(x, y, 0.0f, 0.0f); }

// Colour and texture coordinates are captured here, so they must be set before the vertex they
// apply to.
void qglVertex4f(float x, float y, float z, float w)
{
    qgl_vertex v;
    v.pos[0] = x;
    v.pos[1] = y;
    v.pos[2] = z;
    v.pos[3] = w;
    std::memcpy(v.color, L.color, sizeof v.color);
    std::memcpy(v.uv, L.uv, sizeof v.uv);
    imm_push(v);
}

void qglClear(GLbitfield mask)
{
    qgl_flush();
    // A clear obeys GL's colour mask, which the last flush left at its final command's value, so
    // the current one is sent first.
    g_gl.ColorMask(L.color_mask[0], L.color_mask[1], L.color_mask[2], L.color_mask[3]);
    g_gl.Clear(mask);
}

void qglTexParameteri(GLenum target, GLenum pname, GLint param)
{
    qgl_flush();
    g_gl.TexParameteri(target, pname, param);
}

void qglTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width,
                   GLsizei height, GLint border, GLenum format, GLenum type, const void* pixels)
{
    qgl_flush();
    // Textures registered as atlas pages are written to their array layer, because draw samples
    // them from there.
    int slot = target == GL_TEXTURE_2D ? atlas_slot(g_qgl.bindings[g_qgl.active]) : -1;
    if (slot < 0) {
        g_gl.TexImage2D(target, level, internal_format, width, height, border, format, type,
                        pixels);
        return;
    }
    // The array's storage already exists, so a call that only reserves space has nothing to do.
    if (!pixels) return;
    // The array texture is bound on unit 2, which has to be active for the upload; the tracked
    // unit is restored afterwards.
    g_gl.ActiveTexture(GL_TEXTURE2);
    g_gl.TexSubImage3D(GL_TEXTURE_2D_ARRAY, level, 0, 0, slot, width, height, 1, format, type,
                       pixels);
    g_gl.ActiveTexture(GL_TEXTURE0 + GLenum(g_qgl.active));
}

void qglTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width,
                      GLsizei height, GLenum format, GLenum type, const void* pixels)
{
    // Draws recorded earlier must still see the old pixels.
    qgl_flush();
    int slot = target == GL_TEXTURE_2D ? atlas_slot(g_qgl.bindings[g_qgl.active]) : -1;
    if (slot < 0) {
        g_gl.TexSubImage2D(target, level, x, y, width, height, format, type, pixels);
        return;
    }
    g_gl.ActiveTexture(GL_TEXTURE2);
    g_gl.TexSubImage3D(GL_TEXTURE_2D_ARRAY, level, x, y, slot, width, height, 1, format, type,
                       pixels);
    g_gl.ActiveTexture(GL_TEXTURE0 + GLenum(g_qgl.active));
}

void qglDeleteTextures(GLsizei n, const GLuint* names)
{
    // Recorded commands may still name these textures, so they are drawn before the deletion.
    qgl_flush();
    if (n <= 0 || !names) return;
    g_gl.DeleteTextures(n, names);
    for (GLsizei i = 0; i < n; ++i) {
        GLuint name = names[i];
        if (!name) continue;
        // GL can hand out a deleted name again; a stale slot would send the new texture's pixels
        // and draws to an atlas page.
        for (GLuint& id : L.atlas_ids)
            if (id == name) {
                id = 0;
                break;
            }
        for (GLuint& b : g_qgl.bindings)
            if (b == name) b = 0;
    }
}

// Accepted without effect: view and projection come from qgl_eye, flat placement from
// qgl_flat_camera, and client arrays count as enabled when their pointer is set.
void qglMatrixMode(GLenum) {}
void qglLoadIdentity() {}
void qglOrtho(double, double, double, double, double, double) {}
void qglScissor(GLint, GLint, GLsizei, GLsizei) {}
void qglEnableClientState(GLenum) {}
void qglDisableClientState(GLenum) {}

// The pointers refer to the live buffers: further draws may move them, and a flush resets the
// counts.
qgl_recording qgl_recorded()
{
    return {L.commands, L.command_n, L.stream, L.stream_n};
}

// Returns a copy of the current state that later calls do not change. It does not flush, so
// recorded draws stay pending.
qgl_state_view qgl_state()
{
    qgl_state_view s{};
    std::memcpy(s.texture_on, L.texture_on, 2);
    s.alpha_on = L.alpha_on;
    s.blend_on = L.blend_on;
    s.alpha_replace = L.alpha_replace;
    s.blend_src = L.blend_src;
    s.blend_dst = L.blend_dst;
    std::memcpy(s.color_mask, L.color_mask, 4);
    s.alpha_ref = L.alpha_ref;
    s.rgb_scale = L.rgb_scale;
    std::memcpy(s.fog_color, L.fog_color, sizeof s.fog_color);
    s.bindings[0] = g_qgl.bindings[0];
    s.bindings[1] = g_qgl.bindings[1];
    s.active = g_qgl.active;
    std::memcpy(s.flat_camera, L.flat_camera, sizeof s.flat_camera);
    s.target_eye = g_qgl.target_eye;
    s.scene_active = g_qgl.scene_active;
    std::memcpy(s.atlas_ids, L.atlas_ids, sizeof s.atlas_ids);
    s.atlas_pages = L.atlas_pages;
    s.atlas_unavailable = L.atlas_unavailable;
    return s;
}
