// The upload queue: one row per task that still has to reach the service.

#include "storage/SQLiteStore.h"

#include "models/JsonDecodingError.h"
#include "storage/Log.h"
#include "storage/SqlValues.h"
#include "time/Clock.h"

#include <QSqlQuery>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace Storage {

namespace {

// Column order of the due-task pick.
enum DueColumn {
    // Each value is the index of a column in pickSql's SELECT list, so taskFromRow reads the right
    // field only while this order matches that list; domain_key and next_attempt_at are not
    // selected.
    IdColumn,
    SessionIdColumn,
    TypeColumn,
    FilePathColumn,
    JsonPayloadColumn,
    RetryCountColumn,
    CreatedAtColumn,
    StatusColumn,
    PriorityColumn,
};

// Runs through runPrepared, outside queueStep's transaction, with the domain key and then the id
// bound; removeSql holds the same delete for the native connection.
const QString removeStatement = u"DELETE FROM upload_queue WHERE domain_key = ? AND id = ?;"_s;
// OR REPLACE: a row that conflicts on a unique column is replaced whole, so re-enqueuing a task
// also resets its next_attempt_at to the last bound value.
const QString enqueueStatement
        = u"INSERT OR REPLACE INTO upload_queue (id, domain_key, session_id, type, file_path, "
          "json_payload, retry_count, created_at, status, priority, next_attempt_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);"_s;
// Bound as status text, domain key, id; setUploadStatus runs it and does not check the result.
const QString statusStatement
        = u"UPDATE upload_queue SET status = ? WHERE domain_key = ? AND id = ?;"_s;
// The worker's per-task statements, run straight on the connection.
constexpr char removeSql[] = "DELETE FROM upload_queue WHERE domain_key = ? AND id = ?;";
// After this mark, a pick, which takes only 'pending' and 'failed' rows, no longer returns the
// row; requeueInProgressUploads is what sets such rows back to 'pending'.
constexpr char markInProgressSql[]
        = "UPDATE upload_queue SET status = 'inProgress' WHERE domain_key = ? AND id = ?;";
// A session's heartbeats never reach the service before its start: while the start is queued they
// are not due.
constexpr char pickSql[]
        = "SELECT id, session_id, type, file_path, json_payload, retry_count, created_at, status, "
          "priority FROM upload_queue WHERE domain_key = ? AND status IN ('pending', 'failed') "
          "AND next_attempt_at <= ? AND NOT (type = 'heartbeat' AND session_id IN (SELECT "
          "session_id FROM upload_queue WHERE domain_key = ? AND type = 'startSession' AND "
          "status IN ('pending', 'failed', 'inProgress'))) "
          "ORDER BY priority DESC, created_at ASC LIMIT 1;";
// Uses pickSql's filter without the time bound, so it yields the earliest time a pick could return
// a task; MIN over no rows is NULL, which nextUploadAttempt turns into nullopt.
const QString nextAttemptStatement
        = u"SELECT MIN(next_attempt_at) FROM upload_queue WHERE domain_key = ? AND status IN "
          "('pending', 'failed') AND NOT (type = 'heartbeat' AND session_id IN (SELECT session_id "
          "FROM upload_queue WHERE domain_key = ? AND type = 'startSession' AND status IN "
          "('pending', 'failed', 'inProgress')));"_s;
// Has no domain filter, so it moves every row in the table; a next_attempt_at of 0 or less becomes
// 0, so tasks due at once stay due at once.
const QString shiftStatement
        = u"UPDATE upload_queue SET created_at = created_at + ?, next_attempt_at = CASE WHEN "
          "next_attempt_at > 0 THEN next_attempt_at + ? ELSE 0 END;"_s;
// BEGIN, COMMIT and ROLLBACK are used only by queueStep, through the native connection.
constexpr char beginSql[] = "BEGIN IMMEDIATE;";
constexpr char commitSql[] = "COMMIT;";
constexpr char rollbackSql[] = "ROLLBACK;";

// Builds a task from the pick's current row by DueColumn index; a NULL file path or payload leaves
// that field at its default.
Models::UploadTask taskFromRow(const SqliteStatement &row)
{
    Models::UploadTask task;
    task.id = QUuid::fromString(row.text(IdColumn));
    task.sessionId = QUuid::fromString(row.text(SessionIdColumn));
    try {
        task.type = Models::uploadTaskTypeFromString(row.text(TypeColumn));
        task.status = Models::uploadTaskStatusFromString(row.text(StatusColumn));
    } catch (const Models::JsonDecodingError &) {
        // A row written by another version with a type this one does not know: hand it out as
        // metadata rather than lose it, and let the upload policy decide.
        task.type = Models::UploadTaskType::metadata;
        // Both parses share one try, so a known type with an unknown status is also handed out as
        // metadata.
        task.status = Models::UploadTaskStatus::pending;
    }
    if (!row.isNull(FilePathColumn))
        task.filePath = row.text(FilePathColumn);
    if (!row.isNull(JsonPayloadColumn))
        task.jsonPayload = row.bytes(JsonPayloadColumn);
    task.retryCount = row.integer(RetryCountColumn);
    // created_at is stored as real epoch seconds, so fractions of a second survive the round trip.
    task.createdAt = SqlValues::fromEpochSeconds(row.real(CreatedAtColumn));
    task.priority = row.integer(PriorityColumn);
    return task;
}

} // namespace

// Under the lock, any wall-clock jump since the last reading is first applied to the existing
// rows, so their times agree with the new row's createdAt.
void SQLiteStore::enqueueUpload(const Models::UploadTask &task,
                                const std::optional<QString> &domainKey)
{
    withLock([&] {
        followWallClockLocked();
        const PreparedRun run = runPrepared(enqueueStatement, enqueueValues(task, domainKey));
        noteWrite(run.ran(), run.query(),
                  u"queue the %1 upload %2"_s.arg(Models::uploadTaskTypeToString(task.type),
                                                  SqlValues::uuidText(task.id)));
    });
}

// Passes nullopt to boundDomainKey and returns the bare run result without noteWrite, so reporting
// a failure is left to the caller.
bool SQLiteStore::insertUpload(QSqlQuery &query, const Models::UploadTask &task)
{
    // Inside the caller's transaction: when that rolls back, the shift goes with it and is not
    // made again (the reading has moved on), as when the shift itself cannot be written.
    followWallClockLocked();
    return SqlValues::run(query, enqueueStatement, enqueueValues(task, std::nullopt));
}

// The order must match enqueueStatement's column list; the trailing 0.0 is next_attempt_at, so a
// new or replaced task is due at the first pick.
QVariantList SQLiteStore::enqueueValues(const Models::UploadTask &task,
                                        const std::optional<QString> &domainKey) const
{
    return { SqlValues::uuidText(task.id),
             boundDomainKey(domainKey),
             SqlValues::uuidText(task.sessionId),
             Models::uploadTaskTypeToString(task.type),
             SqlValues::nullableText(task.filePath),
             SqlValues::nullableBytes(task.jsonPayload),
             task.retryCount,
             SqlValues::toEpochSeconds(task.createdAt),
             Models::uploadTaskStatusToString(task.status),
             task.priority,
             0.0 };
}

// Only reads: the task is not marked, so later calls can return the same task again.
std::optional<Models::UploadTask> SQLiteStore::nextDueUpload(const QDateTime &now)
{
    return withLock([&] { return pickDueUpload(now); });
}

// step returns a pair whose first is the result and whose second says whether all its writes
// succeeded; written ends true only when BEGIN, the step and COMMIT all succeed. When BEGIN fails,
// the step is skipped and a default result is returned. When the step or COMMIT fails, the result
// is still returned after the rollback, so callers must check written.
template<typename Step>
auto SQLiteStore::queueStep(Step step, bool &written)
{
    // Immediate: the write lock is taken before the pick reads, so the mark never meets a
    // snapshot that another connection's write has made stale.
    written = nativeStatement(beginSql).run();
    // Taken at once so that a BEGIN failure's reason is not replaced by what later statements
    // leave behind.
    QString reason = written ? QString() : lastReason();
    auto result = written ? step() : decltype(step())();
    // A step that was not written keeps nothing: its caller must neither count the finished task
    // as gone nor send the picked one, which nobody marked. A full disk fails the commit (the
    // journal cannot grow), which leaves SQLite's transaction open until the rollback.
    if (written && !(result.second && nativeStatement(commitSql).run())) {
        written = false;
        reason = lastReason();
        nativeStatement(rollbackSql).run();
    }
    // On success the reason is empty; on failure it is that of the first statement that failed.
    noteWrite(written, reason, u"record the upload queue's progress", false);
    return std::move(result.first);
}

// Removing the finished task and claiming the next one commit or roll back together. recorded
// receives whether they committed; on failure nullopt is returned even when a task was picked,
// because its mark was rolled back.
std::optional<Models::UploadTask>
SQLiteStore::takeNextDueUpload(const QDateTime &now, const std::optional<QUuid> &finishedId,
                               bool *recorded)
{
    bool written = false;
    std::optional<Models::UploadTask> task = withLock([&] {
        return queueStep(
                [&] {
                    using Taken = std::pair<std::optional<Models::UploadTask>, bool>;
                    // A failed delete ends the step with an unwritten pair, so nothing is picked
                    // and queueStep rolls back.
                    if (finishedId && !removeNative(*finishedId))
                        return Taken();
                    std::optional<Models::UploadTask> task = pickDueUpload(now);
                    if (task) {
                        SqliteStatement &mark = nativeStatement(markInProgressSql);
                        mark.bind(1, m_domainKey);
                        mark.bind(2, SqlValues::uuidText(task->id));
                        if (!mark.run())
                            return Taken();
                    }
                    // Finding no due task still counts as written: the removal, if any, commits
                    // and the caller gets nullopt with recorded true.
                    return Taken(std::move(task), true);
                },
                written);
    });
    if (recorded)
        *recorded = written;
    if (!written)
        return std::nullopt;
    return task;
}

// The step's result is only a placeholder; the returned value is whether the delete committed.
bool SQLiteStore::finishUpload(const QUuid &id)
{
    return withLock([&] {
        bool written = false;
        queueStep([&] { return std::pair(true, removeNative(id)); }, written);
        return written;
    });
}

// Returns the smallest stored due time, which is 0 for a task that was queued and never
// rescheduled.
std::optional<QDateTime> SQLiteStore::nextUploadAttempt()
{
    return withLock([&]() -> std::optional<QDateTime> {
        const PreparedRun run = runPrepared(nextAttemptStatement, { m_domainKey, m_domainKey });
        if (!run.ran() || !run.query().next() || run.query().isNull(0))
            return std::nullopt;
        return SqlValues::fromEpochSeconds(run.query().value(0).toDouble());
    });
}

bool SQLiteStore::shiftUploadTimes(qint64 milliseconds)
{
    return withLock([&] { return shiftUploadTimesLocked(milliseconds); });
}

// Converts milliseconds to seconds, e.g. -90500 becomes -90.5, which is bound for both created_at
// and next_attempt_at; the caller must hold the lock.
bool SQLiteStore::shiftUploadTimesLocked(qint64 milliseconds)
{
    const double seconds = double(milliseconds) / 1000.0;
    const PreparedRun run = runPrepared(shiftStatement, { seconds, seconds });
    return noteWrite(run.ran(), run.query(), u"move the upload queue's times"_s, false);
}

qint64 SQLiteStore::followWallClock()
{
    return withLock([&] { return followWallClockLocked(); });
}

// The first call only stores a reading and returns 0. Each later call asks how far the wall clock
// was set since the stored reading and shifts the queue by that many milliseconds. The reading is
// replaced before the shift, so a shift that fails is not tried again and the jump is still
// returned. The log's integer division truncates, e.g. 90500 ms shows as 90 s.
qint64 SQLiteStore::followWallClockLocked()
{
    const Time::Clock::Reading now = Time::Clock::read();
    const std::optional<Time::Clock::Reading> last = std::exchange(m_queueClockReading, now);
    if (!last)
        return 0;
    const qint64 jump = now.wallSetSince(*last);
    if (jump == 0)
        return 0;
    shiftUploadTimesLocked(jump);
    Core::Log::write(Core::Log::Category::Upload, Core::Log::Level::Info,
                     u"The wall clock was set by %1 s; the upload queue's times move with it"_s.arg(
                             jump / 1000));
    return jump;
}

// Gives one entry per known type, holding the earliest created_at among 'pending' and 'failed'
// rows; 'inProgress' rows are not counted.
QList<std::pair<Models::UploadTaskType, QDateTime>> SQLiteStore::oldestWaitingUploads()
{
    return withLock([&] {
        QList<std::pair<Models::UploadTaskType, QDateTime>> oldest;
        const PreparedRun run = runPrepared(
                u"SELECT type, MIN(created_at) FROM upload_queue WHERE domain_key = ? AND status "
                "IN ('pending', 'failed') GROUP BY type;"_s,
                { m_domainKey });
        if (!run.ran())
            return oldest;
        while (run.query().next()) {
            try {
                oldest.append({ Models::uploadTaskTypeFromString(run.query().value(0).toString()),
                                SqlValues::fromEpochSeconds(run.query().value(1).toDouble()) });
            } catch (const Models::JsonDecodingError &) {
                // A type of another version: its rows go as metadata, of no kind the user is told
                // of.
            }
        }
        return oldest;
    });
}

// Pulls any due time later than latest back to it: with a limit of 1000 s, a value of 5000 becomes
// 1000, while 800 and 0 stay. No domain filter is applied.
bool SQLiteStore::clampUploadAttempts(const QDateTime &latest)
{
    return withLock([&] {
        const double limit = SqlValues::toEpochSeconds(latest);
        const PreparedRun run = runPrepared(
                u"UPDATE upload_queue SET next_attempt_at = ? WHERE next_attempt_at > ?;"_s,
                { limit, limit });
        return noteWrite(run.ran(), run.query(), u"bring the upload queue's due times near"_s,
                         false);
    });
}

// Expects the lock held. The domain key is bound twice, for the outer query and for the
// start-session subquery. The reset lets the cached statement be bound and run again on the next
// call.
std::optional<Models::UploadTask> SQLiteStore::pickDueUpload(const QDateTime &now)
{
    SqliteStatement &pick = nativeStatement(pickSql);
    pick.bind(1, m_domainKey);
    pick.bind(2, SqlValues::toEpochSeconds(now));
    pick.bind(3, m_domainKey);
    std::optional<Models::UploadTask> task;
    if (pick.next())
        task = taskFromRow(pick);
    pick.reset();
    return task;
}

// Runs on the cached native statement, so inside queueStep it is part of the open transaction.
bool SQLiteStore::removeNative(const QUuid &id)
{
    SqliteStatement &remove = nativeStatement(removeSql);
    remove.bind(1, m_domainKey);
    remove.bind(2, SqlValues::uuidText(id));
    return remove.run();
}

// Sets every 'inProgress' row in the table, across all domains, back to 'pending' so that picks
// can take it again; the result is not checked.
void SQLiteStore::requeueInProgressUploads()
{
    withLock([&] {
        runPrepared(u"UPDATE upload_queue SET status = 'pending' WHERE status = 'inProgress';"_s);
    });
}

// Unlike finishUpload, it runs without queueStep's transaction and reports its outcome through
// noteWrite.
bool SQLiteStore::removeUpload(const QUuid &id)
{
    return withLock([&] {
        const PreparedRun run
                = runPrepared(removeStatement, { m_domainKey, SqlValues::uuidText(id) });
        return noteWrite(run.ran(), run.query(), u"remove an upload", false);
    });
}

// The row gets 'failed', the given retry count and a new due time, so a pick takes it again only
// once its now reaches nextAttempt.
bool SQLiteStore::markUploadFailed(const QUuid &id, int retryCount, const QDateTime &nextAttempt)
{
    return withLock([&] {
        const PreparedRun run = runPrepared(
                u"UPDATE upload_queue SET status = ?, retry_count = ?, next_attempt_at = ? "
                "WHERE domain_key = ? AND id = ?;"_s,
                { Models::uploadTaskStatusToString(Models::UploadTaskStatus::failed), retryCount,
                  SqlValues::toEpochSeconds(nextAttempt), m_domainKey, SqlValues::uuidText(id) });
        return noteWrite(run.ran(), run.query(), u"reschedule an upload", false);
    });
}

// Neither the result nor a failure is reported.
void SQLiteStore::setUploadStatus(const QUuid &id, Models::UploadTaskStatus status)
{
    withLock([&] {
        runPrepared(statusStatement, { Models::uploadTaskStatusToString(status), m_domainKey,
                                       SqlValues::uuidText(id) });
    });
}

void SQLiteStore::markUploadInProgress(const QUuid &id)
{
    setUploadStatus(id, Models::UploadTaskStatus::inProgress);
}

// True when a screenshot row for this session and path is waiting or in flight; a failed query
// gives false.
bool SQLiteStore::hasPendingScreenshotUpload(const QUuid &sessionId, const QString &filePath)
{
    return withLock([&] {
        const PreparedRun run = runPrepared(
                u"SELECT 1 FROM upload_queue WHERE domain_key = ? "
                "AND type = 'screenshot' AND session_id = ? AND file_path = ? "
                "AND status IN ('pending', 'failed', 'inProgress') LIMIT 1;"_s,
                { m_domainKey, SqlValues::uuidText(sessionId), SqlValues::nonNullText(filePath) });
        return run.ran() && run.query().next();
    });
}

bool SQLiteStore::hasPendingActivitySegmentUpload()
{
    return withLock([&] {
        const PreparedRun run
                = runPrepared(u"SELECT 1 FROM upload_queue WHERE domain_key = ? "
                              "AND type = 'activitySegment' "
                              "AND status IN ('pending', 'failed', 'inProgress') LIMIT 1;"_s,
                              { m_domainKey });
        return run.ran() && run.query().next();
    });
}

// Builds one placeholder per type: two types give "IN (?,?)", bound after the domain key and the
// session id. An empty list returns before any query, since no placeholder would be left inside
// IN.
QList<QUuid> SQLiteStore::pendingUploadIds(const QUuid &sessionId,
                                           const QList<Models::UploadTaskType> &types)
{
    if (types.isEmpty())
        return {};
    QStringList placeholders;
    QVariantList typeTexts;
    for (Models::UploadTaskType type : types) {
        placeholders.append(u"?"_s);
        typeTexts.append(Models::uploadTaskTypeToString(type));
    }
    const QString statement
            = u"SELECT id FROM upload_queue WHERE domain_key = ? "
              "AND session_id = ? AND type IN (%1) "
              "AND status IN ('pending', 'inProgress', 'failed');"_s.arg(placeholders.join(u','));

    return withLock([&] {
        QList<QUuid> ids;
        const PreparedRun run = runPrepared(
                statement, QVariantList{ m_domainKey, SqlValues::uuidText(sessionId) } + typeTexts);
        if (!run.ran())
            return ids;
        while (run.query().next()) {
            const QUuid id = QUuid::fromString(run.query().value(0).toString());
            // Ids whose text does not parse come back null and are skipped.
            if (!id.isNull())
                ids.append(id);
        }
        return ids;
    });
}

QList<QUuid> SQLiteStore::pendingHeartbeatUploadIds(const QUuid &sessionId)
{
    return pendingUploadIds(sessionId, { Models::UploadTaskType::heartbeat });
}

// Collects the non-empty paths of waiting or in-flight rows; the set keeps one entry for tasks
// that share a file.
QSet<QString> SQLiteStore::pendingUploadFilePaths()
{
    return withLock([&] {
        QSet<QString> paths;
        const PreparedRun run
                = runPrepared(u"SELECT file_path FROM upload_queue WHERE domain_key = ? "
                              "AND file_path IS NOT NULL "
                              "AND status IN ('pending', 'inProgress', 'failed');"_s,
                              { m_domainKey });
        if (!run.ran())
            return paths;
        while (run.query().next()) {
            const QString path = run.query().value(0).toString();
            if (!path.isEmpty())
                paths.insert(path);
        }
        return paths;
    });
}

} // namespace Storage
