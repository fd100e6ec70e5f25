// The board's DSP control: start-up with the point ROM, the control register,
// runs, interrupts, the slave upload, the status line, and the stand-in
// programs end to end.
#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "dsp/c25_core.h"
#include "dsp/c25_exec_ops.h"
#include "dsp/hx40_dsp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Declared outside the unnamed namespace, because inside it the name would get internal linkage
// and not refer to the array defined elsewhere. The size is also the starting point of the search
// in upload_length.
extern const uint16_t c25_game_words[0x400];

namespace {

namespace fs = std::filesystem;

// Bytes in one point-ROM file, 0x80000, and so also the number of entries that three lane files
// give together. File f fills the entries from f * k_file on.
constexpr uint32_t k_file = 524288;

// A ROM folder with the nine point-ROM files; byte i of file f in lane l is
// a pattern that tells lane, file and position apart.
struct point_roms {
    fs::path dir;
    // g_hx40_game points at this member, so the object has to stay in place and alive while the
    // DSP is in use.
    hx40_game desc{};
    static const char* const lo[3];
    static const char* const mid[3];
    static const char* const hi[3];

    // For file 1 and i = 0x1234 the lanes give 0x34, 0x12 and 0x90, which join to 0x901234. i >>
    // 16 is at most 7, so it does not run into the file number in bits 4 and 5. Bit 7 is set for
    // file 1 alone, which makes its entries negative.
    static uint8_t byte(int32_t lane, int32_t file, uint32_t i)
    {
        switch (lane) {
        case 0: return uint8_t(i);
        case 1: return uint8_t(i >> 8);
        default: return uint8_t((i >> 16) | file << 4 | (file == 1 ? 0x80 : 0));
        }
    }

    // Writes the nine files and installs the game description. A name in short_file makes that one
    // file short_by bytes shorter; short_by equal to k_file leaves it present but empty.
    explicit point_roms(const char* short_file = nullptr, uint32_t short_by = 0)
    {
        dir = fs::temp_directory_path() / ("qf-dsp-" + std::to_string(plat_clock_ns()));
        fs::create_directories(dir);
        const char* const* lanes[3] = {lo, mid, hi};
        std::vector<uint8_t> buf(k_file);
        for (int32_t l = 0; l < 3; ++l)
            for (int32_t f = 0; f < 3; ++f) {
                const char* name = lanes[l][f];
                for (uint32_t i = 0; i < k_file; ++i)
                    buf[i] = byte(l, f, i);
                uint32_t n = short_file && std::strcmp(name, short_file) == 0 ? k_file - short_by : k_file;
                FILE* out = std::fopen((dir / name).string().c_str(), "wb");
                std::fwrite(buf.data(), 1, n, out);
                std::fclose(out);
            }
        desc.tag = "QF";
        for (int32_t f = 0; f < 3; ++f) {
            desc.point_lo[f] = lo[f];
            desc.point_mid[f] = mid[f];
            desc.point_hi[f] = hi[f];
        }
        desc.point_files = 3;
        desc.dsp_exec = qf_c25_exec;
        g_hx40_game = &desc;
    }
    // Runs at the end of the test body, before the fixture's TearDown, so hx40_dsp_release is
    // called there with g_hx40_game already null.
    ~point_roms()
    {
        g_hx40_game = nullptr;
        fs::remove_all(dir);
    }
};
const char* const point_roms::lo[3] = {"qv1ptrl0.18k", "qv1ptrl1.16k", "qv1ptrl2.15k"};
const char* const point_roms::mid[3] = {"qv1ptrm0.18j", "qv1ptrm1.16j", "qv1ptrm2.15j"};
const char* const point_roms::hi[3] = {"qv1ptru0.18f", "qv1ptru1.16f", "qv1ptru2.15f"};

class Hx40Dsp : public ::testing::Test {
protected:
    // Puts back the global state a previous test may have left: the DSP record, the shared RAM,
    // the two video hooks and the log switch. Hooks and environment are not restored by TearDown,
    // so a test that sets them depends on this.
    void SetUp() override
    {
        hx40_dsp_release();
        std::memset(g_hx40.poly, 0, sizeof g_hx40.poly);
        g_hx40_video_pdp_begin = nullptr;
        g_hx40_video_render_refresh = nullptr;
        unsetenv("HX40_DSPLOG");
    }
    void TearDown() override { hx40_dsp_release(); }

    std::string status()
    {
        char buf[200];
        hx40_dsp_debug(buf, sizeof buf);
        return buf;
    }
};

TEST_F(Hx40Dsp, PointRomFromNineLaneFiles)
{
    point_roms roms;
    ASSERT_TRUE(hx40_dsp_init(roms.dir.string().c_str()));
    EXPECT_EQ(g_hx40_dsp_control, hx40_dsp_control);
    ASSERT_EQ(g_hx40_pointrom_words, 3 * k_file);
    for (int32_t f = 0; f < 3; ++f)
        for (uint32_t i : {0u, 1u, 0x1234u, 0x7FFFFu}) {
            uint32_t raw = uint32_t(point_roms::byte(2, f, i)) << 16 | uint32_t(point_roms::byte(1, f, i)) << 8 |
                           point_roms::byte(0, f, i);
            // The 24-bit entry is sign-extended by hand: 0x901234 has bit 23 set and becomes
            // 0xFF901234, while 0x201234 from file 2 stays as it is.
            int32_t want = (raw & 0x800000) ? int32_t(raw | 0xFF000000u) : int32_t(raw);
            EXPECT_EQ(g_hx40_pointrom[size_t(f) * k_file + i], want) << "file " << f << " byte " << i;
        }
    EXPECT_LT(g_hx40_pointrom[k_file], 0) << "entries of the second files are negative";
    c25_dsp* d = hx40_dsp_record();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->dsp_ram, g_hx40.poly);
    EXPECT_EQ(d->point_rom, g_hx40_pointrom);
    EXPECT_EQ(d->point_ram_base, 0xF80000u);
    EXPECT_EQ(d->exec, qf_c25_exec);
    EXPECT_EQ(std::memcmp(d->prog, r58_bios_words, sizeof r58_bios_words), 0);
    EXPECT_EQ(status(), "dsp: ctrl 00 run 0 irq 0 slave 0 (0 words uploaded) fault 0 pc 0000 idle 0 imr 0 ifr 0 "
                        "intm 0 pdp 0 steps 0");
}

TEST_F(Hx40Dsp, StartUpFailures)
{
    EXPECT_EQ(status(), "dsp: none");
    // One byte missing and nothing but an empty file are both refused, with the same message as a
    // file that is not there. No record may be left behind after a failed start-up.
    for (uint32_t short_by : {1u, k_file}) {
        point_roms roms("qv1ptrm1.16j", short_by);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(hx40_dsp_init(roms.dir.string().c_str()));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "[DSP] cannot read " + (roms.dir / "qv1ptrm1.16j").string() + "\n");
        EXPECT_EQ(hx40_dsp_record(), nullptr);
        EXPECT_EQ(status(), "dsp: none");
    }
    point_roms roms;
    fs::remove(roms.dir / "qv1ptru2.15f");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(hx40_dsp_init(roms.dir.string().c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[DSP] cannot read " + (roms.dir / "qv1ptru2.15f").string() + "\n");
    // Without a record the board's calls do nothing.
    hx40_dsp_control(0x01);
    hx40_dsp_run(100);
    hx40_dsp_vblank();
    EXPECT_EQ(hx40_dsp_pdp_begins(), 0u);
    EXPECT_EQ(hx40_dsp_active(), 0);
}

TEST_F(Hx40Dsp, ControlRegister)
{
    point_roms roms;
    ASSERT_TRUE(hx40_dsp_init(roms.dir.string().c_str()));
    c25_dsp* d = hx40_dsp_record();
    // A marker value: a start would set the program counter to 0, so finding it unchanged proves
    // that the write was ignored.
    d->pc = 0x1234;
    hx40_dsp_control(0x00);  // equal to the last byte: nothing
    EXPECT_EQ(d->pc, 0x1234);

    hx40_dsp_control(0x01);
    EXPECT_EQ(d->pc, 0) << "a start begins the built-in program";
    EXPECT_EQ(d->imr, 9) << "and resets the core";
    EXPECT_EQ(hx40_dsp_active(), 1);
    EXPECT_TRUE(hx40_dsp_slave_active());
    // The step counter serves as the reset detector from here on. One unit of the budget is one
    // step, and a reset takes the counter back to 0.
    hx40_dsp_run(1000);
    uint64_t steps = d->steps;
    EXPECT_EQ(steps, 1000u);
    hx40_dsp_control(0x01);
    EXPECT_EQ(d->steps, steps) << "a repeated byte does not reset";

    hx40_dsp_control(0xFF);
    EXPECT_EQ(d->steps, steps) << "0x01 to 0xFF while running does not reset";
    EXPECT_TRUE(hx40_dsp_slave_active());
    // Cleared first so that a flag raised by either call would show, since 0xFF runs the DSP with
    // its interrupts off.
    d->ifr = 0;
    hx40_dsp_vblank();
    hx40_dsp_serial();
    EXPECT_EQ(d->ifr, 0) << "no interrupts with 0xFF";
    EXPECT_EQ(status().substr(0, 36), "dsp: ctrl FF run 1 irq 0 slave 1 (0 ");

    hx40_dsp_control(0x00);
    EXPECT_FALSE(hx40_dsp_slave_active());
    EXPECT_EQ(hx40_dsp_active(), 0);
    hx40_dsp_run(10);
    EXPECT_EQ(d->steps, steps) << "a stopped DSP does not run";

    // The same byte that was ignored while running resets now, because 0x00 came in between: the
    // state before the write decides, not the byte alone.
    hx40_dsp_control(0x01);
    EXPECT_EQ(d->steps, 0u) << "a start from stopped resets";
    hx40_dsp_vblank();
    EXPECT_EQ(d->ifr, C25_INT0);
    hx40_dsp_serial();
    // Flags add up until the program takes them, so the serial interrupt pair joins the
    // vertical-blank flag still pending from above.
    EXPECT_EQ(d->ifr, C25_INT0 | C25_RINT | C25_XINT);

    // Another byte is only stored, so a following 0x01 is no repeat and only sets the flags.
    hx40_dsp_run(50);
    hx40_dsp_control(0x02);
    EXPECT_EQ(status().substr(0, 18), "dsp: ctrl 02 run 1");
    // The last byte is 0x02, so this is not a repeat, yet the DSP is already running and the 50
    // steps must survive.
    hx40_dsp_control(0x01);
    EXPECT_EQ(d->steps, 50u);
}

TEST_F(Hx40Dsp, ControlLogLines)
{
    // Has to come after SetUp, which removes the variable. With it set, a repeated byte is logged
    // as well although it changes nothing, and "was" and "running" show the state before the
    // write.
    setenv("HX40_DSPLOG", "1", 1);
    point_roms roms;
    ASSERT_TRUE(hx40_dsp_init(roms.dir.string().c_str()));
    testing::internal::CaptureStdout();
    hx40_dsp_control(0x01);
    hx40_dsp_control(0x01);
    hx40_dsp_control(0x00);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[DSP] control write 01 (was 00, running 0) frame 0\n"
              "[DSP] control write 01 (was 01, running 1) frame 0\n"
              "[DSP] control write 00 (was 01, running 1) frame 0\n");
}

// Stands in for the translated program: it fails on its first call, recording the message through
// c25_fail and returning false to end the run.
bool fail_exec(c25_dsp* d, uint16_t)
{
    c25_fail(d, "test failure");
    return false;
}

TEST_F(Hx40Dsp, FaultStopsUntilARestartFromStopped)
{
    point_roms roms;
    ASSERT_TRUE(hx40_dsp_init(roms.dir.string().c_str()));
    c25_dsp* d = hx40_dsp_record();
    hx40_dsp_control(0x01);
    d->exec = fail_exec;
    testing::internal::CaptureStdout();
    hx40_dsp_run(100);
    // The second run must neither execute nor print again, which is why one line is expected and
    // the step counter stays at 1, the failed instruction included.
    hx40_dsp_run(100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DSP] master stopped at 0000: test failure\n");
    EXPECT_EQ(hx40_dsp_faulted(), 1);
    EXPECT_EQ(d->steps, 1u);
    hx40_dsp_vblank();
    EXPECT_EQ(d->ifr, C25_INT0) << "a faulted DSP still takes interrupt flags";
    hx40_dsp_control(0xFF);
    EXPECT_EQ(hx40_dsp_faulted(), 1) << "switching while running clears no fault";
    d->exec = qf_c25_exec;
    hx40_dsp_control(0x00);
    // 0xFF starts from stopped just as 0x01 does, so it clears the fault and the step counter too.
    // The run below then gives exactly 100 and not 101.
    hx40_dsp_control(0xFF);
    EXPECT_EQ(hx40_dsp_faulted(), 0);
    hx40_dsp_run(100);
    EXPECT_EQ(d->steps, 100u);
}

// A return with nothing on the stack, as the translated program performs it:
// the program counter has moved past the instruction when it fails.
bool empty_ret_exec(c25_dsp* d, uint16_t pc)
{
    // Moves on before the failure, so d->pc is 0x0124 when the stop line is printed. The line must
    // still say 0123, the address of the instruction that was being run.
    d->pc = uint16_t(pc + 1);
    return c25x_RET(d, 0xCE26, pc);
}

TEST_F(Hx40Dsp, StopLineNamesTheInstructionThatFailed)
{
    point_roms roms;
    ASSERT_TRUE(hx40_dsp_init(roms.dir.string().c_str()));
    c25_dsp* d = hx40_dsp_record();
    hx40_dsp_control(0x01);
    d->exec = empty_ret_exec;
    d->pc = 0x0123;
    d->depth = 0;
    testing::internal::CaptureStdout();
    hx40_dsp_run(10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DSP] master stopped at 0123: RET on empty stack at 0123\n");
    EXPECT_EQ(d->pc, 0x0124);
    d->exec = qf_c25_exec;
}

// The slave switch after a sequence of control bytes: 0x01 sets it, 0x00
// clears it, and 0xFF (running without interrupts) leaves it as it was.
TEST_F(Hx40Dsp, SlaveSwitchFollowsOnlyStartAndStop)
{
    // Control bytes in the order written and the slave switch expected after the last one. The
    // first and third rows end in the same byte, 0xFF, with opposite results, as it depends on
    // whether 0x01 came before.
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool slave;
    } const cases[] = {
        {"0xFF from reset", {0xFF}, false},
        {"0xFF after a stop", {0x01, 0x00, 0xFF}, false},
        {"0xFF after 0x01", {0x01, 0xFF}, true},
        {"0x01 after 0xFF", {0xFF, 0x01}, true},
        {"another byte after 0x01", {0x01, 0x02}, true},
        {"0x00 after 0xFF", {0x01, 0xFF, 0x00}, false},
    };
    point_roms roms;
    for (const auto& c : cases) {
        // Starts afresh for each sequence, as the last byte and the slave switch of the previous
        // row would otherwise change the outcome.
        ASSERT_TRUE(hx40_dsp_init(roms.dir.string().c_str()));
        for (uint8_t b : c.bytes)
            hx40_dsp_control(b);
        EXPECT_EQ(hx40_dsp_slave_active(), c.slave) << c.what;
        EXPECT_EQ(hx40_dsp_active(), c.bytes.back() == 0x00 ? 0 : 1) << c.what;
        hx40_dsp_release();
    }
}

TEST_F(Hx40Dsp, SlaveUploadCounts)
{
    point_roms roms;
    ASSERT_TRUE(hx40_dsp_init(roms.dir.string().c_str()));
    c25_dsp* d = hx40_dsp_record();
    // The word 1 opens an upload and the next one is its start index. The 500 words that follow
    // advance the index from 0x100 to 0x2F4 and are counted.
    d->on_port7(1);
    d->on_port7(0x100);
    // The eighth word is 0x10, a value that turns the slave on when it arrives outside an upload.
    // Here it must be taken as data.
    for (int32_t i = 0; i < 500; ++i)
        d->on_port7(uint16_t(i == 7 ? 0x10 : 3));
    hx40_dsp_slave s = hx40_dsp_slave_state();
    EXPECT_EQ(s.index, 0x100 + 500);
    EXPECT_EQ(s.words, 500);
    EXPECT_EQ(s.state, 2);
    EXPECT_FALSE(hx40_dsp_slave_active()) << "words during an upload switch nothing";
    // Port 3 ends the upload and takes the state back to 0, so later words on port 7 are commands
    // again. The count of 500 is kept for the status line.
    d->on_port3(d);
    EXPECT_EQ(hx40_dsp_slave_state().state, 0);
    d->on_port7(0x10);
    EXPECT_TRUE(hx40_dsp_slave_active());
    d->on_port7(0x22);
    EXPECT_TRUE(hx40_dsp_slave_active());
    d->on_port7(0);
    EXPECT_FALSE(hx40_dsp_slave_active());
    d->on_port7(3);
    EXPECT_TRUE(hx40_dsp_slave_active());
    EXPECT_NE(status().find("(500 words uploaded)"), std::string::npos);
}

// The hooks are lambdas without captures, so they report through globals, which each test must
// clear before it installs its hook.
uint16_t g_refresh_value;
int32_t g_refresh_calls;

TEST_F(Hx40Dsp, VideoHooksAreSkippedWhileAbsent)
{
    point_roms roms;
    ASSERT_TRUE(hx40_dsp_init(roms.dir.string().c_str()));
    c25_dsp* d = hx40_dsp_record();
    g_hx40.poly[0x7FFF] = 0x10;
    g_hx40.poly[0x10] = 0xFFFF;
    g_hx40.poly[0x11] = 0x10;
    // With no hook set the write is dropped and the read gives 0, but the PDP begin is still
    // counted: the counter belongs to the DSP control, not to the video side.
    c25_port_out(d, 8, 0x55);
    EXPECT_EQ(c25_port_in(d, 2), 0);
    EXPECT_EQ(hx40_dsp_pdp_begins(), 1u);
    g_refresh_calls = 0;
    g_hx40_video_render_refresh = [](c25_dsp*, uint16_t v) {
        g_refresh_calls++;
        g_refresh_value = v;
    };
    c25_port_out(d, 8, 0x1234);
    EXPECT_EQ(g_refresh_calls, 1);
    EXPECT_EQ(g_refresh_value, 0x1234);
}

TEST_F(Hx40Dsp, StatusLineIsBoundedAndReportsItsLength)
{
    point_roms roms;
    ASSERT_TRUE(hx40_dsp_init(roms.dir.string().c_str()));
    std::string full = status();
    char small[10];
    // As with snprintf, the result is the length of the full line, while the buffer of 10 gets 9
    // characters and the terminator. A caller can tell from this that the text was cut.
    int32_t n = hx40_dsp_debug(small, sizeof small);
    EXPECT_EQ(n, int32_t(full.size()));
    EXPECT_STREQ(small, full.substr(0, 9).c_str());
}

uint32_t g_pdp_calls, g_pdp_in_vblank;

// Finds the length by dropping the zero words at the end of the fixed-size array, so the program's
// last word must not be zero.
size_t upload_length()
{
    size_t n = 0x400;
    while (n > 0 && c25_game_words[n - 1] == 0)
        --n;
    return n;
}

// The 68020's side of the upload through its bus, as the built-in program
// expects it: the count, the words, then the flag cell.
constexpr uint32_t k_dsp_ram = 0xC00000;
constexpr uint32_t k_dsp_control = 0x70001C;

void place_upload()
{
    size_t n = upload_length();
    // The count cell holds one less than the number of words, so n words are announced as n - 1.
    rr_write(k_dsp_ram + 0x300 * 4, 4, uint32_t(n - 1));
    for (size_t i = 0; i < n; ++i)
        rr_write(k_dsp_ram + uint32_t(0x301 + i) * 4, 4, c25_game_words[i]);
    // Written last, because the built-in program waits for this flag and may copy as soon as it
    // sees it; the count and the words must be in place by then.
    rr_write(k_dsp_ram + 0x00C * 4, 4, 1);
}

TEST_F(Hx40Dsp, StandInProgramsEndToEnd)
{
    point_roms roms;
    ASSERT_TRUE(hx40_dsp_init(roms.dir.string().c_str()));
    c25_dsp* d = hx40_dsp_record();
    g_pdp_calls = g_pdp_in_vblank = 0;
    g_hx40_video_pdp_begin = [](c25_dsp*) {
        // Counts the lists, and through g_hx40_in_vblank, which is 1 during the blank share of a
        // frame and 0 otherwise, how many of them came within it.
        g_pdp_calls++;
        g_pdp_in_vblank += g_hx40_in_vblank;
    };

    // Started by the 68020 before the upload, the built-in program waits for it.
    rr_write(k_dsp_control, 1, 0x01);
    EXPECT_EQ(hx40_dsp_active(), 1);
    // No upload is there yet, so the whole budget goes into the built-in wait loop, and the
    // program counter must still be below 0x1000.
    hx40_dsp_run(10416);
    EXPECT_EQ(hx40_dsp_faulted(), 0);
    EXPECT_LT(d->pc, 0x1000);
    place_upload();
    hx40_dsp_run(10416);
    ASSERT_EQ(hx40_dsp_faulted(), 0) << d->err;
    // A bus read gives FF in the top byte, so a cleared cell reads as 0xFF000000, and the frame
    // cell checked below reads 0xFF000002 in frame 2.
    EXPECT_EQ(rr_read(k_dsp_ram + 0x00C * 4, 4), 0xFF000000u) << "the built-in program answers by clearing cell 0x00C";
    size_t n = upload_length();
    EXPECT_EQ(std::memcmp(d->prog + 0x4000, c25_game_words, n * sizeof(uint16_t)), 0);
    EXPECT_TRUE(hx40_dsp_slave_active()) << "the upload's set-up ran";
    EXPECT_EQ(hx40_dsp_slave_state().words, 2);
    EXPECT_EQ(d->idle, 1) << "the uploaded main loop waits for the vertical blank";
    EXPECT_GE(d->pc, 0x4008);
    EXPECT_EQ(hx40_dsp_pdp_begins(), 0u);

    // Three frames: each vertical blank reaches the uploaded handler through
    // the built-in entry, and the main loop runs a PDP list.
    for (uint32_t frame = 1; frame <= 3; ++frame) {
        // The interrupt comes before the run of the blank share, so the idle main loop wakes at
        // its start. One frame is 14285 steps in the blank and 15 times 10416 after it.
        hx40_dsp_vblank();
        g_hx40_in_vblank = 1;
        hx40_dsp_run(14285);
        g_hx40_in_vblank = 0;
        for (int32_t s = 0; s < 15; ++s)
            hx40_dsp_run(10416);
        ASSERT_EQ(hx40_dsp_faulted(), 0) << d->err;
        EXPECT_EQ(d->data[0x74], frame);
        EXPECT_EQ(hx40_dsp_pdp_begins(), frame);
        EXPECT_EQ(g_pdp_calls, frame);
        EXPECT_EQ(rr_read(k_dsp_ram + 0x420 * 4, 4), 0xFF000000u | frame);
    }
    EXPECT_EQ(g_pdp_in_vblank, 3u) << "each list ended in the vertical-blank share";
    // The list copies the first eight point-ROM entries to cells 0x400 to 0x407, and entry 1 once
    // more to 0x410.
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(int32_t(g_hx40.poly[0x400 + i]), g_hx40_pointrom[i]) << i;
    EXPECT_EQ(int32_t(g_hx40.poly[0x410]), g_hx40_pointrom[1]);
    EXPECT_EQ(d->bio, 1u) << "the program raised BIO again after its list";
    // An empty stack after three interrupts shows that each handler's return matched its entry; a
    // leftover address per frame would make this 3.
    EXPECT_EQ(d->depth, 0);
    EXPECT_NE(status().find(" pdp 3 "), std::string::npos);
}

} // namespace
