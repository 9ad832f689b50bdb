/*
 * Exercises the upload queue of SQLiteStore against a fresh database per test: which task the pick
 * returns and when, how each field and time is written and read back, how domains keep tasks
 * apart, and how in-progress, finished and clock-shifted rows are handled. Each test runs on a new
 * XDG root and store, so the queue starts empty, and any logged warning fails it. Results are
 * checked both through the store's own calls and by reading the file with the fixture's sqlite
 * helper, whose rows come back as pipe-joined column text.
 */
#include "TestEnvironment.h"

#include "FreshXdgRoot.h"
#include "SQLiteStoreFixture.h"
#include "TestClock.h"
#include "storage/SQLiteStore.h"
#include "time/Clock.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace Qt::StringLiterals;
using namespace SQLiteStoreFixture;
using Models::UploadTask;
using Models::UploadTaskStatus;
using Models::UploadTaskType;
using Storage::SQLiteStore;

namespace {

// 09:00:00.250 UTC, which is 1741078800.25 s since the epoch, the figure the SQL texts and stored
// times below refer to; the quarter second makes a lost fraction show.
const QDateTime base = QDateTime(QDate(2025, 3, 4), QTime(9, 0, 0, 250), Qt::UTC);

// One queued task of a pick scenario: its priority, its age relative to base, and where it stands.
struct QueuedTask
{
    // Pending is as enqueued; InProgress and FailedUntil are set through markUploadInProgress and
    // markUploadFailed after enqueueing.
    enum class State { Pending, InProgress, FailedUntil };
    int priority = 0;
    int createdAfterSeconds = 0;
    State state = State::Pending;
    // Counted from the test's now, base + 60 s, not from base: 0 is due exactly at now, a negative
    // value is already past.
    int nextAttemptAfterSeconds = 0; // for FailedUntil
};
using QueuedTasks = QList<QueuedTask>;

QStringList rows(const QString &sql)
{
    QStringList result;
    // A failed sqlite run yields one marker row, so comparisons fail with a readable value instead
    // of an empty list that could match an expected empty result.
    if (!sqlite(databaseFile(), sql, &result))
        result = QStringList{ u"<sqlite3 failed>"_s };
    return result;
}

} // namespace

// Lets QueuedTask, and with it QueuedTasks, be a QTest data column.
Q_DECLARE_METATYPE(QueuedTask)

class TestSQLiteStoreQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void picksDueTask_data();
    void picksDueTask();
    void queueLookupsAreIndexWalks_data();
    void queueLookupsAreIndexWalks();
    void roundTripsTaskFields_data();
    void roundTripsTaskFields();
    void storesTimesAsSecondsWithMilliseconds();
    void reEnqueueResetsRow();
    void requeueResetsInProgressOfEveryDomain();
    void otherDomainsTasksAreInvisible();
    void unknownTypeTextComesBackAsPendingMetadata();
    void payloadStoredAsTextReadsAsItsBytes();
    void listsPendingIdsByType();
    void failedScreenshotStillCountsAsQueued();
    void findsPendingActivitySegmentTask();
    void takesNextDueTaskAndRemovesFinishedOne_data();
    void takesNextDueTaskAndRemovesFinishedOne();
    void keptStatementsHoldNoSnapshot();
    void heartbeatWaitsBehindItsSessionsStart();
    void wallClockShiftMovesDueAndCreationTimes();
    void rowsWrittenOnASetClockStayWhereTheyAre();

private:
    std::unique_ptr<FreshXdgRoot> m_root;
    std::unique_ptr<SQLiteStore> m_store;
};

void TestSQLiteStoreQueue::init()
{
    m_root = std::make_unique<FreshXdgRoot>();
    // Set before the store opens, so warnings raised while opening count too; the pattern matches
    // any message.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    m_store = std::make_unique<SQLiteStore>();
}

void TestSQLiteStoreQueue::cleanup()
{
    // Reverse of init: the store is closed before the root it was opened under is dropped.
    m_store.reset();
    m_root.reset();
}

void TestSQLiteStoreQueue::picksDueTask_data()
{
    using State = QueuedTask::State;
    QTest::addColumn<QueuedTasks>("tasks");
    QTest::addColumn<int>("expected"); // index into tasks, -1 for none

    // Brace rows read { priority, createdAfterSeconds, state, nextAttemptAfterSeconds }; here
    // priority 110 beats 10 although created 5 s later.
    QTest::newRow("higher priority first, even when newer")
            << QueuedTasks{ { 10, 0 }, { 110, 5 } } << 1;
    // All three have priority 40; the one created at base + 0 s sits at index 1.
    QTest::newRow("older first among equal priorities")
            << QueuedTasks{ { 40, 1 }, { 40, 0 }, { 40, 2 } } << 1;
    QTest::newRow("never a task in progress")
            << QueuedTasks{ { 110, 0, State::InProgress }, { 10, 5 } } << 1;
    QTest::newRow("failed task waits for its next attempt")
            << QueuedTasks{ { 110, 0, State::FailedUntil, 1 }, { 10, 5 } } << 1;
    // A next attempt equal to now is due, so the pick compares with <=, not <.
    QTest::newRow("failed task is due at its next attempt")
            << QueuedTasks{ { 110, 0, State::FailedUntil, 0 }, { 10, 5 } } << 0;
    QTest::newRow("failed task is due after its next attempt")
            << QueuedTasks{ { 10, 0 }, { 40, 5, State::FailedUntil, -30 } } << 1;
    // Neither an in-progress task nor one failed until now + 60 s is due.
    QTest::newRow("nothing due") << QueuedTasks{ { 110, 0, State::InProgress },
                                                 { 40, 0, State::FailedUntil, 60 } }
                                 << -1;
    QTest::newRow("empty queue") << QueuedTasks{} << -1;
}

void TestSQLiteStoreQueue::picksDueTask()
{
    QFETCH(QueuedTasks, tasks);
    QFETCH(int, expected);
    const QDateTime now = base.addSecs(60);
    QList<QUuid> ids;
    // All tasks are heartbeats and no start task is queued, so the rule that holds a heartbeat
    // behind its session's start never applies here.
    for (const QueuedTask &queued : tasks) {
        const UploadTask task = SQLiteStoreFixture::task(UploadTaskType::heartbeat, queued.priority,
                                                         base.addSecs(queued.createdAfterSeconds));
        m_store->enqueueUpload(task);
        if (queued.state == QueuedTask::State::InProgress)
            m_store->markUploadInProgress(task.id);
        if (queued.state == QueuedTask::State::FailedUntil)
            m_store->markUploadFailed(task.id, 1, now.addSecs(queued.nextAttemptAfterSeconds));
        ids.append(task.id);
    }

    const std::optional<UploadTask> due = m_store->nextDueUpload(now);

    // Maps the returned id back to its row index so the expectation stays readable; -1 stands for
    // no task.
    QCOMPARE(due ? ids.indexOf(due->id) : -1, expected);
}

void TestSQLiteStoreQueue::queueLookupsAreIndexWalks_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("index");

    // They run on every worker pass; a sort or a scan would grow with the queue.
    const QString pick
            = u"SELECT id, session_id, type, file_path, json_payload, retry_count, created_at, "
              "status, priority FROM upload_queue WHERE domain_key = 'global' AND status IN "
              "('pending', 'failed') AND next_attempt_at <= 1741078800.25 AND NOT (type = "
              "'heartbeat' AND session_id IN (SELECT session_id FROM upload_queue WHERE "
              "domain_key = 'global' AND type = 'startSession' AND status IN ('pending', "
              "'failed', 'inProgress'))) ORDER BY priority DESC, created_at ASC LIMIT 1;"_s;
    // The same pick text is checked twice: the outer query must walk the due index and the
    // subquery for queued starts the start index. Only this literal text is planned, so it covers
    // the store only while the store's query has the same shape.
    QTest::newRow("the due-task pick") << pick << u"idx_upload_queue_due"_s;
    QTest::newRow("the pick's look for queued starts") << pick << u"idx_upload_queue_start_tasks"_s;
    QTest::newRow("whether a segment task is queued")
            << u"SELECT 1 FROM upload_queue WHERE domain_key = 'global' AND type = "
               "'activitySegment' AND status IN ('pending', 'failed', 'inProgress') LIMIT 1;"_s
            << u"idx_upload_queue_segment_tasks"_s;
}

void TestSQLiteStoreQueue::queueLookupsAreIndexWalks()
{
    QFETCH(QString, query);
    QFETCH(QString, index);

    // EXPLAIN QUERY PLAN gives one line per step; they are joined so both checks see the whole
    // plan.
    const QString plan = rows(u"EXPLAIN QUERY PLAN "_s + query).join(u'\n');

    QVERIFY2(plan.contains(u"USING INDEX "_s + index), qPrintable(plan));
    // TEMP B-TREE appears when SQLite sorts for ORDER BY itself; its absence shows the index
    // already yields priority DESC, created_at ASC order.
    QVERIFY2(!plan.contains(u"TEMP B-TREE"_s), qPrintable(plan));
}

void TestSQLiteStoreQueue::roundTripsTaskFields_data()
{
    QTest::addColumn<QDateTime>("createdAt");
    QTest::addColumn<std::optional<QString>>("filePath");
    QTest::addColumn<std::optional<QByteArray>>("payload");

    // Reading back seconds * 1000 with truncation loses a millisecond on dates like these two.
    QTest::newRow("a date that truncation gets wrong, in 2004")
            << QDateTime::fromMSecsSinceEpoch(1079337347472, Qt::UTC) << std::optional<QString>()
            << std::optional(QByteArray(R"({"a":1})"));
    QTest::newRow("a date that truncation gets wrong, in 2039")
            << QDateTime::fromMSecsSinceEpoch(2183226373411, Qt::UTC)
            << std::optional(u"/captures/x.jpg"_s) << std::optional<QByteArray>();
    // An input in Bangkok time must come back as the same instant with a UTC spec.
    QTest::newRow("a time in another zone comes back in UTC")
            << base.toTimeZone(QTimeZone("Asia/Bangkok")) << std::optional(u""_s)
            << std::optional(QByteArray());
    // A present null QString and a present empty QByteArray must both read back present, not
    // absent.
    QTest::newRow("present but empty path and payload")
            << base << std::optional(QString()) << std::optional(QByteArray(""));
}

void TestSQLiteStoreQueue::roundTripsTaskFields()
{
    QFETCH(QDateTime, createdAt);
    QFETCH(std::optional<QString>, filePath);
    QFETCH(std::optional<QByteArray>, payload);
    // Status failed, retry count 3, priority 10; once enqueued it is due at base, as the pick
    // below relies on.
    const UploadTask task(QUuid::createUuid(), QUuid::createUuid(), UploadTaskType::screenshot,
                          filePath, payload, 3, createdAt, UploadTaskStatus::failed, 10);
    m_store->enqueueUpload(task);

    const std::optional<UploadTask> due = m_store->nextDueUpload(base);

    QVERIFY(due);
    // QDateTime equality compares instants only, so the exact millisecond count and the UTC spec
    // are checked on their own, and so is the presence of each optional field.
    QCOMPARE(*due, task);
    QCOMPARE(due->createdAt.toMSecsSinceEpoch(), createdAt.toMSecsSinceEpoch());
    QCOMPARE(due->createdAt.timeSpec(), Qt::UTC);
    QCOMPARE(due->filePath.has_value(), filePath.has_value());
    QCOMPARE(due->jsonPayload.has_value(), payload.has_value());
}

void TestSQLiteStoreQueue::storesTimesAsSecondsWithMilliseconds()
{
    // base minus 127 ms ends in .123, so the stored seconds must keep three decimals.
    UploadTask task = SQLiteStoreFixture::task(UploadTaskType::heartbeat, 100,
                                               base.addMSecs(-127)); // .123
    // A fixed id lets the whole row be compared as one literal.
    task.id = QUuid(u"0b5c7e0e-3f57-4e1a-9d55-3a0c4f0f7a11"_s);
    m_store->enqueueUpload(task);
    m_store->markUploadFailed(task.id, 2, base.addSecs(30));

    // created_at is stored as a REAL; next_attempt_at is base + 30 s = 1741078830.250, and the
    // retry count is the 2 given to markUploadFailed.
    QCOMPARE(rows(u"SELECT id, typeof(created_at), printf('%.3f', created_at), status, "
                  "retry_count, printf('%.3f', next_attempt_at) FROM upload_queue;"_s),
             QStringList{ u"0b5c7e0e-3f57-4e1a-9d55-3a0c4f0f7a11|real|1741078800.123|failed|2|"
                          "1741078830.250"_s });
}

void TestSQLiteStoreQueue::reEnqueueResetsRow()
{
    UploadTask task = SQLiteStoreFixture::task(UploadTaskType::heartbeat, 100, base);
    m_store->enqueueUpload(task);
    // Failed with retry count 4 and a next attempt an hour away: not due at base.
    m_store->markUploadFailed(task.id, 4, base.addSecs(3600));
    QCOMPARE(m_store->nextDueUpload(base), std::nullopt);

    task.retryCount = 1;
    task.createdAt = base.addSecs(5);
    // The same id again: the row is replaced, not duplicated.
    m_store->enqueueUpload(task);

    // The pick now returns the new field values, and the single row is pending with
    // next_attempt_at back at 0.
    QCOMPARE(m_store->nextDueUpload(base), task);
    QCOMPARE(rows(u"SELECT count(*), status, next_attempt_at = 0 FROM upload_queue;"_s),
             QStringList{ u"1|pending|1"_s });
}

void TestSQLiteStoreQueue::requeueResetsInProgressOfEveryDomain()
{
    const UploadTask local = SQLiteStoreFixture::task(UploadTaskType::heartbeat, 100, base);
    const UploadTask foreign = SQLiteStoreFixture::task(UploadTaskType::heartbeat, 100, base);
    m_store->enqueueUpload(local);
    // Failed with a next attempt 10 s before base, then put in progress: requeue must keep both
    // the retry count and that due time.
    m_store->markUploadFailed(local.id, 2, base.addSecs(-10));
    m_store->markUploadInProgress(local.id);
    m_store->enqueueUpload(foreign, u"other.example.com"_s);
    // Nothing is due: the local task is in progress and the foreign one belongs to another domain.
    QCOMPARE(m_store->nextDueUpload(base), std::nullopt);

    m_store->requeueInProgressUploads();

    const std::optional<UploadTask> due = m_store->nextDueUpload(base);
    QVERIFY(due);
    QCOMPARE(due->id, local.id);
    QCOMPARE(due->retryCount, 2);
    // The foreign task can only be marked under its own domain; requeue is then called back under
    // global.
    m_store->setDomainKey(u"other.example.com"_s);
    m_store->markUploadInProgress(foreign.id);
    m_store->setDomainKey(u"global"_s);
    m_store->requeueInProgressUploads();
    // Both rows are pending again: global keeps base - 10 s = 1741078790.250 and the foreign row
    // keeps the 0 it was enqueued with, so requeue reaches across domains without clearing due
    // times.
    QCOMPARE(rows(u"SELECT domain_key, status, printf('%.3f', next_attempt_at) FROM upload_queue "
                  "ORDER BY domain_key;"_s),
             (QStringList{ u"global|pending|1741078790.250"_s,
                           u"other.example.com|pending|0.000"_s }));
}

void TestSQLiteStoreQueue::otherDomainsTasksAreInvisible()
{
    UploadTask task = SQLiteStoreFixture::task(UploadTaskType::screenshot, 10, base);
    task.filePath = u"/captures/global/a.jpg"_s;
    m_store->enqueueUpload(task);

    // Under another domain the pick, the path list and the screenshot check all miss the task, and
    // removeUpload leaves it in place, as the final pick under global shows.
    m_store->setDomainKey(u"acme.example.com"_s);
    QCOMPARE(m_store->nextDueUpload(base), std::nullopt);
    QVERIFY(m_store->pendingUploadFilePaths().isEmpty());
    QVERIFY(!m_store->hasPendingScreenshotUpload(task.sessionId, *task.filePath));
    m_store->removeUpload(task.id);

    m_store->setDomainKey(u"global"_s);
    QCOMPARE(m_store->nextDueUpload(base), task);
}

void TestSQLiteStoreQueue::unknownTypeTextComesBackAsPendingMetadata()
{
    // Written straight into the table with an unknown type, a session id that is no UUID, status
    // failed and no next_attempt_at, so the column default applies; the task is due at base, so
    // that default is no later than base.
    QVERIFY(sqlite(databaseFile(),
                   u"INSERT INTO upload_queue (id, domain_key, session_id, type, created_at, "
                   "status, priority) VALUES ('0b5c7e0e-3f57-4e1a-9d55-3a0c4f0f7a11', 'global', "
                   "'not-a-uuid', 'upload', 1741078800.25, 'failed', 200);"_s));

    const std::optional<UploadTask> due = m_store->nextDueUpload(base);

    QVERIFY(due);
    QCOMPARE(due->id, QUuid(u"0b5c7e0e-3f57-4e1a-9d55-3a0c4f0f7a11"_s));
    QCOMPARE(due->sessionId, QUuid());
    // The unknown type reads as metadata, the bad session id as a null QUuid and failed as
    // pending, while the stored row keeps its text, so reading does not rewrite it.
    QCOMPARE(due->type, UploadTaskType::metadata);
    QCOMPARE(due->status, UploadTaskStatus::pending);
    QCOMPARE(due->priority, 200);
    QCOMPARE(rows(u"SELECT type, status FROM upload_queue;"_s), QStringList{ u"upload|failed"_s });
}

void TestSQLiteStoreQueue::payloadStoredAsTextReadsAsItsBytes()
{
    // Another writer may store the payload as text rather than as bytes: it reads back as the
    // text's UTF-8, with the file path as text and the whole-second time as seconds.
    QVERIFY(sqlite(databaseFile(),
                   u"INSERT INTO upload_queue (id, domain_key, session_id, type, file_path, "
                   "json_payload, created_at, status, priority) VALUES "
                   "('0b5c7e0e-3f57-4e1a-9d55-3a0c4f0f7a11', 'global', "
                   "'76a848a3-b955-4104-ba3f-14af91ffec74', 'heartbeat', '/tmp/caf\u00e9', "
                   "'{\"n\":\"Zo\u00eb\"}', 1741078800, 'pending', 100);"_s));

    // With no finished task given, nothing is removed and the call only picks.
    const std::optional<UploadTask> due = m_store->takeNextDueUpload(base, std::nullopt);

    QVERIFY(due);
    QCOMPARE(due->jsonPayload, std::optional(u"{\"n\":\"Zo\u00eb\"}"_s.toUtf8()));
    QCOMPARE(due->filePath, std::optional(u"/tmp/caf\u00e9"_s));
    // The whole-second integer 1741078800 reads back as 09:00:00 UTC.
    QCOMPARE(due->createdAt, QDateTime(QDate(2025, 3, 4), QTime(9, 0), Qt::UTC));
    QCOMPARE(due->sessionId, QUuid(u"76a848a3-b955-4104-ba3f-14af91ffec74"_s));
}

void TestSQLiteStoreQueue::listsPendingIdsByType()
{
    const QUuid sessionId = QUuid::createUuid();
    QList<UploadTask> tasks;
    // Four tasks of one session; the heartbeat at index 3 is then put in progress, and a fifth
    // heartbeat keeps the session the fixture gave it.
    for (UploadTaskType type : { UploadTaskType::heartbeat, UploadTaskType::startSession,
                                 UploadTaskType::screenshot, UploadTaskType::heartbeat }) {
        UploadTask task = SQLiteStoreFixture::task(type, 100, base);
        task.sessionId = sessionId;
        m_store->enqueueUpload(task);
        tasks.append(task);
    }
    m_store->markUploadInProgress(tasks.at(3).id);
    m_store->enqueueUpload(SQLiteStoreFixture::task(UploadTaskType::heartbeat, 100, base));

    const QList<QUuid> ids = m_store->pendingUploadIds(
            sessionId, { UploadTaskType::heartbeat, UploadTaskType::startSession });

    // In-progress task 3 is still listed, the screenshot is left out by type and the fifth
    // heartbeat by session; the size check catches a duplicate the set would hide.
    QCOMPARE(QSet<QUuid>(ids.cbegin(), ids.cend()),
             (QSet<QUuid>{ tasks.at(0).id, tasks.at(1).id, tasks.at(3).id }));
    QCOMPARE(ids.size(), 3);
    // An empty type list matches nothing rather than every type.
    QVERIFY(m_store->pendingUploadIds(sessionId, {}).isEmpty());
    const QList<QUuid> heartbeats = m_store->pendingHeartbeatUploadIds(sessionId);
    QCOMPARE(QSet<QUuid>(heartbeats.cbegin(), heartbeats.cend()),
             (QSet<QUuid>{ tasks.at(0).id, tasks.at(3).id }));
}

void TestSQLiteStoreQueue::failedScreenshotStillCountsAsQueued()
{
    const QString path = u"/captures/global/a.jpg"_s;
    UploadTask failed = SQLiteStoreFixture::task(UploadTaskType::screenshot, 10, base);
    failed.filePath = path;
    UploadTask twice = SQLiteStoreFixture::task(UploadTaskType::screenshot, 10, base);
    twice.filePath = path;
    UploadTask emptyPath = SQLiteStoreFixture::task(UploadTaskType::screenshot, 10, base);
    emptyPath.filePath = u""_s;
    // failed and twice share a path; emptyPath holds an empty one.
    for (const UploadTask &task : { failed, twice, emptyPath })
        m_store->enqueueUpload(task);
    // Failed with a next attempt ten minutes away, yet still queued for these checks.
    m_store->markUploadFailed(failed.id, 1, base.addSecs(600));

    QVERIFY(m_store->hasPendingScreenshotUpload(failed.sessionId, path));
    QVERIFY(!m_store->hasPendingScreenshotUpload(QUuid::createUuid(), path));
    // The path list collapses the shared path to one entry and leaves out the empty path.
    QCOMPARE(m_store->pendingUploadFilePaths(), QSet<QString>{ path });
    m_store->removeUpload(failed.id);
    // twice still holds the path, yet the check is false: it looks only at the given session, and
    // twice's session is not failed's.
    QVERIFY(!m_store->hasPendingScreenshotUpload(failed.sessionId, path));
}

void TestSQLiteStoreQueue::findsPendingActivitySegmentTask()
{
    QVERIFY(!m_store->hasPendingActivitySegmentUpload());
    const UploadTask task = SQLiteStoreFixture::task(UploadTaskType::activitySegment, 40, base);
    m_store->enqueueUpload(task);
    // A task in progress still counts as pending here.
    m_store->markUploadInProgress(task.id);
    QVERIFY(m_store->hasPendingActivitySegmentUpload());

    // Only a completed status takes it out.
    m_store->setUploadStatus(task.id, UploadTaskStatus::completed);
    QVERIFY(!m_store->hasPendingActivitySegmentUpload());
}

void TestSQLiteStoreQueue::takesNextDueTaskAndRemovesFinishedOne_data()
{
    QTest::addColumn<int>("finished");          // index into the queued tasks, -1 for none
    QTest::addColumn<int>("expected");          // index of the task taken, -1 for none
    QTest::addColumn<QStringList>("rowsAfter"); // "index|status", by priority

    // Three tasks queued with priorities 110, 100 and 40; the first is in progress.
    QTest::newRow("nothing finished")
            << -1 << 1 << QStringList{ u"0|inProgress"_s, u"1|inProgress"_s, u"2|pending"_s };
    // The finished task's row is deleted in the same call that takes index 1.
    QTest::newRow("finished task leaves")
            << 0 << 1 << QStringList{ u"1|inProgress"_s, u"2|pending"_s };
    // Here the test also puts index 1 in progress and fails index 2 until base + 600 s; the
    // finished row goes even though nothing is taken.
    QTest::newRow("finished task leaves when nothing else is due")
            << 0 << -1 << QStringList{ u"1|inProgress"_s, u"2|failed"_s };
}

void TestSQLiteStoreQueue::takesNextDueTaskAndRemovesFinishedOne()
{
    QFETCH(int, finished);
    QFETCH(int, expected);
    QFETCH(QStringList, rowsAfter);
    QList<QUuid> ids;
    for (int priority : { 110, 100, 40 }) {
        const UploadTask task = SQLiteStoreFixture::task(UploadTaskType::heartbeat, priority, base);
        m_store->enqueueUpload(task);
        ids.append(task.id);
    }
    // Index 0 is in progress in every row, so with 110 out of reach the task of priority 100 is
    // the one due.
    m_store->markUploadInProgress(ids.at(0));
    if (expected < 0) {
        m_store->markUploadInProgress(ids.at(1));
        m_store->markUploadFailed(ids.at(2), 1, base.addSecs(600));
    }

    const std::optional<UploadTask> taken = m_store->takeNextDueUpload(
            base, finished >= 0 ? std::optional(ids.at(finished)) : std::nullopt);

    QCOMPARE(taken ? ids.indexOf(taken->id) : -1, expected);
    // The returned task carries the status it had when picked, while its row now reads inProgress,
    // as rowsAfter shows.
    if (taken)
        QCOMPARE(taken->status, UploadTaskStatus::pending); // as it was picked
    QStringList indexedRows;
    for (const QString &row :
         rows(u"SELECT id, status FROM upload_queue ORDER BY priority DESC;"_s)) {
        // Random ids are mapped to their queue index so the rows compare against stable text; an
        // unknown id would show as -1.
        const int index = int(ids.indexOf(QUuid::fromString(row.section(u'|', 0, 0))));
        indexedRows.append(u"%1|%2"_s.arg(index).arg(row.section(u'|', 1)));
    }
    QCOMPARE(indexedRows, rowsAfter);
}

void TestSQLiteStoreQueue::keptStatementsHoldNoSnapshot()
{
    // The pick reads one row of several: a statement left unfinished would keep its read
    // snapshot, and with it the journal, until its next use.
    for (int i = 0; i < 3; ++i)
        m_store->enqueueUpload(SQLiteStoreFixture::task(UploadTaskType::heartbeat, 100, base));
    // Three rows match but the pick reads one, and the segment check finds none.
    QVERIFY(m_store->nextDueUpload(base));
    QVERIFY(!m_store->hasPendingActivitySegmentUpload());

    // Run from outside the store's connection, a TRUNCATE checkpoint can only empty the log if no
    // statement of the store still holds a read snapshot.
    const QStringList checkpoint = rows(u"PRAGMA wal_checkpoint(TRUNCATE);"_s);

    QCOMPARE(checkpoint.value(0).section(u'|', 0, 0), u"0"_s); // not busy
    // A TRUNCATE checkpoint that completes sets the log file back to zero bytes.
    QCOMPARE(QFileInfo(databaseFile() + u"-wal"_s).size(), 0);
}

void TestSQLiteStoreQueue::heartbeatWaitsBehindItsSessionsStart()
{
    const QUuid session = QUuid::createUuid();
    UploadTask start = SQLiteStoreFixture::task(UploadTaskType::startSession, 110, base);
    start.sessionId = session;
    UploadTask heartbeat = SQLiteStoreFixture::task(UploadTaskType::heartbeat, 100, base);
    heartbeat.sessionId = session;
    m_store->enqueueUpload(start);
    m_store->enqueueUpload(heartbeat);
    const QDateTime now = base.addSecs(60);
    // The start backs off: its heartbeat is neither due nor counted as waiting before it.
    m_store->markUploadFailed(start.id, 1, now.addSecs(30));

    // The start waits until now + 30 s and its heartbeat is held behind it, so nothing is due.
    QCOMPARE(m_store->nextDueUpload(now), std::nullopt);
    // The earliest attempt is the start's; the heartbeat's own due time of 0 is not counted while
    // its start is queued.
    QCOMPARE(m_store->nextUploadAttempt(), std::optional(now.addSecs(30)));
    QCOMPARE(m_store->nextDueUpload(now.addSecs(30)).value().id, start.id);
    m_store->removeUpload(start.id);
    // Once the start is gone the heartbeat is due even at now.
    QCOMPARE(m_store->nextDueUpload(now).value().id, heartbeat.id);
}

void TestSQLiteStoreQueue::wallClockShiftMovesDueAndCreationTimes()
{
    const UploadTask waiting = SQLiteStoreFixture::task(UploadTaskType::screenshot, 10, base);
    const UploadTask due = SQLiteStoreFixture::task(UploadTaskType::screenshot, 10, base);
    m_store->enqueueUpload(waiting);
    m_store->enqueueUpload(due);
    m_store->markUploadFailed(waiting.id, 1, base.addSecs(64));
    // Reads the raw next_attempt_at and created_at text of one row.
    const auto times = [](const UploadTask &task) {
        return rows(u"SELECT next_attempt_at, created_at FROM upload_queue WHERE id = '%1';"_s.arg(
                            task.id.toString(QUuid::WithoutBraces)))
                .value(0)
                .split(u'|');
    };
    // Two decimals match sqlite's text for these times, each of which ends in .25.
    const auto seconds = [](const QDateTime &moment) {
        return QString::number(moment.toMSecsSinceEpoch() / 1000.0, 'f', 2);
    };

    // The shift is in milliseconds: -7,200,000 ms is two hours back.
    QVERIFY(m_store->shiftUploadTimes(-2 * 3600 * 1000));

    // Set back two hours: the wait and the age stay what they were; due at once stays so.
    const QDateTime shifted = base.addSecs(-2 * 3600);
    QCOMPARE(times(waiting), (QStringList{ seconds(shifted.addSecs(64)), seconds(shifted) }));
    // sqlite prints the untouched REAL 0 as 0.0.
    QCOMPARE(times(due), (QStringList{ u"0.0"_s, seconds(shifted) }));
    // A due time still beyond the latest allowed is brought to it.
    QVERIFY(m_store->clampUploadAttempts(shifted.addSecs(30)));
    // The earliest attempt is still the due task's 0, epoch 0 in UTC.
    QCOMPARE(m_store->nextUploadAttempt(),
             std::optional(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)));
    QCOMPARE(times(waiting).value(0), seconds(shifted.addSecs(30)));
}

void TestSQLiteStoreQueue::rowsWrittenOnASetClockStayWhereTheyAre()
{
    TestSupport::TestClock clock(base);
    const UploadTask before = SQLiteStoreFixture::task(UploadTaskType::screenshot, 10, base);
    m_store->enqueueUpload(before);
    clock.advanceSeconds(60);
    // The wall clock, by then base + 60 s, jumps back eight days, given in milliseconds.
    clock.jumpWall(-8LL * 86400 * 1000);
    // Written on the new clock before the worker looks again: a Stop's final heartbeat, a capture.
    const QDateTime now = Time::Clock::nowUtc();
    const UploadTask stop = SQLiteStoreFixture::task(UploadTaskType::heartbeat, 100, now);
    // completeSession also writes the stop heartbeat among the queued rows, stamped on the new
    // clock.
    QVERIFY(m_store->completeSession(session(now.addSecs(-600), now), stop));
    const UploadTask capture = SQLiteStoreFixture::task(UploadTaskType::screenshot, 10, now);
    m_store->enqueueUpload(capture);

    // followWallClock applies the jump to rows written before it; its returned figure is expected
    // to be 0 here.
    QCOMPARE(m_store->followWallClock(), 0);

    // The row from before the jump moved with it, once; the rows written after it stay.
    const auto createdAt = [](const UploadTask &task) {
        return rows(u"SELECT created_at FROM upload_queue WHERE id = '%1';"_s.arg(
                            task.id.toString(QUuid::WithoutBraces)))
                .value(0)
                .toDouble();
    };
    // The row moved by exactly -8 days, not also by the 60 s that passed before the jump.
    QCOMPARE(createdAt(before), base.addDays(-8).toMSecsSinceEpoch() / 1000.0);
    // Rows stamped after the jump keep their time; shifting them as well would put them eight days
    // before it.
    QCOMPARE(createdAt(stop), now.toMSecsSinceEpoch() / 1000.0);
    QCOMPARE(createdAt(capture), now.toMSecsSinceEpoch() / 1000.0);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestSQLiteStoreQueue)
#include "tst_sqlitestore_queue.moc"
