// The fixed-function drawing layer over an OpenGL 4.3 core context: state
// kept as plain values, every draw recorded as vertices plus a command, and
// replayed at a flush through one shader program.
#pragma once
#include "render/gl/qgl_api.h"

#include <cstdint>

struct qgl_vertex {
    float pos[4];   // w > 0.5: 3D metres; else a flat board pixel
    float color[4];
    float uv[4];    // s, t, atlas layer, q
};
static_assert(sizeof(qgl_vertex) == 48);

struct qgl_command {
    uint32_t texture;
    uint32_t mode;
    uint32_t blend_src, blend_dst;
    uint8_t textured;  // 0 none, 1 unit-0 2D texture, 2 atlas layer
    uint8_t alpha_test, fog, alpha_replace, blend, filter;
    uint8_t color_mask[4];
    float rgb_scale;
    float threshold;
    float fog_color[3];
    uint32_t first, count;
};

// Returns nonzero when both the scene and the post program linked. The GL
// table must be filled and a context current.
int qgl_init();
void qgl_shutdown();
// Counts qgl_init calls. Each one is a new context (or a context after
// qgl_shutdown): names of GL objects made before it are no longer valid.
uint32_t qgl_generation();

void qgl_target(int eye, uint32_t framebuffer);
void qgl_eye(const float view[16], const float proj[16]);
void qgl_flat_camera(float centre_x, float centre_y, float focal);
void qgl_set_texture_filter(int on);
void qgl_atlas_texture(uint32_t texture, int index, int dimension, int pages);
void qgl_flush();
void qgl_pointer(const float from[3], const float to[3]);

// Colour-lookup pass around one view's drawing; table is 768 bytes (red,
// green, blue tables) or null.
void qgl_scene_begin(const uint8_t* table, int width, int height);
void eng_post_lut(const uint8_t* table, int width, int height);

// The layer's log line on standard error, "[QFVR] ..." plus a newline.
#if defined(__GNUC__)
#define QGL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QGL_PRINTF(f, a)
#endif
int __android_log_print(int priority, const char* tag, const char* format, ...) QGL_PRINTF(3, 4);

// Fixed-function entry points.
void qglEnable(GLenum cap);
void qglDisable(GLenum cap);
void qglActiveTexture(GLenum unit);
void qglBindTexture(GLenum target, GLuint name);
void qglBlendFunc(GLenum src, GLenum dst);
void qglColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a);
void qglAlphaFunc(GLenum func, float ref);
void qglTexEnvi(GLenum target, GLenum pname, GLint param);
void qglTexEnvf(GLenum target, GLenum pname, float value);
void qglTexEnvfv(GLenum target, GLenum pname, const float* values);
void qglVertexPointer(GLint size, GLenum type, GLsizei stride, const void* pointer);
void qglColorPointer(GLint size, GLenum type, GLsizei stride, const void* pointer);
void qglTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* pointer);
void qglDrawArrays(GLenum mode, GLint first, GLsizei count);
void qglBegin(GLenum mode);
void qglEnd();
void qglColor4f(float r, float g, float b, float a);
void qglTexCoord2f(float s, float t);
void qglVertex2f(float x, float y);
void qglVertex4f(float x, float y, float z, float w);
void qglClear(GLbitfield mask);
void qglTexParameteri(GLenum target, GLenum pname, GLint param);
void qglTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width,
                   GLsizei height, GLint border, GLenum format, GLenum type,
                   const void* pixels);
void qglTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width,
                      GLsizei height, GLenum format, GLenum type, const void* pixels);
void qglDeleteTextures(GLsizei n, const GLuint* names);
void qglMatrixMode(GLenum mode);
void qglLoadIdentity();
void qglOrtho(double l, double r, double b, double t, double n, double f);
void qglScissor(GLint x, GLint y, GLsizei w, GLsizei h);
void qglEnableClientState(GLenum array);
void qglDisableClientState(GLenum array);

// What is recorded and not yet flushed, for tests and diagnostics.
struct qgl_recording {
    const qgl_command* commands;
    uint32_t command_count;
    const qgl_vertex* vertices;
    uint32_t vertex_count;
};
qgl_recording qgl_recorded();

// The tracked fixed-function state, for tests.
struct qgl_state_view {
    uint8_t texture_on[2];
    uint8_t alpha_on, blend_on, alpha_replace;
    uint32_t blend_src, blend_dst;
    uint8_t color_mask[4];
    float alpha_ref, rgb_scale;
    float fog_color[3];
    uint32_t bindings[2];
    int active;
    float flat_camera[4];
    int target_eye;
    int scene_active;
    uint32_t atlas_ids[28];
    int atlas_pages;
    int atlas_unavailable;
};
qgl_state_view qgl_state();
