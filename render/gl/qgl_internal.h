// State the scene layer and the colour-lookup pass share; only render/gl/
// includes this.
#pragma once
#include "render/gl/qgl.h"

struct qgl_eye_target {
    GLuint texture, framebuffer;
    int width, height;
};

struct qgl_shared {
    int target_eye = -1;
    GLuint target_framebuffer = 0;
    int scene_active = 0;
    GLuint bindings[2] = {0, 0};
    int active = 0;
    GLuint vao = 0;
    GLuint post_program = 0;
    GLint loc_screen_tex = -1, loc_lut = -1;
    GLuint post_tex = 0, lut_tex = 0;
};
extern qgl_shared g_qgl;

GLuint qgl_link_program(const char* vertex_text, const char* fragment_text);

// The colour-lookup pass's objects: made by qgl_init, released by qgl_shutdown.
int qgl_post_init();
void qgl_post_shutdown();
