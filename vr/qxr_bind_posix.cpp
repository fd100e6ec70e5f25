// The OpenGL graphics binding on X11: the display, drawable and GLX context
// of the window's current context, and the frame-buffer configuration it was
// made with.
#ifndef _WIN32
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <X11/Xlib.h>
#include <GL/glx.h>
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "vr/qxr.h"
#include "vr/qhost_state.h"

#include <cstdio>

// Describes the calling thread's current GLX context in one static record and hands out its
// address, so the pointer outlives the call but the next call overwrites what it points to.
static XrGraphicsBindingOpenGLXlibKHR binding;

const void* qxr_graphics_binding()
{
    // Clears handles left by an earlier call, so a field not set below reads as zero.
    binding = xr_struct<XrGraphicsBindingOpenGLXlibKHR>(XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR);
    Display* display = glXGetCurrentDisplay();
    GLXContext context = glXGetCurrentContext();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !context) {
        std::fprintf(stderr, "[XR] no current GLX context for the session\n");
        return nullptr;
    }
    int id = 0;
    glXQueryContext(display, context, GLX_FBCONFIG_ID, &id);
    // With an ID in the list GLX ignores other attributes, so at most the context's own
    // configuration matches.
    const int wanted[] = {GLX_FBCONFIG_ID, id, None};
    int n = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &n);
    if (configs && n > 0) {
        binding.glxFBConfig = configs[0];
        XVisualInfo* vi = glXGetVisualFromFBConfig(display, configs[0]);
        if (vi) {
            binding.visualid = static_cast<uint32_t>(vi->visualid);
            XFree(vi);
        }
    }
    // Frees just the returned array; the configuration handle copied from it stays usable.
    if (configs)
        XFree(configs);
    binding.xDisplay = display;
    binding.glxDrawable = drawable;
    binding.glxContext = context;
    return &binding;
}
#endif
