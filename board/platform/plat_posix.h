// Seams of the POSIX platform layer that a test sets.
#pragma once

// The move that replaces nothing (renameat2 with RENAME_NOREPLACE); a test
// puts a stand-in here that refuses it as a system without one does.
extern int (*g_plat_renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
