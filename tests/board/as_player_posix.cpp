/*
 * Runs a test's function under conditions that would disturb the test process itself: as an
 * ordinary user, or with a cap on file size. The first forks when started as root, drops its
 * rights in the child and brings the returned string back through a pipe; the second changes the
 * process's own limit and restores it afterwards. Both return false, with the reason in *out, when
 * the condition could not be set up.
 */
#include "tests/board/as_player.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

bool tu_as_player(const std::function<std::string()>& fn, std::string* out)
{
    if (::geteuid() != 0) {
        *out = fn();
        return true;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        *out = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        *out = std::string("no child process: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        ::close(fds[0]);
        // Groups go first: once setuid has given up root, the process may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(k_player_uid) != 0 || ::setuid(k_player_uid) != 0)
            ::_exit(3);
        const std::string r = fn();
        for (size_t at = 0; at < r.size();) {
            const ssize_t n = ::write(fds[1], r.data() + at, r.size() - at);
            if (n <= 0)
                ::_exit(4);
            at += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The pipe is drained before waitpid, since a child with more text than the pipe holds would
    // block in write and never exit.
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        *out = "the child could not become the ordinary user";
        return false;
    }
    // A child that failed otherwise gives a result no case expects.
    *out = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : "(the child process failed)";
    return true;
}

bool tu_with_file_limit(uint64_t bytes, const std::function<std::string()>& fn, std::string* out)
{
    rlimit old{};
    if (::getrlimit(RLIMIT_FSIZE, &old) != 0) {
        *out = std::string("no file size limit: ") + std::strerror(errno);
        return false;
    }
    rlimit lim = old;
    // Only the soft limit moves, so the later restore needs no privilege.
    lim.rlim_cur = rlim_t(bytes);
    // The write fails with EFBIG instead of ending the process.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) {
        std::signal(SIGXFSZ, old_handler);
        *out = std::string("no file size limit: ") + std::strerror(errno);
        return false;
    }
    *out = fn();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    return true;
}
