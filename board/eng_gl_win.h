// The GL context of a window that the board core's own drawing paths make:
// a 4.3 core context with the renderer's GL entry points loaded from it.
#pragma once
#include <SDL.h>

// Makes the context on *window and makes it current. Null, with *error (when
// given) set to the version that could not be had, when the window is absent,
// the context cannot be made or an entry point is missing.
SDL_GLContext eng_gl_create_win(SDL_Window* const* window, const char** error);
