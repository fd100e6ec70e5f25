// Saving a file whole through a temporary file and one replace: what is on
// disk after each way the save can end, and what the replace step sees.
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"
#include "tests/board/save_writers.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& path)
{
    if (fs::is_directory(path))
        return "a folder";
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> listing()
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator("."))
        names.push_back(e.path().lexically_relative(".").generic_string() + (e.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

// Takes every name a temporary file beside path could have.
void take_temporary_names(const std::string& path)
{
    fs::create_directory(path + ".tmp");
    for (int i = 1; i < 100; i++)
        fs::create_directory(path + "." + std::to_string(i) + ".tmp");
}

const std::string k_new(5000, 'n');   // What the replace step found when it was called.
struct replace_seen {
    int calls = 0;
    std::string src, dst;
};
replace_seen seen;
void watch(const char* src, const char* dst)
{
    ++seen.calls;
    seen.src = read_all(src);
    seen.dst = read_all(dst);
}
bool replace_watched(const char* src, const char* dst)
{
    watch(src, dst);
    return plat_replace_file(src, dst);
}
bool replace_fails(const char* src, const char* dst)
{
    watch(src, dst);
    return false;
}

// A file's content as "old", "new" (the whole of k_new) or its size.
std::string what_is(const std::string& content, const std::string& old)
{
    if (content == k_new) return "new";
    if (content == old) return "old";
    return std::to_string(content.size()) + " other bytes";
}

} // namespace

TEST(PlatSave, EveryEndLeavesTheOldFileOrTheWholeNewOne)
{
    struct row {
        const char* what;
        const char* path;
        void (*before)();
        bool (*write)(FILE*, const void*);
        bool (*replace)(const char*, const char*);
        bool saved;
        int replace_calls;
        std::vector<std::string> files;   // the folder's listing afterwards
    };
    const row rows[] = {
        {"over the old file", "opts.cfg", [] { write_all("opts.cfg", "old"); }, write_text, replace_watched, true, 1,
         {"opts.cfg"}},
        {"no file before", "opts.cfg", [] {}, write_text, replace_watched, true, 1, {"opts.cfg"}},
        {"short write", "opts.cfg", [] { write_all("opts.cfg", "old"); }, write_half, replace_watched, false, 0,
         {"opts.cfg"}},
        {"replace fails", "opts.cfg", [] { write_all("opts.cfg", "old"); }, write_text, replace_fails, false, 1,
         {"opts.cfg"}},
        // What holds the temporary file's name is not the save's to open or
        // remove: the save takes the next free name.
        {"temporary name taken by a folder", "opts.cfg",
         [] {
             write_all("opts.cfg", "old");
             fs::create_directory("opts.cfg.tmp");
         },
         write_text, replace_watched, true, 1, {"opts.cfg", "opts.cfg.tmp/"}},
        {"temporary name taken by a player's file", "opts.cfg",
         [] {
             write_all("opts.cfg", "old");
             write_all("opts.cfg.tmp", "mine");
         },
         write_text, replace_fails, false, 1, {"opts.cfg", "opts.cfg.tmp"}},
        {"folder missing", "later/opts.cfg", [] {}, write_text, replace_watched, false, 0, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_plat_save_");
        r.before();
        const std::string old = read_all(r.path);
        seen = {};
        EXPECT_EQ(plat_save_file(r.path, "wb", r.write, &k_new, r.replace), r.saved);
        EXPECT_EQ(seen.calls, r.replace_calls);
        if (seen.calls) {
            // The new file is whole on disk before anything touches the old one.
            EXPECT_EQ(what_is(seen.src, old), "new");
            EXPECT_EQ(what_is(seen.dst, old), "old");
        }
        EXPECT_EQ(what_is(read_all(r.path), old), r.saved ? "new" : "old");
        EXPECT_EQ(listing(), r.files);
        if (plat_file_exists("opts.cfg.tmp") && !plat_is_folder("opts.cfg.tmp")) {
            EXPECT_EQ(read_all("opts.cfg.tmp"), "mine");
        }
    }
}

// A save that may write in place does so only where the folder takes no new
// file at all (the cases of a folder that cannot be written are run as a
// player, in test_plat_save_posix.cpp): taken names, a missing folder or a
// name the system cannot give a temporary file keep the old file whole.
TEST(PlatSave, InPlaceOnlyWhereTheFolderTakesNoNewFile)
{
    struct row {
        const char* what;
        std::string path;
        void (*before)(const std::string& path);
        bool in_place;
        bool saved;
        const char* left;  // what path holds afterwards
        int err;           // errno of a save that failed
    };
    const auto old_file = [](const std::string& p) { write_all(p, "old"); };
    const auto old_and_taken = [](const std::string& p) {
        write_all(p, "old");
        take_temporary_names(p);
    };
    std::vector<row> rows = {
        {"temporary made", "opts.cfg", old_file, true, true, "new", 0},
        {"every temporary name taken", "opts.cfg", old_and_taken, true, false, "old", EEXIST},
        {"every temporary name taken, not in place", "opts.cfg", old_and_taken, false, false, "old", EEXIST},
        {"every temporary name taken, no file before", "opts.cfg", [](const std::string& p) { take_temporary_names(p); },
         true, false, "0 other bytes", EEXIST},
        {"no folder", "later/opts.cfg", [](const std::string&) {}, true, false, "0 other bytes", ENOENT},
    };
#if !defined(_WIN32)
    // The file's own name fits; its temporary name is too long for the system.
    rows.push_back({"no temporary name the system takes", std::string(252, 'o'), old_file, true, false, "old",
                    ENAMETOOLONG});
#endif
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_plat_save_");
        r.before(r.path);
        seen = {};
        errno = 0;
        EXPECT_EQ(plat_save_file(r.path.c_str(), "wb", write_text, &k_new, replace_watched, r.in_place), r.saved);
        if (!r.saved) {
            EXPECT_EQ(errno, r.err);
        }
        EXPECT_EQ(what_is(read_all(r.path), "old"), r.left);
        EXPECT_EQ(seen.calls, r.saved ? 1 : 0);
    }
}

// Every temporary name taken is said as such, any other reason in the
// system's words.
TEST(PlatSave, TheReasonNoTemporaryFileCouldBeMade)
{
    EXPECT_EQ(plat_temp_reason("roms/qv2verb.1", EEXIST),
              "every name from roms/qv2verb.1.tmp to roms/qv2verb.1.99.tmp is taken");
    EXPECT_EQ(plat_temp_reason("opts.cfg", ENOSPC), std::strerror(ENOSPC));
    EXPECT_EQ(plat_temp_reason("opts.cfg", 0), "the system gave no reason");
}

// The primitives under the save: a new file only where nothing has the name,
// a temporary file at the first free name, a file opened in place only when
// it is a regular file there itself.
TEST(PlatCreate, NewFilesNeverTakeANameInUse)
{
    struct row {
        const char* what;
        void (*before)();
        bool made;
        int err;
    };
    const row rows[] = {
        {"free name", [] {}, true, 0},
        {"a file", [] { write_all("x.bin", "mine"); }, false, EEXIST},
        {"a folder", [] { fs::create_directory("x.bin"); }, false, EEXIST},
#if !defined(_WIN32)
        {"a link to a file", [] { write_all("t.bin", "theirs"); fs::create_symlink("t.bin", "x.bin"); }, false,
         EEXIST},
        {"a link that leads nowhere", [] { fs::create_symlink("t.bin", "x.bin"); }, false, EEXIST},
#endif
        {"no folder", [] { fs::remove("x.bin"); }, true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_plat_create_");
        r.before();
        const std::string before = read_all("x.bin");
        errno = 0;
        FILE* f = plat_create_new("x.bin", "wb");
        EXPECT_EQ(f != nullptr, r.made);
        if (f) {
            EXPECT_GE(std::fputs("new", f), 0);
            std::fclose(f);
            EXPECT_EQ(read_all("x.bin"), "new");
        } else {
            EXPECT_EQ(errno, r.err);
            EXPECT_EQ(read_all("x.bin"), before);
            EXPECT_FALSE(plat_name_taken("t.bin") && read_all("t.bin") != "theirs");
        }
    }
    scratch_dir dir("qf_plat_create_");
    errno = 0;
    EXPECT_EQ(plat_create_new("later/x.bin", "wb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(PlatCreate, TemporaryFileTakesTheFirstFreeName)
{
    scratch_dir dir("qf_plat_create_");
    std::string name;
    FILE* f = plat_create_temp("rom.bin", "wb", &name);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(name, "rom.bin.tmp");
    write_all("rom.bin.1.tmp", "mine");
#if !defined(_WIN32)
    write_all("elsewhere.bin", "theirs");
    fs::create_symlink("elsewhere.bin", "rom.bin.2.tmp");
    fs::create_symlink("nowhere.bin", "rom.bin.3.tmp");
    const char* want = "rom.bin.4.tmp";
#else
    const char* want = "rom.bin.2.tmp";
#endif
    f = plat_create_temp("rom.bin", "wb", &name);
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    EXPECT_EQ(name, want);
    EXPECT_EQ(read_all(want), "new");
    EXPECT_EQ(read_all("rom.bin.tmp"), "");
    EXPECT_EQ(read_all("rom.bin.1.tmp"), "mine");
#if !defined(_WIN32)
    EXPECT_EQ(read_all("elsewhere.bin"), "theirs");
    EXPECT_FALSE(plat_file_exists("nowhere.bin"));
#endif
    // A folder of its own: Windows cannot remove the one the test is in.
    scratch_dir full("qf_plat_create_full_");
    take_temporary_names("rom.bin");
    errno = 0;
    EXPECT_EQ(plat_create_temp("rom.bin", "wb", &name), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(name, "");
    // The last name is one of them too.
    fs::remove("rom.bin.99.tmp");
    f = plat_create_temp("rom.bin", "wb", &name);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(name, "rom.bin.99.tmp");
}

// A thing moved aside takes the first free name of "<path><tag>", then
// "<path><tag>-2" to "-99", and nothing that holds one of them is touched.
TEST(PlatCreate, MovedAsideToTheFirstFreeName)
{
    scratch_dir dir("qf_plat_aside_");
    std::string aside;
    write_all("a.nv", "one");
    ASSERT_TRUE(plat_move_aside("a.nv", ".kept", &aside));
    EXPECT_EQ(aside, "a.nv.kept");
    write_all("a.nv", "two");
    ASSERT_TRUE(plat_move_aside("a.nv", ".kept", &aside));
    EXPECT_EQ(aside, "a.nv.kept-2");
    EXPECT_EQ(read_all("a.nv.kept"), "one");
    EXPECT_EQ(read_all("a.nv.kept-2"), "two");
    for (int n = 3; n < 99; n++)
        write_all("a.nv.kept-" + std::to_string(n), "held");
    write_all("a.nv", "last");
    ASSERT_TRUE(plat_move_aside("a.nv", ".kept", &aside));
    EXPECT_EQ(aside, "a.nv.kept-99");
    write_all("a.nv", "none left");
    errno = 0;
    EXPECT_FALSE(plat_move_aside("a.nv", ".kept", &aside));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(aside, "");
    EXPECT_EQ(read_all("a.nv"), "none left");
    EXPECT_EQ(read_all("a.nv.kept-98"), "held");
}

TEST(PlatCreate, InPlaceOnlyARegularFileThere)
{
    struct row {
        const char* what;
        void (*before)();
        bool opened;
        int err;
    };
    const row rows[] = {
        // Longer than what is written: the open empties it.
        {"a file", [] { write_all("x.bin", "older and longer"); }, true, 0},
        {"nothing", [] {}, false, ENOENT},
        {"a folder", [] { fs::create_directory("x.bin"); }, false, EISDIR},
#if !defined(_WIN32)
        {"a link to a file", [] { write_all("t.bin", "theirs"); fs::create_symlink("t.bin", "x.bin"); }, false,
         ELOOP},
        {"a link that leads nowhere", [] { fs::create_symlink("t.bin", "x.bin"); }, false, ELOOP},
        // A pipe would hold the open up.
        {"a pipe", [] { ASSERT_EQ(mkfifo("x.bin", 0666), 0); }, false, EINVAL},
#endif
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_plat_create_");
        r.before();
        errno = 0;
        FILE* f = plat_open_in_place("x.bin", "wb");
        EXPECT_EQ(f != nullptr, r.opened);
        if (f) {
            std::fputs("new", f);
            std::fclose(f);
            EXPECT_EQ(read_all("x.bin"), "new");
        } else {
            EXPECT_EQ(errno, r.err);
        }
        if (plat_name_taken("t.bin")) {
            EXPECT_EQ(read_all("t.bin"), "theirs");
        }
    }
}

TEST(PlatReason, NoReasonIsNotSuccess)
{
    EXPECT_STREQ(plat_reason(0), "the system gave no reason");
    EXPECT_STREQ(plat_reason(ENOSPC), std::strerror(ENOSPC));
}

TEST(PlatSave, DefaultReplaceMovesTheNewFileOverTheOld)
{
    scratch_dir dir("qf_plat_save_");
    write_all("eeprom.nv", "old");
    const std::string again = "again";
    ASSERT_TRUE(plat_save_file("eeprom.nv", "wb", write_text, &k_new));
    ASSERT_TRUE(plat_save_file("eeprom.nv", "wb", write_text, &again));
    EXPECT_EQ(read_all("eeprom.nv"), "again");
    EXPECT_EQ(listing(), std::vector<std::string>{"eeprom.nv"});
}

// A name read from the folder it was typed in, however the system writes one.
TEST(PlatPath, RelativeNamesJoinTheFolder)
{
    struct row {
        const char* dir;
        const char* path;
        const char* want;
    };
#if defined(_WIN32)
    // The whole table of names is plat_windows_path_from's, on every OS.
    const row rows[] = {
        {"C:\\here", "x.inputs", "C:\\here\\x.inputs"},
        {"C:\\", "x", "C:\\x"},
        {"C:\\here", "D:\\sets\\qf", "D:\\sets\\qf"},
        {"C:\\here", "c:sets", "C:\\here\\sets"},
        {"", "x", "x"},
    };
#else
    const row rows[] = {
        {"/here", "x.inputs", "/here/x.inputs"},
        {"/here", "../x", "/here/../x"},
        {"/", "x", "/x"},
        {"/here/", "x", "/here/x"},
        {"/here", "/sets/qf", "/sets/qf"},
        {"", "x", "x"},
        {"/here", "", ""},
    };
#endif
    for (const row& r : rows)
        EXPECT_EQ(plat_path_from(r.dir, r.path), r.want) << r.dir << " + " << r.path;
    EXPECT_FALSE(plat_cwd().empty());
    EXPECT_TRUE(plat_same_file(plat_cwd().c_str(), "."));
}

// The temporary file of a save that fails goes by the name the save was given,
// in any script: a name the system reads in another code page would be left.
TEST(PlatSave, NamesBeyondAsciiLeaveNoTemporaryFile)
{
    for (const char* name : {"r\u00e9play.cfg", "\u0437\u0430\u043f\u0438\u0441\u044c.cfg", "\u8a18\u9332.cfg",
                             "\u03b5\u03b3\u03b3\u03c1\u03b1\u03c6\u03ae.cfg"}) {
        SCOPED_TRACE(name);
        scratch_dir dir("qf_plat_save_");
        const std::string tmp = std::string(name) + ".tmp";
        seen = {};
        EXPECT_FALSE(plat_save_file(name, "wb", write_text, &k_new, replace_fails));
        EXPECT_EQ(seen.calls, 1);
        EXPECT_FALSE(plat_name_taken(tmp.c_str()));
        EXPECT_FALSE(plat_name_taken(name));
        ASSERT_TRUE(plat_save_file(name, "wb", write_text, &k_new));
        EXPECT_EQ(plat_file_size(name), int64_t(k_new.size()));
        EXPECT_FALSE(plat_name_taken(tmp.c_str()));
        EXPECT_EQ(plat_remove(name), 0);
        EXPECT_FALSE(plat_name_taken(name));
        EXPECT_EQ(plat_remove(name), -1);
        EXPECT_EQ(errno, ENOENT);
    }
}

// The ROM unpacking clears the mark of every file it is about to replace,
// also of one that is not there yet.
TEST(PlatReadOnly, NoFileIsNothingInTheWay)
{
    scratch_dir dir("qf_plat_read_only_");
    EXPECT_TRUE(plat_clear_read_only("absent.bin"));
    EXPECT_FALSE(plat_name_taken("absent.bin"));
}

// Two names that would write one file, whether it is there yet or not.
TEST(PlatPath, SameNameByFileOrByFolderAndLastPart)
{
    scratch_dir dir("qf_plat_name_");
    fs::create_directories("sub/deeper");
    fs::create_directories("other");
    write_all("here.txt", "x");
    write_all("other/here.txt", "y");
    const std::string abs = fs::current_path().string();
    struct row {
        std::string a, b;
        bool same;
    };
    std::vector<row> rows = {
        {"here.txt", "here.txt", true},
        {"here.txt", "./here.txt", true},
        {"here.txt", "sub/../here.txt", true},
        {"here.txt", abs + "/here.txt", true},
        {"here.txt", "other/here.txt", false},
        {"missing.txt", "missing.txt", true},
        {"missing.txt", "./sub/../missing.txt", true},
        {"missing.txt", abs + "/missing.txt", true},
        {"sub/deeper/../missing.txt", "sub/missing.txt", true},
        {"missing.txt", "other/missing.txt", false},
        {"missing.txt", "missing.txt2", false},
        {"missing.txt", "here.txt", false},
        {"no/such/missing.txt", "no/such/missing.txt", false},
        {"sub", "./sub/", true},
#if defined(_WIN32)
        {"HERE.TXT", "here.txt", true},
        {"Missing.Txt", "missing.txt", true},
        {"missing.txt", abs + "\\sub\\..\\missing.txt", true},
        {"missing.txt.", "missing.txt", true},
        {"missing.txt ", "missing.txt", true},
#else
        {"Missing.Txt", "missing.txt", false},
#endif
    };
#if !defined(_WIN32)
    fs::create_symlink("here.txt", "link.txt");
    fs::create_directory_symlink("sub", "sublink");
    rows.push_back({"link.txt", "here.txt", true});
    rows.push_back({"sublink/missing.txt", "sub/missing.txt", true});
    rows.push_back({"sublink/../missing.txt", "missing.txt", true});
#endif
    for (const row& r : rows) {
        EXPECT_EQ(plat_same_name(r.a.c_str(), r.b.c_str()), r.same) << r.a << " / " << r.b;
        EXPECT_EQ(plat_same_name(r.b.c_str(), r.a.c_str()), r.same) << r.b << " / " << r.a;
    }
}
