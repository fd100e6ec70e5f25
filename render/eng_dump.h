// Reading a frame dump back into the board state, and drawing without a
// window: a hidden GL window and context, and the framebuffer capture.
#pragma once
#include <SDL.h>

#include <cstddef>
#include <cstdint>

// Reads dir/<region>_f<frame>.bin; fewer than len bytes is a failure.
bool slurp(const char* dir, const char* region, uint32_t frame, uint8_t* buf, size_t len);
// The GL attributes of a compatibility context: version 2.1, alpha size 8,
// double buffering. SDL's video must be running.
void eng_gl_context_attributes();
// Starts SDL's video on its off-screen driver (its default driver when that
// fails) and makes a hidden width x height GL window with a context on it;
// false, with one "[GL]" line, when any step fails.
bool eng_gl_open_headless(int width, int height);
// The start of SDL's video that eng_gl_open_headless makes: SDL_InitSubSystem,
// or a test's stand-in that refuses a driver.
extern decltype(&SDL_InitSubSystem) eng_gl_video_init;
// Writes the current framebuffer (width x height, RGB) as a PPM, top row first.
// False when the buffer, a write or the close fails.
bool eng_gl_write_ppm(const char* path, int width, int height);
