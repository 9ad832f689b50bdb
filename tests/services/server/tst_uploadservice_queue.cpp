/*
 * Drives the upload service's queue worker one pass at a time against a fake server, and checks
 * send order, batch size, retry counting, when tasks are dropped or kept, the circuit breaker,
 * token refresh, Retry-After, redirects, stall timeouts, session takeover and wall clock changes.
 * Qt Test calls initTestCase once, then init, the slot and cleanup for each slot and data row.
 * Each test gets a fresh Bench, which holds the store, fake server, clock and tokens, while a
 * single LogReader is marked anew before each test so its counts cover that test alone. The
 * UploadService and UploadCircuitBreaker singletons outlive tests, so tests that install a token
 * refresher, a stop flag or a stall timeout clear it again before they end.
 */
#include "TestEnvironment.h"

#include "UploadFixture.h"

#include "models/HeartbeatPayload.h"
#include "models/StartSessionPayload.h"
#include "networking/APIClientTestHooks.h"
#include "networking/NetworkMonitor.h"
#include "services/server/AuthNotifications.h"
#include "services/server/UploadCircuitBreaker.h"
#include "services/server/UploadService.h"
#include "services/server/UploadServiceTestHooks.h"
#include "storage/ApiTimezone.h"
#include "storage/SegmentKey.h"
#include "time/Clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using Models::UploadTaskType;
using Services::AuthNotifications;
using Services::UploadCircuitBreaker;
using Services::UploadService;
using Services::UploadServiceTestHooks;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using namespace UploadFixture;
using namespace Qt::StringLiterals;

// Registers UploadTaskType with the meta-type system so QTest::addColumn<UploadTaskType> and
// QFETCH can carry it in the data rows of dropsOnPermanentAnswer.
Q_DECLARE_METATYPE(Models::UploadTaskType)

namespace {

// Runs one processQueue pass on the singleton through the test hooks. The tests read its result as
// the seconds until the worker's next pass: 0 when a full batch left work behind, 5 with no store
// or a short back-off pending, and 30 otherwise.
int pass()
{
    return UploadServiceTestHooks::processQueue(UploadService::instance());
}

// Runs passes, each after the clock moved past any back-off and breaker window.
void passesLater(int count)
{
    // 700 s per step is far past the breaker windows and back-offs these tests meet, so each pass
    // finds its failed tasks due again.
    for (int n = 0; n < count; ++n) {
        UploadFixture::advanceClock(700);
        pass();
    }
}

// Keeps the recorded requests in arrival order so a test can compare the order in which the
// service sent its tasks.
QList<FakeHrRoute> routesInOrder(const TestSupport::FakeHrServer &server)
{
    QList<FakeHrRoute> routes;
    for (const TestSupport::RecordedRequest &request : server.requests())
        routes.append(request.route);
    return routes;
}

// Builds the start body the same way the service does, in the API's time zone, so the fake server
// accepts it as a real start.
QByteArray startBody(const Models::Session &session)
{
    return Models::StartSessionPayload::build(session, Services::ApiTimezone::zone());
}

// Builds a heartbeat body with the "completed" state in the API's time zone.
QByteArray heartbeatBody(const Models::Session &session)
{
    return Models::buildHeartbeatPayload(session, u"completed"_s, Services::ApiTimezone::zone());
}

// Shows whether an outcome counted toward the breaker. A delivery resets the count to 0, and a
// permanent drop or an offline error leaves it as it was.
int breakerFailures()
{
    return UploadCircuitBreaker::instance().counters().consecutiveFailures;
}

} // namespace

// Each slot is one test, and the _data slots feed rows to the test of the same name.
class TestUploadServiceQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sendsByPriority();
    void worksTwentyTasksAPass_data();
    void worksTwentyTasksAPass();
    void stopAfterDeliveryStillRemovesTheTask();
    void removesMetadataUnsentAsSuccess();
    void removesTaskOfMissingFile();
    void withoutStoreWaitsFiveSeconds();
    void skipsPassWhileBreakerOpen();

    void refusedConnectionKeepsRetryCount();
    void dropsOnPermanentAnswer_data();
    void dropsOnPermanentAnswer();
    void earlyAnswerToAScreenshotNeverLosesIt_data();
    void earlyAnswerToAScreenshotNeverLosesIt();
    void retriesScreenshotBadRequestUntilSixthFailure();
    void neverDropsServerErrorByCount();
    void dropsScreenshotPastRetentionUnsent();

    void unauthorizedWithoutRenewalKeepsTasks_data();
    void unauthorizedWithoutRenewalKeepsTasks();
    void unauthorizedAfterRenewalHoldsTheQueue();
    void refusalThatSaysNothingAboutTheTaskKeepsIt_data();
    void refusalThatSaysNothingAboutTheTaskKeepsIt();
    void heldTaskIsStillDroppedPastTheAgeLimit();
    void retryAfterHoldsEveryUploadUntilItRunsOut_data();
    void retryAfterHoldsEveryUploadUntilItRunsOut();
    void redirectThatDropsTheUploadKeepsTheTask_data();
    void redirectThatDropsTheUploadKeepsTheTask();
    void passWaitsUntilTheNextRetryFallsDue();
    void silentServerIsAbandonedAndRetried();

    void queuedHeartbeatTakeoverDropsSessionTasks();
    void queuedHeartbeatWaitsForItsStart();
    void wallClockSetKeepsTheQueuesTiming_data();
    void wallClockSetKeepsTheQueuesTiming();
    void rowQueuedOnASetClockIsNotMovedAgain_data();
    void rowQueuedOnASetClockIsNotMovedAgain();
    void dueTimeFarAheadIsBroughtNear();

private:
    // Replaced in every init, so queue rows, faults, tokens and clock jumps from one test never
    // reach the next.
    std::unique_ptr<Bench> m_bench;
    // Created once for the whole run. The mark in init sets where each test's log search starts,
    // which is what lets tests expect a line exactly once.
    std::unique_ptr<LogReader> m_log;
};

void TestUploadServiceQueue::initTestCase()
{
    // Sets up the process once, before any bench exists.
    prepareProcess();
    m_log = std::make_unique<LogReader>();
}

void TestUploadServiceQueue::init()
{
    m_bench = std::make_unique<Bench>();
    // A bench that fails to start fails the test here, before its slot runs against a half-built
    // fixture.
    QVERIFY(m_bench->start());
    m_log->mark();
}

void TestUploadServiceQueue::cleanup()
{
    // Runs after every slot even when it failed, so the store and server never leak into the next
    // test.
    m_bench.reset();
}

void TestUploadServiceQueue::sendsByPriority()
{
    const Models::Session session = UploadFixture::session();
    Storage::SQLiteStore &store = *m_bench->store;
    // The tasks go in roughly the reverse of the expected send order: screenshot first, then the
    // segment, heartbeat and start. The order checked below therefore comes from task priority,
    // not from insertion.
    store.enqueueUpload(
            task(UploadTaskType::screenshot, session.id, std::nullopt, captureFile(session.id)));
    store.upsertActivitySegment(u"2025-03-04"_s, 5, 300, 400, 10, 20);
    store.enqueueUpload(task(UploadTaskType::heartbeat, session.id, heartbeatBody(session)));
    store.enqueueUpload(task(UploadTaskType::startSession, session.id, startBody(session)));

    // All four go out in one pass, and with nothing left the worker asks for the usual 30 s wait.
    QCOMPARE(pass(), 30);

    // Start before heartbeat before segment batch before screenshot: a session's start reaches the
    // server before anything that refers to it.
    QCOMPARE(routesInOrder(m_bench->server),
             (QList<FakeHrRoute>{ FakeHrRoute::SessionStart, FakeHrRoute::Heartbeat,
                                  FakeHrRoute::SegmentsBatch, FakeHrRoute::Screenshots }));
    QCOMPARE(queuedCount(), 0);
    // Asking for pending segments of a later day and finding none shows the segment row was marked
    // sent, not merely skipped.
    QVERIFY(store.pendingActivitySegments(u"2025-03-05"_s, 0).isEmpty());
}

void TestUploadServiceQueue::worksTwentyTasksAPass_data()
{
    // lastFails makes the twentieth request of the pass fail, and wait is the pass result expected
    // for that row.
    QTest::addColumn<bool>("lastFails");
    QTest::addColumn<int>("wait");
    QTest::newRow("last delivered: the next pass follows at once") << false << 0;
    QTest::newRow("last failed: the next pass waits") << true << 30;
}

void TestUploadServiceQueue::worksTwentyTasksAPass()
{
    QFETCH(bool, lastFails);
    QFETCH(int, wait);
    // Twenty-five starts for different sessions, five more than one pass takes.
    for (int n = 0; n < 25; ++n) {
        const Models::Session session = UploadFixture::session();
        m_bench->store->enqueueUpload(
                task(UploadTaskType::startSession, session.id, startBody(session)));
    }
    if (lastFails) {
        // The first nineteen starts meet a zero delay and are delivered, and the twentieth gets a
        // 503. Traced: 25 − 19 delivered leaves 6 queued, against 25 − 20 = 5 when all succeed.
        m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::delay(0).repeated(19));
        m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::answer(503));
    }

    // Twenty requests either way show the batch limit. Work left after a clean batch gives 0, so
    // the next pass follows at once, but a failure in the batch makes the worker wait 30 s.
    QCOMPARE(pass(), wait);
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::SessionStart), 20);
    QCOMPARE(queuedCount(), lastFails ? 6 : 5);
    // The second pass sends the last five. The task that failed is still inside its back-off and
    // stays, which leaves 1 against 0.
    pass();
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::SessionStart), 25);
    QCOMPARE(queuedCount(), lastFails ? 1 : 0);
}

void TestUploadServiceQueue::stopAfterDeliveryStillRemovesTheTask()
{
    // A delivered task leaves the queue together with the next pick; a stop that comes first
    // must not leave it behind to be sent again.
    const Models::Session first = UploadFixture::session();
    const Models::Session second = UploadFixture::session();
    // Created one second earlier, so this heartbeat is the one picked first.
    m_bench->store->enqueueUpload(task(UploadTaskType::heartbeat, first.id, heartbeatBody(first),
                                       std::nullopt, QDateTime::currentDateTimeUtc().addSecs(-1)));
    m_bench->store->enqueueUpload(
            task(UploadTaskType::heartbeat, second.id, heartbeatBody(second)));
    QObject context;
    // The delivered heartbeat's answer raises serverTodayTotalDidUpdate. The direct connection
    // sets the stop flag inside that call, before the worker picks the next task. The lambda is
    // bound to the local context object, so the connection ends with this test.
    connect(
            &AuthNotifications::instance(), &AuthNotifications::serverTodayTotalDidUpdate, &context,
            [] { UploadServiceTestHooks::setStopRequested(UploadService::instance(), true); },
            Qt::DirectConnection);

    const int wait = pass();
    // The stop flag lives on the singleton, so it is cleared before the checks can end the test.
    UploadServiceTestHooks::setStopRequested(UploadService::instance(), false);

    // The stopped pass still asks for 30 s. Only the first heartbeat was sent and removed, and the
    // second remains pending with zero retries.
    QCOMPARE(wait, 30);
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Heartbeat), 1);
    QCOMPARE(queueRows(), QStringList{ u"heartbeat|pending|0|%1"_s.arg(
                                  second.id.toString(QUuid::WithoutBraces)) });
}

void TestUploadServiceQueue::removesMetadataUnsentAsSuccess()
{
    // A metadata task for an unknown session with an empty JSON object as its body.
    m_bench->store->enqueueUpload(task(UploadTaskType::metadata, QUuid::createUuid(), "{}"));
    // Three prior failures make it visible whether the metadata outcome counts as a success.
    for (int failure = 0; failure < 3; ++failure)
        UploadCircuitBreaker::instance().recordFailure(500);

    pass();

    // Nothing was sent, yet the task is gone and the failure count is back to 0, as if it had been
    // delivered.
    QCOMPARE(queuedCount(), 0);
    QCOMPARE(m_bench->server.requestCount(), 0);
    QCOMPARE(breakerFailures(), 0);
}

void TestUploadServiceQueue::removesTaskOfMissingFile()
{
    const QUuid session = QUuid::createUuid();
    const QString path = captureFile(session);
    m_bench->store->enqueueUpload(task(UploadTaskType::screenshot, session, std::nullopt, path));
    // The file goes after the task is queued, so the task names a capture that no longer exists.
    QVERIFY(QFile::remove(path));
    UploadCircuitBreaker::instance().recordFailure(500);

    pass();

    QCOMPARE(queuedCount(), 0);
    QCOMPARE(m_bench->server.requestCount(), 0);
    // The task is removed without a request, and the count stays at 1: a missing file counts as
    // neither success nor failure.
    QCOMPARE(breakerFailures(), 1);
}

void TestUploadServiceQueue::withoutStoreWaitsFiveSeconds()
{
    // With no store there is nothing to read, and the pass asks to come back after 5 s instead of
    // 30 s.
    UploadServiceTestHooks::setStore(UploadService::instance(), nullptr);
    QCOMPARE(pass(), 5);
}

void TestUploadServiceQueue::skipsPassWhileBreakerOpen()
{
    // Five failures in a row open the breaker before the pass.
    for (int failure = 0; failure < 5; ++failure)
        UploadCircuitBreaker::instance().recordFailure(500);
    m_bench->store->upsertActivitySegment(u"2025-03-04"_s, 5, 300, 400, 10, 20);
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(
            task(UploadTaskType::startSession, session.id, startBody(session)));

    // The whole pass is skipped: no request, the start stays pending with no retry spent, and the
    // skip is logged exactly once.
    QCOMPARE(pass(), 30);

    QCOMPARE(m_bench->server.requestCount(), 0);
    QCOMPARE(queueRows(), QStringList{ u"startSession|pending|0|"_s
                                       + session.id.toString(QUuid::WithoutBraces) });
    QCOMPARE(m_log->linesContaining(u"[INFO] [upload] processQueue skipped: circuit breaker open"_s)
                     .size(),
             1);
}

void TestUploadServiceQueue::refusedConnectionKeepsRetryCount()
{
    const Models::Session session = UploadFixture::session();
    Models::UploadTask start = task(UploadTaskType::startSession, session.id, startBody(session));
    // A starting retry count of 2 makes it visible whether the offline attempts add to it.
    start.retryCount = 2;
    m_bench->store->enqueueUpload(start);
    // The fake server refuses connections from now on.
    m_bench->server.stopListening();

    for (int attempt = 0; attempt < 3; ++attempt) {
        // 100 s between attempts is past the at most 90 s window checked below, so each of the
        // three passes tries the task again.
        UploadFixture::advanceClock(100);
        pass();
        // Every task would meet it: the queue waits, and this task goes first when it resumes.
        const qint64 delay = UploadCircuitBreaker::instance().openForMs().value_or(0);
        QVERIFY2(delay > 59000 && delay <= 90000, QByteArray::number(delay).constData());
    }

    // After three offline attempts the retry count is still 2 and the consecutive failure count 0,
    // and each attempt logged the no-penalty reschedule line.
    QCOMPARE(queueRows(), QStringList{ u"startSession|failed|2|"_s
                                       + session.id.toString(QUuid::WithoutBraces) });
    QCOMPARE(breakerFailures(), 0);
    QCOMPARE(m_log->linesContaining(u"offline transport error (1); rescheduling without retry "
                                    "penalty"_s)
                     .size(),
             3);
}

void TestUploadServiceQueue::dropsOnPermanentAnswer_data()
{
    // fileDeleted is true only for the screenshot rows, whose capture file is removed along with
    // the task.
    QTest::addColumn<UploadTaskType>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("fileDeleted");

    QTest::newRow("start 409") << UploadTaskType::startSession << 409 << false;
    QTest::newRow("start 404") << UploadTaskType::startSession << 404 << false;
    QTest::newRow("heartbeat 400") << UploadTaskType::heartbeat << 400 << false;
    QTest::newRow("segments 400") << UploadTaskType::activitySegment << 400 << false;
    QTest::newRow("segments 422") << UploadTaskType::activitySegment << 422 << false;
    QTest::newRow("screenshot 413") << UploadTaskType::screenshot << 413 << true;
    QTest::newRow("screenshot 422") << UploadTaskType::screenshot << 422 << true;
}

void TestUploadServiceQueue::dropsOnPermanentAnswer()
{
    QFETCH(UploadTaskType, type);
    QFETCH(int, status);
    QFETCH(bool, fileDeleted);

    const Models::Session session = UploadFixture::session();
    // The capture exists for every row, so the existence check at the end also shows that
    // non-screenshot drops leave files alone.
    const QString file = captureFile(session.id);
    // Segments are not queued as tasks but stored as a segment row, and the default branch covers
    // the screenshot rows.
    switch (type) {
    case UploadTaskType::startSession:
        m_bench->store->enqueueUpload(task(type, session.id, startBody(session)));
        break;
    case UploadTaskType::heartbeat:
        m_bench->store->enqueueUpload(task(type, session.id, heartbeatBody(session)));
        break;
    case UploadTaskType::activitySegment:
        m_bench->store->upsertActivitySegment(u"2025-03-04"_s, 5, 300, 400, 10, 20);
        break;
    default:
        m_bench->store->enqueueUpload(task(type, session.id, std::nullopt, file));
        break;
    }
    // The service's own answer about the task.
    m_bench->server.addFault(FakeHrRoute::Any, FakeHrFault::message(status, u"Rejected."_s));

    pass();

    // One request, no task left, no breaker failure, and one warning naming the task type and
    // status.
    QCOMPARE(m_bench->server.requestCount(), 1);
    QCOMPARE(queuedCount(), 0);
    QCOMPARE(QFile::exists(file), !fileDeleted);
    QCOMPARE(breakerFailures(), 0);
    const QString drop = u" type=%1 permanent %2; dropping."_s.arg(
            Models::uploadTaskTypeToString(type), QString::number(status));
    QCOMPARE(m_log->linesContaining(u"[WARN] [upload] Task "_s).filter(drop).size(), 1);
}

void TestUploadServiceQueue::earlyAnswerToAScreenshotNeverLosesIt_data()
{
    // left is the "status|retry" of the row expected to remain, empty when the queue ends empty.
    // requests counts screenshot uploads and refreshes counts refresher calls.
    QTest::addColumn<FakeHrFault>("fault");
    QTest::addColumn<QString>("left");
    QTest::addColumn<bool>("fileKept");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("refreshes");

    // The 401 arrives during the upload. One refresh signs in again, the resend succeeds, and that
    // makes two requests.
    QTest::newRow("401 while it is sent: one refresh, then delivered")
            << FakeHrFault::earlyAnswer(401) << QString() << false << 2 << 1;
    // A JSON message marks the 413 as the service's, so it is a permanent drop and the file goes.
    QTest::newRow("the service's 413 while it is sent: dropped as that answer")
            << FakeHrFault::earlyAnswer(413, R"({"message":"The file is too large."})") << QString()
            << false << 1 << 0;
    // An HTML 413 page says nothing about the task. It is kept as failed with retry 0, and its
    // file stays.
    QTest::newRow("a gateway's 413 page while it is sent: kept") << FakeHrFault::earlyAnswer(
            413, "<html><body>413 Request Entity Too Large</body></html>")
                                                                 << u"failed|0"_s << true << 1 << 0;
    // An answer followed by an immediate close is not taken as delivery: the task stays, spends
    // one retry, and keeps its file.
    QTest::newRow("200 and closed at once: kept for a retry")
            << FakeHrFault::earlyAnswer(200, "{}", true) << u"failed|1"_s << true << 1 << 0;
    QTest::newRow("503 and closed at once: kept for a retry")
            << FakeHrFault::earlyAnswer(503, {}, true) << u"failed|1"_s << true << 1 << 0;
}

void TestUploadServiceQueue::earlyAnswerToAScreenshotNeverLosesIt()
{
    QFETCH(FakeHrFault, fault);
    QFETCH(QString, left);
    QFETCH(bool, fileKept);
    QFETCH(int, requests);
    QFETCH(int, refreshes);
    // The stub signs the bench in again when called, so the resend after the 401 carries a valid
    // token, and it counts its calls.
    RefresherStub refresher;
    refresher.action = [this] { m_bench->signIn(); };
    Networking::APIClient::setTokenRefresher(&refresher);
    m_bench->server.addFault(FakeHrRoute::Screenshots, fault);
    const Models::Session session = UploadFixture::session();
    // Large enough that the answer comes while the file is still going out.
    const QString path = captureFile(session.id, u"2025-03-04T09-15-00+07-00"_s, 0,
                                     QByteArray(8 * 1024 * 1024, '\x5a'));
    m_bench->store->enqueueUpload(task(UploadTaskType::screenshot, session.id, std::nullopt, path));

    pass();
    // Cleared before any check, so a failing QCOMPARE, which returns at once, cannot leave
    // APIClient holding this stack object.
    Networking::APIClient::setTokenRefresher(nullptr);

    QCOMPARE(statuses(), left.isEmpty() ? QStringList() : QStringList{ left });
    QCOMPARE(QFile::exists(path), fileKept);
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Screenshots), requests);
    QCOMPARE(refresher.calls, refreshes);
}

void TestUploadServiceQueue::retriesScreenshotBadRequestUntilSixthFailure()
{
    const QUuid session = QUuid::createUuid();
    const QString file = captureFile(session);
    m_bench->store->enqueueUpload(task(UploadTaskType::screenshot, session, std::nullopt, file));
    // Six 400 answers with a message body, one for each try.
    m_bench->server.addFault(FakeHrRoute::Screenshots,
                             FakeHrFault::message(400, u"Bad screenshot."_s).repeated(6));

    pass();
    // One pass plus four later passes make five tries, and the row reads failed with 5 retries.
    passesLater(4);
    QCOMPARE(queueRows(),
             QStringList{ u"screenshot|failed|5|"_s + session.toString(QUuid::WithoutBraces) });
    // The sixth 400 ends it: six requests, the task dropped as unrecoverable with retry=6, yet the
    // capture file stays on disk, unlike the permanent drops above.
    passesLater(1);

    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Screenshots), 6);
    QCOMPARE(queuedCount(), 0);
    QVERIFY(QFile::exists(file));
    QCOMPARE(m_log->linesContaining(u"unrecoverable (transient=0 retry=6 age="_s).size(), 1);
    QCOMPARE(m_log->linesContaining(u"Upload failed (retry 5): "_s).size(), 1);
}

void TestUploadServiceQueue::neverDropsServerErrorByCount()
{
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(
            task(UploadTaskType::startSession, session.id, startBody(session)));
    // Nine 503 answers in a row for the start.
    m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::answer(503).repeated(9));

    pass();
    passesLater(8);

    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::SessionStart), 9);
    // After nine failures the task is still queued with 9 retries, past the count at which the 400
    // screenshot was dropped, so server errors are not dropped by count.
    QCOMPARE(queueRows(), QStringList{ u"startSession|failed|9|"_s
                                       + session.id.toString(QUuid::WithoutBraces) });
    // The tenth try meets no fault and delivers.
    passesLater(1);
    QCOMPARE(queuedCount(), 0);
}

void TestUploadServiceQueue::dropsScreenshotPastRetentionUnsent()
{
    const QUuid session = QUuid::createUuid();
    const QString file = captureFile(session);
    // Created eight days ago, past the retention age.
    const Models::UploadTask old = task(UploadTaskType::screenshot, session, std::nullopt, file,
                                        QDateTime::currentDateTimeUtc().addDays(-8));
    m_bench->store->enqueueUpload(old);

    pass();

    // Dropped before sending, and its file is kept, with a warning that names the task id.
    QCOMPARE(m_bench->server.requestCount(), 0);
    QCOMPARE(queuedCount(), 0);
    QVERIFY(QFile::exists(file));
    QCOMPARE(m_log->linesContaining(
                          u"[WARN] [upload] Dropping upload task %1 older than retention"_s.arg(
                                  old.id.toString(QUuid::WithoutBraces)))
                     .size(),
             1);
}

void TestUploadServiceQueue::unauthorizedWithoutRenewalKeepsTasks_data()
{
    QTest::addColumn<bool>("signedIn");
    // One row signs out as well, so the refresher has no stored record to renew.
    QTest::newRow("refresh fails") << true;
    QTest::newRow("no record stored") << false;
}

void TestUploadServiceQueue::unauthorizedWithoutRenewalKeepsTasks()
{
    QFETCH(bool, signedIn);
    RefresherStub refresher;
    // Every refresh fails, and the server has expired the current access token.
    refresher.result = Networking::ITokenRefresher::Result::Failed;
    Networking::APIClient::setTokenRefresher(&refresher);
    m_bench->server.expireAccessToken();
    if (!signedIn)
        m_bench->signOut();
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(
            task(UploadTaskType::startSession, session.id, startBody(session)));
    m_bench->store->enqueueUpload(
            task(UploadTaskType::heartbeat, session.id, heartbeatBody(session)));

    pass();
    // Seven passes give seven start requests, each refused with 401 and no renewal.
    passesLater(6);

    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::SessionStart), 7);
    const QString id = session.id.toString(QUuid::WithoutBraces);
    // The heartbeat waits behind its session's start, which waits behind the refresh.
    QCOMPARE(queueRows(),
             (QStringList{ u"startSession|failed|0|"_s + id, u"heartbeat|pending|0|"_s + id }));
    QCOMPARE(breakerFailures(), 0);
    // The failed refresh did not wipe the stored tokens: the access token is still the one first
    // issued.
    if (signedIn)
        QCOMPARE(m_bench->tokens.load().value_or(Models::AuthTokens()).accessToken,
                 m_bench->issued.accessToken);
    QVERIFY(m_log->linesContaining(u"unrecoverable"_s).isEmpty());
}

void TestUploadServiceQueue::unauthorizedAfterRenewalHoldsTheQueue()
{
    RefresherStub refresher;
    refresher.action = [this] { m_bench->signIn(); };
    Networking::APIClient::setTokenRefresher(&refresher);
    // Every start request gets a 401 even after a refresh that succeeds.
    m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::answer(401).repeated(-1));
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(
            task(UploadTaskType::startSession, session.id, startBody(session)));

    pass();
    passesLater(10);

    // Every task would meet the same 401: the task stays, as the refresh that works would
    // suggest, and the queue waits between tries.
    QCOMPARE(refresher.calls, 11);
    QCOMPARE(queueRows(), QStringList{ u"startSession|failed|0|"_s
                                       + session.id.toString(QUuid::WithoutBraces) });
    QVERIFY(m_log->linesContaining(u"unrecoverable"_s).isEmpty());
    QVERIFY(UploadCircuitBreaker::instance().isOpen());
    Networking::APIClient::setTokenRefresher(nullptr);
}

void TestUploadServiceQueue::refusalThatSaysNothingAboutTheTaskKeepsIt_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::newRow("429 without a time") << u"429"_s;
    QTest::newRow("429 with Retry-After") << u"429 retry"_s;
    QTest::newRow("redirect to another origin") << u"elsewhere"_s;
    QTest::newRow("answer over the size bound") << u"too large"_s;
}

void TestUploadServiceQueue::refusalThatSaysNothingAboutTheTaskKeepsIt()
{
    QFETCH(QString, refusal);
    // The base fault is a 429 with a message, and each row turns it into its own kind of refusal.
    FakeHrFault fault = FakeHrFault::answer(429, R"({"message":"Slow down"})");
    if (refusal == u"429 retry")
        fault.retryingAfter("30");
    else if (refusal == u"elsewhere")
        fault = FakeHrFault::redirect(307, "http://127.0.0.2:9/api/v1/x");
    else if (refusal == u"too large")
        fault = FakeHrFault::hugeBody(33 * 1024 * 1024);
    for (const FakeHrRoute route : { FakeHrRoute::SessionStart, FakeHrRoute::Heartbeat,
                                     FakeHrRoute::SegmentsBatch, FakeHrRoute::Screenshots })
        m_bench->server.addFault(route, FakeHrFault(fault).repeated(-1));
    const Models::Session session = UploadFixture::session();
    Storage::SQLiteStore &store = *m_bench->store;
    const QString file = captureFile(session.id);
    store.enqueueUpload(task(UploadTaskType::startSession, session.id, startBody(session)));
    store.enqueueUpload(task(UploadTaskType::heartbeat, session.id, heartbeatBody(session)));
    store.upsertActivitySegment(u"2025-03-04"_s, 5, 300, 400, 10, 20);
    store.enqueueUpload(task(UploadTaskType::screenshot, session.id, std::nullopt, file));

    // Ten minutes as the worker would spend them, each pass after the wait the last one asked.
    const QDateTime end = Time::Clock::nowUtc().addSecs(600);
    // Simulates ten minutes of the worker's own timing. The step is at least 1 s so the loop ends
    // even when a pass asks for no wait.
    while (Time::Clock::nowUtc() < end)
        UploadFixture::advanceClock(std::max(pass(), 1));

    // All four tasks remain, and each is failed or pending with zero retries: a refusal that says
    // nothing about the task costs nothing.
    QCOMPARE(queuedCount(), 4);
    // Tried or not, no task has lost a try.
    for (const QString &status : statuses())
        QVERIFY2(status == u"failed|0" || status == u"pending|0", qPrintable(status));
    QVERIFY(QFile::exists(file));
    QVERIFY(m_log->linesContaining(u"discarding"_s).isEmpty());
    QVERIFY(m_log->linesContaining(u"dropping"_s).isEmpty());
    // One task at a time meets the refusal, and the breaker holds the others back.
    const int requests = m_bench->server.requestCount(FakeHrRoute::SessionStart)
                         + m_bench->server.requestCount(FakeHrRoute::Heartbeat)
                         + m_bench->server.requestCount(FakeHrRoute::SegmentsBatch)
                         + m_bench->server.requestCount(FakeHrRoute::Screenshots);
    // At most 25 requests in ten minutes, with one warning per request, shows that only one task
    // at a time meets the refusal.
    QVERIFY2(requests <= 25, QByteArray::number(requests).constData());
    QCOMPARE(m_log->linesContaining(u"[WARN] [upload] Task "_s).size(), requests);
}

void TestUploadServiceQueue::heldTaskIsStillDroppedPastTheAgeLimit()
{
    // A single 429 for the start.
    m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::answer(429));
    const Models::Session session = UploadFixture::session();
    // Created eight days ago, older than the retention age.
    m_bench->store->enqueueUpload(task(UploadTaskType::startSession, session.id, startBody(session),
                                       std::nullopt, QDateTime::currentDateTimeUtc().addDays(-8)));

    pass();

    QCOMPARE(queuedCount(), 0);
    // The task is sent and the 429 counts as transient (transient=1), yet the age check still
    // drops it.
    QCOMPARE(m_log->linesContaining(u"unrecoverable (transient=1 retry=0 age="_s).size(), 1);
}

void TestUploadServiceQueue::retryAfterHoldsEveryUploadUntilItRunsOut_data()
{
    QTest::addColumn<int>("status");
    // asDate sends Retry-After as an HTTP date instead of seconds.
    QTest::addColumn<bool>("asDate");
    QTest::newRow("429, seconds") << 429 << false;
    QTest::newRow("503, seconds") << 503 << false;
    QTest::newRow("429, an HTTP date") << 429 << true;
}

void TestUploadServiceQueue::retryAfterHoldsEveryUploadUntilItRunsOut()
{
    QFETCH(int, status);
    QFETCH(bool, asDate);
    // The clock runs on with the machine's: the time the server names lies at least 30 s after
    // `asked` (the date, cut to whole seconds, is made from it).
    const QDateTime asked = Time::Clock::nowUtc();
    // The date is 31 s after asked and loses its fraction when formatted, so it still lies at
    // least 30 s after asked, the same floor as "30".
    const QByteArray retryAfter
            = asDate ? asked.addSecs(31).toString(u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_s).toLatin1()
                     : "30"_ba;
    m_bench->server.addFault(FakeHrRoute::SessionStart,
                             FakeHrFault::answer(status).retryingAfter(retryAfter));
    const Models::Session first = UploadFixture::session();
    const Models::Session second = UploadFixture::session();
    m_bench->store->enqueueUpload(task(UploadTaskType::startSession, first.id, startBody(first)));
    m_bench->store->enqueueUpload(
            task(UploadTaskType::heartbeat, second.id, heartbeatBody(second)));

    // A single request, the start, gets the answer that carries Retry-After.
    QVERIFY(pass() <= 30);
    const QDateTime answered = Time::Clock::nowUtc();
    QCOMPARE(m_bench->server.requestCount(), 1);
    // Neither the queue nor the live heartbeat asks before the time the server named: moved on
    // to 5-9 s short of it, which the machine's own time while they ask does not use up.
    while (Time::Clock::nowUtc() < asked.addSecs(21)) {
        UploadFixture::advanceClock(4);
        pass();
    }
    // A live heartbeat is also held back by the server's time, and still only one request has
    // reached the server.
    QCOMPARE(UploadService::instance().uploadHeartbeatNow(second),
             UploadService::HeartbeatResult::Deferred);
    QCOMPARE(m_bench->server.requestCount(), 1);

    // Past it, however late the answer came.
    UploadFixture::advanceClock(
            std::max<qint64>(0, Time::Clock::nowUtc().secsTo(answered.addSecs(32))));
    pass();
    // Both tasks go out now: a second start request and the queued heartbeat, with nothing
    // discarded.
    QCOMPARE(queuedCount(), 0);
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::SessionStart), 2);
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Heartbeat), 1);
    QVERIFY(m_log->linesContaining(u"discarding"_s).isEmpty());
}

void TestUploadServiceQueue::redirectThatDropsTheUploadKeepsTheTask_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("302") << 302;
    QTest::newRow("303") << 303;
}

void TestUploadServiceQueue::redirectThatDropsTheUploadKeepsTheTask()
{
    QFETCH(int, status);
    // A sign-in page of the same host, which answers the GET a redirect would make of the POST.
    m_bench->server.serveFile(u"login.html"_s, "<html>Sign in</html>");
    const QByteArray login = m_bench->server.origin().toEncoded() + "/files/login.html";
    for (const FakeHrRoute route : { FakeHrRoute::SessionStart, FakeHrRoute::Heartbeat,
                                     FakeHrRoute::SegmentsBatch, FakeHrRoute::Screenshots })
        m_bench->server.addFault(route, FakeHrFault::redirect(status, login).repeated(-1));
    const Models::Session session = UploadFixture::session();
    Storage::SQLiteStore &store = *m_bench->store;
    const QString file = captureFile(session.id);
    store.enqueueUpload(task(UploadTaskType::startSession, session.id, startBody(session)));
    store.enqueueUpload(task(UploadTaskType::heartbeat, session.id, heartbeatBody(session)));
    store.upsertActivitySegment(u"2025-03-04"_s, 5, 300, 400, 10, 20);
    store.enqueueUpload(task(UploadTaskType::screenshot, session.id, std::nullopt, file));

    // Four passes spaced past every back-off give each task a chance to meet the redirect.
    passesLater(4);

    // All four tasks remain, the capture file stays, and the segment is still pending.
    QCOMPARE(queuedCount(), 4);
    QVERIFY(QFile::exists(file));
    QCOMPARE(store.pendingActivitySegments(u"2025-03-05"_s, 0).size(), 1);
    // No request reached the file route, so the redirect was not followed, and the log records it
    // as not followed.
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::ScreenshotFile), 0);
    QVERIFY(!m_log->linesContaining(u"HTTP %1: redirect to %2 not followed"_s.arg(status).arg(
                                            QString::fromLatin1(login)))
                     .isEmpty());
}

void TestUploadServiceQueue::passWaitsUntilTheNextRetryFallsDue()
{
    // One 500 answer for the start.
    m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::answer(500));
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(
            task(UploadTaskType::startSession, session.id, startBody(session)));

    // Retry 1 backs off 4 s and a fraction: the worker comes back then, not after 30 s.
    QCOMPARE(pass(), 5);
    UploadFixture::advanceClock(5);
    // The retry delivers, and with the queue empty the wait goes back to 30 s.
    QCOMPARE(pass(), 30);
    QCOMPARE(queuedCount(), 0);
}

void TestUploadServiceQueue::silentServerIsAbandonedAndRetried()
{
    // Shortens the stall timeout through a test hook to 300 ms, so a hanging heartbeat is given up
    // on quickly.
    Networking::APIClientTestHooks::setStallTimeoutMs(300);
    m_bench->server.addFault(FakeHrRoute::Heartbeat, FakeHrFault::hang());
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(
            task(UploadTaskType::heartbeat, session.id, heartbeatBody(session)));

    pass();
    // The abandoned request spends one retry and logs the 0.3 s silence.
    QCOMPARE(statuses(), QStringList{ u"failed|1"_s });
    QCOMPARE(m_log->linesContaining(u"Upload failed (retry 1): Nothing received from the server "
                                    "for 0.3 s"_s)
                     .size(),
             1);
    UploadFixture::advanceClock(5);
    // After the back-off the second try meets no fault, so two heartbeat requests were made and
    // the queue is empty.
    pass();

    // Restores the default stall timeout so later tests are unaffected.
    Networking::APIClientTestHooks::setStallTimeoutMs(0);
    QCOMPARE(queuedCount(), 0);
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Heartbeat), 2);
}

void TestUploadServiceQueue::queuedHeartbeatTakeoverDropsSessionTasks()
{
    const Models::Session session = UploadFixture::session();
    const QString file = captureFile(session.id);
    Storage::SQLiteStore &store = *m_bench->store;
    // Two heartbeats and a screenshot for the same session.
    store.enqueueUpload(task(UploadTaskType::heartbeat, session.id, heartbeatBody(session)));
    store.enqueueUpload(task(UploadTaskType::heartbeat, session.id, heartbeatBody(session)));
    store.enqueueUpload(task(UploadTaskType::screenshot, session.id, std::nullopt, file));
    // A 409 with a message body on the heartbeat means the session was taken over by another
    // device.
    m_bench->server.addFault(FakeHrRoute::Heartbeat, FakeHrFault::message(409, u"Taken."_s));
    QSignalSpy takeovers(&AuthNotifications::instance(),
                         &AuthNotifications::sessionTakenOverByOtherDevice);

    // Stop after the heartbeat: the screenshot would go out otherwise.
    m_bench->server.addFault(FakeHrRoute::Screenshots, FakeHrFault::answer(503));
    pass();

    // Exactly one takeover signal, carrying 409 as its second argument. Only one heartbeat was
    // sent: the other was dropped with the session.
    QCOMPARE(takeovers.size(), 1);
    QCOMPARE(takeovers.first().at(1).toInt(), 409);
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Heartbeat), 1);
    // The screenshot stayed and was tried. Its 503 left it failed with one retry and its file
    // kept, and that 503 is the single breaker failure.
    QCOMPARE(queueRows(),
             QStringList{ u"screenshot|failed|1|"_s + session.id.toString(QUuid::WithoutBraces) });
    QVERIFY(QFile::exists(file));
    QCOMPARE(breakerFailures(), 1);
}

void TestUploadServiceQueue::queuedHeartbeatWaitsForItsStart()
{
    const Models::Session session = UploadFixture::session();
    Storage::SQLiteStore &store = *m_bench->store;
    const Models::UploadTask start
            = task(UploadTaskType::startSession, session.id, startBody(session));
    store.enqueueUpload(start);
    // The start has already failed once and is not due again for 60 s.
    store.markUploadFailed(start.id, 1, Time::Clock::nowUtc().addSecs(60));
    store.enqueueUpload(task(UploadTaskType::heartbeat, session.id, heartbeatBody(session)));
    // The fake server answers a heartbeat for a session it does not know with not found.
    m_bench->server.updateScenario([](TestSupport::FakeHrScenario &scenario) {
        scenario.unknownSessionHeartbeatNotFound = true;
    });
    QSignalSpy takeovers(&AuthNotifications::instance(),
                         &AuthNotifications::sessionTakenOverByOtherDevice);

    pass();

    // The heartbeat is not due while its start waits: the service never hears of it first.
    QCOMPARE(m_bench->server.requestCount(), 0);
    const QString id = session.id.toString(QUuid::WithoutBraces);
    QCOMPARE(queueRows(),
             (QStringList{ u"startSession|failed|1|"_s + id, u"heartbeat|pending|0|"_s + id }));
    // Once the start is due, start and heartbeat go out in that order, and no takeover is
    // signalled because the server knows the session by then.
    UploadFixture::advanceClock(61);
    pass();
    QCOMPARE(routesInOrder(m_bench->server),
             (QList<FakeHrRoute>{ FakeHrRoute::SessionStart, FakeHrRoute::Heartbeat }));
    QCOMPARE(queuedCount(), 0);
    QCOMPARE(takeovers.size(), 0);
}

void TestUploadServiceQueue::wallClockSetKeepsTheQueuesTiming_data()
{
    // Both values are in seconds. offAtFailure shifts the wall clock before the failure, and setBy
    // shifts it after.
    QTest::addColumn<qint64>("offAtFailure");
    QTest::addColumn<qint64>("setBy");
    QTest::newRow("set back two hours after a failure") << qint64(0) << qint64(-2 * 3600);
    // The failure happens three hours ahead, and the clock is then put right.
    QTest::newRow("failed three hours ahead, then put right")
            << qint64(3 * 3600) << qint64(-3 * 3600);
    QTest::newRow("set forward eight days after a failure") << qint64(0) << qint64(8 * 86400);
}

void TestUploadServiceQueue::wallClockSetKeepsTheQueuesTiming()
{
    QFETCH(qint64, offAtFailure);
    QFETCH(qint64, setBy);
    // jumpWall takes milliseconds, hence the factor of 1000.
    m_bench->clock.jumpWall(offAtFailure * 1000);
    const Models::Session session = UploadFixture::session();
    const QString file = captureFile(session.id);
    m_bench->store->enqueueUpload(task(UploadTaskType::screenshot, session.id, std::nullopt, file));
    m_bench->server.addFault(FakeHrRoute::Screenshots, FakeHrFault::answer(503));
    pass();
    QCOMPARE(statuses(), QStringList{ u"failed|1"_s });

    // The wall clock jumps while the monotonic time used for the back-off does not.
    m_bench->clock.jumpWall(setBy * 1000);
    // The back-off of about 4 s runs out on time, whatever the wall clock did meanwhile.
    UploadFixture::advanceClock(5);
    pass();

    // The retry succeeds after 5 s in every row, the delivered capture is removed, and even the
    // eight-day jump drops nothing for age. The jump is logged exactly once.
    QCOMPARE(queuedCount(), 0);
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Screenshots), 2);
    QVERIFY(!QFile::exists(file));
    QVERIFY(m_log->linesContaining(u"older than retention"_s).isEmpty());
    QCOMPARE(m_log->linesContaining(u"The wall clock was set by"_s).size(), 1);
}

void TestUploadServiceQueue::rowQueuedOnASetClockIsNotMovedAgain_data()
{
    QTest::addColumn<qint64>("setBy");
    QTest::newRow("set back eight days") << qint64(-8 * 86400);
    QTest::newRow("set forward eight days") << qint64(8 * 86400);
}

void TestUploadServiceQueue::rowQueuedOnASetClockIsNotMovedAgain()
{
    QFETCH(qint64, setBy);
    const Models::Session session = UploadFixture::session();
    Storage::SQLiteStore &store = *m_bench->store;
    // The first capture is queued before the jump and fails, and 503 answers continue.
    store.enqueueUpload(task(UploadTaskType::screenshot, session.id, std::nullopt,
                             captureFile(session.id, u"2025-03-04T09-15-00+07-00"_s)));
    m_bench->server.addFault(FakeHrRoute::Screenshots, FakeHrFault::answer(503).repeated(-1));
    pass();

    // The wall clock is set, and a capture is queued on the new clock before the next pass.
    m_bench->clock.jumpWall(setBy * 1000);
    // The second capture is queued on the already-set clock.
    store.enqueueUpload(task(UploadTaskType::screenshot, session.id, std::nullopt,
                             captureFile(session.id, u"2025-03-04T09-16-00+07-00"_s)));
    UploadFixture::advanceClock(5);
    pass();

    // Each row is as old as the time since it was queued, whatever the wall clock did.
    const double now = Time::Clock::wallMsecs() / 1000.0;
    const QStringList created = sql(u"SELECT created_at FROM upload_queue;"_s);
    QCOMPARE(created.size(), 2);
    // Both rows must read as queued within the last minute: the first was moved by the jump once,
    // and the second, queued after it, was not moved again.
    for (const QString &createdAt : created) {
        const double age = now - createdAt.toDouble();
        QVERIFY2(age >= 0 && age < 60, qPrintable(QString::number(age, 'f', 0)));
    }
    // With the faults gone both captures upload, nothing is dropped for age, and the jump is
    // logged once.
    m_bench->server.clearFaults();
    UploadFixture::advanceClock(10);
    pass();
    QCOMPARE(queuedCount(), 0);
    QCOMPARE(m_bench->server.uploadedFiles().size(), 2);
    QVERIFY(m_log->linesContaining(u"older than retention"_s).isEmpty());
    QCOMPARE(m_log->linesContaining(u"The wall clock was set by"_s).size(), 1);
}

void TestUploadServiceQueue::dueTimeFarAheadIsBroughtNear()
{
    // Written by an earlier run whose wall clock was ten hours ahead.
    const Models::Session session = UploadFixture::session();
    const Models::UploadTask start
            = task(UploadTaskType::startSession, session.id, startBody(session));
    m_bench->store->enqueueUpload(start);
    // A due time ten hours ahead.
    m_bench->store->markUploadFailed(start.id, 1, Time::Clock::nowUtc().addSecs(10 * 3600));

    // The task is not sent in this pass, and the pass still asks for 30 s.
    QCOMPARE(pass(), 30);

    const double due = sql(u"SELECT next_attempt_at FROM upload_queue;"_s).value(0).toDouble();
    const double now = Time::Clock::nowUtc().toMSecsSinceEpoch() / 1000.0;
    // The pass pulled the due time to at most 300 s from now, so advancing 301 s makes the task
    // due and it is delivered.
    QVERIFY2(due - now <= 300, QByteArray::number(due - now).constData());
    UploadFixture::advanceClock(301);
    pass();
    QCOMPARE(queuedCount(), 0);
}

// The class is declared with Q_OBJECT inside this .cpp, so the generated .moc file has to be
// included here.
CLOCKWARDEN_GUILESS_TEST_MAIN(TestUploadServiceQueue)
#include "tst_uploadservice_queue.moc"
