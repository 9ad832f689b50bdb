#include "SmallDisk.h"
#include "SyncCalls.h"
#include "TestEnvironment.h"

#include "storage/Paths.h"
#include "storage/Preferences.h"
#include "storage/StopRecord.h"
#include "storage/StoreTestHooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>

using namespace Qt::StringLiterals;
namespace StopRecord = Storage::StopRecord;

namespace {

const QDateTime stoppedAt = QDateTime::fromString(u"2025-03-01T09:05:30.250Z"_s, Qt::ISODateWithMs);

QString recordPath(const QUuid &sessionId)
{
    return Platform::Paths::dataDir() + u"/session-stops/"_s
           + sessionId.toString(QUuid::WithoutBraces);
}

} // namespace

class TestStopRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reservedRecordHoldsNothingUntilAStopIsWritten();
    void stopIsWrittenIntoTheReservedRoomOfAFullDisk_data();
    void stopIsWrittenIntoTheReservedRoomOfAFullDisk();
    void stopOfAnEarlierVersionIsReadFromThePreferences();
    void lastRunningMomentIsKeptBesideTheStopOnAFullDisk();
    void recordSyncedLaterTakesAStopBeforeItsSync_data();
    void recordSyncedLaterTakesAStopBeforeItsSync();
};

void TestStopRecord::reservedRecordHoldsNothingUntilAStopIsWritten()
{
    const QUuid id = QUuid::createUuid();
    QCOMPARE(StopRecord::read(id), std::nullopt);
    QVERIFY(StopRecord::reserve(id));
    QCOMPARE(StopRecord::read(id), std::nullopt);
    const qint64 reservedSize = QFileInfo(recordPath(id)).size();

    QVERIFY(StopRecord::write(id, stoppedAt));
    QCOMPARE(StopRecord::read(id), stoppedAt);
    // Written in place: the file keeps the size it was given.
    QCOMPARE(QFileInfo(recordPath(id)).size(), reservedSize);
    // A second reservation keeps what is written.
    QVERIFY(StopRecord::reserve(id));
    QCOMPARE(StopRecord::read(id), stoppedAt);

    StopRecord::release(id);
    QVERIFY(!QFileInfo::exists(recordPath(id)));
    QCOMPARE(StopRecord::read(id), std::nullopt);
}

void TestStopRecord::stopIsWrittenIntoTheReservedRoomOfAFullDisk_data()
{
    QTest::addColumn<bool>("reserved");
    QTest::addColumn<bool>("settingsOnTheDisk");
    QTest::addColumn<bool>("kept");
    QTest::newRow("reserved while there was room") << true << true << true;
    // A session of an earlier version: the record is made at the stop, which the disk refuses;
    // the preferences take the stop where they have room.
    QTest::newRow("not reserved, settings on another disk") << false << false << true;
    QTest::newRow("not reserved, settings on the full disk") << false << true << false;
}

void TestStopRecord::stopIsWrittenIntoTheReservedRoomOfAFullDisk()
{
    QFETCH(bool, reserved);
    QFETCH(bool, settingsOnTheDisk);
    QFETCH(bool, kept);
    // Last, once the disk is gone: the preferences of the machine's disk again.
    const auto reopenPreferences = qScopeGuard([] { Storage::PreferencesTestHooks::reopen(); });
    TestSupport::SmallDisk disk(Platform::Paths::dataDir(), 1024 * 1024);
    if (!disk.isMounted())
        QSKIP("mounting a small disk needs root");
    if (settingsOnTheDisk) {
        QVERIFY(disk.share(Platform::Paths::configDir()));
        Storage::PreferencesTestHooks::reopen();
    }
    const QUuid id = QUuid::createUuid();
    QVERIFY(QDir().mkpath(Platform::Paths::dataDir() + u"/session-stops"_s));
    if (reserved)
        QVERIFY(StopRecord::reserve(id));
    QVERIFY(disk.fill());

    QCOMPARE(StopRecord::write(id, stoppedAt), reserved);
    // What the next run reads.
    Storage::PreferencesTestHooks::reopen();
    QCOMPARE(StopRecord::read(id), kept ? std::optional(stoppedAt) : std::nullopt);

    disk.makeRoom();
    StopRecord::release(id);
    Storage::PreferencesTestHooks::reopen();
    QCOMPARE(StopRecord::read(id), std::nullopt);
}

void TestStopRecord::stopOfAnEarlierVersionIsReadFromThePreferences()
{
    const QUuid id = QUuid::createUuid();
    Storage::setStopRequest(id, stoppedAt);
    QCOMPARE(StopRecord::read(id), stoppedAt);
    // A record, once there is one, is what counts.
    QVERIFY(StopRecord::write(id, stoppedAt.addSecs(5)));
    QCOMPARE(StopRecord::read(id), stoppedAt.addSecs(5));

    StopRecord::release(id);
    QCOMPARE(StopRecord::read(id), std::nullopt);
    QCOMPARE(Storage::stopRequest(id), std::nullopt);
}

void TestStopRecord::lastRunningMomentIsKeptBesideTheStopOnAFullDisk()
{
    TestSupport::SmallDisk disk(Platform::Paths::dataDir(), 1024 * 1024);
    if (!disk.isMounted())
        QSKIP("mounting a small disk needs root");
    const QUuid id = QUuid::createUuid();
    QVERIFY(StopRecord::reserve(id));
    const qint64 reservedSize = QFileInfo(recordPath(id)).size();
    QVERIFY(disk.fill());

    // A program that ends while the session runs keeps its last moment: that is no stop.
    QCOMPARE(StopRecord::lastRunning(id), std::nullopt);
    QVERIFY(StopRecord::writeLastRunning(id, stoppedAt.addSecs(-30)));
    QCOMPARE(StopRecord::lastRunning(id), stoppedAt.addSecs(-30));
    QCOMPARE(StopRecord::read(id), std::nullopt);
    // A stop beside it changes neither, and neither grows the record.
    QVERIFY(StopRecord::write(id, stoppedAt));
    QCOMPARE(StopRecord::read(id), stoppedAt);
    QCOMPARE(StopRecord::lastRunning(id), stoppedAt.addSecs(-30));
    QVERIFY(StopRecord::writeLastRunning(id, stoppedAt.addSecs(10)));
    QCOMPARE(StopRecord::read(id), stoppedAt);
    QCOMPARE(StopRecord::lastRunning(id), stoppedAt.addSecs(10));
    QCOMPARE(QFileInfo(recordPath(id)).size(), reservedSize);

    disk.makeRoom();
    StopRecord::release(id);
    QCOMPARE(StopRecord::lastRunning(id), std::nullopt);
}

enum class Then { Stop, StopOnAFullDisk, Release };

void TestStopRecord::recordSyncedLaterTakesAStopBeforeItsSync_data()
{
    QTest::addColumn<Then>("then");
    QTest::newRow("a stop") << Then::Stop;
    QTest::newRow("a stop on a disk that ran full") << Then::StopOnAFullDisk;
    QTest::newRow("the record's removal") << Then::Release;
}

// The record's sync waits on another thread, as on a disk slow to flush, until the test lets it
// go: the caller has not waited for it, the record already has its room, and what comes before
// the sync is through holds after it.
void TestStopRecord::recordSyncedLaterTakesAStopBeforeItsSync()
{
    QFETCH(Then, then);
    namespace SyncCalls = TestSupport::SyncCalls;
    TestSupport::SmallDisk disk(Platform::Paths::dataDir(), 1024 * 1024);
    if (!disk.isMounted())
        QSKIP("mounting a small disk needs root");
    const auto releaseSyncs = qScopeGuard([] { SyncCalls::release(); });
    SyncCalls::clear();
    SyncCalls::hold();
    const QUuid id = QUuid::createUuid();

    QVERIFY(StopRecord::reserveSyncingLater(id));
    QCOMPARE(SyncCalls::callsOnThisThread().size(), 0);
    QCOMPARE(QFileInfo(recordPath(id)).size(), 4096);
    if (then == Then::StopOnAFullDisk)
        QVERIFY(disk.fill());
    QVERIFY(SyncCalls::waitForCallElsewhere(
            QRegularExpression(QRegularExpression::escape(recordPath(id)) + u'$')));

    if (then == Then::Release) {
        StopRecord::release(id);
    } else {
        // The stop's own sync, on this thread, goes through.
        QVERIFY(StopRecord::write(id, stoppedAt));
        QCOMPARE(StopRecord::read(id), stoppedAt);
        QCOMPARE(Storage::stopRequest(id), std::nullopt);
    }
    SyncCalls::release();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));

    if (then == Then::Release) {
        QVERIFY(!QFileInfo::exists(recordPath(id)));
        return;
    }
    QCOMPARE(StopRecord::read(id), stoppedAt);
    QCOMPARE(QFileInfo(recordPath(id)).size(), 4096);
    disk.makeRoom();
    StopRecord::release(id);
}

int main(int argc, char **argv)
{
    // Before any thread: the small disks are this process's own mounts.
    TestSupport::SmallDisk::enterPrivateMounts();
    return TestSupport::runTest<QCoreApplication, TestStopRecord>(argc, argv);
}

#include "tst_stoprecord.moc"
