// A counting stand-in for OpenGL behind the renderer's function table: it
// hands out names, tracks the few bindings the layer reads back, and records
// draws, uploads and uniform writes so tests can count them exactly.
#pragma once
#include "render/gl/qgl_api.h"

#include <cstdint>
#include <string>
#include <vector>

struct fake_gl_draw {
    GLenum mode;
    GLint first;
    GLsizei count;
    GLuint program;
    GLuint texture0;  // 2D texture bound on unit 0 at the draw
    GLuint framebuffer;
};

struct fake_gl_upload {
    GLenum target;
    GLuint texture;   // bound on the active unit
    GLint x, y, z;
    GLsizei w, h;
    GLint row_length;
    bool has_pixels;
};

struct fake_gl_uniform {
    std::string name;
    int kind;         // 1 int, 2 float, 3 vec3, 4 vec4, 16 matrix
    float v[4];
};

struct fake_gl {
    // Settings a test may change before the code under test runs.
    bool compile_ok = true;
    bool link_ok = true;
    GLenum storage3d_error = GL_NO_ERROR;  // reported once after TexStorage3D
    GLenum fb_status = GL_FRAMEBUFFER_COMPLETE;
    GLint max_texture_size = 16384;

    // What happened.
    std::vector<fake_gl_draw> draws;
    std::vector<fake_gl_upload> uploads;  // TexImage2D / TexSubImage2D / TexSubImage3D
    std::vector<fake_gl_uniform> uniforms;
    std::vector<std::string> calls;       // every state call by name, in order
    uint32_t buffer_uploads = 0;
    uint32_t texture_binds = 0;
    uint32_t sampler_binds = 0;
    uint32_t blits = 0;
    uint32_t clears = 0;
    uint32_t storage3d = 0;
    int live_textures = 0;

    // Tracked GL state.
    GLuint next_name = 1;
    GLenum pending_error = GL_NO_ERROR;
    int active_unit = 0;
    GLuint bound_tex[4] = {};
    GLuint samplers[4] = {};
    GLuint program = 0;
    GLuint draw_fb = 0, read_fb = 0;
    GLint unpack_row_length = 0;
    GLint viewport[4] = {0, 0, 640, 480};
    std::vector<std::string> uniform_names;

    uint32_t count_calls(const char* name) const;
    uint32_t count_uploads(GLenum target) const;
};

// Installs the double into g_gl, fresh; returns it.
fake_gl& fake_gl_install();
fake_gl& fake_gl_get();
