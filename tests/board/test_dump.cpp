// State dumps: the files of a full and a work-RAM-only dump, their byte
// orders, the periodic dumps of the scheduler, and a missing folder.
#include "board/hx40_dump.h"
#include "tests/board/as_player.h"
#include "tests/board/console_fixture.h"
#include "tests/board/sched_fixture.h"

#include <cerrno>
#include <cstring>
#include <set>

namespace fs = std::filesystem;

namespace {

class Dump : public ::testing::Test {
protected:
    void SetUp() override { sched_reset_all(); }
    scratch_dir tmp;
};

struct listing {
    std::set<std::string> names;
    uint64_t bytes = 0;
};

listing list(const char* dir)
{
    listing l;
    if (!fs::exists(dir))
        return l;
    for (const auto& e : fs::directory_iterator(dir)) {
        l.names.insert(e.path().filename().string());
        l.bytes += fs::file_size(e.path());
    }
    return l;
}

} // namespace

TEST_F(Dump, FullDumpFilesAndSizes)
{
    fs::create_directory("d");
    g_hx40_opt.dump_dir = "d";
    rr_frame = 90;
    dump_state();
    listing l = list("d");
    const std::set<std::string> want = {
        "wram_f90.bin",   "vregs_f90.bin",  "shared_f90.bin", "poly_f90.bin",   "polyraw_f90.bin",
        "pal_f90.bin",    "mix_f90.bin",    "cgram_f90.bin",  "text_f90.bin",   "spr_f90.bin",
        "vics_f90.bin",   "czattr_f90.bin", "tmattr_f90.bin", "czram0_f90.bin", "czram1_f90.bin",
        "czram2_f90.bin", "czram3_f90.bin", "spot_f90.bin",   "vicsctl_f90.bin"};
    EXPECT_EQ(l.names, want);
    EXPECT_EQ(l.bytes, 1065312u);
    EXPECT_EQ(fs::file_size("d/vregs_f90.bin"), 9408u);
    // Each is a dump's by its name, which the notes of unfinished files go by.
    for (const std::string& name : l.names)
        EXPECT_TRUE(hx40_dump_file(name)) << name;
    for (const char* other : {"wram_f.bin", "wram_f9x.bin", "notes_f90.bin", "wram_f90.bin.bak", "wram90.bin", "_f90.bin"})
        EXPECT_FALSE(hx40_dump_file(other)) << other;
}

TEST_F(Dump, ByteOrders)
{
    fs::create_directory("d");
    g_hx40_opt.dump_dir = "d";
    g_hx40.poly[1] = 0x00123456;
    g_hx40.poly[2] = 0xFF876543;  // a DSP write can leave any top byte
    g_hx40.vicsctl[0] = 0x11223344;
    g_hx40.tmattr[1] = 0xA1B2;
    g_hx40.czattr[7] = 0xC1D2;
    g_hx40.czram[256 * 2 + 3] = 0xBEEF;
    g_hx40.spot[2047] = 0x0102;
    g_hx40.syscon[0x1C] = 0x5A;
    g_hx40.mix[0] = 0x99;
    g_hx40.text[8191] = 0x77;
    dump_state();
    auto at = [](const std::string& s, size_t off, size_t n) { return s.substr(off, n); };
    const std::string poly = slurp("d/poly_f0.bin"), raw = slurp("d/polyraw_f0.bin");
    EXPECT_EQ(at(poly, 4, 4), std::string("\xFF\x12\x34\x56", 4));
    EXPECT_EQ(at(raw, 4, 4), std::string("\x00\x12\x34\x56", 4));
    EXPECT_EQ(at(poly, 8, 4), std::string("\xFF\x87\x65\x43", 4));
    EXPECT_EQ(at(raw, 8, 4), std::string("\xFF\x87\x65\x43", 4));
    const std::string vregs = slurp("d/vregs_f0.bin");
    EXPECT_EQ(uint8_t(vregs[0]), 0x99);
    EXPECT_EQ(at(vregs, 1024, 4), std::string("\x44\x33\x22\x11", 4));
    EXPECT_EQ(at(vregs, 1152 + 2, 2), std::string("\xB2\xA1", 2));
    EXPECT_EQ(at(vregs, 1168 + 14, 2), std::string("\xD2\xC1", 2));
    EXPECT_EQ(uint8_t(vregs[1184 + 0x1C]), 0x5A);
    EXPECT_EQ(uint8_t(vregs[9407]), 0x77);
    EXPECT_EQ(at(slurp("d/vicsctl_f0.bin"), 0, 4), std::string("\x11\x22\x33\x44", 4));
    EXPECT_EQ(at(slurp("d/tmattr_f0.bin"), 2, 2), std::string("\xA1\xB2", 2));
    EXPECT_EQ(at(slurp("d/czattr_f0.bin"), 14, 2), std::string("\xC1\xD2", 2));
    EXPECT_EQ(at(slurp("d/czram2_f0.bin"), 6, 2), std::string("\xBE\xEF", 2));
    EXPECT_EQ(at(slurp("d/spot_f0.bin"), 4094, 2), std::string("\x01\x02", 2));
}

TEST_F(Dump, PeriodicDumpsHoldOnlyWorkRamAndRegisters)
{
    fs::create_directory("d");
    g_hx40_opt.dump_dir = "d";
    g_hx40_opt.dump_every = 30;
    g_hx40_opt.dump_wram_only = 1;
    frames(90);
    listing l = list("d");
    EXPECT_EQ(l.names, (std::set<std::string>{"wram_f30.bin", "vregs_f30.bin", "wram_f60.bin", "vregs_f60.bin",
                                              "wram_f90.bin", "vregs_f90.bin"}));
    EXPECT_EQ(l.bytes, 3 * 271552u);
}

TEST_F(Dump, StopDumpReplacesTheFrameEndDump)
{
    // The synthetic handler counts vertical blanks in the long at 0xE00004:
    // the frame end's dump of frame 90 comes before that frame's interrupt,
    // the stop's dump after it, and the stop's copy is the one kept.
    fs::create_directory("d");
    g_hx40_opt.dump_dir = "d";
    g_hx40_opt.dump_every = 30;
    g_hx40_opt.dump_wram_only = 1;
    g_hx40_opt.max_frames = 90;
    EXPECT_EXIT(run_program(), testing::ExitedWithCode(0), "stop at frame 90");
    const std::string w30 = slurp("d/wram_f30.bin"), w90 = slurp("d/wram_f90.bin");
    ASSERT_EQ(w90.size(), 262144u);
    EXPECT_EQ(w30.substr(4, 4), std::string("\0\0\0\x1D", 4));
    EXPECT_EQ(w90.substr(4, 4), std::string("\0\0\0\x5A", 4));
}

TEST_F(Dump, NoFolderNoFiles)
{
    g_hx40_opt.dump_every = 1;
    frames(2);  // "--dump-every" without "--dump"
    EXPECT_TRUE(fs::is_empty("."));
}

// A missing folder is made by the first dump; one that cannot be made or
// written is named once, with the reason, and the run goes on.
TEST_F(Dump, MissingFolderIsMadeAndAnUnwritableOneNamedOnce)
{
    g_hx40_opt.dump_dir = "later";
    rr_frame = 3;
    testing::internal::CaptureStderr();
    dump_state();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(list("later").names.size(), 19u);

    struct row {
        const char* dir;
        void (*make)();
        std::string line;
        uint64_t file_limit;  // bytes a file may hold, 0 for no limit
    };
    const std::string gone = " -- state dumps go missing\n";
    const row rows[] = {
        {"no/such/folder", [] {},
         "[QF] cannot make the dump folder no/such/folder: " + std::string(std::strerror(ENOENT)) + gone, 0},
        {"file", [] { spit("file", "x"); }, "[QF] the dump folder file is a file" + gone, 0},
#if defined(_WIN32)
        // Devices hold their names in every folder, the consoles too.
        {"NUL", [] {}, "[QF] the dump folder NUL is not a folder" + gone, 0},
        {"CON:", [] {}, "[QF] the dump folder CON: is not a folder" + gone, 0},
        {"CONIN$", [] {}, "[QF] the dump folder CONIN$ is not a folder" + gone, 0},
        {"conout$", [] {}, "[QF] the dump folder conout$ is not a folder" + gone, 0},
#endif
#if !defined(_WIN32)
        // A disk that takes less than the work RAM's file.
        {"full", [] { fs::create_directory("full"); },
         "[QF] cannot write full/wram_f3.bin: " + std::string(std::strerror(EFBIG)) + gone, 100000},
#endif
    };
    for (const row& r : rows) {
        hx40_dump_reset();
        r.make();
        g_hx40_opt.dump_dir = r.dir;
        const auto twice = [] {
            dump_state();
            dump_state();
            return std::string();
        };
        testing::internal::CaptureStderr();
        std::string why;
        if (r.file_limit) {
            ASSERT_TRUE(tu_with_file_limit(r.file_limit, twice, &why)) << why;
        } else {
            twice();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line);
#if !defined(_WIN32)
        // The folder is a name the player typed: said on the console too.
        const uint64_t limit = r.file_limit;
        EXPECT_EXIT(exit_if_console_holds(
                        [limit] {
                            hx40_dump_reset();
                            std::string ignored;
                            tu_with_file_limit(limit ? limit : UINT64_MAX, [] {
                                dump_state();
                                dump_state();
                                return std::string();
                            }, &ignored);
                        },
                        r.line),
                    testing::ExitedWithCode(0), "")
            << r.dir;
#endif
    }
#if !defined(_WIN32)
    // The files after the one that failed are still written, and the part of
    // the one that failed is not left behind.
    EXPECT_EQ(fs::file_size("full/vicsctl_f3.bin"), 128u);
    EXPECT_FALSE(fs::exists("full/wram_f3.bin"));
    EXPECT_FALSE(fs::exists("full/wram_f3.bin.tmp"));
#endif
}

#if !defined(_WIN32)
// A link found at a dump file's name is replaced by the dump, never written
// through: the file it leads to stays as it was, and none is made where a
// link that leads nowhere leads.
TEST_F(Dump, ALinkAtADumpsNameIsReplaced)
{
    fs::create_directory("d");
    spit("theirs.bin", "theirs");
    fs::create_symlink("../theirs.bin", "d/wram_f0.bin");
    fs::create_symlink("../nowhere.bin", "d/vregs_f0.bin");
    g_hx40_opt.dump_dir = "d";
    testing::internal::CaptureStderr();
    dump_state();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(slurp("theirs.bin"), "theirs");
    EXPECT_FALSE(fs::exists(fs::symlink_status("nowhere.bin")));
    for (const char* name : {"d/wram_f0.bin", "d/vregs_f0.bin"}) {
        EXPECT_FALSE(fs::is_symlink(name)) << name;
        EXPECT_TRUE(fs::is_regular_file(name)) << name;
    }
    EXPECT_EQ(fs::file_size("d/wram_f0.bin"), 262144u);
    EXPECT_EQ(list("d").names.size(), 19u);
}
#endif

TEST_F(Dump, ALongFolderIsWrittenByItsWholeName)
{
    // A folder past a kilobyte of name, which the system takes: every file
    // lands in it by its whole name, none under a cut one.
    std::string dir = std::string(250, 'a');
    for (char c : {'b', 'c', 'd'})
        dir.append("/").append(250, c);
    dir.append("/").append(11, 'e');
    ASSERT_EQ(dir.size(), 1015u);
    fs::create_directories(dir);
    g_hx40_opt.dump_dir = dir.c_str();
    dump_state();
    EXPECT_EQ(fs::file_size(dir + "/wram_f0.bin"), 262144u);
    EXPECT_EQ(fs::file_size(dir + "/vicsctl_f0.bin"), 128u);
    EXPECT_EQ(list(dir.c_str()).names.size(), 19u);
}
