// POSIX replaces a file by its folder's permission alone: clearing a file's
// read-only mark before replacing it changes nothing, and the move works.
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace {

mode_t mode_of(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 ? st.st_mode & 07777 : ~mode_t(0);
}

} // namespace

TEST(PlatReadOnly, ClearingChangesNoModeBitsAndTheFileCanBeReplaced)
{
    for (const mode_t mode : {mode_t(0444), mode_t(0400), mode_t(0644), mode_t(0)}) {
        SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << mode);
        scratch_dir dir("qf_plat_read_only_");
        std::ofstream("rom.bin") << "old";
        std::ofstream("new.tmp") << "newer";
        ASSERT_EQ(::chmod("rom.bin", mode), 0);
        EXPECT_TRUE(plat_clear_read_only("rom.bin"));
        EXPECT_EQ(mode_of("rom.bin"), mode);
        EXPECT_TRUE(plat_replace_file("new.tmp", "rom.bin"));
        EXPECT_EQ(plat_file_size("rom.bin"), 5);
    }
}
