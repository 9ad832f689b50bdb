#pragma once

#include "models/Session.h"
#include "models/UploadTask.h"
#include "storage/SqliteStatement.h"
#include "time/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Storage {

class SQLiteStoreSyncer;
class SQLiteStoreTestHooks;

// The one local database: the active and finished sessions, the upload queue and the ten-minute
// activity segments, every row partitioned by the domain key (the account).
//
// Threading: one connection, used from the GUI thread, the upload worker and pool tasks. Every
// operation holds the store's (non-recursive) mutex for its whole run, statements and result
// reading included, so calls from different threads simply queue up. No operation waits for the
// disk: a commit is in the write-ahead log when it returns, which a killed process keeps, and
// SQLiteStoreSyncer's thread syncs it to disk right after (see there for a power cut).
//
// Units: times are stored as REAL seconds since the epoch (milliseconds kept as the fraction) and
// read back as UTC times, to the millisecond. Time ranges are always bound as those seconds.
//
// Failures: a file that cannot be used (not a database, damaged, or with a schema this version
// cannot write) is moved aside at start, never deleted, and a new one is made (see setAside()). A
// file of ours that is only read-only gets its owner's write permission back; where that fails, as
// where the folder cannot be written or the disk is full, the store keeps what it could open and
// reports the fault through writeFailure(); a store that opened nothing gives empty results. A
// failing write sets writeFailure() until a write works again and is logged at ERROR.
class SQLiteStore final
{
public:
    // One finished session for the day and week summaries.
    struct SessionSummaryRow
    {
        QString projectName;
        double durationSeconds = 0.0;
        double activityScore = 0.0;
        QDateTime startedAt; // UTC

        friend bool operator==(const SessionSummaryRow &, const SessionSummaryRow &) = default;
    };

    // The stored figures of one ten-minute segment.
    struct ActivitySegmentRow
    {
        QString segmentDate;   // "yyyy-MM-dd" in the company time zone
        int segmentNumber = 0; // 0 to 143
        int activeSeconds = 0;
        int nonIdleSeconds = 0;
        int mouseMovements = 0;
        int keyboardMovements = 0;

        friend bool operator==(const ActivitySegmentRow &, const ActivitySegmentRow &) = default;
    };

    // The process-wide file store, created on first use and destroyed at normal exit.
    static SQLiteStore *instance();

    // Opens (creating and migrating) the database file of the directory layout, or a private
    // in-memory database. Never fails: a store that cannot open stays inert.
    explicit SQLiteStore(bool inMemory = false);
    ~SQLiteStore();

    Q_DISABLE_COPY_MOVE(SQLiteStore)

    // The empty text selects "global".
    void setDomainKey(const QString &key);
    QString domainKey() const;

    // Empties every table of every domain.
    void clearAll();

    // A file that could not be used at start and was renamed so that a new one could take its
    // place; it keeps everything it held.
    struct SetAside
    {
        QString path;
        QString reason;
    };

    // Why the last write failed (SQLite's reason), or nothing while writes work.
    std::optional<QString> writeFailure() const;
    // Called whenever writeFailure() changes between nothing and a reason, on the thread that
    // wrote and with the store's mutex held: it must only hand the news on (post it), never call
    // the store. Replaces the previous observer; an empty function removes it.
    void setWriteStateObserver(std::function<void()> observer);
    // The same for one of several owners (the engine, the upload worker), each with an observer
    // of its own that is told whether writes work now. Replaces that owner's previous one.
    void setWriteStateObserver(const void *owner, std::function<void(bool writesWork)> observer);
    // Writes a throwaway row and removes it again in one transaction, so that a store whose writes
    // failed learns whether they work again (a connection that SQLite opened read-only is opened
    // again once its file can be written). True when the transaction was written.
    bool checkWritesWork();
    // The file this run's start set aside, if any.
    std::optional<SetAside> setAside() const;
    // The folder that holds the database file.
    QString folder() const;

    // Sessions and history.
    // False when the row could not be written.
    bool saveActiveSession(const Models::Session &session);
    // Without an id, every active session of the current domain.
    void removeActiveSession(const std::optional<QUuid> &sessionId = std::nullopt);
    // Newest save first; rows that do not decode are skipped.
    QList<Models::Session> loadActiveSessions();
    std::optional<Models::Session> loadActiveSession();
    void appendSessionHistory(const Models::Session &session);
    // A finished session in one transaction: its history row (for a session that ever had an
    // interval), its final heartbeat task when given, and the removal of its active row. All or
    // nothing: false when it could not be written, with nothing changed.
    bool completeSession(const Models::Session &completed,
                         const std::optional<Models::UploadTask> &finalHeartbeat);
    // Finished sessions whose stored start lies in [from, to), oldest first.
    QList<SessionSummaryRow> sessionSummaries(const QDateTime &from, const QDateTime &to);
    static std::optional<Models::Session> decodeSessionPayload(const QByteArray &bytes);

    // Upload queue. An explicit domain key is bound as given, even when empty. Every write of a
    // queue row first follows the wall clock (see followWallClock).
    void enqueueUpload(const Models::UploadTask &task,
                       const std::optional<QString> &domainKey = std::nullopt);
    // The pending or failed task whose next attempt has come, highest priority first, then oldest;
    // never a heartbeat whose session's start is still queued. The row is left as it is: the
    // caller marks it in progress.
    std::optional<Models::UploadTask> nextDueUpload(const QDateTime &now);
    // The worker's step from one task to the next: removes the finished task (when given), then
    // takes the next due task as nextDueUpload picks it and marks it in progress, all in one
    // transaction, so that the step costs one commit instead of two. The task comes back with the
    // status it had before the mark.
    // When the transaction cannot be written (a full disk), nothing of it is kept and no task
    // comes back: the finished task is still queued, and recorded (when given) is set false. The
    // failure is not logged here; writeFailure() has its reason.
    std::optional<Models::UploadTask> takeNextDueUpload(const QDateTime &now,
                                                        const std::optional<QUuid> &finishedId,
                                                        bool *recorded = nullptr);
    // Removes a finished task as takeNextDueUpload does, without taking another: for the end of
    // the worker's pass. False, unlogged, when it could not be written.
    bool finishUpload(const QUuid &id);
    // When the next pending or failed task of the current domain falls due; none without one.
    // A heartbeat waits for its session's start while that is queued: it is neither due nor
    // counted before.
    std::optional<QDateTime> nextUploadAttempt();
    // The wall clock was set by this much: every queued task's next attempt (when it has one) and
    // creation time move with it, in every domain, so that waits and ages stay as they were.
    bool shiftUploadTimes(qint64 milliseconds);
    // Moves the queue's times with a wall clock someone set (shiftUploadTimes) by how far it was
    // set since the store's last reading of the clocks; the first call only takes a reading. The
    // upload worker calls it at each pass, and every write of a queue row does the same first,
    // under the same lock: the rows written before a jump move before any row is written on the
    // new clock, and a row written on the new clock never moves. Returns the shift, in
    // milliseconds: 0 when the clock was not set.
    qint64 followWallClock();
    // The creation time of the oldest pending or failed task of each type of the current domain
    // (a heartbeat that waits for its session's start counts).
    QList<std::pair<Models::UploadTaskType, QDateTime>> oldestWaitingUploads();
    // No next attempt of any domain later than latest: a later one becomes latest.
    bool clampUploadAttempts(const QDateTime &latest);
    // Sets interrupted work of every domain back to pending.
    void requeueInProgressUploads();
    // These two give false, unlogged, when the change could not be written.
    bool removeUpload(const QUuid &id);
    bool markUploadFailed(const QUuid &id, int retryCount, const QDateTime &nextAttempt);
    void setUploadStatus(const QUuid &id, Models::UploadTaskStatus status);
    void markUploadInProgress(const QUuid &id);
    bool hasPendingScreenshotUpload(const QUuid &sessionId, const QString &filePath);
    bool hasPendingActivitySegmentUpload();
    QList<QUuid> pendingUploadIds(const QUuid &sessionId,
                                  const QList<Models::UploadTaskType> &types);
    QList<QUuid> pendingHeartbeatUploadIds(const QUuid &sessionId);
    QSet<QString> pendingUploadFilePaths();

    // Activity segments. The figures are running totals: an upsert replaces them and makes the
    // segment wait for upload again.
    void upsertActivitySegment(const QString &date, int number, int activeSeconds,
                               int nonIdleSeconds, int mouseMovements, int keyboardMovements,
                               const std::optional<QString> &domainKey = std::nullopt);
    std::optional<ActivitySegmentRow> activitySegment(const QString &date, int number,
                                                      const std::optional<QString> &domainKey
                                                      = std::nullopt);
    void markActivitySegmentUploaded(const QString &date, int number);
    // Unsent, non-empty segments strictly before the open one, in (date, number) order.
    QList<ActivitySegmentRow> pendingActivitySegments(const QString &openDate, int openNumber);
    // Goes up with every write of a segment's figures by any store of the process, on any
    // thread: a reader that saw the same number since has no new unsent figures to look for.
    static quint64 activitySegmentWrites();
    std::optional<double> latestSegmentActivityPercent();
    // The sum of activity times weight and the sum of weights over the segments dated in
    // [local date of from, local date of to). A segment's activity is the share of its tracked
    // (non-idle) seconds that had input, its weight its tracked share of the ten minutes: the
    // quotient is the share of all tracked time with input, as a session's own activity is.
    std::pair<double, double> activityTotals(const QDateTime &from, const QDateTime &to);
    // Launch cleanup; returns the number of rows removed. purgeGlobalRows false spares the
    // "global" queue rows and segments, for when they belong to the signed-in user.
    int purgeStaleRows(const QString &cutoffDate,
                       const std::optional<QString> &domainKey = std::nullopt,
                       bool purgeGlobalRows = true);
    // The time's calendar date in the machine's local zone, "yyyy-MM-dd".
    static QString localDateKey(const QDateTime &time);

private:
    friend class SQLiteStoreTestHooks;

    // The reason a file could not be used, and whether the file itself is at fault (so that a
    // new one in its place would do) rather than its folder or the disk.
    struct Unusable
    {
        QString reason;
        bool fileAtFault = false;
    };

    void openUsable();
    std::optional<Unusable> openAndCheck();
    std::optional<Unusable> failure(const QSqlError &error) const;
    bool probeWrites();
    bool moveAside(const Unusable &unusable);
    void open();
    bool migrate();
    // Records the outcome of a write (the mutex is held): a failure is kept and, unless its
    // caller logs it itself, logged.
    bool noteWrite(bool succeeded, const QSqlQuery &query, QStringView what,
                   bool logFailure = true);
    bool noteWrite(bool succeeded, const QString &reason, QStringView what, bool logFailure = true);
    // SQLite's reason for the connection's last failure, under the mutex.
    QString lastReason() const;
    // Under the mutex: runs statements (false when one failed) in one immediate transaction,
    // rolled back on a failure. Nothing on success, else SQLite's reason.
    std::optional<QString> inTransaction(const std::function<bool(QSqlQuery &)> &statements);
    // Under the mutex: whether the connection SQLite opened is read-only.
    bool connectionReadOnly() const;
    bool exec(const QString &statement);
    bool hasColumn(const QString &table, const QString &column);
    QString boundDomainKey(const std::optional<QString> &explicitKey) const;
    // The rows of a history entry and of a queued task, through query, under the mutex.
    bool insertHistory(QSqlQuery &query, const Models::Session &session);
    bool insertUpload(QSqlQuery &query, const Models::UploadTask &task);
    QVariantList enqueueValues(const Models::UploadTask &task,
                               const std::optional<QString> &domainKey) const;
    // followWallClock and shiftUploadTimes, under the mutex.
    qint64 followWallClockLocked();
    bool shiftUploadTimesLocked(qint64 milliseconds);
    // nextDueUpload's pick, under the mutex.
    std::optional<Models::UploadTask> pickDueUpload(const QDateTime &now);
    // removeUpload's statement run straight on the connection, under the mutex.
    bool removeNative(const QUuid &id);
    // Runs step in one immediate transaction (see takeNextDueUpload), under the mutex. step
    // returns whether its statements ran; written says whether the transaction was committed.
    template<typename Step>
    auto queueStep(Step step, bool &written);
    // Under the mutex: the background syncing of a file store's commits, once it opened in WAL.
    void startSyncer();
    // Closes the connection, the syncer's hook on it first; under the mutex or before any thread
    // shares the store.
    void closeConnection();
    // The frame of the data operations that run several statements: takes the mutex, and when
    // the database is open runs work with a fresh query on the connection; otherwise gives the
    // empty (value-initialised) result without calling it. work runs under the mutex, so it reads
    // m_domainKey directly.
    template<typename Work>
    std::invoke_result_t<Work &, QSqlQuery &> withQuery(Work &&work);
    // One run of a kept prepared query (see runPrepared). Resets the query when it goes: an
    // unfinished statement would hold its read snapshot and keep the connection's later writes
    // from committing.
    class PreparedRun final
    {
    public:
        PreparedRun(QSqlQuery &query, bool ran)
            : m_query(query)
            , m_ran(ran)
        {
        }
        ~PreparedRun() { m_query.finish(); }
        Q_DISABLE_COPY_MOVE(PreparedRun)

        QSqlQuery &query() const { return m_query; }
        // Whether preparing and running worked.
        bool ran() const { return m_ran; }

    private:
        QSqlQuery &m_query;
        bool m_ran;
    };

    // The frame of the operations built on runPrepared: takes the mutex, and when the database
    // is open runs work; otherwise gives the empty (value-initialised) result without calling it.
    template<typename Work>
    std::invoke_result_t<Work &> withLock(Work &&work);
    // Under the mutex: the statement's query, prepared on its first use and kept for the next
    // ones, bound with values and run.
    PreparedRun runPrepared(const QString &statement, const QVariantList &values = {});
    // Under the mutex: the statement prepared on its first use straight on the connection, for
    // the upload worker's per-task statements and the segment reads (see SqliteStatement).
    SqliteStatement &nativeStatement(const char *sql);
    // Drops every kept query and statement; they must go before the connection closes.
    void forgetPreparedStatements();

    QString m_databasePath;
    QSqlDatabase m_db;
    QString m_connectionName;
    mutable QMutex m_mutex;
    // Written under both mutexes; read by statements under m_mutex, and by domainKey() under this
    // one alone: the GUI thread asks for it every second and must not wait behind a statement
    // (the upload worker's commit may run a checkpoint that syncs the disk).
    mutable QMutex m_domainKeyMutex;
    QString m_domainKey = QStringLiteral("global");
    std::optional<QString> m_writeFailure;
    std::map<const void *, std::function<void(bool)>> m_writeStateObservers;
    std::optional<SetAside> m_setAside;
    // Both clocks when the queue last followed the wall clock; none before the first time. Under
    // the mutex.
    std::optional<Time::Clock::Reading> m_queueClockReading;
    // The last failure of a schema step or of the write probe, for the verdict at start.
    QSqlError m_lastError;
    // Prepared queries by statement text: parsing a statement costs more than running the small
    // ones of the queue. Used and changed under the mutex only.
    std::map<QString, std::unique_ptr<QSqlQuery>> m_prepared;
    // The last statement that did not prepare, kept so its error can be read.
    std::unique_ptr<QSqlQuery> m_unprepared;
    // Statements run straight on the connection, by their text's address (each is a constant).
    std::map<const char *, std::unique_ptr<SqliteStatement>> m_native;
    // Syncs the commits of a file store in the background; none for a store in memory, or when
    // its own connection could not be opened (then every commit syncs as it is made).
    std::unique_ptr<SQLiteStoreSyncer> m_syncer;
};

template<typename Work>
std::invoke_result_t<Work &, QSqlQuery &> SQLiteStore::withQuery(Work &&work)
{
    using Result = std::invoke_result_t<Work &, QSqlQuery &>;
    const QMutexLocker locker(&m_mutex);
    if (!m_db.isOpen())
        return Result();
    // Made after the lock is taken, so it is finished with before another thread gets the
    // connection.
    QSqlQuery query(m_db);
    return work(query);
}

template<typename Work>
std::invoke_result_t<Work &> SQLiteStore::withLock(Work &&work)
{
    using Result = std::invoke_result_t<Work &>;
    const QMutexLocker locker(&m_mutex);
    if (!m_db.isOpen())
        return Result();
    return work();
}

} // namespace Storage
