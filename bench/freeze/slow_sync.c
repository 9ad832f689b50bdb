// A disk slow to flush, for bench/freeze/measure.py: loaded with LD_PRELOAD, every fsync() and
// fdatasync() of the program sleeps CLOCKWARDEN_SLOW_SYNC_MS (300 unless set; 0 for none) before
// the real call, as a network or encrypted home under load does. With CLOCKWARDEN_SYNC_LOG set,
// each call appends one line to that file:
//
//   <start, CLOCK_MONOTONIC seconds> <duration ms> <tid> <main|worker> <thread name> <file>
//
// "main" is the process's first thread, which is Qt's GUI thread.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

typedef int (*SyncFunction)(int);

static double seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static long delayMs(void)
{
    const char *text = getenv("CLOCKWARDEN_SLOW_SYNC_MS");
    return text && *text ? strtol(text, NULL, 10) : 300;
}

static void record(int fd, double start, double end)
{
    const char *logPath = getenv("CLOCKWARDEN_SYNC_LOG");
    if (!logPath || !*logPath)
        return;
    char link[64];
    char target[512] = "?";
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length >= 0)
        target[length] = '\0';
    char name[32] = "?";
    pthread_getname_np(pthread_self(), name, sizeof name);
    const long tid = syscall(SYS_gettid);
    char line[768];
    const int size
            = snprintf(line, sizeof line, "%.6f %.1f %ld %s %s %s\n", start, (end - start) * 1000.0,
                       tid, tid == getpid() ? "main" : "worker", name, target);
    const int log = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0)
        return;
    if (size > 0 && write(log, line, (size_t)size) < 0) {
        // Nothing to do: the measurement simply lacks this line.
    }
    close(log);
}

static int slowSync(int fd, const char *name)
{
    const SyncFunction real = (SyncFunction)dlsym(RTLD_NEXT, name);
    const double start = seconds();
    const long delay = delayMs();
    if (delay > 0) {
        const struct timespec pause = { delay / 1000, (delay % 1000) * 1000000L };
        nanosleep(&pause, NULL);
    }
    const int result = real ? real(fd) : 0;
    record(fd, start, seconds());
    return result;
}

int fsync(int fd)
{
    return slowSync(fd, "fsync");
}

int fdatasync(int fd)
{
    return slowSync(fd, "fdatasync");
}
