/*
 * Exercises how AuthService shares one token refresh between threads, applies or rejects refresh
 * answers, and logs out, against the bench's HR server. init resets the bench and installs the
 * service as APIClient's token refresher, so a 401 on any GET goes back through refreshTokens;
 * cleanup releases held requests and removes the refresher again. Barriers on a server route hold
 * requests until a count is reached or clearBarriers is called, which lets a test freeze one
 * thread mid-request and act from another. Results are read from the server's recorded requests,
 * the stored tokens, and a LogTail of the log.
 */
#include "TestEnvironment.h"

#include "AuthServiceFixture.h"
#include "LogTail.h"
#include "WorkerThread.h"

#include "models/RemoteConfig.h"
#include "models/ServerDateTime.h"
#include "services/server/AuthNotifications.h"
#include "services/server/AuthServiceTestHooks.h"
#include "storage/ApiTimezone.h"
#include "storage/Log.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <array>

using Networking::APIClient;
using Networking::APIError;
using Networking::APIResponse;
using Networking::ITokenRefresher;
using Services::AuthNotifications;
using Services::AuthService;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::FakeHrScenario;
using namespace Qt::StringLiterals;

using Result = ITokenRefresher::Result;
using Decision = AuthService::RefreshDecision;
using OptionalKind = std::optional<APIError::Kind>;
// Registered with Qt's meta-type system, which QTest::addColumn needs to hold these types in data
// rows.
Q_DECLARE_METATYPE(TestSupport::FakeHrFault)
Q_DECLARE_METATYPE(Result)
Q_DECLARE_METATYPE(Decision)
Q_DECLARE_METATYPE(OptionalKind)

namespace {

// Configuration route, requested through the shared APIClient so that a 401 on it runs the
// installed token refresher.
const QString configPath = u"hr/clockwarden/employees/config"_s;

AuthService &auth()
{
    return AuthService::instance();
}

APIResponse getConfig()
{
    return APIClient::instance().get(configPath, true, true);
}

OptionalKind errorKind(const APIResponse &response)
{
    // Empty for a successful response, so rows expecting success compare against a plain
    // OptionalKind().
    return response.error ? OptionalKind(response.error->kind) : std::nullopt;
}

} // namespace

class TestAuthServiceRefresh : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void decidesWhoRefreshes_data();
    void decidesWhoRefreshes();
    void oneRefreshServesEveryWorker_data();
    void oneRefreshServesEveryWorker();
    void refreshThatEndedWhileTheRequestWasOutAnswersIt_data();
    void refreshThatEndedWhileTheRequestWasOutAnswersIt();
    void guiThreadDefersWhileAWorkerRefreshes();
    void nestedRefreshOnTheRefreshingThreadDefers();
    void waiterDefersAfterItsLimitWhileTheRefreshCompletes();
    void refreshAnswersAreApplied_data();
    void refreshAnswersAreApplied();
    void rejectedRefreshSignsOutAndPostsTheInvalidation();
    void refreshWithoutTokensSendsNothing();
    void throwingCredentialStoreLeavesNoRefreshInFlight();
    void logoutTellsTheServiceAndClearsEverything_data();
    void logoutTellsTheServiceAndClearsEverything();
    void logoutWithoutTokensSendsNothing();

private:
    void seedLocalSessionData();
    void verifyLocalSessionDataCleared();

    // Server, token store and credential store shared by every test; init resets it, and
    // refreshWithoutTokensSendsNothing relies on that reset leaving no tokens signed in.
    AuthBench m_bench;
};

void TestAuthServiceRefresh::initTestCase()
{
    // The notifier lives on the thread of its first use: this one, as in the program.
    AuthNotifications::instance();
    // Started once for the whole run; init only resets it between tests.
    m_bench.start();
    Core::Log::install();
}

void TestAuthServiceRefresh::init()
{
    m_bench.reset();
    // Installed after the reset, so every test's 401s go through this service's refresh
    // coordination.
    APIClient::setTokenRefresher(&auth());
}

void TestAuthServiceRefresh::cleanup()
{
    // Releases any request a failing test left held, so its thread can finish and later tests find
    // the route open.
    m_bench.server.clearBarriers();
    // Undoes the 300 ms limit that waiterDefersAfterItsLimitWhileTheRefreshCompletes sets, so it
    // does not carry into later tests.
    Services::AuthServiceTestHooks::setRefreshWaitLimitMs(0);
    APIClient::setTokenRefresher(nullptr);
}

// Writes the profile, the API timezone and a cached configuration, so that
// verifyLocalSessionDataCleared has data whose removal it can check.
void TestAuthServiceRefresh::seedLocalSessionData()
{
    Storage::saveUserProfile(u"Ada"_s, u"Acme"_s);
    Models::RemoteConfig config;
    config.appTimezone = u"Asia/Bangkok"_s;
    Services::ApiTimezone::storeFromConfig(config);
    QFile cache(Services::RemoteConfigService::cachePath());
    QVERIFY(cache.open(QIODevice::WriteOnly));
    cache.write(QJsonDocument(config.toJson()).toJson(QJsonDocument::Compact));
}

// Checks every kind of per-session data: base URL, both profile names, the timezone preference,
// and the configuration cache file.
void TestAuthServiceRefresh::verifyLocalSessionDataCleared()
{
    const Storage::Preferences &preferences = Storage::Preferences::instance();
    QVERIFY(!preferences.contains(Storage::PreferenceKeys::apiBaseUrl));
    QVERIFY(!preferences.contains(Storage::PreferenceKeys::userName));
    QVERIFY(!preferences.contains(Storage::PreferenceKeys::companyName));
    QVERIFY(!preferences.contains(Storage::PreferenceKeys::apiTimezoneIdentifier));
    QVERIFY(!QFile::exists(Services::RemoteConfigService::cachePath()));
}

// With nothing in flight any thread refreshes itself; with a refresh in flight only a worker that
// is not itself refreshing waits, while the GUI thread and the refreshing thread defer rather than
// block.
void TestAuthServiceRefresh::decidesWhoRefreshes_data()
{
    QTest::addColumn<bool>("inFlight");
    QTest::addColumn<bool>("refreshingThread");
    QTest::addColumn<bool>("guiThread");
    QTest::addColumn<Decision>("decision");

    QTest::newRow("idle, worker") << false << false << false << Decision::RefreshHere;
    QTest::newRow("idle, GUI") << false << false << true << Decision::RefreshHere;
    QTest::newRow("in flight, worker") << true << false << false << Decision::Wait;
    QTest::newRow("in flight, GUI") << true << false << true << Decision::Defer;
    QTest::newRow("in flight, refreshing worker") << true << true << false << Decision::Defer;
    QTest::newRow("in flight, refreshing GUI") << true << true << true << Decision::Defer;
}

void TestAuthServiceRefresh::decidesWhoRefreshes()
{
    QFETCH(bool, inFlight);
    QFETCH(bool, refreshingThread);
    QFETCH(bool, guiThread);
    QFETCH(Decision, decision);

    QCOMPARE(AuthService::refreshDecision(inFlight, refreshingThread, guiThread), decision);
}

// Success expects the four held GETs plus four retries with the new token; a 500 expects only the
// four GETs, each reported Unauthorized since a failed refresh leaves nothing to retry with. The
// 500 ms delay keeps the refresh in flight while the other threads reach their 401s.
void TestAuthServiceRefresh::oneRefreshServesEveryWorker_data()
{
    QTest::addColumn<FakeHrFault>("refreshFault");
    QTest::addColumn<OptionalKind>("error");
    QTest::addColumn<int>("gets");

    QTest::newRow("refresh succeeds") << FakeHrFault::delay(500) << OptionalKind() << 8;
    QTest::newRow("refresh answers 500") << FakeHrFault::answer(500).after(500)
                                         << OptionalKind(APIError::Kind::Unauthorized) << 4;
}

void TestAuthServiceRefresh::oneRefreshServesEveryWorker()
{
    QFETCH(FakeHrFault, refreshFault);
    QFETCH(OptionalKind, error);
    QFETCH(int, gets);
    // Tokens from the first sign-in, kept to check that after a failed refresh the old access
    // token is still the one stored.
    const TestSupport::FakeHrTokens old = signIn(m_bench.server, m_bench.tokenStore);
    // The current access token now draws a 401, so each worker's first GET takes the refresh path.
    m_bench.server.expireAccessToken();
    // The four 401s reach the threads together.
    m_bench.server.setBarrier(FakeHrRoute::Configuration, 4);
    m_bench.server.addFault(FakeHrRoute::Refresh, refreshFault);
    std::array<APIResponse, 4> responses;

    {
        // Each worker starts its GET when it is constructed; the block destroys them only after
        // every wait has succeeded.
        std::array<std::unique_ptr<WorkerThread>, 4> workers;
        for (std::size_t i = 0; i < workers.size(); ++i)
            workers[i] = std::make_unique<WorkerThread>([&, i] { responses[i] = getConfig(); });
        for (const auto &worker : workers)
            QVERIFY(worker->wait());
    }

    // One refresh for four 401s: the other three threads used its result instead of sending their
    // own.
    QCOMPARE(m_bench.server.requestCount(FakeHrRoute::Refresh), 1);
    const QList<TestSupport::RecordedRequest> requests
            = m_bench.server.requests(FakeHrRoute::Configuration);
    QCOMPARE(requests.size(), gets);
    for (const APIResponse &response : responses)
        QCOMPARE(errorKind(response), error);
    // Retries begin at index 4, after the four held GETs; when the refresh failed there are none,
    // and the stored token must still be the old one.
    const QString bearer = error ? old.accessToken : m_bench.server.currentTokens()->accessToken;
    for (qsizetype i = 4; i < requests.size(); ++i)
        QCOMPARE(requests.at(i).bearerToken, bearer);
    QCOMPARE(m_bench.storedTokens()->accessToken, bearer);
}

// A success means the late 401 is retried with the new token; a 500 means it is reported
// Unauthorized without a second refresh.
void TestAuthServiceRefresh::refreshThatEndedWhileTheRequestWasOutAnswersIt_data()
{
    QTest::addColumn<FakeHrFault>("refreshFault");
    QTest::addColumn<Result>("refreshed");
    QTest::addColumn<OptionalKind>("error");

    QTest::newRow("refresh succeeded")
            << FakeHrFault::delay(0) << Result::Refreshed << OptionalKind();
    QTest::newRow("refresh answered 500") << FakeHrFault::answer(500) << Result::Failed
                                          << OptionalKind(APIError::Kind::Unauthorized);
}

void TestAuthServiceRefresh::refreshThatEndedWhileTheRequestWasOutAnswersIt()
{
    QFETCH(FakeHrFault, refreshFault);
    QFETCH(Result, refreshed);
    QFETCH(OptionalKind, error);
    const TestSupport::FakeHrTokens old = signIn(m_bench.server, m_bench.tokenStore);
    m_bench.server.expireAccessToken();
    m_bench.server.addFault(FakeHrRoute::Refresh, refreshFault);
    // The worker's request, sent with the expired token, is held at the stand-in while another
    // thread refreshes and is done before the worker's 401 comes: however a busy machine orders
    // the threads, this is the latest a 401 for that token can arrive.
    m_bench.server.setBarrier(FakeHrRoute::Configuration, 2);
    APIResponse late;
    WorkerThread worker([&] { late = getConfig(); });
    // The worker's request is recorded and held, so the refresh below starts strictly after that
    // request went out.
    QVERIFY(m_bench.server.waitForRequests(1, FakeHrRoute::Configuration));
    std::optional<Result> refresh;
    WorkerThread refresher([&] { refresh = auth().refreshTokens(); });
    QVERIFY(refresher.wait());
    QCOMPARE(refresh, std::optional<Result>(refreshed));

    // Only now does the worker get its 401, after the refresh that covered its token has ended.
    m_bench.server.clearBarriers();
    QVERIFY(worker.wait());

    // That refresh was about the token the worker's request carried: its outcome answers it.
    QCOMPARE(m_bench.server.requestCount(FakeHrRoute::Refresh), 1);
    QCOMPARE(errorKind(late), error);
    const QList<TestSupport::RecordedRequest> requests
            = m_bench.server.requests(FakeHrRoute::Configuration);
    // One request when the refresh failed, since nothing is retried; two when it succeeded, the
    // original and its retry.
    QCOMPARE(requests.size(), error ? 1 : 2);
    QCOMPARE(requests.constLast().bearerToken,
             error ? old.accessToken : m_bench.server.currentTokens()->accessToken);
    if (!error)
        return;

    // A request sent after the failed refresh ended starts one of its own.
    APIResponse next;
    WorkerThread again([&] { next = getConfig(); });
    QVERIFY(again.wait());
    QCOMPARE(errorKind(next), OptionalKind());
    // The second refresh was started by this new request, and the test expects it to succeed, so
    // the earlier 500 answer did not apply to it.
    QCOMPARE(m_bench.server.requestCount(FakeHrRoute::Refresh), 2);
}

void TestAuthServiceRefresh::guiThreadDefersWhileAWorkerRefreshes()
{
    signIn(m_bench.server, m_bench.tokenStore);
    m_bench.server.expireAccessToken();
    // A count of two that only one refresh ever reaches, so the worker's refresh stays held until
    // clearBarriers.
    m_bench.server.setBarrier(FakeHrRoute::Refresh, 2);
    const LogTail log;
    APIResponse workerResponse;

    WorkerThread worker([&] { workerResponse = getConfig(); });
    // The worker's refresh is on the wire and held, so a refresh is in flight for both calls
    // below.
    QVERIFY(m_bench.server.waitForRequests(1, FakeHrRoute::Refresh));
    // Both calls run on the test thread, which the service treats as the GUI thread, and must
    // return at once rather than wait.
    const Result direct = auth().refreshTokens();
    const APIResponse guiResponse = getConfig();

    QCOMPARE(direct, Result::Deferred);
    QCOMPARE(errorKind(guiResponse), OptionalKind(APIError::Kind::RefreshDeferred));
    QVERIFY(!worker.isFinished());
    QCOMPARE(m_bench.server.requestCount(FakeHrRoute::Refresh), 1);
    // One deferral line per GUI call: the direct refreshTokens and the refresh that the GUI GET's
    // 401 asked for.
    QCOMPARE(log.count(u"[INFO] [auth]"_s,
                       u"Token refresh in flight; deferring instead of blocking (gui=1)"_s),
             2);

    m_bench.server.clearBarriers();
    QVERIFY(worker.wait());
    QCOMPARE(errorKind(workerResponse), OptionalKind());
    // Still one refresh after the barrier opened: neither GUI call sent its own.
    QCOMPARE(m_bench.server.requestCount(FakeHrRoute::Refresh), 1);
}

void TestAuthServiceRefresh::nestedRefreshOnTheRefreshingThreadDefers()
{
    signIn(m_bench.server, m_bench.tokenStore);
    // The refresh's answer is held until the nested call has been made.
    m_bench.server.setBarrier(FakeHrRoute::Refresh, 2);
    std::optional<Result> nested;
    // Runs inside the HTTP client's local event loop once the refresh is on the wire.
    const QMetaObject::Connection onRequest = connect(
            &m_bench.server, &TestSupport::FakeHrServer::requestRecorded, this,
            [&] {
                // requestRecorded fires for each recorded request; only the first one makes the
                // nested call.
                if (nested)
                    return;
                nested = auth().refreshTokens();
                // The outer refresh's answer is released only after the nested call has already
                // returned.
                m_bench.server.clearBarriers();
            },
            Qt::QueuedConnection);
    // Disconnects before the captured locals go out of scope, so a late queued call cannot write
    // to them.
    const auto dropConnection = qScopeGuard([onRequest] { QObject::disconnect(onRequest); });

    const Result outer = auth().refreshTokens();

    QCOMPARE(outer, Result::Refreshed);
    QCOMPARE(nested, std::optional<Result>(Result::Deferred));
    // The nested call sent no request of its own.
    QCOMPARE(m_bench.server.requestCount(FakeHrRoute::Refresh), 1);
}

void TestAuthServiceRefresh::waiterDefersAfterItsLimitWhileTheRefreshCompletes()
{
    // Waiters give up after 300 ms, well before the held refresh is released below.
    Services::AuthServiceTestHooks::setRefreshWaitLimitMs(300);
    signIn(m_bench.server, m_bench.tokenStore);
    m_bench.server.expireAccessToken();
    m_bench.server.setBarrier(FakeHrRoute::Refresh, 2);
    const LogTail log;
    APIResponse refreshing;
    std::optional<Result> waiter;

    WorkerThread first([&] { refreshing = getConfig(); });
    QVERIFY(m_bench.server.waitForRequests(1, FakeHrRoute::Refresh));
    // This thread is neither the GUI thread nor the refreshing one, so it waits, reaches the
    // limit, and returns Deferred.
    WorkerThread second([&] { waiter = auth().refreshTokens(); });
    QVERIFY(second.wait());

    QCOMPARE(waiter, std::optional<Result>(Result::Deferred));
    QVERIFY(log.contains(u"[WARN] [auth]"_s,
                         u"Timed out waiting for in-flight token refresh; deferring"_s));
    // The refresh itself is still held; the waiter giving up did not cancel it.
    QVERIFY(!first.isFinished());
    m_bench.server.clearBarriers();
    QVERIFY(first.wait());
    QCOMPARE(errorKind(refreshing), OptionalKind());
    QCOMPARE(m_bench.server.requestCount(FakeHrRoute::Refresh), 1);
    // The refresh completed after the waiter left and still stored the new tokens.
    QCOMPARE(m_bench.storedTokens()->accessToken, m_bench.server.currentTokens()->accessToken);
}

// Answer shapes are flat tokens, tokens nested in data inside data, and an answer lacking the
// refresh token and its expiry. A 403 counts as a transient failure like a 500; only a 401, in
// rejectedRefreshSignsOutAndPostsTheInvalidation, clears the session. Malformed JSON fails without
// any auth log line, so its logLine is empty.
void TestAuthServiceRefresh::refreshAnswersAreApplied_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<FakeHrFault>("fault");
    QTest::addColumn<Result>("result");
    QTest::addColumn<QString>("logLine");

    const FakeHrFault none = FakeHrFault::delay(0);
    QTest::newRow("flat tokens") << u"flat"_s << none << Result::Refreshed
                                 << u"[INFO] [auth] Token refresh succeeded"_s;
    QTest::newRow("tokens in data inside data") << u"nested"_s << none << Result::Refreshed
                                                << u"[INFO] [auth] Token refresh succeeded"_s;
    QTest::newRow("no refresh token or its expiry") << u"omits"_s << none << Result::Refreshed
                                                    << u"[INFO] [auth] Token refresh succeeded"_s;
    QTest::newRow("answered 500")
            << u"flat"_s << FakeHrFault::answer(500) << Result::Failed
            << u"[ERROR] [auth] Token refresh failed transiently, keeping tokens: Server error 500"_s;
    QTest::newRow("answered 403")
            << u"flat"_s << FakeHrFault::answer(403) << Result::Failed
            << u"[ERROR] [auth] Token refresh failed transiently, keeping tokens: Server error 403"_s;
    QTest::newRow("not JSON") << u"flat"_s << FakeHrFault::malformedJson() << Result::Failed
                              << QString();
    QTest::newRow("does not decode")
            << u"flat"_s << FakeHrFault::answer(200, R"({"data":{"token_type":"Bearer"}})")
            << Result::Failed << u"[ERROR] [auth] Token refresh response decode failed"_s;
}

void TestAuthServiceRefresh::refreshAnswersAreApplied()
{
    QFETCH(QString, answer);
    QFETCH(FakeHrFault, fault);
    QFETCH(Result, result);
    QFETCH(QString, logLine);
    m_bench.server.updateScenario([&](FakeHrScenario &scenario) {
        // Picks the shape the server gives its refresh answer for this row.
        scenario.refreshNested = answer == "nested"_L1;
        scenario.refreshOmitsRefreshToken = answer == "omits"_L1;
    });
    m_bench.server.addFault(FakeHrRoute::Refresh, fault);
    signIn(m_bench.server, m_bench.tokenStore);
    // Copied before the refresh so a failure can be checked to leave every field unchanged.
    const Models::AuthTokens before = *m_bench.storedTokens();
    const LogTail log;

    QCOMPARE(auth().refreshTokens(), result);

    const QStringList authLines = log.lines().filter(u"] [auth] "_s);
    // A refresh logs at most one auth line: the row's own, or none at all for malformed JSON.
    QCOMPARE(authLines.size(), logLine.isEmpty() ? 0 : 1);
    if (!logLine.isEmpty())
        QVERIFY2(authLines.constFirst().endsWith(logLine), qPrintable(authLines.constFirst()));
    const Models::AuthTokens after = *m_bench.storedTokens();
    if (result == Result::Failed) {
        QCOMPARE(after, before);
        return;
    }
    const TestSupport::FakeHrTokens issued = *m_bench.server.currentTokens();
    QCOMPARE(after.accessToken, issued.accessToken);
    QCOMPARE(after.expiresAtRaw, issued.expiresAt);
    // Both the raw expiry text and its parsed form are stored; the parsed one is compared with
    // parseServerDateTime applied to the same raw text.
    QCOMPARE(after.expiresAt, Models::parseServerDateTime(issued.expiresAt, 3600));
    // When the answer omits them, the refresh token and its raw expiry are kept from before
    // instead of being cleared.
    if (answer == "omits"_L1) {
        QCOMPARE(after.refreshToken, before.refreshToken);
        QCOMPARE(after.refreshExpiresAtRaw, before.refreshExpiresAtRaw);
    } else {
        QVERIFY(after.refreshToken != before.refreshToken);
        QCOMPARE(after.refreshToken, issued.refreshToken);
        QCOMPARE(after.refreshExpiresAtRaw, issued.refreshExpiresAt);
    }
    // Checked for every success row, including the one where the raw refresh expiry was carried
    // over.
    QCOMPARE(after.refreshExpiresAt, Models::parseServerDateTime(after.refreshExpiresAtRaw, 0));
    // The refresh request's body holds only the old refresh token, and it carries no Authorization
    // header, so no expired access token goes with it.
    QCOMPARE(m_bench.server.requests(FakeHrRoute::Refresh).constFirst().jsonObject(),
             QJsonObject({ { u"refresh_token"_s, before.refreshToken } }));
    QVERIFY(!m_bench.server.requests(FakeHrRoute::Refresh).constFirst().hasHeader("Authorization"));
}

void TestAuthServiceRefresh::rejectedRefreshSignsOutAndPostsTheInvalidation()
{
    signIn(m_bench.server, m_bench.tokenStore);
    m_bench.server.addFault(FakeHrRoute::Refresh, FakeHrFault::answer(401));
    seedLocalSessionData();
    Storage::LastLoginStore::save(u"ada@example.com"_s);
    // Spies on the notifier that initTestCase created on this thread.
    QSignalSpy invalidated(&AuthNotifications::instance(),
                           &AuthNotifications::authSessionDidInvalidate);
    const LogTail log;

    QCOMPARE(auth().refreshTokens(), Result::Failed);

    // Nothing yet: the invalidation is posted rather than emitted inside refreshTokens, so it
    // arrives only once this thread's event loop runs in the wait below.
    QCOMPARE(invalidated.count(), 0);
    QVERIFY(!m_bench.credentialEntryExists());
    verifyLocalSessionDataCleared();
    QVERIFY(log.contains(u"[ERROR] [auth]"_s, u"Token refresh rejected (401); clearing session"_s));
    // The last login survives a rejected refresh, unlike the per-session data.
    QCOMPARE(Storage::LastLoginStore::load(), std::optional<QString>(u"ada@example.com"_s));
    QVERIFY(invalidated.wait(30000));
    QCOMPARE(invalidated.count(), 1);
}

void TestAuthServiceRefresh::refreshWithoutTokensSendsNothing()
{
    const LogTail log;

    // No sign-in here, so after init's reset there are no tokens to send.
    QCOMPARE(auth().refreshTokens(), Result::Failed);

    QCOMPARE(m_bench.server.requestCount(FakeHrRoute::Refresh), 0);
    QVERIFY(log.contains(u"[INFO] [auth]"_s, u"No tokens to refresh"_s));
}

void TestAuthServiceRefresh::throwingCredentialStoreLeavesNoRefreshInFlight()
{
    signIn(m_bench.server, m_bench.tokenStore);
    // Read from the credential store again, not from the record on its way to it.
    QVERIFY(m_bench.tokenStore.waitForWrites(30000));
    // While the credential store fails, refreshTokens lets a std::runtime_error out.
    m_bench.credentials.failing = true;

    QVERIFY_THROWS_EXCEPTION(std::runtime_error, auth().refreshTokens());
    m_bench.credentials.failing = false;

    // A flag left set would make this worker wait (and this GUI thread defer) forever.
    std::optional<Result> fromWorker;
    WorkerThread worker([&] { fromWorker = auth().refreshTokens(); });
    QVERIFY(worker.wait());
    QCOMPARE(fromWorker, std::optional<Result>(Result::Refreshed));
    QCOMPARE(auth().refreshTokens(), Result::Refreshed);
    // Two refreshes, from the worker and the GUI call; the throwing call never reached the server.
    QCOMPARE(m_bench.server.requestCount(FakeHrRoute::Refresh), 2);
}

// Local data is cleared whatever the server answers; only the log line differs between rows.
void TestAuthServiceRefresh::logoutTellsTheServiceAndClearsEverything_data()
{
    QTest::addColumn<FakeHrFault>("fault");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("accepted") << FakeHrFault::delay(0) << u"[INFO] [auth] Logout succeeded"_s;
    QTest::newRow("answered 500") << FakeHrFault::answer(500)
                                  << u"[ERROR] [auth] Logout failed: Server error 500"_s;
}

void TestAuthServiceRefresh::logoutTellsTheServiceAndClearsEverything()
{
    QFETCH(FakeHrFault, fault);
    QFETCH(QString, logLine);
    const TestSupport::FakeHrTokens issued = signIn(m_bench.server, m_bench.tokenStore);
    m_bench.server.addFault(FakeHrRoute::Logout, fault);
    seedLocalSessionData();
    const LogTail log;

    auth().logout();

    const QList<TestSupport::RecordedRequest> requests
            = m_bench.server.requests(FakeHrRoute::Logout);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.constFirst().jsonObject(),
             QJsonObject({ { u"refresh_token"_s, issued.refreshToken } }));
    // Logout sends the signed-in access token as is, and the next check shows it never refreshes
    // first.
    QCOMPARE(requests.constFirst().bearerToken, issued.accessToken);
    QCOMPARE(m_bench.server.requestCount(FakeHrRoute::Refresh), 0);
    QVERIFY(!m_bench.credentialEntryExists());
    verifyLocalSessionDataCleared();
    const QStringList authLines = log.lines().filter(u"] [auth] "_s);
    QCOMPARE(authLines.size(), 1);
    QVERIFY2(authLines.constFirst().endsWith(logLine), qPrintable(authLines.constFirst()));
}

void TestAuthServiceRefresh::logoutWithoutTokensSendsNothing()
{
    seedLocalSessionData();
    const LogTail log;

    auth().logout();

    // No request on any route: without tokens there is nothing to tell the server.
    QCOMPARE(m_bench.server.requestCount(), 0);
    // Local data is cleared even though no server call was made.
    verifyLocalSessionDataCleared();
    QCOMPARE(log.lines().filter(u"] [auth] "_s).size(), 0);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestAuthServiceRefresh)

#include "tst_authservice_refresh.moc"
