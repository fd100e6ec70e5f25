// The launcher started with a name on its command line that is no text
// (half of a UTF-16 pair): it refuses to start, on the console and in its
// box unless the player asked for none, before it touches any file.
#include "board/eng_startup.h"
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"
#include "tests/board/self_child_win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Run only as the child of the case below: the launcher's words on standard
// error, its box there too, and its exit code.
TEST(LauncherArgs, ChildStarts)
{
    if (!tu_in_child())
        GTEST_SKIP() << "run by LauncherArgs.ANameThatIsNoTextIsRefused";
    g_eng_message_box = [](const char* title, const char* text) { std::fprintf(stderr, "box: %s: %s\n", title, text); };
    std::_Exit(eng_launch_main(__argc, __argv));
}

TEST(LauncherArgs, ANameThatIsNoTextIsRefused)
{
    scratch_dir dir("qf_launch_args_");
    const std::string said = "Quellfire cannot start: the name \"x\xEF\xBF\xBDy.inputs\" on the command line holds "
                             "half of a UTF-16 character pair (shown as \xEF\xBF\xBD), which Quellfire cannot open "
                             "by that name: rename the file or folder.";
    const std::wstring half(1, wchar_t(0xD83C));
    struct row {
        std::wstring tail;
        std::string want;
    };
    const row rows[] = {
        {L"--record x" + half + L"y.inputs", said + "\nbox: Quellfire VR: " + said + "\n"},
        {L"--no-dialog --record x" + half + L"y.inputs", said + "\n"},
        {L"--headless x" + half + L"y.inputs", said + "\n"},
    };
    for (const row& r : rows) {
        DWORD code = 0;
        EXPECT_EQ(tu_run_child(L"LauncherArgs.ChildStarts", r.tail, &code), r.want);
        EXPECT_EQ(code, 2u);
        // Nothing was opened: not even the log or the lock.
        EXPECT_FALSE(plat_name_taken("quellfir.log"));
        EXPECT_FALSE(plat_name_taken("quellfir.lock"));
    }
}
