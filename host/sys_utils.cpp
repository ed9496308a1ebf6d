#include "host/sys_utils.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

void current_datetime(int *year, int *month, int *day, int *hour, int *minute, int *second)
{
    const time_t now = time(NULL);
    struct tm tmv;
    localtime_r(&now, &tmv);
    if (year) *year = tmv.tm_year + 1900;
    if (month) *month = tmv.tm_mon + 1;
    if (day) *day = tmv.tm_mday;
    if (hour) *hour = tmv.tm_hour;
    if (minute) *minute = tmv.tm_min;
    if (second) *second = tmv.tm_sec > 59 ? 59 : tmv.tm_sec;
}

void ignore_sigpipe(void)
{
    static int done = 0;
    if (done) {
        return;
    }
    done = 1;
    signal(SIGPIPE, SIG_IGN);
}

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Runs in the child right after fork, so only async-signal-safe calls.
// Marking the descriptors close-on-exec (rather than closing them) leaves
// whatever the child itself still needs until it executes a program; the
// descriptors a child sets up with dup2 (standard input and output of a
// pipe) do not carry the flag.
static void mark_fds_cloexec_in_child(void)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
#endif
    struct rlimit limit;
    int max_fd = 4096;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536) {
        max_fd = (int)limit.rlim_cur;
    }
    for (int fd = 3; fd < max_fd; fd++) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) {
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

void close_inherited_fds_in_children(void)
{
    static int done = 0;
    if (done) {
        return;
    }
    done = 1;
    pthread_atfork(NULL, NULL, mark_fds_cloexec_in_child);
}
