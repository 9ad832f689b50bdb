#include "FileSizeLimit.h"
#include "LogTail.h"
#include "SelfProcess.h"
#include "SessionManagerFixture.h"
#include "SmallDisk.h"
#include "SyncCalls.h"
#include "TestEnvironment.h"

#include "networking/ApiEndpoint.h"
#include "services/tracking/PermissionService.h"
#include "services/tracking/ScreenCaptureService.h"
#include "storage/Paths.h"
#include "storage/Preferences.h"
#include "storage/StopRecord.h"
#include "storage/StoreTestHooks.h"
#include "time/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using Core::SessionManager;
using Kind = TestSupport::RecordingUploads::Kind;

namespace {

const QDateTime t0
        = QDateTime::fromString(QStringLiteral("2025-03-01T09:00:00.000Z"), Qt::ISODateWithMs);

// Room for the database of a short session and a few screenshots, and no more.
constexpr qint64 smallDiskBytes = 2 * 1024 * 1024;

constexpr char stopChildRole[] = "--stop-on-a-full-home";
// What the child does once the home is full: stops, or the program quits (SIGTERM's orderly end)
// while the session runs or after a pause.
constexpr char stopMode[] = "stop";
constexpr char quitMode[] = "quit";
constexpr char pauseThenQuitMode[] = "pause-quit";

void grantPermissions(SessionManagerFixture &fixture)
{
    auto &permissions = Services::PermissionService::instance();
    permissions.setScreenCapturer(fixture.platform.capturer.get());
    permissions.setInputMonitor(fixture.platform.input.get());
}

// The data folder (database and screenshots) on a small disk of its own; the preferences, with
// the heartbeat markers, and the log stay on the machine's disk, as in a home folder whose data
// lives on another file system.
std::unique_ptr<TestSupport::SmallDisk> smallDataDisk()
{
    return std::make_unique<TestSupport::SmallDisk>(Platform::Paths::dataDir(), smallDiskBytes);
}

// Unpaused seconds, one tick each, as the engine's timer gives them.
void track(SessionManagerFixture &fixture, int seconds)
{
    for (int i = 0; i < seconds; ++i)
        fixture.tick();
}

QList<Storage::SQLiteStore::SessionSummaryRow> history(SessionManagerFixture &fixture)
{
    return fixture.store->sessionSummaries(t0.addDays(-1), t0.addDays(1));
}

void captureNow(SessionManagerFixture &fixture)
{
    auto *capture = fixture.engine().findChild<Services::ScreenCaptureService *>();
    QVERIFY(capture);
    // The files are written off the GUI thread and announced once all are.
    QSignalSpy finished(capture, &Services::ScreenCaptureService::captureFinished);
    capture->captureNow();
    QTRY_COMPARE(finished.size(), 1);
}

} // namespace

// The engine over a real store file whose disk runs full (a file size limit, which binds root
// too): nothing may look tracked that is not kept. The log is on the same full disk, so what it
// says is checked in the store's own tests.
class TestSessionManagerStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startRefusesWhenNothingCanBeSaved();
    void failedWriteWhileTrackingWarnsUntilWritesWork();
    void stopOnAFullDiskIsSavedAsClickedOnceThereIsRoom_data();
    void stopOnAFullDiskIsSavedAsClickedOnceThereIsRoom();
    void stopOnAFullHomeIsCompletedAtTheClickAfterACrash_data();
    void stopOnAFullHomeIsCompletedAtTheClickAfterACrash();
    void stopRightAfterStartNeedsNoSyncOfTheStart_data();
    void stopRightAfterStartNeedsNoSyncOfTheStart();
    void quitOnAFullHomeKeepsTheTimeUpToTheQuit_data();
    void quitOnAFullHomeKeepsTheTimeUpToTheQuit();
    void refusalAndAlertGoOnceAWriteWorks_data();
    void refusalAndAlertGoOnceAWriteWorks();
    void screenshotOnAFullDiskIsReportedAndTheHeartbeatStillGoes_data();
    void screenshotOnAFullDiskIsReportedAndTheHeartbeatStillGoes();
};

void TestSessionManagerStorage::startRefusesWhenNothingCanBeSaved()
{
    SessionManagerFixture fixture(t0);
    grantPermissions(fixture);
    const QString folder = fixture.store->folder();
    {
        const TestSupport::FileSizeLimit full(1);
        QVERIFY(full.isActive());
        QSignalSpy spy(&fixture.engine(), &SessionManager::stateChanged);
        fixture.engine().startTrackingWithoutProject();
        QVERIFY(!fixture.engine().isTracking());
        QCOMPARE(spy.count(), 1);
        const QString message = fixture.engine().statusMessage();
        QVERIFY2(message.startsWith(QStringLiteral("Tracking can't start: your work can't be saved "
                                                   "in the folder %1 (")
                                            .arg(folder)),
                 qPrintable(message));
        QVERIFY(fixture.uploads.calls.isEmpty());
        QVERIFY(fixture.engine().storageWarning().contains(folder));
    }

    // With space again the next start works and the warning is gone.
    fixture.engine().startTrackingWithoutProject();
    QVERIFY(fixture.engine().isTracking());
    QCOMPARE(fixture.engine().storageWarning(), QString());
    QCOMPARE(fixture.uploads.callsOf(Kind::SessionStart).size(), 1);
}

void TestSessionManagerStorage::failedWriteWhileTrackingWarnsUntilWritesWork()
{
    SessionManagerFixture fixture(t0);
    grantPermissions(fixture);
    fixture.engine().startTrackingWithoutProject();
    QVERIFY(fixture.engine().isTracking());
    const QUuid id = fixture.engine().activeSession()->id;
    fixture.advance(60);
    {
        const TestSupport::FileSizeLimit full(1);
        QSignalSpy spy(&fixture.engine(), &SessionManager::stateChanged);
        fixture.engine().pause();
        QVERIFY(spy.count() >= 1);
        const QString warning = fixture.engine().storageWarning();
        QVERIFY2(warning.contains(fixture.store->folder()), qPrintable(warning));
        // It stays while nothing can be written.
        fixture.tick();
        QCOMPARE(fixture.engine().storageWarning(), warning);
    }
    // What was stored before the disk ran full is still there.
    const std::optional<Models::Session> stored = fixture.store->loadActiveSession();
    QVERIFY(stored);
    QCOMPARE(stored->id, id);

    fixture.engine().resumeTracking();
    QCOMPARE(fixture.engine().storageWarning(), QString());
    QCOMPARE(fixture.store->loadActiveSession()->intervals.size(), 2);
}

enum class Restart { None, WhileFull, WithRoom };

void TestSessionManagerStorage::stopOnAFullDiskIsSavedAsClickedOnceThereIsRoom_data()
{
    QTest::addColumn<bool>("pauseFirst");
    QTest::addColumn<Restart>("restart");
    QTest::newRow("stop") << false << Restart::None;
    QTest::newRow("pause, then stop") << true << Restart::None;
    QTest::newRow("stop, then the program ends while the disk is full")
            << false << Restart::WhileFull;
    QTest::newRow("stop, then the program ends and starts with room") << false << Restart::WithRoom;
}

void TestSessionManagerStorage::stopOnAFullDiskIsSavedAsClickedOnceThereIsRoom()
{
    QFETCH(bool, pauseFirst);
    QFETCH(Restart, restart);
    const auto disk = smallDataDisk();
    if (!disk->isMounted())
        QSKIP("mounting a small disk needs root");
    SessionManagerFixture fixture(t0, SessionManagerFixture::Endpoint::Stored);
    grantPermissions(fixture);
    fixture.engine().startTrackingWithoutProject();
    const QUuid id = fixture.engine().activeSession()->id;
    track(fixture, 300);
    const QDateTime end = Time::Clock::nowUtc();

    QVERIFY(disk->fill());
    if (pauseFirst) {
        fixture.engine().pause();
        fixture.tick(30);
    }
    fixture.engine().stopTracking(QStringLiteral("Session ended"));

    QVERIFY(!fixture.engine().isTracking());
    const QString warning = fixture.engine().storageWarning();
    QVERIFY2(warning.startsWith(QStringLiteral("Your stop at ")), qPrintable(warning));
    QVERIFY2(warning.contains(fixture.store->folder()), qPrintable(warning));
    // Nothing stored is given up: the row keeps its open interval, and the marker says where the
    // session ended.
    const QList<Models::Session> stored = fixture.store->loadActiveSessions();
    QCOMPARE(stored.size(), 1);
    QVERIFY(!stored.constFirst().intervals.constLast().stoppedAt);
    QCOMPARE(Storage::lastHeartbeat(id), end);
    QCOMPARE(history(fixture).size(), 0);
    QCOMPARE(fixture.store->pendingHeartbeatUploadIds(id).size(), 0);

    if (restart == Restart::WithRoom)
        disk->makeRoom();
    if (restart != Restart::None) {
        fixture.restartEngine();
        // The user stopped it: it is not offered again.
        QCOMPARE(fixture.engine().interruptedSession(), std::nullopt);
    }
    disk->makeRoom();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.engine().storageWarning(), QString(), 15000);

    // Written as it ended when the user clicked.
    QCOMPARE(history(fixture).size(), 1);
    QCOMPARE(history(fixture).constFirst().durationSeconds, 300.0);
    QCOMPARE(fixture.store->loadActiveSessions().size(), 0);
    QCOMPARE(Storage::lastHeartbeat(id), std::nullopt);
    QCOMPARE(Storage::stopRequest(id), std::nullopt);
    const std::optional<Models::UploadTask> stop = fixture.store->nextDueUpload(end.addDays(1));
    QVERIFY(stop);
    QCOMPARE(stop->sessionId, id);
    const QJsonObject body = QJsonDocument::fromJson(stop->jsonPayload.value()).object();
    QCOMPARE(body.value(u"status").toString(), QStringLiteral("completed"));
    QCOMPARE(body.value(u"total_seconds").toInt(), 300);
    const QJsonArray intervals = body.value(u"intervals").toArray();
    QCOMPARE(intervals.size(), 1);
    QCOMPARE(QDateTime::fromString(intervals.at(0).toObject().value(u"stopped_at").toString(),
                                   Qt::ISODate),
             end);
}

void TestSessionManagerStorage::stopOnAFullHomeIsCompletedAtTheClickAfterACrash_data()
{
    QTest::addColumn<bool>("roomAtRestart");
    QTest::newRow("restarted while the home is still full") << false;
    QTest::newRow("restarted once there is room") << true;
}

void TestSessionManagerStorage::stopOnAFullHomeIsCompletedAtTheClickAfterACrash()
{
    QFETCH(bool, roomAtRestart);
    // Last, once the disk is gone: the preferences of the machine's disk again.
    const auto reopenPreferences = qScopeGuard([] { Storage::PreferencesTestHooks::reopen(); });
    const auto disk = smallDataDisk();
    if (!disk->isMounted())
        QSKIP("mounting a small disk needs root");
    // Settings and data on one disk, as in most homes.
    QVERIFY(disk->share(Platform::Paths::configDir()));
    Storage::PreferencesTestHooks::reopen();
    SessionManagerFixture fixture(t0, SessionManagerFixture::Endpoint::Stored);

    // The run that tracks, fills the disk and stops, then ends as SIGTERM or a crash ends it.
    const TestSupport::SelfProcessResult run
            = TestSupport::runSelf({ QLatin1String(stopChildRole) });
    QVERIFY2(run.finished && run.exitCode == 0, run.standardError.constData());
    const QUuid id = QUuid::fromString(QString::fromLatin1(run.standardOutput.trimmed()));
    QVERIFY(!id.isNull());

    // What the next run finds: the preferences had no room for the stop, and the heartbeat
    // marker, written every 60 tracked seconds, is half a minute short of it.
    Storage::PreferencesTestHooks::reopen();
    QCOMPARE(Storage::stopRequest(id), std::nullopt);
    QCOMPARE(Storage::lastHeartbeat(id), t0.addSecs(300));
    if (roomAtRestart)
        disk->makeRoom();
    fixture.restartEngine();

    // The user stopped it: it is not offered again, and it ends at the click.
    QCOMPARE(fixture.engine().interruptedSession(), std::nullopt);
    disk->makeRoom();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.engine().storageWarning(), QString(), 15000);
    QCOMPARE(history(fixture).size(), 1);
    QCOMPARE(history(fixture).constFirst().durationSeconds, 330.0);
    QCOMPARE(fixture.store->loadActiveSessions().size(), 0);
    const std::optional<Models::UploadTask> stop = fixture.store->nextDueUpload(t0.addDays(1));
    QVERIFY(stop);
    QCOMPARE(stop->sessionId, id);
    QCOMPARE(QJsonDocument::fromJson(stop->jsonPayload.value())
                     .object()
                     .value(u"total_seconds")
                     .toInt(),
             330);
    QCOMPARE(Storage::StopRecord::read(id), std::nullopt);
}

void TestSessionManagerStorage::stopRightAfterStartNeedsNoSyncOfTheStart_data()
{
    QTest::addColumn<bool>("diskFull");
    QTest::newRow("disk with room") << false;
    QTest::newRow("disk full since the start") << true;
}

// A disk slow to flush: every sync of the program's other threads waits until the test lets it
// go. Start makes none on the GUI thread, and a Stop that comes before the stop record's sync is
// through needs none of the start's: on a full disk its moment goes into the record's room, and
// a later run completes the session there.
void TestSessionManagerStorage::stopRightAfterStartNeedsNoSyncOfTheStart()
{
    QFETCH(bool, diskFull);
    namespace SyncCalls = TestSupport::SyncCalls;
    const auto disk = smallDataDisk();
    if (!disk->isMounted())
        QSKIP("mounting a small disk needs root");
    SessionManagerFixture fixture(t0, SessionManagerFixture::Endpoint::Stored);
    grantPermissions(fixture);
    // Before the fixture goes: the store's syncer is joined then.
    const auto releaseSyncs = qScopeGuard([] { SyncCalls::release(); });
    SyncCalls::clear();
    SyncCalls::hold();

    fixture.engine().startTrackingWithoutProject();
    QVERIFY(fixture.engine().isTracking());
    const QUuid id = fixture.engine().activeSession()->id;
    const QString record = Platform::Paths::dataDir() + QStringLiteral("/session-stops/")
                           + id.toString(QUuid::WithoutBraces);
    QCOMPARE(SyncCalls::callsOnThisThread().size(), 0);
    // The record has its room before its sync is through, which now waits on another thread.
    QCOMPARE(QFileInfo(record).size(), 4096);
    if (diskFull)
        QVERIFY(disk->fill());
    QVERIFY(SyncCalls::waitForCallElsewhere(
            QRegularExpression(QRegularExpression::escape(record) + u'$')));

    track(fixture, 5);
    const QDateTime end = Time::Clock::nowUtc();
    fixture.engine().stopTracking(QStringLiteral("Session ended"));
    QVERIFY(!fixture.engine().isTracking());
    if (diskFull) {
        QVERIFY(fixture.engine().storageWarning().startsWith(QStringLiteral("Your stop at ")));
        // In the record, not in the preferences, where it would go without one.
        QCOMPARE(Storage::StopRecord::read(id), end);
        QCOMPARE(Storage::stopRequest(id), std::nullopt);
    } else {
        QCOMPARE(history(fixture).size(), 1);
        QVERIFY(!QFileInfo::exists(record));
    }

    // The start's syncs go through; the program ends without a word and starts again.
    SyncCalls::release();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    fixture.restartEngine();
    QCOMPARE(fixture.engine().interruptedSession(), std::nullopt);
    disk->makeRoom();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.engine().storageWarning(), QString(), 15000);
    QCOMPARE(history(fixture).size(), 1);
    QCOMPARE(history(fixture).constFirst().durationSeconds, 5.0);
    QCOMPARE(fixture.store->loadActiveSessions().size(), 0);
    QVERIFY(!QFileInfo::exists(record));
}

void TestSessionManagerStorage::quitOnAFullHomeKeepsTheTimeUpToTheQuit_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("quit while running") << QString::fromLatin1(quitMode);
    QTest::newRow("pause, then quit") << QString::fromLatin1(pauseThenQuitMode);
}

// The program ends in order (SIGTERM, a logout) while a session is open on a full home: neither
// the store nor the preferences can take the interval's end. The next run offers the session, as
// after any quit, with its time up to the quit (or the pause), not up to the last heartbeat
// marker half a minute earlier.
void TestSessionManagerStorage::quitOnAFullHomeKeepsTheTimeUpToTheQuit()
{
    QFETCH(QString, mode);
    const auto reopenPreferences = qScopeGuard([] { Storage::PreferencesTestHooks::reopen(); });
    const auto disk = smallDataDisk();
    if (!disk->isMounted())
        QSKIP("mounting a small disk needs root");
    QVERIFY(disk->share(Platform::Paths::configDir()));
    Storage::PreferencesTestHooks::reopen();
    SessionManagerFixture fixture(t0, SessionManagerFixture::Endpoint::Stored);

    const TestSupport::SelfProcessResult run
            = TestSupport::runSelf({ QLatin1String(stopChildRole), mode });
    QVERIFY2(run.finished && run.exitCode == 0, run.standardError.constData());
    const QUuid id = QUuid::fromString(QString::fromLatin1(run.standardOutput.trimmed()));
    QVERIFY(!id.isNull());
    Storage::PreferencesTestHooks::reopen();
    // The last refresh before the disk ran full; or the quit's (or the pause's) own, when the
    // marker file, which has its room already, took it before the child ended.
    const std::optional<QDateTime> marker = Storage::lastHeartbeat(id);
    QVERIFY(marker == t0.addSecs(300) || marker == t0.addSecs(330));
    disk->makeRoom();
    fixture.restartEngine();

    const std::optional<Models::Session> offered = fixture.engine().interruptedSession();
    QVERIFY(offered && offered->id == id);
    fixture.advance(600);
    fixture.engine().resumeInterruptedSession();
    const std::optional<Models::Session> resumed = fixture.engine().activeSession();
    QVERIFY(resumed);
    QCOMPARE(resumed->intervals.size(), 2);
    QCOMPARE(resumed->intervals.constFirst().stoppedAt, std::optional(t0.addSecs(330)));
}

void TestSessionManagerStorage::refusalAndAlertGoOnceAWriteWorks_data()
{
    QTest::addColumn<bool>("anotherWrite");
    // The engine's own check is off then: only the other write can clear the fault.
    QTest::newRow("a write from another thread gets through") << true;
    QTest::newRow("nothing else writes") << false;
}

void TestSessionManagerStorage::refusalAndAlertGoOnceAWriteWorks()
{
    QFETCH(bool, anotherWrite);
    const auto disk = smallDataDisk();
    if (!disk->isMounted())
        QSKIP("mounting a small disk needs root");
    SessionManagerFixture fixture(t0);
    grantPermissions(fixture);
    QVERIFY(disk->fill());
    fixture.engine().startTrackingWithoutProject();
    QVERIFY(!fixture.engine().isTracking());
    QVERIFY(fixture.engine().statusMessage().startsWith(QStringLiteral("Tracking can't start")));
    QVERIFY(!fixture.engine().storageWarning().isEmpty());

    disk->makeRoom();
    if (anotherWrite) {
        fixture.engine().findChild<QTimer *>(QStringLiteral("storageRetryTimer"))->stop();
        QThread *worker = QThread::create([&fixture] {
            fixture.store->upsertActivitySegment(QStringLiteral("2025-03-01"), 54, 1, 1, 1, 1);
        });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
    }
    QTRY_COMPARE_WITH_TIMEOUT(fixture.engine().statusMessage(), QString(), 15000);
    QCOMPARE(fixture.engine().storageWarning(), QString());
}

void TestSessionManagerStorage::screenshotOnAFullDiskIsReportedAndTheHeartbeatStillGoes_data()
{
    QTest::addColumn<qint64>("leftFree");
    QTest::newRow("no room at all") << qint64(0);
    // The write takes what fits and stops short without a reason of its own.
    QTest::newRow("room for part of the picture") << qint64(8192);
}

void TestSessionManagerStorage::screenshotOnAFullDiskIsReportedAndTheHeartbeatStillGoes()
{
    QFETCH(qint64, leftFree);
    const auto disk = smallDataDisk();
    if (!disk->isMounted())
        QSKIP("mounting a small disk needs root");
    SessionManagerFixture fixture(t0);
    grantPermissions(fixture);
    // Noise: its JPEG is many times the room left.
    QImage screen(640, 400, QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x)
            screen.setPixel(x, y,
                            qRgb((x * 7919 + y * 104729) % 251, (x * y) % 241, (x ^ y) % 239));
    }
    fixture.platform.capturer->images = { screen };
    fixture.engine().startTrackingWithoutProject();
    fixture.tick(60);
    const QString folder = Platform::Paths::capturesDirFor(Networking::ApiEndpoint::domainKey());
    QVERIFY(disk->fill(leftFree));
    const LogTail log;

    captureNow(fixture);

    QTRY_COMPARE(fixture.uploads.callsOf(Kind::Heartbeat).size(), 1);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).join(u","), QString());
    const QString warning = fixture.engine().storageWarning();
    QVERIFY2(warning.contains(QStringLiteral("Screenshots can't be saved in the folder %1 (No "
                                             "space left on device)")
                                      .arg(folder)),
             qPrintable(warning));
    const QStringList lines = log.lines();
    const auto said = [&lines](const QString &text) {
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&text](const QString &line) { return line.contains(text); });
    };
    QVERIFY2(said(QStringLiteral("[ERROR] [capture] Screenshot %1/").arg(folder))
                     && said(QStringLiteral(".jpg could not be saved: No space left on device")),
             qPrintable(lines.join(u'\n')));
    // Only our own words: not the image library's warning in their place.
    QVERIFY2(!said(QStringLiteral("Bogus message code")), qPrintable(lines.join(u'\n')));

    disk->makeRoom();
    captureNow(fixture);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
    QVERIFY(!fixture.engine().storageWarning().contains(QStringLiteral("Screenshots")));
}

// The first run of stopOnAFullHomeIsCompletedAtTheClickAfterACrash and
// quitOnAFullHomeKeepsTheTimeUpToTheQuit, on the disk its parent mounted: tracks 330 s, fills the
// disk, then stops (and ends without a word, as a crash or SIGTERM ends the program), or quits
// in order, while running or after a pause. Prints the session's id.
int runStopChild(const char *mode)
{
    SessionManagerFixture fixture(t0, SessionManagerFixture::Endpoint::Stored);
    grantPermissions(fixture);
    fixture.engine().startTrackingWithoutProject();
    if (!fixture.engine().isTracking())
        return 3;
    const QUuid id = fixture.engine().activeSession()->id;
    track(fixture, 330);
    // The half minute tracked since the last heartbeat marker, in which its file was written.
    Storage::Preferences::instance().sync();
    if (!TestSupport::SmallDisk::fillFolder(Platform::Paths::dataDir()))
        return 4;
    if (std::strcmp(mode, stopMode) == 0) {
        fixture.engine().stopTracking(QStringLiteral("Session ended"));
        if (!fixture.engine().storageWarning().startsWith(QStringLiteral("Your stop at ")))
            return 5;
    } else {
        if (std::strcmp(mode, pauseThenQuitMode) == 0) {
            fixture.engine().pause();
            fixture.advance(20);
        }
        fixture.engine().shutdown();
    }
    std::printf("%s\n", qPrintable(id.toString(QUuid::WithoutBraces)));
    std::fflush(stdout);
    std::_Exit(0);
}

int main(int argc, char **argv)
{
    // Before any thread: the small disks are this process's own mounts.
    TestSupport::SmallDisk::enterPrivateMounts();
    if (argc > 1 && std::strcmp(argv[1], stopChildRole) == 0) {
        QCoreApplication app(argc, argv);
        return runStopChild(argc > 2 ? argv[2] : stopMode);
    }
    return TestSupport::runTest<QCoreApplication, TestSessionManagerStorage>(argc, argv);
}

#include "tst_sessionmanager_storage.moc"
