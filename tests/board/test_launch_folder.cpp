// The folder a session takes: its lock, whatever sits at the lock's name,
// and the clearing of what a stopped session left, which only the holder of
// the lock does. (The launcher's whole start: e2e.second_start.)
#include "board/eng_startup.h"
#include "board/platform/plat.h"
#include "board/platform/plat_journal.h"
#include "tests/board/file_text.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include "board/platform/plat_posix.h"

#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* k_lock = "quellfir.lock";
constexpr const char* k_notes = "quellfir.unfinished";

// A temporary file left by a session stopped in a save, in its notes.
std::string leave_noted()
{
    plat_journal_begin(k_notes, eng_journal_rules());
    std::string name;
    FILE* f = plat_create_temp("qf_eeprom.nv", "wb", &name);
    EXPECT_NE(f, nullptr);
    if (f)
        std::fclose(f);
    plat_journal_end();
    return name;
}

} // namespace

TEST(LauncherFolder, WhateverSitsAtTheLocksNameNoSecondSessionRunsUnguarded)
{
    struct row {
        const char* what;
        void (*make)();
        std::string refused;  // empty: the start goes on, holding the lock
    };
    const std::string then = ": remove it or give it another name, then start again";
    const std::string lock_is = std::string(k_lock) + ", the file that keeps a second session out of this folder, ";
    std::vector<row> rows = {
        {"nothing", [] {}, ""},
        {"a player's file", [] { write_all(k_lock, "mine"); }, ""},
        {"a folder", [] { fs::create_directory(k_lock); }, lock_is + "is a folder" + then},
    };
#if !defined(_WIN32)
    rows.push_back({"a link to a file",
                    [] {
                        write_all("elsewhere", "theirs");
                        fs::create_symlink("elsewhere", k_lock);
                    },
                    lock_is + "is a link" + then});
    rows.push_back({"a link that leads nowhere", [] { fs::create_symlink("nowhere", k_lock); },
                    lock_is + "is a link" + then});
    rows.push_back({"a pipe", [] { ASSERT_EQ(::mkfifo(k_lock, 0666), 0); }, lock_is + "is not a file" + then});
#endif
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_launch_folder_");
        const std::string left = leave_noted();
        r.make();
        const fs::file_type was = fs::symlink_status(k_lock).type();
        const eng_folder f = eng_take_folder(k_lock, k_notes, eng_journal_rules());
        EXPECT_EQ(f.refused, r.refused);
        if (r.refused.empty()) {
            // Held: what the stopped session left is cleared, and said so.
            EXPECT_GE(f.lock, 0);
            EXPECT_FALSE(plat_name_taken(left.c_str()));
            EXPECT_EQ(f.lines, (std::vector<std::string>{"removed " + left + ", left by a session that was stopped "
                                                         "in a save"}));
            // A second session is turned away and touches nothing.
            const std::string again = leave_noted();
            const eng_folder second = eng_take_folder(k_lock, k_notes, eng_journal_rules());
            EXPECT_EQ(second.lock, k_plat_lock_busy);
            EXPECT_TRUE(plat_name_taken(again.c_str()));
            plat_unlock_file(f.lock);
        } else {
            // Refused: nothing touched, the thing at the name included.
            EXPECT_LT(f.lock, 0);
            EXPECT_TRUE(plat_name_taken(left.c_str()));
            EXPECT_TRUE(plat_name_taken(k_notes));
            EXPECT_TRUE(f.lines.empty());
            EXPECT_EQ(fs::symlink_status(k_lock).type(), was);
            EXPECT_FALSE(plat_name_taken("nowhere"));
        }
    }
}

// A folder that takes no lock file, with none there: the session goes on
// without the lock, and so never clears what another session left, which
// may be one saving there now.
TEST(LauncherFolder, WithoutTheLockNothingIsCleared)
{
    scratch_dir dir("qf_launch_folder_");
    const std::string left = leave_noted();
    const eng_folder f = eng_take_folder("no such folder/quellfir.lock", k_notes, eng_journal_rules());
    EXPECT_EQ(f.lock, k_plat_lock_failed);
    EXPECT_TRUE(f.refused.empty());
    EXPECT_TRUE(plat_name_taken(left.c_str()));
    EXPECT_TRUE(plat_name_taken(k_notes));
}

// The program's own files, as the launcher's notes name them: temporary
// files in its folder, beside the game's ROM files and a dump's in any
// folder, and the game's ROM file kept where the zip's replaced it.
TEST(LauncherFolder, TheNotesNameTheProgramsOwnFiles)
{
    const plat_journal_rules rules = eng_journal_rules();
    const std::pair<const char*, bool> temps[] = {
        {"qf_eeprom.nv.tmp", true},
        {"quest-options.cfg.3.tmp", true},
        {"roms/qv2verb.1.tmp", true},
        {"/home/p/set/qv1data.8k.12.tmp", true},
        {"dumps/wram_f30.bin.tmp", true},
        {"C:\\dumps/czram3_f600.bin.1.tmp", true},
        {"roms/notes.txt.tmp", false},
        {"dumps/wram_f.bin.tmp", false},
        {"/home/p/qf_eeprom.nv.tmp", false},
        {"../qf_eeprom.nv.tmp", false},
    };
    for (const auto& [name, ours] : temps)
        EXPECT_EQ(plat_journal_temp_ours(name, rules), ours) << name;
    plat_journal_entry kept;
    kept.kind = plat_journal_kind::kept;
    kept.from = "roms/qv2verb.1";
    kept.name = "roms/qv2verb.1.before-zip-2";
    EXPECT_TRUE(plat_journal_kept_ours(kept, rules));
    kept.from = kept.name = "roms/notes.txt";
    kept.name += ".before-zip";
    EXPECT_FALSE(plat_journal_kept_ours(kept, rules));
    plat_journal_entry set;
    set.kind = plat_journal_kind::aside;
    set.name = "last-session.inputs.aside-2";
    set.from = "last-session.inputs";
    set.to = "previous-session.inputs";
    EXPECT_TRUE(plat_journal_aside_ours(set, rules));
}

#if !defined(_WIN32)
// A lock file there that the system takes no lock on (a share without locks)
// or that cannot be opened at all: the start goes on, unguarded, says so
// once, and clears nothing, since another session may be saving there.
TEST(LauncherFolder, ALockThatCannotBeTakenPlaysUnguarded)
{
    struct row {
        const char* what;
        int (*open)(const char*, int, mode_t);
        int (*lock)(int, int);
        const char* reason;
    };
    const row rows[] = {
        {"no locks on this file system", g_plat_lock_open,
         [](int, int) {
             errno = ENOLCK;
             return -1;
         },
         "No locks available"},
        {"a lock file that cannot be opened",
         [](const char*, int, mode_t) {
             errno = EACCES;
             return -1;
         },
         g_plat_flock, "Permission denied"},
    };
    const auto open_was = g_plat_lock_open;
    const auto lock_was = g_plat_flock;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_launch_folder_");
        const std::string left = leave_noted();
        write_all(k_lock, "");
        const std::string notes = read_all(k_notes);
        g_plat_lock_open = r.open;
        g_plat_flock = r.lock;
        const eng_folder f = eng_take_folder(k_lock, k_notes, eng_journal_rules());
        g_plat_lock_open = open_was;
        g_plat_flock = lock_was;
        EXPECT_EQ(f.lock, k_plat_lock_failed);
        EXPECT_EQ(f.refused, "");
        EXPECT_EQ(f.lines, (std::vector<std::string>{std::string(k_lock) + " cannot be locked (" + r.reason +
                                                     "): this session plays without the guard that keeps a second "
                                                     "session out of this folder, and leaves what a stopped "
                                                     "session left as it is"}));
        EXPECT_TRUE(plat_name_taken(left.c_str()));
        EXPECT_EQ(read_all(k_notes), notes);
    }
}
#endif
