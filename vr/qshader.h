// Shaders written as GLSL ES 3.00, compiled under the desktop core profile.
#pragma once
#include "render/gl/qgl_api.h"

#include <cstddef>

// Compiles the source with its first line exchanged for "#version 430 core";
// on failure deletes the shader, copies the driver's log into log and
// returns 0.
GLuint qshader_compile(GLenum type, const char* source, char* log, size_t log_size);
