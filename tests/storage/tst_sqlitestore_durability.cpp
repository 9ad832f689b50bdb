#include "TestEnvironment.h"

#include "FreshXdgRoot.h"
#include "SQLiteStoreFixture.h"
#include "SyncCalls.h"
#include "storage/SQLiteStore.h"
#include "storage/SQLiteStoreSyncer.h"
#include "storage/StoreTestHooks.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace SQLiteStoreFixture;
using Models::UploadTaskType;
using Storage::SQLiteStore;
using Storage::SQLiteStoreTestHooks;
namespace SyncCalls = TestSupport::SyncCalls;

namespace {

constexpr char kKilledChildRole[] = "--write-then-wait-to-be-killed";
const QDateTime base = QDateTime(QDate(2025, 3, 4), QTime(9, 0, 0, 250), Qt::UTC);

using Write = std::function<void(SQLiteStore &)>;

QStringList rows(const QString &sql)
{
    QStringList result;
    if (!sqlite(databaseFile(), sql, &result))
        result = QStringList{ u"<sqlite3 failed>"_s };
    return result;
}

// One write of each kind the program makes, as the child below makes them too.
void writeOneOfEach(SQLiteStore &store)
{
    store.saveActiveSession(session(base, std::nullopt, u"active"_s));
    store.upsertActivitySegment(u"2025-03-04"_s, 54, 300, 400, 10, 20);
    store.enqueueUpload(task(UploadTaskType::heartbeat, 100, base));
    store.takeNextDueUpload(base, std::nullopt);
    store.completeSession(session(base, base.addSecs(600), u"finished"_s), std::nullopt);
}

// The child: writes with every background sync held, reports how many syncs its own thread
// made meanwhile, and waits to be killed.
int runKilledChild()
{
    SyncCalls::hold();
    SQLiteStore store;
    SyncCalls::clear();
    writeOneOfEach(store);
    std::printf("written, syncs %d\n", int(SyncCalls::callsOnThisThread().size()));
    std::fflush(stdout);
    ::pause();
    return 0;
}

} // namespace

class TestSQLiteStoreDurability : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writesLeaveTheSyncToTheSyncer_data();
    void writesLeaveTheSyncToTheSyncer();
    void killedProcessKeepsEveryCommit();
    void syncerStartsALongLogOver();

private:
    std::unique_ptr<FreshXdgRoot> m_root;
    std::unique_ptr<SQLiteStore> m_store;
};

void TestSQLiteStoreDurability::init()
{
    m_root = std::make_unique<FreshXdgRoot>();
    m_store = std::make_unique<SQLiteStore>();
    // Opening syncs what the schema wrote; the tests start once that is done.
    QVERIFY(SQLiteStoreTestHooks::waitUntilSynced(*m_store));
    SyncCalls::clear();
}

void TestSQLiteStoreDurability::cleanup()
{
    SyncCalls::release();
    m_store.reset();
    m_root.reset();
}

void TestSQLiteStoreDurability::writesLeaveTheSyncToTheSyncer_data()
{
    QTest::addColumn<Write>("write");
    QTest::newRow("an active session")
            << Write([](SQLiteStore &s) { s.saveActiveSession(session(base, std::nullopt)); });
    QTest::newRow("a segment's figures") << Write(
            [](SQLiteStore &s) { s.upsertActivitySegment(u"2025-03-04"_s, 1, 300, 400, 10, 20); });
    QTest::newRow("a queued task") << Write(
            [](SQLiteStore &s) { s.enqueueUpload(task(UploadTaskType::heartbeat, 1, base)); });
    QTest::newRow("the worker's step") << Write([](SQLiteStore &s) {
        s.enqueueUpload(task(UploadTaskType::heartbeat, 1, base));
        s.takeNextDueUpload(base, std::nullopt);
    });
    QTest::newRow("a finished session") << Write([](SQLiteStore &s) {
        s.completeSession(session(base, base.addSecs(60)), std::nullopt);
    });
    QTest::newRow("a write check") << Write([](SQLiteStore &s) { s.checkWritesWork(); });
}

void TestSQLiteStoreDurability::writesLeaveTheSyncToTheSyncer()
{
    QFETCH(Write, write);
    // A disk that never finishes a sync, for every thread but this one.
    SyncCalls::hold();

    write(*m_store);

    // The write is done and nothing on this thread waited for the disk ...
    QCOMPARE(SyncCalls::callsOnThisThread().size(), 0);
    // ... while the syncer's sync of the log is what waits.
    QVERIFY(SyncCalls::waitForCallElsewhere(QRegularExpression(u"/clockwarden\\.sqlite-wal$"_s)));
    SyncCalls::release();
    QVERIFY(SQLiteStoreTestHooks::waitUntilSynced(*m_store));
    QCOMPARE(SQLiteStoreTestHooks::synchronousSetting(*m_store), 1); // NORMAL
}

void TestSQLiteStoreDurability::killedProcessKeepsEveryCommit()
{
    m_store.reset();
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(kKilledChildRole) });
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.waitForReadyRead(100), 30000);
    QCOMPARE(child.readLine().trimmed(), QByteArray("written, syncs 0"));

    child.kill(); // SIGKILL, while every sync of its writes still waits
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // Read as another program would: the committed rows are there.
    QCOMPARE(rows(u"SELECT project_name FROM sessions;"_s), QStringList{ u"active"_s });
    QCOMPARE(rows(u"SELECT project_name FROM session_history;"_s), QStringList{ u"finished"_s });
    QCOMPARE(rows(u"SELECT active_seconds FROM activity_segments;"_s), QStringList{ u"300"_s });
    QCOMPARE(rows(u"SELECT type, status FROM upload_queue;"_s),
             QStringList{ u"heartbeat|inProgress"_s });
}

void TestSQLiteStoreDurability::syncerStartsALongLogOver()
{
    // Enough rows to grow the log past the checkpoint's mark.
    const QByteArray bulk(3000, 'x');
    for (int i = 0; i < Storage::SQLiteStoreSyncer::checkpointPages; ++i) {
        Models::UploadTask queued = task(UploadTaskType::heartbeat, 1, base);
        queued.jsonPayload = bulk;
        m_store->enqueueUpload(queued);
    }
    QVERIFY(SQLiteStoreTestHooks::waitUntilSynced(*m_store));
    // The syncer copied the log into the database file ...
    QVERIFY(!SyncCalls::callsElsewhereFor(QRegularExpression(u"/clockwarden\\.sqlite$"_s))
                     .isEmpty());
    SyncCalls::clear();
    SyncCalls::hold();

    // ... and started it over itself: the first write into the new log syncs its header, and
    // that was not left to this one.
    m_store->enqueueUpload(task(UploadTaskType::heartbeat, 1, base));

    QCOMPARE(SyncCalls::callsOnThisThread().size(), 0);
    QCOMPARE(rows(u"SELECT COUNT(*) FROM upload_queue;"_s),
             QStringList{ QString::number(Storage::SQLiteStoreSyncer::checkpointPages + 1) });
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kKilledChildRole) == 0) {
        QCoreApplication app(argc, argv);
        return runKilledChild();
    }
    return TestSupport::runTest<QCoreApplication, TestSQLiteStoreDurability>(argc, argv);
}

#include "tst_sqlitestore_durability.moc"
