/*
 * Turns a gun model file into GL objects and draws it at a pose the caller gives. qgun_init reads
 * the bytes, has qgun_parse decode them and passes the mesh to build_gl, which uploads it; the
 * mesh is then dropped and qgun_draw and qgun_muzzle work only from what S keeps. A non-zero
 * S.program marks a loaded model, and X is filled on the way there, so drawing uses both without
 * further checks. Loading, drawing and shutdown need the GL context that owns the objects to be
 * current.
 */
#include "vr/qgun.h"

#include "board/platform/plat.h"
#include "render/gl/qgl_api.h"
#include "vr/qhost_math.h"
#include "vr/qshader.h"

#include <SDL.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The few entry points the gun needs beyond the GL layer's table.
struct gun_gl {
    // These stay null until load_extras fills them. qgun_draw calls them unchecked, relying on
    // S.program being non-zero only after they were all found.
    PFNGLDRAWELEMENTSPROC DrawElements;
    PFNGLGENERATEMIPMAPPROC GenerateMipmap;
    PFNGLDEPTHFUNCPROC DepthFunc;
    PFNGLDEPTHMASKPROC DepthMask;
    PFNGLCLEARDEPTHPROC ClearDepth;
};

// All zero means nothing is loaded. GL gives no object the name 0, so each field doubles as its
// own "was created" flag in qgun_shutdown.
struct gun_state {
    GLuint program, texture, vao, vbo, ibo;
    GLint u_view, u_projection, u_model, u_albedo, u_recoil, u_trigger;
    uint32_t index_count;
    // In the model's own space; qgun_muzzle turns it into a world position.
    float muzzle[3];
    bool articulated;
};

gun_gl X;
gun_state S;

// The largest file any valid model can be: version 1 at every limit.
constexpr uint64_t max_file_size = 36ull + 32ull * qgun_max_vertices + 4ull * qgun_max_indices +
                                   4ull * qgun_max_texture * qgun_max_texture;

// Reads to the end in chunks, so the size is judged by the bytes that really arrive. False on a
// read error or once the limit is passed; *out may then hold part of the file, up to one chunk
// over the limit.
bool read_file(FILE* f, std::vector<uint8_t>* out)
{
    uint8_t chunk[65536];
    for (;;) {
        size_t n = std::fread(chunk, 1, sizeof chunk, f);
        out->insert(out->end(), chunk, chunk + n);
        if (out->size() > max_file_size)
            return false;
        // A short count means either the end or an error, and only ferror tells them apart. A file
        // of exactly 65536 bytes takes a second read, which returns 0 and ends the loop.
        if (n < sizeof chunk)
            return !std::ferror(f);
    }
}

// The part number arrives as a float, so it is compared at the midpoints 0.5 and 1.5. The slide
// and trigger move along the model's z before the model matrix applies, so they follow the gun
// however it is held. Using mat3(vm) directly for normals holds only while view and model are pure
// rotation and translation; a scale would need the inverse transpose.
const char* const vertex_source = R"(#version 300 es
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec3 a_colour;
layout(location = 4) in float a_part;
uniform mat4 view;
uniform mat4 projection;
uniform mat4 model;
uniform float recoil;
uniform float triggerPull;
out vec3 v_position;
out vec3 v_normal;
out vec2 v_uv;
out vec3 v_colour;
void main() {
    vec3 p = a_position;
    if (a_part > 1.5)
        p.z += 0.034 * recoil;
    else if (a_part > 0.5)
        p.z += 0.003 * triggerPull;
    mat4 vm = view * model;
    vec4 vp = vm * vec4(p, 1.0);
    v_position = vp.xyz;
    v_normal = mat3(vm) * a_normal;
    v_uv = a_uv;
    v_colour = a_colour;
    gl_Position = projection * vp;
}
)";

// Lighting is done in view space, with the eye at the origin, so the light stays fixed to the
// viewer rather than the room. Normals are flipped on back faces because qgun_draw turns culling
// off. Texture and vertex colour are both linear here, and the last line encodes the result with
// 1/2.2. Diffuse light runs from 0.48 facing away to 1.0 facing the light.
const char* const fragment_source = R"(#version 300 es
precision highp float;
uniform sampler2D albedo;
in vec3 v_position;
in vec3 v_normal;
in vec2 v_uv;
in vec3 v_colour;
out vec4 colour;
void main() {
    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing)
        n = -n;
    vec3 l = normalize(vec3(-0.4, 0.8, 0.6));
    vec3 v = normalize(-v_position);
    vec3 h = normalize(l + v);
    vec3 base = texture(albedo, v_uv).rgb * v_colour;
    float diffuse = 0.48 + 0.52 * max(dot(n, l), 0.0);
    float specular = 0.16 * pow(max(dot(n, h), 0.0), 40.0);
    colour = vec4(pow(clamp(base * diffuse + vec3(specular), 0.0, 1.0), vec3(1.0 / 2.2)), 1.0);
}
)";

// Returns 0 after printing the log, which build_gl takes as failure.
GLuint compile(GLenum type, const char* source)
{
    char log[2048];
    GLuint shader = qshader_compile(type, source, log, sizeof log);
    if (!shader)
        std::fprintf(stderr, "[GUN] shader: %s\n", log);
    return shader;
}

// Fetches all five before judging, and fails if one is null. build_gl runs it before it creates
// any object.
bool load_extras()
{
    X.DrawElements = reinterpret_cast<PFNGLDRAWELEMENTSPROC>(SDL_GL_GetProcAddress("glDrawElements"));
    X.GenerateMipmap = reinterpret_cast<PFNGLGENERATEMIPMAPPROC>(SDL_GL_GetProcAddress("glGenerateMipmap"));
    X.DepthFunc = reinterpret_cast<PFNGLDEPTHFUNCPROC>(SDL_GL_GetProcAddress("glDepthFunc"));
    X.DepthMask = reinterpret_cast<PFNGLDEPTHMASKPROC>(SDL_GL_GetProcAddress("glDepthMask"));
    X.ClearDepth = reinterpret_cast<PFNGLCLEARDEPTHPROC>(SDL_GL_GetProcAddress("glClearDepth"));
    return X.DrawElements && X.GenerateMipmap && X.DepthFunc && X.DepthMask && X.ClearDepth;
}

// False with the reason in *why.
bool build_gl(const qgun_mesh& m, const char** why)
{
    *why = "OpenGL lacks a call it needs";
    // *why is set ahead of the step it describes, so each early return already carries its reason.
    // After success it still holds text, which qgun_init does not read.
    if (!g_gl.CreateShader || !load_extras())
        return false;
    // A stale error left by earlier GL code must not fail the gun.
    while (g_gl.GetError() != GL_NO_ERROR) {
    }
    // Both are compiled before either is tested, so one run prints the errors of both.
    GLuint vs = compile(GL_VERTEX_SHADER, vertex_source);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_source);
    if (!vs || !fs) {
        if (vs)
            g_gl.DeleteShader(vs);
        if (fs)
            g_gl.DeleteShader(fs);
        *why = "a shader does not compile";
        return false;
    }
    // From here on objects go straight into S, and a failing return leaves them there half built.
    // The caller must run qgun_shutdown to free them, as qgun_init does.
    S.program = g_gl.CreateProgram();
    g_gl.AttachShader(S.program, vs);
    g_gl.AttachShader(S.program, fs);
    g_gl.LinkProgram(S.program);
    // An attached shader is only marked for deletion and goes away with the program, so the link
    // result is not affected.
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    GLint linked = GL_FALSE;
    g_gl.GetProgramiv(S.program, GL_LINK_STATUS, &linked);
    *why = "its shader program does not link";
    if (linked != GL_TRUE)
        return false;
    S.u_view = g_gl.GetUniformLocation(S.program, "view");
    S.u_projection = g_gl.GetUniformLocation(S.program, "projection");
    S.u_model = g_gl.GetUniformLocation(S.program, "model");
    S.u_albedo = g_gl.GetUniformLocation(S.program, "albedo");
    S.u_recoil = g_gl.GetUniformLocation(S.program, "recoil");
    S.u_trigger = g_gl.GetUniformLocation(S.program, "triggerPull");

    // The texture bound to unit 0 is remembered and put back after the upload, so other drawing
    // code keeps its binding. Unit 0 itself stays active.
    g_gl.ActiveTexture(GL_TEXTURE0);
    GLint bound = 0;
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    g_gl.GenTextures(1, &S.texture);
    g_gl.BindTexture(GL_TEXTURE_2D, S.texture);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The sRGB format makes the sampler return linear values, which the fragment shader counts on.
    // Rows are 4 bytes per texel, so an unpack alignment of 4 adds no padding at any width. The
    // mipmaps that follow are required by the minifying filter; without them the texture would be
    // incomplete.
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, static_cast<GLsizei>(m.width),
                    static_cast<GLsizei>(m.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, m.texels.data());
    X.GenerateMipmap(GL_TEXTURE_2D);
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));

    g_gl.GenVertexArrays(1, &S.vao);
    // Bound before the buffers, because the vertex array records the element buffer and the
    // attribute layout. qgun_draw then needs to bind only this one object.
    g_gl.BindVertexArray(S.vao);
    g_gl.GenBuffers(1, &S.vbo);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, S.vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.vertices.size() * sizeof(qgun_vertex)),
                    m.vertices.data(), GL_STATIC_DRAW);
    g_gl.GenBuffers(1, &S.ibo);
    g_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, S.ibo);
    g_gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.indices.size() * 4), m.indices.data(),
                    GL_STATIC_DRAW);
    // These must match qgun_vertex and the shader's locations: 3 floats at 0, 3 at 12, 2 at 24, 3
    // at 32 and 1 at 44, ending at 48. A change to the struct needs a change here too.
    const GLint sizes[5] = {3, 3, 2, 3, 1};
    const size_t offsets[5] = {0, 12, 24, 32, 44};
    for (GLuint i = 0; i < 5; ++i) {
        g_gl.EnableVertexAttribArray(i);
        g_gl.VertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, sizeof(qgun_vertex),
                                 reinterpret_cast<const void*>(offsets[i]));
    }
    S.index_count = static_cast<uint32_t>(m.indices.size());
    std::memcpy(S.muzzle, m.muzzle, sizeof S.muzzle);
    S.articulated = m.articulated;
    *why = "OpenGL reported an error while it was set up";
    // GL holds on to an error until it is asked for, and older ones were drained above, so this
    // single test covers every call since, such as a buffer that found no memory.
    return g_gl.GetError() == GL_NO_ERROR;
}

// A NaN fails the first comparison and gives 0, so it cannot reach the matrices or uniforms.
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Column-major, as GL takes it, with the translation in m[12] to m[14]. The quaternion is x, y, z,
// w and must have unit length, or the gun is scaled and skewed. A quarter turn about y gives m[2]
// = -1 and m[8] = 1, so the model's +z points along +x.
void model_matrix(const float p[3], const float q[4], float m[16])
{
    float x = q[0], y = q[1], z = q[2], w = q[3];
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y + z * w);
    m[2] = 2 * (x * z - y * w);
    m[3] = 0;
    m[4] = 2 * (x * y - z * w);
    m[5] = 1 - 2 * (x * x + z * z);
    m[6] = 2 * (y * z + x * w);
    m[7] = 0;
    m[8] = 2 * (x * z + y * w);
    m[9] = 2 * (y * z - x * w);
    m[10] = 1 - 2 * (x * x + y * y);
    m[11] = 0;
    m[12] = p[0];
    m[13] = p[1];
    m[14] = p[2];
    m[15] = 1;
}

}  // namespace

// Replaces whatever model was loaded; after a failure none is, and drawing does nothing.
bool qgun_init(const char* path)
{
    qgun_shutdown();
    // The reason goes on its own line before the failure line. Only a regular
    // file is opened: a pipe would hold up the start. A file that cannot be
    // opened, for whatever reason, is a missing model.
    const bool regular = plat_file_size(path) >= 0;
    errno = 0;
    FILE* f = regular ? plat_fopen(path, "rb") : nullptr;
    // Kept at once, since the calls below may change errno before the message is built.
    const int err = errno;
    if (!f) {
        const std::string why = !plat_file_exists(path) ? "there is no such file"
                                : !regular             ? "not a file"
                                                       : std::string("cannot be opened (") + plat_reason(err) + ")";
        std::fprintf(stderr, "[GUN] %s: %s\n", path, why.c_str());
        std::fprintf(stderr, "[GUN] missing model: %s\n", path);
        return false;
    }
    std::string why;
    std::vector<uint8_t> bytes;
    qgun_mesh mesh{};
    const char* gl_why = nullptr;
    const bool read = read_file(f, &bytes);
    std::fclose(f);
    // The steps short-circuit: bytes that were not fully read are not parsed, and the GL work
    // below starts only after a good parse. An empty reason at the end of the chain means success.
    const bool parsed = read && qgun_parse(bytes.data(), bytes.size(), &mesh, &why);
    if (!read)
        why = "cannot be read";
    else if (!parsed && why.empty())
        why = "no gun model";
    else if (parsed && !build_gl(mesh, &gl_why))
        why = gl_why;
    if (!why.empty()) {
        // Frees whatever build_gl managed to create and zeroes S.program, so qgun_loaded answers
        // false.
        qgun_shutdown();
        std::fprintf(stderr, "[GUN] %s: %s\n", path, why.c_str());
        std::fprintf(stderr, "[GUN] model initialization failed\n");
        return false;
    }
    std::fprintf(stderr, "[GUN] %s loaded: %u vertices, %u triangles; %s\n", path,
                 static_cast<uint32_t>(mesh.vertices.size()), static_cast<uint32_t>(mesh.indices.size() / 3),
                 mesh.articulated ? "animated slide and trigger" : "textured mesh with recoil");
    return true;
}

bool qgun_loaded() { return S.program != 0; }

// Rotates the stored point by the gun's orientation and adds its position. With no model loaded
// the stored point is zero and the result is the position itself.
void qgun_muzzle(float out[3], const float position[3], const float orientation[4])
{
    float r[3];
    qhost_quat_rotate(orientation, S.muzzle, r);
    for (int i = 0; i < 3; ++i)
        out[i] = position[i] + r[i];
}

// Draws over everything already in the target, because it clears depth first. Only the active
// texture unit and unit 0's texture are restored: blending, culling, scissor and depth test are
// left off, and the program and vertex array stay bound.
void qgun_draw(const float view[16], const float projection[16], const float position[3],
               const float orientation[4], float recoil, float trigger)
{
    if (!S.program)
        return;
    float r = clamp01(recoil), t = clamp01(trigger);
    float pos[3] = {position[0], position[1], position[2]};
    float rot[4] = {orientation[0], orientation[1], orientation[2], orientation[3]};
    // A model without moving parts has every vertex in part 0, so the shader moves nothing. The
    // whole gun kicks instead, up to 0.014 back along its own z.
    if (!S.articulated) {
        const float back[3] = {0.0f, 0.0f, 0.014f * r};
        float moved[3];
        qhost_quat_rotate(orientation, back, moved);
        for (int i = 0; i < 3; ++i)
            pos[i] += moved[i];
        // A quaternion holds half the angle, so full recoil turns the gun by 0.09 radians, about 5
        // degrees. Multiplying on the right makes it turn about the gun's own x axis, which raises
        // a barrel pointing along -z.
        const float lift[4] = {std::sin(0.045f * r), 0.0f, 0.0f, std::cos(0.045f * r)};
        qhost_quat_mul(orientation, lift, rot);
    }
    float model[16];
    model_matrix(pos, rot, model);

    GLint unit = 0, bound = 0;
    // The unit is read before it is changed, and the texture after switching, because each unit
    // has its own binding.
    g_gl.GetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_CULL_FACE);
    // Scissor off and depth writes on must come before the clear, which obeys both; otherwise old
    // depth could remain and hide parts of the gun.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_gl.Enable(GL_DEPTH_TEST);
    X.DepthFunc(GL_LEQUAL);
    X.DepthMask(GL_TRUE);
    X.ClearDepth(1.0);
    g_gl.Clear(GL_DEPTH_BUFFER_BIT);

    g_gl.UseProgram(S.program);
    g_gl.UniformMatrix4fv(S.u_view, 1, GL_FALSE, view);
    g_gl.UniformMatrix4fv(S.u_projection, 1, GL_FALSE, projection);
    g_gl.UniformMatrix4fv(S.u_model, 1, GL_FALSE, model);
    g_gl.Uniform1i(S.u_albedo, 0);
    g_gl.Uniform1f(S.u_recoil, r);
    g_gl.Uniform1f(S.u_trigger, t);
    g_gl.BindTexture(GL_TEXTURE_2D, S.texture);
    g_gl.BindVertexArray(S.vao);
    // The null pointer is an offset of 0 into the element buffer that the vertex array recorded.
    X.DrawElements(GL_TRIANGLES, static_cast<GLsizei>(S.index_count), GL_UNSIGNED_INT, nullptr);

    g_gl.Disable(GL_DEPTH_TEST);
    g_gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    g_gl.ActiveTexture(static_cast<GLenum>(unit));
}

// Can be called at any point, even before GL is loaded: without its entry points nothing was
// created. It also serves to clean up a half-built model.
void qgun_shutdown()
{
    if (g_gl.DeleteProgram) {
        if (S.program)
            g_gl.DeleteProgram(S.program);
        if (S.vao)
            g_gl.DeleteVertexArrays(1, &S.vao);
        if (S.vbo)
            g_gl.DeleteBuffers(1, &S.vbo);
        if (S.ibo)
            g_gl.DeleteBuffers(1, &S.ibo);
        if (S.texture)
            g_gl.DeleteTextures(1, &S.texture);
    }
    // Clears the names so a second call deletes nothing, and makes qgun_loaded false.
    S = gun_state{};
}
