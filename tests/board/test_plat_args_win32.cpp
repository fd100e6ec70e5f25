// The command line a Windows program is started with, read in wide
// characters: a name that is no text (half of a UTF-16 pair, legal in a
// Windows name) is refused, not read as another name. The test starts
// itself with such a command line and its child reports what it read.
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* k_report = "QF_TEST_ARGS_REPORT";

// Starts this test program with the child case and the given arguments
// after it; the child's report.
std::string child_reads(const std::wstring& tail)
{
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return "(no name of this program)";
    std::wstring line = L"\"" + std::wstring(exe) + L"\" --gtest_filter=PlatArgs.ChildReport " + tail;
    plat_remove("report.txt");
    SetEnvironmentVariableW(L"QF_TEST_ARGS_REPORT", L"report.txt");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"QF_TEST_ARGS_REPORT", nullptr);
    if (!started)
        return "(the child did not start)";
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const int64_t size = plat_file_size("report.txt");
    FILE* f = size >= 0 ? plat_fopen("report.txt", "rb") : nullptr;
    if (!f)
        return "(the child wrote no report)";
    std::string got(size_t(size), '\0');
    got.resize(std::fread(got.data(), 1, got.size(), f));
    std::fclose(f);
    return got;
}

} // namespace

// Run only as the child of the case below: what plat_args read, one
// argument a line after the first (the program), or the refusal's words.
TEST(PlatArgs, ChildReport)
{
    const char* report = std::getenv(k_report);
    if (!report)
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
    FILE* f = plat_fopen(report, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(out.c_str(), f);
    std::fclose(f);
}

TEST(PlatArgs, NamesThatAreNoTextAreRefused)
{
    scratch_dir dir("qf_plat_args_");
    const std::string half = "x\xEF\xBF\xBD" "y.inputs";
    struct row {
        std::wstring tail;
        std::string want;
    };
    const row rows[] = {
        {L"r\u00E9play.inputs \"\u8A18\u9332 \U0001F3AF\"",
         "read\n--gtest_filter=PlatArgs.ChildReport\nr\xC3\xA9play.inputs\n\xE8\xA8\x98\xE9\x8C\xB2 \xF0\x9F\x8E\xAF\n"},
        {std::wstring(L"--record x") + wchar_t(0xD83C) + L"y.inputs",
         "refused: the name \"" + half + "\" on the command line holds half of a UTF-16 character pair (shown as "
         "\xEF\xBF\xBD), which Quellfire cannot open by that name: rename the file or folder\n0\n"},
        {std::wstring(L"ok x") + wchar_t(0xDF2F) + L"y.inputs",
         "refused: the name \"" + half + "\" on the command line holds half of a UTF-16 character pair (shown as "
         "\xEF\xBF\xBD), which Quellfire cannot open by that name: rename the file or folder\n0\n"},
    };
    for (const row& r : rows)
        EXPECT_EQ(child_reads(r.tail), r.want);
}
