#include "TestEnvironment.h"

#include "ApiClientFixture.h"
#include "SecretServiceDaemon.h"
#include "TokenCredentialKey.h"
#include "WorkerThread.h"

#include "models/Session.h"
#include "networking/ApiEndpoint.h"
#include "services/server/AuthNotifications.h"
#include "services/server/AuthService.h"
#include "services/server/UploadService.h"
#include "storage/LibSecretCredentialStore.h"
#include "storage/Log.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>

using Networking::APIClient;
using Services::AuthService;
using Services::UploadService;
using TestSupport::FakeHrRoute;
using namespace Qt::StringLiterals;
namespace Key = TestSupport::TokenCredentialKey;

using Result = Networking::ITokenRefresher::Result;
using HeartbeatResult = UploadService::HeartbeatResult;

namespace {

// The credential store over the real keyring, counting the writes that began and ended: the
// writes themselves reach gnome-keyring as the program's do.
class CountingKeyring final : public Storage::ICredentialStore
{
public:
    bool store(const QString &service, const QString &account, const QString &kind,
               const QByteArray &secret) override
    {
        ++writesBegun;
        const bool stored = m_keyring.store(service, account, kind, secret);
        ++writesEnded;
        return stored;
    }
    std::optional<QByteArray> load(const QString &service, const QString &account,
                                   const QString &kind) override
    {
        ++loadsBegun;
        const std::optional<QByteArray> secret = m_keyring.load(service, account, kind);
        ++loadsEnded;
        return secret;
    }
    bool remove(const QString &service, const QString &account, const QString &kind) override
    {
        ++writesBegun;
        const bool removed = m_keyring.remove(service, account, kind);
        ++writesEnded;
        return removed;
    }
    bool isAvailable() const { return m_keyring.isAvailable(); }

    std::atomic_int writesBegun{ 0 };
    std::atomic_int writesEnded{ 0 };
    std::atomic_int loadsBegun{ 0 };
    std::atomic_int loadsEnded{ 0 };

private:
    Platform::LibSecretCredentialStore m_keyring;
};

// Lets a paused keyring go on after a minute if the test has not by then, so that a call that
// waits for it ends (and the test fails) instead of hanging.
class KeyringWatchdog final
{
public:
    explicit KeyringWatchdog(TestSupport::SecretServiceDaemon &daemon)
        : m_thread([this, &daemon] {
            if (!m_done.tryAcquire(1, 60000)) {
                m_fired = true;
                daemon.resume();
            }
        })
    {
    }
    ~KeyringWatchdog() { m_done.release(); }
    KeyringWatchdog(const KeyringWatchdog &) = delete;
    KeyringWatchdog &operator=(const KeyringWatchdog &) = delete;

    bool fired() const { return m_fired; }

private:
    QSemaphore m_done;
    std::atomic_bool m_fired{ false };
    WorkerThread m_thread;
};

Models::Session liveSession()
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60);
    return Models::Session(QUuid::createUuid(), u"DEVICE-1"_s, u"p1"_s, u"Project"_s,
                           { Models::Interval(QUuid::createUuid(), start, std::nullopt) }, 10, 20,
                           55.5, Models::SessionStatus::active, std::nullopt, std::nullopt);
}

} // namespace

// A token refresh beside a real gnome-keyring that does not answer, as one that waits for the
// user to unlock it: the GUI thread's live heartbeat must not wait for the keyring.
class TestAuthServiceKeyring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void guiThreadRequestDoesNotWaitForTheKeyring_data();
    void guiThreadRequestDoesNotWaitForTheKeyring();
    void guiThreadDoesNotWaitBehindARefreshReadingTheKeyring();

private:
    TestSupport::SecretServiceDaemon m_daemon;
    TestSupport::FakeHrServer m_server;
    std::unique_ptr<CountingKeyring> m_keyring;
    std::unique_ptr<Storage::TokenStore> m_tokens;
};

void TestAuthServiceKeyring::initTestCase()
{
    // The notifier lives on the thread of its first use: this one, as in the program.
    Services::AuthNotifications::instance();
    Core::Log::install();
    QVERIFY(m_daemon.start());
    m_keyring = std::make_unique<CountingKeyring>();
    QVERIFY(m_keyring->isAvailable());
    m_tokens = std::make_unique<Storage::TokenStore>(m_keyring.get());
    QVERIFY(m_server.start());
    AuthService::instance().setTokenStore(m_tokens.get());
    APIClient::setTokenStore(m_tokens.get());
    APIClient::setTokenRefresher(&AuthService::instance());
}

void TestAuthServiceKeyring::init()
{
    m_server.reset();
    Networking::ApiEndpoint::saveOverride(m_server.baseUrl());
}

void TestAuthServiceKeyring::cleanup()
{
    m_daemon.resume();
}

void TestAuthServiceKeyring::cleanupTestCase()
{
    APIClient::setTokenRefresher(nullptr);
    APIClient::setTokenStore(nullptr);
    AuthService::instance().setTokenStore(nullptr);
    m_tokens.reset();
    m_keyring.reset();
    m_daemon.stop();
}

void TestAuthServiceKeyring::guiThreadRequestDoesNotWaitForTheKeyring_data()
{
    QTest::addColumn<bool>("workerRefreshes");

    // The upload worker met the expired token first and saves the new one.
    QTest::newRow("a worker thread refreshes") << true;
    // The heartbeat meets the expired token itself.
    QTest::newRow("the GUI thread refreshes") << false;
}

void TestAuthServiceKeyring::guiThreadRequestDoesNotWaitForTheKeyring()
{
    QFETCH(bool, workerRefreshes);
    const int writes = m_keyring->writesBegun;
    signIn(m_server, *m_tokens);
    QTRY_COMPARE(m_keyring->writesEnded.load(), writes + 1);
    m_server.expireAccessToken();
    // From here the keyring answers nothing until the test lets it.
    m_daemon.pause();
    const KeyringWatchdog watchdog(m_daemon);
    std::optional<Result> refreshed;
    std::optional<WorkerThread> refresher;
    if (workerRefreshes) {
        refresher.emplace([&refreshed] { refreshed = AuthService::instance().refreshTokens(); });
        // The refresh has its answer, and its save waits for the keyring.
        QTRY_COMPARE(m_keyring->writesBegun.load(), writes + 2);
    }

    const HeartbeatResult heartbeat = UploadService::instance().uploadHeartbeatNow(liveSession());
    const int writesEndedWhenAnswered = m_keyring->writesEnded;

    // Answered while the new tokens still waited for the keyring, and sent with them.
    QVERIFY(!watchdog.fired());
    QCOMPARE(writesEndedWhenAnswered, writes + 1);
    QCOMPARE(heartbeat, HeartbeatResult::Ok);
    const QString renewed = m_server.currentTokens()->accessToken;
    QCOMPARE(m_server.requests(FakeHrRoute::Heartbeat).constLast().bearerToken, renewed);
    QCOMPARE(m_server.requestCount(FakeHrRoute::Refresh), 1);

    // Once the keyring answers, it holds the new tokens.
    m_daemon.resume();
    if (refresher) {
        QVERIFY(refresher->wait());
        QCOMPARE(refreshed, std::optional<Result>(Result::Refreshed));
    }
    QTRY_COMPARE(m_keyring->writesEnded.load(), writes + 2);
    Platform::LibSecretCredentialStore fresh;
    const std::optional<Models::AuthTokens> kept = Storage::TokenStore(&fresh).load();
    QVERIFY(kept);
    QCOMPARE(kept->accessToken, renewed);
}

void TestAuthServiceKeyring::guiThreadDoesNotWaitBehindARefreshReadingTheKeyring()
{
    signIn(m_server, *m_tokens);
    QTRY_COMPARE(m_keyring->writesEnded.load(), m_keyring->writesBegun.load());
    // A credential store that has read nothing yet, as after a write the keyring did not take:
    // the refresh's read of the tokens goes to the keyring.
    CountingKeyring unread;
    Storage::TokenStore tokens(&unread);
    AuthService::instance().setTokenStore(&tokens);
    const auto restore
            = qScopeGuard([this] { AuthService::instance().setTokenStore(m_tokens.get()); });
    const quint64 ended = AuthService::instance().refreshesEnded();
    m_daemon.pause();
    const KeyringWatchdog watchdog(m_daemon);
    std::optional<Result> refreshed;
    WorkerThread refresher([&refreshed] { refreshed = AuthService::instance().refreshTokens(); });
    QTRY_COMPARE(unread.loadsBegun.load(), 1);

    // What every request of the GUI thread asks, and what its 401 would.
    const quint64 endedNow = AuthService::instance().refreshesEnded();
    const Result direct = AuthService::instance().refreshTokens();
    const int loadsEndedWhenAnswered = unread.loadsEnded;

    QVERIFY(!watchdog.fired());
    QCOMPARE(loadsEndedWhenAnswered, 0);
    QCOMPARE(endedNow, ended);
    QCOMPARE(direct, Result::Deferred);
    m_daemon.resume();
    QVERIFY(refresher.wait());
    QCOMPARE(refreshed, std::optional<Result>(Result::Refreshed));
    QCOMPARE(AuthService::instance().refreshesEnded(), ended + 1);
    QVERIFY(tokens.waitForWrites(30000));
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestAuthServiceKeyring)

#include "tst_authservice_keyring.moc"
