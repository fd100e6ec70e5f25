// Drawing without a window and without an X display: SDL's off-screen video
// driver gives a hidden GL window, the renderer's GL table is filled from its
// context, and a drawn framebuffer is written as a PPM, top row first. Each
// failing step names itself in its "[GL]" line.
#include "render/eng_dump.h"
#include "render/gl/qgl_api.h"
#include "tests/render/file_fixture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// No X server or compositor to reach: the off-screen driver must do.
void no_display()
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    // Mesa's software rasteriser, as on a machine without a GPU.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
}

const char* gl_text(GLenum name)
{
    using get_string = const GLubyte*(APIENTRY*)(GLenum);
    const auto f = reinterpret_cast<get_string>(SDL_GL_GetProcAddress("glGetString"));
    const GLubyte* s = f ? f(name) : nullptr;
    return s ? reinterpret_cast<const char*>(s) : "";
}

TEST(Headless, OpensWithoutADisplayAndWritesTheDrawnFrameTopRowFirst)
{
    no_display();
    fx::scratch s;
    testing::internal::CaptureStderr();
    const bool ok = eng_gl_open_headless(3, 2);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << log;
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "offscreen");
    ASSERT_NE(std::getenv("SDL_VIDEODRIVER"), nullptr);
    EXPECT_STREQ(std::getenv("SDL_VIDEODRIVER"), "offscreen");
    const std::string renderer = gl_text(GL_RENDERER);
    EXPECT_FALSE(renderer.empty());
    EXPECT_EQ(log, "[GL] headless: " + renderer + "\n");

    // The context is a 4.3 core one with the table filled, on a framebuffer
    // with alpha (the off-screen driver's surface has a single buffer).
    GLint major = 0, minor = 0, profile = 0;
    g_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    g_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    g_gl.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_GE(major * 10 + minor, 43);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    int alpha = 0;
    EXPECT_EQ(SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &alpha), 0) << SDL_GetError();
    EXPECT_GE(alpha, 8);

    // Blue everywhere, the bottom row red, and the top row's right pixel green.
    g_gl.Viewport(0, 0, 3, 2);
    g_gl.ClearColor(0, 0, 1, 1);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(0, 0, 3, 1);
    g_gl.ClearColor(1, 0, 0, 1);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.Scissor(2, 1, 1, 1);
    g_gl.ClearColor(0, 1, 0, 1);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    g_gl.Disable(GL_SCISSOR_TEST);
    ASSERT_TRUE(eng_gl_write_ppm((s.path() + "/frame.ppm").c_str(), 3, 2));
    const std::string header = "P6\n3 2\n255\n";
    std::vector<uint8_t> want(header.begin(), header.end());
    for (uint8_t b : {0, 0, 255, 0, 0, 255, 0, 255, 0,   // top row
                      255, 0, 0, 255, 0, 0, 255, 0, 0})  // bottom row
        want.push_back(b);
    EXPECT_EQ(s.read("frame.ppm"), want);
    SDL_Quit();
}

TEST(Headless, ContextAttributesAreACompatibilityTwoOne)
{
    no_display();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_ResetAttributes();
    eng_gl_context_attributes();
    const struct {
        SDL_GLattr attr;
        int want;
    } cases[] = {{SDL_GL_CONTEXT_MAJOR_VERSION, 2},
                 {SDL_GL_CONTEXT_MINOR_VERSION, 1},
                 {SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY}};
    for (const auto& c : cases) {
        int v = -1;
        EXPECT_EQ(SDL_GL_GetAttribute(c.attr, &v), 0) << SDL_GetError();
        EXPECT_EQ(v, c.want) << int(c.attr);
    }
    SDL_Quit();
}

// Each failing step, brought about the way a machine would: no video driver
// that starts (the player's own driver choice wins over ours), no GL library
// for the window, a driver without OpenGL 4.3.
struct failure_case {
    const char* name;
    const char* variable;
    const char* value;
    const char* line;    // the line's start
    bool sdl_error;      // followed by SDL's error text, else by the line's rest
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class HeadlessFailure : public testing::TestWithParam<failure_case> {};

TEST_P(HeadlessFailure, NamesTheStepThatFailed)
{
    const failure_case& c = GetParam();
    no_display();
    if (std::string(c.variable) == "hint")
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, c.value, SDL_HINT_OVERRIDE);
    else
        setenv(c.variable, c.value, 1);
    testing::internal::CaptureStderr();
    const bool ok = eng_gl_open_headless(4, 4);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(log, std::string(c.line) + (c.sdl_error ? SDL_GetError() : "") + "\n");
    SDL_Quit();
}

INSTANTIATE_TEST_SUITE_P(Steps, HeadlessFailure,
                         testing::Values(failure_case{"video", "hint", "nosuchdriver", "[GL] no video: ", true},
                                         failure_case{"window", "SDL_VIDEO_EGL_DRIVER", "/nonexistent/libEGL.so.1",
                                                      "[GL] no window: ", true},
                                         failure_case{"context", "MESA_GL_VERSION_OVERRIDE", "3.3",
                                                      "[GL] no context: OpenGL 4.3", false}),
                         [](const testing::TestParamInfo<failure_case>& i) { return std::string(i.param.name); });

}
