// OpenXR with the OpenGL graphics binding's types. The window-system types of
// the binding are only seen by the platform files (qxr_bind_*.cpp).
#pragma once
#ifndef XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_GRAPHICS_API_OPENGL
#endif
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

// A zeroed OpenXR record with its type field set.
template <class T>
T xr_struct(XrStructureType type)
{
    T v{};
    v.type = type;
    return v;
}
