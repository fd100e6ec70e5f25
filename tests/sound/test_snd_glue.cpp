/*
 * Runs the sound glue over ROM files written to a folder of the test's own, and checks what comes
 * out of its bus, ports, sound chip, captures and messages. The usual order is write_roms, start,
 * set_run and then slices or polls, since the run line does nothing before start-up. The glue, the
 * shared RAM and the environment switches belong to the whole process, so the fixture clears them
 * for each test. In the plain fixture the MCU stops at its first step; standin_test gives it a
 * working program, so that interrupts, mailbox and tone can be followed from end to end.
 */
#include "sound/hx40_snd.h"

#include "board/hx40_game.h"
#include "board/hx40_hw.h"
#include "board/hx40_state.h"
#include "board/platform/plat.h"
#include "sound/hx40_snd_probe.h"
#include "sound/k617.h"
#include "sound/m37710.h"
#include "tests/sound/snd_desc.h"
#include "tests/sound/test_m377_fixture.h"
#include "tests/sound/tone_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector and no error, so it is up to the caller to
// check the size before indexing.
std::vector<uint8_t> read_file(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads a size field of a WAV header, lowest byte first. The top byte is cast before its shift
// because, as an int, a value of 0x80 or more would be shifted into the sign bit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The stand-in sound program's image, assembled by the build next to the tests.
fs::path standin_image() { return fs::path(plat_exe_dir()) / ".." / ".." / "testrom" / "m377" / "qv1data.8k"; }

// g_hx40_game is pointed at this object, so it has to live as long as the tests do.
const hx40_game k_desc = snd_test_desc();

// Unset before and after each test of the fixture, so that neither the shell nor an earlier test
// switches on a capture or a log.
const char* const k_env[] = {"QF_AUDIODUMP", "QF_K617LOG", "QF_MCUTRAP", "QF_SNDPHASE", "QF_SNDLOG"};

// A ROM folder of our own and a glue started over it.
struct glue_test : ::testing::Test {
    fs::path dir;
    std::vector<uint8_t> mcu = std::vector<uint8_t>(524288);
    std::vector<uint8_t> wave_a = std::vector<uint8_t>(4194304);
    std::vector<uint8_t> wave_b = std::vector<uint8_t>(4096);

    // standin_test runs this first and then replaces the MCU image and wave A. The folder name
    // holds the process id and the test name, so tests running side by side do not share files.
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("qf_snd_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        g_hx40_game = &k_desc;
        g_hx40_snd_set_run = nullptr;
        hx40_input_rec_hook = nullptr;
        std::memset(g_hx40.shared, 0, sizeof g_hx40.shared);
        for (const char* v : k_env)
            unsetenv(v);
        hx40_snd_test_reset();
        // i * 7 alone repeats every 256 bytes; the i >> 16 term tells the 64 KiB banks apart.
        // Offset 0x12345 holds 0xE4 where 0x02345 holds 0xE3, so a read from the wrong bank shows.
        for (size_t i = 0; i < mcu.size(); i++)
            mcu[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
        // A reset vector below the translated range: the MCU stops at its first step.
        mcu[0xFFFE] = 0x00;
        mcu[0xFFFF] = 0xC0;
        for (size_t i = 0; i < wave_a.size(); i++)
            wave_a[i] = static_cast<uint8_t>(i);
    }
    void TearDown() override
    {
        hx40_snd_test_reset();
        for (const char* v : k_env)
            unsetenv(v);
        hx40_input_rec_hook = nullptr;
        fs::remove_all(dir);
    }

    // Writes the three files in full from the vectors, so a test can change a vector first, or
    // call this again to restore a file it removed or cut.
    void write_roms()
    {
        write_file(dir / "qv1data.8k", mcu);
        write_file(dir / "qv1wavea.2l", wave_a);
        write_file(dir / "qv1waveb.1l", wave_b);
    }

    // The log is stdout followed by stderr, so it does not tell how lines of the two were
    // interleaved. GoogleTest allows one capture of a stream at a time, so this helper and the
    // next two must not be called while the test has a stderr capture of its own open.
    bool start(std::string* log = nullptr)
    {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const bool ok = hx40_snd_init(dir.string().c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (log)
            *log = out + err;
        return ok;
    }

    std::string slices(int n)
    {
        testing::internal::CaptureStderr();
        for (int i = 0; i < n; i++)
            hx40_snd_slice();
        return testing::internal::GetCapturedStderr();
    }

    std::string set_run(bool on)
    {
        testing::internal::CaptureStderr();
        hx40_snd_set_run(on);
        return testing::internal::GetCapturedStderr();
    }
};

struct rec_line {
    uint16_t b;
    int32_t a0, a1, a2;
};
// The recorder is a plain function with no context argument, so its calls are collected in a
// global, which the test empties before use.
std::vector<rec_line> g_rec;
void record(uint16_t b, int32_t a0, int32_t a1, int32_t a2) { g_rec.push_back({b, a0, a1, a2}); }

TEST_F(glue_test, StartUpFailures)
{
    // result is what start-up returns, chip whether the sound chip is there. They differ when a
    // wave part is missing or empty: start-up then succeeds without the chip, while a missing or
    // short MCU ROM makes it fail.
    struct failure {
        const char* name;
        void (*spoil)(glue_test&);
        bool result;
        bool chip;
        const char* line;  // the file the message names
    };
    const failure cases[] = {
        {"all present", [](glue_test&) {}, true, true, nullptr},
        {"no MCU ROM", [](glue_test& t) { fs::remove(t.dir / "qv1data.8k"); }, false, false, "qv1data.8k"},
        {"short MCU ROM", [](glue_test& t) { fs::resize_file(t.dir / "qv1data.8k", 524287); }, false, false, "qv1data.8k"},
        {"no wave A", [](glue_test& t) { fs::remove(t.dir / "qv1wavea.2l"); }, true, false, "qv1wavea.2l"},
        {"empty wave B", [](glue_test& t) { fs::resize_file(t.dir / "qv1waveb.1l", 0); }, true, false, "qv1waveb.1l"},
        {"short waves", [](glue_test& t) { fs::resize_file(t.dir / "qv1wavea.2l", 3); }, true, true, nullptr},
        {"long MCU ROM", [](glue_test& t) { fs::resize_file(t.dir / "qv1data.8k", 600000); }, true, true, nullptr},
        {"long wave", [](glue_test& t) { fs::resize_file(t.dir / "qv1waveb.1l", 5000000); }, true, true, nullptr},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.name);
        hx40_snd_test_reset();
        g_hx40_snd_set_run = nullptr;
        write_roms();
        c.spoil(*this);
        std::string log;
        EXPECT_EQ(start(&log), c.result) << log;
        EXPECT_EQ(g_hx40_snd_set_run, hx40_snd_set_run);  // installed whatever happens
        EXPECT_EQ(hx40_snd_probe_now().chip_ok, c.chip);
        EXPECT_EQ(hx40_snd_probe_now().ready, c.result);
        if (c.line) {
            EXPECT_NE(log.find("[SND] cannot read " + (dir / c.line).string() + "\n"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("cannot read"), std::string::npos) << log;
        }
    }
}

TEST_F(glue_test, WaveRomsLandAtTheirOffsetsAndNoFurther)
{
    wave_b.assign(5000000, 0xB7);  // longer than a part: only 4 MiB are taken
    write_roms();
    ASSERT_TRUE(start());
    const k617_chip* chip = hx40_snd_chip();
    ASSERT_EQ(chip->size, 16777216u);
    // Wave A starts at 0 and wave B at 0x800000, each with room for 4 MiB. The checks look at the
    // last byte of each part and at the byte after it, which has to stay 0.
    EXPECT_EQ(chip->mem[0x3FFFFF], wave_a[0x3FFFFF]);
    EXPECT_EQ(chip->mem[0x400000], 0);
    EXPECT_EQ(chip->mem[0x800000], 0xB7);
    EXPECT_EQ(chip->mem[0xBFFFFF], 0xB7);
    EXPECT_EQ(chip->mem[0xC00000], 0);
}

TEST_F(glue_test, SwitchesReadAtStartUp)
{
    write_roms();
    ASSERT_TRUE(start());
    EXPECT_EQ(hx40_snd_cpu()->stray_watch, 0);
    // The switches are read at start-up, so the glue is reset and started again once they are set.
    hx40_snd_test_reset();
    setenv("QF_MCUTRAP", "", 1);
    // Captures that cannot be opened are skipped without a word.
    setenv("QF_AUDIODUMP", (dir / "no" / "such" / "x.wav").string().c_str(), 1);
    setenv("QF_K617LOG", (dir / "no" / "such" / "x.log").string().c_str(), 1);
    std::string log;
    ASSERT_TRUE(start(&log));
    EXPECT_EQ(hx40_snd_cpu()->stray_watch, 1);
    EXPECT_EQ(log.find("dumping"), std::string::npos) << log;
    slices(4);
    // With the captures open, the slices and this write would have given them something to record;
    // the empty output at the close shows that neither is reported as written.
    hx40_snd_bus_write(0x2001, 1);
    testing::internal::CaptureStderr();
    hx40_snd_close();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(glue_test, TooLongAFolderNameIsRefusedNotCut)
{
    // The message has to hold the whole path, because one cut to the size of a buffer would name a
    // different file.
    const std::string longdir = dir.string() + "/" + std::string(1100, 'd');
    testing::internal::CaptureStderr();
    EXPECT_FALSE(hx40_snd_init(longdir.c_str()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[SND] cannot read " + longdir + "/qv1data.8k\n"), std::string::npos);
}

TEST_F(glue_test, InputsReachTheRecorderWithOrWithoutTheSoundSide)
{
    g_rec.clear();
    hx40_input_rec_hook = record;
    hx40_snd_inputs(0x21, 700, 5, 6);  // before any start-up, as in a run without the sound ROMs
    ASSERT_EQ(g_rec.size(), 1u);
    EXPECT_EQ(g_rec[0].b, 0x21);
    EXPECT_EQ(g_rec[0].a0, 700);

    write_roms();
    ASSERT_TRUE(start());
    ASSERT_EQ(g_rec.size(), 2u);  // the neutral state at start-up
    EXPECT_EQ(g_rec[1].b, 0);
    EXPECT_EQ(g_rec[1].a0, 512);
    EXPECT_EQ(hx40_snd_probe_now().pressed, 0);
    EXPECT_EQ(hx40_snd_cpu()->adc_in[0], 512);

    // The analog values keep their low ten bits on the way to the MCU: 0x7FF becomes 0x3FF, and so
    // does -1.
    hx40_snd_inputs(0x1234, 0x7FF, 1023, -1);
    ASSERT_EQ(g_rec.size(), 3u);
    EXPECT_EQ(g_rec[2].a0, 0x7FF);  // the recorder sees the values unmasked
    EXPECT_EQ(g_rec[2].a2, -1);
    const hx40_snd_probe p = hx40_snd_probe_now();
    EXPECT_EQ(p.pressed, 0x1234);
    EXPECT_EQ(p.adc[0], 0x3FF);
    EXPECT_EQ(p.adc[k_desc.analog_channel_1], 1023);
    EXPECT_EQ(p.adc[k_desc.analog_channel_2], 0x3FF);
    EXPECT_EQ(hx40_snd_cpu()->adc_in[k_desc.analog_channel_1], 1023);
}

TEST_F(glue_test, BusMap)
{
    write_roms();
    ASSERT_TRUE(start());
    // ROM: bank 0x20 mirrors the whole image; bank 0 shows its top quarter.
    for (uint32_t a : {0xC000u, 0xC123u, 0xFFFFu}) {
        EXPECT_EQ(hx40_snd_bus_read(a), mcu[a]) << std::hex << a;
        EXPECT_EQ(hx40_snd_bus_read(0x200000 | a), mcu[a]) << std::hex << a;
    }
    EXPECT_EQ(hx40_snd_bus_read(0x27FFFF), mcu[0x7FFFF]);
    EXPECT_EQ(hx40_snd_bus_read(0x212345), mcu[0x12345]);
    // Unmapped reads give 0 and writes there and to ROM are dropped.
    for (uint32_t a : {0x0400u, 0x1FFFu, 0x3000u, 0x3FFFu, 0x14000u, 0x1C000u, 0x280000u}) {
        // Most of these addresses sit at the edge of a mapped range: 0x0400 follows the internal
        // RAM, 0x1FFF and 0x3000 enclose the chip, and 0x280000 is the first past the ROM mirror.
        // 0x14000 and 0x1C000 check that shared RAM and ROM do not repeat in bank 1.
        hx40_snd_bus_write(a, 0x5A);
        EXPECT_EQ(hx40_snd_bus_read(a), 0) << std::hex << a;
    }
    hx40_snd_bus_write(0xC000, 0x5A);
    hx40_snd_bus_write(0x20C000, 0x5A);
    EXPECT_EQ(hx40_snd_bus_read(0xC000), mcu[0xC000]);
    // Shared RAM: the two processors see the same 16-bit words.
    hx40_snd_bus_write(0x4000, 0x34);
    hx40_snd_bus_write(0x4001, 0x12);
    // The MCU keeps the low byte of a word first and the 68020 the high byte, so the array index
    // is the offset from 0x4000 with its lowest bit flipped: 0xBC00 gives 0x7C01, and 0xBFFF gives
    // 0x7FFE.
    EXPECT_EQ(g_hx40.shared[0], 0x12);
    EXPECT_EQ(g_hx40.shared[1], 0x34);
    g_hx40.shared[0x7C01] = 0x77;  // 68020 0xA0BC01
    EXPECT_EQ(hx40_snd_bus_read(0xBC00), 0x77);
    hx40_snd_bus_write(0xBFFF, 0x99);
    EXPECT_EQ(g_hx40.shared[0x7FFE], 0x99);
    // Internal RAM.
    hx40_snd_bus_write(0x80, 1);
    hx40_snd_bus_write(0x3FF, 2);
    EXPECT_EQ(hx40_snd_bus_read(0x80), 1);
    EXPECT_EQ(hx40_snd_bus_read(0x3FF), 2);
}

TEST_F(glue_test, MailboxWritesReachTheBoardsLog)
{
    static const hx40_board board = {"QF", nullptr, nullptr, nullptr};
    const fs::path log = dir / "mbox.log";
    setenv("QF_MBOXLOG", log.string().c_str(), 1);
    hx40_board_use(&board);
    hx40_hw_init(dir.string().c_str());
    // The log's name is taken in hx40_hw_init. With the variable unset, the second hx40_hw_init
    // below closes the log without opening it anew, and the file can be read.
    unsetenv("QF_MBOXLOG");
    ASSERT_EQ(g_hx40_mbox, 1);
    write_roms();
    ASSERT_TRUE(start());
    hx40_snd_bus_write(0xBD00, 0x05);
    hx40_snd_bus_write(0xBD01, 0x06);
    hx40_snd_bus_write(0xBD02, 0x07);  // outside the logged pair
    hx40_snd_bus_write(0xBCFF, 0x08);
    hx40_hw_init(dir.string().c_str());  // closes the log
    EXPECT_EQ(g_hx40_mbox, 0);
    const std::vector<uint8_t> b = read_file(log);
    EXPECT_EQ(std::string(b.begin(), b.end()), "0 MCU bd00 5\n0 MCU bd01 6\n");
    EXPECT_EQ(g_hx40.shared[0x7D01], 0x05);  // stored as well
    EXPECT_EQ(g_hx40.shared[0x7D00], 0x06);
}

TEST_F(glue_test, ChipRegistersCommitOnTheOddByteAndAreLogged)
{
    const fs::path log = dir / "k617.log";
    setenv("QF_K617LOG", log.string().c_str(), 1);
    write_roms();
    ASSERT_TRUE(start());
    k617_chip* chip = hx40_snd_chip();

    // The even address takes the low byte of a register and holds it in a shadow; the odd address
    // takes the high byte and sends both. So 0x34 alone changes nothing, and 0x56 after it makes
    // 0x5634.
    hx40_snd_bus_write(0x2001, 0x12);  // register 0 with the shadow's low byte (0)
    EXPECT_EQ(k617_read(chip, 0), 0x1200);
    hx40_snd_bus_write(0x2000, 0x34);  // alone: no change in the chip
    EXPECT_EQ(k617_read(chip, 0), 0x1200);
    hx40_snd_bus_write(0x2001, 0x56);
    EXPECT_EQ(k617_read(chip, 0), 0x5634);
    EXPECT_EQ(hx40_snd_bus_read(0x2000), 0x34);
    EXPECT_EQ(hx40_snd_bus_read(0x2001), 0x56);
    // Voice 1's flags (register 11) with a key-on, then the key pass at 0x202.
    hx40_snd_bus_write(0x2016, 0x00);
    hx40_snd_bus_write(0x2017, 0x40);
    hx40_snd_bus_write(0x2404, 0x00);
    hx40_snd_bus_write(0x2405, 0x00);
    // A register's number is half its byte offset: 0x2016 is offset 0x16, register 11, and 0x2404
    // is offset 0x404, register 0x202. The busy flag read back shows that the key pass took up the
    // key-on.
    EXPECT_EQ(k617_read(chip, 11), K617_BUSY);
    EXPECT_EQ(hx40_snd_bus_read(0x2FFF), 0);
    hx40_snd_close();

    std::ifstream f(log);
    std::string first;
    std::getline(f, first);
    EXPECT_EQ(first, "# ours: time = MCU cycles / 16384000");
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);)
        lines.push_back(l.substr(l.find(' ') + 1));  // the time is 0 while held in reset
    // Each entry is the byte offset, the data and the mask of the byte written, in hexadecimal:
    // 0x56 written to 0x2001 appears as 5600 with mask ff00. Writes that go no further than the
    // shadow are logged as well.
    const std::vector<std::string> want = {"0 1200 ff00", "0 34 ff",  "0 5600 ff00", "16 0 ff",
                                           "16 4000 ff00", "404 0 ff", "404 0 ff00"};
    EXPECT_EQ(lines, want);
}

// A missing wave part leaves the chip's registers reading 0 and its sample count at 0, while the
// ports go on working: 0x42 on port 0x0B is still latched into the outputs by bit 0x20 of port
// 0x0A.
TEST_F(glue_test, WithoutWavesTheChipIsAbsentButTheMcuWorks)
{
    write_roms();
    fs::remove(dir / "qv1wavea.2l");
    ASSERT_TRUE(start());
    hx40_snd_bus_write(0x2000, 0x34);
    hx40_snd_bus_write(0x2001, 0x12);
    EXPECT_EQ(hx40_snd_bus_read(0x2000), 0);
    EXPECT_EQ(hx40_snd_bus_read(0x2001), 0);
    slices(16);
    EXPECT_EQ(hx40_snd_probe_now().chip_done, 0u);
    hx40_snd_inputs(0x10, 512, 0, 0);
    hx40_snd_port_write(0x0B, 0x42);
    hx40_snd_port_write(0x0A, 0x20);
    EXPECT_EQ(hx40_snd_outputs(), 0x0042);
}

TEST_F(glue_test, PortsCarryButtonsAndLatchOutputs)
{
    write_roms();
    ASSERT_TRUE(start());
    m37710_cpu* cpu = hx40_snd_cpu();
    hx40_snd_inputs(0x0010, 512, 0, 0);
    struct port_case { uint8_t io, dir, current, want; };
    // Bit 0x08 of port 0x0A picks the low half of the buttons, its absence the high half. Output
    // bits come from the register and input bits from the inverted buttons: with direction 0xF0,
    // 0xA5 gives 0xA0 and button 0x10 gives 0x0F, together 0xAF.
    const port_case cases[] = {
        {0x08, 0x00, 0x00, 0xEF},  // low button half, active low
        {0x00, 0x00, 0x00, 0xFF},  // high half
        {0x08, 0xF0, 0xA5, 0xAF},  // output bits read back the register
        {0x08, 0xFF, 0x3C, 0x3C},
    };
    for (const auto& c : cases) {
        hx40_snd_port_write(0x0A, c.io);
        cpu->sfr[0x0D] = c.dir;
        EXPECT_EQ(hx40_snd_port_read(0x0B, c.current), c.want) << int(c.io) << " " << int(c.dir);
    }
    hx40_snd_inputs(0xA500, 512, 0, 0);
    hx40_snd_port_write(0x0A, 0x00);
    cpu->sfr[0x0D] = 0;
    EXPECT_EQ(hx40_snd_port_read(0x0B, 0), 0x5A);
    cpu->sfr[0x0C] = 0x0F;
    hx40_snd_port_write(0x0A, 0x90);
    // With direction 0x0F the upper four bits are inputs and return the last value written, 0x90;
    // the lower four come from the register value 0x06, which makes 0x96.
    EXPECT_EQ(hx40_snd_port_read(0x0A, 0x06), 0x96);  // port 4 reads its own latch
    EXPECT_EQ(hx40_snd_port_read(0x0E, 0x00), 0x00);

    // Output bytes latch on rising strobes only.
    hx40_snd_port_write(0x0A, 0x00);
    hx40_snd_port_write(0x0B, 0x11);
    // A rise of bit 0x20 takes the byte on port 0x0B into the low half of the outputs, a rise of
    // 0x40 into the high half. The second 0x20 is no rise, so 0x22 is not taken; 0x60 after 0x00
    // takes 0x33 into both.
    hx40_snd_port_write(0x0A, 0x20);
    hx40_snd_port_write(0x0B, 0x22);
    hx40_snd_port_write(0x0A, 0x20);
    EXPECT_EQ(hx40_snd_outputs(), 0x0011);
    hx40_snd_port_write(0x0A, 0x00);
    hx40_snd_port_write(0x0B, 0x33);
    hx40_snd_port_write(0x0A, 0x60);
    EXPECT_EQ(hx40_snd_outputs(), 0x3333);
    hx40_snd_port_write(0x0E, 0xFF);
    hx40_snd_port_write(0x32, 0x07);
    EXPECT_EQ(hx40_snd_outputs(), 0x3333);
}

TEST_F(glue_test, SlicesCarryTheirRemainderExactly)
{
    write_roms();
    ASSERT_TRUE(start());
    uint64_t last = 0;
    for (int frame = 0; frame < 200; frame++) {
        slices(16);
        const uint64_t g = hx40_snd_probe_now().grid;
        // Sixteen slices are 273495.14 cycles, so a frame measures 273495 and, about one time in
        // seven, 273496.
        EXPECT_TRUE(g - last == 273495 || g - last == 273496) << frame;
        last = g;
    }
    // After 23200 slices the sum built up one slice at a time must equal the formula computed in
    // one go. A remainder dropped on the way would show in the grid or in cyc_owed.
    const uint64_t n = 3200 + 20000;
    for (int i = 0; i < 20000; i++)
        hx40_snd_slice();
    const hx40_snd_probe p = hx40_snd_probe_now();
    EXPECT_EQ(p.grid, n * 16384000000ull / 958496);
    EXPECT_EQ(p.cyc_owed, n * 16384000000ull % 958496);
    EXPECT_EQ(p.chip_done, p.grid / 192);  // the chip follows board time while held
}

TEST_F(glue_test, LineScheduleIsExactFarIntoARun)
{
    write_roms();
    ASSERT_TRUE(start());
    for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 1000001ull, 1ull << 40, (1ull << 40) + 1, (1ull << 41) + 7}) {
        // The product needs 128 bits: for n = 2^41 + 7 the line number is about 5.8e14, and times
        // 16384000000 that is far above 2^64. The quotient, about 3.0e17, fits in 64 bits again.
        const unsigned __int128 line = static_cast<unsigned __int128>(n / 2) * 525 + ((n & 1) ? 480 : 240);
        const uint64_t want = static_cast<uint64_t>(line * 16384000000ull / 31450650);
        EXPECT_EQ(hx40_snd_line_time(n), want) << n;
    }
}

TEST_F(glue_test, ResetReleasePlacesTheLineSchedule)
{
    struct phase_case { const char* phase; int64_t sub; };
    // The phase is given in video lines and turned into cycles: 97 lines of 520.94 cycles make
    // 50531, the same as with the variable unset. -1 leaves the schedule unshifted, and nan or a
    // huge number falls back to the default.
    const phase_case cases[] = {{nullptr, 50531}, {"97", 50531}, {"-1", -1}, {"0", 0}, {"nan", 50531}, {"1e300", 50531}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase ? c.phase : "unset");
        hx40_snd_test_reset();
        if (c.phase)
            setenv("QF_SNDPHASE", c.phase, 1);
        else
            unsetenv("QF_SNDPHASE");
        write_roms();
        ASSERT_TRUE(start());
        slices(37);
        // After 37 slices the grid is 632457, which is 85467 into a frame of 273495. With the
        // default phase the shift is therefore 85467 - 50531 = 34936.
        const uint64_t grid = hx40_snd_probe_now().grid;
        const std::string log = set_run(true);
        EXPECT_NE(log.find("[SND] sound CPU out of reset at board cycle " + std::to_string(grid) + ", PC=C000\n"),
                  std::string::npos)
            << log;
        const hx40_snd_probe p = hx40_snd_probe_now();
        EXPECT_TRUE(p.running);
        EXPECT_EQ(p.base, grid);
        EXPECT_EQ(p.pin_shift, c.sub < 0 ? 0 : static_cast<int64_t>(grid % 273495) - c.sub);
        ASSERT_GT(p.pin_n, 0u);
        // pin_n has to be the first line after the release; a smaller number would have lines from
        // before it raised late.
        EXPECT_GT(hx40_snd_line_time(p.pin_n), grid);
        EXPECT_LE(hx40_snd_line_time(p.pin_n - 1), grid);
        // Both lines were raised at the release.
        EXPECT_NE(hx40_snd_cpu()->pending | hx40_snd_cpu()->irqs_taken, 0u);
    }
}

TEST_F(glue_test, RunLineChangesOnlyOnAChange)
{
    write_roms();
    EXPECT_EQ(set_run(true), "");  // not ready: nothing
    ASSERT_TRUE(start());
    setenv("QF_SNDLOG", "1", 1);
    EXPECT_EQ(set_run(false), "");  // already held
    std::string log = set_run(true);
    EXPECT_NE(log.find("[SND] syscon 0x16 <- 1 after 0 board cycles\n"), std::string::npos) << log;
    EXPECT_EQ(set_run(true), "");  // already running
    const uint64_t cycles = hx40_snd_cpu()->cycles;
    log = set_run(false);
    EXPECT_EQ(log, "[SND] syscon 0x16 <- 0 after 0 board cycles\n");
    EXPECT_FALSE(hx40_snd_probe_now().running);
    EXPECT_EQ(hx40_snd_cpu()->cycles, cycles);  // the MCU keeps its state
}

TEST_F(glue_test, AStopInASliceIsReportedOnceAndARestartRunsAgain)
{
    write_roms();
    ASSERT_TRUE(start());
    set_run(true);
    std::string log = slices(1);
    EXPECT_NE(log.find("[SND] cannot execute at 00C000 (op 0xFFFF) -- sound halted\n"), std::string::npos) << log;
    hx40_snd_probe p = hx40_snd_probe_now();
    EXPECT_TRUE(p.faulted);
    EXPECT_FALSE(p.running);
    // Board time moves on in the slice that stops and in those after it: 17093 cycles after one
    // slice, 102560 after six.
    EXPECT_EQ(p.grid, 16384000000ull / 958496);
    EXPECT_TRUE(hx40_snd_faulted());
    log = slices(5);
    EXPECT_EQ(log, "");
    EXPECT_EQ(hx40_snd_probe_now().grid, 6 * 16384000000ull / 958496);
    // A new release restarts it; it stops again at once here.
    set_run(true);
    EXPECT_FALSE(hx40_snd_cpu()->stopped);
    log = slices(1);
    EXPECT_NE(log.find("sound halted"), std::string::npos) << log;
}

TEST_F(glue_test, AStopInAPollNeedsALowThenAHighRunLine)
{
    write_roms();
    ASSERT_TRUE(start());
    set_run(true);
    testing::internal::CaptureStderr();
    hx40_snd_poll();
    const std::string poll_log = testing::internal::GetCapturedStderr();
    EXPECT_NE(poll_log.find("no translation for this address"), std::string::npos) << poll_log;
    EXPECT_TRUE(hx40_snd_cpu()->stopped);
    EXPECT_EQ(slices(3), "");  // found stopped at entry: no message
    hx40_snd_probe p = hx40_snd_probe_now();
    EXPECT_TRUE(p.running);
    EXPECT_FALSE(p.faulted);
    EXPECT_EQ(p.grid, 3 * 16384000000ull / 958496);
    // A stop inside a poll leaves running set, unlike a stop inside a slice, which clears it.
    // Raising the run line is then no change and has no effect, so the line has to go low first.
    set_run(true);
    EXPECT_TRUE(hx40_snd_cpu()->stopped);
    set_run(false);
    set_run(true);
    EXPECT_FALSE(hx40_snd_cpu()->stopped);
}

TEST_F(glue_test, StatusLine)
{
    char buf[200];
    EXPECT_EQ(hx40_snd_debug(buf, sizeof buf), 9);
    EXPECT_STREQ(buf, "snd: none");
    write_roms();
    ASSERT_TRUE(start());
    hx40_snd_inputs(0x0031, 0x1FF, 0x3FF, 0x123);
    hx40_snd_port_write(0x0B, 0xAB);
    // Bit 0x40 latches 0xAB into the high output byte, hence AB00 in the line; the buttons 0x0031
    // appear inverted as FFCE.
    hx40_snd_port_write(0x0A, 0x40);
    const int n = hx40_snd_debug(buf, sizeof buf);
    const std::string want = "snd: run 0 fault 0 pc 000000 irqs 0 cycles 0 ps 0000 out AB00 in FFCE ad 1FF/3FF/123";
    EXPECT_EQ(buf, want);
    EXPECT_EQ(n, static_cast<int>(want.size()));
    char small[10];
    // As with snprintf, a short buffer gets what fits and its terminator, here nine characters,
    // while the result is the full length.
    EXPECT_EQ(hx40_snd_debug(small, sizeof small), n);  // the length it needed
    EXPECT_STREQ(small, "snd: run ");
}

TEST_F(glue_test, CaptureHeaderAndItsSizeLimit)
{
    const fs::path wav = dir / "front.wav";
    setenv("QF_AUDIODUMP", wav.string().c_str(), 1);
    write_roms();
    std::string log;
    ASSERT_TRUE(start(&log));
    EXPECT_NE(log.find("[SND] dumping the front pair to " + wav.string() + "\n"), std::string::npos);
    slices(16);
    const uint32_t frames = hx40_snd_probe_now().dump_frames;
    // One sample pair is made every 192 cycles, so a frame of 273495 cycles gives 1424.
    EXPECT_EQ(frames, 273495u / 192);
    // Pushes out buffered stream data before the file is read. Until the close, the header holds
    // the sizes of an empty capture, 36 and 0.
    std::fflush(nullptr);
    std::vector<uint8_t> b = read_file(wav);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(le32(b, 4), 36u);
    EXPECT_EQ(le32(b, 40), 0u);
    testing::internal::CaptureStderr();
    hx40_snd_close();
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[SND] wrote 1424 samples (0.0 s)\n");
    b = read_file(wav);
    ASSERT_EQ(b.size(), 44u + 4 * frames);
    // 16-bit stereo PCM at 0x14D55 = 85333 Hz, the whole part of 16384000 / 192, and 0x53554 =
    // 341332 bytes a second, four for each sample pair. Bytes 4 to 7 depend on the length and are
    // checked separately.
    const uint8_t head[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                            0x55, 0x4D, 0x01, 0, 0x54, 0x35, 0x05, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a'};
    for (size_t i = 0; i < sizeof head; i++) {
        if (i < 4 || i >= 8) {
            EXPECT_EQ(b[i], head[i]) << i;
        }
    }
    EXPECT_EQ(le32(b, 4), 36 + 4 * frames);
    EXPECT_EQ(le32(b, 40), 4 * frames);

    // A capture that reaches the size limit stops and stays valid.
    hx40_snd_test_reset();
    write_roms();
    ASSERT_TRUE(start());
    // The limit is lowered so that a single frame of 1424 samples runs past it. The close still
    // has to write sizes that match what was kept: 4000 bytes of data, and 4036 with the header's
    // share.
    hx40_snd_test_dump_limit(1000);
    log = slices(16);
    EXPECT_EQ(log, "[SND] front-pair capture stopped at 1000 samples: the WAV size limit\n");
    slices(16);
    EXPECT_EQ(hx40_snd_probe_now().dump_frames, 1000u);
    testing::internal::CaptureStderr();
    hx40_snd_close();
    testing::internal::GetCapturedStderr();
    b = read_file(wav);
    EXPECT_EQ(b.size(), 44u + 4000);
    EXPECT_EQ(le32(b, 4), 4036u);
    EXPECT_EQ(le32(b, 40), 4000u);

    // A capture that cannot be written says so, and never claims it was.
    if (!fs::exists("/dev/full"))
        return;
    hx40_snd_test_reset();
    setenv("QF_AUDIODUMP", "/dev/full", 1);
    write_roms();
    ASSERT_TRUE(start());
    // Writes to /dev/full fail, but a buffered stream meets the error when its buffer goes out, so
    // four frames, about 22,800 bytes, are produced instead of one.
    log = slices(16 * 4);
    EXPECT_NE(log.find("[SND] front-pair capture stopped at "), std::string::npos) << log;
    EXPECT_NE(log.find(" samples: cannot write /dev/full\n"), std::string::npos) << log;
    testing::internal::CaptureStderr();
    hx40_snd_close();
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[SND] cannot write /dev/full: the capture is incomplete\n");
}

// The stand-in sound program on its own ROM image, as the user runs it. Its
// translation is installed from the image, so a build that translated the
// user's ROM set runs these too.
struct standin_test : glue_test {
    // Held by pointer because the translation can be built once SetUp has read the image. Its
    // destructor puts the previous program back.
    std::unique_ptr<m377_installed> program;
    void SetUp() override
    {
        glue_test::SetUp();
        // The base SetUp fills mcu with its test pattern, so the real image has to be read after
        // it.
        mcu = read_file(standin_image());
        ASSERT_EQ(mcu.size(), 524288u) << "stand-in image " << standin_image();
        program = std::make_unique<m377_installed>(mcu);
        // Voice 0 plays from sample address 0 at 1/16 rate: a 16-byte sine
        // period gives 85,333.33 / 256 = 333.3 Hz.
        for (size_t i = 0; i < wave_a.size(); i++)
            wave_a[i] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(90 * std::sin(2 * k_tone_pi * (i % 16) / 16.0))));
    }
};

TEST_F(standin_test, ButtonsMailboxToneAndOutputsEndToEnd)
{
    const fs::path wav = dir / "front.wav";
    setenv("QF_AUDIODUMP", wav.string().c_str(), 1);
    write_roms();
    std::string log;
    ASSERT_TRUE(start(&log));
    EXPECT_NE(log.find("[SND] translated sound program ("), std::string::npos) << log;
    log = set_run(true);
    EXPECT_NE(log.find("[SND] sound CPU out of reset at board cycle 0, PC=C030\n"), std::string::npos) << log;

    hx40_snd_inputs(0x10, 512, 0, 0);
    EXPECT_EQ(slices(16), "");
    // The buttons as the 68020 reads them: MCU $4000/$4001 are 68020 bytes 1 and 0.
    EXPECT_EQ(g_hx40.shared[1], 0xEF);
    EXPECT_EQ(g_hx40.shared[0], 0xFF);
    EXPECT_EQ(hx40_snd_outputs() & 0xFF, 0x10);
    EXPECT_GT(hx40_snd_cpu()->irqs_taken, 2u);

    // Polling the mailbox runs the MCU ahead of board time.
    const uint64_t before = hx40_snd_cpu()->cycles;
    hx40_snd_poll();
    // A poll runs at least 64 cycles; the upper bound leaves room for what runs past them, such as
    // the end of the last instruction.
    EXPECT_GE(hx40_snd_cpu()->cycles, before + 64);
    EXPECT_LT(hx40_snd_cpu()->cycles, before + 64 + 128);

    // A mailbox command keys voice 0, and its tone reaches the capture.
    const uint32_t quiet = hx40_snd_probe_now().dump_frames;
    g_hx40.shared[0x7C01] = 0x01;  // MCU $BC00
    slices(16);
    EXPECT_EQ(g_hx40.shared[0x7C01], 0x00);  // taken
    EXPECT_EQ(g_hx40.shared[0x7C03], 0x01);  // echoed at $BC02
    EXPECT_EQ(g_hx40.shared[0x7D01], 0x01);  // done at $BD00
    EXPECT_TRUE(hx40_snd_chip()->voice[0].flags & K617_BUSY);
    slices(16 * 8);
    char buf[200];
    hx40_snd_debug(buf, sizeof buf);
    EXPECT_EQ(std::string(buf).find("snd: run 1 fault 0 pc 00"), 0u) << buf;
    EXPECT_NE(std::string(buf).find(" in FFEF ad 200/000/000"), std::string::npos) << buf;
    testing::internal::CaptureStderr();
    hx40_snd_close();
    testing::internal::GetCapturedStderr();

    const std::vector<uint8_t> b = read_file(wav);
    ASSERT_GT(b.size(), 44u + 4 * quiet);
    std::vector<int16_t> pcm((b.size() - 44) / 2);
    std::memcpy(pcm.data(), b.data() + 44, pcm.size() * 2);
    // What was captured before the command has to be exact silence, so that the tone can be put
    // down to the mailbox write.
    std::vector<int16_t> silent(pcm.begin(), pcm.begin() + 2 * quiet);
    EXPECT_EQ(tone_rms(silent, 0, 2), 0.0);
    // Skip the command's frame and the volume ramp (255 steps, one per 8 frames).
    const size_t from = 2 * (quiet + 1424 + 2100);
    // Positions in pcm count single values, two for each sample pair. The 2100 pairs skipped cover
    // a ramp of 255 * 8 = 2040, and this check leaves more than 6000 pairs to measure.
    ASSERT_LT(from + 2 * 6000, pcm.size());
    std::vector<int16_t> tone(pcm.begin() + static_cast<std::ptrdiff_t>(from), pcm.end());
    const double rate = 16384000.0 / 192.0;
    const double a = tone_amplitude(tone, 0, 2, rate / 256, rate);
    // A peak of 90 becomes 90 * 256 in 16 bits; the volume of 255/256 and the division by 8 leave
    // 2868.75.
    EXPECT_NEAR(a, 90 * 256 * 255 / 256.0 / 8, 200);
    EXPECT_NEAR(tone_amplitude(tone, 1, 2, rate / 256, rate), a, 50);
    // At one and a half times the pitch less than a twentieth may be found, so a tone of the wrong
    // frequency or plain noise does not pass.
    EXPECT_LT(tone_amplitude(tone, 0, 2, rate / 256 * 1.5, rate), a / 20);
}

TEST_F(standin_test, TheSyntheticSampleRomsSoundThroughIt)
{
    // The build's own sample ROMs, as the synthetic ROM set carries them.
    const fs::path waves = fs::path(plat_exe_dir()) / ".." / ".." / "testrom" / "k617";
    wave_a = read_file(waves / "qv1wavea.2l");
    wave_b = read_file(waves / "qv1waveb.1l");
    ASSERT_EQ(wave_a.size(), 4194304u) << waves;
    ASSERT_EQ(wave_b.size(), 2097152u) << waves;
    const fs::path wav = dir / "front.wav";
    setenv("QF_AUDIODUMP", wav.string().c_str(), 1);
    write_roms();
    ASSERT_TRUE(start());
    set_run(true);
    slices(16);
    const uint32_t quiet = hx40_snd_probe_now().dump_frames;
    g_hx40.shared[0x7C01] = 0x01;
    slices(16 * 10);
    testing::internal::CaptureStderr();
    hx40_snd_close();
    testing::internal::GetCapturedStderr();
    const std::vector<uint8_t> b = read_file(wav);
    std::vector<int16_t> pcm((b.size() - 44) / 2);
    std::memcpy(pcm.data(), b.data() + 44, pcm.size() * 2);
    // Past the sine's own fade-in (256 samples at 1/16 rate) and the volume ramp.
    const size_t from = 2 * (quiet + 1424 + 4096 + 2100);
    ASSERT_LT(from + 2 * 4000, pcm.size());
    std::vector<int16_t> tone(pcm.begin() + static_cast<std::ptrdiff_t>(from), pcm.end());
    const double rate = 16384000.0 / 192.0;
    // This sine has 12 samples to a period and plays at 1/16 rate: 85333.33 / 16 / 12 = 444.4 Hz.
    // The check after it looks at 8 samples to a period, 666.7 Hz, where little may be found.
    const double a = tone_amplitude(tone, 0, 2, rate / 16 / 12, rate);
    EXPECT_GT(a, 2000);
    EXPECT_LT(tone_amplitude(tone, 0, 2, rate / 16 / 8, rate), a / 20);
}

// One session of the stand-in: a mailbox command, a few polls, 60 frames.
struct session {
    std::vector<uint8_t> wav, log;
    uint64_t irqs = 0, cycles = 0, steps = 0;
    std::vector<uint8_t> shared;
};

// Each session starts from a reset glue and cleared shared RAM and writes files of its own, so two
// sessions that differ in the skip alone can be compared byte for byte.
session run_session(standin_test& t, bool skip)
{
    session r;
    hx40_snd_test_reset();
    std::memset(g_hx40.shared, 0, sizeof g_hx40.shared);
    const fs::path wav = t.dir / (skip ? "on.wav" : "off.wav");
    const fs::path log = t.dir / (skip ? "on.log" : "off.log");
    setenv("QF_AUDIODUMP", wav.string().c_str(), 1);
    setenv("QF_K617LOG", log.string().c_str(), 1);
    t.write_roms();
    // A failed start returns an empty session, which the caller's size checks then reject.
    if (!t.start())
        return r;
    t.set_run(true);
    g_in_spin = !skip;  // a skip "in progress" keeps snd_spin_fast from starting one
    const uint64_t steps0 = g_snd_steps;
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 60; frame++) {
        if (frame == 5 || frame == 31)
            g_hx40.shared[0x7C01] = static_cast<uint8_t>(frame);
        for (int s = 0; s < 16; s++) {
            // Polls in frames 10 and 11 carry the MCU ahead of the slices, so the skip is compared
            // in that situation too.
            if (frame >= 10 && frame < 12)
                hx40_snd_poll();
            hx40_snd_slice();
        }
    }
    testing::internal::GetCapturedStderr();
    // Left set, the flag would keep later skips from starting.
    g_in_spin = false;
    r.steps = g_snd_steps - steps0;
    r.irqs = hx40_snd_cpu()->irqs_taken;
    r.cycles = hx40_snd_cpu()->cycles;
    r.shared.assign(g_hx40.shared, g_hx40.shared + sizeof g_hx40.shared);
    testing::internal::CaptureStderr();
    hx40_snd_close();
    testing::internal::GetCapturedStderr();
    // The files are read after the close, which fills in the sizes of the WAV header.
    r.wav = read_file(wav);
    r.log = read_file(log);
    return r;
}

TEST_F(standin_test, TheIdleSkipChangesNothingButTheWork)
{
    const session on = run_session(*this, true);
    const session off = run_session(*this, false);
    // Sixty frames give at least 60 * 1424 sample pairs, so a capture that ended early fails here
    // before the two are compared.
    ASSERT_GT(on.wav.size(), 44u + 4 * 60 * 1424);
    ASSERT_GT(on.log.size(), 100u);
    EXPECT_GT(on.irqs, 60u * 2);
    EXPECT_EQ(on.irqs, off.irqs);
    EXPECT_EQ(on.cycles, off.cycles);
    EXPECT_TRUE(on.wav == off.wav);
    EXPECT_TRUE(on.log == off.log);
    EXPECT_TRUE(on.shared == off.shared);
    // The skip does the waiting arithmetically.
    EXPECT_LT(on.steps * 20, off.steps) << on.steps << " steps with the skip, " << off.steps << " without";
}

// The stand-in counts its INT2 (vector 0xFFF0) and INT0 (vector 0xFFF4)
// handlers at MCU $0301 and $0302.
std::pair<uint8_t, uint8_t> line_counts() { return {hx40_snd_bus_read(0x301), hx40_snd_bus_read(0x302)}; }
// The MCU's position in board time: its cycles since the release, added to the grid at which the
// release took place.
uint64_t mcu_now() { return hx40_snd_probe_now().base + hx40_snd_cpu()->cycles; }

TEST_F(standin_test, VideoLinesTwoFortyAndFourEightyReachTheirOwnHandlers)
{
    write_roms();
    ASSERT_TRUE(start());
    set_run(true);
    const uint64_t first = hx40_snd_probe_now().pin_n;
    slices(1);
    ASSERT_EQ(hx40_snd_probe_now().pin_n, first) << "a line fell into the first slice";
    EXPECT_EQ(line_counts(), std::make_pair(uint8_t(1), uint8_t(1))) << "the release raises both lines";
    // Line 240 (even n) is input 16, INT2; line 480 (odd n) is input 20, INT0.
    int seen[2] = {};
    for (int i = 0; i < 16 * 4; i++) {
        slices(1);
        const uint64_t n = hx40_snd_probe_now().pin_n;
        const auto [int2, int0] = line_counts();
        if (n & 1) {
            EXPECT_EQ(int2, int0 + 1) << "after interrupt " << n - 1;
        } else {
            EXPECT_EQ(int2, int0) << "after interrupt " << n - 1;
        }
        seen[n & 1]++;
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(hx40_snd_probe_now().pin_n, first + 4);
}

TEST_F(standin_test, AMailboxPollRaisesTheLineThatIsDueFirst)
{
    write_roms();
    ASSERT_TRUE(start());
    set_run(true);
    slices(1);
    const uint64_t n = hx40_snd_probe_now().pin_n;
    ASSERT_EQ(n % 2, 0u);
    // Polls alone carry the MCU past the line's time.
    while (mcu_now() < hx40_snd_line_time(n)) {
        // A poll looks at the schedule before it runs the MCU, so the poll that carries the MCU
        // past the line's time does not raise the line. The one after it does, and runs the
        // handler in the same call.
        EXPECT_EQ(hx40_snd_probe_now().pin_n, n);
        hx40_snd_poll();
    }
    EXPECT_EQ(line_counts().first, 1);
    hx40_snd_poll();
    EXPECT_EQ(hx40_snd_probe_now().pin_n, n + 1);
    EXPECT_EQ(line_counts().first, 2) << "the INT2 handler ran within the poll";
}

TEST_F(standin_test, ASliceWithTheMcuAheadRunsNothing)
{
    write_roms();
    ASSERT_TRUE(start());
    set_run(true);
    slices(3);
    const uint64_t grid = hx40_snd_probe_now().grid;
    // Four slices end at cycle 68373. The polls push the MCU at least 64 cycles beyond that, so
    // the fourth slice has nothing to run, yet it has to move the grid on.
    const uint64_t next_target = (4 * 16384000000ull) / 958496;
    while (hx40_snd_probe_now().base + hx40_snd_cpu()->cycles < next_target + 64)
        hx40_snd_poll();
    const uint64_t cycles = hx40_snd_cpu()->cycles;
    slices(1);
    EXPECT_EQ(hx40_snd_cpu()->cycles, cycles);
    EXPECT_EQ(hx40_snd_probe_now().grid, next_target);
    EXPECT_GT(next_target, grid);
    // The chip has been brought up to the MCU's time, which is ahead of the grid here, at 192
    // cycles a sample.
    EXPECT_EQ(hx40_snd_probe_now().chip_done, (hx40_snd_probe_now().base + cycles) / 192);
}

}  // namespace
