// The board's say, which the host's own saves use: in the log, on the console
// too once the log cannot take lines, and never a failed save of the board's.
#include "board/hx40_saves.h"
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

TEST(Saves, SayLogsALineWithoutFailingTheBoardsSaves)
{
    hx40_save_reset();
    testing::internal::CaptureStderr();
    hx40_say("[OPTIONS] quest-options.cfg cannot be saved: Is a directory\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[OPTIONS] quest-options.cfg cannot be saved: Is a directory\n");
    EXPECT_EQ(g_hx40_save_failed, 0);
    hx40_save_reset();
}

#if defined(__linux__)
// /dev/full in the log's place stands for a disk that filled up: the log's
// failure is said once, and each line said after it reaches the console.
TEST(Saves, SayReachesTheConsoleOnceTheLogFails)
{
    scratch_dir tmp{"qf_saves_"};
    auto session = [] {
        hx40_save_reset();
        if (!plat_redirect_log("quellfir.log"))
            std::_Exit(2);
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0 || dup2(full, 2) < 0)
            std::_Exit(2);
        hx40_say("first\n");
        hx40_say("second\n");
        std::_Exit(g_hx40_save_failed == 1 ? 0 : 3);
    };
    EXPECT_EXIT(session(), testing::ExitedWithCode(0),
                "^\\[QF\\] .+ cannot be written \\(the disk is full or the folder cannot be written\\): the rest "
                "of this session is not in it\nfirst\nsecond\n$");
}
#endif
