// Saves through the player's links, saves in place in a folder that takes no
// new file, and the move that replaces nothing where the system has none.
#include "board/platform/plat.h"
#include "board/platform/plat_posix.h"
#include "tests/board/as_player.h"
#include "tests/board/file_text.h"
#include "tests/board/scratch_dir.h"
#include "tests/board/save_writers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string k_new = "the new settings";

// Every name in the folder, links as "name -> target".
std::string listing(const char* dir)
{
    std::string all;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (e.is_symlink())
            n += " -> " + fs::read_symlink(e.path()).string();
        names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        all += n + "; ";
    return all;
}

} // namespace

TEST(PlatSaveTarget, TheFileALinkLeadsTo)
{
    scratch_dir dir("qf_plat_target_");
    fs::create_directories("synced/deeper");
    write_all("plain.cfg", "x");
    write_all("synced/opts.cfg", "x");
    fs::create_symlink("synced/opts.cfg", "link.cfg");
    fs::create_symlink("link.cfg", "chain.cfg");
    // A relative link is read from its own folder, not the working one.
    fs::create_symlink("../opts.cfg", "synced/deeper/up.cfg");
    fs::create_symlink("deeper/up.cfg", "synced/to-up.cfg");
    const std::string abs = (fs::current_path() / "synced" / "opts.cfg").string();
    fs::create_symlink(abs, "absolute.cfg");
    fs::create_symlink("synced/none.cfg", "dangling.cfg");
    fs::create_symlink("dangling.cfg", "to-dangling.cfg");
    fs::create_symlink("loop-b.cfg", "loop-a.cfg");
    fs::create_symlink("loop-a.cfg", "loop-b.cfg");
    fs::create_symlink("self.cfg", "self.cfg");
    struct row {
        const char* path;
        std::string want;  // empty: nothing to save to
        int err = 0;       // why not
    };
    const row rows[] = {
        {"plain.cfg", "plain.cfg"},
        {"absent.cfg", "absent.cfg"},
        {"link.cfg", "synced/opts.cfg"},
        {"chain.cfg", "synced/opts.cfg"},
        {"synced/deeper/up.cfg", "synced/deeper/../opts.cfg"},
        {"synced/to-up.cfg", "synced/deeper/../opts.cfg"},
        {"absolute.cfg", abs},
        {"dangling.cfg", "", ENOENT},
        {"to-dangling.cfg", "", ENOENT},
        {"loop-a.cfg", "", ELOOP},
        {"self.cfg", "", ELOOP},
    };
    for (const row& r : rows) {
        int err = -1;
        EXPECT_EQ(plat_save_target(r.path, &err), r.want) << r.path;
        EXPECT_EQ(err, r.err) << r.path;
        // Said as the recorder says a link that leads to no file.
        EXPECT_EQ(plat_save_reason(r.path, EEXIST) == "it is a link that leads to no file", r.err != 0) << r.path;
    }
}

// Where a link leads into a folder this user may not search, the file there
// is not known: it is said with the system's reason, as no missing file.
TEST(PlatSaveTarget, ALinkIntoAFolderThatCannotBeSearchedIsNoLinkToNothing)
{
    scratch_dir dir("qf_plat_target_shut_");
    fs::create_directories("shut");
    write_all("shut/opts.cfg", "old");
    fs::create_symlink("opts.cfg", "shut/latest.cfg");
    fs::create_symlink("shut/opts.cfg", "to-file.cfg");
    fs::create_symlink("shut/latest.cfg", "to-link.cfg");
    fs::create_symlink("gone/opts.cfg", "dangling.cfg");
    ASSERT_EQ(::chmod("shut", 0), 0);
    const std::string denied = std::string("it is a link whose target cannot be read: ") + std::strerror(EACCES);
    struct row {
        const char* path;
        int err;
        std::string why;
    };
    const row rows[] = {
        {"to-file.cfg", EACCES, denied},
        {"to-link.cfg", EACCES, denied},
        {"dangling.cfg", ENOENT, "it is a link that leads to no file"},
    };
    for (const row& r : rows) {
        std::string got;
        ASSERT_TRUE(tu_as_player(
            [&] {
                int err = -1;
                const std::string target = plat_save_target(r.path, &err);
                return target + "|" + std::to_string(err) + "|" + plat_save_reason(r.path, EEXIST);
            },
            &got))
            << got;
        EXPECT_EQ(got, "|" + std::to_string(r.err) + "|" + r.why) << r.path;
    }
    ASSERT_EQ(::chmod("shut", 0755), 0);
}

// What refuses the writing of a file: its mark (no write permission bit,
// which binds root too) is said apart from permissions that refuse this user.
TEST(PlatSave, AFilesMarkIsToldApartFromAPermissionRefused)
{
    struct row {
        const char* what;
        mode_t mode;
        int refusal;
    };
    const row rows[] = {
        {"writable by all", 0666, 0},
        {"written only by its owner", 0644, EACCES},
        {"no write permission bit", 0444, EROFS},
        {"no permission at all", 0, EROFS},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_plat_refusal_");
        write_all("opts.cfg", "old");
        fs::create_symlink("opts.cfg", "link.cfg");
        ASSERT_EQ(::chmod("opts.cfg", r.mode), 0);
        std::string got;
        ASSERT_TRUE(tu_as_player(
            [] {
                return std::to_string(plat_file_write_refusal("opts.cfg")) + " " +
                       std::to_string(plat_save_refusal("link.cfg")) + " " +
                       std::to_string(plat_file_write_refusal("absent.cfg"));
            },
            &got))
            << got;
        // Its owner may write it, when the test runs as that owner.
        const int refusal = r.refusal == EACCES && ::geteuid() != 0 ? 0 : r.refusal;
        EXPECT_EQ(got, std::to_string(refusal) + " " + std::to_string(refusal) + " 0");
    }
}

namespace {

// A target longer than any the system reads back whole.
ssize_t readlink_too_long(const char*, char* to, size_t size)
{
    std::memset(to, 'x', size);
    return ssize_t(size);
}

ssize_t readlink_fails(const char*, char*, size_t)
{
    errno = EIO;
    return -1;
}

struct link_target_unread {
    explicit link_target_unread(ssize_t (*readlink_with)(const char*, char*, size_t))
    {
        g_plat_readlink = readlink_with;
    }
    ~link_target_unread() { g_plat_readlink = readlink; }
};

} // namespace

// A link whose target cannot be read leads to a file nobody knows: a save
// through it fails with the reason, and the link is not replaced by a file.
// Whatever is no link is not held up by it.
TEST(PlatSave, ALinkWhoseTargetCannotBeReadIsNotSavedOver)
{
    struct row {
        const char* what;
        ssize_t (*readlink_with)(const char*, char*, size_t);
        int err;
    };
    const row rows[] = {
        {"a target too long", readlink_too_long, ENAMETOOLONG},
        {"a target that fails to be read", readlink_fails, EIO},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_plat_save_unread_");
        fs::create_directories("synced");
        write_all("synced/opts.cfg", "old");
        write_all("plain.cfg", "old");
        fs::create_symlink("synced/opts.cfg", "opts.cfg");
        link_target_unread unread(r.readlink_with);
        int err = -1;
        EXPECT_EQ(plat_link_target("opts.cfg", &err), "");
        EXPECT_EQ(err, r.err);
        for (const char* no_link : {"plain.cfg", "absent.cfg", "synced"}) {
            err = -1;
            EXPECT_EQ(plat_link_target(no_link, &err), "") << no_link;
            EXPECT_EQ(err, 0) << no_link;
        }
        err = -1;
        EXPECT_EQ(plat_save_target("opts.cfg", &err), "");
        EXPECT_EQ(err, r.err);
        errno = 0;
        EXPECT_FALSE(plat_save_file("opts.cfg", "wb", write_text, &k_new, plat_replace_file, true));
        EXPECT_EQ(errno, r.err);
        EXPECT_EQ(plat_save_reason("opts.cfg", errno),
                  std::string("it is a link whose target cannot be read: ") + std::strerror(r.err));
        EXPECT_EQ(listing("."), "opts.cfg -> synced/opts.cfg; plain.cfg; synced; ");
        EXPECT_EQ(read_all("synced/opts.cfg"), "old");
        ASSERT_TRUE(plat_save_file("plain.cfg", "wb", write_text, &k_new));
        EXPECT_EQ(read_all("plain.cfg"), k_new);
    }
}

// A pipe put where a file is opened for writing in place or after its end is
// refused at once, read or not, and nothing is written into it.
TEST(PlatOpen, APipeIsNoFileToWrite)
{
    struct row {
        const char* what;
        FILE* (*open_it)(const char* path);
        bool read;  // someone has the pipe open for reading
    };
    const auto in_place = [](const char* path) { return plat_open_in_place(path, "wb"); };
    const row rows[] = {
        {"in place, unread", in_place, false},
        {"in place, read", in_place, true},
        {"appending, unread", plat_open_appending, false},
        {"appending, read", plat_open_appending, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_plat_open_pipe_");
        ASSERT_EQ(::mkfifo("opts.cfg", 0666), 0);
        const int reader = r.read ? ::open("opts.cfg", O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(reader >= 0, r.read);
        errno = 0;
        FILE* f = r.open_it("opts.cfg");
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(errno, EINVAL);
        if (f) {
            std::fputs("written", f);
            std::fclose(f);
        }
        if (reader >= 0) {
            char got[16];
            EXPECT_LE(::read(reader, got, sizeof got), 0);
            ::close(reader);
        }
        EXPECT_EQ(fs::status("opts.cfg").type(), fs::file_type::fifo);
    }
}

// The player's link stays, and the file it leads to is replaced by a new one
// made beside it; a link that leads nowhere is left and nothing is made.
TEST(PlatSave, ThroughALinkTheLinkStays)
{
    scratch_dir dir("qf_plat_save_link_");
    fs::create_directories("synced");
    write_all("synced/opts.cfg", "old");
    fs::create_symlink("synced/opts.cfg", "opts.cfg");
    // Names beside the link are not where its temporary file goes.
    write_all("opts.cfg.tmp", "mine");
    ASSERT_TRUE(plat_save_file("opts.cfg", "wb", write_text, &k_new));
    EXPECT_EQ(read_all("synced/opts.cfg"), k_new);
    EXPECT_EQ(listing("."), "opts.cfg -> synced/opts.cfg; opts.cfg.tmp; synced; ");
    EXPECT_EQ(listing("synced"), "opts.cfg; ");
    EXPECT_EQ(read_all("opts.cfg.tmp"), "mine");

    fs::create_symlink("synced/none.cfg", "gone.cfg");
    static int replaced;
    replaced = 0;
    const auto counted = [](const char* src, const char* dst) {
        replaced++;
        return plat_replace_file(src, dst);
    };
    errno = 0;
    EXPECT_FALSE(plat_save_file("gone.cfg", "wb", write_text, &k_new, counted, true));
    EXPECT_EQ(errno, ENOENT);
    // Nothing was written to be moved anywhere.
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(fs::read_symlink("gone.cfg"), "synced/none.cfg");
    EXPECT_EQ(listing("synced"), "opts.cfg; ");
}

// As a player (root writes past the bits): a folder that refuses new files
// still lets its file be written in place, and only where in place is asked.
TEST(PlatSave, InPlaceInAFolderThatTakesNoNewFile)
{
    struct row {
        const char* what;
        const char* path;
        bool file_there;
        bool (*write)(FILE*, const void*);
        bool in_place;
        std::string want;  // "saved errno content of shut/opts.cfg"
    };
    const std::string eacces = std::to_string(EACCES);
    const row rows[] = {
        {"in place", "shut/opts.cfg", true, write_text, true, "1 0 " + k_new},
        {"not in place", "shut/opts.cfg", true, write_text, false, "0 " + eacces + " old"},
        {"no file to write", "shut/opts.cfg", false, write_text, true, "0 " + eacces + " "},
        // Written in place, a short write cannot keep the old file.
        {"short write in place", "shut/opts.cfg", true, write_half, true, "0 0 " + k_new.substr(0, k_new.size() / 2)},
        // The link is the player's, in a folder that may be written; the
        // file it leads to is written, and the link stays.
        {"through a link", "open/opts.cfg", true, write_text, true, "1 0 " + k_new},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_plat_save_shut_");
        fs::create_directories("shut");
        fs::create_directories("open");
        if (r.file_there) {
            write_all("shut/opts.cfg", "old");
            ASSERT_EQ(::chmod("shut/opts.cfg", 0666), 0);
        }
        fs::create_symlink("../shut/opts.cfg", "open/opts.cfg");
        ASSERT_EQ(::chmod("open", 0777), 0);
        ASSERT_EQ(::chmod("shut", 0555), 0);
        std::string got;
        ASSERT_TRUE(tu_as_player(
            [&] {
                errno = 0;
                const bool saved = plat_save_file(r.path, "wb", r.write, &k_new, plat_replace_file, r.in_place);
                const int err = saved ? 0 : errno;
                return std::to_string(saved) + " " + std::to_string(err) + " " + read_all("shut/opts.cfg");
            },
            &got))
            << got;
        EXPECT_EQ(got, r.want);
        EXPECT_TRUE(fs::is_symlink("open/opts.cfg"));
        EXPECT_EQ(listing("shut"), r.file_there ? "opts.cfg; " : "");
    }
}

namespace {

int g_refusal = 0;
int refuse_no_replace(int, const char*, int, const char*, unsigned)
{
    errno = g_refusal;
    return -1;
}

struct no_replace_move_refused {
    explicit no_replace_move_refused(int err)
    {
        g_refusal = err;
        g_plat_renameat2 = refuse_no_replace;
    }
    ~no_replace_move_refused() { g_plat_renameat2 = renameat2; }
};

} // namespace

// Where the system refuses the move that replaces nothing as one it does not
// have, the move is made another way that replaces nothing either; any other
// refusal is the move's own reason.
TEST(PlatMoveNew, WithoutTheSystemsMoveNothingIsReplaced)
{
    struct row {
        const char* what;
        void (*before)();
        bool moved;
        int err;
        const char* dst;  // what dst holds afterwards ("a folder", "a link" or the content)
    };
    const row rows[] = {
        {"a free name", [] {}, true, 0, "mine"},
        {"a file there", [] { write_all("dst", "theirs"); }, false, EEXIST, "theirs"},
        {"a folder there", [] { fs::create_directory("dst"); }, false, EEXIST, "a folder"},
        {"a link that leads nowhere", [] { fs::create_symlink("nowhere", "dst"); }, false, EEXIST, "a link"},
        {"no such file", [] { fs::remove("src"); }, false, ENOENT, ""},
        {"a folder to move", [] {
             fs::remove("src");
             fs::create_directory("src");
         },
         false, -1, ""},
    };
    for (const int refusal : {ENOSYS, EINVAL, EPERM, EOPNOTSUPP, ENOTSUP}) {
        for (const row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.what << ", refused with " << std::strerror(refusal));
            scratch_dir dir("qf_plat_move_");
            write_all("src", "mine");
            r.before();
            const bool src_was_file = fs::is_regular_file("src");
            no_replace_move_refused refused(refusal);
            errno = 0;
            EXPECT_EQ(plat_move_new("src", "dst"), r.moved);
            if (!r.moved) {
                // A folder cannot be moved so: the system's refusal says why.
                EXPECT_EQ(errno, r.err < 0 ? refusal : r.err);
                EXPECT_EQ(fs::is_regular_file("src"), src_was_file);
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status("src")));
            }
            const std::string dst = fs::is_symlink("dst")     ? "a link"
                                    : fs::is_directory("dst") ? "a folder"
                                                              : read_all("dst");
            EXPECT_EQ(dst, r.dst);
            if (src_was_file && !r.moved) {
                EXPECT_EQ(read_all("src"), "mine");
            }
        }
    }
    // Any other refusal is not taken for a system without the move.
    scratch_dir dir("qf_plat_move_");
    write_all("src", "mine");
    no_replace_move_refused refused(EACCES);
    errno = 0;
    EXPECT_FALSE(plat_move_new("src", "dst"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(fs::exists(fs::symlink_status("dst")));
}

// The keep-aside goes on past a taken name through that other move.
TEST(PlatMoveNew, MovedAsideWithoutTheSystemsMove)
{
    scratch_dir dir("qf_plat_move_");
    no_replace_move_refused refused(ENOSYS);
    write_all("a.nv", "one");
    write_all("a.nv.kept", "held");
    std::string aside;
    ASSERT_TRUE(plat_move_aside("a.nv", ".kept", &aside));
    EXPECT_EQ(aside, "a.nv.kept-2");
    EXPECT_EQ(read_all("a.nv.kept-2"), "one");
    EXPECT_EQ(read_all("a.nv.kept"), "held");
    EXPECT_FALSE(fs::exists("a.nv"));
}
