// The launcher's log rotation: the last session's log becomes the previous
// one's, and a log that cannot be moved keeps its lines, this session's
// written after them. (The launcher's whole start-up: e2e.rotation.)
#include "board/eng_startup.h"
#include "board/hx40_rec.h"
#include "board/platform/plat.h"
#include "tests/board/as_player.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#endif
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* k_log = "quellfir.log";
constexpr const char* k_prev = k_eng_log_previous;

void put(const char* path, const char* text) { std::ofstream(path, std::ios::binary) << text; }

const fs::perms k_read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// A marked file, which a test unmarks again before its folder goes.
void put_read_only(const char* path, const char* text)
{
    put(path, text);
    fs::permissions(path, k_read_only);
}

void unmark(const fs::path& dir)
{
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_symlink())
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
}

// A player's file elsewhere, and a link at name that leads to it.
constexpr const char* k_diary = "kept/diary.log";
#if !defined(_WIN32)
void link_to_diary(const char* name)
{
    fs::create_directory("kept");
    put(k_diary, "mine\n");
    fs::create_symlink(k_diary, name);
}
#endif

bool marked(const char* path) { return (fs::status(path).permissions() & fs::perms::all) == k_read_only; }

// The file's text, "(folder)" for a folder and "(none)" when nothing has the
// name.
std::string held(const char* path)
{
    if (plat_is_folder(path))
        return "(folder)";
    if (!plat_name_taken(path))
        return "(none)";
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

} // namespace

TEST(LauncherLog, TheLastLogBecomesThePreviousOneOrStays)
{
    struct row {
        const char* what;
        void (*before)();
        bool stays;       // the move failed and the reason is given
        const char* log;  // what each name holds afterwards
        const char* prev;
        const char* why = nullptr;  // the reason, when it is the program's own
        const char* marked = nullptr;  // a name whose read-only mark stays
    };
    const row rows[] = {
        {"a log", [] { put(k_log, "last\n"); }, false, "(none)", "last\n"},
        {"a log and the one before",
         [] {
             put(k_log, "last\n");
             put(k_prev, "older\n");
         },
         false, "(none)", "last\n"},
        // Nothing to move: the previous log is not removed.
        {"no log", [] { put(k_prev, "older\n"); }, false, "(none)", "older\n"},
        // A folder by either name is the player's: neither moved nor removed.
        {"a folder by the log's name", [] { fs::create_directory(k_log); }, false, "(folder)", "(none)"},
        {"a folder by both names",
         [] {
             fs::create_directory(k_log);
             fs::create_directory(k_prev);
         },
         false, "(folder)", "(folder)"},
        // A move that fails, as in a folder that cannot be written.
        {"a folder by the previous log's name",
         [] {
             put(k_log, "last\n");
             fs::create_directories(std::string(k_prev) + "/x");
         },
         true, "last\n", "(folder)"},
        {"an empty folder by the previous log's name",
         [] {
             put(k_log, "last\n");
             fs::create_directory(k_prev);
         },
         true, "last\n", "(folder)"},
        // A read-only mark binds root too: a marked previous log is not
        // replaced, and the last one stays as in a folder that cannot be
        // written. A marked last log moves, its mark with it.
        {"a read-only previous log",
         [] {
             put(k_log, "last\n");
             put_read_only(k_prev, "older\n");
         },
         true, "last\n", "older\n", "quellfir-previous.log is read-only", k_prev},
        {"both read-only",
         [] {
             put_read_only(k_log, "last\n");
             put_read_only(k_prev, "older\n");
         },
         true, "last\n", "older\n", "quellfir-previous.log is read-only", k_prev},
        {"a read-only last log",
         [] {
             put_read_only(k_log, "last\n");
             put(k_prev, "older\n");
         },
         false, "(none)", "last\n", nullptr, k_prev},
#if !defined(_WIN32)
        {"a link at the previous log's name to a read-only file",
         [] {
             put(k_log, "last\n");
             fs::create_directory("kept");
             put_read_only("kept/old.log", "older\n");
             fs::create_symlink("kept/old.log", k_prev);
         },
         true, "last\n", "older\n", "quellfir-previous.log is read-only", "kept/old.log"},
        // Links move as links: the player's file they lead to keeps its lines.
        {"a link at the log's name", [] { link_to_diary(k_log); }, false, "(none)", "mine\n"},
        {"a link at the previous log's name",
         [] {
             put(k_log, "last\n");
             link_to_diary(k_prev);
         },
         false, "(none)", "last\n"},
#endif
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_launch_log_");
        r.before();
        const std::string why = eng_rotate_log(k_log, k_prev);
        EXPECT_EQ(!why.empty(), r.stays) << why;
        if (r.why) {
            EXPECT_EQ(why, r.why);
        }
        EXPECT_EQ(held(k_log), r.log);
        EXPECT_EQ(held(k_prev), r.prev);
        if (r.marked) {
            EXPECT_TRUE(marked(r.marked));
        }
        if (plat_name_taken(k_diary)) {
            EXPECT_EQ(held(k_diary), "mine\n");
        }
        unmark(dir.dir);
    }
}

#if defined(__linux__)
// The session's log as the harness opens it: emptied, after the lines of a
// log that stayed, or, marked read-only or a link, not written at all, this
// session's lines going to the console with the line that says why.
TEST(LauncherLog, TheSessionsLogIsOpenedOrItsMarkHeld)
{
    const std::string stayed = "[QF] quellfir.log cannot be moved to quellfir-previous.log (quellfir-previous.log is "
                               "read-only): the last session's lines stay above this one's\n";
    const std::string console_only = ": it stays as it is, and this session's lines go to the console only\n";
    const std::string through_link = " is a link, which the log is not written through";
    struct row {
        const char* what;
        void (*before)();
        const char* kept;     // why the last session's log stayed, as the launcher found
        std::string log;      // what the log holds afterwards
        std::string console;  // what reached the console
        const char* marked;   // a name whose read-only mark stays, or null
    };
    const row rows[] = {
        {"no log", [] {}, "", "this\n", "", nullptr},
        {"a log the launcher left to be emptied", [] { put(k_log, "last\n"); }, "", "this\n", "", nullptr},
        {"a log that stayed", [] { put(k_log, "last\n"); }, "quellfir-previous.log is read-only",
         "last\n" + stayed + "this\n", "", nullptr},
        {"a read-only log that stayed", [] { put_read_only(k_log, "last\n"); },
         "quellfir-previous.log is read-only", "last\n",
         "[QF] quellfir.log is read-only and cannot be moved to quellfir-previous.log (quellfir-previous.log is "
         "read-only)" +
             console_only + "this\n",
         k_log},
        {"a read-only log", [] { put_read_only(k_log, "last\n"); }, "", "last\n",
         "[QF] quellfir.log is read-only" + console_only + "this\n", k_log},
        {"a link to a read-only log",
         [] {
             fs::create_directory("kept");
             put_read_only("kept/mine.log", "last\n");
             fs::create_symlink("kept/mine.log", k_log);
         },
         "", "last\n", "[QF] quellfir.log is read-only" + console_only + "this\n", "kept/mine.log"},
        // The file a link leads to is the player's (what it holds is read
        // through the link here).
        {"a link to a player's file", [] { link_to_diary(k_log); }, "", "mine\n",
         "[QF] quellfir.log" + through_link + console_only + "this\n", nullptr},
        {"a link that stayed", [] { link_to_diary(k_log); }, "quellfir-previous.log is read-only", "mine\n",
         "[QF] quellfir.log" + through_link +
             " and cannot be moved to quellfir-previous.log (quellfir-previous.log is read-only)" + console_only +
             "this\n",
         nullptr},
        {"a link that leads nowhere",
         [] {
             fs::create_directory("kept");
             fs::create_symlink("kept/none.log", k_log);
         },
         "", "", "[QF] quellfir.log" + through_link + console_only + "this\n", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_launch_log_");
        r.before();
        const char* kept = r.kept;
        // The console is a file here, which the child's standard error is
        // before the log takes its place.
        auto session = [kept] {
            const int console = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (console < 0 || ::dup2(console, 2) < 0)
                std::_Exit(3);
            eng_open_log(k_log, kept);
            std::fputs("this\n", stderr);
            std::_Exit(0);
        };
        EXPECT_EXIT(session(), testing::ExitedWithCode(0), "");
        EXPECT_EQ(held(k_log), r.log);
        EXPECT_EQ(held("console.txt"), r.console);
        if (r.marked) {
            EXPECT_TRUE(marked(r.marked));
        }
        if (plat_name_taken(k_diary)) {
            EXPECT_EQ(held(k_diary), "mine\n");
        }
        // Nothing is made where a link leads.
        EXPECT_FALSE(plat_name_taken("kept/none.log"));
        unmark(dir.dir);
    }
}

// The log that stayed is opened after its lines: this session's follow them.
TEST(LauncherLog, AKeptLogIsWrittenAfterItsLines)
{
    scratch_dir dir("qf_launch_log_");
    put(k_log, "last\n");
    auto session = [] {
        if (!plat_redirect_log(k_log, true))
            std::_Exit(2);
        std::fputs("this\n", stderr);
        std::_Exit(0);
    };
    EXPECT_EXIT(session(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(held(k_log), "last\nthis\n");
    EXPECT_EXIT(
        [] {
            if (!plat_redirect_log(k_log))
                std::_Exit(2);
            std::fputs("next\n", stderr);
            std::_Exit(0);
        }(),
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(held(k_log), "next\n");
}
#endif

#if !defined(_WIN32)
// A previous log or recording this user may not write, though no mark keeps
// it, is said by the system's reason, not as read-only: the log's rotation
// and the recordings' own judge alike.
TEST(LauncherLog, APermissionRefusedIsSaidAsSuch)
{
    struct row {
        const char* what;
        fs::perms perms;
        const char* words;
    };
    const fs::perms read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const std::string denied = std::string(" cannot be written: ") + std::strerror(EACCES);
    const row rows[] = {
        {"written only by its owner", read | fs::perms::owner_write, denied.c_str()},
        {"marked read-only", read, " is read-only"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_launch_log_");
        fs::create_directory("shut");
        put("shut/quellfir.log", "last\n");
        put("shut/quellfir-previous.log", "older\n");
        put("shut/previous-session.inputs", "HX40REC 1 QF 00\n");
        for (const char* f : {"shut/quellfir-previous.log", "shut/previous-session.inputs"})
            fs::permissions(f, r.perms);
        fs::permissions("shut", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        std::string seen;
        const bool ran = tu_as_player(
            [] {
                return eng_rotate_log("shut/quellfir.log", "shut/quellfir-previous.log") + "|" +
                       hx40_record_kept_because("shut/previous-session.inputs", "QF");
            },
            &seen);
        unmark("shut");
        if (!ran) {
            std::printf("not run here: %s\n", seen.c_str());
            continue;
        }
        // Its owner may write it: nothing but the mark refuses.
        if (::geteuid() != 0 && r.perms != read)
            continue;
        EXPECT_EQ(seen, std::string("shut/quellfir-previous.log") + r.words + "|shut/previous-session.inputs" + r.words);
    }
}
#endif
