// Seams of the POSIX platform layer that a test sets.
#pragma once
#include <cstddef>
#include <sys/types.h>

// The move that replaces nothing (renameat2 with RENAME_NOREPLACE); a test
// puts a stand-in here that refuses it as a system without one does.
extern int (*g_plat_renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);

// Reads a link's target; a test puts a stand-in here that fails as a target
// that cannot be read does.
extern ssize_t (*g_plat_readlink)(const char* path, char* to, size_t size);

// Opens the lock file (open); a test puts a stand-in here that refuses to
// open it for writing, as a file the user may only read does.
extern int (*g_plat_lock_open)(const char* path, int flags, mode_t mode);
// Takes the lock on the open lock file (flock); a test puts a stand-in here
// that fails as a file system that takes no locks does.
extern int (*g_plat_flock)(int fd, int op);
