/*
 * Hands the driver two strings, the desktop version line and the source after its first line
 * break, so no edited copy is built.
 */
#include "vr/qshader.h"

#include <cstring>

GLuint qshader_compile(GLenum type, const char* source, char* log, size_t log_size)
{
    const char* body = std::strchr(source, '\n');
    body = body ? body + 1 : source;
    const char* parts[2] = {"#version 430 core\n", body};
    GLuint shader = g_gl.CreateShader(type);
    if (!shader)
        return 0;
    g_gl.ShaderSource(shader, 2, parts, nullptr);
    g_gl.CompileShader(shader);
    GLint ok = GL_FALSE;
    g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
        return shader;
    if (log_size) {
        // Leaves an empty string if the driver writes no log.
        log[0] = 0;
        g_gl.GetShaderInfoLog(shader, static_cast<GLsizei>(log_size), nullptr, log);
        log[log_size - 1] = 0;
    }
    g_gl.DeleteShader(shader);
    return 0;
}
