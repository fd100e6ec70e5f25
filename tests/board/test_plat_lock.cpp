// The lock file that keeps a second session out of a folder: one holder at a
// time, the file's content left alone, and a hold that ends with its handle.
// (A holder that is killed lets go too: e2e.second_start.)
#include "board/platform/plat.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "board/platform/plat_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

#if !defined(_WIN32)
// The lock's open refuses writing while it lives, as a file the user may
// only read does (the tests may run as root, whom no permission binds).
struct writes_refused {
    int (*was)(const char*, int, mode_t) = g_plat_lock_open;
    explicit writes_refused(bool on)
    {
        if (on)
            g_plat_lock_open = [](const char* path, int flags, mode_t mode) {
                if ((flags & O_ACCMODE) != O_RDONLY) {
                    errno = EACCES;
                    return -1;
                }
                return ::open(path, flags, mode);
            };
    }
    ~writes_refused() { g_plat_lock_open = was; }
};
#endif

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
    for (const bool read_only : {false, true}) {
        for (const char* to : {"elsewhere.txt", "nowhere.txt"}) {
            SCOPED_TRACE(std::string(to) + (read_only ? ", opened for reading alone" : ""));
            scratch_dir dir("qf_plat_lock_");
            const writes_refused refused(read_only);
            std::ofstream("elsewhere.txt", std::ios::binary) << "theirs";
            std::filesystem::create_symlink(to, "x.lock");
            errno = 0;
            EXPECT_EQ(plat_lock_file("x.lock"), k_plat_lock_failed);
            EXPECT_EQ(errno, ELOOP);
            EXPECT_EQ(read_all("elsewhere.txt"), "theirs");
            EXPECT_FALSE(plat_name_taken("nowhere.txt"));
            const int64_t other = plat_lock_file("elsewhere.txt");
            EXPECT_GE(other, 0);
            plat_unlock_file(other);
        }
    }
}

// A lock file the user may only read (in a folder that cannot be written)
// is opened for reading alone, and locks all the same.
TEST(PlatLock, AFileThatCannotBeWrittenStillLocks)
{
    scratch_dir dir("qf_plat_lock_");
    std::ofstream("x.lock", std::ios::binary) << "";
    const writes_refused refused(true);
    const int64_t first = plat_lock_file("x.lock");
    ASSERT_GE(first, 0);
    EXPECT_EQ(plat_lock_file("x.lock"), k_plat_lock_busy);
    plat_unlock_file(first);
    EXPECT_EQ(plat_lock_file("no/such/x.lock"), k_plat_lock_failed);
}

// A file system that takes no locks fails the lock with its reason, which is
// no other holder's.
TEST(PlatLock, NoLocksIsNoOtherHolder)
{
    scratch_dir dir("qf_plat_lock_");
    g_plat_flock = [](int, int) {
        errno = ENOLCK;
        return -1;
    };
    errno = 0;
    const int64_t got = plat_lock_file("x.lock");
    const int err = errno;
    g_plat_flock = ::flock;
    EXPECT_EQ(got, k_plat_lock_failed);
    EXPECT_EQ(err, ENOLCK);
}
#endif
