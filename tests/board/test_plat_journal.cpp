// The journal of a session's temporary files: its lines as read back, and
// the next session's clearing of what a session killed in a save left.
#include "board/platform/plat.h"
#include "board/platform/plat_journal.h"
#include "tests/board/file_text.h"
#include "tests/board/scratch_dir.h"
#include "tests/board/save_writers.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* k_journal = "session.unfinished";

// A journal begun for one test and ended with it.
struct journal_on {
    journal_on() { plat_journal_begin(k_journal); }
    ~journal_on() { plat_journal_end(); }
};

// A temporary file beside path, made as a save makes it and left there.
std::string leave_temp(const char* path, const char* text)
{
    std::string name;
    FILE* f = plat_create_temp(path, "wb", &name);
    EXPECT_NE(f, nullptr) << path;
    if (f) {
        std::fputs(text, f);
        std::fclose(f);
    }
    return name;
}

} // namespace

TEST(PlatJournal, ReadsWholeLinesOfTemporaryFilesOnly)
{
    const std::string a = plat_journal_line({{1, 2}, "roms/qv2verb.1.tmp"});
    const std::string odd = plat_journal_line({{3, 4}, "my saves/a\nb 7 .tmp"});
    const std::vector<std::string> qv = {"roms/qv2verb.1.tmp"};
    struct row {
        const char* what;
        std::string text;
        std::vector<std::string> names;
        bool foreign;  // a whole line tells of a file the journal did not write
    };
    const row rows[] = {
        {"one line", a, qv, false},
        {"a name with spaces and a line end", odd, {"my saves/a\nb 7 .tmp"}, false},
        {"two lines", a + odd, {"roms/qv2verb.1.tmp", "my saves/a\nb 7 .tmp"}, false},
        // A kill in the middle of an append leaves the last line short.
        {"cut in the name", a + odd.substr(0, odd.size() - 6), qv, false},
        {"cut before its line end", a + odd.substr(0, odd.size() - 1), qv, false},
        {"cut in a number", a + "12 3", qv, false},
        {"not a line of the journal", "rubbish\n" + a, qv, true},
        {"a name longer than its length", "1 2 5 x.tmp-more.tmp\n" + a, qv, true},
        {"not a temporary file", plat_journal_line({{1, 2}, "qf_eeprom.nv"}) + a, qv, true},
        {"no name", "1 2 0 \n" + a, qv, true},
        {"a number past 64 bits", "1 18446744073709551616 5 x.tmp\n" + a, qv, true},
        {"empty", "", {}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> names;
        bool foreign = !r.foreign;
        for (const plat_journal_entry& e : plat_journal_read(r.text, &foreign))
            names.push_back(e.name);
        EXPECT_EQ(names, r.names);
        EXPECT_EQ(foreign, r.foreign);
    }
    const std::vector<plat_journal_entry> back = plat_journal_read(odd);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].id, (plat_file_id{3, 4}));
}

// The next session removes the temporary files the one before made and left,
// and nothing else: a player's file by such a name, or one put in the place
// of the file made, stays, as does everything a save moved in.
TEST(PlatJournal, TheNextSessionClearsOnlyTheFilesMade)
{
    scratch_dir dir("qf_plat_journal_");
    fs::create_directories("roms");
    write_all("b.cfg.1.tmp", "the player's, of the same pattern");
    {
        journal_on on;
        EXPECT_EQ(leave_temp("roms/qv2verb.1", "half a ROM"), "roms/qv2verb.1.tmp");
        EXPECT_EQ(leave_temp("b.cfg", "made"), "b.cfg.tmp");
        // A file of the player's put over the one made while both exist,
        // so it is surely another file.
        write_all("theirs", "the player's, in its place");
        ASSERT_TRUE(plat_replace_file("theirs", "b.cfg.tmp"));
        const std::string text = "saved";
        ASSERT_TRUE(plat_save_file("c.cfg", "wb", write_text, &text));
        EXPECT_TRUE(plat_name_taken(k_journal));
    }
    EXPECT_EQ(plat_journal_begin(k_journal), 1);
    plat_journal_end();
    EXPECT_FALSE(plat_name_taken("roms/qv2verb.1.tmp"));
    EXPECT_EQ(read_all("b.cfg.tmp"), "the player's, in its place");
    EXPECT_EQ(read_all("b.cfg.1.tmp"), "the player's, of the same pattern");
    EXPECT_EQ(read_all("c.cfg"), "saved");
    EXPECT_FALSE(plat_name_taken(k_journal));
    // Nothing left: a session that makes no temporary file leaves no journal.
    EXPECT_EQ(plat_journal_begin(k_journal), 0);
    plat_journal_end();
    EXPECT_FALSE(plat_name_taken(k_journal));
}

// A session that ends with every file it made moved in or removed leaves no
// journal; one that ends with a file still there leaves it for the next.
TEST(PlatJournal, ASessionThatEndsWellLeavesNone)
{
    scratch_dir dir("qf_plat_journal_");
    const std::string text = "saved";
    plat_journal_begin(k_journal);
    ASSERT_TRUE(plat_save_file("c.cfg", "wb", write_text, &text));
    EXPECT_TRUE(plat_name_taken(k_journal));
    plat_journal_close();
    EXPECT_FALSE(plat_name_taken(k_journal));
    EXPECT_EQ(read_all("c.cfg"), "saved");

    plat_journal_begin(k_journal);
    ASSERT_TRUE(plat_save_file("c.cfg", "wb", write_text, &text));
    const std::string left = leave_temp("d.cfg", "cut");
    plat_journal_close();
    EXPECT_TRUE(plat_name_taken(k_journal));
    EXPECT_EQ(plat_journal_begin(k_journal), 1);
    plat_journal_close();
    EXPECT_FALSE(plat_name_taken(left.c_str()));
    EXPECT_FALSE(plat_name_taken(k_journal));
}

// A session that saves the same files again and again (a dump every frame)
// keeps a short journal, and still one that names the file it left.
TEST(PlatJournal, StaysShortOverManySaves)
{
    scratch_dir dir("qf_plat_journal_");
    std::string left;
    {
        journal_on on;
        const std::string text = "frame";
        for (int i = 0; i < 500; i++) {
            ASSERT_TRUE(plat_save_file("wram.bin", "wb", write_text, &text));
            if (i == 250)
                left = leave_temp("vregs.bin", "cut");
        }
        const std::string journal = read_all(k_journal);
        EXPECT_LT(std::count(journal.begin(), journal.end(), '\n'), 70);
    }
    EXPECT_EQ(left, "vregs.bin.tmp");
    EXPECT_EQ(plat_journal_begin(k_journal), 1);
    plat_journal_end();
    EXPECT_FALSE(plat_name_taken("vregs.bin.tmp"));
    EXPECT_EQ(read_all("wram.bin"), "frame");
}

// A file of the player's by the journal's name is no journal: nothing it
// names is removed, and it stays as it is.
TEST(PlatJournal, APlayersFileByItsNameStays)
{
    scratch_dir dir("qf_plat_journal_");
    const std::string made = leave_temp("opts.cfg", "mine too");
    plat_file_id id;
    ASSERT_TRUE(plat_file_id_at(made.c_str(), &id));
    const std::string theirs = "HX40REC 1 QF 00\n" + plat_journal_line({id, made});
    write_all(k_journal, theirs);
    {
        journal_on on;
        leave_temp("other.cfg", "made");
    }
    EXPECT_EQ(read_all(k_journal), theirs);
    EXPECT_EQ(read_all(made), "mine too");
}

#if !defined(_WIN32)
// A session killed in the middle of a save: its temporary file stays, with
// the part written, until the next session begins its journal.
TEST(PlatJournal, ASessionKilledInASave)
{
    scratch_dir dir("qf_plat_journal_");
    write_all("opts.cfg", "old");
    write_all("opts.cfg.5.tmp", "the player's");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        plat_journal_begin(k_journal);
        const auto killed = [](FILE* f, const void*) {
            std::fputs("half of the n", f);
            std::fflush(f);
            ::_exit(0);
            return true;
        };
        plat_save_file("opts.cfg", "wb", killed, nullptr);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_all("opts.cfg.tmp"), "half of the n");
    // A kill in the middle of the next line leaves it short.
    std::ofstream(k_journal, std::ios::binary | std::ios::app) << "64768 131";
    EXPECT_EQ(plat_journal_begin(k_journal), 1);
    plat_journal_end();
    EXPECT_FALSE(plat_name_taken("opts.cfg.tmp"));
    EXPECT_EQ(read_all("opts.cfg"), "old");
    EXPECT_EQ(read_all("opts.cfg.5.tmp"), "the player's");
    EXPECT_FALSE(plat_name_taken(k_journal));
}

// The journal is never written through a link: with a link by its name the
// session keeps none, and the file the link leads to is left as it is.
TEST(PlatJournal, NeverThroughALink)
{
    for (const char* to : {"elsewhere.txt", "nowhere.txt"}) {
        SCOPED_TRACE(to);
        scratch_dir dir("qf_plat_journal_");
        write_all("elsewhere.txt", plat_journal_line({{1, 2}, "x.tmp"}));
        fs::create_symlink(to, k_journal);
        {
            journal_on on;
            leave_temp("opts.cfg", "made");
        }
        EXPECT_EQ(read_all("elsewhere.txt"), plat_journal_line({{1, 2}, "x.tmp"}));
        EXPECT_FALSE(plat_name_taken("nowhere.txt"));
        EXPECT_EQ(fs::read_symlink(k_journal), to);
    }
}
#endif
