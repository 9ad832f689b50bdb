/*
 * Checks the upload failure policy in isolation: how UploadService::classifyFailure sorts API
 * errors into dispositions by status, task type, answerer and worker context, when a task is
 * unrecoverable or past retention, the offline and back-off delays, and how UploadCircuitBreaker
 * opens, widens, resets and holds. The hand-written model expectedForAnswer is the reference the
 * classification tables are compared against, row by row. Every test starts from a fresh TestClock
 * set by init and removed by cleanup. The breaker tests move only that clock, so every window is
 * measured from a known moment.
 */
#include "TestClock.h"
#include "TestEnvironment.h"

#include "networking/APIError.h"
#include "services/server/UploadCircuitBreaker.h"
#include "services/server/UploadService.h"
#include "time/Clock.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTest>

#include <optional>

using Models::UploadTaskType;
using Networking::APIError;
using Services::UploadCircuitBreaker;
using Services::UploadFailureClassification;
using Services::UploadFailureContext;
using Services::UploadFailureDisposition;
using Services::UploadService;
using namespace Qt::StringLiterals;

using OptionalInt = std::optional<int>;
// These metatype declarations let the types be stored in QVariant, which QTest's data columns need
// for APIError, UploadFailureContext and UploadFailureClassification.
Q_DECLARE_METATYPE(OptionalInt)
Q_DECLARE_METATYPE(APIError)
Q_DECLARE_METATYPE(Services::UploadFailureContext)
Q_DECLARE_METATYPE(UploadFailureClassification)

namespace {

// The four task types that every classification row is crossed with.
const QList<UploadTaskType> sentTypes{ UploadTaskType::heartbeat, UploadTaskType::screenshot,
                                       UploadTaskType::activitySegment,
                                       UploadTaskType::startSession };

// Crossed with the four types and both answerers, these statuses give 80 rows in
// classifiesServerAnswers_data.
const QList<int> answeredStatuses{ 400, 401, 404, 409, 410, 413, 422, 429, 500, 503 };

// The server answers by status and task type, as the failure policy decides them: the service's
// own answer (a JSON object) by the table, a gateway's page in front of it by what it is.
UploadFailureClassification expectedForAnswer(int status, UploadTaskType type, bool serviceAnswer)
{
    using D = UploadFailureDisposition;
    // A gateway's page ignores the task type. Any status of 500 or above is Transient, 413 is
    // Parked and every other status is Held. The file is never deleted and the last field is
    // always true.
    if (!serviceAnswer) {
        if (status >= 500)
            return { D::Transient, false, status, true };
        // A gateway's body limit refuses some bodies; its other refusals meet every task.
        return { status == 413 ? D::Parked : D::Held, false, status, true };
    }
    // The service's own answer follows a table by status and type. Anything the table does not
    // name stays Transient, so a 500 or 503 is Transient for every type.
    const bool heartbeat = type == UploadTaskType::heartbeat;
    const bool screenshot = type == UploadTaskType::screenshot;
    const bool segment = type == UploadTaskType::activitySegment;
    const bool start = type == UploadTaskType::startSession;
    D disposition = D::Transient;
    // Too many requests says nothing about the task: every task would meet it.
    if (status == 429)
        disposition = D::Held;
    else if (status == 422)
        disposition = D::Permanent;
    else if (status == 400 && (heartbeat || segment))
        disposition = D::Permanent;
    else if ((status == 404 || status == 409) && heartbeat)
        disposition = D::SessionGone;
    else if ((status == 404 || status == 409) && start)
        disposition = D::Permanent;
    else if (status == 413 && screenshot)
        disposition = D::Permanent;
    // The second field is true only for a Permanent screenshot, and the last field only for 429 or
    // any 5xx. For example, the service's 413 to a screenshot gives {Permanent, true, 413, false},
    // and its 503 to a heartbeat gives {Transient, false, 503, true}.
    return { disposition, disposition == D::Permanent && screenshot, status,
             status == 429 || status >= 500 };
}

// Builds a server error with the given status, flagged as the service's own answer or as a page
// from something in front of it.
APIError answer(int status, bool serviceAnswer)
{
    APIError error = APIError::serverError(status);
    error.serviceAnswer = serviceAnswer;
    return error;
}

// Builds a transport failure that carries a QNetworkReply error code, so the code alone decides
// the disposition.
APIError networkError(int code)
{
    APIError error = APIError::networkFailure(u"transport"_s);
    error.networkError = code;
    return error;
}

// Open time of the breaker's current window, in whole seconds from now.
qint64 openSeconds(const UploadCircuitBreaker &breaker)
{
    // The value is rounded to the nearest second, so 59 500 ms reads as 60. It is -1 when the
    // breaker reports no open window.
    const std::optional<qint64> openFor = breaker.counters().openForMs;
    return openFor ? qRound64(*openFor / 1000.0) : -1;
}

} // namespace

class TestUploadFailurePolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A fresh test clock at a fixed UTC moment makes breaker windows count from a known point.
    // cleanup drops it again.
    void init() { m_clock.emplace(QDateTime(QDate(2025, 3, 4), QTime(9, 0), Qt::UTC)); }
    void cleanup() { m_clock.reset(); }

    void classifiesServerAnswers_data();
    void classifiesServerAnswers();
    void classifiesOtherFailures_data();
    void classifiesOtherFailures();
    void classifiesByWhatTheWorkerKnows_data();
    void classifiesByWhatTheWorkerKnows();
    void decidesUnrecoverable_data();
    void decidesUnrecoverable();
    void keepsScreenshotsForSevenDays_data();
    void keepsScreenshotsForSevenDays();
    void reschedulesOfflineWithinTheWindow();
    void backsOffExponentially_data();
    void backsOffExponentially();

    void opensAfterFiveFailuresEndingInServerError();
    void doublesEachReopeningUpToTenMinutes();
    void opensOnlyOnAServerError();
    void successResetsEverything();
    void refusalOpensAtOnceForTheNamedTimeOrTheNextWindow();
    void serverHoldIsBoundedToAnHour();
    void wallClockSetWhileOpenChangesNothing_data();
    void wallClockSetWhileOpenChangesNothing();

private:
    // The clock is held in an optional so that init can build a new one for each test and cleanup
    // can destroy it.
    std::optional<TestSupport::TestClock> m_clock;
};

void TestUploadFailurePolicy::classifiesServerAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<UploadTaskType>("type");
    QTest::addColumn<bool>("serviceAnswer");
    // The three nested loops produce 2 × 10 × 4 rows, each named by status, task type and
    // answerer.
    for (const bool serviceAnswer : { true, false }) {
        for (const int status : answeredStatuses) {
            for (const UploadTaskType type : sentTypes) {
                const QByteArray name = QByteArray::number(status) + ' '
                                        + Models::uploadTaskTypeToString(type).toLatin1()
                                        + (serviceAnswer ? ", the service's" : ", a gateway's");
                QTest::newRow(name.constData()) << status << type << serviceAnswer;
            }
        }
    }
}

void TestUploadFailurePolicy::classifiesServerAnswers()
{
    QFETCH(int, status);
    QFETCH(UploadTaskType, type);
    QFETCH(bool, serviceAnswer);
    const UploadFailureClassification expected = expectedForAnswer(status, type, serviceAnswer);
    // The real classifier must agree with the model in every field, including the two flags and
    // the status it reports.
    QCOMPARE(UploadService::classifyFailure(answer(status, serviceAnswer), type), expected);
    // The status alone decides what the service's own answer can drop.
    QCOMPARE(UploadService::isPermanentHttpStatus(status, type),
             expectedForAnswer(status, type, true).disposition
                     == UploadFailureDisposition::Permanent);
}

void TestUploadFailurePolicy::classifiesOtherFailures_data()
{
    QTest::addColumn<APIError>("error");
    QTest::addColumn<int>("disposition");

    const int offline = int(UploadFailureDisposition::Offline);
    const int transient = int(UploadFailureDisposition::Transient);
    const int held = int(UploadFailureDisposition::Held);
    // An answer the client itself refused, such as one over its size limit, is Held rather than
    // Transient.
    APIError tooLarge = APIError::decodingFailed(u"The server's answer is larger than 32 MiB"_s);
    tooLarge.refused = true;
    QTest::newRow("answer the client refused") << tooLarge << held;
    QTest::newRow("connection refused")
            << networkError(QNetworkReply::ConnectionRefusedError) << offline;
    QTest::newRow("host not found") << networkError(QNetworkReply::HostNotFoundError) << offline;
    QTest::newRow("temporary failure")
            << networkError(QNetworkReply::TemporaryNetworkFailureError) << offline;
    QTest::newRow("session failed")
            << networkError(QNetworkReply::NetworkSessionFailedError) << offline;
    QTest::newRow("timeout") << networkError(QNetworkReply::TimeoutError) << transient;
    QTest::newRow("cancelled") << networkError(QNetworkReply::OperationCanceledError) << transient;
    QTest::newRow("TLS failure") << networkError(QNetworkReply::SslHandshakeFailedError)
                                 << transient;
    QTest::newRow("network without code") << APIError::networkFailure(u"x"_s) << transient;
    QTest::newRow("refresh deferred") << APIError::refreshDeferred() << offline;
    QTest::newRow("unauthorized without a renewed token") << APIError::unauthorized() << offline;
    QTest::newRow("decoding") << APIError::decodingFailed({}) << transient;
    QTest::newRow("invalid URL") << APIError::invalidUrl() << transient;
    // A server error whose status has been cleared falls back to Transient, the same as a bare
    // network failure.
    APIError statusless = APIError::serverError(500);
    statusless.httpStatus.reset();
    QTest::newRow("server without status") << statusless << transient;
}

void TestUploadFailurePolicy::classifiesOtherFailures()
{
    QFETCH(APIError, error);
    QFETCH(int, disposition);
    // Each row is checked for every task type. None of these failures carries an HTTP status, and
    // none deletes the file.
    for (const UploadTaskType type : sentTypes) {
        const UploadFailureClassification result = UploadService::classifyFailure(error, type);
        QCOMPARE(int(result.disposition), disposition);
        QVERIFY(!result.deleteFile);
        QCOMPARE(result.httpStatus, OptionalInt());
    }
}

void TestUploadFailurePolicy::classifiesByWhatTheWorkerKnows_data()
{
    using D = UploadFailureDisposition;
    QTest::addColumn<APIError>("error");
    QTest::addColumn<UploadTaskType>("type");
    QTest::addColumn<UploadFailureContext>("context");
    QTest::addColumn<UploadFailureClassification>("expected");

    // The context's first field says a token was renewed, and the second says the session's start
    // still waits. Without a renewal a 401 is Offline with no status; after one it is Held and
    // reports 401.
    QTest::newRow("401 without a renewed token")
            << APIError::unauthorized() << UploadTaskType::startSession << UploadFailureContext{}
            << UploadFailureClassification{ D::Offline, false, std::nullopt, true };
    QTest::newRow("401 after a renewed token")
            << APIError::unauthorized() << UploadTaskType::startSession
            << UploadFailureContext{ true, false }
            << UploadFailureClassification{ D::Held, false, 401, true };
    // A heartbeat's 404 while its start still waits is Parked. The service's 409 once the start
    // went is SessionGone, with the last field false. A gateway's 404 stays Held, since a page in
    // front of the service says nothing about the session.
    QTest::newRow("the service's 404 to a heartbeat whose start waits")
            << answer(404, true) << UploadTaskType::heartbeat << UploadFailureContext{ false, true }
            << UploadFailureClassification{ D::Parked, false, 404, true };
    QTest::newRow("the service's 409 to a heartbeat whose start went")
            << answer(409, true) << UploadTaskType::heartbeat << UploadFailureContext{}
            << UploadFailureClassification{ D::SessionGone, false, 409, false };
    QTest::newRow("a gateway's 404 to a heartbeat whose start went")
            << answer(404, false) << UploadTaskType::heartbeat << UploadFailureContext{}
            << UploadFailureClassification{ D::Held, false, 404, true };
}

void TestUploadFailurePolicy::classifiesByWhatTheWorkerKnows()
{
    QFETCH(APIError, error);
    QFETCH(UploadTaskType, type);
    QFETCH(UploadFailureContext, context);
    QFETCH(UploadFailureClassification, expected);
    QCOMPARE(UploadService::classifyFailure(error, type, context), expected);
}

void TestUploadFailurePolicy::decidesUnrecoverable_data()
{
    QTest::addColumn<bool>("transient");
    QTest::addColumn<int>("retryCount");
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<bool>("unrecoverable");

    // The rows pin the limits. A non-transient task becomes unrecoverable on its sixth retry,
    // while a transient one never does by count alone. An age over 604 800 s (seven days) makes
    // either kind unrecoverable, but exactly seven days does not.
    QTest::newRow("non-transient 5th") << false << 5 << qint64(0) << false;
    QTest::newRow("non-transient 6th") << false << 6 << qint64(0) << true;
    QTest::newRow("transient 100th") << true << 100 << qint64(0) << false;
    QTest::newRow("transient at 7 days") << true << 1 << qint64(604800) << false;
    QTest::newRow("transient past 7 days") << true << 1 << qint64(604801) << true;
    QTest::newRow("non-transient past 7 days") << false << 1 << qint64(604801) << true;
}

void TestUploadFailurePolicy::decidesUnrecoverable()
{
    QFETCH(bool, transient);
    QFETCH(int, retryCount);
    QFETCH(qint64, ageSeconds);
    QFETCH(bool, unrecoverable);
    QCOMPARE(UploadService::isUnrecoverable(transient, retryCount, ageSeconds), unrecoverable);
}

void TestUploadFailurePolicy::keepsScreenshotsForSevenDays_data()
{
    QTest::addColumn<UploadTaskType>("type");
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<bool>("past");

    // Only screenshots have the seven-day limit; heartbeats and starts of any age are kept.
    QTest::newRow("screenshot at 7 days") << UploadTaskType::screenshot << qint64(604800) << false;
    QTest::newRow("screenshot past 7 days") << UploadTaskType::screenshot << qint64(604801) << true;
    QTest::newRow("heartbeat past 7 days") << UploadTaskType::heartbeat << qint64(9000000) << false;
    QTest::newRow("start past 7 days") << UploadTaskType::startSession << qint64(9000000) << false;
}

void TestUploadFailurePolicy::keepsScreenshotsForSevenDays()
{
    QFETCH(UploadTaskType, type);
    QFETCH(qint64, ageSeconds);
    QFETCH(bool, past);
    // Only the difference between the two times matters, so the real wall clock is good enough
    // here.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCOMPARE(UploadService::isPastRetention(type, now.addSecs(-ageSeconds), now), past);
    // A task with a null creation time is never past retention.
    QVERIFY(!UploadService::isPastRetention(type, QDateTime(), now));
}

void TestUploadFailurePolicy::reschedulesOfflineWithinTheWindow()
{
    // Now carries 500 ms, so the check that the delay is a whole number of seconds shows that the
    // jitter is drawn in whole seconds. Over 2000 draws, a 60–90 s window should produce all 31
    // values.
    const QDateTime now(QDate(2025, 3, 4), QTime(9, 0, 0, 500), Qt::UTC);
    QSet<qint64> delays;
    for (int draw = 0; draw < 2000; ++draw) {
        const qint64 delayMs = now.msecsTo(UploadService::offlineRetryTime(now));
        QCOMPARE(delayMs % 1000, 0);
        QVERIFY2(delayMs >= 60000 && delayMs <= 90000, QByteArray::number(delayMs).constData());
        delays.insert(delayMs / 1000);
    }
    // Every whole second of the window comes up, its ends included.
    QCOMPARE(delays.size(), 31);
}

void TestUploadFailurePolicy::backsOffExponentially_data()
{
    QTest::addColumn<int>("retryCount");
    QTest::addColumn<int>("seconds");
    // Retry n waits 2^(n+1) seconds, capped at 64, plus less than a second of spread. For example,
    // retry 3 must fall between 16 000 and 16 999 ms.
    const QList<int> expected{ 4, 8, 16, 32, 64, 64, 64 };
    for (int n = 1; n <= 7; ++n)
        QTest::addRow("retry %d", n) << n << expected.at(n - 1);
}

void TestUploadFailurePolicy::backsOffExponentially()
{
    QFETCH(int, retryCount);
    QFETCH(int, seconds);
    for (int draw = 0; draw < 50; ++draw) {
        const qint64 delayMs = UploadCircuitBreaker::retryDelayMs(retryCount);
        QVERIFY(delayMs >= qint64(seconds) * 1000);
        QVERIFY(delayMs < qint64(seconds + 1) * 1000);
    }
}

void TestUploadFailurePolicy::opensAfterFiveFailuresEndingInServerError()
{
    UploadCircuitBreaker breaker;
    // Four failures without a status do not open the breaker. The fifth, a 500, opens it for 60 s.
    // It is still open after 59 s and shut after 61 s. The failure and trip counters outlive the
    // window.
    for (int failure = 0; failure < 4; ++failure)
        breaker.recordFailure(std::nullopt);
    QVERIFY(!breaker.isOpen());
    breaker.recordFailure(500);

    QCOMPARE(openSeconds(breaker), 60);
    m_clock->advanceSeconds(59);
    QVERIFY(breaker.isOpen());
    m_clock->advanceSeconds(2);
    QVERIFY(!breaker.isOpen());
    QCOMPARE(breaker.counters().consecutiveFailures, 5);
    QCOMPARE(breaker.counters().trips, 1);
}

void TestUploadFailurePolicy::doublesEachReopeningUpToTenMinutes()
{
    UploadCircuitBreaker breaker;
    for (int failure = 0; failure < 4; ++failure)
        breaker.recordFailure(503);
    breaker.recordFailure(500);
    QCOMPARE(openSeconds(breaker), 60);
    // Each reopening doubles the window, 60 → 120 → 240 → 480, and the next doubling (960) is
    // capped at 600 s.
    for (const int window : { 120, 240, 480, 600, 600 }) {
        // Stepping one second past the current window closes it before the next failure is
        // recorded.
        m_clock->advanceSeconds(openSeconds(breaker) + 1);
        QVERIFY(!breaker.isOpen());
        // The counters outlive the window: one more server error reopens it at once.
        breaker.recordFailure(500);
        QCOMPARE(openSeconds(breaker), window);
    }
}

void TestUploadFailurePolicy::opensOnlyOnAServerError()
{
    UploadCircuitBreaker breaker;
    for (int failure = 0; failure < 4; ++failure)
        breaker.recordFailure(500);
    // A 404 counts as the fifth failure but does not open the breaker. The next 502 opens it on
    // the breaker's first window of 60 s.
    breaker.recordFailure(404);
    QVERIFY(!breaker.isOpen());
    QCOMPARE(breaker.counters().consecutiveFailures, 5);
    breaker.recordFailure(502);
    QVERIFY(breaker.isOpen());
    QCOMPARE(openSeconds(breaker), 60);
}

void TestUploadFailurePolicy::successResetsEverything()
{
    UploadCircuitBreaker breaker;
    // Six server errors open the breaker. One success then clears the failure count, the trips and
    // the window together.
    for (int failure = 0; failure < 6; ++failure)
        breaker.recordFailure(500);
    QVERIFY(breaker.isOpen());
    breaker.recordSuccess();

    QVERIFY(!breaker.isOpen());
    QCOMPARE(breaker.counters().consecutiveFailures, 0);
    QCOMPARE(breaker.counters().trips, 0);
    QVERIFY(!breaker.counters().openForMs);
    // Counting starts again from nothing: four more failures do not open it.
    for (int failure = 0; failure < 4; ++failure)
        breaker.recordFailure(500);
    QVERIFY(!breaker.isOpen());
}

void TestUploadFailurePolicy::refusalOpensAtOnceForTheNamedTimeOrTheNextWindow()
{
    UploadCircuitBreaker breaker;
    // A refusal that names a time opens the breaker for exactly that long. It marks the hold as
    // the server's and counts no trip.
    breaker.recordRefusal(30);
    QCOMPARE(openSeconds(breaker), 30);
    QVERIFY(breaker.isHeldByServer());
    QCOMPARE(breaker.counters().trips, 0);

    m_clock->advanceSeconds(31);
    QVERIFY(!breaker.isOpen());
    QVERIFY(!breaker.isHeldByServer());
    // Without a named time the windows of the breaker apply, from the first refusal on.
    for (const int window : { 60, 120, 240 }) {
        breaker.recordRefusal(std::nullopt);
        QCOMPARE(openSeconds(breaker), window);
        QVERIFY(!breaker.isHeldByServer());
        m_clock->advanceSeconds(window + 1);
    }
    // The named refusal plus three unnamed ones make four consecutive failures. The success after
    // them clears the trips again.
    QCOMPARE(breaker.counters().consecutiveFailures, 4);
    breaker.recordSuccess();
    QCOMPARE(breaker.counters().trips, 0);
}

void TestUploadFailurePolicy::serverHoldIsBoundedToAnHour()
{
    UploadCircuitBreaker breaker;
    // A hold of a year is cut to 3600 s.
    breaker.holdFor(86400 * 365);
    QCOMPARE(openSeconds(breaker), 3600);
    // A shorter hold never cuts a longer one short.
    breaker.holdFor(10);
    QCOMPARE(openSeconds(breaker), 3600);
}

void TestUploadFailurePolicy::wallClockSetWhileOpenChangesNothing_data()
{
    QTest::addColumn<qint64>("jumpSeconds");
    QTest::newRow("set back two hours") << qint64(-2 * 3600);
    QTest::newRow("set forward three hours") << qint64(3 * 3600);
    QTest::newRow("set forward eight days") << qint64(8 * 86400);
}

void TestUploadFailurePolicy::wallClockSetWhileOpenChangesNothing()
{
    QFETCH(qint64, jumpSeconds);
    UploadCircuitBreaker breaker;
    // Five 502s open a 60 s window, and a 30 s server hold inside it leaves the reported time at
    // 60.
    for (int failure = 0; failure < 5; ++failure)
        breaker.recordFailure(502);
    breaker.holdFor(30);
    QCOMPARE(openSeconds(breaker), 60);

    // Only the wall clock jumps. The breaker must go on measuring with the elapsed clock, which
    // then moves 20 s, leaving 40 s of window. The hold ends at 31 s and the window at 61 s.
    m_clock->jumpWall(jumpSeconds * 1000);
    m_clock->advanceSeconds(20);

    // The window and the server's hold count time that passed, not what the wall clock says.
    QCOMPARE(openSeconds(breaker), 40);
    QVERIFY(breaker.isHeldByServer());
    m_clock->advanceSeconds(11);
    QVERIFY(!breaker.isHeldByServer());
    m_clock->advanceSeconds(30);
    QVERIFY(!breaker.isOpen());
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestUploadFailurePolicy)
#include "tst_uploadfailurepolicy.moc"
