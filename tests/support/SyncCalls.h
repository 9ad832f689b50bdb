#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <pthread.h>

// Every fsync() and fdatasync() of the test process, from any library (Qt's file classes, SQLite),
// recorded with its thread and file; and, while held, kept waiting. A test learns from it which
// thread waits for the disk, and can keep a background sync from finishing for as long as it
// likes: a slow disk without a timed sleep. The two functions are defined in the test program
// itself when it uses this, so the libraries' calls come here before they reach the system.
namespace TestSupport::SyncCalls {

struct Call
{
    pthread_t thread = {};
    // The file as /proc/self/fd names it; empty when it could not be read.
    QString path;
};

// Forgets the calls recorded so far.
void clear();
QList<Call> calls();
// The recorded calls made on the calling thread.
QList<Call> callsOnThisThread();
// The recorded calls made on other threads for a file whose path matches.
QList<Call> callsElsewhereFor(const QRegularExpression &path);

// From now on a call on any thread other than this one waits (recorded as it arrives) until
// release(); calls on this thread are recorded and go through, so that a sync the test did not
// expect on its own thread shows as a recorded call instead of a hang.
void hold();
void release();
// Waits up to timeoutMs for a call on another thread for a file whose path matches (one held
// counts as soon as it arrives). True when one came. A file written through a temporary file
// (QSaveFile) is synced before it has a name: its path is the folder and "#<inode> (deleted)".
bool waitForCallElsewhere(const QRegularExpression &path, int timeoutMs = 10000);

} // namespace TestSupport::SyncCalls
