// The scheduler: slices, the DSP's share with its vertical-blank split, the
// serial spacing, the handler case, the frame end's order and inputs, the
// sound sweep, slow frames, frame-time reports, and the two ends of a run.
#include "board/hx40_eeprom.h"
#include "board/hx40_host_desc.h"
#include "board/platform/plat.h"
#include "dsp/hx40_dsp.h"
#include "render/hx40_video.h"
#include "tests/board/sched_fixture.h"
#include "tests/synth/synth.h"
#include "vr/hx40_host.h"

#include <regex>
#include <vector>

#include <fcntl.h>

namespace fs = std::filesystem;

namespace {

// Every test starts from a full scheduler reset. Tests that walk a table or compare two runs call
// the reset again themselves, because SetUp runs once per test and not once per row.
class Sched : public ::testing::Test {
protected:
    void SetUp() override { sched_reset_all(); }
};

// Both ends are included: clocks(96, 110) gives the 15 values that frames 1 to 15 produce in the
// press window test.
std::vector<int32_t> clocks(int32_t first, int32_t last)
{
    std::vector<int32_t> v;
    for (int32_t c = first; c <= last; c++)
        v.push_back(c);
    return v;
}

} // namespace

// Checks both sides of the boundary: 15 slices leave the frame number at 0, the 16th makes it 1
// and signals the DSP's vertical blank once. Two more whole frames then end at 3, so the slice
// count starts afresh at each frame end.
TEST_F(Sched, SixteenthSliceEndsTheFrame)
{
    ticks(15);
    EXPECT_EQ(rr_frame, 0u);
    ticks(1);
    EXPECT_EQ(rr_frame, 1u);
    EXPECT_EQ(fake_n().dsp_vblank, 1);
    frames(2);
    EXPECT_EQ(rr_frame, 3u);
}

TEST_F(Sched, DspShareWithVerticalBlankSplit)
{
    // Frame 1 carries no vertical-blank time; from frame 2 on, the first
    // 45/525 of the frame's steps run flagged.
    frames(1);
    auto& n = fake_n();
    ASSERT_EQ(n.dsp_runs.size(), 16u);
    for (size_t i = 0; i < 16; i++) {
        EXPECT_EQ(n.dsp_runs[i], 10416);
        EXPECT_EQ(n.dsp_run_vblank[i], 0);
    }
    n.dsp_runs.clear();
    n.dsp_run_vblank.clear();
    n.dsp_steps = 0;
    frames(1);
    // The flagged share is 14285 steps (166667 * 45 / 525, cut to a whole number). Slice 1 lies
    // wholly inside it: 10416 flagged, 0 plain. Slice 2 takes the remaining 3869 flagged and then
    // 10416 - 3869 = 6547 plain. A slice in this part makes two runs even when one is empty, hence
    // 4 runs for two slices, and 14 single runs follow.
    const std::vector<std::pair<int32_t, uint8_t>> want_head = {{10416, 1}, {0, 0}, {3869, 1}, {6547, 0}};
    ASSERT_EQ(n.dsp_runs.size(), 4u + 14u);
    for (size_t i = 0; i < want_head.size(); i++) {
        EXPECT_EQ(n.dsp_runs[i], want_head[i].first) << "run " << i;
        EXPECT_EQ(n.dsp_run_vblank[i], want_head[i].second) << "run " << i;
    }
    for (size_t i = 4; i < n.dsp_runs.size(); i++) {
        EXPECT_EQ(n.dsp_runs[i], 10416);
        EXPECT_EQ(n.dsp_run_vblank[i], 0);
    }
    // 16 * 10416: splitting slices for the vertical blank neither adds nor loses steps, and the
    // flag is down again once the frame is over.
    EXPECT_EQ(n.dsp_steps, 166656);
    EXPECT_EQ(g_hx40_in_vblank, 0);
}

// 100 interrupts in 960 slices is one per 9.6 slices, so the first falls on slice 10 and not on
// slice 9. The spacing runs on across frame ends, since 960 slices are 60 frames. The sound slice
// counter advances on each of them.
TEST_F(Sched, SerialInterruptsHundredPerNineHundredSixtySlices)
{
    ticks(9);
    EXPECT_EQ(fake_n().dsp_serial, 0);
    ticks(1);
    EXPECT_EQ(fake_n().dsp_serial, 1);
    ticks(950);
    EXPECT_EQ(fake_n().dsp_serial, 100);
    EXPECT_EQ(fake_n().snd_slice, 960);
}

TEST_F(Sched, BudgetAndStepsFromTheSettings)
{
    struct row {
        int32_t ppf, dsp_steps, budget, steps_per_slice;
    };
    // Both settings are divided by 16 and cut toward zero: 67000 gives 4187, 15 gives 0 and -33
    // gives -2. A negative budget is passed on as it is, while negative DSP steps become 0: -1600
    // would otherwise give -100.
    for (row r : {row{67000, 166667, 4187, 10416}, row{15, 166667, 0, 10416}, row{67000, 15, 4187, 0},
                  row{-33, 16, -2, 1}, row{67000, -1600, 4187, 0}}) {
        sched_reset_all();
        g_hx40_opt.polls_per_frame = r.ppf;
        g_hx40_opt.dsp_steps_per_frame = r.dsp_steps;
        rr_tick();
        EXPECT_EQ(rr_budget, r.budget) << "ppf " << r.ppf;
        ASSERT_EQ(fake_n().dsp_runs.size(), 1u);
        EXPECT_EQ(fake_n().dsp_runs[0], r.steps_per_slice) << "steps " << r.dsp_steps;
    }
}

// With a handler active and the mask raised, a tick only sets the budget to 1000. Without this
// case the 40 ticks would make two and a half frames; here no frame, DSP run, sound slice or
// serial interrupt may result.
TEST_F(Sched, HandlerCaseOnlyRefillsTheBudget)
{
    rr_in_irq = 1;
    R.ipl = 4;
    ticks(40);
    EXPECT_EQ(rr_budget, 1000);
    EXPECT_EQ(rr_frame, 0u);
    EXPECT_TRUE(fake_n().dsp_runs.empty());
    EXPECT_EQ(fake_n().snd_slice, 0);
    EXPECT_EQ(fake_n().dsp_serial, 0);
    // Mask 0 inside a handler: ordinary slices, counted from where they stood.
    R.ipl = 0;
    // The handler count is still 1, so the mask alone decides. Exactly 16 ticks finish the frame,
    // which shows that the 40 before them left no partial slice count behind. The one serial
    // interrupt is the one due at slice 10.
    ticks(16);
    EXPECT_EQ(rr_budget, 4187);
    EXPECT_EQ(rr_frame, 1u);
    EXPECT_EQ(fake_n().snd_slice, 16);
    EXPECT_EQ(fake_n().dsp_serial, 1);
}

// Fixes the order at a frame end: inputs, output poll, picture, host frame, and the DSP's vertical
// blank last. The scripted press makes the scheduler send the inputs although a host is open. With
// a shot every 2 frames, only frame 2 has one, taken after the picture is prepared and before the
// host shows it.
TEST_F(Sched, FrameEndOrderWithPicture)
{
    scratch_dir tmp;
    fs::create_directory("shots");
    g_hx40_opt.shot_dir = "shots";
    g_hx40_opt.shot_every = 2;
    g_hx40_opt.npress = 1;
    g_hx40_opt.presses[0] = {0x01, 0, 0, 1000};
    ASSERT_TRUE(hx40_host_open(nullptr, -1, 0));
    g_hx40_video_on = 1;
    frames(2);
    const std::vector<std::string> want = {"host_open",    "snd_inputs", "out_poll",      "video_prepare",
                                           "host_frame",   "dsp_vblank", "snd_inputs",    "out_poll",
                                           "video_prepare", "host_shot",  "host_frame",    "dsp_vblank"};
    EXPECT_EQ(fake_events(), want);
}

// An open host is not enough for a picture: with the video flag left unset, neither the
// preparation nor the host's frame is called.
TEST_F(Sched, FrameEndWithoutPictureSkipsHost)
{
    ASSERT_TRUE(hx40_host_open(nullptr, -1, 0));
    frames(1);
    // Host open, nothing scripted: the host's own frame would send the inputs.
    const std::vector<std::string> want = {"host_open", "out_poll", "dsp_vblank"};
    EXPECT_EQ(fake_events(), want);
    EXPECT_EQ(fake_n().host_frames, 0);
}

// The scheduler sends the inputs once per frame when there is no host or when something is
// scripted: a press, the pedal or autoplay. With a host and no script it sends none, otherwise the
// inputs would have two sources.
TEST_F(Sched, InputSources)
{
    struct row {
        const char* name;
        bool host;
        bool press;
        int32_t pedal_from;
        bool autoplay;
        size_t calls_per_frame;
    };
    const row rows[] = {
        {"no host, nothing scripted", false, false, -1, false, 1},
        {"host, nothing scripted", true, false, -1, false, 0},
        {"host with a press", true, true, -1, false, 1},
        {"host with the pedal", true, false, 0, false, 1},
        {"host with autoplay", true, false, -1, true, 1},
    };
    for (const row& r : rows) {
        sched_reset_all();
        if (r.host)
            hx40_host_open(nullptr, -1, 0);
        // The press starts at 1000, well after the three frames run here, so it counts as scripted
        // input without setting a button.
        if (r.press)
            g_hx40_opt.presses[g_hx40_opt.npress++] = {0x10, 0, 1000, 6};
        g_hx40_opt.pedal_from = r.pedal_from;
        g_hx40_opt.autoplay = r.autoplay;
        frames(3);
        EXPECT_EQ(fake_n().snd_inputs.size(), 3 * r.calls_per_frame) << r.name;
        // Autoplay rows check only the number of calls, as the values it sends are not fixed here.
        if (!r.autoplay && r.calls_per_frame && !fake_n().snd_inputs.empty()) {
            auto in = fake_n().snd_inputs.back();
            EXPECT_EQ(in.buttons, 0) << r.name;
            EXPECT_EQ(in.a0, 512) << r.name;
            EXPECT_EQ(in.a1, r.pedal_from >= 0 ? int32_t(game.pedal_value) : 0) << r.name;
            EXPECT_EQ(in.a2, 0) << r.name;
        }
        hx40_host_close();
    }
}

// A press covers the clocks from start up to, but not including, start + duration: 100 and 6 give
// 100 to 105. A zero or negative duration presses nothing. For 105 and INT32_MAX a 32-bit sum
// would wrap to a negative end and lose the press, so the end has to be worked out in a wider
// type.
TEST_F(Sched, PressWindowOnTheInputClock)
{
    struct row {
        int32_t start, duration;
        std::vector<int32_t> pressed;  // input clocks with the coin bit
    };
    const row rows[] = {
        {100, 6, {100, 101, 102, 103, 104, 105}},
        {100, 1, {100}},
        {100, 0, {}},
        {100, -5, {}},
        {INT32_MAX - 1, INT32_MAX, {}},  // the end lies past 32 bits
        {-10, 200, clocks(96, 110)},
        {105, INT32_MAX, clocks(105, 110)},
    };
    for (const row& r : rows) {
        sched_reset_all();
        // The offset is subtracted from the frame number: 1 - (-95) = 96.
        g_hx40_opt.input_offset = -95;  // frame 1 is clock 96
        g_hx40_opt.presses[g_hx40_opt.npress++] = {0x01, 0, r.start, r.duration};
        frames(15);  // clocks 96-110
        std::vector<int32_t> got;
        const auto& in = fake_n().snd_inputs;
        // Inputs are sent once per frame, so entry i belongs to frame i + 1 and therefore to clock
        // i + 96.
        for (size_t i = 0; i < in.size(); i++)
            if (in[i].buttons & 0x01)
                got.push_back(int32_t(i) + 96);
        EXPECT_EQ(got, r.pressed) << "start " << r.start << " duration " << r.duration;
    }
}

// With a clock address set, the press window follows a big-endian long in guest memory and not the
// frame number. Address 0xE00004 is byte 4 of the work RAM. Changing the last byte to 0x05 moves
// the clock one past the one-clock window, which releases the button.
TEST_F(Sched, InputClockFromAGuestLong)
{
    g_hx40_opt.clock_addr = 0xE00004;
    g_hx40_opt.presses[g_hx40_opt.npress++] = {0x01, 0, 0x01020304, 1};
    const uint8_t clock[4] = {0x01, 0x02, 0x03, 0x04};
    std::memcpy(&g_hx40.wram[4], clock, 4);
    frames(1);
    ASSERT_EQ(fake_n().snd_inputs.size(), 1u);
    EXPECT_EQ(fake_n().snd_inputs[0].buttons, 0x01);
    g_hx40.wram[7] = 0x05;
    frames(1);
    EXPECT_EQ(fake_n().snd_inputs[1].buttons, 0);
}

// The sweep starts at frame 1000 and moves on every 6 frames through slots 0 to 31. Each code is
// written first with high byte 0x40, then with 0xC0, the code itself being the low byte. 128 codes
// written twice make 256 steps, or 1536 frames per slot, so slot 1 starts at frame 2536.
TEST_F(Sched, SteppingSweepWritesEachCodeTwice)
{
    g_hx40_opt.sweep = {1, 6, 0, 0, 31, 0x7F, 1000};
    auto word = [](int slot) { return std::pair<int, int>(g_hx40.shared[2 * slot], g_hx40.shared[2 * slot + 1]); };
    rr_frame = 999;
    frames(1);
    EXPECT_EQ(word(0), std::make_pair(0x40, 0x00));
    frames(6);
    EXPECT_EQ(word(0), std::make_pair(0xC0, 0x00));
    frames(6);
    EXPECT_EQ(word(0), std::make_pair(0x40, 0x01));
    // Slot 0 ends after 256 steps; slot 1 starts and slot 0 is cleared.
    rr_frame = 1000 + 256 * 6 - 1;
    frames(1);
    EXPECT_EQ(word(0), std::make_pair(0, 0));
    EXPECT_EQ(word(1), std::make_pair(0x40, 0x00));

    testing::internal::CaptureStderr();
    // 32 slots of 1536 frames end at 1000 + 49152 = 50152. The 20 frames run past that point to
    // check that the end is reported once and not on each later frame.
    rr_frame = 50140;
    frames(20);
    std::string err = testing::internal::GetCapturedStderr();
    size_t first = err.find("[SNDSWEEP] done at frame 50152\n");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("[SNDSWEEP]", first + 1), std::string::npos) << err;
}

// Modes 1 to 4 each fill the 64 big-endian words from byte 0x100 with one value. The memory is
// preset to 0x11 so that the zero fill of mode 1 can be told from no write at all.
TEST_F(Sched, SweepModesFillTheBlock)
{
    struct row {
        int32_t mode;
        uint16_t fill;
    };
    for (row r : {row{1, 0}, row{2, 0x4000}, row{3, 0x8000}, row{4, 0xFFFF}}) {
        sched_reset_all();
        std::memset(g_hx40.shared, 0x11, sizeof g_hx40.shared);
        g_hx40_opt.sweep = {1, 1, r.mode, 0, 3, 1, 1};
        frames(1);
        for (int k = 0; k < 64; k++) {
            uint16_t w = uint16_t(g_hx40.shared[0x100 + 2 * k] << 8 | g_hx40.shared[0x101 + 2 * k]);
            ASSERT_EQ(w, r.fill) << "mode " << r.mode << " word " << k;
        }
        EXPECT_EQ(g_hx40.shared[0x80], 0x11) << "past the block";
    }
}

// Two runs from a reset must agree byte for byte, so the random sequence has to restart with the
// scheduler. Slots 8 to 11 take two bytes each, bytes 16 to 23; outside these and the block at
// 0x100 to 0x17F everything must stay 0.
TEST_F(Sched, RandomSweepRepeatsAndStaysInItsSlots)
{
    auto run = [] {
        sched_reset_all();
        g_hx40_opt.sweep = {1, 1, 5, 8, 11, 0x7F, 1};
        frames(40);
        return std::vector<uint8_t>(g_hx40.shared, g_hx40.shared + sizeof g_hx40.shared);
    };
    std::vector<uint8_t> a = run(), b = run();
    EXPECT_EQ(a, b);
    bool slot_written = false;
    for (size_t i = 0; i < a.size(); i++) {
        bool in_slots = i >= 16 && i < 24;
        bool in_block = i >= 0x100 && i < 0x180;
        if (!in_slots && !in_block) {
            ASSERT_EQ(a[i], 0) << "byte " << i;
        }
        slot_written |= in_slots && a[i] != 0;
    }
    // Without this check a sweep that wrote nothing would pass too.
    EXPECT_TRUE(slot_written);
}

// The setting reads period:milliseconds:length. A frame sleeps when its number modulo the period
// is below the length, so 10:50:2 starts with frame 1 (1 < 2), then 10 and 11. A length of 0 acts
// as 1. A zero period, a zero time or text without all three parts turns it off.
TEST_F(Sched, SlowFrames)
{
    struct row {
        const char* env;
        std::vector<uint32_t> frames;
    };
    const row rows[] = {
        {"10:50:2", {1, 10, 11, 20, 21}},
        {"10:50:0", {10, 20}},
        {"10:0:2", {}},
        {"0:50:2", {}},
        {"3", {}},
        {"abc", {}},
    };
    // Static, so that the lambda below can reach them without a capture.
    static std::vector<uint32_t> slept;
    static uint64_t ns_each;
    for (const row& r : rows) {
        sched_reset_all();
        slept.clear();
        ns_each = 0;
        setenv("ENG_SLOWFRAME", r.env, 1);
        g_hx40_sleep_ns = [](uint64_t ns) {
            slept.push_back(rr_frame);
            ns_each = ns;
        };
        frames(22);
        EXPECT_EQ(slept, r.frames) << r.env;
        if (!slept.empty()) {
            EXPECT_EQ(ns_each, 50000000u) << r.env;
        }
    }
    unsetenv("ENG_SLOWFRAME");
    // The recording hook would otherwise stay in place after this test.
    g_hx40_sleep_ns = plat_sleep_ns;
}

// The report comes at frame 60. Measured times vary, so the pattern accepts any figures for them,
// and a minus sign for cpu alone; the drawing figures must be exactly zero.
TEST_F(Sched, FrameTimeReport)
{
    setenv("ENG_FTIME", "1", 1);
    testing::internal::CaptureStderr();
    frames(60);
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("ENG_FTIME");
    EXPECT_EQ(g_perf_enabled, 1);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(err, m, std::regex(R"(\n?\[FTIME\] frame 60  avg [0-9.]+ ms = cpu [0-9.-]+ \+ prep )"
                                                     R"([0-9.]+ \+ host [0-9.]+   max [0-9.]+ \(prep [0-9.]+ host )"
                                                     R"([0-9.]+\) \| bake 0.00 clip 0.00 gl 0.00 draws 0 binds 0 )"
                                                     R"(resets 0\n)")))
        << err;
}

// The change made after frame 100 stays in memory through frame 119 and reaches the file at frame
// 120.
TEST_F(Sched, EepromSavedEveryHundredTwentyFrames)
{
    scratch_dir tmp;
    hx40_eeprom_persist("qf_eeprom.nv");
    hx40_eeprom_set_saving(true);
    frames(100);
    g_hx40.eeprom[3] = 0x77;
    frames(19);
    EXPECT_FALSE(fs::exists("qf_eeprom.nv"));
    frames(1);
    ASSERT_TRUE(fs::exists("qf_eeprom.nv"));
    EXPECT_EQ(slurp("qf_eeprom.nv")[3], 0x77);
}

// The run happens in a child process, since it ends by exiting. Sixty frames give 60 interrupts at
// level 4, the fourth figure in the list, and the sound is closed before the host.
TEST_F(Sched, LimitedRunStops)
{
    g_hx40_opt.max_frames = 60;
    EXPECT_EXIT(run_program(), testing::ExitedWithCode(0),
                "\\[QF\\] dsp: none\n\\[QF\\] snd: none\n"
                "\\[QF\\] frame 60  traps 0  unmapped 0  romwrites 0  irqs 0/0/0/60/0/0/0  en 1 sr 2000\n"
                "\\[QF\\] stop at frame 60, 0 traps\n"
                "events: .*snd_close host_close");
}

// A trap does not end the run: it still reaches frame 60, and only the exit code changes from 0 to
// 3.
TEST_F(Sched, LimitedRunWithTrapsStopsWithThree)
{
    g_hx40_opt.max_frames = 60;
    setenv("SYNTH_TRAP_AT", "10", 1);
    EXPECT_EXIT(run_program(), testing::ExitedWithCode(3), "\\[QF\\] stop at frame 60, 1 traps\n");
    unsetenv("SYNTH_TRAP_AT");
}

// The program changes the EEPROM at count 2 and the host quits at frame 5, long before the save at
// frame 120, so the file can only come from the save on quitting. The child writes it to disk,
// where the parent reads it.
TEST_F(Sched, QuitSavesTheChangedEeprom)
{
    scratch_dir tmp;
    hx40_eeprom_persist("qf_eeprom.nv");
    hx40_eeprom_set_saving(true);
    ASSERT_TRUE(hx40_host_open(nullptr, -1, 0));
    g_hx40_video_on = 1;
    fake_cfg().host_quit_at = 5;
    setenv("SYNTH_EEPROM_AT", "2", 1);
    EXPECT_EXIT(run_program(), testing::ExitedWithCode(0),
                "\\[QF\\] quit at frame 5\nevents: .*snd_close host_close");
    unsetenv("SYNTH_EEPROM_AT");
    ASSERT_TRUE(fs::exists("qf_eeprom.nv"));
    EXPECT_EQ(uint8_t(slurp("qf_eeprom.nv")[0]), 0x5A);
}

#if defined(__linux__)
// A log that stops taking lines in the middle of a session is said on the
// console within the frame whose write failed, and the host's menu line shows
// it from the next frame on: /dev/full in the log's place stands for the disk
// filling up. The frame-60 status lines are the first to fail.
TEST_F(Sched, ALogThatStopsTakingLinesIsSaidWithinTheFrame)
{
    scratch_dir tmp;
    // Runs in a child process, so redirecting its output leaves the test runner's alone. Exit code
    // 2 means the set-up failed, as opposed to a wrong result.
    auto session = [] {
        if (!plat_redirect_log("quellfir.log"))
            std::_Exit(2);
        hx40_host_desc desc{};
        // The host gets the counter's address, not its value, so it can notice a failure that
        // happens after it was opened.
        desc.save_failed = &g_hx40_save_failed;
        if (!hx40_host_open(&desc, -1, 0))
            std::_Exit(2);
        g_hx40_video_on = 1;
        // Goes straight to the console, because standard output and error lead to the log by now
        // and later to /dev/full.
        auto mark = [](const char* what) {
            char line[80];
            std::snprintf(line, sizeof line, "%s at frame %u: failed %u\n", what, rr_frame, g_hx40_save_failed);
            plat_console_write(line);
        };
        frames(59);
        mark("written");
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0 || dup2(full, 2) < 0)
            std::_Exit(2);
        frames(1);
        mark("full");
        // Two frames, to show that the menu line appears at 61 and that the failure count stays at
        // 1.
        frames(2);
        mark("later");
        std::_Exit(0);
    };
    // Anchored at both ends: the failure is said exactly once, between the marks of frames 59 and
    // 60, and nothing else may reach the console.
    EXPECT_EXIT(session(), testing::ExitedWithCode(0),
                "^written at frame 59: failed 0\n"
                "\\[QF\\] quellfir.log cannot be written \\(the disk is full or the folder cannot be written\\): the "
                "rest of this session is not in it\n"
                "full at frame 60: failed 1\n"
                "\\[FAKE\\] menu line: SAVING FAILED at frame 61\n"
                "later at frame 62: failed 1\n$");
}
#endif
