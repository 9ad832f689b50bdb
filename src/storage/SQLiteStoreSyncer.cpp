#include "storage/SQLiteStoreSyncer.h"

#include "storage/Log.h"
#include "storage/SQLiteSchema.h"

#include <QFile>

#include <sqlite3.h>

#include <pthread.h>

#include <utility>

using namespace Qt::StringLiterals;

namespace Storage {

namespace {

// As long as the store's connection waits for a lock held by another.
constexpr int busyTimeoutMs = 5000;

bool execute(sqlite3 *connection, const QString &statement)
{
    return sqlite3_exec(connection, statement.toUtf8().constData(), nullptr, nullptr, nullptr)
           == SQLITE_OK;
}

// The thread's own connection to the database; nullptr (with SQLite's reason) when it cannot be
// opened.
sqlite3 *openConnection(const QString &path, int *failure)
{
    sqlite3 *connection = nullptr;
    // No CREATE: the store has made the file; a file that is gone since is not made again here.
    *failure = sqlite3_open_v2(QFile::encodeName(path).constData(), &connection,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (*failure != SQLITE_OK) {
        sqlite3_close_v2(connection);
        return nullptr;
    }
    sqlite3_busy_timeout(connection, busyTimeoutMs);
    // Its own commits (starting the log over) are synced by its own next sync, and the
    // checkpoints are its to run: none may start on their own.
    execute(connection, u"PRAGMA synchronous=NORMAL;"_s);
    sqlite3_wal_autocheckpoint(connection, 0);
    return connection;
}

} // namespace

std::unique_ptr<SQLiteStoreSyncer> SQLiteStoreSyncer::start(const QString &path)
{
    int failure = SQLITE_OK;
    sqlite3 *connection = openConnection(path, &failure);
    if (!connection) {
        Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Error,
                         u"Local database %1: no connection for syncing in the background (%2); "
                         "every write waits for the disk"_s.arg(
                                 path, QString::fromUtf8(sqlite3_errstr(failure))));
        return nullptr;
    }
    std::unique_ptr<SQLiteStoreSyncer> syncer(new SQLiteStoreSyncer(connection, path));
    syncer->m_thread = std::thread([raw = syncer.get()] { raw->run(); });
    return syncer;
}

SQLiteStoreSyncer::SQLiteStoreSyncer(sqlite3 *connection, QString path)
    : m_connection(connection)
    , m_path(std::move(path))
{
}

SQLiteStoreSyncer::~SQLiteStoreSyncer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    sqlite3_close_v2(m_connection);
}

void SQLiteStoreSyncer::attach(sqlite3 *connection)
{
    if (!connection)
        return;
    // Under WAL, NORMAL keeps every commit across a crash of the process; only the system's
    // crash or a power cut before this thread's next sync can take the last ones.
    execute(connection, u"PRAGMA synchronous=NORMAL;"_s);
    // Replaces SQLite's automatic checkpoint, which would run (and sync twice) in the committing
    // thread.
    sqlite3_wal_hook(connection, &SQLiteStoreSyncer::onCommitted, this);
}

void SQLiteStoreSyncer::detach(sqlite3 *connection)
{
    if (connection)
        sqlite3_wal_hook(connection, nullptr, nullptr);
}

int SQLiteStoreSyncer::onCommitted(void *syncer, sqlite3 *, const char *, int pages)
{
    auto *self = static_cast<SQLiteStoreSyncer *>(syncer);
    {
        const std::lock_guard lock(self->m_mutex);
        ++self->m_commits;
        self->m_logPages = pages;
    }
    self->m_changed.notify_all();
    return SQLITE_OK;
}

void SQLiteStoreSyncer::requestSync()
{
    {
        const std::lock_guard lock(m_mutex);
        ++m_commits;
    }
    m_changed.notify_all();
}

void SQLiteStoreSyncer::waitUntilSynced()
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t wanted = m_commits;
    m_changed.wait(lock, [&] { return m_synced >= wanted; });
}

void SQLiteStoreSyncer::run()
{
    pthread_setname_np(pthread_self(), "db.sync");
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [&] { return m_stopping || m_synced < m_commits; });
        // What was committed before the end is synced before the thread goes.
        if (m_synced == m_commits)
            return;
        const std::uint64_t covered = m_commits;
        const int pages = std::exchange(m_logPages, 0);
        lock.unlock();
        syncLog();
        if (pages >= checkpointPages)
            checkpoint();
        lock.lock();
        m_synced = covered;
        m_changed.notify_all();
    }
}

void SQLiteStoreSyncer::syncLog()
{
    // A read opens this connection's handle on the log, which it then keeps.
    execute(m_connection, u"SELECT 1 FROM sqlite_master LIMIT 1;"_s);
    sqlite3_file *log = nullptr;
    if (sqlite3_file_control(m_connection, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK
        || !log || !log->pMethods)
        return;
    // A sync of the file reaches every page of it in the system's cache, whoever wrote them.
    const int synced = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (synced != SQLITE_OK) {
        warnOnce(u"the log could not be synced to disk"_s, synced);
        return;
    }
    m_warned = false;
}

void SQLiteStoreSyncer::checkpoint()
{
    // SQLite opens a file it may not write read-only and keeps the connection so; the store's
    // own connection is opened again once the file may be written (see checkWritesWork), and so
    // is this one, or the log would grow for the rest of the run.
    if (sqlite3_db_readonly(m_connection, "main") == 1) {
        int failure = SQLITE_OK;
        sqlite3 *reopened = openConnection(m_path, &failure);
        if (!reopened || sqlite3_db_readonly(reopened, "main") == 1) {
            sqlite3_close_v2(reopened);
            return;
        }
        sqlite3_close_v2(std::exchange(m_connection, reopened));
    }
    int logPages = 0;
    int copied = 0;
    // Passive: it neither waits for nor blocks the store's connection.
    const int done = sqlite3_wal_checkpoint_v2(m_connection, "main", SQLITE_CHECKPOINT_PASSIVE,
                                               &logPages, &copied);
    if (done != SQLITE_OK) {
        warnOnce(u"the log could not be checkpointed"_s, done);
        return;
    }
    if (logPages <= 0 || copied < logPages)
        return; // a reader still needs part of it: the next checkpoint goes on
    // Everything is in the database file now: the next write starts the log over and syncs its
    // header first. This write is that one, so that the store's writers find it done.
    const bool restarted = execute(m_connection, u"BEGIN IMMEDIATE;"_s)
                           && execute(m_connection, SQLiteSchema::writeCheckInsert())
                           && execute(m_connection, SQLiteSchema::writeCheckDelete())
                           && execute(m_connection, u"COMMIT;"_s);
    if (!restarted)
        execute(m_connection, u"ROLLBACK;"_s);
}

void SQLiteStoreSyncer::warnOnce(const QString &what, int code)
{
    if (std::exchange(m_warned, true))
        return;
    Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Warn,
                     u"Local database %1: %2 (%3)"_s.arg(m_path, what,
                                                         QString::fromUtf8(sqlite3_errstr(code))));
}

} // namespace Storage
