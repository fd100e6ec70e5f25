/*
 * Looks up each OpenGL function by name into a local table and copies that to g_gl only once every
 * lookup has succeeded.
 */
#include "render/gl/qgl_api.h"

#include <cstdio>
#include <cstring>

qgl_api g_gl;

bool qgl_api_load(qgl_proc_lookup lookup)
{
    qgl_api table{};
    if (!lookup) {
        std::fprintf(stderr, "[QGL] no GL proc-address lookup\n");
        g_gl = qgl_api{};
        return false;
    }
// For the row Enable this asks for "glEnable" and stores it in table.Enable; the first null
// returns from the whole function.
#define QGL_API_LOAD(type, name)                                              \
    table.name = reinterpret_cast<type>(lookup("gl" #name));                  \
    if (!table.name) {                                                        \
        std::fprintf(stderr, "[QGL] missing GL entry point gl%s\n", #name);    \
        g_gl = qgl_api{};                                                     \
        return false;                                                         \
    }
    QGL_API_FUNCS(QGL_API_LOAD)
#undef QGL_API_LOAD
    g_gl = table;
    return true;
}
