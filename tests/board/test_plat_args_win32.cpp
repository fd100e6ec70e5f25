// The command line a Windows program is started with, read in wide
// characters: a name that is no text (half of a UTF-16 pair, legal in a
// Windows name) is refused, not read as another name. The test starts
// itself with such a command line and its child reports what it read.
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"
#include "tests/board/self_child_win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Run only as the child of the case below: what plat_args read, one
// argument a line after the first (the program), or the refusal's words.
TEST(PlatArgs, ChildReport)
{
    if (!tu_in_child())
        GTEST_SKIP() << "run by PlatArgs.NamesThatAreNoTextAreRefused";
    std::vector<std::string> args;
    std::string why;
    std::string out;
    if (plat_args(0, nullptr, &args, &why)) {
        out = "read\n";
        for (size_t i = 1; i < args.size(); i++)
            out += args[i] + "\n";
    } else {
        out = "refused: " + why + "\n" + std::to_string(args.size()) + "\n";
    }
    std::fputs(out.c_str(), stderr);
}

TEST(PlatArgs, NamesThatAreNoTextAreRefused)
{
    scratch_dir dir("qf_plat_args_");
    const std::string refused = "refused: the name \"x\xEF\xBF\xBDy.inputs\" on the command line holds half of a "
                                "UTF-16 character pair (shown as \xEF\xBF\xBD), which Quellfire cannot open by that "
                                "name: rename the file or folder\n0\n";
    struct row {
        std::wstring tail;
        std::string want;
    };
    const row rows[] = {
        {L"r\u00E9play.inputs \"\u8A18\u9332 \U0001F3AF\"",
         "read\n--gtest_filter=PlatArgs.ChildReport\nr\xC3\xA9play.inputs\n\xE8\xA8\x98\xE9\x8C\xB2 \xF0\x9F\x8E\xAF\n"},
        {std::wstring(L"--record x") + wchar_t(0xD83C) + L"y.inputs", refused},
        {std::wstring(L"ok x") + wchar_t(0xDF2F) + L"y.inputs", refused},
    };
    for (const row& r : rows) {
        DWORD code = 1;
        EXPECT_EQ(tu_run_child(L"PlatArgs.ChildReport", r.tail, &code), r.want);
        EXPECT_EQ(code, 0u);
    }
}
