#include "board/platform/plat.h"
#include "board/platform/plat_posix.h"

#include <SDL.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool plat_args(int argc, char** argv, std::vector<std::string>* args, std::string*)
{
    args->clear();
    for (int i = 0; i < argc && argv[i]; i++)
        args->push_back(argv[i]);
    return true;
}

std::string plat_exe_dir()
{
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return std::string();
    buf[n] = 0;
    std::string p(buf);
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

int plat_chdir(const char* path) { return chdir(path) == 0 ? 0 : -1; }

int plat_setenv(const char* name, const char* value) { return setenv(name, value, 1) == 0 ? 0 : -1; }

int plat_mkdir(const char* path)
{
    if (mkdir(path, 0777) == 0)
        return 0;
    if (errno == EEXIST)
        return 1;
    return -1;
}

std::string plat_cwd()
{
    char buf[PATH_MAX + 1];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string plat_path_from(const std::string& dir, const char* path)
{
    if (!path[0] || path[0] == '/' || dir.empty())
        return path;
    return dir.back() == '/' ? dir + path : dir + "/" + path;
}

bool plat_on_drive_folder(const char*) { return false; }

int plat_write_errno(FILE*, int err) { return err; }

uint64_t plat_clock_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t plat_perf_counter() { return plat_clock_ns(); }
uint64_t plat_perf_frequency() { return 1000000000u; }

double plat_thread_cpu_seconds()
{
    timespec ts;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0.0;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void plat_sleep_ns(uint64_t ns)
{
    timespec ts;
    ts.tv_sec = time_t(ns / 1000000000u);
    ts.tv_nsec = long(ns % 1000000000u);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

FILE* plat_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }

int plat_remove(const char* path) { return std::remove(path) == 0 ? 0 : -1; }

const char* plat_reason(int err) { return err != 0 ? std::strerror(err) : "the system gave no reason"; }

namespace {
// fdopen's mode for a descriptor opened for writing only.
FILE* stream_of(int fd, const char* mode)
{
    FILE* f = fd >= 0 ? fdopen(fd, std::strchr(mode, 'b') ? "wb" : "w") : nullptr;
    if (!f && fd >= 0) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

// 0 when fd is of a regular file, else why not: EISDIR for a folder,
// EINVAL for anything else.
int irregular(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    return S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

// The descriptor of the regular file at path, opened with flags, never
// through a link (ELOOP) and with O_NONBLOCK, which keeps a pipe put at the
// name from holding the open up; emptied with empty and made to block again.
// What was opened is checked before anything is lost, as the name may have
// changed since it was looked at. A folder fails with EISDIR, anything else
// but a regular file with EINVAL; -1 with errno set.
int open_file(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

int open_regular(const char* path, int flags, bool empty, int (*opener)(const char*, int, mode_t) = open_file)
{
    const int fd = opener(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Opened for writing alone, a pipe that no one reads is refused by
        // the open itself.
        if (errno == ENXIO)
            errno = EINVAL;
        return -1;
    }
    int err = irregular(fd);
    if (err == 0 && ((empty && ftruncate(fd, 0) != 0) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0))
        err = errno;
    if (err == 0)
        return fd;
    close(fd);
    errno = err;
    return -1;
}

// The stream of the regular file at path (open_regular).
FILE* regular_stream(const char* path, int flags, bool empty, const char* fdopen_mode)
{
    const int fd = open_regular(path, flags, empty);
    FILE* f = fd >= 0 ? fdopen(fd, fdopen_mode) : nullptr;
    if (!f && fd >= 0) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}
}

FILE* plat_create_new(const char* path, const char* mode)
{
    // O_EXCL fails on any name already there, a link that leads nowhere
    // included, and never follows a link.
    return stream_of(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666), mode);
}

FILE* plat_open_in_place(const char* path, const char* mode)
{
    // Not emptied by the open: what was opened is checked first. O_NOFOLLOW
    // refuses a link with ELOOP, and a folder refuses writing with EISDIR.
    return regular_stream(path, O_WRONLY, true, std::strchr(mode, 'b') ? "wb" : "w");
}

bool plat_flush_to_disk(FILE* f)
{
    if (std::fflush(f) != 0)
        return false;
    return fsync(fileno(f)) == 0;
}

bool plat_replace_file(const char* src, const char* dst) { return std::rename(src, dst) == 0; }

bool plat_truncate_file(FILE* f, int64_t size)
{
    if (std::fflush(f) != 0)
        return false;
    return ftruncate(fileno(f), off_t(size)) == 0 && fseeko(f, off_t(size), SEEK_SET) == 0;
}

int (*g_plat_renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) = renameat2;

bool plat_move_new(const char* src, const char* dst)
{
    if (g_plat_renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0)
        return true;
    const int refused = errno;
    // The move itself is not there (an older kernel, a file system or a
    // container's filter without it): a new hard link is as exclusive, for
    // anything but a folder. Any other reason is the move's own.
    if (refused != EINVAL && refused != ENOSYS && refused != EPERM && refused != EOPNOTSUPP && refused != ENOTSUP)
        return false;
    struct stat st;
    if (lstat(src, &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = refused;
        return false;
    }
    if (link(src, dst) != 0)
        return false;
    if (unlink(src) == 0)
        return true;
    const int err = errno;
    unlink(dst);
    errno = err;
    return false;
}

namespace {
int64_t ns_of(const struct statx_timestamp& t) { return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_nsec); }

// The file at path relative to dir (the descriptor itself for an empty
// path), never through a link. The time it was made is its birth time, which
// the file systems that keep one (ext4, XFS, Btrfs, tmpfs) report.
bool statx_of(int dir, const char* path, plat_file_id* id, struct statx* sx)
{
    const int flags = path[0] ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH;
    if (statx(dir, path, flags, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME, sx) != 0)
        return false;
    id->volume = (uint64_t(sx->stx_dev_major) << 32) | sx->stx_dev_minor;
    id->index = sx->stx_ino;
    id->born = (sx->stx_mask & STATX_BTIME) ? ns_of(sx->stx_btime) : 0;
    return true;
}
} // namespace

bool plat_file_id_of(FILE* f, plat_file_id* id)
{
    struct statx sx;
    return statx_of(fileno(f), "", id, &sx);
}

bool plat_file_id_at(const char* path, plat_file_id* id, int64_t* size, int64_t* modified)
{
    struct statx sx;
    if (!path[0] || !statx_of(AT_FDCWD, path, id, &sx) || !S_ISREG(sx.stx_mode))
        return false;
    if (size)
        *size = int64_t(sx.stx_size);
    if (modified)
        *modified = ns_of(sx.stx_mtime);
    return true;
}

int64_t plat_wall_clock_ns()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + int64_t(ts.tv_nsec);
}

FILE* plat_open_appending(const char* path)
{
    return regular_stream(path, O_RDWR | O_APPEND | O_CREAT, false,
                          "a+b");
}

bool plat_same_file(const char* a, const char* b)
{
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool plat_file_exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

bool plat_name_taken(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

bool plat_is_folder(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t plat_file_size(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

int plat_folder_error(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        const int err = errno;
        // A link that leads nowhere is a name there that cannot be used.
        return err != ENOENT || lstat(path, &st) == 0 ? err : 0;
    }
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return access(path, X_OK) == 0 ? 0 : errno;
}

int plat_file_write_refusal(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return EROFS;
    return access(path, W_OK) == 0 ? 0 : errno;
}

bool plat_clear_read_only(const char*) { return true; }

bool plat_same_name(const char* a, const char* b)
{
    if (plat_file_exists(a) && plat_file_exists(b))
        return plat_same_file(a, b);
    auto split = [](const char* p, std::string* dir) {
        const char* slash = std::strrchr(p, '/');
        *dir = !slash ? std::string(".") : slash == p ? std::string("/") : std::string(p, size_t(slash - p));
        return std::string(slash ? slash + 1 : p);
    };
    std::string dir_a, dir_b;
    const std::string last_a = split(a, &dir_a), last_b = split(b, &dir_b);
    return !last_a.empty() && last_a == last_b && plat_same_file(dir_a.c_str(), dir_b.c_str());
}

namespace {
int g_console_fd = -1;
}

bool plat_redirect_log(const char* path, bool append)
{
    // The console is kept before the log is opened: started with standard
    // error closed, the log would take its number and pass for the console.
    const int console = g_console_fd >= 0 ? g_console_fd : fcntl(2, F_DUPFD_CLOEXEC, 3);
    const int fd = open_regular(path, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), !append);
    bool ok = fd >= 0;
    if (ok) {
        std::fflush(stdout);
        std::fflush(stderr);
        ok = dup2(fd, 1) >= 0 && dup2(fd, 2) >= 0;
    }
    if (!ok) {
        const int err = errno;
        if (console >= 0 && console != g_console_fd)
            close(console);
        if (fd > 2)
            close(fd);
        errno = err;
        return false;
    }
    g_console_fd = console;
    // With a standard stream closed at the start the log itself is 1 or 2.
    if (fd > 2)
        close(fd);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

bool plat_console_write(const char* text)
{
    if (g_console_fd < 0)
        return false;
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = write(g_console_fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text += n;
        left -= size_t(n);
    }
    return true;
}

int (*g_plat_lock_open)(const char* path, int flags, mode_t mode) = open_file;
int (*g_plat_flock)(int fd, int op) = flock;

int64_t plat_lock_file(const char* path)
{
    // A lock file that is there already may be opened for reading alone in a
    // folder that cannot be written; the lock holds on such a descriptor too.
    // Never through a link: one that leads nowhere would make a file where
    // it leads, and one that leads somewhere would lock another file. Only a
    // regular file is a lock (open_regular): a folder is refused on every OS
    // alike.
    int fd = open_regular(path, O_RDWR | O_CREAT, false, g_plat_lock_open);
    if (fd < 0 && errno != ELOOP && errno != EISDIR && errno != EINVAL)
        fd = open_regular(path, O_RDONLY, false, g_plat_lock_open);
    if (fd < 0)
        return k_plat_lock_failed;
    // Started with a standard stream closed, the lock would take its number,
    // and the log's redirection onto that number would close the lock.
    if (fd <= 2) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        if (high < 0)
            return k_plat_lock_failed;
        fd = high;
    }
    // flock belongs to the open file, so a second open conflicts even within
    // one process, and it ends with the last descriptor, as at any exit.
    int rc;
    do
        rc = g_plat_flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return fd;
    const int e = errno;
    close(fd);
    errno = e;
    return e == EWOULDBLOCK ? k_plat_lock_busy : k_plat_lock_failed;
}

void plat_unlock_file(int64_t handle)
{
    if (handle >= 0)
        close(int(handle));
}

void plat_message_box(const char* title, const char* text)
{
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

namespace {
struct big_stack_call {
    void (*fn)(void*);
    void* arg;
};

void* big_stack_entry(void* p)
{
    auto* c = static_cast<big_stack_call*>(p);
    c->fn(c->arg);
    return nullptr;
}
} // namespace

bool plat_run_on_big_stack(size_t bytes, void (*fn)(void*), void* arg)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    if (pthread_attr_setstacksize(&attr, bytes) != 0) {
        pthread_attr_destroy(&attr);
        return false;
    }
    big_stack_call c{fn, arg};
    pthread_t t;
    int e = pthread_create(&t, &attr, big_stack_entry, &c);
    pthread_attr_destroy(&attr);
    if (e != 0)
        return false;
    return pthread_join(t, nullptr) == 0;
}

ssize_t (*g_plat_readlink)(const char* path, char* to, size_t size) = readlink;

std::string plat_link_target(const char* path, int* err)
{
    if (err)
        *err = 0;
    char to[PATH_MAX];
    const ssize_t n = g_plat_readlink(path, to, sizeof to);
    if (n <= 0 || size_t(n) >= sizeof to) {
        // No link there is no failure; a link whose target was not read
        // whole is one, since where it leads is not known.
        const int why = n < 0 ? errno : ENAMETOOLONG;
        struct stat st;
        if (err && lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
            *err = why;
        return {};
    }
    const std::string target(to, size_t(n));
    const char* slash = std::strrchr(path, '/');
    return target[0] == '/' || !slash ? target : std::string(path, size_t(slash - path) + 1) + target;
}
