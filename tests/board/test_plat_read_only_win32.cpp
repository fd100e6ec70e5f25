// A ROM file with the read-only attribute is replaced by moving the new file
// over it, which Windows refuses while the attribute is set (wine allows it,
// so only the attribute itself shows whether it was cleared).
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

void write_all(const char* path, const char* text)
{
    FILE* f = plat_fopen(path, "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text, f);
    std::fclose(f);
}

std::string read_all(const char* path)
{
    std::string s;
    if (FILE* f = plat_fopen(path, "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;)
            s.push_back(char(c));
        std::fclose(f);
    }
    return s;
}

} // namespace

TEST(PlatReadOnly, ClearingTakesTheReadOnlyAttributeAloneAndLetsTheFileBeReplaced)
{
    const DWORD ro = FILE_ATTRIBUTE_READONLY;
    // The attributes given to the file: the system may add its own (wine
    // marks every file for archiving), which must stay too.
    const DWORD sets[] = {ro, ro | FILE_ATTRIBUTE_HIDDEN, ro | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM,
                          FILE_ATTRIBUTE_HIDDEN};
    for (const DWORD set : sets) {
        SCOPED_TRACE(testing::Message() << "attributes 0x" << std::hex << set);
        scratch_dir dir("qf_plat_read_only_");
        // A name beyond ASCII: the call must take it as UTF-8.
        const char* const name = "\u0440\u043e\u043c r\u00e9ad.bin";
        const wchar_t* const wname = L"\u0440\u043e\u043c r\u00e9ad.bin";
        write_all(name, "old");
        write_all("new.tmp", "new");
        ASSERT_TRUE(SetFileAttributesW(wname, set));
        const DWORD before = GetFileAttributesW(wname);
        ASSERT_EQ(before & set, set);
        EXPECT_EQ(plat_file_read_only(name), (set & ro) != 0);
        EXPECT_TRUE(plat_clear_read_only(name));
        // "Normal" stands for no attribute at all.
        EXPECT_EQ(GetFileAttributesW(wname) & ~DWORD(FILE_ATTRIBUTE_NORMAL), before & ~ro);
        EXPECT_FALSE(plat_file_read_only(name));
        EXPECT_TRUE(plat_replace_file("new.tmp", name));
        EXPECT_EQ(read_all(name), "new");
        EXPECT_FALSE(plat_name_taken("new.tmp"));
        SetFileAttributesW(wname, FILE_ATTRIBUTE_NORMAL);
    }
}
