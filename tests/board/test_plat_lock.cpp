// The lock file that keeps a second session out of a folder: one holder at a
// time, the file's content left alone, and a hold that ends with its handle.
// (A holder that is killed lets go too: e2e.second_start.)
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_all(const char* path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

TEST(PlatLock, OneHolderAtATime)
{
    scratch_dir dir("qf_plat_lock_");
    const int64_t first = plat_lock_file("x.lock");
    ASSERT_GE(first, 0);
    EXPECT_EQ(plat_lock_file("x.lock"), k_plat_lock_busy);
    EXPECT_EQ(plat_lock_file("x.lock"), k_plat_lock_busy);
    // Another name is another lock.
    const int64_t other = plat_lock_file("y.lock");
    EXPECT_GE(other, 0);
    plat_unlock_file(other);
    plat_unlock_file(first);
    const int64_t again = plat_lock_file("x.lock");
    EXPECT_GE(again, 0);
    plat_unlock_file(again);
}

TEST(PlatLock, TheFileIsMadeOnceAndNeverWritten)
{
    scratch_dir dir("qf_plat_lock_");
    const int64_t made = plat_lock_file("x.lock");
    ASSERT_GE(made, 0);
    EXPECT_EQ(plat_file_size("x.lock"), 0);
    plat_unlock_file(made);
    std::ofstream("x.lock", std::ios::binary) << "someone's";
    const int64_t held = plat_lock_file("x.lock");
    ASSERT_GE(held, 0);
    EXPECT_EQ(read_all("x.lock"), "someone's");
    plat_unlock_file(held);
    EXPECT_EQ(read_all("x.lock"), "someone's");
}

TEST(PlatLock, NoFolderNoLock)
{
    scratch_dir dir("qf_plat_lock_");
    EXPECT_EQ(plat_lock_file("no/such/x.lock"), k_plat_lock_failed);
    EXPECT_FALSE(plat_file_exists("no"));
}

#if !defined(_WIN32)
// A link by the lock's name is never followed: the lock fails, the file it
// leads to is neither locked nor touched, and none is made where it leads.
TEST(PlatLock, NeverThroughALink)
{
    for (const char* to : {"elsewhere.txt", "nowhere.txt"}) {
        SCOPED_TRACE(to);
        scratch_dir dir("qf_plat_lock_");
        std::ofstream("elsewhere.txt", std::ios::binary) << "theirs";
        std::filesystem::create_symlink(to, "x.lock");
        EXPECT_EQ(plat_lock_file("x.lock"), k_plat_lock_failed);
        EXPECT_EQ(read_all("elsewhere.txt"), "theirs");
        EXPECT_FALSE(plat_name_taken("nowhere.txt"));
        const int64_t other = plat_lock_file("elsewhere.txt");
        EXPECT_GE(other, 0);
        plat_unlock_file(other);
    }
}
#endif
