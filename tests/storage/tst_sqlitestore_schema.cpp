/*
 * Tests how the SQLite-backed store builds, upgrades and guards its schema, and how it behaves
 * across domain keys, connections and threads. Each test runs under a fresh XDG root. It builds a
 * SQLiteStore (file-backed by default, in memory when passed true), often lets it go out of scope
 * so the file is closed, and then reads the file directly through the fixture's sqlite() helper.
 * That helper runs SQL on a file path and can collect the result rows, with columns joined by '|'.
 * init makes any Qt warning a test failure, so a test that expects a warning must register it with
 * ignoreMessage before building the store.
 */
#include "MessageCapture.h"
#include "TestEnvironment.h"

#include "FreshXdgRoot.h"
#include "SQLiteStoreFixture.h"
#include "storage/SQLiteStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using namespace SQLiteStoreFixture;
using Storage::SQLiteStore;

namespace {

// The shared "now" for every test. Its 250 ms part makes every round trip through REAL seconds
// keep milliseconds, or the equality checks on loaded sessions and tasks fail.
const QDateTime base = QDateTime(QDate(2025, 3, 4), QTime(9, 0, 0, 250), Qt::UTC);

QStringList storeConnections()
{
    // Matches only names made of the store's prefix and a trailing run of digits.
    // numbersConnectionsPerStore reads that trailing number.
    return QSqlDatabase::connectionNames().filter(QRegularExpression(u"^tembrix_sqlite_\\d+$"_s));
}

QString hex(const QByteArray &bytes)
{
    // Hex text is what the X'...' blob literals in the legacy SQL need.
    return QString::fromLatin1(bytes.toHex());
}

// A file as an earlier version left it: no domain_key on the three older tables, no
// next_attempt_at on the queue, no indexes; one row in every table.
QString legacySchemaAndRows(const Models::Session &active, const Models::Session &finished,
                            const Models::UploadTask &task)
{
    // Encodes a session as compact JSON in hex, so the store can decode the legacy blob back into
    // a session equal to the one given.
    const auto payload = [](const Models::Session &session) {
        return hex(QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact));
    };
    // The chained arg calls fill the placeholders in order. The four strings fill %1 to %4, and
    // each later call takes the lowest number still open: %5, %6, then %7 and %8, then %9. Times
    // become seconds with three decimals, so a 250 ms part is written as .250 and survives the
    // trip.
    return uR"(
CREATE TABLE sessions (id TEXT PRIMARY KEY, device_id TEXT NOT NULL, project_id TEXT NOT NULL,
    project_name TEXT NOT NULL, payload BLOB NOT NULL, updated_at REAL NOT NULL);
CREATE TABLE session_history (id TEXT PRIMARY KEY, device_id TEXT NOT NULL,
    project_id TEXT NOT NULL, project_name TEXT NOT NULL, payload BLOB NOT NULL,
    started_at REAL NOT NULL, stopped_at REAL NOT NULL);
CREATE TABLE upload_queue (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, type TEXT NOT NULL,
    file_path TEXT, json_payload BLOB, retry_count INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL, status TEXT NOT NULL, priority INTEGER NOT NULL);
CREATE TABLE activity_segments (domain_key TEXT NOT NULL, segment_date TEXT NOT NULL,
    segment_number INTEGER NOT NULL, active_seconds INTEGER NOT NULL DEFAULT 0,
    non_idle_seconds INTEGER NOT NULL DEFAULT 0, mouse_movements INTEGER NOT NULL DEFAULT 0,
    keyboard_movements INTEGER NOT NULL DEFAULT 0, uploaded_at REAL,
    PRIMARY KEY (domain_key, segment_date, segment_number));
INSERT INTO sessions VALUES ('%1', 'DEVICE-1', 'p1', 'Project', X'%2', 1741078800.0);
INSERT INTO session_history VALUES ('%3', 'DEVICE-1', 'p1', 'Project', X'%4', %5, %6);
INSERT INTO upload_queue VALUES ('%7', '%8', 'startSession', NULL, X'7B7D', 0, %9, 'pending', 110);
INSERT INTO activity_segments VALUES ('global', '2025-03-04', 54, 120, 300, 15, 40, NULL);
)"_s.arg(active.id.toString(QUuid::WithoutBraces), payload(active),
         finished.id.toString(QUuid::WithoutBraces), payload(finished))
            .arg(double(finished.intervals.first().startedAt.toMSecsSinceEpoch()) / 1000.0, 0, 'f',
                 3)
            .arg(double(finished.intervals.first().stoppedAt->toMSecsSinceEpoch()) / 1000.0, 0, 'f',
                 3)
            .arg(task.id.toString(QUuid::WithoutBraces),
                 task.sessionId.toString(QUuid::WithoutBraces))
            .arg(double(task.createdAt.toMSecsSinceEpoch()) / 1000.0, 0, 'f', 3);
}

// The store as release 1.4.3 left it: the dump of a file that release's own store wrote
// (fixtures/write-1.4.3-store.cpp says how), with its schema and a row of every kind.
QString lastReleaseDump()
{
    // QFINDTESTDATA locates the fixture next to the test sources. An unreadable file yields an
    // empty string, which each caller rejects before using the dump.
    QFile file(QFINDTESTDATA("fixtures/clockwarden-1.4.3.sql"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What that release runs on every open: its CREATE statements, each IF NOT EXISTS (it adds its
// columns only where they are missing, which they never are after it).
QString lastReleaseSchemaSteps(const QString &dump)
{
    // This relies on each CREATE statement in the dump sitting on a single line. INSERTs and every
    // other line are dropped, so only the schema remains. For example, "CREATE TABLE t (...);"
    // becomes "CREATE TABLE IF NOT EXISTS t (...);".
    QStringList steps;
    for (const QString &line : dump.split(u'\n')) {
        for (const QString &create : { u"CREATE TABLE "_s, u"CREATE INDEX "_s }) {
            if (line.startsWith(create))
                steps.append(create + u"IF NOT EXISTS "_s + line.mid(create.size()));
        }
    }
    // Joined with newlines, so one sqlite() call runs every step in dump order.
    return steps.join(u'\n');
}

// Every column of every table as declared: table|column|type|not null|default|key.
const QString columnDeclarations
        = u"SELECT m.name, p.name, p.type, p.\"notnull\", coalesce(p.dflt_value, 'NULL'), p.pk "
          "FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' "
          "ORDER BY m.name, p.cid;"_s;
// Leaves out SQLite's own objects, such as the autoindexes behind primary keys, so the comparisons
// see only declared tables, indexes, views and triggers. Each row is type|name|sql.
const QString schemaObjects
        = u"SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name;"_s;

// Kept in name order to match the ORDER BY name queries. For example, "session_history" sorts
// before "sessions" because '_' sorts before 's'.
const QStringList expectedIndexes{
    u"idx_activity_segments_pending"_s, u"idx_session_history_domain"_s,
    u"idx_sessions_domain"_s,           u"idx_upload_queue_due"_s,
    u"idx_upload_queue_lookup"_s,       u"idx_upload_queue_segment_tasks"_s,
    u"idx_upload_queue_start_tasks"_s,
};

} // namespace

class TestSQLiteStoreSchema : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void createsTablesAndIndexesOnFreshFile();
    void createsEachObjectAsDeclared_data();
    void createsEachObjectAsDeclared();
    void reopeningChangesNothing();
    void migratesLegacyFileThenIndexesIt();
    void readsTheLastReleasesFile();
    void leavesAFileTheLastReleaseReadsAndWrites();
    void failedSchemaStepWarnsAndTheRestRuns();
    void unopenableFileLeavesStoreInert();
    void inMemoryStoreWritesNoFile();
    void destructorRemovesConnectionQuietly();
    void numbersConnectionsPerStore();
    void emptyDomainKeyMeansGlobal();
    void domainKeyPartitionsRowsWithoutMovingThem();
    void clearAllEmptiesEveryDomain();
    void servesWorkerThreadAndPoolTogether();
    void openedOnAHelperThreadBelongsToTheMainThread();
    void instanceIsOneFileStore();

private:
    // Replaced in every init, so databaseFile() and dataDir() always point into a root that no
    // earlier test has written to.
    std::unique_ptr<FreshXdgRoot> m_root;
};

void TestSQLiteStoreSchema::init()
{
    // Must exist before any store is built, so the store's file lands under this root.
    m_root = std::make_unique<FreshXdgRoot>();
    // Every step below must run without a single Qt warning unless a test expects one.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
}

void TestSQLiteStoreSchema::cleanup()
{
    // Runs after each test's stores are gone, because each store is scoped inside its test.
    m_root.reset();
}

void TestSQLiteStoreSchema::createsTablesAndIndexesOnFreshFile()
{
    {
        // Destroyed at once, so its connection is closed before sqlite() opens the file.
        SQLiteStore store;
    }

    QStringList tables;
    QVERIFY(sqlite(databaseFile(),
                   u"SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"_s,
                   &tables));
    QCOMPARE(tables, (QStringList{ u"activity_segments"_s, u"session_history"_s, u"sessions"_s,
                                   u"upload_queue"_s }));
    QStringList indexes;
    QVERIFY(sqlite(databaseFile(),
                   u"SELECT name FROM sqlite_master WHERE type = 'index' "
                   "AND name LIKE 'idx_%' ORDER BY name;"_s,
                   &indexes));
    QCOMPARE(indexes, expectedIndexes);
    QStringList journal;
    QVERIFY(sqlite(databaseFile(), u"PRAGMA journal_mode;"_s, &journal));
    // The journal mode is stored in the file itself, so a separate connection reads "wal" after
    // the store has closed.
    QCOMPARE(journal, QStringList{ u"wal"_s });
}

// Each row pairs an object's name with the exact SQL the store must leave in sqlite_master.
void TestSQLiteStoreSchema::createsEachObjectAsDeclared_data()
{
    // SQLite keeps each CREATE statement as it was given, less its IF NOT EXISTS.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sql");

    QTest::newRow("the active sessions")
            << u"sessions"_s
            << u"CREATE TABLE sessions (id TEXT PRIMARY KEY, domain_key TEXT NOT NULL DEFAULT "
               "'global', device_id TEXT NOT NULL, project_id TEXT NOT NULL, project_name TEXT "
               "NOT NULL, payload BLOB NOT NULL, updated_at REAL NOT NULL)"_s;
    QTest::newRow("the finished sessions")
            << u"session_history"_s
            << u"CREATE TABLE session_history (id TEXT PRIMARY KEY, domain_key TEXT NOT NULL "
               "DEFAULT 'global', device_id TEXT NOT NULL, project_id TEXT NOT NULL, "
               "project_name TEXT NOT NULL, payload BLOB NOT NULL, started_at REAL NOT NULL, "
               "stopped_at REAL NOT NULL)"_s;
    QTest::newRow("the upload queue")
            << u"upload_queue"_s
            << u"CREATE TABLE upload_queue (id TEXT PRIMARY KEY, domain_key TEXT NOT NULL "
               "DEFAULT 'global', session_id TEXT NOT NULL, type TEXT NOT NULL, file_path TEXT, "
               "json_payload BLOB, retry_count INTEGER NOT NULL DEFAULT 0, created_at REAL NOT "
               "NULL, status TEXT NOT NULL, priority INTEGER NOT NULL, next_attempt_at REAL NOT "
               "NULL DEFAULT 0)"_s;
    // activity_segments already had domain_key in the legacy layout, and it is part of the key, so
    // here the column has no default.
    QTest::newRow("the activity segments, with no default domain")
            << u"activity_segments"_s
            << u"CREATE TABLE activity_segments (domain_key TEXT NOT NULL, segment_date TEXT NOT "
               "NULL, segment_number INTEGER NOT NULL, active_seconds INTEGER NOT NULL DEFAULT 0, "
               "non_idle_seconds INTEGER NOT NULL DEFAULT 0, mouse_movements INTEGER NOT NULL "
               "DEFAULT 0, keyboard_movements INTEGER NOT NULL DEFAULT 0, uploaded_at REAL, "
               "PRIMARY KEY (domain_key, segment_date, segment_number))"_s;
    QTest::newRow("the queue lookup index")
            << u"idx_upload_queue_lookup"_s
            << u"CREATE INDEX idx_upload_queue_lookup ON upload_queue(domain_key, status, "
               "next_attempt_at)"_s;
    QTest::newRow("the pending segments index")
            << u"idx_activity_segments_pending"_s
            << u"CREATE INDEX idx_activity_segments_pending ON activity_segments(domain_key, "
               "uploaded_at, segment_date, segment_number)"_s;
    QTest::newRow("the active sessions index")
            << u"idx_sessions_domain"_s
            << u"CREATE INDEX idx_sessions_domain ON sessions(domain_key, updated_at)"_s;
    QTest::newRow("the history index")
            << u"idx_session_history_domain"_s
            << u"CREATE INDEX idx_session_history_domain ON session_history(domain_key, "
               "started_at)"_s;
    QTest::newRow("the due-task index")
            << u"idx_upload_queue_due"_s
            << u"CREATE INDEX idx_upload_queue_due ON upload_queue(domain_key, priority DESC, "
               "created_at, status, next_attempt_at)"_s;
    QTest::newRow("the segment-task index")
            << u"idx_upload_queue_segment_tasks"_s
            << u"CREATE INDEX idx_upload_queue_segment_tasks ON upload_queue(domain_key, status) "
               "WHERE type = 'activitySegment'"_s;
    QTest::newRow("the start-task index")
            << u"idx_upload_queue_start_tasks"_s
            << u"CREATE INDEX idx_upload_queue_start_tasks ON upload_queue(domain_key, status, "
               "session_id) WHERE type = 'startSession'"_s;
}

void TestSQLiteStoreSchema::createsEachObjectAsDeclared()
{
    QFETCH(QString, name);
    QFETCH(QString, sql);
    {
        SQLiteStore store;
    }

    QStringList stored;
    // Newlines become spaces so a multi-line CREATE matches the one-line expected string. Any
    // other difference in spacing still fails the comparison.
    QVERIFY(sqlite(
            databaseFile(),
            u"SELECT replace(sql, char(10), ' ') FROM sqlite_master WHERE name = '%1';"_s.arg(name),
            &stored));
    QCOMPARE(stored, QStringList{ sql });
}

void TestSQLiteStoreSchema::reopeningChangesNothing()
{
    // Unlike schemaObjects, this includes SQLite's internal objects, so a change to an autoindex
    // also shows up.
    const QString dump = u"SELECT type, name, sql FROM sqlite_master ORDER BY name;"_s;
    QStringList first;
    QStringList second;
    {
        SQLiteStore store;
    }
    QVERIFY(sqlite(databaseFile(), dump, &first));
    {
        SQLiteStore store;
    }
    QVERIFY(sqlite(databaseFile(), dump, &second));

    // A second open must leave every stored statement unchanged. Adding a column again or
    // recreating an index with different text would show up here.
    QCOMPARE(second, first);
}

void TestSQLiteStoreSchema::migratesLegacyFileThenIndexesIt()
{
    // The active session has no stop time. The finished one runs from two hours to one hour before
    // base.
    const Models::Session active = session(base, std::nullopt);
    const Models::Session finished = session(base.addSecs(-7200), base.addSecs(-3600));
    const Models::UploadTask task
            = SQLiteStoreFixture::task(Models::UploadTaskType::startSession, 110, base);
    // The legacy file is written before any store opens it, so the store's first open must migrate
    // it.
    QVERIFY(sqlite(databaseFile(), legacySchemaAndRows(active, finished, task)));

    {
        SQLiteStore store;
        // Legacy rows are visible only because the migration gives them the default domain
        // "global", the same as the store's default key.
        QCOMPARE(store.loadActiveSession(), active);
        QCOMPARE(store.sessionSummaries(base.addDays(-1), base.addDays(1)).size(), 1);
        // Found only if the added next_attempt_at column is 0, which is earlier than base.
        const std::optional<Models::UploadTask> due = store.nextDueUpload(base);
        QVERIFY(due);
        QCOMPARE(due->id, task.id);
        QVERIFY(store.activitySegment(u"2025-03-04"_s, 54));
    }

    QStringList rows;
    QVERIFY(sqlite(databaseFile(),
                   u"SELECT domain_key FROM sessions; SELECT domain_key FROM session_history; "
                   "SELECT domain_key, next_attempt_at = 0 FROM upload_queue;"_s,
                   &rows));
    // Rows from the three statements arrive in order. "global|1" means domain_key is global and
    // next_attempt_at = 0 is true.
    QCOMPARE(rows, (QStringList{ u"global"_s, u"global"_s, u"global|1"_s }));
    QVERIFY(sqlite(databaseFile(),
                   u"SELECT name FROM sqlite_master WHERE type = 'index' "
                   "AND name LIKE 'idx_%' ORDER BY name;"_s,
                   &rows));
    QCOMPARE(rows, expectedIndexes);
}

void TestSQLiteStoreSchema::readsTheLastReleasesFile()
{
    const QString dump = lastReleaseDump();
    QVERIFY(!dump.isEmpty());
    QVERIFY(sqlite(databaseFile(), dump));
    // The start time the test expects of the dump's running session, with the same 250 ms part as
    // base.
    const QDateTime start(QDate(2026, 12, 11), QTime(9, 0, 0, 250), Qt::UTC);

    SQLiteStore store;
    // The dump's rows carry this domain key. Under the default "global" key, the reads below would
    // find nothing.
    store.setDomainKey(u"acme.example.com"_s);

    const std::optional<Models::Session> running = store.loadActiveSession();
    QVERIFY(running);
    QCOMPARE(running->id, QUuid(u"6f1c2a4e-0b0e-4c57-9d7a-2f4d8e1b3c01"_s));
    QCOMPARE(running->intervals.size(), 1);
    QCOMPARE(running->intervals.first().startedAt, start);
    QVERIFY(!running->intervals.first().stoppedAt);
    const auto summaries = store.sessionSummaries(start.addDays(-1), start.addDays(1));
    QCOMPARE(summaries.size(), 1);
    QCOMPARE(summaries.first().projectName, u"Support"_s);
    // The finished session in the window lasts one hour, so its summary is 3600 seconds.
    QCOMPARE(summaries.first().durationSeconds, 3600.0);
    // Its start first; its heartbeat, failed once, waits behind that start.
    const std::optional<Models::UploadTask> due = store.nextDueUpload(start.addSecs(3600));
    QVERIFY(due);
    QCOMPARE(due->type, Models::UploadTaskType::startSession);
    QCOMPARE(store.pendingUploadFilePaths(), QSet<QString>{ u"/captures/6f1c2a4e_0.jpg"_s });
    QVERIFY(store.hasPendingActivitySegmentUpload());
    // Segment 54 exists (checked below) but is not listed, so only segment 55 counts as pending
    // here.
    const auto pending = store.pendingActivitySegments(u"2026-12-11"_s, 56);
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending.first().segmentNumber, 55);
    QCOMPARE(pending.first().activeSeconds, 420);
    QVERIFY(store.activitySegment(u"2026-12-11"_s, 54));
}

void TestSQLiteStoreSchema::leavesAFileTheLastReleaseReadsAndWrites()
{
    const QString dump = lastReleaseDump();
    QVERIFY(!dump.isEmpty());
    // A second file built only from the previous release's CREATE steps, which is the schema that
    // release makes on an empty file.
    const QString lastRelease = QFileInfo(databaseFile()).path() + u"/last-release.sqlite"_s;
    QVERIFY(QDir().mkpath(QFileInfo(databaseFile()).path()));
    QVERIFY(sqlite(lastRelease, lastReleaseSchemaSteps(dump)));
    // The main file holds the full dump, schema and rows, which this version then upgrades on
    // open.
    QVERIFY(sqlite(databaseFile(), dump));
    {
        SQLiteStore store;
        store.setDomainKey(u"acme.example.com"_s);
        // A write through the upgraded store, so the file is compared after this version has both
        // opened it and written to it.
        store.enqueueUpload(
                SQLiteStoreFixture::task(Models::UploadTaskType::startSession, 110, base));
    }
    QStringList declared;
    QStringList upgraded;
    // Each row is table|column|type|notnull|default|pk, so a column counts as "there" only if
    // every attribute matches exactly.
    QVERIFY(sqlite(lastRelease, columnDeclarations, &declared));
    QVERIFY(sqlite(databaseFile(), columnDeclarations, &upgraded));

    // Every column the last release reads is there as it declared it ...
    for (const QString &column : declared)
        QVERIFY2(upgraded.contains(column), qPrintable(column));
    // ... and a column it does not know would be filled by SQLite when it writes a row.
    for (const QString &column : upgraded) {
        // A new column passes only if it is nullable (field 3 is "0") or has a default (field 4 is
        // not "NULL"). Then an INSERT that names only the old columns still succeeds. For example,
        // next_attempt_at REAL NOT NULL DEFAULT 0 passes through its default.
        QVERIFY2(declared.contains(column) || column.section(u'|', 3, 3) == u"0"_s
                         || column.section(u'|', 4, 4) != u"NULL"_s,
                 qPrintable(column));
    }
    // What this version adds beyond that are indexes and tables, which its statements never name:
    // no trigger that its writes would set off.
    QStringList before;
    QStringList objects;
    QVERIFY(sqlite(lastRelease, schemaObjects, &before));
    QVERIFY(sqlite(databaseFile(), schemaObjects, &objects));
    // Any object the upgrade adds must be an index or a table. A new view or trigger fails here.
    for (const QString &object : objects) {
        QVERIFY2(before.contains(object) || object.startsWith(u"index|"_s)
                         || object.startsWith(u"table|"_s),
                 qPrintable(object));
    }
    // Its steps at every open run on this file and change nothing; its write of a task lands,
    // and this version picks the task up.
    QStringList after;
    // Runs the old release's IF NOT EXISTS steps, then an insert that lists that release's
    // columns, then schemaObjects. The schema must come out unchanged and the insert must not be
    // rejected.
    QVERIFY(sqlite(databaseFile(),
                   lastReleaseSchemaSteps(dump)
                           + u"INSERT OR REPLACE INTO upload_queue (id, domain_key, session_id, "
                             "type, file_path, json_payload, retry_count, created_at, status, "
                             "priority, next_attempt_at) VALUES ('6f1c2a4e-0b0e-4c57-9d7a-"
                             "2f4d8e1b3c31', 'acme.example.com', '', 'metadata', NULL, X'7B7D', "
                             "0, 1700000000.0, 'pending', 120, 0);"_s
                           + schemaObjects,
                   &after));
    // Identical objects prove the old steps were no-ops on the upgraded file.
    QCOMPARE(after, objects);
    SQLiteStore store;
    store.setDomainKey(u"acme.example.com"_s);
    // Two years after base, the inserted task's creation time has long passed. It must come out
    // first for its domain, read by the current store.
    QCOMPARE(store.nextDueUpload(base.addYears(2))->id,
             QUuid(u"6f1c2a4e-0b0e-4c57-9d7a-2f4d8e1b3c31"_s));
}

void TestSQLiteStoreSchema::failedSchemaStepWarnsAndTheRestRuns()
{
    // Another program left a view where the active sessions belong: it can gain no column and no
    // index. Each failure is warned; a file this version cannot write to is then replaced by a
    // new one, which gets every table and index.
    QVERIFY(sqlite(databaseFile(), u"CREATE VIEW sessions AS SELECT 'x' AS id;"_s));
    // Registered before the store is built, because init turns any unexpected warning into a
    // failure.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"^SQLite error: \".*add a column to a view.*\"$"_s));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"^SQLite error: \".*may not be indexed.*\"$"_s));

    SQLiteStore store;
    const Models::UploadTask task
            = SQLiteStoreFixture::task(Models::UploadTaskType::heartbeat, 100, base);
    store.enqueueUpload(task);

    // The store still reads and writes after the failed steps.
    QCOMPARE(store.nextDueUpload(base), task);
    QStringList indexes;
    QVERIFY(sqlite(databaseFile(),
                   u"SELECT name FROM sqlite_master WHERE type = 'index' "
                   "AND name LIKE 'idx_%' ORDER BY name;"_s,
                   &indexes));
    // All seven indexes exist on the file the store ends with.
    QCOMPARE(indexes, expectedIndexes);
}

void TestSQLiteStoreSchema::unopenableFileLeavesStoreInert()
{
    // A plain file where the data folder belongs: nothing can be made below it, not even by root.
    QVERIFY(QDir().mkpath(QFileInfo(m_root->dataDir()).path()));
    // An empty regular file now sits at the data folder's path.
    QVERIFY(QFile(m_root->dataDir()).open(QIODevice::WriteOnly));
    // The only warning allowed. Each call below must stay silent, or failOnWarning fails the test.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(u"^SQLiteStore: failed to open DB: \".+\"$"_s));

    // Every write on a store that failed to open must return without touching anything and without
    // warning.
    SQLiteStore store;
    const Models::UploadTask task
            = SQLiteStoreFixture::task(Models::UploadTaskType::screenshot, 10, base);
    store.saveActiveSession(session(base, std::nullopt));
    store.appendSessionHistory(session(base, base.addSecs(60)));
    store.enqueueUpload(task);
    store.upsertActivitySegment(u"2025-03-04"_s, 1, 1, 1, 1, 1);
    store.markUploadFailed(task.id, 1, base);
    store.markUploadInProgress(task.id);
    store.requeueInProgressUploads();
    store.removeUpload(task.id);
    store.markActivitySegmentUploaded(u"2025-03-04"_s, 1);
    store.removeActiveSession();
    store.clearAll();

    // Every read falls back to empty, nullopt or zero, including a zero pair of totals and zero
    // purged rows.
    QCOMPARE(store.loadActiveSession(), std::nullopt);
    QVERIFY(store.sessionSummaries(base.addDays(-1), base.addDays(1)).isEmpty());
    QCOMPARE(store.nextDueUpload(base.addDays(1)), std::nullopt);
    QVERIFY(!store.hasPendingActivitySegmentUpload());
    QVERIFY(!store.hasPendingScreenshotUpload(task.sessionId, u"/captures/a.jpg"_s));
    QVERIFY(store.pendingUploadFilePaths().isEmpty());
    QVERIFY(store.pendingUploadIds(task.sessionId, { task.type }).isEmpty());
    QCOMPARE(store.activitySegment(u"2025-03-04"_s, 1), std::nullopt);
    QVERIFY(store.pendingActivitySegments(u"2025-03-05"_s, 0).isEmpty());
    QCOMPARE(store.latestSegmentActivityPercent(), std::nullopt);
    QCOMPARE(store.activityTotals(base.addDays(-1), base.addDays(1)), std::make_pair(0.0, 0.0));
    QCOMPARE(store.purgeStaleRows(u"2025-04-01"_s), 0);
}

void TestSQLiteStoreSchema::inMemoryStoreWritesNoFile()
{
    // true selects an in-memory database.
    SQLiteStore store(true);
    const Models::UploadTask task
            = SQLiteStoreFixture::task(Models::UploadTaskType::heartbeat, 100, base);
    store.enqueueUpload(task);

    QCOMPARE(store.nextDueUpload(base), task);
    // Not even the data folder is created, let alone the file.
    QVERIFY(!QFileInfo::exists(m_root->dataDir()));
}

void TestSQLiteStoreSchema::destructorRemovesConnectionQuietly()
{
    // No store connection is left over from earlier tests.
    QVERIFY(storeConnections().isEmpty());
    {
        SQLiteStore store;
        store.enqueueUpload(SQLiteStoreFixture::task(Models::UploadTaskType::heartbeat, 100, base));
        // A store holds exactly one named connection while it lives.
        QCOMPARE(storeConnections().size(), 1);
    }
    // Destruction removes the connection. Qt warns if a connection is removed while still in use,
    // and failOnWarning would catch that.
    QVERIFY(storeConnections().isEmpty());
}

void TestSQLiteStoreSchema::numbersConnectionsPerStore()
{
    // In-memory stores, so the numbering is checked without touching the file.
    SQLiteStore first(true);
    const QStringList before = storeConnections();
    SQLiteStore second(true);
    // Removing the first store's name leaves only the second's.
    QStringList after = storeConnections();
    for (const QString &name : before)
        after.removeOne(name);

    QCOMPARE(before.size(), 1);
    QCOMPARE(after.size(), 1);
    // The number is the text after the last underscore, so a first name ending in _3 requires the
    // second to end in _4.
    const auto number = [](const QString &name) { return name.section(u'_', -1).toInt(); };
    QCOMPARE(number(after.first()), number(before.first()) + 1);
}

void TestSQLiteStoreSchema::emptyDomainKeyMeansGlobal()
{
    // Before any setDomainKey call, the key reads as "global".
    SQLiteStore store(true);
    QCOMPARE(store.domainKey(), u"global"_s);
    store.setDomainKey(u"acme.example.com"_s);
    QCOMPARE(store.domainKey(), u"acme.example.com"_s);
    // An empty key falls back to "global", the same as the default.
    store.setDomainKey(QString());
    QCOMPARE(store.domainKey(), u"global"_s);
}

// Rows are written under "global". Switching the key hides them, and switching back finds the same
// rows, so changing the key only changes which rows queries see.
void TestSQLiteStoreSchema::domainKeyPartitionsRowsWithoutMovingThem()
{
    SQLiteStore store;
    const Models::Session global = session(base, std::nullopt);
    store.saveActiveSession(global);
    store.upsertActivitySegment(u"2025-03-04"_s, 54, 120, 300, 15, 40);

    store.setDomainKey(u"acme.example.com"_s);
    QCOMPARE(store.loadActiveSession(), std::nullopt);
    QCOMPARE(store.activitySegment(u"2025-03-04"_s, 54), std::nullopt);

    store.setDomainKey(u"global"_s);
    QCOMPARE(store.loadActiveSession(), global);
    QVERIFY(store.activitySegment(u"2025-03-04"_s, 54));
}

void TestSQLiteStoreSchema::clearAllEmptiesEveryDomain()
{
    SQLiteStore store;
    // Saved under "global" before the key changes, so clearAll must also reach rows outside the
    // current domain.
    store.saveActiveSession(session(base, std::nullopt));
    store.setDomainKey(u"acme.example.com"_s);
    store.appendSessionHistory(session(base, base.addSecs(60)));
    store.enqueueUpload(SQLiteStoreFixture::task(Models::UploadTaskType::heartbeat, 100, base));
    store.upsertActivitySegment(u"2025-03-04"_s, 54, 120, 300, 15, 40);

    store.clearAll();

    QStringList counts;
    // Counted straight from the file, so no domain filter can hide rows the store left behind.
    QVERIFY(sqlite(databaseFile(),
                   u"SELECT (SELECT count(*) FROM sessions) + (SELECT count(*) FROM "
                   "session_history) + (SELECT count(*) FROM upload_queue) + "
                   "(SELECT count(*) FROM activity_segments);"_s,
                   &counts));
    QCOMPARE(counts, QStringList{ u"0"_s });
}

void TestSQLiteStoreSchema::servesWorkerThreadAndPoolTogether()
{
    // The handle is a member used directly: QSqlDatabase::database() from these threads would
    // hand back an invalid connection and warn.
    SQLiteStore store;
    // Each of the three threads does 150 rounds.
    constexpr int perThread = 150;

    // The worker enqueues a task, then claims whatever is due. Because it is the only thread
    // enqueuing, each claim can take the task it just added.
    std::unique_ptr<QThread> worker(QThread::create([&store] {
        for (int i = 0; i < perThread; ++i) {
            Models::UploadTask task
                    = SQLiteStoreFixture::task(Models::UploadTaskType::screenshot, 10, base);
            // Distinct paths, so the set of pending file paths grows by one per task.
            task.filePath = u"/captures/%1.jpg"_s.arg(i);
            store.enqueueUpload(task);
            if (const std::optional<Models::UploadTask> due = store.nextDueUpload(base))
                store.markUploadInProgress(due->id);
        }
    }));
    QSemaphore poolDone;
    // The pool thread writes history and segments while the worker uses the queue and the main
    // thread reads.
    QThreadPool::globalInstance()->start([&store, &poolDone] {
        for (int i = 0; i < perThread; ++i) {
            store.appendSessionHistory(session(base.addSecs(i), base.addSecs(i + 1)));
            // i % 144 wraps rounds 144 to 149 onto segments 0 to 5, so those rounds update
            // existing rows instead of inserting new ones.
            store.upsertActivitySegment(u"2025-03-04"_s, i % 144, i, i, i, i);
        }
        poolDone.release();
    });
    worker->start();
    // The main thread's reads overlap both writers.
    for (int i = 0; i < perThread; ++i)
        store.sessionSummaries(base, base.addDays(1));
    QVERIFY(worker->wait(120000));
    QVERIFY(poolDone.tryAcquire(1, 120000));

    // In-progress tasks still count as pending paths, so all 150 appear even though each was
    // claimed.
    QCOMPARE(store.pendingUploadFilePaths().size(), perThread);
    // Each history session starts a second after the previous one, so there are 150 distinct
    // summaries.
    QCOMPARE(store.sessionSummaries(base, base.addDays(1)).size(), perThread);
    // Every enqueued task was claimed, so none is due.
    QCOMPARE(store.nextDueUpload(base), std::nullopt);
}

void TestSQLiteStoreSchema::openedOnAHelperThreadBelongsToTheMainThread()
{
    // As start-up opens the process's store, beside the GUI thread's own steps.
    MessageCapture capture;
    // The store is created on a thread that ends before the store is used.
    std::unique_ptr<SQLiteStore> store;
    std::thread opener([&store] { store = std::make_unique<SQLiteStore>(); });
    opener.join();

    store->upsertActivitySegment(u"2025-03-04"_s, 7, 1, 2, 3, 4);
    // The arguments after the segment number are active, non-idle, mouse and keyboard, so mouse
    // movements read back as 3.
    QCOMPARE(store->activitySegment(u"2025-03-04"_s, 7)->mouseMovements, 3);
    // Qt's lookup by name answers only on the thread the connection belongs to.
    QVERIFY(QSqlDatabase::database(storeConnections().constFirst(), false).isValid());
    // Destroyed on the main thread, and it must log no warning doing so.
    store.reset();
    QCOMPARE(capture.messages(QtWarningMsg), QStringList());
}

void TestSQLiteStoreSchema::instanceIsOneFileStore()
{
    // Repeated calls return the same pointer.
    SQLiteStore *store = SQLiteStore::instance();
    QCOMPARE(SQLiteStore::instance(), store);
    // The shared instance is file-backed and creates the database file under the fresh root.
    QVERIFY(QFileInfo(databaseFile()).isFile());
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestSQLiteStoreSchema)
#include "tst_sqlitestore_schema.moc"
