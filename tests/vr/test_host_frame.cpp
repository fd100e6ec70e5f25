// The frame loop against the test runtime's virtual display clock: game
// frames per display second at each rate, catch-up, resync after a stall,
// frozen states, session state changes, refresh-rate requests, captures,
// profiling lines and failed frame calls.
#include "tests/vr/host_fixture.h"

#include <SDL.h>

#include <cmath>
#include <fstream>
#include <map>

namespace {

struct ppm {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};
// Width and height stay 0 when the file is missing or is no 8-bit P6, so a caller has to check the
// size before it indexes rgb.
ppm read_ppm(const char* name)
{
    ppm p;
    std::ifstream f(name, std::ios::binary);
    std::string magic;
    int maxv = 0;
    f >> magic >> p.w >> p.h >> maxv;
    f.get();
    if (magic != "P6" || maxv != 255)
        return ppm{};
    p.rgb.resize(static_cast<size_t>(p.w) * p.h * 3);
    f.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    return p;
}

}  // namespace

// Measures against the runtime's virtual display time, not wall time, at three rates above the
// game's 59.906 Hz and one below. update_frames holds the display frame at which a game frame was
// released, so the distance between its ends gives the time that passed.
TEST_F(HostTest, GameFramesPerDisplaySecondAtEachRate)
{
    for (float hz : {72.0f, 90.0f, 120.0f, 45.0f}) {
        SCOPED_TRACE(hz);
        std::string script = "extensions opengl; display " + std::to_string(hz);
        ASSERT_TRUE(open(script.c_str()));
        update_frames.clear();
        ASSERT_EQ(run_games(120), 1);
        // Display time from the first release to the last, in game periods.
        double period = 1e9 / hz;
        double span = (update_frames.back() - update_frames.front()) * period;
        // A run of n releases encloses n - 1 intervals. At 90 Hz, 120 releases spread over about
        // 179 display frames give 119 / (179 / 90) = 59.8 Hz, well inside the 2 % band.
        double rate = (update_frames.size() - 1) / (span / 1e9);
        EXPECT_NEAR(rate, 59.906, 59.906 * 0.02);
        std::map<uint32_t, uint32_t> per_frame;
        for (uint32_t f : update_frames)
            ++per_frame[f];
        uint32_t most = 0;
        for (auto& [f, n] : per_frame)
            most = std::max(most, n);
        // Faster displays release at most one game frame per display frame;
        // a slower one catches up with extra frames between display frames.
        if (hz > 60.0f) {
            EXPECT_EQ(most, 1u);
        } else {
            // At 45 Hz there are 59.906 / 45 = 1.33 game frames due per display frame, so some
            // display frames get one and others two.
            EXPECT_EQ(most, 2u);
        }
        EXPECT_EQ(xr.violations(), 0u) << trace();
        hx40_host_close();
    }
}

// The runtime stalls at display frame 100. If the host worked off the game frames that fell due
// meanwhile, some display frame after the stall would hold more than one; it is expected to drop
// them and take up its beat again.
TEST_F(HostTest, StallResynchronisesInsteadOfBursting)
{
    ASSERT_TRUE(open("extensions opengl; display 90; @100 stall 300"));
    ASSERT_EQ(run_games(150), 1);
    std::map<uint32_t, uint32_t> per_frame;
    for (uint32_t f : update_frames)
        ++per_frame[f];
    for (auto& [f, n] : per_frame)
        EXPECT_EQ(n, 1u) << "display frame " << f;
    // Frames go on right after the stall.
    EXPECT_TRUE(per_frame.count(100) || per_frame.count(101));
}

TEST_F(HostTest, FrozenWhileNotFocusedOrUntracked)
{
    struct row {
        const char* script;
        uint32_t from, to;  // display frames without a game frame
    };
    // The second row ends one frame earlier: tracking is back in frame 120 itself, while a session
    // state event is acted on in the frame after.
    const row rows[] = {
        {"extensions opengl; @60 visible; @120 focused", 60, 120},
        {"extensions opengl; @60 untracked; @120 tracked", 60, 119},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        vrfake_reset();
        ASSERT_TRUE(open(r.script));
        update_frames.clear();
        // Runs on until 30 display frames past the frozen stretch, so that the resumption is
        // covered too. The empty check comes first because back() needs an element.
        while (update_frames.empty() || update_frames.back() < r.to + 30)
            ASSERT_EQ(run_games(1), 1);
        for (uint32_t f : update_frames)
            // The state change is seen after the frame that brought it.
            EXPECT_TRUE(f <= r.from || f > r.to) << "game frame at display frame " << f;
        // Leaves one frame of slack at the edge: 120 - 60 - 1 = 59 neutral inputs for the first
        // row, 119 - 60 - 1 = 58 for the second.
        EXPECT_GE(vrfake_n().neutral, r.to - r.from - 1);
        hx40_host_close();
    }
    EXPECT_GE(xr.empty(), 0u);
}

TEST_F(HostTest, UntrackedFramesSubmitNoLayer)
{
    ASSERT_TRUE(open("extensions opengl; @30 untracked; @60 tracked"));
    while (update_frames.empty() || update_frames.back() < 80)
        ASSERT_EQ(run_games(1), 1);
    // From 30 to 60 are 30 untracked frames; one either way is allowed for the edges.
    EXPECT_GE(xr.empty(), 29u);
    EXPECT_LE(xr.empty(), 31u);
}

TEST_F(HostTest, UnfocusMutesAndFocusRestores)
{
    ASSERT_TRUE(open("extensions opengl; @40 visible; @80 focused"));
    while (update_frames.empty() || update_frames.back() < 90)
        ASSERT_EQ(run_games(1), 1);
    EXPECT_GE(vrfake_n().volume_zero, 1u);
    EXPECT_GE(vrfake_n().volume_full, 2u);  // first focus, then regained
}

TEST_F(HostTest, SessionEndsAndQuits)
{
    struct row {
        const char* script;
        const char* trace_line;  // expected in the runtime's trace, or null
    };
    const row rows[] = {
        {"extensions opengl; @50 stopping", "xrEndSession"},
        {"extensions opengl; @50 loss_pending", nullptr},
        {"extensions opengl; @50 instance_loss", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        ASSERT_TRUE(open(r.script));
        int result = 1;
        // The bound of 200 turns a host that ignores the event into a failed check rather than an
        // endless test. The event comes at frame 50, and the count of frames may reach 52 at most.
        for (int k = 0; k < 200 && result; ++k)
            result = hx40_host_frame();
        EXPECT_EQ(result, 0);
        EXPECT_LE(xr.frames(), 52u);
        if (r.trace_line) {
            EXPECT_NE(trace().find(r.trace_line), std::string::npos);
        }
        hx40_host_close();
        EXPECT_EQ(xr.live(), 0);
    }
}

TEST_F(HostTest, EventsRecentreAndLogAndUnknownOnesAreIgnored)
{
    testing::internal::CaptureStderr();
    ASSERT_TRUE(open("extensions opengl perf; @20 refspace; @21 perf; @22 lost"));
    uint32_t recentres_before = 0;
    while (update_frames.empty() || update_frames.back() < 30) {
        // Overwritten until display frame 20, so it keeps the count from just before the
        // reference-space event. That event then has to add exactly one: 1 before, 2 at the end.
        if (xr.frames() < 20)
            recentres_before = vrfake_count("cover_reset");
        ASSERT_EQ(run_games(1), 1);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(recentres_before, 1u);  // the first tracked frame
    EXPECT_EQ(vrfake_count("cover_reset"), 2u);
    EXPECT_NE(log.find("[XR] performance domain 2 subdomain 3 level 25\n"), std::string::npos) << log;
    EXPECT_TRUE(in_order(log, {"[XR] session state 1\n", "[XR] session state 2\n", "[XR] session state 3\n",
                               "[XR] session state 4\n", "[XR] session state 5\n"}));
    EXPECT_TRUE(in_order(trace(), {"xrPerfSettingsSetPerformanceLevelEXT domain=1 level=50",
                                   "xrPerfSettingsSetPerformanceLevelEXT domain=2 level=50"}));
}

// The display starts at 30 Hz and the runtime answers the wish for 120 Hz differently per row.
// Under retain the request is accepted but the rate stays, so the first request is followed by a
// new series numbered 1 to 3, after which the host gives up: 1 + 3 = 4 calls. Under accept the
// changed rate confirms the first call and no other follows.
TEST_F(HostTest, RefreshRateRequestsByPolicy)
{
    struct row {
        const char* script;
        std::vector<std::string> lines;
        uint32_t requests;
    };
    const row rows[] = {
        {"display 30; rates 30 72 90 120; policy retain",
         {"[XR] display request 120 Hz attempt 1: accepted (not yet confirmed)\n",
          "[XR] display requested 120 Hz, current 30 Hz\n", "[XR] display verified 30 Hz; requested 120 Hz\n",
          "[XR] display request 120 Hz attempt 1: accepted", "[XR] display request 120 Hz attempt 2: accepted",
          "[XR] display request 120 Hz attempt 3: accepted", "[XR] display verified 30 Hz; requested 120 Hz\n",
          "[XR] runtime retained its display rate; no further requests this focus session\n"},
         4},
        {"display 30; rates 30 72 90 120; policy accept",
         {"[XR] display request 120 Hz attempt 1: accepted (not yet confirmed)\n",
          "[XR] display requested 120 Hz, current 120 Hz\n", "[XR] display changed 30 -> 120 Hz\n",
          "[XR] display verified 120 Hz; requested 120 Hz\n"},
         1},
        {"display 30; rates 30 72 90 120; policy reject",
         {"[XR] result: XR_ERROR_DISPLAY_REFRESH_RATE_UNSUPPORTED_FB\n", "[XR] display request 120 Hz attempt 1: rejected\n"},
         4},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(open(r.script));
        // Ten seconds of display time at the starting 30 Hz, 2.5 s at 120 Hz.
        while (xr.frames() < 300)
            ASSERT_EQ(run_games(1), 1);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(in_order(log, r.lines));
        size_t n = 0;
        for (size_t at = trace().find("xrRequestDisplayRefreshRateFB"); at != std::string::npos;
             at = trace().find("xrRequestDisplayRefreshRateFB", at + 1))
            ++n;
        EXPECT_EQ(n, r.requests);
        hx40_host_close();
    }
}

TEST_F(HostTest, CaptureRequestWritesBothEyesAsShown)
{
    ASSERT_TRUE(open("extensions opengl; capture on"));
    ASSERT_EQ(run_games(3), 1);
    // The request is the bare existence of the file, so an empty one is enough. The host removes
    // it, which keeps one request to one capture.
    std::fclose(std::fopen("capture.request", "w"));
    ASSERT_EQ(run_games(1), 1);
    EXPECT_FALSE(std::filesystem::exists("capture.request"));
    for (int eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE(eye);
        char name[16];
        std::snprintf(name, sizeof name, "eye-%d.ppm", eye);
        ppm p = read_ppm(name);
        ASSERT_EQ(p.w, 320);
        ASSERT_EQ(p.h, 336);
        uint32_t w = 0, h = 0;
        const uint8_t* img = xr.image(eye, &w, &h);
        ASSERT_NE(img, nullptr);
        ASSERT_EQ(w, 320u);
        // The file's top row is the image's last row; raw arcade values: the
        // clear colour's bytes, no sRGB encoding on the way.
        const float* c = vrfake_cfg().clear[eye];
        for (int y : {0, 100, 335})
            for (int x : {0, 160, 319}) {
                const uint8_t* f = &p.rgb[(static_cast<size_t>(y) * 320 + x) * 3];
                // The runtime's image has 4 bytes a pixel and the file 3, and the row order is
                // turned round: file row 0 is compared with image row 335, row 100 with 235, row
                // 335 with 0.
                const uint8_t* g = &img[(static_cast<size_t>(335 - y) * 320 + x) * 4];
                EXPECT_EQ(f[0], g[0]);
                EXPECT_EQ(f[1], g[1]);
                EXPECT_EQ(f[2], g[2]);
                EXPECT_NEAR(f[0], c[0] * 255, 1.0);
                EXPECT_NEAR(f[2], c[2] * 255, 1.0);
            }
    }
}

TEST_F(HostTest, ProfilingLinesAfterTwoHundredFortyCountingFrames)
{
    testing::internal::CaptureStderr();
    ASSERT_TRUE(open("extensions opengl"));
    // 250 display frames hold one full block of 240 and not a second, which would need 480. At 90
    // Hz the period in the report is 1000 / 90 = 11.11 ms.
    while (xr.frames() < 250)
        ASSERT_EQ(run_games(1), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in_order(log, {"[XRPERF] render wall mean ", " over-budget ", "/240 period 11.11 ms\n",
                               "[XRPERF] runtime frame cadence 90.00 Hz (display rate is logged separately)\n",
                               "[XRSTAGE] input "}));
    // The first mark of this kind and the last render line are at the same place in the log, so
    // there was one report.
    EXPECT_EQ(log.find("[XRPERF]"), log.rfind("[XRPERF] render")) << "once per 240 frames";
}

TEST_F(HostTest, FailedFrameCallsEndTheStep)
{
    struct row {
        const char* script;
        const char* line;
        bool empty_frame;  // the frame still ended with no layer
    };
    // In the first three rows the frame call itself fails, so no empty frame is asked for. When an
    // image call fails between begin and end, the begun frame still has to be ended, here without
    // a layer. In the bad_index row the runtime hands out index 3 of 3 images, where 0 to 2 are
    // valid.
    const row rows[] = {
        {"fail xrWaitFrame 20", "[XR] xrWaitFrame(session,&wi,&frame): XR_ERROR_RUNTIME_FAILURE\n", false},
        {"fail xrBeginFrame 20", "[XR] xrBeginFrame(session,&bi): XR_ERROR_RUNTIME_FAILURE\n", false},
        {"fail xrEndFrame 20", "[XR] xrEndFrame(session,&end): XR_ERROR_RUNTIME_FAILURE\n", false},
        {"fail xrAcquireSwapchainImage 21",
         "[XR] xrAcquireSwapchainImage(eye->chain,&acq,&index): XR_ERROR_RUNTIME_FAILURE\n", true},
        {"fail xrWaitSwapchainImage 21", "[XR] xrWaitSwapchainImage(eye->chain,&wait): XR_ERROR_RUNTIME_FAILURE\n",
         true},
        {"fail xrReleaseSwapchainImage 21",
         "[XR] xrReleaseSwapchainImage(eye->chain,&rel): XR_ERROR_RUNTIME_FAILURE\n", true},
        {"bad_index", "[XR] xrAcquireSwapchainImage(eye->chain,&acq,&index): image 3 of 3\n", true},
        // A failed locate is not fatal: the frame is untracked.
        {"fail xrLocateViews 20; @40 exit", "[XR] xrLocateViews(session,&li,&vs,2,&n,views): XR_ERROR_RUNTIME_FAILURE\n",
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        testing::internal::CaptureStderr();
        std::string script = std::string("extensions opengl; ") + r.script;
        ASSERT_TRUE(open(script.c_str()));
        int result = 1;
        for (int k = 0; k < 60 && result; ++k)
            result = hx40_host_frame();
        std::string log = testing::internal::GetCapturedStderr();
        bool locate = std::string(r.script).find("xrLocateViews") != std::string::npos;
        // A failed xrLocateViews costs the frame its tracking and not the session, so the host is
        // still running after 60 steps; the other rows must stop.
        EXPECT_EQ(result, locate ? 1 : 0);
        EXPECT_NE(log.find(r.line), std::string::npos) << log;
        if (r.empty_frame) {
            EXPECT_GE(xr.empty(), 1u);
        }
        EXPECT_EQ(xr.violations(), 0u) << trace();
        hx40_host_close();
        EXPECT_EQ(xr.live(), 0);
    }
}

TEST_F(HostTest, EscapePausesTheHeadsetGameWithTheMenuShown)
{
    ASSERT_TRUE(open("extensions opengl"));
    ASSERT_EQ(run_games(10), 1);
    // Static, so that the lambda below can use it without a capture.
    static uint32_t resume_at;
    resume_at = vrfake_n().samples + 30;
    // The way back out of the pause: hx40_host_frame does not return while paused, so the closing
    // Escape has to be pushed from inside the step, 30 samples on.
    vrfake_cfg().on_sample = [](uint32_t n) {
        if (n == resume_at) {
            SDL_Event e{};
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = SDLK_ESCAPE;
            SDL_PushEvent(&e);
        }
    };
    uint32_t frames = xr.frames();
    uint32_t neutral = vrfake_n().neutral;
    uint32_t volume = vrfake_n().volume_zero + vrfake_n().volume_full;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&e);
    ASSERT_EQ(hx40_host_frame(), 1);
    // Frozen for the paused display frames, then exactly one game frame.
    EXPECT_GE(xr.frames() - frames, 30u);
    EXPECT_LE(xr.frames() - frames, 32u);
    EXPECT_GE(vrfake_n().neutral - neutral, 29u);
    // Two menu draws for a paused frame, one per eye: 29 frames give 58.
    EXPECT_GE(vrfake_count("ui_draw"), 2u * 29);
    EXPECT_EQ(vrfake_n().volume_zero + vrfake_n().volume_full, volume);  // Escape leaves the volume
    EXPECT_FALSE(g_qhost.paused);
    vrfake_cfg().on_sample = nullptr;
}
