// The POSIX calls the tests use for their environment switches and scratch
// folders, on the Windows C runtime. Included ahead of every test source of a
// Windows build; the system itself goes through board/platform instead.
#pragma once
#ifdef _WIN32
#ifndef _USE_MATH_DEFINES
#define _USE_MATH_DEFINES
#endif
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <direct.h>
#include <io.h>

// An empty value removes the name on Windows, so "set to empty" is not
// available; no test needs it.
inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && std::getenv(name))
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// Windows has no named pipes in the file system: a case that needs one fails
// at its assertion (those cases are not run under wine).
inline int mkfifo(const char*, int)
{
    errno = ENOSYS;
    return -1;
}

// No watchdog signal: ctest's timeout guards a test that hangs.
inline unsigned alarm(unsigned) { return 0; }

inline char* mkdtemp(char* tmpl)
{
    if (_mktemp_s(tmpl, std::strlen(tmpl) + 1) != 0 || _mkdir(tmpl) != 0)
        return nullptr;
    return tmpl;
}
#endif
