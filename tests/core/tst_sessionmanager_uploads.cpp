#include "FakePlatformIntegration.h"
#include "TestEnvironment.h"
#include "UploadFixture.h"

#include "core/AppStateManager.h"
#include "core/LiveHeartbeats.h"
#include "core/SessionManager.h"
#include "networking/APIClientTestHooks.h"
#include "services/server/UploadService.h"
#include "services/server/UploadServiceTestHooks.h"
#include "services/tracking/PermissionService.h"
#include "services/tracking/ScreenCaptureService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using Core::SessionManager;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::RecordedRequest;

namespace {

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

CLOCKWARDEN_GUILESS_TEST_MAIN(TestSessionManagerUploads)

#include "tst_sessionmanager_uploads.moc"
