#include "FakePlatformIntegration.h"
#include "TestEnvironment.h"
#include "UploadFixture.h"

#include "core/AppStateManager.h"
#include "core/LiveHeartbeats.h"
#include "core/SessionManager.h"
#include "networking/APIClientTestHooks.h"
#include "networking/ApiEndpoint.h"
#include "services/server/UploadService.h"
#include "services/server/UploadServiceTestHooks.h"
#include "services/tracking/PermissionService.h"
#include "services/tracking/ScreenCaptureService.h"
#include "services/tracking/SegmentClockService.h"
#include "services/tracking/TrackingPulse.h"
#include "storage/Preferences.h"
#include "time/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

using Core::SessionManager;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::RecordedRequest;
using Event = TestSupport::FakeInputMonitor::Event;

namespace {

constexpr char killedChildRole[] = "--track-until-killed";

// Runs passes of the upload queue until it has nothing due.
void drainQueue()
{
    for (int pass = 0; pass < 10; ++pass)
        Services::UploadServiceTestHooks::processQueue(Services::UploadService::instance());
}

QString heartbeatStatus(const RecordedRequest &request)
{
    return request.jsonObject().value(QStringLiteral("status")).toString();
}

// What the stand-in received for the session on the route.
QList<QJsonObject> bodiesOf(const TestSupport::FakeHrServer &server, FakeHrRoute route,
                            const QUuid &sessionId)
{
    const QString id = sessionId.toString(QUuid::WithoutBraces).toUpper();
    QList<QJsonObject> bodies;
    for (const RecordedRequest &request : server.requests()) {
        if (request.route == route
            && request.jsonObject().value(QStringLiteral("session_uuid")).toString() == id)
            bodies.append(request.jsonObject());
    }
    return bodies;
}

// Input in each of the first `active` seconds (a mouse movement, and a key press in the first
// `keys`), each second sampled as the segment clock samples it; the time passes in the test.
void countInput(SessionManager &engine, TestSupport::FakeInputMonitor &input, int active, int keys)
{
    for (int i = 0; i < active; ++i) {
        input.emitEvents(Event::MouseMove);
        if (i < keys)
            input.emitEvents(Event::KeyPress);
        engine.segmentActivitySnapshot(Time::Clock::nowUtc());
    }
}

QDateTime momentOf(const QJsonObject &body, const QString &key)
{
    return QDateTime::fromString(body.value(key).toString(), Qt::ISODate);
}

} // namespace

// The engine with the real upload service and its queue against the HR-service stand-in.
class TestSessionManagerUploads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void startCaptureAndStopReachTheService();
    void takeoverOnALiveHeartbeatEndsTheSessionLocally();
    void capturesKeepTheirScheduleWhileAHeartbeatHangs();
    void killedSessionResumesWithItsActivityAndOneStart_data();
    void killedSessionResumesWithItsActivityAndOneStart();
    void aClockSetBackWhileTheServiceIsDownStillReachesItInOrder();

private:
    void captureNow();

    std::unique_ptr<UploadFixture::Bench> m_bench;
    std::unique_ptr<TestSupport::FakePlatformIntegration> m_platform;
    std::unique_ptr<SessionManager> m_engine;
};

void TestSessionManagerUploads::initTestCase()
{
    UploadFixture::prepareProcess();
}

void TestSessionManagerUploads::init()
{
    Core::AppStateManager::instance().resetForSignOut();
    m_bench = std::make_unique<UploadFixture::Bench>();
    QVERIFY(m_bench->start());
    m_platform = std::make_unique<TestSupport::FakePlatformIntegration>();
    m_platform->capturer->images = { QImage(32, 24, QImage::Format_RGB32) };
    m_engine = std::make_unique<SessionManager>(SessionManager::TestInstance());
    m_engine->initialize(m_bench->store.get(), m_platform.get());
}

void TestSessionManagerUploads::cleanup()
{
    m_engine.reset();
    m_platform.reset();
    m_bench.reset();
}

void TestSessionManagerUploads::captureNow()
{
    auto *capture = m_engine->findChild<Services::ScreenCaptureService *>();
    QVERIFY(capture);
    // The files are written off the GUI thread and announced once all are.
    QSignalSpy finished(capture, &Services::ScreenCaptureService::captureFinished);
    capture->captureNow();
    QTRY_COMPARE(finished.size(), 1);
}

void TestSessionManagerUploads::startCaptureAndStopReachTheService()
{
    auto &server = m_bench->server;
    m_engine->startTracking({ QStringLiteral("101"), QStringLiteral("Website redesign") });
    const QUuid id = m_engine->activeSession()->id;
    drainQueue();
    captureNow();
    // The live heartbeat goes from the event loop; the screenshot is queued once it is answered.
    QTRY_VERIFY(!m_bench->store->pendingUploadFilePaths().isEmpty());
    drainQueue();
    m_engine->stopTracking(QStringLiteral("Session ended"));
    drainQueue();

    QList<FakeHrRoute> routes;
    QList<RecordedRequest> heartbeats;
    for (const RecordedRequest &request : server.requests()) {
        if (request.route == FakeHrRoute::Refresh)
            continue;
        routes.append(request.route);
        if (request.route == FakeHrRoute::Heartbeat)
            heartbeats.append(request);
    }
    QCOMPARE(routes, (QList<FakeHrRoute>{ FakeHrRoute::SessionStart, FakeHrRoute::Heartbeat,
                                          FakeHrRoute::Screenshots, FakeHrRoute::Heartbeat }));
    QCOMPARE(heartbeatStatus(heartbeats.at(0)), QStringLiteral("active"));
    QCOMPARE(heartbeatStatus(heartbeats.at(1)), QStringLiteral("completed"));
    QCOMPARE(server.uploadedFiles().size(), 1);
    QVERIFY(server.uploadedFiles().keys().constFirst().startsWith(
            id.toString(QUuid::WithoutBraces).toUpper()));
}

void TestSessionManagerUploads::takeoverOnALiveHeartbeatEndsTheSessionLocally()
{
    auto &server = m_bench->server;
    m_engine->startTracking({ QStringLiteral("101"), QStringLiteral("Website redesign") });
    drainQueue();
    QCOMPARE(server.requestCount(FakeHrRoute::SessionStart), 1);
    server.addFault(FakeHrRoute::Heartbeat, FakeHrFault::message(409, QStringLiteral("taken")));

    captureNow();
    QTRY_VERIFY(!m_engine->isTracking()); // the notice arrives queued
    QCOMPARE(m_engine->statusMessage(), QStringLiteral("Session was resumed on another device."));
    drainQueue();
    // Nothing more of that session: no screenshot and no completing heartbeat.
    QCOMPARE(server.requestCount(FakeHrRoute::Heartbeat), 1);
    QCOMPARE(server.requestCount(FakeHrRoute::Screenshots), 0);
    QVERIFY(m_bench->store->loadActiveSessions().isEmpty());
}

void TestSessionManagerUploads::capturesKeepTheirScheduleWhileAHeartbeatHangs()
{
    auto &server = m_bench->server;
    server.addFault(FakeHrRoute::Heartbeat, FakeHrFault::hang().repeated(-1));
    // A held heartbeat is given up after 2 s instead of 30.
    Networking::APIClientTestHooks::setStallTimeoutMs(2000);
    auto *capture = m_engine->findChild<Services::ScreenCaptureService *>();
    QVERIFY(capture);
    QSignalSpy saved(capture, &Services::ScreenCaptureService::screenshotSaved);
    // A capture every 200 ms instead of every minute.
    capture->findChild<QTimer *>(QStringLiteral("firstCaptureTimer"))->setInterval(10);
    // Five captures are saved while heartbeats hang, then the user stops, from within whatever
    // waits then: the stop comes only if the captures keep their schedule.
    qsizetype savedWhenHeld = -1;
    bool stopAsked = false;
    QElapsedTimer held;
    connect(capture, &Services::ScreenCaptureService::screenshotSaved, m_engine.get(), [&] {
        if (savedWhenHeld < 0 && server.requestCount(FakeHrRoute::Heartbeat) > 0) {
            savedWhenHeld = saved.size();
            held.start();
        }
        if (savedWhenHeld < 0 || saved.size() < savedWhenHeld + 5 || stopAsked)
            return;
        stopAsked = true;
        QMetaObject::invokeMethod(
                m_engine.get(), [this] { m_engine->stopTracking(QStringLiteral("Session ended")); },
                Qt::QueuedConnection);
    });
    m_engine->startTracking({ QStringLiteral("101"), QStringLiteral("Website redesign") });
    // A session's heartbeats wait behind its queued start: deliver it, so they reach the server.
    drainQueue();
    QCOMPARE(server.requestCount(FakeHrRoute::SessionStart), 1);
    capture->findChild<QTimer *>(QStringLiteral("captureTimer"))->setInterval(200);

    QTRY_VERIFY_WITH_TIMEOUT(!m_engine->isTracking(), 60000);
    const qint64 heldMs = held.elapsed();
    QTRY_VERIFY(m_engine->findChild<Core::LiveHeartbeats *>()->waiting() == 0);

    Networking::APIClientTestHooks::setStallTimeoutMs(0);
    // One heartbeat at a time, each held until given up after 2 s: the others waited their turn
    // and were dropped with the session's end, rather than one going out per capture.
    const int heartbeats = server.requestCount(FakeHrRoute::Heartbeat);
    QVERIFY2(heartbeats <= 2 + heldMs / 2000,
             qPrintable(QStringLiteral("%1 heartbeats in %2 ms").arg(heartbeats).arg(heldMs)));
    QVERIFY(!m_engine->isTracking());
}

void TestSessionManagerUploads::killedSessionResumesWithItsActivityAndOneStart_data()
{
    QTest::addColumn<bool>("startDeliveredFirst");
    QTest::newRow("start delivered before Resume") << true;
    QTest::newRow("start still queued at Resume") << false;
}

// The program is killed (SIGKILL) while it tracks, starts again, and the user resumes, then
// stops: the completion that reaches the service carries the counts and the activity of both
// runs, and the service hears of the session's start once.
void TestSessionManagerUploads::killedSessionResumesWithItsActivityAndOneStart()
{
    QFETCH(bool, startDeliveredFirst);
    auto &server = m_bench->server;
    // Midday of a day gone by: the session and its resumption lie within one day in any zone.
    // The queue has not read the clock since the bench started, so it sees no clock set back.
    m_bench->clock.setWall(QDateTime(QDate::currentDate().addDays(-1), QTime(12, 0), Qt::UTC));
    // The child finds the company endpoint in the file.
    Storage::Preferences::instance().sync();
    const QDateTime start = Time::Clock::nowUtc();

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                { QLatin1String(killedChildRole), start.toString(Qt::ISODateWithMs) });
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 60000);
    const QUuid id = QUuid::fromString(QString::fromLatin1(child.readLine().trimmed()));
    QVERIFY2(!id.isNull(), child.readAllStandardError().constData());
    child.kill();
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), SIGKILL);
    // The heartbeat marker the child wrote.
    Storage::PreferencesTestHooks::reopen();
    if (startDeliveredFirst)
        drainQueue();

    // The next run.
    m_engine.reset();
    m_engine = std::make_unique<SessionManager>(SessionManager::TestInstance());
    m_engine->initialize(m_bench->store.get(), m_platform.get());
    QVERIFY(m_engine->interruptedSession());
    QCOMPARE(m_engine->interruptedSession()->id, id);
    QCOMPARE(m_engine->interruptedSession()->mouseCount, 43);
    UploadFixture::advanceClock(600);
    m_engine->resumeInterruptedSession();
    QVERIFY(m_engine->isTracking());
    const qsizetype queuedStarts
            = m_bench->store->pendingUploadIds(id, { Models::UploadTaskType::startSession }).size();
    countInput(*m_engine, *m_platform->input, 10, 3);
    UploadFixture::advanceClock(370);
    m_engine->stopTracking(QStringLiteral("Session ended"));
    drainQueue();

    const qsizetype starts = bodiesOf(server, FakeHrRoute::SessionStart, id).size();
    QList<QJsonObject> completed;
    for (const QJsonObject &body : bodiesOf(server, FakeHrRoute::Heartbeat, id)) {
        if (body.value(QStringLiteral("status")).toString() == QStringLiteral("completed"))
            completed.append(body);
    }
    QCOMPARE(completed.size(), 1);
    const QJsonObject &body = completed.constFirst();
    qInfo("The completion: mouse %d, keys %d, activity %.2f %%, %lld s; the stand-in received %lld "
          "start(s); %lld queued after Resume",
          body.value(QStringLiteral("mouse_movements")).toInt(),
          body.value(QStringLiteral("key_press_count")).toInt(),
          body.value(QStringLiteral("activity_rate")).toDouble(),
          body.value(QStringLiteral("total_seconds")).toInteger(), qint64(starts),
          qint64(queuedStarts));
    // The input after the child's capture was never saved: it is not in the figures.
    QCOMPARE(body.value(QStringLiteral("mouse_movements")).toInt(), 53);
    QCOMPARE(body.value(QStringLiteral("key_press_count")).toInt(), 15);
    // 300 s before the kill and 370 after the resume, give or take the test's own run time.
    const qint64 total = body.value(QStringLiteral("total_seconds")).toInteger();
    QVERIFY2(total >= 670 && total < 680, qPrintable(QString::number(total)));
    const double activity = body.value(QStringLiteral("activity_rate")).toDouble();
    const double expected = 53.0 / 670.0 * 100.0;
    QVERIFY2(activity <= expected + 1e-9 && activity > 53.0 / 680.0 * 100.0,
             qPrintable(QStringLiteral("%1 %, expected %2 %").arg(activity).arg(expected)));
    // One start: the queue holds it until it is delivered, and Resume adds none.
    QCOMPARE(queuedStarts, startDeliveredFirst ? 0 : 1);
    QCOMPARE(starts, 1);
}

// Set back 8 days while the service is down, a session's start and completion wait in the queue;
// once it is back the service hears one session, in order, starting where its completion says.
void TestSessionManagerUploads::aClockSetBackWhileTheServiceIsDownStillReachesItInOrder()
{
    auto &server = m_bench->server;
    auto *pulse = m_engine->findChild<Services::TrackingPulse *>();
    QVERIFY(pulse);
    const auto track = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            m_bench->clock.advance(1000);
            pulse->pulse();
        }
    };
    server.stopListening();
    m_engine->startTracking({ QStringLiteral("101"), QStringLiteral("Website redesign") });
    drainQueue();
    track(60);
    m_bench->clock.jumpWall(-qint64(8) * 24 * 3600 * 1000);
    track(60);
    m_engine->stopTracking(QStringLiteral("Session ended"));
    QVERIFY(server.resumeListening());
    // The offline wait of what met the closed port.
    m_bench->clock.advance(91 * 1000);
    drainQueue();

    QList<QJsonObject> starts;
    QList<QJsonObject> heartbeats;
    for (const RecordedRequest &request : server.requests()) {
        if (request.route == FakeHrRoute::SessionStart)
            starts.append(request.jsonObject());
        else if (request.route == FakeHrRoute::Heartbeat)
            heartbeats.append(request.jsonObject());
    }
    QVERIFY(!starts.isEmpty());
    QCOMPARE(heartbeats.size(), 1);
    const QJsonObject completion = heartbeats.constFirst();
    QCOMPARE(completion.value(QStringLiteral("status")).toString(), QStringLiteral("completed"));
    const QJsonArray intervals = completion.value(QStringLiteral("intervals")).toArray();
    QCOMPARE(intervals.size(), 1);
    const QJsonObject interval = intervals.first().toObject();
    const QDateTime startedAt = momentOf(completion, QStringLiteral("started_at"));
    const QDateTime stoppedAt = momentOf(completion, QStringLiteral("stopped_at"));
    QCOMPARE(momentOf(interval, QStringLiteral("started_at")), startedAt);
    QCOMPARE(momentOf(interval, QStringLiteral("stopped_at")), stoppedAt);
    const qint64 total = completion.value(QStringLiteral("total_seconds")).toInteger();
    // Two minutes of ticks, and what the test itself took on the real clock beneath.
    QVERIFY2(total >= 120 && total < 150, qPrintable(QString::number(total)));
    QVERIFY(qAbs(startedAt.secsTo(stoppedAt) - total) <= 1);
    // The start the service heard last is the start the completion names.
    QCOMPARE(momentOf(starts.constLast(), QStringLiteral("started_at")), startedAt);
}

// The run that is killed in killedSessionResumesWithItsActivityAndOneStart, on its own clock from
// the given moment and on the parent's files, with the real upload service over the store and no
// network: 300 s of tracking with input in 43 of them (12 with a key press), a capture, then 20 s
// with input the next capture would have saved. Prints the session's id and waits for the kill.
int runKilledChild(const QString &startText)
{
    TestSupport::TestClock clock(QDateTime::fromString(startText, Qt::ISODateWithMs));
    UploadFixture::prepareProcess();
    Storage::SQLiteStore store;
    store.setDomainKey(Networking::ApiEndpoint::domainKey());
    Services::UploadServiceTestHooks::setStore(Services::UploadService::instance(), &store);
    TestSupport::FakePlatformIntegration platform;
    SessionManager engine{ SessionManager::TestInstance() };
    engine.initialize(&store, &platform);
    engine.startTracking({ QStringLiteral("101"), QStringLiteral("Website redesign") });
    if (!engine.isTracking())
        return 3;
    auto *segments = engine.findChild<Services::SegmentClockService *>();
    const auto second = [&](bool active, bool key) {
        clock.advanceSeconds(1);
        if (active)
            platform.input->emitEvents(Event::MouseMove);
        if (key)
            platform.input->emitEvents(Event::KeyPress);
        segments->tick(Time::Clock::nowUtc());
        QMetaObject::invokeMethod(&engine, "onTick", Qt::DirectConnection);
    };
    for (int i = 0; i < 300; ++i)
        second(i < 43, i < 12);
    QMetaObject::invokeMethod(&engine, "handleCaptureComplete", Qt::DirectConnection);
    for (int i = 0; i < 20; ++i)
        second(i < 5, false);
    // The marker written at the 300th second is in the file, as it is a moment after it is set.
    Storage::Preferences::instance().sync();
    std::printf("%s\n", qPrintable(engine.activeSession()->id.toString(QUuid::WithoutBraces)));
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], killedChildRole) == 0) {
        QCoreApplication app(argc, argv);
        return runKilledChild(QString::fromLatin1(argv[2]));
    }
    return TestSupport::runTest<QCoreApplication, TestSessionManagerUploads>(argc, argv);
}

#include "tst_sessionmanager_uploads.moc"
