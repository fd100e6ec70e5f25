// A player's ROM file that the zip's replaces is kept aside under a name the
// log gives; a start stopped before it could say so leaves it there, and the
// next start names it, once.
#include "board/eng_romzip.h"
#include "board/eng_romzip_hook.h"
#include "board/eng_startup.h"
#include "board/hx40_game.h"
#include "board/platform/plat.h"
#include "tests/board/zip_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const hx40_rom k_rows[] = {{"qv2verb.1", 64, "qv2ver-b.1", nullptr}, {"qv1data.8k", 100, nullptr, nullptr}};
constexpr int k_rows_n = 2;
constexpr const char* k_notes = "quellfir.unfinished";

class RomZipKept : public zf_test {};

bool unpack()
{
    const char* zips[] = {"quellfir.zip"};
    std::string msg;
    ::testing::internal::CaptureStdout();
    const bool ok = eng_romzip_autosetup("roms", nullptr, zips, 1, k_rows, k_rows_n, &msg);
    ::testing::internal::GetCapturedStdout();
    return ok;
}

} // namespace

TEST_F(RomZipKept, AFileKeptByAStoppedUnpackIsNamedByTheNextStart)
{
    std::vector<zipw_entry> members;
    fs::create_directory("roms");
    for (const hx40_rom& r : k_rows) {
        const std::vector<uint8_t> b = zf_rom_bytes(r.disk_name, r.size);
        members.push_back(zf_member(r.zip_name ? r.zip_name : r.disk_name, b, true));
        ASSERT_TRUE(zf_write_file(std::string("roms/") + r.disk_name, b));
    }
    ASSERT_TRUE(zf_write_file("quellfir.zip", zipw_build(members, "")));
    std::vector<uint8_t> mine = zf_rom_bytes("qv2verb.1", 64);
    mine[7] ^= 0x5A;
    ASSERT_TRUE(zf_write_file("roms/qv2verb.1", mine));
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        plat_journal_begin(k_notes, eng_journal_rules());
        // Stopped as the zip's file moves in.
        g_eng_romzip_replace = [](const char*, const char*) {
            ::_exit(0);
            return false;
        };
        unpack();
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists("roms/qv2verb.1"));
    EXPECT_EQ(zf_read_file("roms/qv2verb.1.before-zip"), mine);

    const plat_journal_report r = plat_journal_begin(k_notes, eng_journal_rules());
    plat_journal_close();
    const std::vector<std::string> said = {
        "roms/qv2verb.1.before-zip holds what was at roms/qv2verb.1 before a session that was stopped unpacked the "
        "ROM set's zip over it: it is left as it is, and can be removed if not needed",
        "removed roms/qv2verb.1.tmp, left by a session that was stopped in a save"};
    if (r.removed == 1) {
        EXPECT_EQ(r.lines, said);
    } else {
        // A system that keeps no time a file was made through its writes
        // proves no written temporary file its own.
        ASSERT_EQ(r.lines.size(), 2u);
        EXPECT_EQ(r.lines[0], said[0]);
    }
    // The next start unpacks the file again; the kept one is said no more.
    EXPECT_TRUE(unpack());
    EXPECT_EQ(zf_read_file("roms/qv2verb.1.before-zip"), mine);
    EXPECT_TRUE(plat_journal_begin(k_notes, eng_journal_rules()).lines.empty());
    plat_journal_close();
    EXPECT_FALSE(fs::exists(k_notes));
}
