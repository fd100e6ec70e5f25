// Drawing without a window and without an X display: SDL's off-screen video
// driver gives a hidden GL window, the renderer's GL table is filled from its
// context, and a drawn framebuffer is written as a PPM, top row first; where
// the off-screen driver is refused, SDL's default one is taken, and only a
// driver of OpenGL 4.3 gives a context. Each failing step names itself in its
// "[GL]" line. SDL's video and the GL driver read their settings once per
// process, and every case sets them: each runs in a fresh process.
#include "render/eng_dump.h"
#include "render/gl/qgl_api.h"
#include "tests/render/file_fixture.h"
#include "tests/render/fresh_process.h"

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

// The current context's version as major * 10 + minor, and whether it is a
// core one.
int gl_version(bool* core)
{
    GLint major = 0, minor = 0, profile = 0;
    g_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    g_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    g_gl.GetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    *core = (profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
    return major * 10 + minor;
}

TEST(Headless, OpensWithoutADisplayAndWritesTheDrawnFrameTopRowFirst)
{
    in_fresh_process([] {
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
        SDL_Window* const window = SDL_GL_GetCurrentWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
        EXPECT_STREQ(SDL_GetWindowTitle(window), "engine");

        // The context is a 4.3 core one with the table filled, on a framebuffer
        // with alpha (the off-screen driver's surface has a single buffer).
        bool core = false;
        EXPECT_GE(gl_version(&core), 43);
        EXPECT_TRUE(core);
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
    });
}

TEST(Headless, ContextAttributesAreACompatibilityTwoOne)
{
    in_fresh_process([] {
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
    });
}

// A machine whose SDL has no working off-screen driver: the second start,
// on SDL's default driver (here X11), opens the hidden window and its
// context. SDL's video start is the module's stand-in, which refuses the
// off-screen driver and notes what each start was asked for.
std::vector<std::string> starts;

int refuse_offscreen(Uint32 flags)
{
    const char* hint = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const char* env = std::getenv("SDL_VIDEODRIVER");
    starts.push_back(std::string(hint ? hint : "(none)") + "/" + (env ? env : "(none)"));
    if (hint && std::string(hint) == "offscreen")
        return SDL_SetError("no off-screen driver here");
    return SDL_InitSubSystem(flags);
}

TEST(Headless, TakesTheDefaultDriverWhenTheOffScreenOneIsRefused)
{
    if (!std::getenv("DISPLAY")) {
        if (std::getenv("CI"))
            FAIL() << "no DISPLAY in CI: the X server was not started";
        GTEST_SKIP() << "no DISPLAY: SDL's default driver needs an X server";
    }
    in_fresh_process([] {
        unsetenv("SDL_VIDEODRIVER");
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        eng_gl_video_init = refuse_offscreen;
        testing::internal::CaptureStderr();
        const bool ok = eng_gl_open_headless(5, 4);
        const std::string log = testing::internal::GetCapturedStderr();
        eng_gl_video_init = SDL_InitSubSystem;
        ASSERT_TRUE(ok) << log;
        EXPECT_EQ(starts, (std::vector<std::string>{"offscreen/offscreen", "/"}));
        EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
        EXPECT_EQ(log, "[GL] headless: " + std::string(gl_text(GL_RENDERER)) + "\n");
        // On X11 a window that is not hidden is mapped on the screen.
        SDL_Window* const window = SDL_GL_GetCurrentWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
        EXPECT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN);
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        EXPECT_EQ(w, 5);
        EXPECT_EQ(h, 4);
        bool core = false;
        EXPECT_GE(gl_version(&core), 43);
        EXPECT_TRUE(core);
        SDL_Quit();
    });
}

// The context asked for is OpenGL 4.3 core: a driver that offers 4.2 at most
// is refused, one that offers 4.3 exactly is taken.
struct version_case {
    const char* name;
    const char* offered;
    bool opens;
};

void PrintTo(const version_case& c, std::ostream* os) { *os << c.name; }

class HeadlessVersion : public testing::TestWithParam<version_case> {};

TEST_P(HeadlessVersion, OpensOnADriverOfOpenGl43)
{
    in_fresh_process([&] {
        const version_case& c = GetParam();
        no_display();
        setenv("MESA_GL_VERSION_OVERRIDE", c.offered, 1);
        testing::internal::CaptureStderr();
        const bool ok = eng_gl_open_headless(4, 4);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.opens) << log;
        if (c.opens) {
            bool core = false;
            EXPECT_EQ(gl_version(&core), 43);
            EXPECT_TRUE(core);
        } else {
            EXPECT_EQ(log, "[GL] no context: OpenGL 4.3\n");
        }
        SDL_Quit();
    });
}

INSTANTIATE_TEST_SUITE_P(Drivers, HeadlessVersion,
                         testing::Values(version_case{"gl42", "4.2", false}, version_case{"gl43", "4.3", true}),
                         [](const testing::TestParamInfo<version_case>& i) { return std::string(i.param.name); });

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
    in_fresh_process([&] {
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
    });
}

INSTANTIATE_TEST_SUITE_P(Steps, HeadlessFailure,
                         testing::Values(failure_case{"video", "hint", "nosuchdriver", "[GL] no video: ", true},
                                         failure_case{"window", "SDL_VIDEO_EGL_DRIVER", "/nonexistent/libEGL.so.1",
                                                      "[GL] no window: ", true},
                                         failure_case{"context", "MESA_GL_VERSION_OVERRIDE", "3.3",
                                                      "[GL] no context: OpenGL 4.3", false}),
                         [](const testing::TestParamInfo<failure_case>& i) { return std::string(i.param.name); });

}
