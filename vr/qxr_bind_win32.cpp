// The OpenGL graphics binding on Windows: the current device and GL context.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// The Win32 part of the OpenXR platform header names COM's IUnknown, which
// the lean Windows header leaves out.
#include <unknwn.h>
#define XR_USE_PLATFORM_WIN32
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "vr/qhost_state.h"

#include <cstdio>

static XrGraphicsBindingOpenGLWin32KHR binding;

const void* qxr_graphics_binding()
{
    binding = xr_struct<XrGraphicsBindingOpenGLWin32KHR>(XR_TYPE_GRAPHICS_BINDING_OPENGL_WIN32_KHR);
    binding.hDC = wglGetCurrentDC();
    binding.hGLRC = wglGetCurrentContext();
    if (!binding.hDC || !binding.hGLRC) {
        std::fprintf(stderr, "[XR] no current WGL context for the session\n");
        return nullptr;
    }
    return &binding;
}
#endif
