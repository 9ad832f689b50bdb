/*
 * Tests the upload queue with nginx placed in front of the fake HR server, checking that what the
 * gateway itself answers (sign-in pages, bare 4xx pages, 502s, body-size refusals) leaves tasks
 * and files in place with no try counted, while the server's own answers still count. Each test
 * gets a fresh bench from init, puts the gateway in front, runs queue passes one by one while
 * moving the program's clock forward, and often changes the gateway's rules halfway through. Once
 * the rules are lifted, the tests check that the queue empties in the expected order. cleanup
 * clears the shared service's stop flags and destroys the gateway before the bench.
 */
#include "TestEnvironment.h"

#include "UploadFixture.h"

#include "NginxGateway.h"

#include "models/HeartbeatPayload.h"
#include "models/StartSessionPayload.h"
#include "networking/APIClient.h"
#include "networking/ApiEndpoint.h"
#include "services/server/AuthNotifications.h"
#include "services/server/UploadCircuitBreaker.h"
#include "services/server/UploadService.h"
#include "services/server/UploadServiceTestHooks.h"
#include "storage/ApiTimezone.h"
#include "time/Clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

using Models::UploadTaskType;
using Services::UploadService;
using Services::UploadServiceTestHooks;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::NginxGateway;
using namespace UploadFixture;
using namespace Qt::StringLiterals;

namespace {

// Every upload route of the service, as nginx sees the paths.
const QString uploadLocation = u"~ ^/api/v1/hr/clockwarden/employees/(sessions|segments)/"_s;

// Every helper and test uses this one singleton, so its state carries from test to test unless
// cleanup resets it.
UploadService &service()
{
    return UploadService::instance();
}

int pass()
{
    // Runs one queue pass synchronously through the test hooks; passesFor reads its return value
    // as the wait before the next pass.
    return UploadServiceTestHooks::processQueue(service());
}

// Passes back to back for the given seconds of the program's clock, each after the wait the one
// before asked for, or until done holds after one.
void passesFor(qint64 seconds, const std::function<bool()> &done = {})
{
    // For example, seconds = 70 puts the end 70000 ms past the current program clock, and only
    // advanceClock moves it.
    const qint64 end = Time::Clock::elapsedMsecs() + seconds * 1000;
    while (Time::Clock::elapsedMsecs() < end) {
        // Each pass is handed the queue's own requested wait, so back-offs play out as they would
        // in the worker.
        const int wait = pass();
        // done is checked only after a pass, so at least one pass always runs while time remains.
        if (done && done())
            return;
        // A wait of 0 or less would leave the clock standing and the loop spinning; at least 1 is
        // always advanced.
        advanceClock(std::max(wait, 1));
    }
}

QByteArray startBody(const Models::Session &session)
{
    return Models::StartSessionPayload::build(session, Services::ApiTimezone::zone());
}

QByteArray stopBody(const Models::Session &session)
{
    return Models::buildHeartbeatPayload(session, u"completed"_s, Services::ApiTimezone::zone());
}

// The heartbeat statuses and other routes the service received for the session, in order.
QStringList serviceSaw(const TestSupport::FakeHrServer &server, const QUuid &session)
{
    // The comparisons below are exact, so a request is counted only when it carries the id in this
    // upper-case, brace-less form.
    const QString upper = session.toString(QUuid::WithoutBraces).toUpper();
    QStringList seen;
    for (const TestSupport::RecordedRequest &request : server.requests()) {
        if (request.route == FakeHrRoute::Heartbeat
            && request.jsonObject().value("session_uuid"_L1).toString() == upper) {
            seen.append(u"heartbeat "_s + request.jsonObject().value("status"_L1).toString());
        } else if (request.route == FakeHrRoute::SessionStart
                   && request.jsonObject().value("session_uuid"_L1).toString() == upper) {
            seen.append(u"start"_s);
        } else if (request.route == FakeHrRoute::Screenshots && request.apiPath.contains(upper)) {
            seen.append(u"screenshot"_s);
        } else if (request.route == FakeHrRoute::SegmentsBatch) {
            // Segment batches are not filtered by session: any batch the server received counts.
            seen.append(u"segments"_s);
        }
    }
    return seen;
}

int filesOnDisk(const QStringList &paths)
{
    // count_if yields a signed difference type; it is narrowed to int for QCOMPARE against plain
    // counts.
    return int(std::count_if(paths.cbegin(), paths.cend(),
                             [](const QString &path) { return QFile::exists(path); }));
}

} // namespace

// The upload queue behind a company's gateway: nginx in front of the stand-in, answering with its
// own pages what it refuses.
class TestUploadGateway : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void gatewaySignInPageWithSuccessDeliversNothing();
    void gatewayPageToAHeartbeatIsNoTakeover_data();
    void gatewayPageToAHeartbeatIsNoTakeover();
    void serviceOwnNotFoundStillEndsTheSession();
    void gatewayRefusalKeepsEveryTaskUntilLifted_data();
    void gatewayRefusalKeepsEveryTaskUntilLifted();
    void serviceOwnRefusalDropsTheTaskWithItsReason();
    void gatewayBodyLimitKeepsScreenshotsUntilLifted();
    void recoveryDrainsTheQueueAtOnce();
    void heartbeatNeverReachesTheServiceBeforeItsStart();

private:
    // Puts nginx with the rules in front of the stand-in and points the program at it.
    void putGatewayInFront(const QString &rules = {});

    // Rebuilt in init for each test, so the server, store and queue start empty every time.
    std::unique_ptr<Bench> m_bench;
    // Set only by putGatewayInFront; tests that never call it leave it null.
    std::unique_ptr<NginxGateway> m_gateway;
    // Created once for the whole run; init marks it before each test.
    std::unique_ptr<LogReader> m_log;
};

void TestUploadGateway::initTestCase()
{
    // Runs once, before any bench or log reader exists.
    prepareProcess();
    m_log = std::make_unique<LogReader>();
}

void TestUploadGateway::init()
{
    m_bench = std::make_unique<Bench>();
    // If the bench cannot start, the test stops here before touching the service.
    QVERIFY(m_bench->start());
    m_log->mark();
}

void TestUploadGateway::cleanup()
{
    // Only one test starts the worker; the passes of the others must not find its stop request.
    service().stop();
    // Both flags are cleared after stop() so the next test's direct passes are not cut short by
    // this one's shutdown.
    Networking::APIClient::setAbortRequested(false);
    UploadServiceTestHooks::setStopRequested(service(), false);
    // The gateway forwards to the bench server's origin, so it is torn down first.
    m_gateway.reset();
    m_bench.reset();
}

void TestUploadGateway::putGatewayInFront(const QString &rules)
{
    m_gateway = std::make_unique<NginxGateway>(m_bench->server.origin());
    // A failure here returns from this helper only; the calling test goes on, already marked
    // failed.
    QVERIFY2(m_gateway->start(rules), qPrintable(m_gateway->failure()));
    Networking::ApiEndpoint::saveOverride(m_gateway->baseUrl());
    // Both listen on 127.0.0.1: the domain, and so the queue's rows, stay the same.
    QCOMPARE(Networking::ApiEndpoint::domainKey(), m_bench->store->domainKey());
}

void TestUploadGateway::gatewaySignInPageWithSuccessDeliversNothing()
{
    putGatewayInFront();
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(
            task(UploadTaskType::startSession, session.id, startBody(session)));
    // One clean pass delivers the start first, so the server knows the session before the gateway
    // starts answering for it.
    pass();
    QCOMPARE(serviceSaw(m_bench->server, session.id), QStringList{ u"start"_s });
    // Kept so the test can prove later that the gateway's 200 pages never advanced the delivery
    // time.
    const std::optional<QDateTime> lastDelivery = service().delivery().lastDeliveredAt;
    // A single sign-on whose session expired: its sign-in page, with 200, for every upload.
    QVERIFY(m_gateway->setRules(
            u"location %1 { default_type text/html; return 200 '<!DOCTYPE html><html><body>"
            "<form action=/sso/login>Sign in</form></body></html>'; }"_s.arg(uploadLocation)));

    // A 200 is still Failed here because the gateway's HTML page is not the service's answer.
    QCOMPARE(service().uploadHeartbeatNow(session), UploadService::HeartbeatResult::Failed);
    // Seventy seconds of passes with only the start behind it, before the stop is queued.
    passesFor(70);
    // The user clicks Stop: its final heartbeat and the session's screenshot are queued.
    const QString screenshot = captureFile(session.id);
    m_bench->store->enqueueUpload(task(UploadTaskType::heartbeat, session.id, stopBody(session)));
    m_bench->store->enqueueUpload(
            task(UploadTaskType::screenshot, session.id, std::nullopt, screenshot));
    passesFor(130);

    // Nothing counted as delivered: the stop and the screenshot wait, the file with them, and the
    // log says what answered.
    const QString id = session.id.toString(QUuid::WithoutBraces);
    // The stop shows failed and the screenshot pending, both with 0 in the tries column.
    QCOMPARE(queueRows(),
             (QStringList{ u"heartbeat|failed|0|"_s + id, u"screenshot|pending|0|"_s + id }));
    QVERIFY(QFile::exists(screenshot));
    QCOMPARE(service().delivery().lastDeliveredAt, lastDelivery);
    // At least two such lines, each naming the gateway's host and port.
    QVERIFY(m_log->linesContaining(u"Not the service's answer: HTTP 200, text/html, from %1"_s.arg(
                                           m_gateway->origin().authority()))
                    .size()
            >= 2);
    // The access log confirms that nginx itself answered 200 to employee upload paths.
    QVERIFY(m_gateway->accessLog().filter(u" 200"_s).filter(u"/employees/"_s).size() >= 2);

    QVERIFY(m_gateway->setRules({}));
    // Up to 700 seconds for back-offs to expire; the loop ends as soon as the queue is empty.
    passesFor(700, [] { return queuedCount() == 0; });
    QCOMPARE(serviceSaw(m_bench->server, session.id),
             (QStringList{ u"start"_s, u"heartbeat completed"_s, u"screenshot"_s }));
    // The screenshot file is removed only after its upload reaches the server.
    QVERIFY(!QFile::exists(screenshot));
}

void TestUploadGateway::gatewayPageToAHeartbeatIsNoTakeover_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");

    const QString heartbeat = u"location ~ /sessions/heartbeat$ { return %1; }"_s;
    // Status 0 marks rows where nginx produces the page itself and no fault is added on the
    // server.
    QTest::newRow("nginx's 404 page") << heartbeat.arg(404) << 0 << QByteArray() << QByteArray();
    QTest::newRow("nginx's 409 page") << heartbeat.arg(409) << 0 << QByteArray() << QByteArray();
    // With no rules, the server's own 404s reach the program, but with an empty body or plain text
    // instead of a JSON message.
    QTest::newRow("a 404 with an empty body")
            << QString() << 404 << QByteArray() << QByteArray("application/json");
    QTest::newRow("a 404 in plain text")
            << QString() << 404 << QByteArray("Not Found") << QByteArray("text/plain");
}

void TestUploadGateway::gatewayPageToAHeartbeatIsNoTakeover()
{
    QFETCH(QString, rules);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    putGatewayInFront();
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(
            task(UploadTaskType::startSession, session.id, startBody(session)));
    pass();
    QCOMPARE(serviceSaw(m_bench->server, session.id), QStringList{ u"start"_s });
    QVERIFY(m_gateway->setRules(rules));
    // Only the server-side rows register a fault.
    if (status > 0) {
        m_bench->server.addFault(FakeHrRoute::Heartbeat,
                                 FakeHrFault::answer(status, body, contentType).repeated(-1));
    }
    // The spy is attached before the live heartbeat so that any takeover signal from it is caught.
    QSignalSpy takeovers(&Services::AuthNotifications::instance(),
                         &Services::AuthNotifications::sessionTakenOverByOtherDevice);

    QCOMPARE(service().uploadHeartbeatNow(session), UploadService::HeartbeatResult::Failed);
    const QString screenshot = captureFile(session.id);
    m_bench->store->enqueueUpload(task(UploadTaskType::heartbeat, session.id, stopBody(session)));
    m_bench->store->enqueueUpload(
            task(UploadTaskType::screenshot, session.id, std::nullopt, screenshot));
    // Three hundred seconds of passes keep the gateway's answer coming back to every retry.
    passesFor(300);

    // The stop waits, untouched, behind the gateway, and the queue with it; nothing took the
    // session for another device's.
    QCOMPARE(takeovers.count(), 0);
    const QString id = session.id.toString(QUuid::WithoutBraces);
    QCOMPARE(queueRows(),
             (QStringList{ u"heartbeat|failed|0|"_s + id, u"screenshot|pending|0|"_s + id }));
    QVERIFY(m_log->linesContaining(u"taken over"_s).isEmpty());
    m_bench->server.clearFaults();
    // Cleared so the check after recovery lists only what arrives once the gateway is lifted,
    // which is why no start appears.
    m_bench->server.clearRequests();
    QVERIFY(m_gateway->setRules({}));
    passesFor(700, [] { return queuedCount() == 0; });
    QCOMPARE(queuedCount(), 0);
    QCOMPARE(serviceSaw(m_bench->server, session.id),
             (QStringList{ u"heartbeat completed"_s, u"screenshot"_s }));
    QCOMPARE(takeovers.count(), 0);
}

void TestUploadGateway::serviceOwnNotFoundStillEndsTheSession()
{
    putGatewayInFront();
    // Unlike the _data rows, this 404 carries the service's own message, so it is taken as a real
    // answer.
    m_bench->server.addFault(FakeHrRoute::Heartbeat,
                             FakeHrFault::message(404, u"Session not found."_s));
    const Models::Session session = UploadFixture::session();
    QSignalSpy takeovers(&Services::AuthNotifications::instance(),
                         &Services::AuthNotifications::sessionTakenOverByOtherDevice);

    QCOMPARE(service().uploadHeartbeatNow(session), UploadService::HeartbeatResult::Failed);

    // Exactly one takeover signal, fired from the single live heartbeat.
    QCOMPARE(takeovers.count(), 1);
    QCOMPARE(m_log->linesContaining(u"taken over by another device (status 404)"_s).size(), 1);
}

void TestUploadGateway::gatewayRefusalKeepsEveryTaskUntilLifted_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("nginx's 403 page") << 403;
    QTest::newRow("nginx's 404 page") << 404;
    QTest::newRow("nginx's 400 page") << 400;
}

void TestUploadGateway::gatewayRefusalKeepsEveryTaskUntilLifted()
{
    QFETCH(int, status);
    // Every upload path gets nginx's bare page with the row's status, so nothing reaches the
    // server.
    putGatewayInFront(u"location %1 { return %2; }"_s.arg(uploadLocation).arg(status));
    const Models::Session session = UploadFixture::session();
    Storage::SQLiteStore &store = *m_bench->store;
    store.enqueueUpload(task(UploadTaskType::startSession, session.id, startBody(session)));
    store.enqueueUpload(task(UploadTaskType::heartbeat, session.id, stopBody(session)));
    // This stored activity segment is counted as the fifth queued task, next to the start, the
    // stop and two screenshots.
    store.upsertActivitySegment(u"2025-03-04"_s, 5, 300, 400, 10, 20);
    const QStringList files{ captureFile(session.id, u"2025-03-04T09-15-00+07-00"_s, 0),
                             captureFile(session.id, u"2025-03-04T09-16-00+07-00"_s, 0) };
    for (const QString &file : files)
        store.enqueueUpload(task(UploadTaskType::screenshot, session.id, std::nullopt, file));

    passesFor(600);

    // Ten minutes of refusals: every task kept with no try counted, every file kept.
    QCOMPARE(queuedCount(), 5);
    // The loop variable shadows the row's int status; here it is a status line that must end in a
    // try count of 0.
    for (const QString &status : statuses())
        QVERIFY2(status.endsWith(u"|0"_s), qPrintable(status));
    QCOMPARE(filesOnDisk(files), 2);
    QVERIFY(m_log->linesContaining(u"dropping"_s).isEmpty());
    QVERIFY(m_log->linesContaining(u"discarding"_s).isEmpty());
    // Zero requests at the server proves the gateway refused every attempt.
    QCOMPARE(m_bench->server.requestCount(), 0);
    QVERIFY(service().delivery().workWaiting());

    QVERIFY(m_gateway->setRules({}));
    passesFor(700, [] { return queuedCount() == 0; });
    QCOMPARE(queuedCount(), 0);
    // The expected order is the start, then the stop, then the segment batch, then the
    // screenshots.
    QCOMPARE(serviceSaw(m_bench->server, session.id),
             (QStringList{ u"start"_s, u"heartbeat completed"_s, u"segments"_s, u"screenshot"_s,
                           u"screenshot"_s }));
    QCOMPARE(filesOnDisk(files), 0);
}

void TestUploadGateway::serviceOwnRefusalDropsTheTaskWithItsReason()
{
    putGatewayInFront();
    m_bench->server.addFault(
            FakeHrRoute::Screenshots,
            FakeHrFault::message(403, u"Screenshots are off for you."_s).repeated(-1));
    const Models::Session session = UploadFixture::session();
    const QString file = captureFile(session.id);
    m_bench->store->enqueueUpload(task(UploadTaskType::screenshot, session.id, std::nullopt, file));

    // Up to 900 seconds, so six tries with their back-offs can run before the drop.
    passesFor(900, [] { return queuedCount() == 0; });

    // The service's own word about the task: tried six times, then dropped with its reason.
    QCOMPARE(queuedCount(), 0);
    // Six tries at the server, each answered 403 with the message, before the task is discarded.
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Screenshots), 6);
    const QStringList dropped = m_log->linesContaining(u"discarding"_s);
    QCOMPARE(dropped.size(), 1);
    QVERIFY2(dropped.constFirst().contains(u"Screenshots are off for you."_s),
             qPrintable(dropped.constFirst()));
}

void TestUploadGateway::gatewayBodyLimitKeepsScreenshotsUntilLifted()
{
    // nginx refuses any request body above 16 KiB with a 413 of its own.
    putGatewayInFront(u"client_max_body_size 16k;"_s);
    const Models::Session session = UploadFixture::session();
    Storage::SQLiteStore &store = *m_bench->store;
    // 2 + 40 × 1024 = 40962 bytes, more than the 16384-byte limit, so each of the three is
    // refused.
    const QByteArray large = "\xff\xd8" + QByteArray(40 * 1024, 'j');
    QStringList files;
    for (int screen = 0; screen < 3; ++screen)
        files.append(captureFile(session.id, u"2025-03-04T09-15-00+07-00"_s, screen, large));
    const QString small = captureFile(session.id, u"2025-03-04T09-16-00+07-00"_s, 0);
    for (const QString &file : files + QStringList{ small })
        store.enqueueUpload(task(UploadTaskType::screenshot, session.id, std::nullopt, file));
    store.enqueueUpload(task(UploadTaskType::heartbeat, session.id, stopBody(session)));

    passesFor(600);

    // The stop and the small screenshot went; the large ones wait on disk, and the user is told.
    QCOMPARE(serviceSaw(m_bench->server, session.id),
             (QStringList{ u"heartbeat completed"_s, u"screenshot"_s }));
    QCOMPARE(filesOnDisk(files), 3);
    // What remains reads only failed|0: refused, but with no try counted.
    QCOMPARE(statuses(), QStringList{ u"failed|0"_s });
    QVERIFY(m_log->linesContaining(u"dropping"_s).isEmpty());
    QVERIFY(service().delivery().screenshotsTooLarge);
    const int refused = int(m_gateway->accessLog().filter(u" 413"_s).size());
    // Each kept screenshot is tried again after the longest back-off, not at every pass.
    QVERIFY2(refused <= 3 * 3, QByteArray::number(refused).constData());

    QVERIFY(m_gateway->setRules(u"client_max_body_size 10m;"_s));
    passesFor(700, [] { return queuedCount() == 0; });
    QCOMPARE(queuedCount(), 0);
    QCOMPARE(filesOnDisk(files), 0);
    // Four files in all: the three large ones plus the small one sent earlier.
    QCOMPARE(m_bench->server.uploadedFiles().size(), 4);
    QVERIFY(!service().delivery().screenshotsTooLarge);
}

void TestUploadGateway::recoveryDrainsTheQueueAtOnce()
{
    putGatewayInFront();
    const Models::Session session = UploadFixture::session();
    for (int screen = 0; screen < 5; ++screen) {
        m_bench->store->enqueueUpload(
                task(UploadTaskType::screenshot, session.id, std::nullopt,
                     captureFile(session.id, u"2025-03-04T09-15-00+07-00"_s, screen)));
    }
    // nginx answers 502 while the stand-in refuses connections: five of them open the breaker.
    m_bench->server.stopListening();
    // The only test that starts the worker; cleanup's stop() and flag resets exist because of it.
    service().start(m_bench->store.get());
    // Real time, not the program clock: the worker runs on its own and needs up to 30 s to hit
    // five 502s.
    QTRY_VERIFY_WITH_TIMEOUT(Services::UploadCircuitBreaker::instance().isOpen(), 30000);
    // Exactly five 502s shows the breaker opened at five and let no sixth attempt through.
    QCOMPARE(m_gateway->accessLog().filter(u" 502"_s).size(), 5);
    QVERIFY(m_bench->server.resumeListening());
    // Past the tasks' own back-off, well inside the breaker's minute.
    advanceClock(10);

    // The live heartbeat goes out while the breaker is still open and gets Ok from the server.
    QCOMPARE(service().uploadHeartbeatNow(session), UploadService::HeartbeatResult::Ok);

    // The live heartbeat's answer closes the breaker and wakes the worker, which drains at once.
    QVERIFY(!Services::UploadCircuitBreaker::instance().isOpen());
    // The worker must send all five screenshots without any manual passes.
    QTRY_COMPARE_WITH_TIMEOUT(m_bench->server.requestCount(FakeHrRoute::Screenshots), 5, 30000);
    QVERIFY(Services::UploadCircuitBreaker::instance().counters().consecutiveFailures == 0);
}

void TestUploadGateway::heartbeatNeverReachesTheServiceBeforeItsStart()
{
    putGatewayInFront();
    m_bench->server.updateScenario([](TestSupport::FakeHrScenario &scenario) {
        // With this flag set, a heartbeat that beats its start could draw a 404; the access log
        // check at the end rules that out.
        scenario.unknownSessionHeartbeatNotFound = true;
    });
    const Models::Session session = UploadFixture::session();
    QSignalSpy takeovers(&Services::AuthNotifications::instance(),
                         &Services::AuthNotifications::sessionTakenOverByOtherDevice);
    // Stop and Start during an outage: the new session's start and the old one's end wait.
    m_bench->server.stopListening();
    m_bench->store->enqueueUpload(
            task(UploadTaskType::startSession, session.id, startBody(session)));
    m_bench->store->enqueueUpload(task(UploadTaskType::heartbeat, session.id, stopBody(session)));
    // This pass meets the outage, so both tasks fail and the start enters its back-off.
    pass();
    QVERIFY(m_bench->server.resumeListening());

    // The service is back; the start is still in its back-off when the first capture comes.
    QCOMPARE(service().uploadHeartbeatNow(session), UploadService::HeartbeatResult::Deferred);
    pass();
    // The pass right after the outage sends nothing: the start is still backing off, and the stop
    // waits behind it.
    QCOMPARE(m_bench->server.requestCount(), 0);

    passesFor(120, [] { return queuedCount() == 0; });
    // The deferred live heartbeat appears as heartbeat active, after the start and before the
    // stop.
    QCOMPARE(serviceSaw(m_bench->server, session.id),
             (QStringList{ u"start"_s, u"heartbeat active"_s, u"heartbeat completed"_s }));
    QCOMPARE(takeovers.count(), 0);
    QCOMPARE(m_gateway->accessLog().filter(u" 404"_s).size(), 0);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestUploadGateway)

#include "tst_uploadgateway.moc"
