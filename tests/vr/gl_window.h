// A hidden SDL window with a GL 4.3 core context and the GL layer's table
// loaded, for tests that draw; skipped without an X server outside CI.
#pragma once
#include "render/gl/qgl_api.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

// A fixture that overrides SetUp has to check IsSkipped and HasFatalFailure after calling this
// one, because the skip and assert macros return from this function alone.
class GLWindowTest : public testing::Test {
protected:
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;

    static void* lookup(const char* name) { return SDL_GL_GetProcAddress(name); }

    void SetUp() override
    {
        if (!std::getenv("DISPLAY")) {
            if (std::getenv("CI"))
                FAIL() << "no DISPLAY in CI: the X server was not started";
            GTEST_SKIP() << "no DISPLAY: GL tests need an X server";
        }
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // SDL applies these attributes when it creates the window and context, so they must be set
        // first.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(window);
        ASSERT_NE(context, nullptr) << SDL_GetError();
        ASSERT_TRUE(qgl_api_load(lookup));
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped halfway, hence the null checks. The
        // context goes before its window.
        if (context)
            SDL_GL_DeleteContext(context);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
        // Empties the table, so no pointer from the deleted context stays behind.
        g_gl = qgl_api{};
    }
};
