// The 68020 bus: region decode, byte order, the DSP RAM's top byte, reports,
// the mailbox window, and that no access leaves its field of the board record.
#include "board/rr_runtime.h"
#include "tests/board/bus_fixture.h"

#include <cstdio>
#include <cstddef>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

// The board record is one global, so it is cleared before each test; without that, bytes and
// counts left by one test would reach the next.
class Bus : public ::testing::Test {
protected:
    void SetUp() override { board_reset(); }
};

// Runs rows of bus steps in order through run_case. The numbers after a row's steps are the
// expected growth of the unmapped count and then of the ROM-write count; a row without them must
// leave both counts alone. In the work RAM row the 4 stands for the long read and the long write
// at 0xE3FFFE, the read at 0xE40000 and the write at 0xFFFFFF.
TEST_F(Bus, EdgeTable)
{
    const bus_case cases[] = {
        {"address bits 24-31 are ignored",
         {Do([] { std::memcpy(g_hx40.ram, "\x01\x02\x03\x04", 4); }), R(0xFF410000, 4, 0x01020304),
          R(0x00410001, 2, 0x0203)}},
        {"bytes are stored most significant first",
         {W(0x410010, 4, 0x11223344), Do([] { EXPECT_EQ(g_hx40.ram[0x10], 0x11); }), R(0x410011, 2, 0x2233),
          R(0x410013, 1, 0x44)}},
        {"program ROM reads, and a long over its end is unmapped",
         {Do([] { std::memcpy(g_hx40.rom + 0x3FFFFC, "\xA1\xA2\xA3\xA4", 4); }), R(0x3FFFFC, 4, 0xA1A2A3A4),
          R(0x3FFFFE, 4, 0)},
         1},
        {"a write starting in the ROM is a ROM write however far it reaches",
         {W(0x3FFFFE, 4, 0xDEADBEEF), W(0x000000, 1, 1), R(0x3FFFFC, 4, 0),
          Do([] { EXPECT_EQ(g_hx40.ram[0], 0); })},
         0, 2},
        {"work RAM tail; past it is unmapped",
         {Do([] { std::memcpy(g_hx40.wram + 0x3FFFC, "\x10\x20\x30\x40", 4); }), R(0xE3FFFC, 4, 0x10203040),
          R(0xE3FFFE, 4, 0), W(0xE3FFFE, 2, 0x5566), R(0xE3FFFE, 2, 0x5566), W(0xE3FFFE, 4, 0x77777777),
          R(0xE3FFFC, 4, 0x10205566), R(0xE40000, 1, 0), W(0xFFFFFF, 1, 1)},
         4},
        {"DSP RAM: the top byte reads 0xFF and writes sign-extend from bit 23",
         {R(0xC00000, 1, 0xFF), W(0xC00000, 4, 0x00800000),
          Do([] { EXPECT_EQ(g_hx40.poly[0], 0xFF800000u); }), R(0xC00000, 4, 0xFF800000),
          W(0xC00000, 2, 0x1234), R(0xC00000, 2, 0xFF34), W(0xC00008, 4, 0xAB7FFFFF),
          Do([] { EXPECT_EQ(g_hx40.poly[2], 0x007FFFFFu); }),
          // A word through bits 8-23 sign-extends; one in bits 0-15 does not.
          W(0xC00011, 2, 0x8000), Do([] { EXPECT_EQ(g_hx40.poly[4], 0xFF800000u); }),
          W(0xC00016, 2, 0x8000), Do([] { EXPECT_EQ(g_hx40.poly[5], 0x00008000u); }),
          // A byte alone in bits 24-31 is stored as it is, yet reads as 0xFF.
          W(0xC00018, 1, 0x12), Do([] { EXPECT_EQ(g_hx40.poly[6], 0x12000000u); }), R(0xC00018, 4, 0xFF000000),
          R(0xC1FFFC, 4, 0xFF000000)}},
        {"the identification word at 0x420000",
         {R(0x420000, 2, 0x0004), R(0x420000, 4, 0x00040000), R(0x420001, 1, 0x04), R(0x420000, 1, 0),
          R(0x420002, 2, 0), R(0x42000E, 2, 0), W(0x420000, 2, 0xFFFF), R(0x420000, 2, 0x0004)}},
        {"EEPROM window: even addresses only",
         {Do([] { g_hx40.eeprom[0] = 0x5A; g_hx40.eeprom[2] = 0x77; }), R(0x460000, 2, 0x5A00),
          R(0x460001, 1, 0), W(0x460000, 4, 0xAABBCCDD),
          Do([] {
              // The long 0xAABBCCDD covers four addresses, but only the even ones have a cell:
              // 0xAA goes to cell 0 and 0xCC to cell 1, while 0xBB and 0xDD are lost. Cell n
              // therefore sits at 0x460000 + 2n, which puts 0x463FFE at cell 0x1FFF.
              EXPECT_EQ(g_hx40.eeprom[0], 0xAA);
              EXPECT_EQ(g_hx40.eeprom[1], 0xCC);
              EXPECT_EQ(g_hx40.eeprom[2], 0x77);
          }),
          R(0x460000, 4, 0xAA00CC00), R(0x463FFE, 1, 0), W(0x463FFE, 1, 0x99),
          Do([] { EXPECT_EQ(g_hx40.eeprom[0x1FFF], 0x99); })}},
        {"ctl800 takes a long's upper half; 0x800002 is silent; reads are unmapped",
         {W(0x800000, 4, 0x12345678), Do([] { EXPECT_EQ(g_hx40.ctl800, 0x1234u); }), W(0x800002, 2, 0xFFFF),
          W(0x800003, 1, 0xFF), Do([] { EXPECT_EQ(g_hx40.ctl800, 0x1234u); }), W(0x800000, 2, 0xC001),
          Do([] { EXPECT_EQ(g_hx40.ctl800, 0xC001u); }), R(0x800000, 2, 0)},
         1},
        {"word registers: byte halves, and a long wraps within the eight",
         {W(0x810002, 2, 0xBEEF), R(0x810002, 1, 0xBE), R(0x810003, 1, 0xEF), R(0x810003, 2, 0xBEEF),
          W(0x810003, 1, 0x11), R(0x810002, 2, 0xBE11), W(0x81000E, 4, 0xAAAABBBB),
          Do([] {
              // A long at 0x81000E starts in word 7; its lower half wraps to word 0 instead of
              // running on to 0x810010.
              EXPECT_EQ(g_hx40.czattr[7], 0xAAAA);
              EXPECT_EQ(g_hx40.czattr[0], 0xBBBB);
          }),
          R(0x81000E, 4, 0xAAAABBBB)}},
        {"long cells: bytes and words at their positions",
         {W(0x940004, 1, 0x12), Do([] { EXPECT_EQ(g_hx40.vicsctl[1], 0x12000000u); }), R(0x940004, 2, 0x1200),
          R(0x940007, 1, 0), W(0x940006, 2, 0xCAFE), R(0x940005, 4, 0x1200CAFE), R(0x940005, 2, 0x00CA)}},
        {"devices the board does not have read 0 and lose writes",
         {W(0x600006, 2, 0x1234), R(0x600006, 2, 0), R(0x850000, 2, 0), R(0x850008, 2, 0), R(0x820000, 2, 0),
          W(0x820000, 2, 1), W(0x8202FF, 1, 1), W(0x820300, 1, 1), W(0x430000, 4, 1), W(0x430004, 2, 1)},
         7},
        {"plain regions at both ends",
         {W(0x824000, 1, 1), W(0x8243FF, 1, 2), W(0x828000, 1, 3), W(0x83FFFF, 1, 4), W(0x880000, 1, 5),
          W(0x89DFFF, 1, 6), W(0x89E000, 1, 7), W(0x89FFFF, 1, 8), W(0x900000, 1, 9), W(0x90FFFF, 1, 10),
          W(0x980000, 1, 11), W(0x9AFFFF, 1, 12), W(0xA04000, 1, 13), W(0xA0BFFF, 1, 14),
          Do([] {
              // The stored values count up from 1, so two regions mapped to the same bytes would
              // show. Each index is the address less the region's base, as 0x83FFFF - 0x828000 =
              // 0x17FFF. The six reads after this step lie just outside regions and make up the
              // row's unmapped count.
              EXPECT_EQ(g_hx40.mix[0], 1);
              EXPECT_EQ(g_hx40.mix[0x3FF], 2);
              EXPECT_EQ(g_hx40.pal[0], 3);
              EXPECT_EQ(g_hx40.pal[0x17FFF], 4);
              EXPECT_EQ(g_hx40.cgram[0], 5);
              EXPECT_EQ(g_hx40.cgram[0x1DFFF], 6);
              EXPECT_EQ(g_hx40.text[0], 7);
              EXPECT_EQ(g_hx40.text[0x1FFF], 8);
              EXPECT_EQ(g_hx40.vics[0], 9);
              EXPECT_EQ(g_hx40.vics[0xFFFF], 10);
              EXPECT_EQ(g_hx40.spr[0], 11);
              EXPECT_EQ(g_hx40.spr[0x2FFFF], 12);
              EXPECT_EQ(g_hx40.shared[0], 13);
              EXPECT_EQ(g_hx40.shared[0x7FFF], 14);
          }),
          R(0x823FFF, 1, 0), R(0x824400, 1, 0), R(0x827FFF, 1, 0), R(0x9B0000, 1, 0), R(0xA03FFF, 1, 0),
          R(0xA0C000, 1, 0)},
         6},
        {"sizes other than 1, 2 and 4 are unmapped",
         {Do([] { g_hx40.ram[0] = 0x55; }), R(0x410000, 3, 0), R(0x410000, 0, 0), W(0x410000, 8, 0x12345678),
          Do([] { EXPECT_EQ(g_hx40.ram[0], 0x55); })},
         3},
    };
    ::testing::internal::CaptureStderr();
    for (const bus_case& c : cases) {
        // Rows assume a cleared board, as where the ROM row expects ram[0] to be 0, so nothing may
        // carry over from the row before.
        board_reset();
        run_case(c);
    }
    ::testing::internal::GetCapturedStderr();
}

// The report's page list lasts for the whole process, so this case runs in a
// fresh copy of the test program.
std::string report_scenario()
{
    // Mismatches are collected as text and returned, because the caller runs this in a child
    // process and passes the text on through standard error and the exit code.
    std::ostringstream bad;
    // Compares the whole captured text, newline included, so an extra line fails too; an empty
    // want means that nothing may be printed.
    auto expect_line = [&](const std::string& got, const std::string& want, const char* what) {
        if (got != want)
            bad << what << ": got \"" << got << "\" want \"" << want << "\"\n";
    };
    board_reset();
    ::testing::internal::CaptureStderr();
    // A long at 0x3FFFFE runs over the ROM's end and is unmapped. It puts page 0x3FF, the address
    // shifted right by 12, on the list.
    rr_read(0x3FFFFE, 4);
    expect_line(::testing::internal::GetCapturedStderr(), "[QFMEM] unmapped read 4-byte access at 0x3FFFFE\n",
                "first unmapped read");
    ::testing::internal::CaptureStderr();
    // A ROM write on page 0x3FF is silent although the page was listed by an unmapped read: the
    // list does not tell kinds of report apart.
    rr_write(0x3FF000, 2, 1);
    rr_read(0x3FFFFD, 4);
    expect_line(::testing::internal::GetCapturedStderr(), "", "same page again");
    // Silent accesses are still counted: two unmapped reads and one ROM write so far, with a
    // single line printed.
    if (g_hx40.romwrites != 1 || g_hx40.unmapped != 2)
        bad << "counts " << g_hx40.unmapped << "/" << g_hx40.romwrites << "\n";
    ::testing::internal::CaptureStderr();
    rr_write(0x600006, 2, 0x1234);
    expect_line(::testing::internal::GetCapturedStderr(), "[QFMEM] unmapped write 2-byte access at 0x600006\n",
                "write on a new page");
    ::testing::internal::CaptureStderr();
    rr_write(0x100000, 1, 0);
    expect_line(::testing::internal::GetCapturedStderr(), "[QFMEM] ROM write 1-byte access at 0x100000\n",
                "ROM write on a new page");
    // Fill the list to 256 pages; every page after that prints each time.
    ::testing::internal::CaptureStderr();
    // Pages 0x3FF, 0x600 and 0x100 are listed already. Values 3 to 255 add pages 0x503 to 0x5FF,
    // which are 253 new ones and bring the list to exactly 256 without touching page 0x600 again.
    for (uint32_t p = 3; p < 256; p++)
        rr_read(0x500000 + (p << 12), 1);
    std::string fill = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (char ch : fill)
        lines += ch == '\n';
    if (lines != 253)
        bad << "filling printed " << lines << " lines\n";
    ::testing::internal::CaptureStderr();
    // Page 0x6A0 finds the list full and cannot be remembered, so both reads print. The last read
    // is on page 0x3FF, which is still listed, and stays silent.
    rr_read(0x6A0000, 2);
    rr_read(0x6A0000, 2);
    rr_read(0x3FFFFE, 4);
    expect_line(::testing::internal::GetCapturedStderr(),
                "[QFMEM] unmapped read 2-byte access at 0x6A0000\n[QFMEM] unmapped read 2-byte access at 0x6A0000\n",
                "257th page");
    return bad.str();
}

TEST(BusReports, OncePerPageUpTo256Pages)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // The threadsafe style starts the test program anew for the child. A plain fork would inherit
    // the pages that earlier tests had already put on the list, and the expected lines would be
    // missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves by _exit with 0 only when no mismatch was collected. The empty pattern
    // accepts whatever it wrote to standard error, so the exit code alone decides.
    EXPECT_EXIT(
        {
            std::string bad = report_scenario();
            std::fputs(bad.c_str(), stderr);
            std::fflush(stderr);
            _exit(bad.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The style is a global flag of the test library; it is put back so that later death tests run
    // as they were set to.
    GTEST_FLAG_SET(death_test_style, style);
}

// Gives a file's whole text. One that cannot be opened gives an empty string, which the caller's
// comparison then reports as a mismatch.
std::string read_file(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The log is switched on or off when hx40_hw_init reads QF_MBOXLOG, so each change of the variable
// is followed by another call of it.
TEST_F(Bus, MailboxLogLines)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/qf_mbox_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/mbox.txt";
    ::setenv("QF_MBOXLOG", path.c_str(), 1);
    hx40_hw_init("roms");
    EXPECT_EQ(g_hx40_mbox, 1);
    // The frame number is the first column of the lines that bus writes produce.
    rr_frame = 5;
    // Logged as an offset from the shared RAM's base: 0xA0BC10 - 0xA04000 = 0x7C10, then the size
    // and the value in hex.
    rr_write(0xA0BC10, 2, 0x0102);
    rr_write(0xA05000, 1, 0x33);  // outside both logged areas
    rr_write(0xA041FF, 1, 0x44);
    // The note brings its own frame number, 7, and only the low byte of its value is logged: 0x15A
    // comes out as 5a.
    hx40_mbox_note(7, 0xBD00, 0x15A);
    // This long starts on the last logged byte and runs past it. The start address decides, so it
    // is logged once with its full value.
    rr_write(0xA0BDFF, 4, 0xDEADBEEF);
    // The log's stream is not at hand here, so a null argument flushes all open output streams;
    // otherwise the lines could still sit in a buffer when the file is read.
    std::fflush(nullptr);
    EXPECT_EQ(read_file(path), "5 7c10 2 102\n5 1ff 1 44\n7 MCU bd00 5a\n5 7dff 4 deadbeef\n");
    // Logging does not replace the store: the word 0x0102 is in shared RAM, high byte first, and
    // the unlogged write at 0xA05000 is stored as well.
    EXPECT_EQ(g_hx40.shared[0x7C10], 0x01);
    EXPECT_EQ(g_hx40.shared[0x7C11], 0x02);
    EXPECT_EQ(g_hx40.shared[0x1000], 0x33);

    // A path that cannot be opened leaves logging off.
    ::setenv("QF_MBOXLOG", (std::string(dir) + "/no/such/folder/m.txt").c_str(), 1);
    hx40_hw_init("roms");
    EXPECT_EQ(g_hx40_mbox, 0);
    // With logging off there is no file to look at; these calls only have to return without one.
    rr_write(0xA0BC10, 2, 0x0102);
    hx40_mbox_note(7, 0xBD00, 0x15A);
    ::unsetenv("QF_MBOXLOG");
    hx40_hw_init("roms");
    // The frame number belongs to the runtime and not to the board record, so the value set above
    // is undone here by hand.
    rr_frame = 0;
    // The file goes first, because rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(dir);
}

TEST_F(Bus, MailboxReadsPollTheSoundMcu)
{
    // The start address decides whether a read polls, within 0xA0BC00 to 0xA0BDFF. The word at
    // 0xA0BBFF reaches into that window with its second byte and still must not poll. The last two
    // rows turn the game's switch off and expect no poll inside it.
    struct { uint32_t a; int32_t n; uint8_t poll_switch; int polls; } const cases[] = {
        {0xA0BDFF, 1, 1, 1}, {0xA0BC00, 4, 1, 1}, {0xA0BE00, 1, 1, 0}, {0xA0BBFF, 2, 1, 0},
        {0xA0BDFF, 1, 0, 0}, {0xA0BC00, 2, 0, 0},
    };
    for (const auto& c : cases) {
        // Sets the double's call counts back to zero, so each row is checked against its own polls
        // alone.
        fake_reset();
        test_game().mbox_poll = c.poll_switch;
        rr_read(c.a, c.n);
        EXPECT_EQ(fake_n().snd_poll, c.polls) << std::hex << c.a << " switch " << int(c.poll_switch);
    }
    // Writes never poll.
    fake_reset();
    test_game().mbox_poll = 1;
    rr_write(0xA0BC00, 2, 1);
    EXPECT_EQ(fake_n().snd_poll, 0);
}

TEST_F(Bus, WorkRamWatchSeesWritesAtItsOffset)
{
    // Static, so the callback can reach it without a capture; a lambda that captures does not
    // convert to a plain function pointer.
    static std::vector<std::pair<uint32_t, int32_t>> seen;
    // A static list outlives the test body and would keep entries if the test were repeated in one
    // process.
    seen.clear();
    g_hx40_wram_watch = [](uint32_t v, int32_t n) {
        // Called before the store: the old bytes are still there.
        EXPECT_EQ(g_hx40.wram[0x100], 0);
        seen.push_back({v, n});
    };
    g_hx40_wram_watch_off = 0x100;
    rr_write(0xE00100, 2, 0xABCD);
    // This word covers offsets 0xFF and 0x100, so it does change the watched byte, but it starts
    // one byte early and is not reported. The match is on the start offset, not on the bytes
    // covered.
    rr_write(0xE000FF, 2, 0x1111);
    rr_write(0xE00101, 1, 0x22);
    // Fatal on a mismatch, because the next lines index the first entry.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 0xABCDu);
    EXPECT_EQ(seen[0].second, 2);
}

// Accesses that start in a region's last bytes: the bytes beyond read 0 and
// are not stored, and the next field of the record keeps its bytes.
TEST_F(Bus, StraddlingAccessesStayInTheirRegion)
{
    // Every region gets its own fill value, so a wrong byte in a result tells which region it came
    // from.
    std::memset(g_hx40.eeprom, 0x11, sizeof g_hx40.eeprom);
    std::memset(g_hx40.shared, 0x22, sizeof g_hx40.shared);
    std::memset(g_hx40.poly, 0x33, sizeof g_hx40.poly);
    std::memset(g_hx40.cgram, 0x44, sizeof g_hx40.cgram);
    std::memset(g_hx40.text, 0x55, sizeof g_hx40.text);
    std::memset(g_hx40.pal, 0x66, sizeof g_hx40.pal);
    std::memset(g_hx40.mix, 0x77, sizeof g_hx40.mix);
    std::memset(g_hx40.vics, 0x88, sizeof g_hx40.vics);
    std::memset(g_hx40.spr, 0x99, sizeof g_hx40.spr);
    std::memset(g_hx40.ram, 0xAA, sizeof g_hx40.ram);
    auto before = std::make_unique<hx40_state>();
    std::memcpy(before.get(), &g_hx40, sizeof g_hx40);
    // A model of the record on the heap, since the ROM alone takes 4 MB. The loop below changes in
    // it only the bytes that a write may store.
    auto expect = std::make_unique<hx40_state>();
    std::memcpy(expect.get(), &g_hx40, sizeof g_hx40);

    // Long reads and writes of all ones that start in a region's last bytes;
    // `kept` is the region's part, the only bytes the write may store.
    struct { uint32_t a; uint32_t want; uint8_t* kept; size_t n; } const longs[] = {
        {0x463FFE, 0x11000000, &expect->eeprom[0x1FFF], 1}, {0xA0BFFE, 0x22220000, &expect->shared[0x7FFE], 2},
        {0x89DFFE, 0x44440000, &expect->cgram[0x1DFFE], 2}, {0x83FFFE, 0x66660000, &expect->pal[0x17FFE], 2},
        {0x9AFFFE, 0x99990000, &expect->spr[0x2FFFE], 2},   {0x8243FE, 0x77770000, &expect->mix[0x3FE], 2},
        {0x413FFE, 0xAAAA0000, &expect->ram[0x3FFE], 2},    {0x90FFFD, 0x88888800, &expect->vics[0xFFFD], 3},
    };
    // For 0x463FFE the first byte is EEPROM cell 0x1FFF, filled with 0x11, and the three beyond it
    // give 0, hence 0x11000000. The write then changes that one cell to 0xFF.
    for (const auto& c : longs) {
        EXPECT_EQ(rr_read(c.a, 4), c.want) << std::hex << c.a;
        rr_write(c.a, 4, 0xFFFFFFFF);
        std::memset(c.kept, 0xFF, c.n);
    }
    // One compare of the whole record after the eight writes. It covers the counters too, so a
    // straddling access that starts inside its region must not count as unmapped.
    EXPECT_EQ(std::memcmp(expect.get(), &g_hx40, sizeof g_hx40), 0);

    // Words over a 32-bit cell: the in-cell byte, then the next cell's first
    // byte, none past the region's last cell (c1 null).
    struct {
        // Traced for 0xC00003: the read takes 0xAB from the first cell's low byte and then the
        // next cell's top byte, which reads as 0xFF, giving 0xABFF. Writing 0xCDEF puts 0xCD in
        // the first cell's low byte and 0xEF in bits 24-31 of the next, where it is stored as it
        // is.
        uint32_t a;
        uint32_t* c0;
        uint32_t* c1;
        uint32_t init0, init1, read, write, want0, want1;
    } const cells[] = {
        {0xC00003, &g_hx40.poly[0], &g_hx40.poly[1], 0x001234AB, 0x00560000, 0xABFF, 0xCDEF, 0x001234CD, 0xEF560000},
        {0xC1FFFF, &g_hx40.poly[0x7FFF], nullptr, 0x000000AB, 0, 0xAB00, 0x1234, 0x00000012, 0},
        // vicsctl long 0 always reads 0
        {0x940003, &g_hx40.vicsctl[0], &g_hx40.vicsctl[1], 0x11223344, 0x55667788, 0x0055, 0xAABB, 0x112233AA,
         0xBB667788},
        {0x94007F, &g_hx40.vicsctl[31], nullptr, 0xA1B2C3D4, 0, 0xD400, 0x0102, 0xA1B2C301, 0},
    };
    for (const auto& c : cells) {
        *c.c0 = c.init0;
        if (c.c1)
            *c.c1 = c.init1;
        EXPECT_EQ(rr_read(c.a, 2), c.read) << std::hex << c.a;
        rr_write(c.a, 2, c.write);
        EXPECT_EQ(*c.c0, c.want0) << std::hex << c.a;
        if (c.c1) {
            EXPECT_EQ(*c.c1, c.want1) << std::hex << c.a;
        }
    }
    // These two fields kept their fill and their cleared state, although the words at 0xC1FFFF and
    // 0x94007F each had a second byte with no cell to go to.
    EXPECT_EQ(g_hx40.cgram[0], 0x44);
    EXPECT_EQ(g_hx40.syscon[0], 0);

    // The entry of bank 1 is a tell-tale: a read running past the window's end into the array
    // would give 0xEE77 instead of 0xEE00.
    g_hx40.czram[255] = 0x00EE;  // bank 0, the window's last cell
    g_hx40.czram[256] = 0x7777;  // bank 1's first entry
    EXPECT_EQ(rr_read(0x8103FF, 2), 0xEE00u);
    rr_write(0x8103FF, 2, 0x1234);
    // The write's first byte, 0x12, became the low byte of the last cell in all four banks,
    // although the read above came from bank 0. The second byte, 0x34, is dropped.
    for (int b = 0; b < 4; b++)
        EXPECT_EQ(g_hx40.czram[256 * b + 255], 0x0012) << "bank " << b;
    EXPECT_EQ(g_hx40.spot[0], 0);
}

// ---- Random accesses around every region end --------------------------------

struct field {
    const char* name;
    size_t off;
    size_t size;
};
// Takes name, offset and size from one member name, so that the three cannot disagree.
#define QF_FIELD(f) field{#f, offsetof(hx40_state, f), sizeof(hx40_state::f)}
// Only the members listed here are guarded in the random test; one left out could change
// unnoticed.
const field k_fields[] = {
    QF_FIELD(rom),    QF_FIELD(wram),    QF_FIELD(ram),       QF_FIELD(eeprom),    QF_FIELD(shared),
    QF_FIELD(poly),   QF_FIELD(cgram),   QF_FIELD(text),      QF_FIELD(pal),       QF_FIELD(mix),
    QF_FIELD(vics),   QF_FIELD(spr),     QF_FIELD(czattr),    QF_FIELD(czram),     QF_FIELD(spot),
    QF_FIELD(tmattr), QF_FIELD(vicsctl), QF_FIELD(syscon),    QF_FIELD(spot_addr), QF_FIELD(spot_ctrl),
    QF_FIELD(ctl800), QF_FIELD(unmapped), QF_FIELD(romwrites),
};
#undef QF_FIELD
constexpr size_t k_nfields = sizeof k_fields / sizeof k_fields[0];

// Gives k_nfields when the name is not listed. That is no valid index, so names in k_regions must
// match this table exactly.
size_t field_index(const char* name)
{
    for (size_t i = 0; i < k_nfields; i++)
        if (std::strcmp(k_fields[i].name, name) == 0)
            return i;
    return k_nfields;
}

const char* field_at(size_t off)
{
    for (const field& f : k_fields)
        if (off >= f.off && off < f.off + f.size)
            return f.name;
    return "padding";
}

// Guest regions with the fields an access that starts there may change.
struct region {
    // Both ends are inclusive. Name slots left over in the array below are null and are skipped.
    uint32_t lo, hi;
    const char* fields[3];
};
// An empty name list means that an access starting there may change nothing in the record but the
// two counters, as for the ROM, where writes are counted and dropped.
const region k_regions[] = {
    {0x000000, 0x3FFFFF, {}},           {0xE00000, 0xE3FFFF, {"wram"}},
    {0x410000, 0x413FFF, {"ram"}},      {0x420000, 0x42000F, {}},
    {0x430000, 0x43000F, {}},           {0x440000, 0x440003, {}},
    {0x450008, 0x45000B, {}},           {0x460000, 0x463FFF, {"eeprom"}},
    {0x700000, 0x70001F, {"syscon"}},   {0x800000, 0x800003, {"ctl800"}},
    {0x810000, 0x81000F, {"czattr"}},   {0x810200, 0x8103FF, {"czram"}},
    {0x820000, 0x8202FF, {}},           {0x824000, 0x8243FF, {"mix"}},
    {0x828000, 0x83FFFF, {"pal"}},      {0x860000, 0x860007, {"spot", "spot_addr", "spot_ctrl"}},
    {0x880000, 0x89DFFF, {"cgram"}},    {0x89E000, 0x89FFFF, {"text"}},
    {0x8A0000, 0x8A000F, {"tmattr"}},   {0x900000, 0x90FFFF, {"vics"}},
    {0x940000, 0x94007F, {"vicsctl"}},  {0x980000, 0x9AFFFF, {"spr"}},
    {0xA04000, 0xA0BFFF, {"shared"}},   {0xC00000, 0xC1FFFF, {"poly"}},
};

// Expects an address already cut to 24 bits and gives null in the gaps. The result points into
// k_regions, so the caller can get the region's index by subtraction.
const region* region_of(uint32_t a)
{
    for (const region& r : k_regions)
        if (a >= r.lo && a <= r.hi)
            return &r;
    return nullptr;
}

// Bytes compared after every access: small fields whole, large ones at both
// ends, where an overrun would land. The rest is compared now and then.
struct guard {
    size_t off, len;
    // An index into k_fields. Once neighbouring guards are merged it names only the first of them,
    // which is why failures look the name up with field_at.
    size_t field;
};
std::vector<std::vector<guard>> guards_of_fields()
{
    std::vector<std::vector<guard>> g(k_nfields);
    for (size_t i = 0; i < k_nfields; i++) {
        const field& f = k_fields[i];
        // Up to 256 bytes a field is guarded whole. A larger one gets 16 bytes at each end: for
        // wram, 0x40000 bytes long, these are at 0 and 0x3FFF0. The test's accesses begin within 4
        // bytes of a region's end and are at most 4 long.
        if (f.size <= 256)
            g[i].push_back({f.off, f.size, i});
        else
            g[i] = {{f.off, 16, i}, {f.off + f.size - 16, 16, i}};
    }
    return g;
}

// Keeps a shadow copy of the record. After each random access the fields allowed to change are
// copied into the shadow, and any remaining difference is a byte the access should not have
// touched.
TEST_F(Bus, RandomAccessesNearRegionEndsChangeOnlyTheirField)
{
    // A fixed default makes runs repeatable. QF_TEST_SEED overrides it, in decimal or with 0x in
    // hex, and the trace below shows the seed with a failure so the run can be repeated.
    uint32_t seed = 20261218;
    if (const char* s = std::getenv("QF_TEST_SEED"))
        seed = uint32_t(std::strtoul(s, nullptr, 0));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);

    // Recognisable contents, so a byte taken from the wrong place shows.
    auto* raw = reinterpret_cast<uint8_t*>(&g_hx40);
    for (size_t i = 0; i < sizeof g_hx40; i++)
        raw[i] = uint8_t(rng());
    // The counters start from 0 and not from random bytes, so a million accesses cannot push them
    // past their range.
    g_hx40.unmapped = g_hx40.romwrites = 0;
    g_hx40.czattr[4] = 0;
    std::vector<uint32_t> addrs;
    for (const region& r : k_regions)
        for (int d = -4; d <= 4; d++) {
            // Signed 64-bit arithmetic lets the ROM's start go below zero; the mask then wraps 0 -
            // 4 to 0xFFFFFC, as on a 24-bit bus. Regions that touch give some addresses twice,
            // which only makes them likelier picks.
            addrs.push_back(uint32_t(int64_t(r.lo) + d) & 0xFFFFFF);
            addrs.push_back(uint32_t(int64_t(r.hi) + d) & 0xFFFFFF);
        }
    const auto guards = guards_of_fields();
    // Guards of neighbouring fields merged into runs, so one compare covers many.
    std::vector<guard> all_guards;
    // A guard that begins where the last one ends extends it, so the 16 bytes ending one field and
    // the 16 starting the next become one run of 32.
    for (const auto& gs : guards)
        for (const guard& g : gs)
            if (!all_guards.empty() && all_guards.back().off + all_guards.back().len == g.off)
                all_guards.back().len += g.len;
            else
                all_guards.push_back(g);
    std::vector<uint8_t> shadow(raw, raw + sizeof g_hx40);
    hx40_hw_state hw_shadow = g_hw;
    const size_t i_unmapped = field_index("unmapped"), i_romwrites = field_index("romwrites");

    // Per region, the fields it may change; the counters always may.
    std::vector<std::vector<size_t>> allowed_by_region;
    for (const region& r : k_regions) {
        std::vector<size_t> v = {i_unmapped, i_romwrites};
        for (const char* name : r.fields)
            if (name)
                v.push_back(field_index(name));
        allowed_by_region.push_back(v);
    }
    const std::vector<size_t> counters_only = {i_unmapped, i_romwrites};

    ::testing::internal::CaptureStderr();
    constexpr int k_runs = 1000000;
    // Five failures end the loop, so that one decoding fault does not print a message for each of
    // a million runs.
    int failures = 0;
    for (int run = 0; run < k_runs && failures < 5; run++) {
        uint32_t a = addrs[rng() % addrs.size()];
        static const int32_t sizes[] = {1, 2, 4};
        int32_t n = sizes[rng() % 3];
        // The value is drawn for reads as well, so every run takes four numbers and a seed gives
        // the same sequence.
        uint32_t v = uint32_t(rng());
        bool write = rng() & 1;
        if (write)
            rr_write(a, n, v);
        else
            (void)rr_read(a, n);

        // The start address alone picks the region: a long at 0x89DFFE may change cgram but not
        // text, although it reaches 0x89E000.
        const region* r = region_of(a);
        const std::vector<size_t>& allowed = r ? allowed_by_region[size_t(r - k_regions)] : counters_only;
        // Accesses starting in these two regions may also change the device record g_hw, which
        // lies outside the board record and has its own shadow.
        bool hw_allowed = r && (r->lo == 0x450008 || r->lo == 0x700000);
        // Changes in allowed fields are accepted without looking at the values; the table tests
        // above check those.
        for (size_t i : allowed) {
            // The field may change: follow it (wholly when it can change anywhere).
            const field& f = k_fields[i];
            // Fields up to 4096 bytes are copied whole because they can change in the middle: a
            // czram write reaches the same cell in each bank, and bank ends lie inside the array.
            if (f.size <= 4096)
                std::memcpy(&shadow[f.off], raw + f.off, f.size);
            else
                for (const guard& g : guards[i])
                    std::memcpy(&shadow[g.off], raw + g.off, g.len);
        }
        for (const guard& g : all_guards)
            if (std::memcmp(&shadow[g.off], raw + g.off, g.len) != 0) {
                size_t at = g.off;
                // Ends without a bound check, because memcmp has just found a difference within
                // this run.
                while (shadow[at] == raw[at])
                    at++;
                ADD_FAILURE() << field_at(at) << " changed by a " << n << "-byte "
                              << (write ? "write" : "read") << " at 0x" << std::hex << a << " (run " << std::dec
                              << run << ")";
                // Brings the shadow level again, so that later runs do not report the same change.
                std::memcpy(&shadow[g.off], raw + g.off, g.len);
                failures++;
            }
        if (hw_allowed)
            hw_shadow = g_hw;
        else if (std::memcmp(&hw_shadow, &g_hw, sizeof g_hw) != 0) {
            ADD_FAILURE() << "device record changed by an access at 0x" << std::hex << a;
            hw_shadow = g_hw;
            failures++;
        }
        // The whole record is too large to compare after each run, so this is done every 100000
        // runs and on the last. It finds changes between the guarded ends, even in a field the
        // access was allowed to change, since only the ends of large fields were copied.
        if (run % 100000 == 99999 || run == k_runs - 1) {
            for (size_t i = 0; i < k_nfields; i++) {
                const field& f = k_fields[i];
                if (std::memcmp(&shadow[f.off], raw + f.off, f.size) != 0) {
                    ADD_FAILURE() << k_fields[i].name << " changed inside (by run " << run << ")";
                    std::memcpy(&shadow[f.off], raw + f.off, f.size);
                    failures++;
                }
            }
        }
    }
    ::testing::internal::GetCapturedStderr();
}

} // namespace
