// The test OpenXR runtime's own interface for tests in the same process:
// dlopen the runtime library by its absolute path (the loader's later dlopen
// gets the same handle) and look these up with dlsym, or link it directly.
#pragma once
#include <cstdint>

extern "C" {
// Resets the runtime (configuration, clock, trace, counters, handles it still
// counts) and applies the script text; 0 on a script error, with a message.
int simxr_configure(const char* text);
// Every traced call, one line each, in call order.
const char* simxr_trace();
// Handles created and not yet destroyed.
int32_t simxr_live();
// Count of xrWaitFrame calls.
uint32_t simxr_frames();
// Frames ended with a projection layer, and with none.
uint32_t simxr_frames_shown();
uint32_t simxr_frames_empty();
// RGBA of the image last released on the view's swapchain (capture on).
const uint8_t* simxr_image(int32_t view, uint32_t* w, uint32_t* h);
float simxr_display_rate();
// Call-order or parameter violations seen (each is also in the trace).
uint32_t simxr_violations();
}

using simxr_configure_fn = int (*)(const char*);
using simxr_trace_fn = const char* (*)();
using simxr_live_fn = int32_t (*)();
using simxr_count_fn = uint32_t (*)();
using simxr_image_fn = const uint8_t* (*)(int32_t, uint32_t*, uint32_t*);
using simxr_rate_fn = float (*)();
