// The journal of a session's temporary files: its lines as read back, and
// the next session's clearing of what a session killed in a save left.
#include "board/platform/plat.h"
#include "board/platform/plat_journal.h"
#include "tests/board/file_text.h"
#include "tests/board/scratch_dir.h"
#include "tests/board/save_writers.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* k_journal = "session.unfinished";

bool reads_rec(const char* path)
{
    FILE* f = plat_fopen_file(path);
    char head[3] = {};
    const bool is = f && std::fread(head, 1, 3, f) == 3 && std::string(head, 3) == "REC";
    if (f)
        std::fclose(f);
    return is;
}

// The program's own files, as the tests name them: ROM files and dumps it
// saves outside its folder, and a recording "l.in" that moves on to "p.in",
// which reads as one when it begins with "REC".
plat_journal_rules rules()
{
    plat_journal_rules r;
    r.saved_elsewhere = [](const std::string& file) { return file == "qv2verb.1" || file == "wram_f30.bin"; };
    r.current = "l.in";
    r.previous = "p.in";
    r.aside_tag = ".aside";
    r.kept_tag = ".before-zip";
    r.reads_as_recording = reads_rec;
    r.keeps = [](const char* path) {
        return plat_file_size(path) > 0 && !reads_rec(path) ? std::string(path) + " is neither empty nor a recording"
                                                            : std::string();
    };
    return r;
}

plat_journal_report begin_journal() { return plat_journal_begin(k_journal, rules()); }

// A journal begun for one test and ended with it.
struct journal_on {
    journal_on() { begin_journal(); }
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

// Whether the system keeps the time a file was made through what is written
// into it. Wine reports a file's last write as the time it was made, so
// there a file written after it was noted is never proven the one made, and
// is left: those cases are for the systems that keep it.
bool keeps_the_time_made()
{
    std::string name;
    FILE* f = plat_create_temp("probe", "wb", &name);
    if (!f)
        return false;
    plat_file_id made_as, written;
    const bool noted = plat_file_id_of(f, &made_as);
    plat_sleep_ns(20000000);
    std::fputs("written", f);
    std::fclose(f);
    const bool kept = noted && plat_file_id_at(name.c_str(), &written) && written == made_as;
    plat_remove(name.c_str());
    return kept;
}

#define SKIP_WHERE_THE_TIME_MADE_IS_NOT_KEPT()                                                                    \
    do {                                                                                                          \
        if (!keeps_the_time_made())                                                                               \
            GTEST_SKIP() << "this system does not keep the time a file was made through its writes";              \
    } while (0)

plat_journal_entry made(plat_file_id id, const std::string& name)
{
    plat_journal_entry e;
    e.id = id;
    e.name = name;
    return e;
}

plat_journal_entry making(int64_t at, const std::string& name)
{
    plat_journal_entry e;
    e.kind = plat_journal_kind::making;
    e.at = at;
    e.name = name;
    return e;
}

plat_journal_entry aside(plat_file_id id, const std::string& name, const std::string& from, const std::string& to)
{
    plat_journal_entry e;
    e.kind = plat_journal_kind::aside;
    e.id = id;
    e.name = name;
    e.from = from;
    e.to = to;
    return e;
}

// A journal of these entries, as a session writes it.
std::string journal_of(const std::vector<plat_journal_entry>& entries)
{
    std::string text = k_plat_journal_header;
    for (const plat_journal_entry& e : entries)
        text += plat_journal_line(e);
    return text;
}

plat_file_id id_at(const std::string& path)
{
    plat_file_id id;
    EXPECT_TRUE(plat_file_id_at(path.c_str(), &id)) << path;
    return id;
}

// The lines a start tells, one string.
std::string told(const plat_journal_report& r)
{
    std::string text;
    for (const std::string& line : r.lines)
        text += line + "\n";
    return text;
}

} // namespace

TEST(PlatJournal, ReadsWholeLinesOfItsOwnOnly)
{
    const std::string a = plat_journal_line(made({1, 2, 3}, "roms/qv2verb.1.tmp"));
    const std::string odd = plat_journal_line(made({3, 4, 5}, "my opts 7 .cfg.tmp"));
    const std::string mk = plat_journal_line(making(1234567, "opts.cfg.tmp"));
    const std::string set = plat_journal_line(aside({6, 7, 8}, "l.in.aside", "l.in", "p.in"));
    const std::string h = k_plat_journal_header;
    using form = plat_journal_form;
    const std::vector<std::string> qv = {"roms/qv2verb.1.tmp"};
    auto made_line = [](const char* name) { return plat_journal_line(made({1, 2, 3}, name)); };
    auto aside_line = [](const char* name, const char* from, const char* to) {
        return plat_journal_line(aside({1, 2, 3}, name, from, to));
    };
    auto kept_line = [](const char* name, const char* from) {
        plat_journal_entry e = aside({1, 2, 3}, name, from, "");
        e.kind = plat_journal_kind::kept;
        return plat_journal_line(e);
    };
    struct row {
        const char* what;
        std::string text;
        form is;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {"empty", "", form::empty, {}},
        {"the header alone", h, form::ours, {}},
        {"one line", h + a, form::ours, qv},
        {"a name with spaces and digits", h + odd, form::ours, {"my opts 7 .cfg.tmp"}},
        {"each kind", h + mk + a + set, form::ours, {"opts.cfg.tmp", "roms/qv2verb.1.tmp", "l.in.aside"}},
        // A kill in the middle of an append leaves the last line short.
        {"cut in the name", h + a + odd.substr(0, odd.size() - 6), form::ours, qv},
        {"cut before its line end", h + a + odd.substr(0, odd.size() - 1), form::ours, qv},
        {"cut in a number", h + a + "made 12 3", form::ours, qv},
        {"cut in its kind", h + a + "ma", form::ours, qv},
        {"cut in an aside's second name", h + a + set.substr(0, set.size() - 5), form::ours, qv},
        // Only the last line can be cut: one cut in the middle is no note
        // of the program's, however the lines after it read.
        {"a length past its line's end, then a whole line", h + "made 1 2 3 500 x.tmp\n" + a, form::foreign, {}},
        {"a note cut short, then another", h + "making 179" + mk + a, form::foreign, {}},
        {"a line cut short, then a line end", h + "made 1 2 3\n" + a, form::foreign, {}},
        {"an empty line", h + "\n" + a, form::foreign, {}},
        // Anything else not in form is none of the program's: nothing of it
        // is read.
        {"not a line of the journal", h + "rubbish\n" + a, form::foreign, {}},
        {"a kind it does not write", h + "moved 1 2 3 5 x.tmp\n" + a, form::foreign, {}},
        {"a name longer than its length", h + "made 1 2 3 5 x.tmp-more.tmp\n" + a, form::foreign, {}},
        {"not a temporary file", h + made_line("qf_eeprom.nv") + a, form::foreign, {}},
        {"no name", h + "made 1 2 3 0 \n" + a, form::foreign, {}},
        {"a number past 64 bits", h + "made 1 18446744073709551616 3 5 x.tmp\n" + a, form::foreign, {}},
        {"a name with a line end", h + made_line("a\nb.tmp") + a, form::foreign, {}},
        {"the lines of an editor that ends them with CR LF", "QUELLFIRE UNFINISHED 2\r\nmade 1 2 3 5 x.tmp\r\n",
         form::foreign, {}},
        // Notes name only the program's own files: a temporary file of its
        // folder, or of a file it saves elsewhere (ROM files, dumps), and the
        // recording it sets aside, by its names in its folder.
        {"a temporary file of a ROM file's", h + made_line("roms/qv2verb.1.7.tmp"), form::ours,
         {"roms/qv2verb.1.7.tmp"}},
        {"a dump's, in a folder given by its full name", h + made_line("/home/p/dumps/wram_f30.bin.tmp"), form::ours,
         {"/home/p/dumps/wram_f30.bin.tmp"}},
        {"a name of the program's folder's, given by its full name", h + made_line("/home/p/opts.cfg.tmp"),
         form::foreign, {}},
        {"a name up a folder", h + made_line("../opts.cfg.tmp"), form::foreign, {}},
        {"a ROM file's up a folder", h + made_line("roms/../../x/qv2verb.1.tmp"), form::foreign, {}},
        {"a ROM file's, up a Windows folder", h + made_line("roms\\..\\qv2verb.1.tmp"), form::foreign, {}},
        {"another file's in a folder", h + made_line("roms/notes.txt.tmp"), form::foreign, {}},
        {"a number no temporary name has", h + made_line("roms/qv2verb.1.100.tmp"), form::foreign, {}},
        {"a number with a leading zero", h + made_line("roms/qv2verb.1.07.tmp"), form::foreign, {}},
        {"a later name the recording is set aside by", h + aside_line("l.in.aside-2", "l.in", "p.in"), form::ours,
         {"l.in.aside-2"}},
        {"a file set aside by another name", h + aside_line("mine.aside", "l.in", "p.in"), form::foreign, {}},
        {"a ROM file kept", h + kept_line("roms/qv2verb.1.before-zip-3", "roms/qv2verb.1"), form::ours,
         {"roms/qv2verb.1.before-zip-3"}},
        {"a file of the program's folder kept", h + kept_line("qf.nv.before-zip", "qf.nv"), form::foreign, {}},
        {"a ROM file kept by another name", h + kept_line("roms/x", "roms/qv2verb.1"), form::foreign, {}},
        {"a ROM file kept up a folder", h + kept_line("../qv2verb.1.before-zip", "../qv2verb.1"), form::foreign,
         {}},
        {"a file of the player's set aside", h + aside_line("l.in.aside", "mine.txt", "p.in"), form::foreign, {}},
        {"on its way to another file", h + aside_line("l.in.aside", "l.in", "mine.txt"), form::foreign, {}},
        {"in another folder", h + aside_line("../l.in.aside", "../l.in", "../p.in"), form::foreign, {}},
        {"a player's text with no line end", "my notes of the game", form::foreign, {}},
        {"a player's lines that begin like notes", "1 2 3 hello.tmp world\n2 3 4 x.tmp\n", form::foreign, {}},
        {"a player's number alone", "12 3", form::foreign, {}},
        {"the header cut short", h.substr(0, 9), form::foreign, {}},
        {"far longer than any session writes", h + std::string(k_plat_journal_most, 'x'), form::foreign, {}},
        // The journal of an earlier version knows its files by number.
        {"an earlier version's", "1 2 18 roms/qv2verb.1.tmp\n3 4 5 x.tmp", form::older, qv},
        {"an earlier version's, with a line not its own", "1 2 5 x.tmp\nrubbish\n", form::foreign, {}},
        {"an earlier version's, naming a file that is no temporary one", "1 2 5 x.tmp\n1 2 12 qf_eeprom.nv\n",
         form::foreign, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const plat_journal_text read = plat_journal_read(r.text, rules());
        std::vector<std::string> names;
        for (const plat_journal_entry& e : read.entries)
            names.push_back(e.name);
        EXPECT_EQ(read.form, r.is);
        EXPECT_EQ(names, r.names);
    }
    const plat_journal_text back = plat_journal_read(h + set + mk, rules());
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].kind, plat_journal_kind::aside);
    EXPECT_EQ(back.entries[0].id, (plat_file_id{6, 7, 8}));
    EXPECT_EQ(back.entries[0].from, "l.in");
    EXPECT_EQ(back.entries[0].to, "p.in");
    EXPECT_EQ(back.entries[1].kind, plat_journal_kind::making);
    EXPECT_EQ(back.entries[1].at, 1234567);
}

// Only a file's whole identity proves it the one noted, and only where the
// system kept the time it was made: a number alone may be a later file's.
TEST(PlatJournal, OnlyAWholeIdentityProvesAFile)
{
    struct row {
        const char* what;
        plat_file_id noted, now;
        bool proves;
    };
    const row rows[] = {
        {"the same", {1, 2, 3}, {1, 2, 3}, true},
        {"made at another time", {1, 2, 3}, {1, 2, 4}, false},
        {"another number", {1, 2, 3}, {1, 5, 3}, false},
        {"another volume", {1, 2, 3}, {7, 2, 3}, false},
        {"no time kept, the same number", {1, 2, 0}, {1, 2, 0}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(plat_file_id_proves(r.noted, r.now), r.proves);
    }
}

// The next session removes the temporary files the one before made and left,
// and nothing else: a player's file by such a name, or one put in the place
// of the file made, stays, as does everything a save moved in.
TEST(PlatJournal, TheNextSessionClearsOnlyTheFilesMade)
{
    scratch_dir dir("qf_plat_journal_");
    SKIP_WHERE_THE_TIME_MADE_IS_NOT_KEPT();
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
    EXPECT_EQ(begin_journal().removed, 1);
    plat_journal_end();
    EXPECT_FALSE(plat_name_taken("roms/qv2verb.1.tmp"));
    EXPECT_EQ(read_all("b.cfg.tmp"), "the player's, in its place");
    EXPECT_EQ(read_all("b.cfg.1.tmp"), "the player's, of the same pattern");
    EXPECT_EQ(read_all("c.cfg"), "saved");
    EXPECT_FALSE(plat_name_taken(k_journal));
    // Nothing left: a session that makes no temporary file leaves no journal.
    EXPECT_EQ(begin_journal().removed, 0);
    plat_journal_end();
    EXPECT_FALSE(plat_name_taken(k_journal));
}

// A session that ends with every file it made moved in or removed leaves no
// journal; one that ends with a file still there leaves it for the next.
TEST(PlatJournal, ASessionThatEndsWellLeavesNone)
{
    scratch_dir dir("qf_plat_journal_");
    SKIP_WHERE_THE_TIME_MADE_IS_NOT_KEPT();
    const std::string text = "saved";
    begin_journal();
    ASSERT_TRUE(plat_save_file("c.cfg", "wb", write_text, &text));
    EXPECT_TRUE(plat_name_taken(k_journal));
    plat_journal_close();
    EXPECT_FALSE(plat_name_taken(k_journal));
    EXPECT_EQ(read_all("c.cfg"), "saved");

    begin_journal();
    ASSERT_TRUE(plat_save_file("c.cfg", "wb", write_text, &text));
    const std::string left = leave_temp("d.cfg", "cut");
    plat_journal_close();
    EXPECT_TRUE(plat_name_taken(k_journal));
    EXPECT_EQ(begin_journal().removed, 1);
    plat_journal_close();
    EXPECT_FALSE(plat_name_taken(left.c_str()));
    EXPECT_FALSE(plat_name_taken(k_journal));
}

// A session that saves the same files again and again (a dump every frame)
// keeps a short journal, and still one that names the file it left.
TEST(PlatJournal, StaysShortOverManySaves)
{
    scratch_dir dir("qf_plat_journal_");
    SKIP_WHERE_THE_TIME_MADE_IS_NOT_KEPT();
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
    EXPECT_EQ(begin_journal().removed, 1);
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
    const std::string theirs = "HX40REC 1 QF 00\n" + plat_journal_line(::made(id_at(made), made));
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
        begin_journal();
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
    std::ofstream(k_journal, std::ios::binary | std::ios::app) << "made 64768 131";
    EXPECT_EQ(begin_journal().removed, 1);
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
        write_all("elsewhere.txt", journal_of({made({1, 2, 3}, "x.tmp")}));
        fs::create_symlink(to, k_journal);
        {
            journal_on on;
            leave_temp("opts.cfg", "made");
        }
        EXPECT_EQ(read_all("elsewhere.txt"), journal_of({made({1, 2, 3}, "x.tmp")}));
        EXPECT_FALSE(plat_name_taken("nowhere.txt"));
        EXPECT_EQ(fs::read_symlink(k_journal), to);
    }
}
#endif

// A file is the one noted only by all of its identity: a file made later may
// be given the number of one removed, but not the time it was made. So a
// player's file that took a leftover's name and number stays, as does every
// file a journal knows by its number alone.
TEST(PlatJournal, AFileIsKnownByTheTimeItWasMadeToo)
{
    scratch_dir dir("qf_plat_journal_");
    write_all("a.cfg.tmp", "the player's");
    const plat_file_id now = id_at("a.cfg.tmp");
    ASSERT_NE(now.born, 0) << "this file system keeps no time a file was made";
    struct row {
        const char* what;
        plat_file_id noted;
        bool removed;
    };
    // The very file last: the others are tried on it.
    const row rows[] = {
        {"its number, made at another time", {now.volume, now.index, now.born - 1}, false},
        {"its number alone", {now.volume, now.index, 0}, false},
        {"another number", {now.volume, now.index + 1, now.born}, false},
        {"the very file", now, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_all(k_journal, journal_of({made(r.noted, "a.cfg.tmp")}));
        EXPECT_EQ(begin_journal().removed, r.removed ? 1 : 0);
        plat_journal_end();
        EXPECT_EQ(plat_name_taken("a.cfg.tmp"), !r.removed);
        if (r.removed)
            write_all("a.cfg.tmp", "the player's");
    }
    // The same holds for the journal of an earlier version, which knew its
    // files by number alone: they are left and said so, and it goes.
    write_all(k_journal, "1 2 9 a.cfg.tmp\n");
    const plat_journal_report r = begin_journal();
    plat_journal_end();
    EXPECT_EQ(read_all("a.cfg.tmp"), "the player's");
    EXPECT_FALSE(plat_name_taken(k_journal));
    EXPECT_EQ(told(r), std::string(k_journal) + " is from an earlier version of Quellfire, which cannot tell its "
                                                "temporary files from a player's: a.cfg.tmp is left as it is\n");
}

// A start stopped after it noted the file it was about to make and before it
// noted what it made leaves that file, empty: the next start removes it.
// Only the file made then is: one with anything in it, one made long before
// or after the note, or one named by a note that was followed by another.
TEST(PlatJournal, AFileKilledInItsMakingIsCleared)
{
    scratch_dir dir("qf_plat_journal_");
    const int64_t now = plat_wall_clock_ns();
    const int64_t hour = int64_t(3600) * 1000000000;
    struct row {
        const char* what;
        int64_t noted_at;
        const char* text;  // what the file holds
        bool last;         // the note is the journal's last line
        bool removed;
    };
    const row rows[] = {
        {"made then", now, "", true, true},
        {"made then, a second before the clock", now + 1000000000, "", true, true},
        {"written into since", now, "x", true, false},
        {"made an hour after the note", now - hour, "", true, false},
        {"made an hour before the note", now + hour, "", true, false},
        {"a note followed by another", now, "", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        write_all("b.cfg.tmp", r.text);
        std::vector<plat_journal_entry> notes = {making(r.noted_at, "b.cfg.tmp")};
        if (!r.last)
            notes.push_back(making(r.noted_at, "b.cfg.1.tmp"));
        write_all(k_journal, journal_of(notes));
        EXPECT_EQ(begin_journal().removed, r.removed ? 1 : 0);
        plat_journal_end();
        EXPECT_EQ(plat_name_taken("b.cfg.tmp"), !r.removed);
        EXPECT_FALSE(plat_name_taken(k_journal));
        plat_remove("b.cfg.tmp");
    }
    // Every file a save makes is noted before it is made.
    {
        journal_on on;
        std::string name;
        FILE* f = plat_create_temp("c.cfg", "wb", &name);
        ASSERT_NE(f, nullptr);
        const plat_journal_text text = plat_journal_read(read_all(k_journal), rules());
        ASSERT_EQ(text.entries.size(), 2u);
        EXPECT_EQ(text.entries[0].kind, plat_journal_kind::making);
        EXPECT_EQ(text.entries[0].name, "c.cfg.tmp");
        EXPECT_EQ(text.entries[1].kind, plat_journal_kind::made);
        EXPECT_EQ(text.entries[1].id, id_at("c.cfg.tmp"));
        std::fclose(f);
    }
    EXPECT_EQ(begin_journal().removed, 1);
    plat_journal_end();
}

// A file of another kind than the journal's by its name, or one that cannot
// be read, is left as it is, nothing it might name is removed, the session
// notes nothing into it, and the log is told what stays uncleared.
TEST(PlatJournal, WhatIsNoJournalIsLeftAndSaid)
{
    const std::string left = ": it is left as it is, the temporary files a session stopped in a save may have left "
                             "are not cleared, and this session notes none of its own\n";
    struct row {
        const char* what;
        void (*make)();
        std::string says;
    };
    std::vector<row> rows = {
        {"a player's text", [] { write_all(k_journal, "my notes of the game"); },
         " is not a list of unfinished files that Quellfire wrote"},
        {"lines that begin like notes", [] { write_all(k_journal, "made 1 2 3 9 x.cfg.tmp and more\n"); },
         " is not a list of unfinished files that Quellfire wrote"},
        {"notes far larger than any session writes",
         [] {
             std::string notes = k_plat_journal_header;
             while (notes.size() <= k_plat_journal_most)
                 notes += plat_journal_line(made({1, 2, 3}, "x.cfg.tmp"));
             write_all(k_journal, notes);
         },
         " is not a list of unfinished files that Quellfire wrote"},
        {"a folder", [] { fs::create_directory(k_journal); }, " is a folder"},
    };
#if !defined(_WIN32)
    rows.push_back({"a pipe", [] { ASSERT_EQ(::mkfifo(k_journal, 0666), 0); }, " is not a file"});
    rows.push_back({"a link", [] { fs::create_symlink("elsewhere", k_journal); }, " is a link"});
#endif
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_plat_journal_");
        const std::string made_before = leave_temp("x.cfg", "a leftover or the player's");
        r.make();
        const fs::file_status was = fs::symlink_status(k_journal);
        const std::string text = fs::is_regular_file(was) ? read_all(k_journal) : "";
        plat_journal_report rep = begin_journal();
        leave_temp("y.cfg", "made");
        plat_journal_close();
        EXPECT_EQ(told(rep), k_journal + r.says + left);
        EXPECT_EQ(read_all(made_before), "a leftover or the player's");
        EXPECT_EQ(fs::symlink_status(k_journal).type(), was.type());
        if (fs::is_regular_file(was)) {
            EXPECT_EQ(read_all(k_journal), text);
        }
    }
}

// A recording moved aside by a start stopped before it moved it on is put
// back under its name, or sent on to where it was going when another file has
// come to its name, only where that file may be replaced, as the rotation of
// the recordings judges it. One the notes do not prove (no notes, notes that
// are none of ours, another identity) goes back only by a move that replaces
// nothing, where it reads as a recording; else it stays, and is said.
TEST(PlatJournal, ARecordingSetAsideIsPutBackAndNeverLeftUnnamed)
{
    enum class notes { proven, other_file, none, foreign };
    struct row {
        const char* what;
        notes noted;
        const char* last;      // what l.in holds before ("" nothing)
        const char* previous;  // what p.in holds before ("" nothing, "-" read-only "REC P0")
        const char* set;       // what l.in.aside holds
        std::string after_last, after_previous, after_set;  // "" for nothing
        std::string says;
        bool still_noted;
    };
    const std::string stopped = "l.in.aside, set aside by a session that was stopped, ";
    const std::string maybe = "l.in.aside may be the recording of a session that was stopped as it set it aside: "
                              "it is left as it is; give it another name to keep it, or remove it\n";
    const std::string back = "l.in.aside, a recording set aside by a session that was stopped, is back as l.in\n";
    const std::string foreign = std::string(k_journal) +
                                " is not a list of unfinished files that Quellfire wrote: it is left as it is, the "
                                "temporary files a session stopped in a save may have left are not cleared, and "
                                "this session notes none of its own\n";
    const row rows[] = {
        {"back under its name", notes::proven, "", "REC P0", "REC L1", "REC L1", "REC P0", "", stopped + "is back as l.in\n",
         false},
        {"on to a recording", notes::proven, "REC L2", "REC P0", "REC L1", "REC L2", "REC L1", "",
         stopped + "has gone on to p.in\n", false},
        {"on to an empty file", notes::proven, "REC L2", "", "REC L1", "REC L2", "REC L1", "",
         stopped + "has gone on to p.in\n", false},
        {"on where nothing is", notes::proven, "REC L2", nullptr, "REC L1", "REC L2", "REC L1", "",
         stopped + "has gone on to p.in\n", false},
        {"where it goes is read-only", notes::proven, "REC L2", "-", "REC L1", "REC L2", "REC P0", "REC L1",
         stopped + "stays there: p.in is read-only\n", true},
        {"where it goes is a file of the player's", notes::proven, "REC L2", "my notes", "REC L1", "REC L2",
         "my notes", "REC L1", stopped + "stays there: p.in is neither empty nor a recording\n", true},
        {"not proven, its name free", notes::other_file, "", "REC P0", "REC L1", "REC L1", "REC P0", "", back,
         false},
        {"not proven, its name taken", notes::other_file, "REC L2", "REC P0", "REC L1", "REC L2", "REC P0",
         "REC L1", maybe, false},
        {"not proven, no recording", notes::other_file, "", "REC P0", "my notes", "", "REC P0", "my notes", maybe,
         false},
        {"no notes, its name free", notes::none, "", "REC P0", "REC L1", "REC L1", "REC P0", "", back, false},
        {"notes none of ours, its name free", notes::foreign, "", "REC P0", "REC L1", "REC L1", "REC P0", "",
         foreign + back, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_plat_journal_");
        if (r.previous)
            write_all("p.in", r.previous[0] == '-' ? "REC P0" : r.previous);
        write_all("l.in.aside", r.set);
        plat_file_id id = id_at("l.in.aside");
        if (r.noted == notes::other_file)
            id.born--;
        if (r.last[0] != '\0')
            write_all("l.in", r.last);
        if (r.previous && r.previous[0] == '-')
            fs::permissions("p.in", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if (r.noted == notes::foreign)
            write_all(k_journal, "QUELLFIRE UNFINISHED 2\r\n");
        else if (r.noted != notes::none)
            write_all(k_journal, journal_of({aside(id, "l.in.aside", "l.in", "p.in")}));
        const plat_journal_report rep = begin_journal();
        plat_journal_close();
        EXPECT_EQ(told(rep), r.says);
        EXPECT_EQ(read_all("l.in"), r.after_last);
        EXPECT_EQ(read_all("p.in"), r.after_previous);
        EXPECT_EQ(read_all("l.in.aside"), r.after_set);
        EXPECT_EQ(plat_name_taken("l.in"), !r.after_last.empty());
        EXPECT_EQ(plat_name_taken("l.in.aside"), !r.after_set.empty());
        // A recording that stays set aside where the notes prove it stays
        // noted, for a later start.
        EXPECT_EQ(plat_name_taken(k_journal), r.still_noted || r.noted == notes::foreign);
        if (r.previous)
            fs::permissions("p.in", fs::perms::owner_write, fs::perm_options::add);
    }
}

// A file by a noted name that cannot be proven the one made (a system that
// keeps no time a file was made, a folder copied) is left, and named once,
// with what the player may do: the next start says nothing of it.
TEST(PlatJournal, AFileNotProvenIsNamedOnceAndLeft)
{
    scratch_dir dir("qf_plat_journal_");
    write_all("a.cfg.tmp", "cut");
    write_all("b.cfg.tmp", "cut too");
    plat_file_id a = id_at("a.cfg.tmp"), b = id_at("b.cfg.tmp");
    a.born = b.born = 0;
    write_all(k_journal, journal_of({made(a, "a.cfg.tmp"), made(b, "b.cfg.tmp"), made(a, "gone.cfg.tmp")}));
    const plat_journal_report first = begin_journal();
    plat_journal_close();
    EXPECT_EQ(told(first), "a.cfg.tmp and b.cfg.tmp are by the name of a temporary file that a session stopped in a "
                           "save left, but the system cannot tell them from a file of the player's: they are left "
                           "as they are, and can be removed if not yours\n");
    EXPECT_EQ(read_all("a.cfg.tmp"), "cut");
    EXPECT_EQ(read_all("b.cfg.tmp"), "cut too");
    EXPECT_FALSE(plat_name_taken(k_journal));
    EXPECT_EQ(told(begin_journal()), "");
    plat_journal_close();

    // A name saved again: the note of the file moved in long since is not
    // the one there, and the later note proves the file its own.
    plat_remove("b.cfg.tmp");
    plat_file_id moved_in = id_at("a.cfg.tmp");
    moved_in.index++;
    write_all(k_journal, journal_of({made(moved_in, "a.cfg.tmp"), made(id_at("a.cfg.tmp"), "a.cfg.tmp")}));
    const plat_journal_report again = begin_journal();
    plat_journal_close();
    EXPECT_EQ(told(again), "removed a.cfg.tmp, left by a session that was stopped in a save\n");
}

// A file of the player's moved aside to be kept while a ROM file takes its
// name is named once by the start after a session stopped before it could
// say so itself; one whose move finished, and was said then, is not.
TEST(PlatJournal, AFileKeptByAStoppedSessionIsNamedOnce)
{
    scratch_dir dir("qf_plat_journal_");
    fs::create_directories("roms");
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "finished");
        write_all("roms/qv2verb.1", "the player's");
        {
            journal_on on;
            plat_journal_note_kept("roms/qv2verb.1.before-zip", "roms/qv2verb.1");
            ASSERT_TRUE(plat_move_new("roms/qv2verb.1", "roms/qv2verb.1.before-zip"));
            if (!stopped) {
                plat_journal_forget("roms/qv2verb.1.before-zip");
                plat_journal_close();
            }
        }
        EXPECT_EQ(told(begin_journal()),
                  stopped ? "roms/qv2verb.1.before-zip holds what was at roms/qv2verb.1 before a session that was "
                            "stopped unpacked the ROM set's zip over it: it is left as it is, and can be removed if "
                            "not needed\n"
                          : "");
        plat_journal_close();
        EXPECT_EQ(read_all("roms/qv2verb.1.before-zip"), "the player's");
        EXPECT_EQ(told(begin_journal()), "");
        plat_journal_close();
        EXPECT_FALSE(plat_name_taken(k_journal));
        plat_remove("roms/qv2verb.1.before-zip");
    }
}

#if !defined(_WIN32)
// A note the disk takes only part of is cut back off: the notes stay the
// program's own, and every note written after it is read again.
TEST(PlatJournal, ANoteCutByAFullDiskIsCutBackOff)
{
    scratch_dir dir("qf_plat_journal_");
    struct rlimit was;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    void (*xfsz)(int) = std::signal(SIGXFSZ, SIG_IGN);
    std::string a, b, c;
    {
        journal_on on;
        a = leave_temp("a.cfg", "");
        // Room for the first part of the next note only.
        struct rlimit full = was;
        full.rlim_cur = rlim_t(fs::file_size(k_journal) + 10);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
        std::string name;
        FILE* f = plat_create_temp("b.cfg", "wb", &name);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        b = name;
        c = leave_temp("c.cfg", "");
    }
    std::signal(SIGXFSZ, xfsz);
    const plat_journal_text text = plat_journal_read(read_all(k_journal), rules());
    ASSERT_EQ(text.form, plat_journal_form::ours);
    std::vector<std::string> names;
    for (const plat_journal_entry& e : text.entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{a, a, c, c}));
    SKIP_WHERE_THE_TIME_MADE_IS_NOT_KEPT();
    EXPECT_EQ(begin_journal().removed, 2);
    plat_journal_close();
    EXPECT_TRUE(plat_name_taken(b.c_str()));
}
#endif
