// Saving a file whole through a temporary file and one replace: what is on
// disk after each way the save can end, and what the replace step sees.
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& path)
{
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

const std::string k_new(5000, 'n');   // more than one stdio buffer
bool write_new(FILE* f, const void* text)
{
    const auto* s = static_cast<const std::string*>(text);
    return std::fwrite(s->data(), 1, s->size(), f) == s->size();
}
// Writes half and reports the short write.
bool write_short(FILE* f, const void* text)
{
    const auto* s = static_cast<const std::string*>(text);
    std::fwrite(s->data(), 1, s->size() / 2, f);
    return false;
}

// What the replace step found when it was called.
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
        {"over the old file", "opts.cfg", [] { write_all("opts.cfg", "old"); }, write_new, replace_watched, true, 1,
         {"opts.cfg"}},
        {"no file before", "opts.cfg", [] {}, write_new, replace_watched, true, 1, {"opts.cfg"}},
        {"short write", "opts.cfg", [] { write_all("opts.cfg", "old"); }, write_short, replace_watched, false, 0,
         {"opts.cfg"}},
        {"replace fails", "opts.cfg", [] { write_all("opts.cfg", "old"); }, write_new, replace_fails, false, 1,
         {"opts.cfg"}},
        // The folder in the temporary file's place is not the save's to remove.
        {"temporary name taken by a folder", "opts.cfg",
         [] {
             write_all("opts.cfg", "old");
             fs::create_directory("opts.cfg.tmp");
         },
         write_new, replace_watched, false, 0, {"opts.cfg", "opts.cfg.tmp/"}},
        {"folder missing", "later/opts.cfg", [] {}, write_new, replace_watched, false, 0, {}},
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
    }
}

// Where no temporary file can be made beside it, a save that may write in
// place writes the file itself; a save that may not keeps the old file.
TEST(PlatSave, InPlaceWhenNoTemporaryFileCanBeMade)
{
    struct row {
        const char* what;
        const char* path;
        void (*before)();
        bool (*write)(FILE*, const void*);
        bool in_place;
        bool saved;
        const char* left;  // what path holds afterwards
    };
    const row rows[] = {
        {"temporary made", "opts.cfg", [] { write_all("opts.cfg", "old"); }, write_new, true, true, "new"},
        {"no temporary", "opts.cfg", [] { write_all("opts.cfg", "old"); fs::create_directory("opts.cfg.tmp"); },
         write_new, true, true, "new"},
        {"no temporary, not in place", "opts.cfg",
         [] { write_all("opts.cfg", "old"); fs::create_directory("opts.cfg.tmp"); }, write_new, false, false, "old"},
        {"no temporary, no file before", "opts.cfg", [] { fs::create_directory("opts.cfg.tmp"); }, write_new, true,
         true, "new"},
        {"no temporary, short write", "opts.cfg",
         [] { write_all("opts.cfg", "old"); fs::create_directory("opts.cfg.tmp"); }, write_short, true, false,
         "2500 other bytes"},
        {"no temporary, no folder", "later/opts.cfg", [] {}, write_new, true, false, "0 other bytes"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_plat_save_");
        r.before();
        const std::string old = read_all(r.path);
        seen = {};
        EXPECT_EQ(plat_save_file(r.path, "wb", r.write, &k_new, replace_watched, r.in_place), r.saved);
        EXPECT_EQ(what_is(read_all(r.path), "old"), r.left);
        EXPECT_EQ(seen.calls, std::string(r.what) == "temporary made" ? 1 : 0);
    }
}

TEST(PlatSave, DefaultReplaceMovesTheNewFileOverTheOld)
{
    scratch_dir dir("qf_plat_save_");
    write_all("eeprom.nv", "old");
    const std::string again = "again";
    ASSERT_TRUE(plat_save_file("eeprom.nv", "wb", write_new, &k_new));
    ASSERT_TRUE(plat_save_file("eeprom.nv", "wb", write_new, &again));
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
    const row rows[] = {
        {"C:\\here", "x.inputs", "C:\\here\\x.inputs"},
        {"C:\\here", "sub/x", "C:\\here\\sub/x"},
        {"C:\\", "x", "C:\\x"},
        {"C:\\here", "D:\\sets\\qf", "D:\\sets\\qf"},
        {"C:\\here", "d:/sets", "d:/sets"},
        {"C:\\here", "D:sets", "D:sets"},
        {"C:\\here", "\\\\host\\share\\x", "\\\\host\\share\\x"},
        {"C:\\here", "//host/share", "//host/share"},
        {"C:\\here", "\\sets\\x", "C:\\sets\\x"},
        {"\\\\host\\share", "\\sets", "\\sets"},
        {"", "x", "x"},
        {"C:\\here", "", ""},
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
        EXPECT_FALSE(plat_save_file(name, "wb", write_new, &k_new, replace_fails));
        EXPECT_EQ(seen.calls, 1);
        EXPECT_FALSE(plat_name_taken(tmp.c_str()));
        EXPECT_FALSE(plat_name_taken(name));
        ASSERT_TRUE(plat_save_file(name, "wb", write_new, &k_new));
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
