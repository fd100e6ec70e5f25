// The desktop window under X11: a real GL picture captured on request, the
// keys of the window, quit, a minimised window and lost focus through the
// window-sampling seam, and the letterboxed aim of a wide window.
#include "tests/vr/host_fixture.h"
#include "vr/qui.h"

#include <SDL.h>

#include <chrono>
#include <fstream>
#include <iterator>

namespace {

qdesk_input window{1280, 960, 1280, 960, 640, 480, false, false, false, true};
// Counted up before it is compared, so the first sample is number 1 and a zero in either counter
// below matches nothing. Setting it back to 0 restarts the numbering for another step within one
// test.
uint32_t samples;
uint32_t minimised_samples;  // the first samples report a zero-sized window
uint32_t escape_at;          // sample number at which an Escape is pushed

// Puts the press on SDL's own queue and returns; the host reacts when it next polls events inside
// hx40_host_frame. A setting read between the push and the step is therefore still the old one.
void push_key(SDL_Keycode key, uint8_t repeat = 0)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
}

// Stands in for the window query behind g_qdesk_sampler. Because a step can sample several times
// before it returns, this is where a test acts in the middle of a step: an Escape pushed here
// waits in the queue for the host's next poll.
qdesk_input sampled()
{
    ++samples;
    if (samples == escape_at)
        push_key(SDLK_ESCAPE);
    qdesk_input in = window;
    if (samples <= minimised_samples)
        in.dw = in.dh = 0;
    return in;
}

class DesktopTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // A skip or a fatal failure in the base only leaves the base's own SetUp, so it has to be
        // looked for here before the host is opened.
        if (IsSkipped() || HasFatalFailure())
            return;
        setenv("QFVR_DESKTOP", "1", 1);
        window = qdesk_input{1280, 960, 1280, 960, 640, 480, false, false, false, true};
        samples = minimised_samples = escape_at = 0;
        ASSERT_TRUE(open(""));
    }
    void TearDown() override
    {
        // Sampler and environment belong to the whole process; left as they are, they would carry
        // over into the tests that follow.
        g_qdesk_sampler = qdesk_sample_window;
        unsetenv("QFVR_CAPTURE_FRAME");
        unsetenv("QFVR_DESKTOP");
        HostTest::TearDown();
    }
};

}  // namespace

TEST_F(DesktopTest, CaptureFrameWritesTheWindowPicture)
{
    // The number counts steps: with 2 the first hx40_host_frame leaves no file and the second
    // writes eye-0.ppm. It is set after SetUp has opened the host, so it has to take effect
    // without a new open.
    setenv("QFVR_CAPTURE_FRAME", "2", 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(hx40_host_frame(), 1);
    EXPECT_FALSE(std::filesystem::exists("eye-0.ppm"));
    ASSERT_EQ(hx40_host_frame(), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[XR] captured eye-0.ppm\n"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists("capture.request"));
    std::ifstream f("eye-0.ppm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    f >> magic >> w >> h >> maxv;
    // Eats the single whitespace byte that ends a P6 header; without it the pixels would be read
    // one byte out of step.
    f.get();
    ASSERT_EQ(magic, "P6");
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(SDL_GL_GetCurrentWindow(), &dw, &dh);
    EXPECT_EQ(w, dw);
    EXPECT_EQ(h, dh);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    f.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    ASSERT_TRUE(f.good());
    // The picture is what the compositor drew into the window: its clear colour.
    const float* c = vrfake_cfg().clear[0];
    // First, middle and last pixel. Dividing by 3 and multiplying again rounds the middle down to
    // a red byte: 9 bytes give 9 / 2 = 4, 4 / 3 = 1, 1 * 3 = 3, the start of the second pixel.
    for (size_t at : {size_t{0}, rgb.size() / 2 / 3 * 3, rgb.size() - 3}) {
        EXPECT_NEAR(rgb[at], c[0] * 255, 1.0);
        EXPECT_NEAR(rgb[at + 1], c[1] * 255, 1.0);
        EXPECT_NEAR(rgb[at + 2], c[2] * 255, 1.0);
    }
    EXPECT_EQ(trace(), "");  // no OpenXR at all
}

// Sends one key per row, into the running game or the open menu, and compares the calls the test
// doubles recorded. H, Up, Page Up and Tab come again with another menu state or page to show
// where they do nothing. Page Up expects 45 and Page Down 35, so a change must not carry over:
// both start from 40.
TEST_F(DesktopTest, KeysOfTheWindow)
{
    struct row {
        SDL_Keycode key;
        bool paused;         // the menu is open when the key comes
        int32_t page;
        const char* event;   // expected double call, or null for none
    };
    const row rows[] = {
        {SDLK_c, false, 0, "coins"},
        {SDLK_h, false, 0, nullptr},
        {SDLK_h, true, 0, "change_weapon_hand"},
        {SDLK_UP, true, 0, "vertical +1"},
        {SDLK_DOWN, true, 0, "vertical -1"},
        {SDLK_UP, true, 1, nullptr},
        {SDLK_UP, false, 0, nullptr},
        {SDLK_LEFT, true, 1, "horizontal -1"},
        {SDLK_RIGHT, true, 0, "horizontal +1"},
        {SDLK_HOME, true, 1, "reset_page_setting"},
        {SDLK_PAGEUP, true, 0, "view_distance 45"},
        {SDLK_PAGEDOWN, true, 0, "view_distance 35"},
        {SDLK_PAGEUP, true, 1, nullptr},
        {SDLK_TAB, true, 0, "clear_sticks"},
        {SDLK_TAB, false, 0, nullptr},
    };
    g_qdesk_sampler = sampled;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << SDL_GetKeyName(r.key) << " paused " << r.paused << " page " << r.page);
        vrfake_reset();
        options_page = r.page;
        samples = 0;
        if (r.paused) {
            // Queued ahead of the row's key, so the menu is already open when that key is handled.
            // The step does not return while the menu stays open, hence the second Escape from
            // sampled().
            push_key(SDLK_ESCAPE);
            escape_at = 2;  // closes the menu again inside the step
        } else {
            escape_at = 0;
        }
        push_key(r.key);
        ASSERT_EQ(hx40_host_frame(), 1);
        EXPECT_FALSE(g_qhost.paused);
        if (r.event) {
            EXPECT_EQ(vrfake_count(r.event), 1u);
        } else {
            // A key without effect leaves nothing but menu drawing in the record: one other call
            // would make the list longer than its ui_draw count.
            EXPECT_EQ(vrfake_events().size(), vrfake_count("ui_draw")) << testing::PrintToString(vrfake_events());
        }
        if (r.key == SDLK_TAB) {
            EXPECT_EQ(options_page, r.paused ? 1 - r.page : r.page);
        }
    }
    options_page = 0;
}

TEST_F(DesktopTest, OptionKeysSaveAndLog)
{
    g_qdesk_sampler = sampled;
    uint8_t laser = options.laser_enabled;
    push_key(SDLK_l);
    push_key(SDLK_l, 1);  // an auto-repeat is no press
    ASSERT_EQ(hx40_host_frame(), 1);
    // Had the repeat counted, the two events would have flipped the setting twice, back to where
    // it began.
    EXPECT_EQ(options.laser_enabled, laser ? 0 : 1);
    EXPECT_TRUE(std::filesystem::exists("quest-options.cfg"));

    testing::internal::CaptureStderr();
    options.world_scale = 150;
    samples = 0;
    escape_at = 2;
    push_key(SDLK_ESCAPE);
    push_key(SDLK_f);
    push_key(SDLK_END);
    uint8_t filter = options.texture_filtering;
    ASSERT_EQ(hx40_host_frame(), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(options.texture_filtering, filter ? 0 : 1);
    EXPECT_EQ(options.world_scale, 100);
    EXPECT_TRUE(in_order(log, {filter ? "[OPTIONS] texture filtering OFF; saved 1\n"
                                      : "[OPTIONS] texture filtering ON; saved 1\n",
                               "[OPTIONS] world size 100%; saved 1\n"}));
}

TEST_F(DesktopTest, EscapeFreezesTheGameUntilClosed)
{
    g_qdesk_sampler = sampled;
    escape_at = 4;
    push_key(SDLK_ESCAPE);
    uint32_t draws = vrfake_n().draws;
    // One call spans the whole pause. Samples 1 to 3 pass with the menu open, sample 4 queues the
    // Escape while its own frame is still drawn with the menu, and the next poll resumes the game:
    // 4 menu draws plus 1 make 5.
    ASSERT_EQ(hx40_host_frame(), 1);
    // Four window frames with the menu (the Escape that closes it comes
    // during the fourth) and one more before the game goes on.
    EXPECT_EQ(vrfake_n().draws - draws, 5u);
    EXPECT_EQ(vrfake_count("ui_draw"), 4u);
    EXPECT_GE(vrfake_n().neutral, 1u);
}

// A save of the board's files that failed shows on the menu's line as a
// failed save of the options does.
TEST_F(DesktopTest, TheMenuLineShowsAFailedSaveOfTheBoardsFiles)
{
    g_qdesk_sampler = sampled;
    static uint8_t board_failed;
    desc.save_failed = &board_failed;
    // The closing 0 shows that the failure is read afresh and does not stick once a save has
    // worked. options_saved is held at 1 throughout, so a ui_saved of 0 has to come from the
    // board's flag.
    for (uint8_t failed : {0, 1, 0}) {
        board_failed = failed;
        options_saved = 1;
        samples = 0;
        escape_at = 3;
        push_key(SDLK_ESCAPE);
        const uint32_t draws = vrfake_count("ui_draw");
        ASSERT_EQ(hx40_host_frame(), 1);
        ASSERT_GT(vrfake_count("ui_draw"), draws);
        EXPECT_EQ(vrfake_n().ui_saved, failed ? 0 : 1) << int(failed);
    }
    desc.save_failed = nullptr;
}

// An options file the player marked read-only is not written by a change:
// the log and the menu's line say so.
TEST_F(DesktopTest, AReadOnlyOptionsFileIsSaidInTheLogAndOnTheMenuLine)
{
    g_qdesk_sampler = sampled;
    std::ofstream("quest-options.cfg") << "texture_filtering=1\n";
    std::filesystem::permissions("quest-options.cfg", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::others_read);
    // Fixes the starting value, so that F turns the filter off and the log line can be compared
    // word for word.
    options.texture_filtering = 1;
    testing::internal::CaptureStderr();
    samples = 0;
    escape_at = 3;
    push_key(SDLK_ESCAPE);
    push_key(SDLK_f);
    const uint32_t draws = vrfake_count("ui_draw");
    ASSERT_EQ(hx40_host_frame(), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(in_order(log, {"[OPTIONS] quest-options.cfg cannot be saved: it is read-only\n",
                               "[OPTIONS] texture filtering OFF; saved 0\n"}));
    ASSERT_GT(vrfake_count("ui_draw"), draws);
    EXPECT_EQ(vrfake_n().ui_saved, qui_saved_read_only);
    std::ifstream f("quest-options.cfg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "texture_filtering=1\n");
}

TEST_F(DesktopTest, QuitEndsTheStep)
{
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    EXPECT_EQ(hx40_host_frame(), 0);
}

TEST_F(DesktopTest, MinimisedWindowPollsWithoutDrawing)
{
    g_qdesk_sampler = sampled;
    minimised_samples = 3;
    uint32_t draws = vrfake_n().draws;
    auto t0 = std::chrono::steady_clock::now();
    // Samples 1 to 3 report no size and lead to waiting, not drawing; the fourth has its size back
    // and gives the single draw. The 60 ms is a lower bound for the three waits together, 20 ms
    // apiece on average.
    ASSERT_EQ(hx40_host_frame(), 1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(vrfake_n().draws - draws, 1u);
    EXPECT_GE(ms, 60);
}

TEST_F(DesktopTest, MouseAndFocusDriveTriggerPedalAndAim)
{
    g_qdesk_sampler = sampled;
    struct row {
        bool left, right, space, focused;
        int32_t mx, my;
        float trigger, pedal;
        bool aim;
    };
    // Right button and space both press the pedal. Losing focus takes trigger and pedal to 0 even
    // though the button or key is still reported as held, while the aim stays valid.
    const row rows[] = {
        {true, false, false, true, 640, 480, 1, 0, true},
        {true, false, false, false, 640, 480, 0, 0, true},  // focus lost: no buttons
        {false, true, false, true, 10, 10, 0, 1, true},
        {false, false, true, true, 10, 10, 0, 1, true},
        {false, false, true, false, 10, 10, 0, 0, true},
    };
    for (const auto& r : rows) {
        window.left = r.left;
        window.right = r.right;
        window.space = r.space;
        window.focused = r.focused;
        window.mx = r.mx;
        window.my = r.my;
        ASSERT_EQ(hx40_host_frame(), 1);
        EXPECT_EQ(g_qhost_aim.trigger, r.trigger);
        EXPECT_EQ(g_qhost_aim.pedal, r.pedal);
        EXPECT_EQ(g_qhost_aim.aim_valid, r.aim);
        EXPECT_FALSE(g_qhost_aim.gun_tracked);
    }
    // A wide window letterboxes the picture: the bars are off-screen.
    window = qdesk_input{1920, 1080, 1920, 1080, 239, 540, false, false, false, true};
    ASSERT_EQ(hx40_host_frame(), 1);
    EXPECT_FALSE(g_qhost_aim.aim_valid);
    // A 4:3 picture 1080 high is 1440 wide, which leaves (1920 - 1440) / 2 = 240 columns of bar on
    // either side. Column 239 is thus the last of the left bar and 240 the first of the picture,
    // where nx is 0.
    window.mx = 240;
    ASSERT_EQ(hx40_host_frame(), 1);
    EXPECT_TRUE(g_qhost_aim.aim_valid);
    EXPECT_FLOAT_EQ(g_qhost_aim.nx, 0.0f);
}

TEST_F(DesktopTest, PacedToTheGameRateWithoutFast)
{
    unsetenv("QFVR_FAST");
    g_qdesk_sampler = sampled;
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 30; ++k)
        ASSERT_EQ(hx40_host_frame(), 1);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // 30 frames at 59.906 Hz take half a second; never much faster.
    EXPECT_GE(s, 29 / 59.906);
}
