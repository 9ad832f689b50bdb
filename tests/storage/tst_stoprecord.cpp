#include "SmallDisk.h"
#include "TestEnvironment.h"

#include "storage/Paths.h"
#include "storage/StopRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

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
    QTest::newRow("reserved while there was room") << true;
    // A session of an earlier version: the record is made at the stop, which the disk refuses.
    QTest::newRow("not reserved") << false;
}

void TestStopRecord::stopIsWrittenIntoTheReservedRoomOfAFullDisk()
{
    QFETCH(bool, reserved);
    TestSupport::SmallDisk disk(Platform::Paths::dataDir(), 1024 * 1024);
    if (!disk.isMounted())
        QSKIP("mounting a small disk needs root");
    const QUuid id = QUuid::createUuid();
    QVERIFY(QDir().mkpath(Platform::Paths::dataDir() + u"/session-stops"_s));
    if (reserved)
        QVERIFY(StopRecord::reserve(id));
    QVERIFY(disk.fill());

    QCOMPARE(StopRecord::write(id, stoppedAt), reserved);
    QCOMPARE(StopRecord::read(id), reserved ? std::optional(stoppedAt) : std::nullopt);
}

int main(int argc, char **argv)
{
    // Before any thread: the small disks are this process's own mounts.
    TestSupport::SmallDisk::enterPrivateMounts();
    return TestSupport::runTest<QCoreApplication, TestStopRecord>(argc, argv);
}

#include "tst_stoprecord.moc"
