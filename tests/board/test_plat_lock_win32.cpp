// The Windows lock's answer when the system refuses the hold: busy only for a
// hold another has, else the system's own reason.
#include "board/platform/plat.h"
#include "board/platform/plat_win32.h"
#include "tests/board/scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// refused_lock must keep LockFileEx's signature, so each row's error code reaches it through this
// global.
DWORD g_refusal = 0;

BOOL WINAPI refused_lock(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED)
{
    SetLastError(g_refusal);
    return FALSE;
}

} // namespace

TEST(PlatLockWin32, ARefusedHoldSaysWhy)
{
    struct row {
        DWORD error;
        int64_t result;
        // Compared only in rows that expect k_plat_lock_failed; the 0 in the busy rows is never
        // checked.
        int err;  // errno of a lock that failed
    };
    const row rows[] = {
        {ERROR_LOCK_VIOLATION, k_plat_lock_busy, 0},
        {ERROR_IO_PENDING, k_plat_lock_busy, 0},
        {ERROR_ACCESS_DENIED, k_plat_lock_failed, EACCES},
        {ERROR_NOT_SUPPORTED, k_plat_lock_failed, ENOSYS},
        {ERROR_INVALID_FUNCTION, k_plat_lock_failed, ENOSYS},
        {ERROR_DISK_FULL, k_plat_lock_failed, ENOSPC},
        {ERROR_GEN_FAILURE, k_plat_lock_failed, EIO},
    };
    scratch_dir dir("qf_plat_lock_");
    for (const row& r : rows) {
        SCOPED_TRACE(r.error);
        g_refusal = r.error;
        g_plat_lock_file_ex = refused_lock;
        errno = 0;
        const int64_t got = plat_lock_file("x.lock");
        // Copied at once, since the calls and checks that follow may change errno.
        const int err = errno;
        // The real call goes back before any check, so the second lock below takes a true hold.
        g_plat_lock_file_ex = LockFileEx;
        EXPECT_EQ(got, r.result);
        if (r.result == k_plat_lock_failed) {
            EXPECT_EQ(err, r.err);
            // A refusal must not read like errno 0, the case where no reason is known.
            EXPECT_STRNE(plat_reason(err), plat_reason(0));
        }
        // The same name must lock right after a refusal, so a failed attempt may leave nothing
        // behind that blocks it; unlocking then frees the name for the next row.
        const int64_t held = plat_lock_file("x.lock");
        EXPECT_GE(held, 0);
        plat_unlock_file(held);
    }
}
