/*
 * Tests APIClient's transport layer against a FakeHrServer on this machine: timeouts, aborts,
 * refused and dropped connections, gateway errors, per-thread clients and pools, early answers to
 * uploads, the application proxy, the stall limit and Retry-After parsing. initTestCase starts the
 * server once and registers the token store. init then resets the server, signs in, points the
 * endpoint at the server and empties the connection pool. Each test adds server faults, may
 * shorten timeouts through APIClientTestHooks, and checks the APIResponse together with the
 * server's recorded connection ids and APIClient::connectionResetCount(). cleanup undoes the
 * static settings a test may have changed.
 */
#include "TestEnvironment.h"

#include "ApiClientFixture.h"
#include "FakeHrServer.h"

#include "networking/APIClient.h"
#include "networking/APIClientTestHooks.h"
#include "networking/ApiEndpoint.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QThread>

#include <memory>

using Networking::APIClient;
using Networking::APIError;
using Networking::APIResponse;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::FakeHrServer;
using namespace Qt::StringLiterals;

namespace {

// Relative path resolved against the endpoint's base URL; the server counts requests to it under
// FakeHrRoute::Configuration.
const QString configPath = u"hr/clockwarden/employees/config"_s;
// Multipart uploads to this fixed session path are counted under FakeHrRoute::Screenshots.
const QString uploadPath
        = u"hr/clockwarden/employees/sessions/5B3C9A4E-0000-4000-8000-000000000001/screenshots"_s;
// The kind column's value for a response without error.
constexpr int noError = -1;
// Far beyond any abort or shortened timeout, far below the real request timeout.
constexpr int endOfRequestWaitMs = 60000;

} // namespace

// Lets QTest::addColumn and QFETCH carry std::optional<qint64>, as the seconds column of
// retryAfterOfARefusalIsKept_data does.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestAPIClientTransport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // Each _data slot adds rows, and QtTest runs the slot of the same name once per row, with init
    // and cleanup around every run.
    void timeoutResetsThePoolButAbortDoesNot_data();
    void timeoutResetsThePoolButAbortDoesNot();
    void abortFlagStopsHangingRequestOnAnotherThread();
    void requestStartedWhileAbortRaisedFails_data();
    void requestStartedWhileAbortRaisedFails();
    void transportFailuresAreNetworkErrors_data();
    void transportFailuresAreNetworkErrors();
    void gatewayErrorsResetThePool_data();
    void gatewayErrorsResetThePool();
    void eachThreadHasItsOwnClientAndPool();
    void workerKeepsItsConnectionAndSendsAgainWhenItIsDropped();
    void earlyAnswerToAnUploadIsThatAnswerOrAFailure_data();
    void earlyAnswerToAnUploadIsThatAnswerOrAFailure();
    void requestsGoThroughTheApplicationProxy_data();
    void requestsGoThroughTheApplicationProxy();
    void silentServerIsGivenUpAfterTheStallLimit_data();
    void silentServerIsGivenUpAfterTheStallLimit();
    void answerStillArrivingIsCutOnlyByTheRequestTimeout_data();
    void answerStillArrivingIsCutOnlyByTheRequestTimeout();
    void uploadIsCutWhenItStopsMovingNotWhileItMoves_data();
    void uploadIsCutWhenItStopsMovingNotWhileItMoves();
    void retryAfterOfARefusalIsKept_data();
    void retryAfterOfARefusalIsKept();

private:
    // Helpers that tell which server connection carried a request, so tests can see whether the
    // pool was kept or reset.
    int connectionOfNextRequest();
    QSet<int> openTwoPooledConnections();

    // One server for the whole run, started in initTestCase and reset before each test.
    FakeHrServer m_server;
    MemoryCredentialStore m_credentials;
    // Declared after m_credentials, so the credential store is constructed first and m_tokens is
    // given a pointer to a live object.
    Storage::TokenStore m_tokens{ &m_credentials };
};

void TestAPIClientTransport::initTestCase()
{
    QVERIFY(m_server.start());
    // Registered statically, so requests made on worker threads read their tokens from m_tokens
    // too.
    APIClient::setTokenStore(&m_tokens);
}

void TestAPIClientTransport::init()
{
    m_server.reset();
    // Stores fresh tokens for this server in m_tokens, so each test begins signed in.
    signIn(m_server, m_tokens);
    // Sends APIClient's requests to the local server rather than to the saved endpoint.
    Networking::ApiEndpoint::saveOverride(m_server.baseUrl());
    // Every test starts with an empty pool; a direct clear leaves the reset counter alone.
    APIClient::networkAccessManager().clearConnectionCache();
}

void TestAPIClientTransport::cleanup()
{
    // The abort flag is shared and a raised flag fails every new request, so it is lowered after
    // each test whether or not the test ended early.
    APIClient::setAbortRequested(false);
    // Undoes any shortened timeout, so it does not carry into the next test.
    Networking::APIClientTestHooks::setRequestTimeoutMs(0);
    Networking::APIClientTestHooks::setStallTimeoutMs(0);
    m_server.clearFaults();
    // The refused-connection rows stop the listener; without this, the next test's requests could
    // not connect.
    if (!m_server.isListening())
        QVERIFY(m_server.resumeListening());
}

// The stand-in's id of the connection that carries one ordinary request of this thread.
int TestAPIClientTransport::connectionOfNextRequest()
{
    const APIResponse response = APIClient::instance().get(configPath, true, false);
    // Returns -1 on any error; callers check for a value above 0, so a failed request fails their
    // check.
    if (response.error)
        return -1;
    // Only one request is in flight at this point, so the last recorded request is the one just
    // sent.
    return m_server.requests().last().connectionId;
}

// Two requests that meet at the stand-in at once make the pool open two keep-alive connections.
QSet<int> TestAPIClientTransport::openTwoPooledConnections()
{
    // Holds the Configuration route until two requests arrive, so neither finishes before the
    // other is sent and the second cannot reuse the first one's connection.
    m_server.setBarrier(FakeHrRoute::Configuration, 2);
    // APIClient::get returns only once its answer is in, so two requests on one thread can only
    // overlap when they are sent through the manager directly.
    QNetworkRequest request(m_server.baseUrl().resolved(QUrl(configPath)));
    // These requests skip APIClient, so the bearer header is built here from the token that init's
    // signIn stored.
    request.setRawHeader("Authorization", "Bearer " + m_tokens.load()->accessToken.toUtf8());
    QNetworkAccessManager &manager = APIClient::networkAccessManager();
    // The unique_ptrs delete both replies on every return path, including the timeout path.
    std::unique_ptr<QNetworkReply> first(manager.get(request));
    std::unique_ptr<QNetworkReply> second(manager.get(request));
    // qWaitFor runs the event loop so both replies can progress; if it times out, the empty set
    // fails the caller's size check of 2.
    if (!QTest::qWaitFor([&] { return first->isFinished() && second->isFinished(); }))
        return {};
    QSet<int> connections;
    for (const TestSupport::RecordedRequest &recorded : m_server.requests())
        connections.insert(recorded.connectionId);
    // Clears the record so that later counts and requests().last() see only the test's own
    // requests.
    m_server.clearRequests();
    return connections;
}

void TestAPIClientTransport::timeoutResetsThePoolButAbortDoesNot_data()
{
    QTest::addColumn<bool>("byTimeout");
    QTest::addColumn<int>("resets");

    QTest::newRow("timeout resets the pool") << true << 1;
    QTest::newRow("abort keeps the pool") << false << 0;
}

void TestAPIClientTransport::timeoutResetsThePoolButAbortDoesNot()
{
    QFETCH(bool, byTimeout);
    QFETCH(int, resets);
    const QSet<int> pooled = openTwoPooledConnections();
    QCOMPARE(pooled.size(), 2);
    // Leaves the next Configuration request unanswered, so only a timeout or an abort can end it.
    m_server.addFault(FakeHrRoute::Configuration, FakeHrFault::hang());
    if (byTimeout)
        Networking::APIClientTestHooks::setRequestTimeoutMs(300);
    else
        connect(&m_server, &FakeHrServer::requestRecorded, this,
                [] { APIClient::setAbortRequested(true); });
    const int resetsBefore = APIClient::connectionResetCount();

    // Blocks until the 300 ms timeout or the abort ends the hanging request.
    const APIResponse hung = APIClient::instance().get(configPath, true, false);
    APIClient::setAbortRequested(false);
    // cleanup does not disconnect this handler, so the disconnect comes before any check that
    // could end the test; left connected, it would abort the request in connectionOfNextRequest.
    disconnect(&m_server, &FakeHrServer::requestRecorded, this, nullptr);

    QVERIFY(hung.error);
    QCOMPARE(hung.error->kind, APIError::Kind::Network);
    // Both ways of ending the request report the same cancel error, so only the reset count and
    // the next connection tell them apart.
    QCOMPARE(hung.error->networkError, std::optional<int>(QNetworkReply::OperationCanceledError));
    QCOMPARE(APIClient::connectionResetCount() - resetsBefore, resets);
    const int hungConnection = m_server.requests().last().connectionId;
    QVERIFY(pooled.contains(hungConnection));
    // Example: the pool holds {a, b} and the hang uses a. After an abort, b is still idle and is
    // used again, so next is in pooled; after a timeout the pool is reset, so next is a new
    // connection c.
    const int next = connectionOfNextRequest();
    QVERIFY(next > 0);
    // Without a reset the pool still holds the other idle connection and uses it again.
    QCOMPARE(pooled.contains(next), !byTimeout);
}

void TestAPIClientTransport::abortFlagStopsHangingRequestOnAnotherThread()
{
    m_server.addFault(FakeHrRoute::Configuration, FakeHrFault::hang());
    const int resetsBefore = APIClient::connectionResetCount();
    APIResponse response;
    // The request runs on a new thread with its own APIClient instance; response is written there
    // and read here only after wait() returns.
    std::unique_ptr<QThread> worker(QThread::create(
            [&response] { response = APIClient::instance().get(configPath, true, false); }));
    worker->start();
    // The abort must come after the server has the request, so it ends a request in flight.
    QVERIFY(m_server.waitForRequests(1, FakeHrRoute::Configuration));

    // Raised from this thread while the worker's client waits, so the flag is seen across threads.
    APIClient::setAbortRequested(true);

    QVERIFY(worker->wait(endOfRequestWaitMs));
    QVERIFY(response.error);
    QCOMPARE(response.error->kind, APIError::Kind::Network);
    QCOMPARE(response.error->networkError,
             std::optional<int>(QNetworkReply::OperationCanceledError));
    // No answer arrived, so the response has no status code.
    QCOMPARE(response.statusCode, 0);
    // An abort leaves the pool alone, as in the abort row of timeoutResetsThePoolButAbortDoesNot.
    QCOMPARE(APIClient::connectionResetCount(), resetsBefore);
}

void TestAPIClientTransport::requestStartedWhileAbortRaisedFails_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("on this thread") << false;
    QTest::newRow("on a worker thread with an open connection") << true;
}

void TestAPIClientTransport::requestStartedWhileAbortRaisedFails()
{
    QFETCH(bool, onWorker);

    int sentBefore = 0;
    // callOn runs the lambda on this thread, or on a worker when onWorker is set, and returns its
    // response.
    const APIResponse response = callOn(onWorker, [&] {
        // A connection already open must not carry it either.
        APIClient::instance().get(configPath, true, false);
        // Counted before the flag is raised; an unchanged count afterwards shows the second
        // request never reached the server.
        sentBefore = m_server.requestCount(FakeHrRoute::Configuration);
        APIClient::setAbortRequested(true);
        return APIClient::instance().get(configPath, true, false);
    });

    QVERIFY(response.error);
    QCOMPARE(response.error->kind, APIError::Kind::Network);
    QCOMPARE(response.error->networkError,
             std::optional<int>(QNetworkReply::OperationCanceledError));
    QVERIFY(sentBefore > 0);
    QCOMPARE(m_server.requestCount(FakeHrRoute::Configuration), sentBefore);
}

void TestAPIClientTransport::transportFailuresAreNetworkErrors_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("networkError");
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<int>("resets");

    // Every failure runs twice, once on this thread and once on a worker thread.
    for (const bool onWorker : { false, true }) {
        const char *where = onWorker ? ", worker thread" : "";
        QTest::addRow("refused connection%s", where)
                << onWorker << u"refused"_s << int(QNetworkReply::ConnectionRefusedError) << 0 << 0;
        QTest::addRow("closed without an answer%s", where)
                << onWorker << u"close"_s << int(QNetworkReply::RemoteHostClosedError) << 0 << 0;
        // Status 200 arrives and then the body stops. The 500 ms request timeout ends it as a
        // cancel, the status code is kept, and the pool is reset as after any timeout.
        QTest::addRow("answer that stalls halfway is no success%s", where)
                << onWorker << u"partial"_s << int(QNetworkReply::OperationCanceledError) << 200
                << 1;
    }
}

void TestAPIClientTransport::transportFailuresAreNetworkErrors()
{
    QFETCH(bool, onWorker);
    QFETCH(QString, failure);
    QFETCH(int, networkError);
    QFETCH(int, statusCode);
    QFETCH(int, resets);
    if (failure == u"refused")
        m_server.stopListening();
    else if (failure == u"close")
        m_server.addFault(FakeHrRoute::Configuration,
                          FakeHrFault::closeWithoutAnswer().repeated(3));
    else
        m_server.addFault(FakeHrRoute::Configuration, FakeHrFault::partial());
    // Only the partial row needs this to end quickly; the refused and closed rows fail on their
    // own.
    Networking::APIClientTestHooks::setRequestTimeoutMs(500);
    const int resetsBefore = APIClient::connectionResetCount();

    const APIResponse response
            = callOn(onWorker, [] { return APIClient::instance().get(configPath, true, false); });

    QVERIFY(response.error);
    QCOMPARE(response.error->kind, APIError::Kind::Network);
    QCOMPARE(response.error->networkError, std::optional<int>(networkError));
    QVERIFY(!response.error->message.isEmpty());
    // Even when status 200 was read, a transport failure carries no HTTP status in its error.
    QCOMPARE(response.error->httpStatus, std::nullopt);
    QCOMPARE(response.statusCode, statusCode);
    QCOMPARE(APIClient::connectionResetCount() - resetsBefore, resets);
}

void TestAPIClientTransport::gatewayErrorsResetThePool_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("reset");

    // Only 502 and 504 are expected to reset the pool; 404 and 503 leave the connection in use.
    QTest::newRow("bad gateway resets") << 502 << true;
    QTest::newRow("gateway timeout resets") << 504 << true;
    QTest::newRow("not found keeps the pool") << 404 << false;
    QTest::newRow("unavailable keeps the pool") << 503 << false;
}

void TestAPIClientTransport::gatewayErrorsResetThePool()
{
    QFETCH(int, status);
    QFETCH(bool, reset);
    // Opens the connection that the failing request is then expected to reuse.
    const int first = connectionOfNextRequest();
    QVERIFY(first > 0);
    m_server.addFault(FakeHrRoute::Configuration, FakeHrFault::answer(status));
    const int resetsBefore = APIClient::connectionResetCount();

    const APIResponse failed = APIClient::instance().get(configPath, true, false);

    QVERIFY(failed.error);
    QCOMPARE(failed.error->kind, APIError::Kind::Server);
    QCOMPARE(failed.error->httpStatus, std::optional<int>(status));
    QCOMPARE(m_server.requests().last().connectionId, first);
    QCOMPARE(APIClient::connectionResetCount() - resetsBefore, reset ? 1 : 0);
    // After a reset, the next request needs a new connection; without one, it reuses first.
    QCOMPARE(connectionOfNextRequest() == first, !reset);
}

void TestAPIClientTransport::eachThreadHasItsOwnClientAndPool()
{
    const int mainConnection = connectionOfNextRequest();
    QVERIFY(mainConnection > 0);
    APIClient *workerClient = nullptr;
    QNetworkAccessManager *workerManager = nullptr;
    // QPointer becomes null when its object is destroyed, so these show that the worker's client
    // and manager are deleted when its thread ends; the raw pointers are only compared afterwards,
    // never dereferenced.
    QPointer<APIClient> workerClientAlive;
    QPointer<QNetworkAccessManager> workerManagerAlive;
    int workerBefore = 0;
    int workerAfter = 0;

    QVERIFY(runOnWorkerThread([&] {
        workerClient = &APIClient::instance();
        workerManager = &APIClient::networkAccessManager();
        workerClientAlive = workerClient;
        workerManagerAlive = workerManager;
        workerBefore = connectionOfNextRequest();
        // Resets only the worker's pool, so workerAfter must use a new connection.
        APIClient::resetConnections();
        workerAfter = connectionOfNextRequest();
    }));

    QVERIFY(workerClient != &APIClient::instance());
    QVERIFY(workerManager != &APIClient::networkAccessManager());
    // Repeated calls on one thread return the same instance.
    QCOMPARE(&APIClient::instance(), &APIClient::instance());
    QVERIFY(workerBefore > 0 && workerBefore != mainConnection);
    QVERIFY(workerAfter > 0 && workerAfter != workerBefore);
    // Both went with the worker thread.
    QVERIFY(workerClientAlive.isNull());
    QVERIFY(workerManagerAlive.isNull());
    // The worker's reset left this thread's pooled connection alone.
    QCOMPARE(connectionOfNextRequest(), mainConnection);
}

void TestAPIClientTransport::workerKeepsItsConnectionAndSendsAgainWhenItIsDropped()
{
    QList<int> connections;
    bool dropped = false;
    QVERIFY(runOnWorkerThread([&] {
        // Two requests in a row on the worker share one keep-alive connection.
        connections << connectionOfNextRequest() << connectionOfNextRequest();
        // The server drops the kept-alive connection instead of answering, as one closing an
        // idle connection at that moment would: the network access manager sends the request
        // once more on a new one (the client itself never does).
        m_server.addFault(FakeHrRoute::Configuration, FakeHrFault::closeWithoutAnswer());
        connections << connectionOfNextRequest();
        // Evaluated before the fourth request: 2 earlier requests plus the dropped one and its
        // resend make 4, so exactly one resend happened.
        dropped = m_server.requestCount(FakeHrRoute::Configuration) == 4;
        connections << connectionOfNextRequest();
    }));

    QCOMPARE(connections.size(), 4);
    QVERIFY(connections.at(0) > 0);
    QCOMPARE(connections.at(1), connections.at(0));
    QVERIFY(connections.at(2) > 0 && connections.at(2) != connections.at(0));
    QVERIFY(dropped);
    // The connection opened for the resend is kept for the next request.
    QCOMPARE(connections.at(3), connections.at(2));
}

void TestAPIClientTransport::earlyAnswerToAnUploadIsThatAnswerOrAFailure_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<FakeHrFault>("fault");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("statusCode");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("refreshes");

    // Kinds are stored as int for the int column; noError marks a row that expects success.
    const int server = int(APIError::Kind::Server);
    const int network = int(APIError::Kind::Network);
    for (const bool onWorker : { false, true }) {
        const char *where = onWorker ? ", worker thread" : "";
        QTest::addRow("413 while the body is sent, the rest read%s", where)
                << onWorker << FakeHrFault::earlyAnswer(413) << server << 413 << 1 << 0;
        // The refresh's own request goes elsewhere; the upload is sent once more, whole.
        QTest::addRow("401 while the body is sent, the rest read%s", where)
                << onWorker << FakeHrFault::earlyAnswer(401) << noError << 201 << 2 << 1;
        // Qt 6.4 then ends the reply with "Unknown error" and no status.
        QTest::addRow("200 and closed at once%s", where)
                << onWorker << FakeHrFault::earlyAnswer(200, "{}", true) << network << 0 << 1 << 0;
        // Closed straight after a 413, nothing can be read back, so the outcome is a network
        // failure with status 0 rather than the 413.
        QTest::addRow("413 and closed at once%s", where)
                << onWorker << FakeHrFault::earlyAnswer(413, {}, true) << network << 0 << 1 << 0;
    }
}

// A server that answers an upload before its body is in: the answer counts where the server lets
// it be read, and a connection closed under the body is a failure, never a success.
void TestAPIClientTransport::earlyAnswerToAnUploadIsThatAnswerOrAFailure()
{
    QFETCH(bool, onWorker);
    QFETCH(FakeHrFault, fault);
    QFETCH(int, kind);
    QFETCH(int, statusCode);
    QFETCH(int, requests);
    QFETCH(int, refreshes);
    // Its action signs in again, so the resent upload carries valid tokens; calls counts how often
    // it ran.
    RefresherStub refresher;
    refresher.action = [this] { signIn(m_server, m_tokens); };
    // The refresher is static and cleanup does not clear it, so it is unset at 411 before any
    // check can end the test with a pointer to this destroyed stub.
    APIClient::setTokenRefresher(&refresher);
    m_server.addFault(FakeHrRoute::Screenshots, fault);
    // Large enough that the answer comes while the body is still going out.
    const QByteArray boundary = "Boundary-early";
    const QByteArray body = "--" + boundary
                            + "\r\nContent-Disposition: form-data; name=\"screenshots[]\"; "
                              "filename=\"a.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n"
                            + QByteArray(8 * 1024 * 1024, '\x5a') + "\r\n--" + boundary + "--\r\n";

    const APIResponse response = callOn(onWorker, [&] {
        return APIClient::instance().postMultipart(uploadPath, body, boundary, true, true);
    });
    APIClient::setTokenRefresher(nullptr);

    // A success becomes noError, so one column covers both outcomes.
    QCOMPARE(response.error ? int(response.error->kind) : noError, kind);
    QCOMPARE(response.statusCode, statusCode);
    QCOMPARE(m_server.requestCount(FakeHrRoute::Screenshots), requests);
    QCOMPARE(refresher.calls, refreshes);
}

void TestAPIClientTransport::requestsGoThroughTheApplicationProxy_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("this thread") << false;
    QTest::newRow("worker thread") << true;
}

void TestAPIClientTransport::requestsGoThroughTheApplicationProxy()
{
    QFETCH(bool, onWorker);
    // A second server plays the HTTP proxy and records what reaches it.
    FakeHrServer proxy;
    QVERIFY(proxy.start());
    // Tokens are issued for the proxy server, since it is the one that answers.
    signIn(proxy, m_tokens);
    // A host no resolver knows: only the proxy can carry the request there.
    Networking::ApiEndpoint::saveOverride(QUrl(u"http://hr.invalid/api/v1/"_s));
    // The application proxy is set for the whole process, so it is switched off at 439, before any
    // check can end the test.
    QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.port()));

    const APIResponse response
            = callOn(onWorker, [] { return APIClient::instance().get(configPath, true, false); });
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    QCOMPARE(response.error, std::nullopt);
    QCOMPARE(proxy.requestCount(FakeHrRoute::Configuration), 1);
    // A proxy receives the absolute URL as the request target, which shows the request went
    // through the proxy rather than being sent directly.
    QCOMPARE(proxy.requests().first().target,
             "http://hr.invalid/api/v1/hr/clockwarden/employees/config"_ba);
    // The usual server received nothing.
    QCOMPARE(m_server.requestCount(), 0);
}

void TestAPIClientTransport::silentServerIsGivenUpAfterTheStallLimit_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<bool>("halfAnswer");
    for (const bool onWorker : { false, true }) {
        const char *where = onWorker ? ", worker thread" : "";
        QTest::addRow("no answer at all%s", where) << onWorker << false;
        QTest::addRow("half an answer, then silence%s", where) << onWorker << true;
    }
}

void TestAPIClientTransport::silentServerIsGivenUpAfterTheStallLimit()
{
    QFETCH(bool, onWorker);
    QFETCH(bool, halfAnswer);
    m_server.addFault(FakeHrRoute::Configuration,
                      halfAnswer ? FakeHrFault::partial() : FakeHrFault::hang());
    // The request timeout stays at its 120 s: only the stall limit can end this in time.
    Networking::APIClientTestHooks::setStallTimeoutMs(300);
    const int resetsBefore = APIClient::connectionResetCount();
    QElapsedTimer clock;
    clock.start();

    const APIResponse response
            = callOn(onWorker, [] { return APIClient::instance().get(configPath, true, false); });

    // Shows that the stall limit, not the request timeout, ended the request.
    QVERIFY(clock.elapsed() < endOfRequestWaitMs);
    QVERIFY(response.error);
    QCOMPARE(response.error->kind, APIError::Kind::Network);
    // The message gives the limit in seconds: 300 ms shows as 0.3 s.
    QCOMPARE(response.error->message, u"Nothing received from the server for 0.3 s"_s);
    QCOMPARE(response.error->networkError,
             std::optional<int>(QNetworkReply::OperationCanceledError));
    // As after a timeout: the connection that went silent is not used again.
    QCOMPARE(APIClient::connectionResetCount() - resetsBefore, 1);
}

void TestAPIClientTransport::answerStillArrivingIsCutOnlyByTheRequestTimeout_data()
{
    QTest::addColumn<int>("requestTimeoutMs");
    QTest::addColumn<bool>("succeeds");
    // 40 bytes at one each 50 ms: two seconds, every gap far below the stall limit.
    QTest::newRow("done within the request timeout") << endOfRequestWaitMs << true;
    // At 1000 ms the request timeout ends the trickle halfway through.
    QTest::newRow("longer than the request timeout") << 1000 << false;
}

void TestAPIClientTransport::answerStillArrivingIsCutOnlyByTheRequestTimeout()
{
    QFETCH(int, requestTimeoutMs);
    QFETCH(bool, succeeds);
    m_server.addFault(FakeHrRoute::Configuration,
                      FakeHrFault::trickle(50, R"({"data":{"padding":"0123456789abcdef"}})"));
    // 3 s is far above the 50 ms gaps, so the stall limit never fires here.
    Networking::APIClientTestHooks::setStallTimeoutMs(3000);
    Networking::APIClientTestHooks::setRequestTimeoutMs(requestTimeoutMs);

    const APIResponse response = APIClient::instance().get(configPath, true, false);

    QCOMPARE(!response.error, succeeds);
    if (succeeds) {
        QCOMPARE(response.body, R"({"data":{"padding":"0123456789abcdef"}})"_ba);
    } else {
        QCOMPARE(response.error->kind, APIError::Kind::Network);
        // Checks that the failure came from the request timeout rather than from the stall limit
        // message.
        QVERIFY2(!response.error->message.startsWith(u"Nothing received"_s),
                 qPrintable(response.error->message));
    }
}

void TestAPIClientTransport::uploadIsCutWhenItStopsMovingNotWhileItMoves_data()
{
    QTest::addColumn<int>("readIntervalMs");
    QTest::addColumn<bool>("succeeds");
    // 128 KiB every 50 ms: at least 12.8 s for 32 MiB, however fast the machine, beyond the
    // shortened request timeout. That timeout still bounds the wait once the client has handed
    // the last byte to its socket, while the server reads what the socket buffers hold (a few
    // MiB on this machine) and takes the 32 MiB in, which a busy machine makes slow.
    QTest::newRow("the server keeps reading") << 50 << true;
    // 128 KiB, then nothing for ten minutes: the upload stops moving once the buffers are full.
    QTest::newRow("the server stops reading") << 600000 << false;
}

void TestAPIClientTransport::uploadIsCutWhenItStopsMovingNotWhileItMoves()
{
    QFETCH(int, readIntervalMs);
    QFETCH(bool, succeeds);
    const QByteArray boundary = "Boundary-slow";
    QByteArray image(32 * 1024 * 1024, '\0');
    // Sets the first byte of each 4 KiB block to its block number truncated to char; for example,
    // i = 8192 gives 2.
    for (qsizetype i = 0; i < image.size(); i += 4096)
        image[i] = char(i >> 12);
    const QByteArray body = "--" + boundary
                            + "\r\nContent-Disposition: form-data; name=\"screenshots[]\"; "
                              "filename=\"a.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n"
                            + image + "\r\n--" + boundary + "--\r\n";
    // The server reads 128 KiB per interval, so the interval sets the speed of the upload.
    m_server.setReadPace(TestSupport::FakeHrReadPace{ 128 * 1024, readIntervalMs });
    // In the failing row the request timeout is 60 s, so only the 1 s stall limit can end the
    // stuck upload in time.
    Networking::APIClientTestHooks::setRequestTimeoutMs(succeeds ? 10000 : endOfRequestWaitMs);
    Networking::APIClientTestHooks::setStallTimeoutMs(succeeds ? 10000 : 1000);

    const APIResponse response
            = APIClient::instance().postMultipart(uploadPath, body, boundary, true, false);

    QVERIFY2(!response.error == succeeds,
             qPrintable(response.error ? response.error->message : u"no error"_s));
    if (succeeds) {
        QCOMPARE(m_server.requestCount(FakeHrRoute::Screenshots), 1);
        // A file of the full size shows that the whole 32 MiB reached the server.
        QCOMPARE(m_server.uploadedFiles().value(u"a.jpg"_s).size(), image.size());
    } else {
        QCOMPARE(response.error->message, u"Nothing received from the server for 1 s"_s);
        // A cut upload is never recorded as a request.
        QCOMPARE(m_server.requestCount(FakeHrRoute::Screenshots), 0);
    }
}

void TestAPIClientTransport::retryAfterOfARefusalIsKept_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    // An empty optional means no Retry-After value is kept.
    QTest::addColumn<std::optional<qint64>>("seconds");
    QTest::newRow("429, seconds") << 429 << "120"_ba << std::optional<qint64>(120);
    QTest::newRow("503, seconds") << 503 << "5"_ba << std::optional<qint64>(5);
    // A date already past is expected to give 0 seconds, not a negative value.
    QTest::newRow("503, a date gone by")
            << 503 << "Wed, 21 Oct 2015 07:28:00 GMT"_ba << std::optional<qint64>(0);
    QTest::newRow("429, no usable value") << 429 << "soon"_ba << std::optional<qint64>();
    // A 500 answer keeps no retry time, even when the header carries a valid one.
    QTest::newRow("500 names no time") << 500 << "30"_ba << std::optional<qint64>();
}

void TestAPIClientTransport::retryAfterOfARefusalIsKept()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(std::optional<qint64>, seconds);
    // The fault answers with this status and adds the Retry-After header with the raw value.
    m_server.addFault(FakeHrRoute::Configuration,
                      FakeHrFault::answer(status).retryingAfter(retryAfter));

    const APIResponse response = APIClient::instance().get(configPath, true, false);

    QVERIFY(response.error);
    QCOMPARE(response.error->httpStatus, std::optional<int>(status));
    QCOMPARE(response.error->retryAfterSeconds, seconds);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestAPIClientTransport)

#include "tst_apiclienttransport.moc"
