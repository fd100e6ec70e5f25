/*
 * Creates a window's OpenGL context through SDL and loads the renderer's entry points from it, so
 * a caller gets a context ready for drawing or null.
 */
#include "board/eng_gl_win.h"

#include "render/gl/qgl_api.h"

namespace {

void* gl_lookup(const char* name) { return SDL_GL_GetProcAddress(name); }

}

SDL_GLContext eng_gl_create_win(SDL_Window* const* window, const char** error)
{
    SDL_GLContext context = nullptr;
    if (window && *window) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        context = SDL_GL_CreateContext(*window);
    }
    // The lookup needs a current context, so loading follows creation; a failed load deletes the
    // context.
    if (context && !qgl_api_load(gl_lookup)) {
        SDL_GL_DeleteContext(context);
        context = nullptr;
    }
    if (error) *error = context ? nullptr : "OpenGL 4.3";
    return context;
}
