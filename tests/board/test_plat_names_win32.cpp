// Names as Windows itself reads them, through the real calls: a folder typed
// with the dots and spaces Windows drops, a name in the long form joined
// with "/", full names past the classic limit, and names too long for any.
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

bool write_text(const std::string& path, const char* text)
{
    FILE* f = plat_fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fputs(text, f) >= 0;
    return std::fclose(f) == 0 && ok;
}

bool put_text(FILE* f, const void* text) { return std::fputs(static_cast<const char*>(text), f) >= 0; }

std::string read_text(const std::string& path)
{
    std::string s;
    if (FILE* f = plat_fopen(path.c_str(), "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;)
            s.push_back(char(c));
        std::fclose(f);
    }
    return s;
}

// Each call that makes or opens a file or folder by the name refuses it with
// errno err.
void expect_made_by_no_call(const std::string& name, int err)
{
    SCOPED_TRACE(name);
    const auto refused = [err](bool failed) {
        EXPECT_TRUE(failed);
        EXPECT_EQ(errno, err);
        errno = 0;
    };
    errno = 0;
    refused(plat_mkdir(name.c_str()) == -1);
    refused(plat_create_new(name.c_str(), "wb") == nullptr);
    refused(plat_fopen(name.c_str(), "wb") == nullptr);
}

// The working folder's full name with backslashes.
std::string here()
{
    std::string d = plat_cwd();
    for (char& c : d)
        if (c == '/')
            c = '\\';
    return d;
}

// Removes the folder at the full name w (long form) with all it holds.
void remove_tree(const std::wstring& w)
{
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((w + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(w + L"\\" + name);
            else
                DeleteFileW((w + L"\\" + name).c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(w.c_str());
}

// A scratch folder whose files' names pass the classic limit, which its own
// removal cannot reach: they are removed by their long form first.
struct long_scratch : scratch_dir {
    using scratch_dir::scratch_dir;
    ~long_scratch()
    {
        std::error_code ec;
        std::filesystem::current_path(old, ec);
        remove_tree(L"\\\\?\\" + std::filesystem::absolute(dir).wstring());
    }
};

} // namespace

TEST(PlatNames, FolderTypedAsWindowsReadsItAloneHoldsItsFiles)
{
    scratch_dir dir("qf_plat_names_");
    ASSERT_EQ(plat_mkdir("roms"), 0);
    ASSERT_TRUE(write_text("roms/qv2verb.1", "rom"));
    const std::string forms[] = {"roms.", "roms ", "roms. .", "roms..", "./roms. /../roms", here() + "\\roms.",
                                 "\\\\?\\" + here() + "\\roms"};
    for (const std::string& typed : forms) {
        SCOPED_TRACE(typed);
        EXPECT_TRUE(plat_is_folder(typed.c_str()));
        EXPECT_EQ(plat_folder_error(typed.c_str()), 0);
        const std::string file = typed + "/qv2verb.1";
        EXPECT_EQ(plat_file_size(file.c_str()), 3);
        EXPECT_TRUE(plat_file_exists(file.c_str()));
        EXPECT_EQ(read_text(file), "rom");
        EXPECT_TRUE(plat_same_file(file.c_str(), "roms\\qv2verb.1"));
        // A save beside it, through its temporary file and the move.
        const std::string saved = typed + "/saved.bin";
        EXPECT_TRUE(plat_save_file(saved.c_str(), "wb", put_text, "new"));
        EXPECT_EQ(read_text("roms/saved.bin"), "new");
        EXPECT_EQ(plat_remove(saved.c_str()), 0);
        EXPECT_FALSE(plat_name_taken("roms/saved.bin"));
    }
    // A "\\?\" name is otherwise taken word for word.
    EXPECT_FALSE(plat_is_folder(("\\\\?\\" + here() + "\\roms.").c_str()));
}

// Folders and files whose full names pass the classic limits (248 for a
// folder, 260 for a file) and go on to more than 1,000 characters, by every
// call a save, a recording and the ROM check make.
TEST(PlatNames, LongFullNamesWorkThroughEveryCall)
{
    long_scratch dir("qf_plat_names_");
    const std::string base = plat_cwd();
    std::string deep;
    for (int i = 0; deep.size() + base.size() < 1100; i++) {
        deep += (deep.empty() ? "" : "/") + std::string(60, char('a' + i)) + " r\xC3\xA9";
        SCOPED_TRACE(deep.size() + base.size());
        ASSERT_EQ(plat_mkdir(deep.c_str()), 0) << plat_reason(errno);
        ASSERT_EQ(plat_mkdir(deep.c_str()), 1);
        ASSERT_TRUE(plat_is_folder(deep.c_str()));
        const std::string file = deep + "/session.inputs";
        ASSERT_TRUE(write_text(file, "HX40REC")) << plat_reason(errno);
        EXPECT_EQ(plat_file_size(file.c_str()), 7);
        EXPECT_EQ(read_text(file), "HX40REC");
        EXPECT_TRUE(plat_save_file(file.c_str(), "wb", put_text, "HX40REC 1"));
        EXPECT_EQ(read_text(file), "HX40REC 1");
        std::string aside;
        ASSERT_TRUE(plat_move_aside(file.c_str(), ".kept", &aside)) << plat_reason(errno);
        EXPECT_EQ(read_text(aside), "HX40REC 1");
        FILE* made = plat_create_new(file.c_str(), "wb");
        ASSERT_NE(made, nullptr) << plat_reason(errno);
        std::fclose(made);
        EXPECT_TRUE(plat_replace_file(aside.c_str(), file.c_str()));
        EXPECT_EQ(read_text(file), "HX40REC 1");
        EXPECT_TRUE(plat_same_file(file.c_str(), (base + "/" + file).c_str()));
        EXPECT_TRUE(plat_same_name(file.c_str(), (base + "/" + file).c_str()));
        EXPECT_EQ(plat_folder_error(deep.c_str()), 0);
        const int64_t lock = plat_lock_file((deep + "/quellfire.lock").c_str());
        EXPECT_GE(lock, 0);
        plat_unlock_file(lock);
    }
}

TEST(PlatNames, NamesTooLongForWindowsAreSaidToBe)
{
    scratch_dir dir("qf_plat_names_");
    const std::string part(300, 'p');
    std::string deep = "d";
    while (deep.size() < 33000)
        deep += "/" + std::string(200, 'd');
    const std::string names[] = {part, "sub/" + part, part + "/x", deep};
    ASSERT_EQ(plat_mkdir("sub"), 0);
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        errno = 0;
        EXPECT_EQ(plat_fopen(name.c_str(), "wb"), nullptr);
        EXPECT_EQ(errno, ENAMETOOLONG);
        errno = 0;
        EXPECT_EQ(plat_fopen(name.c_str(), "rb"), nullptr);
        EXPECT_EQ(errno, ENAMETOOLONG);
        errno = 0;
        EXPECT_EQ(plat_mkdir(name.c_str()), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
        errno = 0;
        EXPECT_EQ(plat_remove(name.c_str()), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(plat_folder_error(name.c_str()), ENAMETOOLONG);
        errno = 0;
        EXPECT_EQ(plat_chdir(name.c_str()), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
        errno = 0;
        EXPECT_EQ(plat_create_new(name.c_str(), "wb"), nullptr);
        EXPECT_EQ(errno, ENAMETOOLONG);
    }
}

// "D:x" is read from the folder drive D has now: the working folder on its
// own drive, and on another the one the system keeps for it (the "=D:"
// variable a command prompt sets), whatever the working folder becomes.
TEST(PlatNames, ANameOnADrivesFolderIsReadFromThatFolder)
{
    scratch_dir dir("qf_plat_names_");
    ASSERT_EQ(plat_mkdir("there"), 0);
    const std::string typed = here() + "\\there";
    ASSERT_EQ(plat_chdir("there"), 0);
    const std::string drive = typed.substr(0, 2);
    const std::string own = plat_path_from(typed, (drive + "best.inputs").c_str());
    EXPECT_EQ(own, typed + "\\best.inputs");
    ASSERT_EQ(plat_chdir(".."), 0);
    EXPECT_TRUE(write_text(own, "rec"));
    EXPECT_EQ(read_text("there/best.inputs"), "rec");
    EXPECT_FALSE(plat_name_taken("best.inputs"));
    // Drive Q: need not exist for the system to tell its folder.
    ASSERT_TRUE(SetEnvironmentVariableW(L"=Q:", L"Q:\\games\\quell fire"));
    EXPECT_EQ(plat_path_from(typed, "Q:best.inputs"), "Q:\\games\\quell fire\\best.inputs");
    EXPECT_EQ(plat_path_from(typed, "q:..\\roms"), "Q:\\games\\quell fire\\..\\roms");
    SetEnvironmentVariableW(L"=Q:", nullptr);
    EXPECT_EQ(plat_path_from(typed, "Q:best.inputs"), "Q:\\best.inputs");
}

// A name Windows allows in no form says so, and a device's name is held by
// the device in every folder, so that none of them is made as a folder.
TEST(PlatNames, NamesWindowsRefusesSaySo)
{
    scratch_dir dir("qf_plat_names_");
    // A ':' but after the drive letter too: no stream of a file "ab" is made.
    for (const char* name : {"a?b", "a*b", "a|b", "a<b", "a>b", "a\"b", "sub/a?b", "ab:c", "sub/a:b", "x.inputs:s"}) {
        expect_made_by_no_call(name, k_plat_bad_name);
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_FALSE(plat_replace_file(name, "elsewhere"));
        EXPECT_EQ(errno, k_plat_bad_name);
        EXPECT_EQ(plat_folder_error(name), k_plat_bad_name);
        EXPECT_FALSE(plat_name_taken(name));
    }
    EXPECT_FALSE(plat_name_taken("ab"));
    EXPECT_FALSE(plat_name_taken("x.inputs"));
    EXPECT_STREQ(plat_reason(k_plat_bad_name),
                 "the name holds a character Windows does not allow in a name (\" * ? | < > :)");
    for (const char* name :
         {"NUL", "CON", "con.txt", "Aux", "PRN", "COM1", "lpt9.bin", "CON:", "nul:", "CONIN$", "conout$", "CONOUT$.x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(plat_mkdir(name), 1);
        EXPECT_FALSE(plat_is_folder(name));
        EXPECT_LT(plat_file_size(name), 0);
    }
}

// "a:b" is "b" on drive A:; where there is no such drive, that is what the
// player reads, not that a file is missing.
TEST(PlatNames, ANameOnADriveThatDoesNotExistSaysSo)
{
    scratch_dir dir("qf_plat_names_");
    const DWORD drives = GetLogicalDrives();
    ASSERT_NE(drives, 0u);
    int missing = -1;
    for (int i = 25; i >= 0 && missing < 0; i--)
        if ((drives & (DWORD(1) << i)) == 0)
            missing = i;
    ASSERT_GE(missing, 0) << "every drive letter is taken";
    const std::string d(1, char('A' + missing));
    const std::string lower(1, char('a' + missing));
    const int want = k_plat_no_drive + missing;
    EXPECT_EQ(plat_reason(want), "there is no drive " + d + ":");
    for (const std::string& name : {lower + ":b", d + ":\\b", d + ":\\sub\\b"})
        expect_made_by_no_call(name, want);
    // A drive that is there and a name that is not stay no such file.
    errno = 0;
    EXPECT_EQ(plat_fopen((here() + "\\gone\\b").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(plat_create_new("gone/b", "wb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}
