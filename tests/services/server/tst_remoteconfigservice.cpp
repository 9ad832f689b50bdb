/*
 * Tests RemoteConfigService's one-off fetches and its periodic refresh thread against the test
 * server, which init signs in afresh before each test. Fetches are checked for what they return,
 * what they write to the cache file and the profile preferences, and how they fail; outcomeOf
 * turns each result or exception into an Outcome, so a worker thread can hand it back. Barriers
 * hold configuration requests so a test can end the session, stop the refresh, or fetch again
 * while an answer is outstanding. The refresh-thread tests read the current thread and set its
 * base wait through test hooks, and cleanup always ends with the thread shut down and joined.
 */
#include "TestEnvironment.h"

#include "ApiClientFixture.h"
#include "FakeHrServer.h"
#include "LogTail.h"
#include "WorkerThread.h"

#include "models/JsonDecodingError.h"
#include "networking/APIClient.h"
#include "networking/ApiEndpoint.h"
#include "services/server/RemoteConfigService.h"
#include "services/server/RemoteConfigServiceTestHooks.h"
#include "storage/Log.h"
#include "storage/Preferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>

using Models::RemoteConfig;
using Networking::APIError;
using Services::RemoteConfigService;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::FakeHrServer;
using namespace Qt::StringLiterals;

using OptionalText = std::optional<QString>;
// Registered so QTest data rows can hold optional texts and server faults.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(TestSupport::FakeHrFault)

namespace {

// What one fetch ended with, so that a worker thread can hand it back.
struct Outcome
{
    // Set only when the call returned.
    std::optional<RemoteConfig> config;
    // Set when the call threw an APIError, carrying its kind, message, HTTP status and network
    // error.
    std::optional<APIError> apiError;
    // "SessionEnded", "FetchBusy", or the text of any other exception.
    QString failure;
};

template<typename Call>
Outcome outcomeOf(Call call)
{
    Outcome outcome;
    // The specific catches come before std::exception, so SessionEnded and FetchBusy are recorded
    // by name even though FetchBusy also has a what() text; any other std::exception, such as a
    // decoder error, leaves its text.
    try {
        outcome.config = call();
    } catch (const APIError &error) {
        outcome.apiError = error;
    } catch (const RemoteConfigService::SessionEnded &) {
        outcome.failure = u"SessionEnded"_s;
    } catch (const RemoteConfigService::FetchBusy &) {
        outcome.failure = u"FetchBusy"_s;
    } catch (const std::exception &error) {
        outcome.failure = QString::fromUtf8(error.what());
    }
    return outcome;
}

Outcome fetch()
{
    return outcomeOf([] { return RemoteConfigService::instance().fetchConfig(); });
}

// The stored profile name as the preferences hold it: none when the key is absent.
OptionalText storedText(QLatin1StringView key)
{
    if (!Storage::Preferences::instance().contains(key))
        return std::nullopt;
    return Storage::Preferences::instance().value(key).toString();
}

QByteArray cacheBytes()
{
    QFile file(RemoteConfigService::cachePath());
    // A missing or unreadable cache reads as empty bytes.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool cacheExists()
{
    return QFile::exists(RemoteConfigService::cachePath());
}

void writeCache(const RemoteConfig &config)
{
    QFile file(RemoteConfigService::cachePath());
    // Truncate, so a shorter config does not leave a tail of older content behind.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(config.toJson()).toJson(QJsonDocument::Compact));
}

RemoteConfig cachedSample()
{
    // Its device id differs from the server's configuration (see callbackRunsOnTheRefreshThread),
    // so a result equal to this sample can only have come from the cache.
    RemoteConfig config;
    config.deviceId = u"cached-device"_s;
    config.screenshotIntervalMinutes = 15;
    config.name = u"Cached Name"_s;
    return config;
}

// Stops and joins the refresh threads when it goes, before the test's locals do.
auto joinRefreshAtScopeEnd()
{
    return qScopeGuard([] { RemoteConfigService::instance().shutdownAndJoin(); });
}

} // namespace

class TestRemoteConfigService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fetchCachesCompactJsonAndProfileNames_data();
    void fetchCachesCompactJsonAndProfileNames();
    void malformedAnswerFailsAsDecoding_data();
    void malformedAnswerFailsAsDecoding();
    void missingProjectsFailsWithTheDecoderMessage();
    void endSessionDuringFetchDiscardsTheAnswer();
    void fetchOrCachedFallsBackWhenTheServerIsDown_data();
    void fetchOrCachedFallsBackWhenTheServerIsDown();
    void fetchOrCachedNeverReplacesAnEndedSession();
    void cachedConfigReadsAsNoneWhenUnusable_data();
    void cachedConfigReadsAsNoneWhenUnusable();

    void guiFetchFailsBusyWhileAWorkerFetches();
    void guiFetchFromNestedLoopFailsBusy();
    void workerFetchesRunOneAfterTheOther();

    void waitFormulaCoversBothEnds_data();
    void waitFormulaCoversBothEnds();
    void startingTwiceRetiresTheFirstThread();
    void refreshThreadStartedOnPoolBelongsToGuiThread();
    void callbackRunsOnTheRefreshThread();
    void stopDuringHeldFetchDropsTheAnswer();
    void shutdownWithoutThreadReturnsAtOnce();
    void shutdownJoinsAWaitingThread();
    void stuckRefreshThreadEndsTheProcessWithStatus75();

private:
    FakeHrServer m_server;
    MemoryCredentialStore m_credentials;
    // Declared after m_credentials, which it is given, so the credential store exists first and is
    // destroyed last.
    Storage::TokenStore m_tokens{ &m_credentials };
};

void TestRemoteConfigService::initTestCase()
{
    QVERIFY(m_server.start());
    // Every fetch in this file reads its bearer token from m_tokens.
    Networking::APIClient::setTokenStore(&m_tokens);
    Core::Log::install();
}

void TestRemoteConfigService::init()
{
    m_server.reset();
    // Every test starts signed in with freshly issued tokens.
    signIn(m_server, m_tokens);
    // Points the API client at this run's server.
    Networking::ApiEndpoint::saveOverride(m_server.baseUrl());
    Storage::clearUserProfile();
    // No cache left from an earlier test, so cacheExists reflects only this test's writes.
    QFile::remove(RemoteConfigService::cachePath());
    // A one-second base wait, so refresh-thread tests see a cycle well within their timeouts;
    // startingTwiceRetiresTheFirstThread and shutdownJoinsAWaitingThread raise it to 60 to keep a
    // thread waiting.
    Services::RemoteConfigServiceTestHooks::setRefreshBaseWaitSeconds(1);
}

void TestRemoteConfigService::cleanup()
{
    // Joins any refresh thread before the next test's init resets the server it talks to.
    RemoteConfigService::instance().shutdownAndJoin();
    m_server.clearBarriers();
    Networking::APIClient::setTokenRefresher(nullptr);
    Services::RemoteConfigServiceTestHooks::setRefreshBaseWaitSeconds(0);
}

// Each profile field is replaced when the answer carries it, even as an empty text, and kept when
// the answer omits it; name and company are decided independently.
void TestRemoteConfigService::fetchCachesCompactJsonAndProfileNames_data()
{
    QTest::addColumn<OptionalText>("sentName");
    QTest::addColumn<OptionalText>("sentCompany");
    QTest::addColumn<OptionalText>("storedName");
    QTest::addColumn<OptionalText>("storedCompany");
    QTest::addColumn<OptionalText>("expectedName");
    QTest::addColumn<OptionalText>("expectedCompany");

    const OptionalText none;
    const OptionalText empty = u""_s;
    const OptionalText ada = u"Ada"_s;
    const OptionalText acme = u"Acme"_s;
    const OptionalText old = u"Old Name"_s;
    const OptionalText oldCo = u"Old Co"_s;
    QTest::newRow("both sent, nothing stored") << ada << acme << none << none << ada << acme;
    QTest::newRow("both sent replace stored") << ada << acme << old << oldCo << ada << acme;
    QTest::newRow("both absent keep stored") << none << none << old << oldCo << old << oldCo;
    QTest::newRow("both absent, nothing stored") << none << none << none << none << none << none;
    QTest::newRow("empty texts replace stored") << empty << empty << old << oldCo << empty << empty;
    QTest::newRow("name only keeps stored company") << ada << none << old << oldCo << ada << oldCo;
    QTest::newRow("company only keeps stored name") << none << acme << old << oldCo << old << acme;
    QTest::newRow("empty name, nothing stored") << empty << none << none << none << empty << none;
}

void TestRemoteConfigService::fetchCachesCompactJsonAndProfileNames()
{
    QFETCH(OptionalText, sentName);
    QFETCH(OptionalText, sentCompany);
    QFETCH(OptionalText, storedName);
    QFETCH(OptionalText, storedCompany);
    QFETCH(OptionalText, expectedName);
    QFETCH(OptionalText, expectedCompany);
    m_server.updateScenario([&](TestSupport::FakeHrScenario &scenario) {
        // Both keys are removed first, so rows with no value really send no key.
        scenario.configuration.remove(u"name"_s);
        scenario.configuration.remove(u"company_name"_s);
        if (sentName)
            scenario.configuration.insert(u"name"_s, *sentName);
        if (sentCompany)
            scenario.configuration.insert(u"company_name"_s, *sentCompany);
    });
    // init has already cleared any earlier profile, so a none row starts with that key absent.
    Storage::saveUserProfile(storedName, storedCompany);

    const Outcome outcome = fetch();

    QVERIFY2(outcome.config, qPrintable(outcome.failure));
    QCOMPARE(outcome.config->name, sentName);
    QCOMPARE(outcome.config->companyName, sentCompany);
    // The scenario's configuration has two projects, and both survive decoding.
    QCOMPARE(outcome.config->projects.size(), 2);
    // The cache holds exactly the compact JSON of the returned config, byte for byte.
    QCOMPARE(cacheBytes(), QJsonDocument(outcome.config->toJson()).toJson(QJsonDocument::Compact));
    // Reading the cache back yields the same config that the fetch returned.
    QCOMPARE(RemoteConfigService::instance().loadCachedConfig(), outcome.config);
    QCOMPARE(storedText(Storage::PreferenceKeys::userName), expectedName);
    QCOMPARE(storedText(Storage::PreferenceKeys::companyName), expectedCompany);
    // Sent with the access token issued by init's sign-in.
    QCOMPARE(m_server.requests(FakeHrRoute::Configuration).constFirst().bearerToken,
             m_server.currentTokens()->accessToken);
}

// Every body that is not a JSON object with an object under data fails as a Decoding error, as
// does a non-JSON page even when it arrives with status 200.
void TestRemoteConfigService::malformedAnswerFailsAsDecoding_data()
{
    QTest::addColumn<FakeHrFault>("fault");
    // %1 is where the answer came from.
    QTest::addColumn<QString>("message");

    const QString decoding = u"Decoding failed"_s;
    QTest::newRow("no data") << FakeHrFault::answer(200, R"({"message":"ok"})") << decoding;
    QTest::newRow("data an array")
            << FakeHrFault::answer(200, R"({"data":[{"device_id":"x"}]})") << decoding;
    QTest::newRow("data a text") << FakeHrFault::answer(200, R"({"data":"config"})") << decoding;
    QTest::newRow("a JSON array") << FakeHrFault::answer(200, R"([{"data":{}}])") << decoding;
    QTest::newRow("malformed JSON") << FakeHrFault::malformedJson() << decoding;
    // A gateway's sign-in page: the client names what answered instead of the service.
    QTest::newRow("HTML page with 200")
            << FakeHrFault::answer(200, "<html><body>Gateway login</body></html>", "text/html")
            << u"Not the service's answer: HTTP 200, text/html, from %1"_s;
}

void TestRemoteConfigService::malformedAnswerFailsAsDecoding()
{
    QFETCH(FakeHrFault, fault);
    QFETCH(QString, message);
    m_server.addFault(FakeHrRoute::Configuration, fault);
    Storage::saveUserProfile(u"Old Name"_s, std::nullopt);

    const Outcome outcome = fetch();

    QVERIFY(outcome.apiError);
    QCOMPARE(outcome.apiError->kind, APIError::Kind::Decoding);
    // The HTML row's message names the server's authority; the other rows contain no %1 and stay
    // as they are.
    QCOMPARE(outcome.apiError->message,
             QString(message).replace(u"%1"_s, m_server.origin().authority()));
    // No HTTP status is attached, even though each answer came with 200.
    QVERIFY(!outcome.apiError->httpStatus);
    // A failed fetch writes no cache and leaves the stored name as it was.
    QVERIFY(!cacheExists());
    QCOMPARE(Storage::savedUserName(), u"Old Name"_s);
}

void TestRemoteConfigService::missingProjectsFailsWithTheDecoderMessage()
{
    m_server.updateScenario([](TestSupport::FakeHrScenario &scenario) {
        scenario.configuration.remove(u"projects"_s);
    });

    const Outcome outcome = fetch();

    // A data object without projects fails inside decoding with a plain exception, seen here as
    // failure text rather than as an APIError.
    QCOMPARE(outcome.failure, u"Missing required field: projects"_s);
    QVERIFY(!cacheExists());
    QVERIFY(!Storage::savedUserName());
}

void TestRemoteConfigService::endSessionDuringFetchDiscardsTheAnswer()
{
    // The one-second delay keeps the worker's request outstanding while endSession runs.
    m_server.addFault(FakeHrRoute::Configuration, FakeHrFault::delay(1000));
    Storage::saveUserProfile(u"Old Name"_s, u"Old Co"_s);
    writeCache(cachedSample());
    const LogTail log;
    Outcome outcome;

    WorkerThread worker([&] { outcome = fetch(); });
    QVERIFY(m_server.waitForRequests(1, FakeHrRoute::Configuration));
    RemoteConfigService::instance().endSession();
    QVERIFY(worker.wait());

    QCOMPARE(outcome.failure, u"SessionEnded"_s);
    // The cache written before the fetch is gone, so ending the session removed it, while the
    // profile names stay.
    QVERIFY(!cacheExists());
    QCOMPARE(Storage::savedUserName(), u"Old Name"_s);
    QCOMPARE(Storage::savedCompanyName(), u"Old Co"_s);
    QCOMPARE(log.count(u"[INFO] [config]"_s,
                       u"Config reply arrived after its session ended; discarded"_s),
             1);
}

void TestRemoteConfigService::fetchOrCachedFallsBackWhenTheServerIsDown_data()
{
    QTest::addColumn<bool>("cached");

    QTest::newRow("cache present") << true;
    QTest::newRow("no cache") << false;
}

void TestRemoteConfigService::fetchOrCachedFallsBackWhenTheServerIsDown()
{
    QFETCH(bool, cached);
    if (cached)
        writeCache(cachedSample());
    // Connections are refused while the server is not listening.
    m_server.stopListening();

    const Outcome outcome
            = outcomeOf([] { return RemoteConfigService::instance().fetchConfigOrCached(); });
    // Resumed before any check, so a failing comparison cannot leave later tests without a server.
    QVERIFY(m_server.resumeListening());

    if (cached) {
        QCOMPARE(outcome.config, cachedSample());
    } else {
        QVERIFY(outcome.apiError);
        QCOMPARE(outcome.apiError->kind, APIError::Kind::Network);
        // QNetworkReply::ConnectionRefusedError
        QCOMPARE(outcome.apiError->networkError, 1);
    }
}

void TestRemoteConfigService::fetchOrCachedNeverReplacesAnEndedSession()
{
    // The delay keeps the worker's request outstanding across endSession.
    m_server.addFault(FakeHrRoute::Configuration, FakeHrFault::delay(1000));
    Outcome outcome;

    WorkerThread worker([&] {
        outcome = outcomeOf([] { return RemoteConfigService::instance().fetchConfigOrCached(); });
    });
    QVERIFY(m_server.waitForRequests(1, FakeHrRoute::Configuration));
    RemoteConfigService::instance().endSession();
    // A cache that reappears (a later session's) must not stand in for the discarded answer.
    writeCache(cachedSample());
    QVERIFY(worker.wait());

    QCOMPARE(outcome.failure, u"SessionEnded"_s);
    // The cache written after endSession is still there: the ended fetch neither returned it nor
    // removed it.
    QCOMPARE(RemoteConfigService::instance().loadCachedConfig(), cachedSample());
}

// Empty, unparsable, not an object, and an object without projects all read as no cached config.
void TestRemoteConfigService::cachedConfigReadsAsNoneWhenUnusable_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("{device_id:");
    QTest::newRow("a JSON array") << QByteArray("[]");
    QTest::newRow("no projects") << QByteArray(R"({"device_id":"x"})");
}

void TestRemoteConfigService::cachedConfigReadsAsNoneWhenUnusable()
{
    QFETCH(QByteArray, content);
    QFile file(RemoteConfigService::cachePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    QCOMPARE(RemoteConfigService::instance().loadCachedConfig(), std::nullopt);
}

void TestRemoteConfigService::guiFetchFailsBusyWhileAWorkerFetches()
{
    // The first request is held until a second one arrives, which never happens: the GUI fetch
    // must not send one.
    m_server.setBarrier(FakeHrRoute::Configuration, 2);
    int ticks = 0;
    // Counts this thread's timer ticks, which keep coming only while this thread's event loop is
    // running.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(50);
    Outcome workerOutcome;

    WorkerThread worker([&] { workerOutcome = fetch(); });
    QVERIFY(m_server.waitForRequests(1, FakeHrRoute::Configuration));
    const Outcome busy = fetch();
    // At least five 50 ms ticks of event processing, time in which any request the GUI fetch had
    // sent would have been recorded.
    QTRY_VERIFY(ticks >= 5);

    QCOMPARE(busy.failure, u"FetchBusy"_s);
    QCOMPARE(QString::fromUtf8(RemoteConfigService::FetchBusy().what()),
             u"a configuration fetch is already running"_s);
    // The worker is still held; the busy answer did not disturb its fetch.
    QVERIFY(!worker.isFinished());
    QCOMPARE(m_server.requestCount(FakeHrRoute::Configuration), 1);
    QVERIFY(!cacheExists());

    m_server.clearBarriers();
    QVERIFY(worker.wait());
    QVERIFY2(workerOutcome.config, qPrintable(workerOutcome.failure));
    // Once the worker is done, a GUI fetch goes through and makes the second request.
    QVERIFY(fetch().config);
    QCOMPARE(m_server.requestCount(FakeHrRoute::Configuration), 2);
}

void TestRemoteConfigService::guiFetchFromNestedLoopFailsBusy()
{
    // The answer is held until, inside the request's wait, a second fetch has been asked for
    // and a timer of this thread has gone on ticking.
    m_server.setBarrier(FakeHrRoute::Configuration, 2);
    std::optional<Outcome> nested;
    const QMetaObject::Connection onRequest = connect(
            &m_server, &FakeHrServer::requestRecorded, this,
            [&] {
                // Only the first recorded request starts a nested fetch.
                if (!nested)
                    nested = fetch();
            },
            Qt::QueuedConnection);
    const auto dropConnection = qScopeGuard([onRequest] { QObject::disconnect(onRequest); });
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        // At the eighth tick, and only once the nested fetch has returned, the answer is released;
        // a fetch that blocked this thread would stop the ticks and the outer fetch would not
        // finish.
        if (++ticks == 8 && nested)
            m_server.clearBarriers();
    });
    ticker.start(50);

    const Outcome outer = fetch();

    QVERIFY(nested);
    QCOMPARE(nested->failure, u"FetchBusy"_s);
    QVERIFY2(outer.config, qPrintable(outer.failure));
    QVERIFY(cacheExists());
    // The nested fetch sent no request.
    QCOMPARE(m_server.requestCount(FakeHrRoute::Configuration), 1);
    // Only the timer's eighth tick let the answer go.
    QVERIFY2(ticks >= 8, qPrintable(QString::number(ticks)));
}

void TestRemoteConfigService::workerFetchesRunOneAfterTheOther()
{
    // A count of two, so the first worker's request is held until clearBarriers.
    m_server.setBarrier(FakeHrRoute::Configuration, 2);
    Outcome first;
    Outcome second;

    WorkerThread one([&] { first = fetch(); });
    QVERIFY(m_server.waitForRequests(1, FakeHrRoute::Configuration));
    WorkerThread two([&] { second = fetch(); });
    // The second worker waits for the mutex instead of sending: the barrier stays closed.
    QVERIFY(!m_server.waitForRequests(2, FakeHrRoute::Configuration, 500));
    m_server.clearBarriers();

    QVERIFY(one.wait());
    QVERIFY(two.wait());
    // Both workers succeed, each with its own request, one after the other.
    QVERIFY(first.config);
    QVERIFY(second.config);
    QCOMPARE(m_server.requestCount(FakeHrRoute::Configuration), 2);
}

// The rows pin the wait to 1200 through 2399 seconds over the whole 32-bit draw: 0 and 1 both give
// 1200, the midpoint draw gives 1800, and the largest draw gives 2399, one below 2400.
void TestRemoteConfigService::waitFormulaCoversBothEnds_data()
{
    QTest::addColumn<quint32>("draw");
    QTest::addColumn<quint32>("seconds");

    QTest::newRow("zero") << quint32(0) << quint32(1200);
    QTest::newRow("half") << quint32(1) << quint32(1200);
    QTest::newRow("middle") << quint32(0x80000000u) << quint32(1800);
    QTest::newRow("largest") << quint32(0xFFFFFFFFu) << quint32(2399);
}

void TestRemoteConfigService::waitFormulaCoversBothEnds()
{
    QFETCH(quint32, draw);
    QFETCH(quint32, seconds);

    QCOMPARE(RemoteConfigService::refreshWaitSeconds(draw), seconds);
}

void TestRemoteConfigService::startingTwiceRetiresTheFirstThread()
{
    // Atomic, since the callbacks run on refresh threads while this thread reads the counts.
    std::atomic_int firstCalls = 0;
    std::atomic_int secondCalls = 0;
    const auto join = joinRefreshAtScopeEnd();
    // No configuration can arrive until the first thread has ended, so a late second start (a
    // stalled test thread) cannot let the first thread's callback run before its retirement.
    m_server.addFault(FakeHrRoute::Configuration, FakeHrFault::answer(503).repeated(1000));

    RemoteConfigService::instance().startPeriodicRefresh(
            [&](const RemoteConfig &) { ++firstCalls; });
    // QPointer, so the first thread's deletion shows as the pointer turning null.
    QPointer<QThread> first = Services::RemoteConfigServiceTestHooks::currentRefreshThread();
    QVERIFY(first);
    RemoteConfigService::instance().startPeriodicRefresh([&](const RemoteConfig &) {
        // The next wait outlasts the test, so the count stays at one however slow this thread is.
        Services::RemoteConfigServiceTestHooks::setRefreshBaseWaitSeconds(60);
        ++secondCalls;
    });
    QThread *second = Services::RemoteConfigServiceTestHooks::currentRefreshThread();

    QVERIFY(second);
    // Starting again made a new thread rather than reusing the first.
    QVERIFY(second != first);
    // Joined rather than waited for by its finished signal, which may come before a wait starts.
    // It cannot be deleted yet: its deferred deletion needs this thread's event loop.
    QVERIFY(first->wait(30000));
    // Configuration is answered again, now that only the second thread is left running.
    m_server.clearFaults();
    // Deleted through its deferred deletion on this (the GUI) thread.
    QTRY_VERIFY(first.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(secondCalls.load(), 1, 10000);
    // The retired first thread never ran its callback.
    QCOMPARE(firstCalls.load(), 0);
    QCOMPARE(Services::RemoteConfigServiceTestHooks::currentRefreshThread(), second);
}

void TestRemoteConfigService::refreshThreadStartedOnPoolBelongsToGuiThread()
{
    QThreadPool pool;
    QThread *created = nullptr;
    QThread *affinity = nullptr;
    pool.start([&] {
        // An empty callback: only who owns the new thread object is checked.
        RemoteConfigService::instance().startPeriodicRefresh({});
        created = Services::RemoteConfigServiceTestHooks::currentRefreshThread();
        affinity = created->thread();
    });
    QVERIFY(pool.waitForDone(5000));
    QPointer<QThread> guarded(created);

    // The thread object belongs to the application's main thread rather than to the pool thread
    // that created it, so its deferred deletion can run here.
    QCOMPARE(affinity, QCoreApplication::instance()->thread());
    RemoteConfigService::instance().stopPeriodicRefresh();
    // The retired thread's deferred deletion runs on this thread's event loop.
    QTRY_VERIFY_WITH_TIMEOUT(guarded.isNull(), 5000);
}

void TestRemoteConfigService::callbackRunsOnTheRefreshThread()
{
    // Atomic, since the callback writes it on the refresh thread while this thread reads it.
    std::atomic<QThread *> calledOn = nullptr;
    std::atomic_int calls = 0;
    std::optional<RemoteConfig> received;
    const auto join = joinRefreshAtScopeEnd();

    RemoteConfigService::instance().startPeriodicRefresh([&](const RemoteConfig &config) {
        // Only the first call is recorded; with a one-second base wait, later cycles may call
        // again.
        if (calls == 0) {
            received = config;
            calledOn = QThread::currentThread();
        }
        ++calls;
    });
    QThread *refreshThread = Services::RemoteConfigServiceTestHooks::currentRefreshThread();

    QTRY_VERIFY_WITH_TIMEOUT(calls >= 1, 10000);
    QCOMPARE(calledOn.load(), refreshThread);
    QVERIFY(calledOn.load() != QThread::currentThread());
    QVERIFY(received);
    // The callback received a fully decoded configuration, identified by the device id the server
    // sent.
    QCOMPARE(received->deviceId, u"7D3F6A0E-5B1C-4E2A-9C47-1B2D3E4F5A60"_s);
    // The refresh also wrote the cache.
    QVERIFY(cacheExists());
}

void TestRemoteConfigService::stopDuringHeldFetchDropsTheAnswer()
{
    // Holds the refresh thread's first request until clearBarriers.
    m_server.setBarrier(FakeHrRoute::Configuration, 2);
    std::atomic_int calls = 0;
    const LogTail log;
    const auto join = joinRefreshAtScopeEnd();

    RemoteConfigService::instance().startPeriodicRefresh([&](const RemoteConfig &) { ++calls; });
    QPointer<QThread> thread = Services::RemoteConfigServiceTestHooks::currentRefreshThread();
    QVERIFY(m_server.waitForRequests(1, FakeHrRoute::Configuration));
    // Stopped while the request is held, so the answer released next must be dropped.
    RemoteConfigService::instance().stopPeriodicRefresh();
    m_server.clearBarriers();

    // Joined: the finished signal may come before a signal spy starts waiting. The thread object
    // outlives the join, as its deferred deletion needs this thread's event loop.
    QVERIFY(thread->wait(10000));
    QCOMPARE(calls.load(), 0);
    QVERIFY(!cacheExists());
    // Stopping is treated like an ended session: the late reply is discarded and logged once.
    QCOMPARE(log.count(u"[INFO] [config]"_s,
                       u"Config reply arrived after its session ended; discarded"_s),
             1);
}

void TestRemoteConfigService::shutdownWithoutThreadReturnsAtOnce()
{
    QElapsedTimer timer;
    timer.start();

    RemoteConfigService::instance().shutdownAndJoin();

    // Shutdown with no refresh thread returns without waiting.
    QVERIFY(timer.elapsed() < 1000);
    QCOMPARE(Services::RemoteConfigServiceTestHooks::currentRefreshThread(), nullptr);
}

void TestRemoteConfigService::shutdownJoinsAWaitingThread()
{
    // A 60-second base wait keeps the thread waiting before its first fetch, so shutdown meets it
    // mid-wait.
    Services::RemoteConfigServiceTestHooks::setRefreshBaseWaitSeconds(60);
    std::atomic_int calls = 0;
    const auto join = joinRefreshAtScopeEnd();
    RemoteConfigService::instance().startPeriodicRefresh([&](const RemoteConfig &) { ++calls; });
    QPointer<QThread> thread = Services::RemoteConfigServiceTestHooks::currentRefreshThread();
    QVERIFY(thread);

    RemoteConfigService::instance().shutdownAndJoin();

    // Unlike stopPeriodicRefresh, shutdownAndJoin returns with the thread object already deleted.
    QVERIFY(thread.isNull());
    QCOMPARE(calls.load(), 0);
    // The thread was interrupted before it sent anything.
    QCOMPARE(m_server.requestCount(FakeHrRoute::Configuration), 0);
}

void TestRemoteConfigService::stuckRefreshThreadEndsTheProcessWithStatus75()
{
    // A root of its own, so the helper's preferences and log stay out of this process's files.
    const QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The helper's config, data and state directories all point inside the temporary root.
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME" })
        environment.insert(QString::fromLatin1(name), root.filePath(QString::fromLatin1(name)));
    QProcess helper;
    helper.setProcessEnvironment(environment);
    // The helper's error output goes to this process's stderr; standard output is kept so it can
    // be checked to be empty.
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    // The helper is a separate program whose path comes from a build macro.
    helper.start(QStringLiteral(CLOCKWARDEN_REFRESH_JOIN_STUCK), {});
    QVERIFY(helper.waitForFinished(60000));

    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 75, not a crash.
    QCOMPARE(helper.exitCode(), 75);
    QCOMPARE(helper.readAllStandardOutput(), QByteArray());
    QFile log(root.filePath(u"XDG_STATE_HOME/TembrixClockwarden/logs/app.log"_s));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n');
    // The warning appears exactly once, in the helper's own log file under its state directory.
    QCOMPARE(lines.filter(u"[WARN] [config] RemoteConfigService::shutdownAndJoin: refresh thread "
                          u"stuck after 5s; exiting immediately without static destruction"_s)
                     .size(),
             1);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestRemoteConfigService)

#include "tst_remoteconfigservice.moc"
