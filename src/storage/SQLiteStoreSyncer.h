#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace Storage {

// Makes the database's commits reach the disk without any store call waiting for it.
//
// The store's connection commits with synchronous=NORMAL under WAL: a commit is in the
// write-ahead log, in the system's file cache, when it returns, so a killed process loses nothing
// that was committed, but the commit does not wait for the disk. This object's thread, on a
// connection of its own, then syncs the log right after each commit, and once the log has grown
// it checkpoints it into the database file and starts it over itself (the first write into a log
// started over syncs its header, which would otherwise fall to whoever writes next). A power cut
// or a system crash can lose what was committed within the last sync's time, never more, and
// leaves the database consistent.
//
// Threading: attach, detach and the commit hook run under the store's mutex; the thread never
// takes that mutex, and holds SQLite's write lock only while it starts the log over.
class SQLiteStoreSyncer final
{
public:
    // Starts the thread on a connection of its own to the database at path; none when that
    // connection cannot be opened (the store then keeps syncing every commit itself).
    static std::unique_ptr<SQLiteStoreSyncer> start(const QString &path);
    // Syncs what was committed before, then ends the thread and closes its connection.
    ~SQLiteStoreSyncer();
    SQLiteStoreSyncer(const SQLiteStoreSyncer &) = delete;
    SQLiteStoreSyncer &operator=(const SQLiteStoreSyncer &) = delete;

    // Sets the store's connection to commit without syncing and has each of its commits reach
    // this thread; detach undoes the hook (not the setting) before the connection closes.
    void attach(sqlite3 *connection);
    void detach(sqlite3 *connection);
    // Asks for a sync of everything committed so far, as a commit does.
    void requestSync();
    // Blocks until everything committed before the call has been synced (or the sync failed).
    void waitUntilSynced();

    // Once the log holds this many pages (SQLite's own default), it is checkpointed.
    static constexpr int checkpointPages = 1000;

private:
    explicit SQLiteStoreSyncer(sqlite3 *connection, QString path);
    static int onCommitted(void *syncer, sqlite3 *connection, const char *database, int pages);
    void run();
    // On the thread, without the lock: one sync of the log, and a checkpoint when it is due.
    void syncLog();
    void checkpoint();
    void warnOnce(const QString &what, int code);

    sqlite3 *m_connection = nullptr;
    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Commits seen and commits synced, counted; guarded by m_mutex.
    std::uint64_t m_commits = 0;
    std::uint64_t m_synced = 0;
    int m_logPages = 0;
    bool m_stopping = false;
    // A failure already logged, until the next success; the thread's own.
    bool m_warned = false;
    std::thread m_thread;
};

} // namespace Storage
