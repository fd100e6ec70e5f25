// Seams of the Windows platform layer that a test sets.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Takes the hold of a lock file (LockFileEx); a test puts a stand-in here
// that fails as a file system that keeps no locks does.
extern BOOL(WINAPI* g_plat_lock_file_ex)(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                                         LPOVERLAPPED at);
