// Opening and closing the host against the test runtime: the call order, the
// names and parameters it hands the runtime, its log lines, and a clean close
// after a failure at each step.
#include "tests/vr/host_fixture.h"

#include "board/platform/plat_posix.h"

#include <SDL.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

TEST_F(HostTest, OpenTracesTheSetUpInOrderAndClosesClean)
{
    testing::internal::CaptureStderr();
    ASSERT_TRUE(open(""));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(hx40_host_active());
    // Adjacent literals join, so the first two lines are one entry. The view configurations are
    // asked for twice, first with capacity 0 for the count and then with room for 2, and one
    // swapchain follows for each eye.
    EXPECT_TRUE(in_order(trace(), {
        "xrCreateInstance api=1.0.34 app=\"Quellfire VR\" 1 engine=\"Varnok40 Quest\" 1 layers=0 "
        "ext=XR_KHR_opengl_enable,XR_EXT_performance_settings,XR_FB_display_refresh_rate",
        "xrGetSystem hmd",
        "xrGetOpenGLGraphicsRequirementsKHR",
        "xrCreateSession xlib",
        "xrCreateReferenceSpace 2",
        "xrEnumerateViewConfigurationViews capacity=0",
        "xrEnumerateViewConfigurationViews capacity=2",
        "xrCreateSwapchain 320x336 format=0x8c43 usage=0x21 samples=1 faces=1 array=1 mips=1",
        "xrCreateSwapchain 320x336 format=0x8c43 usage=0x21 samples=1 faces=1 array=1 mips=1",
    }));
    EXPECT_TRUE(in_order(log, {
        "[VR SCALE] 12000 arcade units/metre; world size 100%; view distance 40 cm\n",
        "[OPTIONS] laser ON; cover GRIP; default hand RIGHT; trigger handoff enabled (left menu: options)\n",
        "[OPTIONS] gun angle +0 deg\n",
        "[XR] supported refresh rates: 72 80 90 120 Hz\n",
        "[XR] display preference 120 Hz; supported selection 120 Hz\n",
        "[XR] swapchain sRGB (raw arcade values); sRGB write control available\n",
        "[XR] Renderer initialized: 320x336 per eye; llvmpipe",
    }));
    // Session set-up order of the modules around it.
    EXPECT_TRUE(in_order(testing::PrintToString(vrfake_events()),
                         {"actions_init", "ui_init", "ui_resolution",
                          "gun_flash", "audio_gain", "audio_open"}));
    hx40_host_close();
    EXPECT_FALSE(hx40_host_active());
    EXPECT_EQ(xr.live(), 0);
    // Children go before their parents: both swapchains and the space, then the session they
    // belong to, then the instance.
    EXPECT_TRUE(in_order(trace(), {"xrDestroySwapchain", "xrDestroySwapchain", "xrDestroySpace",
                                   "xrDestroySession", "xrDestroyInstance"}));
    // Sound stops first; the action set goes last, after its spaces.
    EXPECT_TRUE(in_order(testing::PrintToString(vrfake_events()),
                         {"audio_close", "ui_shutdown", "actions_destroy_spaces",
                          "actions_destroy_set"}));
    hx40_host_close();  // a second close is harmless
    EXPECT_EQ(xr.live(), 0);
    ASSERT_TRUE(open(""));  // and the host opens again
    EXPECT_GT(xr.live(), 0);
}

TEST_F(HostTest, RefreshFilePreferenceAndFallbacks)
{
    struct row {
        const char* file;  // null: no file
        const char* script;
        const char* line;
    };
    // The runtime offers 72, 80, 90 and 120 Hz. A preference of 100 lies between two rates and
    // takes the lower, 90; 60 is below all four and takes the lowest, 72. Text that is no number
    // leaves the default of 120.
    const row rows[] = {
        {"100\n", "", "[XR] display preference 100 Hz; supported selection 90 Hz\n"},
        {"60", "", "[XR] display preference 60 Hz; supported selection 72 Hz\n"},
        {"abc", "", "[XR] display preference 120 Hz; supported selection 120 Hz\n"},
        {"90", "rates 72 90 120", "[XR] display preference 90 Hz; supported selection 90 Hz\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        if (FILE* f = std::fopen("refresh-rate.txt", "w")) {
            std::fputs(r.file, f);
            std::fclose(f);
        }
        testing::internal::CaptureStderr();
        EXPECT_TRUE(open(r.script));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(r.line), std::string::npos) << log;
        hx40_host_close();
    }
}

TEST_F(HostTest, VariantRuntimes)
{
    struct row {
        const char* script;
        std::vector<std::string> lines;  // expected in the log
        std::vector<std::string> absent;
        const char* trace_absent;
    };
    // Optional abilities may be missing without failing the open: no refresh-rate extension, a
    // list without rates or a failing query merely leaves out the line of supported rates. The
    // 2064x2208 row is brought to a height of 2160 with its proportions kept: 2064 * 2160 / 2208 =
    // 2019.1, which gives 2019.
    const row rows[] = {
        {"formats rgba8", {"[XR] swapchain RGBA8 (legacy fallback); sRGB write control available\n"}, {}, nullptr},
        {"extensions opengl",
         {"[XR] Renderer initialized: 320x336 per eye"},
         {"[XR] supported refresh rates"},
         "xrPerfSettings"},
        {"rates", {"[XR] Renderer initialized"}, {"[XR] supported refresh rates"}, nullptr},
        {"recommended 2064 2208; max 4096 4096", {"[XR] Renderer initialized: 2019x2160 per eye"}, {}, nullptr},
        {"fail xrEnumerateDisplayRefreshRatesFB", {"[XR] Renderer initialized"}, {"[XR] supported"}, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(open(r.script));
        std::string log = testing::internal::GetCapturedStderr();
        for (const auto& l : r.lines)
            EXPECT_NE(log.find(l), std::string::npos) << l << "\n" << log;
        for (const auto& l : r.absent)
            EXPECT_EQ(log.find(l), std::string::npos) << l;
        if (r.trace_absent) {
            EXPECT_EQ(trace().find(r.trace_absent), std::string::npos);
        }
        hx40_host_close();
        EXPECT_EQ(xr.live(), 0);
    }
}

// Tries the option from both sides. Preset 5 goes beyond the limits, and the open carries on with
// the default 320x336 instead of failing. Preset 1 under a limit of 4096 fits and gives 1280x1344,
// four times the default each way.
TEST_F(HostTest, PresetThatDoesNotFitKeepsTheDefaultSize)
{
    auto write_options = [](const char* text) {
        if (FILE* f = std::fopen("quest-options.cfg", "w")) {
            std::fputs(text, f);
            std::fclose(f);
        }
    };
    write_options("resolution=5\n");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(open(""));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[XR] resolution preset exceeds runtime/GPU limits; using default 320x336\n"),
              std::string::npos)
        << log;
    // The options file is read at the open, so the host is closed before the new file is written
    // and tried.
    hx40_host_close();
    write_options("resolution=1\n");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(open("max 4096 4096"));
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[XR] Renderer initialized: 1280x1344 per eye"), std::string::npos) << log;
}

// An options file that is not one is said once at the open, with its reason;
// one that is, or none at all, opens without a word about it.
namespace {

// Takes the place of readlink through g_plat_readlink and fails as the real call does, with -1 and
// errno, so that an unreadable link can be tested without depending on the rights of the user who
// runs the tests.
ssize_t readlink_denied(const char*, char*, size_t)
{
    errno = EACCES;
    return -1;
}
// Put together with strerror, the text fits whatever wording the C library gives EACCES. As a
// global it also outlives the table below, which keeps its c_str().
const std::string k_unread_link_line = std::string("[OPTIONS] quest-options.cfg was not read (it is a link whose "
                                                   "target cannot be read: ") +
                                       std::strerror(EACCES) + "): the settings are the defaults\n";

} // namespace

// Puts something different in place of quest-options.cfg for each row and counts how often the log
// names it. A thing that cannot be read must not stop the open: the defaults are used and one line
// says why.
TEST_F(HostTest, AnOptionsFileThatIsNotOneIsSaidAtTheOpen)
{
    struct row {
        const char* what;
        void (*make)();
        const char* line;  // null: no such line
    };
    const row rows[] = {
        {"a folder", [] { std::filesystem::create_directory("quest-options.cfg"); },
         "[OPTIONS] quest-options.cfg was not read (it is a folder): the settings are the defaults\n"},
        {"bytes that are not text",
         [] {
             if (FILE* f = std::fopen("quest-options.cfg", "wb")) {
                 // The literal is split because a hex escape takes in every hex digit that
                 // follows, and the E of ELF is one. The length is given as 10, 4 + 3 + 3 bytes,
                 // since the zeros would end a string early.
                 std::fwrite("\x7f" "ELF\x02\x01\x01\0\0\0", 1, 10, f);
                 std::fclose(f);
             }
         },
         "[OPTIONS] quest-options.cfg was not read (it is not text): the settings are the defaults\n"},
        {"settings", [] {
             if (FILE* f = std::fopen("quest-options.cfg", "w")) {
                 std::fputs("world_scale=150\n", f);
                 std::fclose(f);
             }
         }, nullptr},
        {"no file", [] {}, nullptr},
        // Said as the EEPROM file's are.
        {"a link that leads nowhere", [] { std::filesystem::create_symlink("gone/qo.cfg", "quest-options.cfg"); },
         "[OPTIONS] quest-options.cfg was not read (it is a link that leads to no file): the settings are the "
         "defaults\n"},
        {"a link in a loop", [] { std::filesystem::create_symlink("quest-options.cfg", "quest-options.cfg"); },
         "[OPTIONS] quest-options.cfg was not read (it is a link that leads to no file): the settings are the "
         "defaults\n"},
        {"a link whose target cannot be read",
         [] {
             std::filesystem::create_symlink("elsewhere.cfg", "quest-options.cfg");
             // The target is not created here either; the failing readlink is what sets this row
             // apart from the link that leads nowhere.
             g_plat_readlink = readlink_denied;
         },
         k_unread_link_line.c_str()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Fits whatever the last row left: remove_all deletes a folder or a file, takes a link
        // itself and not its target, and is content when nothing is there.
        std::filesystem::remove_all("quest-options.cfg");
        r.make();
        testing::internal::CaptureStderr();
        const bool opened = open("");
        const std::string log = testing::internal::GetCapturedStderr();
        // Put back before the assertion, which could otherwise leave the test with the failing
        // function still in place.
        g_plat_readlink = readlink;
        ASSERT_TRUE(opened);
        hx40_host_close();
        size_t said = 0;
        for (size_t at = log.find("quest-options.cfg"); at != std::string::npos;
             at = log.find("quest-options.cfg", at + 1))
            ++said;
        // Counting the file name, not the message, also catches a second line with other wording.
        // A good file and a missing one must both give 0.
        EXPECT_EQ(said, r.line ? 1u : 0u) << log;
        if (r.line) {
            EXPECT_TRUE(in_order(log, {r.line, "[VR SCALE] 12000 arcade units/metre; world size 100%; "
                                               "view distance 40 cm\n"}));
        }
    }
    std::filesystem::remove_all("quest-options.cfg");
}

// Makes one step of the open fail per row and expects the same ending from all: the step's own
// line, the common line once, an inactive host and no handle left. The further the open got, the
// more it has to undo.
TEST_F(HostTest, FailureAtEachStepEndsTheOpenCleanly)
{
    struct row {
        const char* script;
        const char* line;  // the step's own line before the common one
    };
    // A number after a call picks which use of it fails. xrCreateSwapchain 2 is the second eye's,
    // when the first eye's chain already exists and must be destroyed. xrEnumerateSwapchainImages
    // goes count, list, count, list, so 4 is the second eye's list. The two gl_range rows put the
    // allowed versions once above and once below that of the context.
    const row rows[] = {
        {"fail xrCreateInstance", "[XR] xrCreateInstance(&ic,&instance): "},
        {"fail xrGetSystem", "[XR] xrGetSystem(instance,&system_info,&system): XR_ERROR_RUNTIME_FAILURE\n"},
        {"fail xrGetOpenGLGraphicsRequirementsKHR", "[XR] requirements(instance,system,&req): XR_ERROR_RUNTIME_FAILURE\n"},
        {"gl_range 4.6 4.6", "[XR] OpenGL version outside runtime range\n"},
        {"gl_range 3.0 3.3", "[XR] OpenGL version outside runtime range\n"},
        {"fail xrCreateSession", "[XR] xrCreateSession(instance,&sc,&session): XR_ERROR_RUNTIME_FAILURE\n"},
        {"fail xrCreateReferenceSpace 1 -2",
         "[XR] xrCreateReferenceSpace(session,&rc,&local_space): XR_ERROR_RUNTIME_FAILURE\n"},
        {"fail xrEnumerateSwapchainFormats 1",
         "[XR] xrEnumerateSwapchainFormats(session,0,&format_count,((void*)0)): XR_ERROR_RUNTIME_FAILURE\n"},
        {"fail xrEnumerateSwapchainFormats 2", "[XR] fmt_result: XR_ERROR_RUNTIME_FAILURE\n"},
        {"formats other", "[XR] No supported 8-bit color swapchain\n"},
        {"fail xrEnumerateViewConfigurationViews 1",
         "[XR] xrEnumerateViewConfigurationViews(instance,system,XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,0,&view_count,((void*)0)): "},
        {"fail xrEnumerateViewConfigurationViews 2",
         "[XR] xrEnumerateViewConfigurationViews(instance,system,XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,2,&view_count,configs): "},
        {"views 3", "[XR] expected 2 stereo views, runtime has 3\n"},
        {"views 1", "[XR] expected 2 stereo views, runtime has 1\n"},
        {"recommended 0 0", "[XR] eye 0 has no size\n"},
        {"fail xrCreateSwapchain 2", "[XR] xrCreateSwapchain(session,&cc,&eye->chain): XR_ERROR_RUNTIME_FAILURE\n"},
        {"fail xrEnumerateSwapchainImages 1",
         "[XR] xrEnumerateSwapchainImages(eye->chain,0,&eye->n,((void*)0)): XR_ERROR_RUNTIME_FAILURE\n"},
        {"fail xrEnumerateSwapchainImages 4",
         "[XR] xrEnumerateSwapchainImages(eye->chain,eye->n,&eye->n,(XrSwapchainImageBaseHeader*)eye->images): "},
        {"images 0", "[XR] eye 0 swapchain has no images\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        vrfake_reset();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(open(r.script));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(in_order(log, {r.line, "[XR] initialization failed; SDL: "}));
        // First and last hit being the same means the common line was written once.
        EXPECT_EQ(log.find("[XR] initialization failed"), log.rfind("[XR] initialization failed"));
        EXPECT_FALSE(hx40_host_active());
        EXPECT_EQ(xr.live(), 0);
        // The GL shutdowns run whenever a context existed.
        EXPECT_EQ(vrfake_count("ui_shutdown"), 1u);
        // Closing after a failed open must be harmless too. The open after the loop then shows
        // that none of the failures left anything in the way.
        hx40_host_close();
    }
    EXPECT_TRUE(open(""));
}

TEST_F(HostTest, FailuresOfTheModulesAroundTheSession)
{
    struct row {
        void (*setup)();
        const char* line;
        bool no_sdl_cause;
        const char* why;  // what the start-up's box says
    };
    // Failures of the input actions, the gun model and the menu. The gun row takes away the model
    // written for it, and the log then names player-gun.qfgun, the second model, which the end of
    // this test shows to be enough on its own.
    const row rows[] = {
        {[] { vrfake_cfg().actions_ok = false; }, "[XR] initialization failed; SDL: ", false,
         "the headset could not start through OpenXR"},
        {[] { std::filesystem::remove("models/varnok-gun.qfgun"); }, "[GUN] missing model: models/player-gun.qfgun",
         true, "no gun model in the models folder next to the program can be used"},
        {[] { vrfake_cfg().ui_ok = false; }, "[XR] initialization failed; SDL: ", true,
         "the menu could not start on the graphics driver"},
    };
    for (const auto& r : rows) {
        vrfake_reset();
        write_gun_model("models/varnok-gun.qfgun");
        r.setup();
        // Plants a stale SDL error. Were the host to pass on SDL's last error as it stands, this
        // text would turn up as the cause of a gun or menu failure.
        SDL_SetError("an older error of SDL's");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(open(""));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(in_order(log, {r.line}));
        // The gun and the menu are no SDL calls: no older SDL text is given as their cause.
        if (r.no_sdl_cause) {
            EXPECT_NE(log.find("[XR] initialization failed; SDL: \n"), std::string::npos) << log;
        }
        EXPECT_NE(log.find("[XR] initialization failed; SDL: "), std::string::npos);
        EXPECT_EQ(xr.live(), 0);
        // Audio comes after these modules in the open, so none of the failures may reach it.
        EXPECT_EQ(vrfake_count("audio_open"), 0u);
        EXPECT_STREQ(hx40_host_open_failure(), r.why);
        hx40_host_close();
    }
    // Only the second model present: the open goes on with it.
    vrfake_reset();
    std::filesystem::remove("models/varnok-gun.qfgun");
    write_gun_model("models/player-gun.qfgun");
    EXPECT_TRUE(open(""));
    // The reasons given by the failed opens do not outlast a successful one.
    EXPECT_STREQ(hx40_host_open_failure(), "");
}

TEST_F(HostTest, DesktopModeMakesNoOpenXRCall)
{
    setenv("QFVR_DESKTOP", "1", 1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(open(""));
    std::string log = testing::internal::GetCapturedStderr();
    // The size is 0x0 because no eye has a swapchain here: the window is drawn without OpenXR,
    // hence the empty trace and no handles.
    EXPECT_NE(log.find("[XR] Renderer initialized: 0x0 per eye; "), std::string::npos) << log;
    EXPECT_EQ(trace(), "");
    EXPECT_EQ(xr.live(), 0);
    unsetenv("QFVR_DESKTOP");
}

TEST_F(HostTest, NoRuntimeFailsAtTheFirstCall)
{
    // The OpenXR loader takes its runtime manifest from this variable, and the file named here
    // does not exist.
    setenv("XR_RUNTIME_JSON", (dir / "missing.json").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(hx40_host_open(&desc, 1, 0));
    std::string log = testing::internal::GetCapturedStderr();
    // The result appears as a bare -51, since xrResultToString needs an instance and none exists
    // yet.
    EXPECT_TRUE(in_order(log, {"[XR] xrEnumerateInstanceExtensionProperties(((void*)0),0,&available_count,((void*)0)): -51\n",
                               "[QFVR] xrEnumerateInstanceExtensionProperties(((void*)0),0,&available_count,((void*)0)): -51\n",
                               "[XR] initialization failed; SDL: "}));
    EXPECT_FALSE(hx40_host_active());
}
