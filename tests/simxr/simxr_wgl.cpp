// The test runtime's GL context on Windows: the Win32 graphics binding over WGL.
#include "tests/simxr/simxr_gl.h"

const char* const simxr_gl_binding_name = "win32";

const void* simxr_gl_current() { return wglGetCurrentContext(); }

void* simxr_gl_proc(const char* name) { return reinterpret_cast<void*>(wglGetProcAddress(name)); }

const char* simxr_gl_binding_fault(const void* next)
{
    const auto* b = static_cast<const XrGraphicsBindingOpenGLWin32KHR*>(next);
    if (!b || b->type != XR_TYPE_GRAPHICS_BINDING_OPENGL_WIN32_KHR)
        return "no Win32 graphics binding";
    if (b->hGLRC != wglGetCurrentContext() || b->hDC != wglGetCurrentDC() || !b->hDC)
        return "binding context is not current";
    return nullptr;
}
