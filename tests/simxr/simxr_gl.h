// The test runtime's view of the application's GL context, one file per OS:
// simxr_glx.cpp (Xlib binding) and simxr_wgl.cpp (Win32 binding).
#pragma once
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <unknwn.h>
#define XR_USE_PLATFORM_WIN32
#else
#include <X11/Xlib.h>
#include <GL/glx.h>
#define XR_USE_PLATFORM_XLIB
#endif
#define XR_USE_GRAPHICS_API_OPENGL
#include <GL/gl.h>
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

// The context current on the calling thread, or null.
const void* simxr_gl_current();
// A GL entry point beyond 1.1, looked up in the current context.
void* simxr_gl_proc(const char* name);
// The session's graphics binding: null when it is this OS's OpenGL binding
// naming the current context, else what is wrong with it.
const char* simxr_gl_binding_fault(const void* next);
// The binding's name in the trace ("xlib", "win32").
extern const char* const simxr_gl_binding_name;
