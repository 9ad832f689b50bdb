/*
 * Replaces fsync and fdatasync for the whole process. Each call is recorded in one shared State
 * and wakes anyone waiting for calls. While hold() is in force, each call blocks every thread
 * except the holder until release(), then goes on to the C library's function. Tests read the
 * record through the query functions.
 */
#include "SyncCalls.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

namespace TestSupport::SyncCalls {

namespace {

struct State
{
    // Guards every field. changed wakes both the blocked syncs and waitForCallElsewhere().
    std::mutex mutex;
    std::condition_variable changed;
    QList<Call> calls;
    bool held = false;
    pthread_t holder = {};
};

State &state()
{
    // Never destroyed: a library may sync during the program's exit.
    static State *const instance = new State;
    return *instance;
}

QString pathOf(int fd)
{
    // readlink adds no terminating zero, so only length bytes are used; a longer path is cut to
    // 1024 bytes.
    char target[1024];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    return length > 0 ? QString::fromLocal8Bit(target, qsizetype(length)) : QString();
}

int intercept(int fd, const char *name)
{
    using Sync = int (*)(int);
    // RTLD_NEXT finds the next definition after this program's own, the C library's; it is looked
    // up on every call.
    const auto real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, name));
    const Call call{ ::pthread_self(), pathOf(fd) };
    State &shared = state();
    {
        std::unique_lock lock(shared.mutex);
        shared.calls.append(call);
        // Waiters are woken before this call may block, so a held call counts as soon as it
        // arrives.
        shared.changed.notify_all();
        shared.changed.wait(
                lock, [&] { return !shared.held || ::pthread_equal(shared.holder, call.thread); });
    }
    // When no real function was found, the call reports success without syncing.
    return real ? real(fd) : 0;
}

} // namespace

void clear()
{
    const std::lock_guard lock(state().mutex);
    state().calls.clear();
}

QList<Call> calls()
{
    const std::lock_guard lock(state().mutex);
    // Returns a copy, so callers can scan it without holding the lock.
    return state().calls;
}

QList<Call> callsOnThisThread()
{
    QList<Call> found;
    for (const Call &call : calls()) {
        if (::pthread_equal(call.thread, ::pthread_self()))
            found.append(call);
    }
    return found;
}

QList<Call> callsElsewhereFor(const QRegularExpression &path)
{
    QList<Call> found;
    for (const Call &call : calls()) {
        if (!::pthread_equal(call.thread, ::pthread_self()) && path.match(call.path).hasMatch())
            found.append(call);
    }
    return found;
}

void hold()
{
    const std::lock_guard lock(state().mutex);
    state().held = true;
    state().holder = ::pthread_self();
}

void release()
{
    {
        const std::lock_guard lock(state().mutex);
        state().held = false;
    }
    // Notified after unlocking, so woken threads do not block on the mutex at once.
    state().changed.notify_all();
}

bool waitForCallElsewhere(const QRegularExpression &path, int timeoutMs)
{
    State &shared = state();
    const pthread_t self = ::pthread_self();
    std::unique_lock lock(shared.mutex);
    // The predicate is checked before the first wait, so a call already recorded counts at once;
    // the result is false when time runs out without one.
    return shared.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Call &call : shared.calls) {
            if (!::pthread_equal(call.thread, self) && path.match(call.path).hasMatch())
                return true;
        }
        return false;
    });
}

} // namespace TestSupport::SyncCalls

// The program's own definitions come before the C library's for every shared library too.
extern "C" int fsync(int fd)
{
    return TestSupport::SyncCalls::intercept(fd, "fsync");
}

extern "C" int fdatasync(int fd)
{
    return TestSupport::SyncCalls::intercept(fd, "fdatasync");
}
