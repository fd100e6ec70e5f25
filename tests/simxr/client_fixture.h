// A client of the test runtime through the system's loader: a hidden window
// with a GL context, and the instance and session calls every client test
// makes first.
#pragma once
#include "tests/simxr/simxr.h"

// Before X11's headers, whose macros clash with the test framework's names.
#include <gtest/gtest.h>

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <X11/Xlib.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <SDL.h>
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// Inline variables, so the test files that include this header share one copy. They are null until
// SetUp has looked them up in the runtime library.
inline simxr_configure_fn configure;
inline simxr_trace_fn trace;
inline simxr_live_fn live;
inline simxr_image_fn image;

// The braces zero the whole structure, including its next pointer, so a caller sets just the
// fields it needs.
template <class T>
T xr_struct(XrStructureType t)
{
    T v{};
    v.type = t;
    return v;
}

// SetUp stops once a GL context is current. A test then calls create_instance, requirements and
// create_session in that order, as the runtime refuses a session before the requirements call.
class SimxrClient : public testing::Test {
protected:
    // Handles of the derived test, released before the session.
    virtual void teardown_more() {}
    // Null until created, so TearDown can release whatever a SetUp that stopped halfway has made.
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    XrInstance instance = XR_NULL_HANDLE;
    XrSession session = XR_NULL_HANDLE;
    XrSystemId system = XR_NULL_SYSTEM_ID;

    void SetUp() override
    {
        if (!std::getenv("DISPLAY")) {
            if (std::getenv("CI"))
                FAIL() << "no DISPLAY in CI: the X server was not started";
            GTEST_SKIP() << "no DISPLAY";
        }
        // The loader must take the runtime library configured below: another
        // one named by the caller would answer in its place, unconfigured.
        setenv("XR_RUNTIME_JSON", SIMXR_MANIFEST, 1);
        // The final 0 keeps a value the caller has already set, unlike the 1 above.
        setenv("SDL_VIDEODRIVER", "x11", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        // A library that is already loaded is not loaded a second time, so when the loader opens
        // the same file it meets the state configured through these pointers.
        void* lib = dlopen(QF_SIMXR_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        configure = reinterpret_cast<simxr_configure_fn>(dlsym(lib, "simxr_configure"));
        trace = reinterpret_cast<simxr_trace_fn>(dlsym(lib, "simxr_trace"));
        live = reinterpret_cast<simxr_live_fn>(dlsym(lib, "simxr_live"));
        image = reinterpret_cast<simxr_image_fn>(dlsym(lib, "simxr_image"));
        ASSERT_TRUE(configure && trace && live && image);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // SDL reads these attributes when it creates the window and context, so they come first.
        // Version 4.3 lies within the runtime's default range of 4.0 to 4.6.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        window = SDL_CreateWindow("simxr", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        // Creating the context also makes it current, which is how create_session finds it.
        gl = SDL_GL_CreateContext(window);
        ASSERT_NE(gl, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        // Children go before their parents: the test's handles, session, instance, context,
        // window.
        teardown_more();
        if (session)
            xrDestroySession(session);
        if (instance)
            xrDestroyInstance(instance);
        if (gl)
            SDL_GL_DeleteContext(gl);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }

    // Also asks for the system id that requirements and create_session pass on. The result is the
    // first failure, or that of xrGetSystem.
    XrResult create_instance(std::vector<const char*> ext, XrVersion api = XR_MAKE_VERSION(1, 0, 34))
    {
        auto ci = xr_struct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
        std::snprintf(ci.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "%s", "selftest");
        ci.applicationInfo.apiVersion = api;
        ci.enabledExtensionCount = static_cast<uint32_t>(ext.size());
        ci.enabledExtensionNames = ext.data();
        XrResult r = xrCreateInstance(&ci, &instance);
        if (r < 0)
            return r;
        auto si = xr_struct<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
        si.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
        return xrGetSystem(instance, &si, &system);
    }

    XrResult requirements()
    {
        // An extension function is reached through the instance. The pointer stays null if the
        // instance was created without the OpenGL extension, and the call then reports it as
        // unsupported.
        PFN_xrGetOpenGLGraphicsRequirementsKHR fn = nullptr;
        xrGetInstanceProcAddr(instance, "xrGetOpenGLGraphicsRequirementsKHR", (PFN_xrVoidFunction*)&fn);
        auto req = xr_struct<XrGraphicsRequirementsOpenGLKHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR);
        return fn ? fn(instance, system, &req) : XR_ERROR_FUNCTION_UNSUPPORTED;
    }

    XrResult create_session()
    {
        auto b = xr_struct<XrGraphicsBindingOpenGLXlibKHR>(XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR);
        // Binds whatever display, drawable and context are current on the calling thread, so
        // SetUp's context must still be current here.
        b.xDisplay = glXGetCurrentDisplay();
        b.glxDrawable = glXGetCurrentDrawable();
        b.glxContext = glXGetCurrentContext();
        auto sc = xr_struct<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
        sc.next = &b;
        sc.systemId = system;
        return xrCreateSession(instance, &sc, &session);
    }
};
