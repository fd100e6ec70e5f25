// Reading a frame dump back into the board state, and the window-less
// framebuffer capture.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads dir/<region>_f<frame>.bin; fewer than len bytes is a failure.
bool slurp(const char* dir, const char* region, uint32_t frame, uint8_t* buf, size_t len);
// Writes the current framebuffer (width x height, RGB) as a PPM, top row first.
// False when the buffer, a write or the close fails.
bool eng_gl_write_ppm(const char* path, int width, int height);
