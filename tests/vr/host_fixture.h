// Opens the host against the test OpenXR runtime in a fresh working folder:
// the runtime library is opened first so the test can configure it and read
// its trace; the loader's own open later gets the same library.
#pragma once
#include "board/hx40_host_desc.h"
#include "tests/simxr/simxr.h"
#include "tests/vr/fakes.h"
#include "vr/hx40_host.h"
#include "vr/qhost_state.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

struct simxr_api {
    simxr_configure_fn configure;
    simxr_trace_fn trace;
    simxr_live_fn live;
    simxr_count_fn frames, shown, empty, violations;
    simxr_image_fn image;
    simxr_rate_fn rate;
};

class HostTest : public testing::Test {
protected:
    simxr_api xr{};
    hx40_host_desc desc{};
    std::filesystem::path dir;
    std::filesystem::path previous;
    static inline std::vector<uint32_t> update_frames;  // simxr frame at each game frame

    void SetUp() override
    {
        if (!std::getenv("DISPLAY")) {
            if (std::getenv("CI"))
                FAIL() << "no DISPLAY in CI: the X server was not started";
            GTEST_SKIP() << "no DISPLAY: window tests need an X server";
        }
        // The runtime is always the one this fixture configures below, also
        // after a case named another. The X11 path of SDL (GLX is what the
        // Xlib binding needs) and the software rasteriser, unless the caller
        // chose others.
        setenv("XR_RUNTIME_JSON", QF_SIMXR_MANIFEST, 1);
        setenv("SDL_VIDEODRIVER", "x11", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        void* lib = dlopen(QF_SIMXR_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        xr.configure = reinterpret_cast<simxr_configure_fn>(dlsym(lib, "simxr_configure"));
        xr.trace = reinterpret_cast<simxr_trace_fn>(dlsym(lib, "simxr_trace"));
        xr.live = reinterpret_cast<simxr_live_fn>(dlsym(lib, "simxr_live"));
        xr.frames = reinterpret_cast<simxr_count_fn>(dlsym(lib, "simxr_frames"));
        xr.shown = reinterpret_cast<simxr_count_fn>(dlsym(lib, "simxr_frames_shown"));
        xr.empty = reinterpret_cast<simxr_count_fn>(dlsym(lib, "simxr_frames_empty"));
        xr.violations = reinterpret_cast<simxr_count_fn>(dlsym(lib, "simxr_violations"));
        xr.image = reinterpret_cast<simxr_image_fn>(dlsym(lib, "simxr_image"));
        xr.rate = reinterpret_cast<simxr_rate_fn>(dlsym(lib, "simxr_display_rate"));
        ASSERT_TRUE(xr.configure && xr.trace && xr.live && xr.frames && xr.image);
        previous = std::filesystem::current_path();
        char tmpl[] = "/tmp/qf-vr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::current_path(dir);
        vrfake_reset();
        update_frames.clear();
        desc.title = "Quellfire";
        desc.gain = 2.4;
        desc.update = [] { update_frames.push_back(0); };
        write_gun_model("models/varnok-gun.qfgun");
        unsetenv("QFVR_DESKTOP");
        setenv("QFVR_FAST", "1", 1);
    }

    void TearDown() override
    {
        hx40_host_close();
        if (!previous.empty())
            std::filesystem::current_path(previous);
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    // One-triangle articulated gun model, enough for the host to open.
    static void write_gun_model(const char* path)
    {
        std::filesystem::create_directories("models");
        std::vector<uint8_t> b;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        auto f32 = [&](float f) {
            uint32_t v;
            std::memcpy(&v, &f, 4);
            u32(v);
        };
        for (char c : std::string("QFGUN002"))
            b.push_back(static_cast<uint8_t>(c));
        u32(3);
        u32(3);
        for (float m : {0.0f, 0.0f, -0.2f})
            f32(m);
        const float tri[3][3] = {{0, 0, 0}, {0.05f, 0, 0}, {0, 0.05f, 0}};
        for (const auto& p : tri) {
            for (float v : {p[0], p[1], p[2], 0.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.0f})
                f32(v);
        }
        for (uint32_t i = 0; i < 3; ++i)
            u32(i);
        if (FILE* f = std::fopen(path, "wb")) {
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
        }
    }

    bool open(const char* script)
    {
        EXPECT_EQ(xr.configure(script), 1) << script;
        return hx40_host_open(&desc, 1, 0);
    }

    std::string trace() const { return xr.trace(); }

    // Runs host frames until n game frames were released or the step quits;
    // records the display frame of each release.
    int run_games(uint32_t n)
    {
        desc.update = nullptr;
        for (uint32_t k = 0; k < n; ++k) {
            int r = hx40_host_frame();
            if (!r)
                return 0;
            update_frames.push_back(xr.frames());
        }
        return 1;
    }
};

// Lines of text in order: each needle must appear after the previous one.
inline testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& needles)
{
    size_t at = 0;
    for (const auto& n : needles) {
        size_t p = text.find(n, at);
        if (p == std::string::npos)
            return testing::AssertionFailure() << "missing in order: \"" << n << "\" in\n" << text;
        at = p + n.size();
    }
    return testing::AssertionSuccess();
}
