// The launcher's log rotation: the last session's log becomes the previous
// one's, and a log that cannot be moved keeps its lines, this session's
// written after them. (The launcher's whole start-up: e2e.rotation.)
#include "board/eng_startup.h"
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* k_log = "quellfir.log";
constexpr const char* k_prev = k_eng_log_previous;

void put(const char* path, const char* text) { std::ofstream(path, std::ios::binary) << text; }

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
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir("qf_launch_log_");
        r.before();
        const std::string why = eng_rotate_log(k_log, k_prev);
        EXPECT_EQ(!why.empty(), r.stays) << why;
        EXPECT_EQ(held(k_log), r.log);
        EXPECT_EQ(held(k_prev), r.prev);
    }
}

#if defined(__linux__)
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
