// Windows form of the platform layer (the shipping target).
#include "board/platform/plat.h"
#include "board/platform/plat_utf.h"
#include "board/platform/plat_win32.h"

#include <shellapi.h>
#include <SDL.h>
#include <direct.h>
#include <io.h>
#include <fcntl.h>
#include <stdlib.h>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <array>
#include <string_view>
#include <vector>

// Text in the wide characters of Windows' calls: a mode, a console's line.
static std::wstring widen_text(const char* s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    w.resize(size_t(n - 1));
    return w;
}

static std::u16string_view u16(const std::wstring& w)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size());
}

// The name a file call gives Windows for the UTF-8 name s, read from the
// working folder as it now is: the one Windows reads for s typed alone, in
// the long form where the classic one is refused (plat_windows_name).
static plat_win_name wide_name(const char* s)
{
    const std::wstring w = widen_text(s);
    std::wstring cwd(MAX_PATH, L'\0');
    DWORD n = GetCurrentDirectoryW(DWORD(cwd.size()), cwd.data());
    if (n >= cwd.size()) {
        cwd.resize(n);
        n = GetCurrentDirectoryW(DWORD(cwd.size()), cwd.data());
    }
    cwd.resize(n < cwd.size() ? n : 0);
    return plat_windows_name(u16(w), u16(cwd));
}

// Whether the name last converted for a file call is one Windows takes in no
// form: the call then fails for its length, however the system words it.
// Each call converts its names just before it is made.
static thread_local bool g_name_too_long = false;
// Whether it holds a ':' Windows allows in no name: it is given as no name
// at all, which every call fails, since a ':' after a file's name would
// open a stream of that file on some disks.
static thread_local bool g_name_bad = false;
// The drive it is on (0 when none is known), for a call that finds nothing.
static thread_local char16_t g_name_drive = 0;

static std::wstring widen(const char* s)
{
    const plat_win_name n = wide_name(s);
    g_name_too_long = n.too_long;
    g_name_bad = n.bad_name;
    g_name_drive = n.drive;
    return n.bad_name ? std::wstring() : std::wstring(n.name.begin(), n.name.end());
}

// errno of a call that found nothing by the name last converted: on a drive
// that does not exist, the drive is what is missing.
static int not_found_errno()
{
    const DWORD drives = GetLogicalDrives();
    const char16_t d = g_name_drive;
    if (drives != 0 && d >= u'A' && d <= u'Z' && (drives & (DWORD(1) << (d - u'A'))) == 0)
        return k_plat_no_drive + (d - u'A');
    return ENOENT;
}

// errno for a C runtime call on a name that failed with err: the runtime
// reads Windows' refusal of a name for its length as no such file.
static int name_errno(int err)
{
    const DWORD e = GetLastError();
    if (e == ERROR_INVALID_NAME || g_name_bad)
        return k_plat_bad_name;
    if (e == ERROR_FILENAME_EXCED_RANGE || g_name_too_long)
        return ENAMETOOLONG;
    return err == ENOENT ? not_found_errno() : err;
}

// The UTF-8 form of a wide name, strictly: false for one that holds half of
// a UTF-16 pair (*s then shows it, with U+FFFD in that place).
static bool narrow_strict(const wchar_t* w, std::string* s)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    std::u16string units;
    for (; *w; w++)
        units.push_back(char16_t(*w));
    return plat_utf8_of_utf16(units, s);
}

// A name the system gave that is no UTF-8 text is one the system cannot
// tell: empty.
static std::string narrow(const wchar_t* w)
{
    std::string s;
    return narrow_strict(w, &s) ? s : std::string();
}

// The system's words for one of its error codes.
static std::string system_words(DWORD e)
{
    if (e == 0)
        return plat_reason(0);
    wchar_t* w = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, e, 0, reinterpret_cast<LPWSTR>(&w), 0, nullptr);
    std::string s;
    if (n > 0 && w)
        narrow_strict(w, &s);
    if (w)
        LocalFree(w);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "system error " + std::to_string(e) : s;
}

bool plat_args(int, char**, std::vector<std::string>* args, std::string* why)
{
    // argv is in the ANSI code page, which has no letter of most names: a
    // command line that cannot be read in wide characters is refused rather
    // than read as if it were UTF-8.
    args->clear();
    int n = 0;
    SetLastError(0);
    LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w) {
        *why = "the command line cannot be read (" + system_words(GetLastError()) + ")";
        return false;
    }
    bool ok = true;
    for (int i = 0; i < n && ok; i++) {
        std::string a;
        // Such a name is legal on Windows, but the text read in its place
        // would name another file.
        if (!narrow_strict(w[i], &a)) {
            *why = "the name \"" + a + "\" on the command line holds half of a UTF-16 character pair (shown as "
                   "\xEF\xBF\xBD), which Quellfire cannot open by that name: rename the file or folder";
            ok = false;
        }
        args->push_back(a);
    }
    LocalFree(w);
    if (!ok)
        args->clear();
    return ok;
}

std::string plat_exe_dir()
{
    std::vector<wchar_t> buf(32768);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0 || n >= buf.size())
        return std::string();
    std::wstring p(buf.data(), n);
    size_t slash = p.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return std::string();
    return narrow(p.substr(0, slash).c_str());
}

int plat_chdir(const char* path)
{
    if (_wchdir(widen(path).c_str()) == 0)
        return 0;
    errno = name_errno(errno);
    return -1;
}

std::string plat_cwd()
{
    wchar_t* w = _wgetcwd(nullptr, 0);
    if (!w)
        return std::string();
    std::string s = narrow(w);
    free(w);
    return s;
}

// The full name the system reads for w from where the process now is; empty
// when it cannot tell.
static std::wstring full_name(const std::wstring& w)
{
    // No name (one refused by widen) is no folder either.
    if (w.empty())
        return std::wstring();
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return std::wstring();
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    full.resize(got != 0 && got < n ? got : 0);
    return full;
}

// The folder drive d has now, as the system reads "d:" alone.
static std::string drive_folder(char d)
{
    return narrow(full_name(std::wstring{wchar_t(d), L':'}).c_str());
}

std::string plat_path_from(const std::string& dir, const char* path)
{
    return plat_windows_path_from(dir, path, drive_folder);
}

bool plat_on_drive_folder(const char* path) { return plat_windows_on_drive_folder(path); }

int plat_setenv(const char* name, const char* value) { return _putenv_s(name, value) == 0 ? 0 : -1; }

int plat_mkdir(const char* path)
{
    // A device's name (CON, NUL, COM1, ...) is taken in every folder: the
    // device holds it, and no folder of that name can be made.
    if (plat_windows_device_name(u16(widen_text(path)))) {
        errno = EEXIST;
        return 1;
    }
    if (_wmkdir(widen(path).c_str()) == 0)
        return 0;
    if (errno == EEXIST)
        return 1;
    errno = name_errno(errno);
    return -1;
}

uint64_t plat_perf_counter()
{
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return uint64_t(v.QuadPart);
}

uint64_t plat_perf_frequency()
{
    LARGE_INTEGER v;
    QueryPerformanceFrequency(&v);
    return uint64_t(v.QuadPart);
}

uint64_t plat_clock_ns()
{
    uint64_t c = plat_perf_counter(), f = plat_perf_frequency();
    return (c / f) * 1000000000u + (c % f) * 1000000000u / f;
}

double plat_thread_cpu_seconds()
{
    FILETIME create, exit_, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &create, &exit_, &kernel, &user))
        return 0.0;
    uint64_t k = (uint64_t(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime;
    uint64_t u = (uint64_t(user.dwHighDateTime) << 32) | user.dwLowDateTime;
    return double(k + u) * 1e-7;
}

void plat_sleep_ns(uint64_t ns)
{
    uint64_t end = plat_clock_ns() + ns;
    if (ns >= 2000000u)
        Sleep(DWORD((ns - 1000000u) / 1000000u));
    while (plat_clock_ns() < end) {
    }
}

FILE* plat_fopen(const char* path, const char* mode)
{
    FILE* f = _wfopen(widen(path).c_str(), widen_text(mode).c_str());
    if (!f)
        errno = name_errno(errno);
    return f;
}

int plat_remove(const char* path)
{
    if (_wremove(widen(path).c_str()) == 0)
        return 0;
    errno = name_errno(errno);
    return -1;
}

bool plat_flush_to_disk(FILE* f)
{
    if (fflush(f) != 0)
        return false;
    return _commit(_fileno(f)) == 0;
}

// True when the volume that holds the file open as f has less room left
// than one more cluster.
static bool volume_full(FILE* f)
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    std::wstring name(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED);
    if (n >= name.size()) {
        name.resize(n);
        n = GetFinalPathNameByHandleW(h, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED);
    }
    name.resize(n < name.size() ? n : 0);
    const size_t sep = name.find_last_of(L'\\');
    if (sep == std::wstring::npos)
        return false;
    name.resize(sep + 1);
    ULARGE_INTEGER room;
    return GetDiskFreeSpaceExW(name.c_str(), &room, nullptr, nullptr) && room.QuadPart < 65536;
}

int plat_write_errno(FILE* f, int err)
{
    if (err != 0 && err != EINVAL)
        return err;
    const DWORD e = GetLastError();
    if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL)
        return ENOSPC;
    // A write the system cut short on a full disk fails with no error of
    // its own, which the C library says is EINVAL.
    return f && volume_full(f) ? ENOSPC : err;
}

bool plat_truncate_file(FILE* f, int64_t size)
{
    if (fflush(f) != 0)
        return false;
    const errno_t err = _chsize_s(_fileno(f), size);
    if (err != 0) {
        errno = err;
        return false;
    }
    return _fseeki64(f, size, SEEK_SET) == 0;
}

// The C library's number for a system error, as its own calls set errno; a
// call on a name too long for Windows failed for that.
static int errno_of(DWORD e)
{
    if (g_name_bad)
        return k_plat_bad_name;
    if (g_name_too_long)
        return ENAMETOOLONG;
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return not_found_errno();
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return k_plat_bad_name;
    // A disk or share that does not do what was asked (keep a lock).
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        return ENOSYS;
    default:
        return EIO;
    }
}

bool plat_replace_file(const char* src, const char* dst)
{
    if (MoveFileExW(widen(src).c_str(), widen(dst).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

bool plat_move_new(const char* src, const char* dst)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any name there.
    if (MoveFileExW(widen(src).c_str(), widen(dst).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

const char* plat_reason(int err)
{
    if (err == k_plat_bad_name)
        return "the name holds a character Windows does not allow in a name (\" * ? | < > :)";
    if (err >= k_plat_no_drive && err < k_plat_no_drive + 26) {
        static const auto words = [] {
            std::array<std::array<char, 24>, 26> w{};
            for (size_t i = 0; i < w.size(); i++)
                std::snprintf(w[i].data(), w[i].size(), "there is no drive %c:", char('A' + i));
            return w;
        }();
        return words[size_t(err - k_plat_no_drive)].data();
    }
    return err != 0 ? strerror(err) : "the system gave no reason";
}

// A C stream for a handle opened for writing; the handle is closed when no
// stream can be made of it.
static FILE* stream_of(HANDLE h, const char* mode)
{
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    const bool binary = strchr(mode, 'b') != nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | (binary ? _O_BINARY : _O_TEXT));
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return nullptr;
    }
    FILE* f = _fdopen(fd, binary ? "wb" : "w");
    if (!f) {
        const int err = errno;
        _close(fd);
        errno = err;
    }
    return f;
}

FILE* plat_create_new(const char* path, const char* mode)
{
    // CREATE_NEW fails on any name already there, a link that leads nowhere
    // included; FILE_FLAG_OPEN_REPARSE_POINT keeps a link from being followed.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return stream_of(h, mode);
}

// 0 when the handle is of a regular file on disk, else why it is none.
static int plain_file_error(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
        return EINVAL;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return ELOOP;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return EISDIR;
    return 0;
}

// Why a name with the attributes a is no file to open: ELOOP for a link
// (a reparse point), EISDIR for a folder; 0 for anything else, also for a
// name nothing holds (INVALID_FILE_ATTRIBUTES).
static int link_or_folder(DWORD a)
{
    if (a == INVALID_FILE_ATTRIBUTES)
        return 0;
    return (a & FILE_ATTRIBUTE_REPARSE_POINT) ? ELOOP : (a & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : 0;
}

FILE* plat_open_in_place(const char* path, const char* mode)
{
    const std::wstring w = widen(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    const int not_file = a == INVALID_FILE_ATTRIBUTES ? errno_of(GetLastError()) : link_or_folder(a);
    if (not_file != 0) {
        errno = not_file;
        return nullptr;
    }
    // Opened as it is, not emptied by the open: what was opened is checked
    // first, since the name may have changed since the look.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    int err = plain_file_error(h);
    if (err == 0 && !SetEndOfFile(h))
        err = errno_of(GetLastError());
    if (err != 0) {
        CloseHandle(h);
        errno = err;
        return nullptr;
    }
    return stream_of(h, mode);
}

// What the system keeps of the file at path, through a link unless flags
// hold FILE_FLAG_OPEN_REPARSE_POINT.
static bool file_id(const char* path, BY_HANDLE_FILE_INFORMATION* info, DWORD flags = 0)
{
    HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BOOL ok = GetFileInformationByHandle(h, info);
    CloseHandle(h);
    return ok != 0;
}

// A file time (100 ns since 1601) in nanoseconds since 1970.
static int64_t ns_of(const FILETIME& t)
{
    const uint64_t ticks = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return (int64_t(ticks) - 116444736000000000) * 100;
}

static plat_file_id id_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    return {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            ns_of(info.ftCreationTime)};
}

bool plat_file_id_of(FILE* f, plat_file_id* id)
{
    BY_HANDLE_FILE_INFORMATION info;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) {
        errno = EBADF;
        return false;
    }
    *id = id_of(info);
    return true;
}

bool plat_file_id_at(const char* path, plat_file_id* id, int64_t* size, int64_t* modified)
{
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = file_id(path, &info, FILE_FLAG_OPEN_REPARSE_POINT) &&
                    (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    if (!ok)
        return false;
    *id = id_of(info);
    if (size)
        *size = int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    if (modified)
        *modified = ns_of(info.ftLastWriteTime);
    return true;
}

int64_t plat_wall_clock_ns()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return ns_of(now);
}

FILE* plat_open_appending(const char* path)
{
    const std::wstring w = widen(path);
    if (const int err = link_or_folder(GetFileAttributesW(w.c_str())); err != 0) {
        errno = err;
        return nullptr;
    }
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    // The name may have changed since the look: what was opened decides.
    const int err = plain_file_error(h);
    const int fd = err == 0 ? _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_APPEND | _O_BINARY) : -1;
    if (fd < 0) {
        CloseHandle(h);
        errno = err != 0 ? err : EMFILE;
        return nullptr;
    }
    FILE* f = _fdopen(fd, "a+b");
    if (!f) {
        const int e = errno;
        _close(fd);
        errno = e;
    }
    return f;
}

bool plat_same_file(const char* a, const char* b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!file_id(a, &ia) || !file_id(b, &ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

bool plat_file_exists(const char* path)
{
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The attributes are the link's own, so a link that leads nowhere counts.
bool plat_name_taken(const char* path) { return plat_file_exists(path); }

bool plat_is_folder(const char* path)
{
    const DWORD a = GetFileAttributesW(widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t plat_file_size(const char* path)
{
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &d) ||
        (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    return int64_t((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
}

int plat_folder_error(const char* path)
{
    const DWORD a = GetFileAttributesW(widen(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        if (g_name_bad)
            return k_plat_bad_name;
        if (e == ERROR_FILENAME_EXCED_RANGE || g_name_too_long)
            return ENAMETOOLONG;
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            return 0;
        if (e == ERROR_INVALID_NAME)
            return k_plat_bad_name;
        return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES : EINVAL;
    }
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
}

int plat_file_write_refusal(const char* path)
{
    DWORD a = GetFileAttributesW(widen(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0 ? EROFS : 0;
}

bool plat_clear_read_only(const char* path)
{
    const std::wstring w = widen(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_READONLY) == 0)
        return true;
    const DWORD rest = a & ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (SetFileAttributesW(w.c_str(), rest ? rest : FILE_ATTRIBUTE_NORMAL))
        return true;
    errno = errno_of(GetLastError());
    return false;
}

bool plat_same_name(const char* a, const char* b)
{
    if (plat_file_exists(a) && plat_file_exists(b))
        return plat_same_file(a, b);
    // The full name as the system reads it: "/" and "\" alike, ".." taken
    // out, and the dots and spaces that end a name dropped, as it drops them.
    auto split = [](const char* p, std::string* dir, std::wstring* last) {
        const std::wstring full = full_name(widen(p));
        const size_t sep = full.find_last_of(L"\\/");
        if (sep == std::wstring::npos)
            return false;
        *last = full.substr(sep + 1);
        // A drive's root keeps its backslash: "C:" alone is a folder on it.
        *dir = narrow(full.substr(0, sep == 2 && full[1] == L':' ? 3 : sep).c_str());
        return !last->empty();
    };
    std::string dir_a, dir_b;
    std::wstring last_a, last_b;
    return split(a, &dir_a, &last_a) && split(b, &dir_b, &last_b) &&
           CompareStringOrdinal(last_a.c_str(), int(last_a.size()), last_b.c_str(), int(last_b.size()), TRUE) ==
               CSTR_EQUAL &&
           plat_same_file(dir_a.c_str(), dir_b.c_str());
}

static int g_console_fd = -1;

bool plat_redirect_log(const char* path, bool append)
{
    // Never through a link, and never into anything but a file on disk: what
    // was opened is checked before it is emptied.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return false;
    }
    int err = plain_file_error(h);
    // A new log has nothing to empty: on a full disk even an empty file's
    // end is refused.
    LARGE_INTEGER size{};
    if (err == 0 && !append && (!GetFileSizeEx(h, &size) || size.QuadPart != 0) && !SetEndOfFile(h))
        err = errno_of(GetLastError());
    const int fd = err == 0 ? _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY |
                                                                                 (append ? _O_APPEND : 0))
                            : -1;
    if (fd < 0) {
        CloseHandle(h);
        errno = err != 0 ? err : EMFILE;
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    // A program started without a console has no standard error to keep.
    const int console = g_console_fd >= 0 ? g_console_fd : _fileno(stderr) >= 0 ? _dup(_fileno(stderr)) : -1;
    // Started without a console (from the Explorer, a shortcut, another
    // program), the streams have no descriptor behind them (-2) and the C
    // runtime will not reopen such a stream; each is given its standard
    // descriptor, made the log. MSVCRT's FILE is public for that.
    FILE* const streams[2] = {stdout, stderr};
    int fds[2] = {_fileno(stdout) >= 0 ? _fileno(stdout) : 1, _fileno(stderr) >= 0 ? _fileno(stderr) : 2};
    // A runtime that has no descriptor 1 or 2 at all may have given the log
    // one of them.
    const bool log_is_std = fd == fds[0] || fd == fds[1];
    if (_dup2(fd, fds[0]) != 0 || _dup2(fd, fds[1]) != 0) {
        if (console >= 0 && console != g_console_fd)
            _close(console);
        if (!log_is_std)
            _close(fd);
        return false;
    }
    for (int i = 0; i < 2; i++) {
        if (_fileno(streams[i]) < 0)
            streams[i]->_file = fds[i];
    }
    g_console_fd = console;
    if (!log_is_std)
        _close(fd);
    // The system's own handles too, for what writes below the C runtime.
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(fds[0])));
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(fds[1])));
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

bool plat_console_write(const char* text)
{
    if (g_console_fd < 0)
        return false;
    // A console shows the bytes written to it in its own code page, which
    // garbles every letter of a UTF-8 name beyond ASCII: it is given the
    // letters themselves. A file or a pipe gets the UTF-8 bytes.
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(g_console_fd));
    DWORD mode = 0;
    // Each write takes whole characters: a character cut in two between
    // writes shows as two wrong ones. A piece of at most 8192 bytes is at
    // most 8192 wide characters.
    std::string_view left(text);
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
        while (!left.empty()) {
            const size_t piece = plat_utf8_piece(left, 8192);
            const std::wstring w = widen_text(std::string(left.substr(0, piece)).c_str());
            for (size_t at = 0; at < w.size();) {
                DWORD n = 0;
                if (!WriteConsoleW(console, w.data() + at, DWORD(w.size() - at), &n, nullptr) || n == 0)
                    return false;
                at += n;
            }
            left.remove_prefix(piece);
        }
        return true;
    }
    while (!left.empty()) {
        const int n = _write(g_console_fd, left.data(), unsigned(plat_utf8_piece(left, 65536)));
        if (n <= 0)
            return false;
        left.remove_prefix(size_t(n));
    }
    return true;
}

BOOL(WINAPI* g_plat_lock_file_ex)(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED) = LockFileEx;

int64_t plat_lock_file(const char* path)
{
    // Others may open the file (a virus scanner, a backup); only the lock on
    // its first byte is exclusive, and it belongs to this handle, which the
    // system closes at any end of the process.
    // A link is opened as itself, never followed, and fails the lock: one
    // that leads nowhere would make a file where it leads.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    if (const int err = link_or_folder(GetFileAttributesW(widen(path).c_str())); err != 0) {
        errno = err;
        return k_plat_lock_failed;
    }
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, flags,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = CreateFileW(widen(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return k_plat_lock_failed;
    }
    if (const int err = plain_file_error(h); err != 0) {
        CloseHandle(h);
        errno = err;
        return k_plat_lock_failed;
    }
    OVERLAPPED at = {};
    if (g_plat_lock_file_ex(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return int64_t(reinterpret_cast<intptr_t>(h));
    const DWORD e = GetLastError();
    CloseHandle(h);
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING)
        return k_plat_lock_busy;
    errno = errno_of(e);
    return k_plat_lock_failed;
}

void plat_unlock_file(int64_t handle)
{
    if (handle >= 0)
        CloseHandle(reinterpret_cast<HANDLE>(intptr_t(handle)));
}

void plat_message_box(const char* title, const char* text)
{
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

// Ask hybrid-GPU drivers to run the process on the discrete GPU.
extern "C" {
__declspec(dllexport) DWORD NvOptimusEnablement = 1;
__declspec(dllexport) DWORD AmdPowerXpressRequestHighPerformance = 1;
}

namespace {
struct big_stack_call {
    void (*fn)(void*);
    void* arg;
};

DWORD WINAPI big_stack_entry(LPVOID p)
{
    auto* c = static_cast<big_stack_call*>(p);
    c->fn(c->arg);
    return 0;
}
} // namespace

bool plat_run_on_big_stack(size_t bytes, void (*fn)(void*), void* arg)
{
    big_stack_call c{fn, arg};
    // Reserve only: the pages are committed as the stack grows.
    HANDLE t = CreateThread(nullptr, bytes, big_stack_entry, &c, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!t)
        return false;
    bool ok = WaitForSingleObject(t, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(t);
    return ok;
}

// A link on Windows takes a right that a player's account seldom has; its
// target is not read, and a link that leads nowhere is judged by its name.
std::string plat_link_target(const char*, int* err)
{
    if (err)
        *err = 0;
    return {};
}
