/*
 * Runs the upload service's background worker against a fake HR server and checks what reaches the
 * server, what stays in the queue and what is logged. Each test gets a fresh Bench from
 * UploadFixture, seeds its store, starts the singleton service, and then reads three things: the
 * fake server's recorded requests, queue rows as "status|tries" strings, and log lines written
 * since the last mark. Timing is kept in step through the worker's round counter, so tests wait
 * for whole passes and not fixed sleeps. cleanup must stop the shared service before the bench
 * that owns its store and server is destroyed. main switches to private mounts before any thread
 * exists.
 */
#include "TestEnvironment.h"

#include "UploadFixture.h"

#include "FakeHrServer.h"
#include "SmallDisk.h"
#include "TestCertificate.h"

#include "models/HeartbeatPayload.h"
#include "models/StartSessionPayload.h"
#include "networking/APIClient.h"
#include "networking/ApiEndpoint.h"
#include "services/server/AuthService.h"
#include "services/server/UploadCircuitBreaker.h"
#include "services/server/UploadService.h"
#include "services/server/UploadServiceTestHooks.h"
#include "storage/ApiTimezone.h"
#include "storage/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>

using Models::UploadTaskType;
using Services::UploadService;
using Services::UploadServiceTestHooks;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::FakeHrServer;
using namespace UploadFixture;
using namespace Qt::StringLiterals;

namespace {

// Every test shares this one instance, so cleanup has to stop it before the next test starts it
// again.
UploadService &service()
{
    return UploadService::instance();
}

// Builds a startSession task keyed by the session id, with a payload whose times are given in the
// API's timezone.
Models::UploadTask startTask(const Models::Session &session)
{
    return task(UploadTaskType::startSession, session.id,
                Models::StartSessionPayload::build(session, Services::ApiTimezone::zone()));
}

// Builds a heartbeat task whose payload reports the session as "completed".
Models::UploadTask heartbeatTask(const Models::Session &session)
{
    return task(
            UploadTaskType::heartbeat, session.id,
            Models::buildHeartbeatPayload(session, u"completed"_s, Services::ApiTimezone::zone()));
}

// Every queued task has kept its tries, and at least one was tried.
bool keptUntried()
{
    // Returns false when the queue is empty, because the contains check needs at least one
    // "failed|0" row; a single row with a spent try, such as "failed|1", also makes it false.
    const QStringList seen = statuses();
    return seen.contains(u"failed|0"_s)
           && std::all_of(seen.cbegin(), seen.cend(),
                          [](const QString &status) { return status.endsWith(u"|0"_s); });
}

// Waits until the worker has finished one more round after this call.
bool nextRound()
{
    // The counter is read before the wake. If it were read after, a fast round could finish in
    // between and be missed, and the wait would then last until the following round or time out.
    const int before = UploadServiceTestHooks::workerRounds();
    service().wakeWorker();
    // Returns false after 10 s without a new round, so every QVERIFY(nextRound()) fails the test
    // on a stalled worker.
    return QTest::qWaitFor([before] { return UploadServiceTestHooks::workerRounds() > before; },
                           10000);
}

QStringList threadNames()
{
    QStringList names;
    // Linux only: /proc/self/task holds one directory per thread of this process, and each one's
    // comm file holds that thread's name.
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.absoluteFilePath(task + u"/comm"_s));
        // A thread can exit between the listing and the open, so unreadable entries are skipped
        // and not reported.
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

} // namespace

class TestUploadWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startPurgesUnattributableRows();
    void startSparesTheSignedInUsersGlobalRows();
    void startRequeuesInterruptedTaskOnTheNamedThread();
    void secondStartChangesNothing();
    void wakeSendsWithoutWaitingForThePass();
    void wakeDuringHeldRequestIsNotLost();
    void periodicSweepQueuesLostFiles();

    void signedOutSendsNothingUntilSignedInAgain();
    void stopDuringHangingUploadLeavesTaskForNextStart();
    void stuckWorkerEndsTheProcess();
    void outageReschedulesAndRecoveryDeliversOnce();
    void refreshOutageKeepsTasksUntilRecovery();
    void serverErrorStormPausesTheQueue();
    void redirectElsewhereKeepsTheTaskAndTheToken();
    void backOffRetryComesWhenDueNotAtTheNextPass();
    void fullDiskStopsTheDrainUntilDeliveriesCanBeRecorded();
    void idlePassesReadTheTokenOnlyAfterItChanged();

private:
    // Rebuilt for every test in init, while the log reader lasts for the whole run and is only
    // re-marked.
    std::unique_ptr<Bench> m_bench;
    std::unique_ptr<LogReader> m_log;
};

void TestUploadWorker::initTestCase()
{
    prepareProcess();
    m_log = std::make_unique<LogReader>();
}

void TestUploadWorker::init()
{
    m_bench = std::make_unique<Bench>();
    QVERIFY(m_bench->start());
    // The mark comes after the bench starts, so lines written while the bench is set up are not
    // seen by the test's checks.
    m_log->mark();
}

void TestUploadWorker::cleanup()
{
    // Stops the worker first so it no longer uses the store and fake server that the bench reset
    // below destroys.
    service().stop();
    // Clears the client's abort flag so it does not carry into the next test's requests.
    Networking::APIClient::setAbortRequested(false);
    UploadServiceTestHooks::setSweepIntervalMs(0);
    // Set only by startSparesTheSignedInUsersGlobalRows; removing it stops that base URL from
    // reaching later tests.
    qunsetenv("TEMBRIX_API_BASE_URL");
    m_bench.reset();
}

void TestUploadWorker::startPurgesUnattributableRows()
{
    Storage::SQLiteStore &store = *m_bench->store;
    const Models::Session session = UploadFixture::session();
    // One queued task tagged "global", plus two segments for another domain: one years old and one
    // from yesterday.
    store.enqueueUpload(startTask(session), u"global"_s);
    store.upsertActivitySegment(u"2020-01-01"_s, 4, 60, 60, 1, 1, u"other.example.com"_s);
    store.upsertActivitySegment(QDate::currentDate().addDays(-1).toString(Qt::ISODate), 4, 60, 60,
                                1, 1, u"other.example.com"_s);

    service().start(&store);

    // Exactly two rows go: the "global" task and the 2020 segment. The checks below show that the
    // queue is empty and that only yesterday's segment is left.
    QCOMPARE(m_log->linesContaining(
                          u"[INFO] [upload] Launch cleanup: removed 2 unattributable row(s)"_s)
                     .size(),
             1);
    QCOMPARE(sql(u"SELECT count(*) FROM upload_queue;"_s), QStringList{ u"0"_s });
    QCOMPARE(sql(u"SELECT segment_date FROM activity_segments;"_s),
             QStringList{ QDate::currentDate().addDays(-1).toString(Qt::ISODate) });
}

void TestUploadWorker::startSparesTheSignedInUsersGlobalRows()
{
    // Signed in directly under the environment's base URL: no company endpoint, domain "global".
    FakeHrServer server(FakeHrServer::Transport::Https);
    QVERIFY(server.start());
    // The fake server's certificate is trusted only on the client's shared network access manager,
    // which all API calls in this process go through.
    TestSupport::TestCertificate::trustInProcess(&Networking::APIClient::networkAccessManager());
    qputenv("TEMBRIX_API_BASE_URL", server.baseUrl().toEncoded());
    // Clearing any saved override makes the domain key come from the base URL set in the
    // environment.
    Networking::ApiEndpoint::saveOverride(std::nullopt);
    const TestSupport::FakeHrTokens issued = signIn(server, m_bench->tokens);
    // The store's domain is set to the signed-in user's key, so the "global" task below counts as
    // theirs and survives launch cleanup.
    m_bench->store->setDomainKey(Networking::ApiEndpoint::domainKey());
    QCOMPARE(m_bench->store->domainKey(), u"global"_s);
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(startTask(session));

    service().start(m_bench->store.get());

    QVERIFY(server.waitForRequests(1, FakeHrRoute::SessionStart));
    QCOMPARE(server.requests(FakeHrRoute::SessionStart).first().bearerToken, issued.accessToken);
    QTRY_COMPARE(queuedCount(), 0);
    // No cleanup line at all, not even one reporting zero rows removed.
    QVERIFY(m_log->linesContaining(u"Launch cleanup"_s).isEmpty());
}

void TestUploadWorker::startRequeuesInterruptedTaskOnTheNamedThread()
{
    const Models::Session session = UploadFixture::session();
    const Models::UploadTask interrupted = startTask(session);
    m_bench->store->enqueueUpload(interrupted);
    // Leaves the task marked as in progress, as if the app had stopped in the middle of sending
    // it.
    m_bench->store->markUploadInProgress(interrupted.id);
    // Checked beforehand so the named thread seen later must be the one this start created.
    QVERIFY(!threadNames().contains(u"upload.worker"_s));

    service().start(m_bench->store.get());

    // The new thread names itself once it runs.
    QTRY_VERIFY(threadNames().contains(u"upload.worker"_s));
    QVERIFY(m_bench->server.waitForRequests(1, FakeHrRoute::SessionStart));
    QTRY_COMPARE(queuedCount(), 0);
    // The requeued task goes out exactly once.
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::SessionStart), 1);
}

void TestUploadWorker::secondStartChangesNothing()
{
    // The request hangs, so the task stays queued however soon the worker picks it up.
    m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::hang());
    service().start(m_bench->store.get());
    // A second, separate store that the already running service must not pick up.
    Storage::SQLiteStore other(true);
    service().start(&other);

    service().enqueueSessionStart(UploadFixture::session());
    service().wakeWorker();

    // The running worker sends it from the first store.
    QVERIFY(m_bench->server.waitForRequests(1, FakeHrRoute::SessionStart));
    // Still queued in the bench store, because the hanging request never completed.
    QCOMPARE(queuedCount(), 1);
    // Nothing was enqueued into the second store.
    QVERIFY(!other.nextDueUpload(QDateTime::currentDateTimeUtc()));
}

void TestUploadWorker::wakeSendsWithoutWaitingForThePass()
{
    m_bench->store->enqueueUpload(startTask(UploadFixture::session()));
    service().start(m_bench->store.get());
    // The first request shows that the worker has done its start pass and is now idle.
    QVERIFY(m_bench->server.waitForRequests(1, FakeHrRoute::SessionStart));

    // The worker now sleeps for 30 s unless woken.
    QElapsedTimer sinceEnqueue;
    sinceEnqueue.start();
    service().enqueueSessionStart(UploadFixture::session());
    service().wakeWorker();

    QVERIFY(m_bench->server.waitForRequests(2, FakeHrRoute::SessionStart, 10000));
    // Well under the 30 s pass, so only the wake can explain the second send.
    QVERIFY(sinceEnqueue.elapsed() < 10000);
}

void TestUploadWorker::wakeDuringHeldRequestIsNotLost()
{
    // Twenty-one tasks, the twentieth answered 503: the pass then ends with a failure, and the
    // twenty-first waits for the next pass, which only a wake brings early.
    for (int n = 0; n < 21; ++n)
        m_bench->store->enqueueUpload(startTask(UploadFixture::session()));
    // Faults are set for successive requests: the first is held for 1.5 s, the next eighteen pass
    // at once, and the twentieth gets 503.
    m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::delay(1500));
    m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::delay(0).repeated(18));
    m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::answer(503));
    service().start(m_bench->store.get());
    QVERIFY(m_bench->server.waitForRequests(1, FakeHrRoute::SessionStart));

    // Arrives while the worker is inside a request, not waiting: it must still count.
    service().wakeWorker();

    QVERIFY(m_bench->server.waitForRequests(21, FakeHrRoute::SessionStart, 15000));
    // Only the task answered 503 is left, failed with one try spent; the other twenty were
    // delivered.
    QTRY_COMPARE(statuses(), QStringList{ u"failed|1"_s });
}

void TestUploadWorker::periodicSweepQueuesLostFiles()
{
    // A 100 ms sweep interval, reset to 0 in cleanup.
    UploadServiceTestHooks::setSweepIntervalMs(100);
    service().start(m_bench->store.get());
    // Made after the sweep at start, and nothing wakes the worker: only its periodic sweep, due
    // while it waits for its next pass, finds the file.
    const QString lost = captureFile(QUuid::createUuid());

    // On failure the whole log is printed to show what the worker did.
    QVERIFY2(m_bench->server.waitForRequests(1, FakeHrRoute::Screenshots),
             qPrintable(m_log->lines().join(u'\n')));
    QTRY_VERIFY(!QFile::exists(lost));
    // Logged once: sweeps after the upload do not queue the file again.
    QCOMPARE(m_log->linesContaining(u"Orphan sweeper: enqueued 1 stranded screenshot(s)"_s).size(),
             1);
}

void TestUploadWorker::signedOutSendsNothingUntilSignedInAgain()
{
    // Signed out before start, so the worker has no token from its first pass on.
    m_bench->signOut();
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(startTask(session));
    m_bench->store->enqueueUpload(heartbeatTask(session));
    service().start(m_bench->store.get());

    QVERIFY(nextRound());
    QVERIFY(nextRound());
    QCOMPARE(m_bench->server.requestCount(), 0);
    // No request was made and no try was spent: the queue shows only "pending|0".
    QCOMPARE(statuses(), QStringList{ u"pending|0"_s });

    m_bench->signIn();
    service().wakeWorker();

    // After sign-in and a wake, both the start and the heartbeat go out.
    QVERIFY(m_bench->server.waitForRequests(2));
    QTRY_COMPARE(queuedCount(), 0);
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::SessionStart), 1);
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Heartbeat), 1);
    for (const TestSupport::RecordedRequest &request : m_bench->server.requests())
        QCOMPARE(request.bearerToken, m_bench->issued.accessToken);
}

void TestUploadWorker::stopDuringHangingUploadLeavesTaskForNextStart()
{
    const Models::Session session = UploadFixture::session();
    const Models::UploadTask start = startTask(session);
    m_bench->store->enqueueUpload(start);
    m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::hang());
    service().start(m_bench->store.get());
    QVERIFY(m_bench->server.waitForRequests(1, FakeHrRoute::SessionStart));

    QElapsedTimer stopping;
    stopping.start();
    // Has to return even though the request never completes.
    service().stop();
    const qint64 stopMs = stopping.elapsed();
    // Reported for information only; the test sets no bound on this time.
    std::fprintf(stderr, "stop during a hanging upload took %lld ms\n",
                 static_cast<long long>(stopMs));

    // Still here: a stuck worker would have ended the process with status 75.
    QVERIFY(!UploadServiceTestHooks::isWorkerRunning(service()));
    // The task is left in progress with no try spent, the state that a later start requeues.
    QCOMPARE(statuses(), QStringList{ u"inProgress|0"_s });
    QCOMPARE(m_log->linesContaining(u"[INFO] [upload] Task %1 aborted by shutdown; left for next "
                                    "launch"_s.arg(start.id.toString(QUuid::WithoutBraces)))
                     .size(),
             1);

    m_bench->server.clearFaults();
    service().start(m_bench->store.get());
    // Two requests in all: the one that hung and the resend after restart.
    QVERIFY(m_bench->server.waitForRequests(2, FakeHrRoute::SessionStart));
    QTRY_COMPARE(queuedCount(), 0);
    // One more round passes with no third request, so the delivered task is not sent again.
    QVERIFY(nextRound());
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::SessionStart), 2);
}

void TestUploadWorker::stuckWorkerEndsTheProcess()
{
    QProcess helper;
    // The helper's stderr passes through to this test's stderr, while its stdout is kept so it can
    // be checked for emptiness.
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer running;
    running.start();

    helper.start(QStringLiteral(CLOCKWARDEN_UPLOAD_WORKER_STUCK), {});
    // Allows up to 60 s for the helper to exit.
    QVERIFY(helper.waitForFinished(60000));

    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 75);
    QCOMPARE(helper.readAllStandardOutput(), QByteArray());
    // At least 5 s, the time the stop waits for the worker before giving up, as the warning line
    // below states.
    QVERIFY(running.elapsed() >= 5000);
    // The helper writes to the same log that this test reads, so its warning is counted here.
    QCOMPARE(m_log->linesContaining(u"[WARN] [upload] UploadService::stop: worker stuck after 5s; "
                                    "exiting immediately without static destruction"_s)
                     .size(),
             1);
}

void TestUploadWorker::outageReschedulesAndRecoveryDeliversOnce()
{
    const Models::Session session = UploadFixture::session();
    Storage::SQLiteStore &store = *m_bench->store;
    store.enqueueUpload(startTask(session));
    store.enqueueUpload(heartbeatTask(session));
    // Queues a segments batch as a fourth task, next to the start, the heartbeat and the
    // screenshot; this is the count of 4 below.
    store.upsertActivitySegment(u"2025-03-04"_s, 5, 300, 400, 10, 20);
    store.enqueueUpload(
            task(UploadTaskType::screenshot, session.id, std::nullopt, captureFile(session.id)));
    // The server refuses connections from now on, so every send finds the service unreachable.
    m_bench->server.stopListening();

    service().start(&store);

    QTRY_COMPARE(queuedCount(), 4);
    // The first task found the service unreachable; the queue waits, and no task lost a try.
    QTRY_VERIFY(keptUntried());
    QVERIFY(Services::UploadCircuitBreaker::instance().isOpen());
    // The breaker is open, yet no consecutive failure was counted: being unreachable opens it
    // without counting against a task.
    QCOMPARE(Services::UploadCircuitBreaker::instance().counters().consecutiveFailures, 0);

    QVERIFY(m_bench->server.resumeListening());
    // Moves the fixture clock forward 100 s so the open breaker's wait has passed.
    UploadFixture::advanceClock(100);
    service().wakeWorker();

    QTRY_COMPARE(queuedCount(), 0);
    QVERIFY(nextRound());
    // Each of the four routes was hit exactly once, so recovery sent no task twice.
    for (const FakeHrRoute route : { FakeHrRoute::SessionStart, FakeHrRoute::Heartbeat,
                                     FakeHrRoute::SegmentsBatch, FakeHrRoute::Screenshots })
        QCOMPARE(m_bench->server.requestCount(route), 1);
    QVERIFY(m_log->linesContaining(u"discarding"_s).isEmpty());
}

void TestUploadWorker::refreshOutageKeepsTasksUntilRecovery()
{
    Services::AuthService &auth = Services::AuthService::instance();
    auth.setTokenStore(&m_bench->tokens);
    // Connects the real auth service to the bench's tokens, so an expired token is refreshed
    // through the fake server.
    Networking::APIClient::setTokenRefresher(&auth);
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(startTask(session));
    m_bench->store->enqueueUpload(heartbeatTask(session));
    m_bench->server.expireAccessToken();
    // Every refresh fails with 500 for the next thousand calls.
    m_bench->server.addFault(FakeHrRoute::Refresh, FakeHrFault::answer(500).repeated(1000));

    service().start(m_bench->store.get());
    QTRY_VERIFY(keptUntried());
    // Six more passes 100 s apart: the tasks still keep their tries, and the stored refresh token
    // is not dropped.
    for (int pass = 0; pass < 6; ++pass) {
        UploadFixture::advanceClock(100);
        QVERIFY(nextRound());
    }
    QVERIFY(keptUntried());
    QCOMPARE(m_bench->tokens.load().value_or(Models::AuthTokens()).refreshToken,
             m_bench->issued.refreshToken);

    m_bench->server.clearFaults();
    const int refreshesBefore = m_bench->server.requestCount(FakeHrRoute::Refresh);
    UploadFixture::advanceClock(100);
    service().wakeWorker();

    QTRY_COMPARE(queuedCount(), 0);
    // One refresh after recovery serves both tasks.
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Refresh), refreshesBefore + 1);
    const QString renewed = m_bench->server.currentTokens().value().accessToken;
    QCOMPARE(m_bench->server.requests(FakeHrRoute::SessionStart).last().bearerToken, renewed);
    QCOMPARE(m_bench->server.requests(FakeHrRoute::Heartbeat).last().bearerToken, renewed);
    // Detaches the bench's token store from the singleton before the bench is destroyed.
    auth.setTokenStore(nullptr);
}

void TestUploadWorker::serverErrorStormPausesTheQueue()
{
    for (int n = 0; n < 8; ++n)
        m_bench->store->enqueueUpload(startTask(UploadFixture::session()));
    // Every route answers 503 for the next thousand requests.
    m_bench->server.addFault(FakeHrRoute::Any, FakeHrFault::answer(503).repeated(1000));

    service().start(m_bench->store.get());
    QVERIFY(m_bench->server.waitForRequests(5));
    QVERIFY(nextRound());
    QVERIFY(nextRound());
    // The breaker opened after five failures, and two more rounds sent nothing.
    QCOMPARE(m_bench->server.requestCount(), 5);
    QVERIFY(!m_log->linesContaining(u"processQueue skipped: circuit breaker open"_s).isEmpty());

    // After the 60 s window one request goes out, fails, and reopens the breaker at once.
    UploadFixture::advanceClock(61);
    QVERIFY(nextRound());
    QVERIFY(nextRound());
    QCOMPARE(m_bench->server.requestCount(), 6);

    m_bench->server.clearFaults();
    // Faults are cleared and the clock moves 121 s, so eight deliveries follow the six failed
    // sends: 14 requests in all.
    UploadFixture::advanceClock(121);
    service().wakeWorker();
    QTRY_COMPARE(queuedCount(), 0);
    QCOMPARE(m_bench->server.requestCount(), 14);
}

void TestUploadWorker::redirectElsewhereKeepsTheTaskAndTheToken()
{
    // Another host that would take the session start and say so.
    FakeHrServer other;
    QVERIFY(other.start());
    // The other host would accept any request.
    other.addFault(FakeHrRoute::Any, FakeHrFault::answer(200, "{}").repeated(-1));
    const QUrl elsewhere
            = other.baseUrl().resolved(QUrl(u"hr/clockwarden/employees/sessions/start"_s));
    m_bench->server.addFault(FakeHrRoute::SessionStart,
                             FakeHrFault::redirect(307, elsewhere.toEncoded()));
    m_bench->store->enqueueUpload(startTask(UploadFixture::session()));

    service().start(m_bench->store.get());

    QVERIFY(m_bench->server.waitForRequests(1, FakeHrRoute::SessionStart));
    // The refusal says nothing about the task: it keeps its tries.
    QTRY_COMPARE(statuses(), QStringList{ u"failed|0"_s });
    QCOMPARE(queuedCount(), 1);
    // The redirect was not followed: the other host saw no request, and the task stays queued.
    QCOMPARE(other.requestCount(), 0);
}

void TestUploadWorker::backOffRetryComesWhenDueNotAtTheNextPass()
{
    // Only the first session start fails; the retry succeeds.
    m_bench->server.addFault(FakeHrRoute::SessionStart, FakeHrFault::answer(500));
    m_bench->store->enqueueUpload(startTask(UploadFixture::session()));

    service().start(m_bench->store.get());

    // The first retry backs off about 4 s; the worker's fixed pass would come after 30.
    QVERIFY(m_bench->server.waitForRequests(2, FakeHrRoute::SessionStart, 20000));
    QTRY_COMPARE(queuedCount(), 0);
}

void TestUploadWorker::fullDiskStopsTheDrainUntilDeliveriesCanBeRecorded()
{
    // The data folder on a small disk of its own, from a store opened on it.
    m_bench.reset();
    // A 4 MiB disk.
    TestSupport::SmallDisk disk(Platform::Paths::dataDir(), 4 * 1024 * 1024);
    if (!disk.isMounted())
        QSKIP("mounting a small disk needs root");
    m_bench = std::make_unique<Bench>();
    QVERIFY(m_bench->start());
    constexpr int tasks = 40;
    QSet<QString> sessions;
    for (int n = 0; n < tasks; ++n) {
        const Models::Session session = UploadFixture::session();
        // Stored uppercase and without braces, the form compared with each heartbeat's
        // session_uuid below.
        sessions.insert(session.id.toString(QUuid::WithoutBraces).toUpper());
        m_bench->store->enqueueUpload(heartbeatTask(session));
    }
    // Each request is held 20 ms, so the drain is still running when the disk fills.
    m_bench->server.addFault(FakeHrRoute::Any, FakeHrFault::delay(20).repeated(-1));
    // An empty journal: every commit of the drain must grow it.
    sql(u"PRAGMA wal_checkpoint(TRUNCATE);"_s);
    // Re-marked because the bench was rebuilt after init's mark.
    m_log->mark();

    service().start(m_bench->store.get());
    QVERIFY(m_bench->server.waitForRequests(5, FakeHrRoute::Heartbeat));
    // The disk is filled after five heartbeats, in the middle of the drain.
    QVERIFY(disk.fill());
    QTRY_VERIFY_WITH_TIMEOUT(
            !m_log->linesContaining(u"[ERROR] [upload] Uploads paused"_s).isEmpty(), 15000);
    const int sentWhileFull = m_bench->server.requestCount(FakeHrRoute::Heartbeat);
    QVERIFY(nextRound());
    QVERIFY(nextRound());
    // No heartbeat went out while uploads were paused.
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Heartbeat), sentWhileFull);

    disk.makeRoom();
    // What the engine's retry does while the store reports its fault: a write that goes through
    // tells the store's observers.
    QVERIFY(m_bench->store->checkWritesWork());
    QTRY_COMPARE_WITH_TIMEOUT(queuedCount(), 0, 20000);

    QHash<QString, int> copies;
    for (const TestSupport::RecordedRequest &request :
         m_bench->server.requests(FakeHrRoute::Heartbeat))
        ++copies[request.jsonObject().value(u"session_uuid"_s).toString()];
    // Every session was delivered, and none was left out.
    QCOMPARE(QSet<QString>(copies.keyBegin(), copies.keyEnd()), sessions);
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        QVERIFY2(it.value() <= 2, qPrintable(u"%1 sent %2 times"_s.arg(it.key()).arg(it.value())));
    const QStringList errors = m_log->linesContaining(u"[ERROR]"_s);
    // The pause is the only error line.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.constFirst().contains(u"[upload] Uploads paused: the local database "_s)
                     && errors.constFirst().contains(u"(database or disk is full)"_s),
             qPrintable(errors.constFirst()));
    QCOMPARE(m_log->linesContaining(u"[INFO] [upload] Uploads resume"_s).size(), 1);
    // Before the disk goes.
    service().stop();
    m_bench.reset();
}

namespace {

// A credential store that counts its reads, as calls to the desktop's secret service would cost.
class CountingCredentialStore final : public Storage::ICredentialStore
{
public:
    bool store(const QString &service, const QString &account, const QString &kind,
               const QByteArray &secret) override
    {
        return m_inner.store(service, account, kind, secret);
    }
    std::optional<QByteArray> load(const QString &service, const QString &account,
                                   const QString &kind) override
    {
        // Only reads are counted. The count is atomic because the worker thread adds to it while
        // the test thread reads it.
        ++loads;
        return m_inner.load(service, account, kind);
    }
    bool remove(const QString &service, const QString &account, const QString &kind) override
    {
        return m_inner.remove(service, account, kind);
    }

    std::atomic_int loads{ 0 };

private:
    MemoryCredentialStore m_inner;
};

} // namespace

void TestUploadWorker::idlePassesReadTheTokenOnlyAfterItChanged()
{
    CountingCredentialStore credentials;
    Storage::TokenStore tokens(&credentials);
    Networking::APIClient::setTokenStore(&tokens);
    signIn(m_bench->server, tokens);
    service().start(m_bench->store.get());
    QVERIFY(nextRound());

    const int before = credentials.loads;
    for (int round = 0; round < 5; ++round)
        QVERIFY(nextRound());
    // Five idle rounds read no credential at all.
    QCOMPARE(credentials.loads - before, 0);

    // A new sign-in is seen at the next pass, and the task goes with the new token.
    const TestSupport::FakeHrTokens renewed = signIn(m_bench->server, tokens);
    m_bench->store->enqueueUpload(startTask(UploadFixture::session()));
    service().wakeWorker();
    QVERIFY(m_bench->server.waitForRequests(1, FakeHrRoute::SessionStart));
    QCOMPARE(m_bench->server.requests(FakeHrRoute::SessionStart).constFirst().bearerToken,
             renewed.accessToken);
    QTRY_COMPARE(queuedCount(), 0);

    // Signed out: the worker sees it without asking on every pass.
    tokens.clear();
    QVERIFY(nextRound());
    // Counted after the first round that follows sign-out.
    const int afterSignOut = credentials.loads;
    m_bench->store->enqueueUpload(startTask(UploadFixture::session()));
    for (int round = 0; round < 3; ++round)
        QVERIFY(nextRound());
    QCOMPARE(credentials.loads, afterSignOut);
    // Three rounds with a queued task neither read a credential nor sent anything: still only the
    // one earlier start.
    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::SessionStart), 1);

    service().stop();
    Networking::APIClient::setTokenStore(&m_bench->tokens);
}

int main(int argc, char **argv)
{
    // Before any thread: the small disks are this process's own mounts.
    TestSupport::SmallDisk::enterPrivateMounts();
    // Runs the suite under a QCoreApplication, with no GUI.
    return TestSupport::runTest<QCoreApplication, TestUploadWorker>(argc, argv);
}
#include "tst_uploadworker.moc"
