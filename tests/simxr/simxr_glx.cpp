// The test runtime's GL context on X11: the Xlib graphics binding over GLX.
#include "tests/simxr/simxr_gl.h"

// Asks GLX afresh on each call and stores nothing, so the context checks answer for the calling
// thread at that moment.
const char* const simxr_gl_binding_name = "xlib";

const void* simxr_gl_current() { return glXGetCurrentContext(); }

void* simxr_gl_proc(const char* name)
{
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

const char* simxr_gl_binding_fault(const void* next)
{
    const auto* b = static_cast<const XrGraphicsBindingOpenGLXlibKHR*>(next);
    if (!b || b->type != XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR)
        return "no Xlib graphics binding";
    // Only the context is compared with the current one; the display just has to be non-null.
    if (b->glxContext != glXGetCurrentContext() || !b->xDisplay)
        return "binding context is not current";
    return nullptr;
}
