#include "services/server/AuthService.h"

#include "models/JsonDecodingError.h"
#include "models/RefreshRequest.h"
#include "models/ServerDateTime.h"
#include "networking/APIClient.h"
#include "networking/ApiEndpoint.h"
#include "services/server/AuthNotifications.h"
#include "services/server/AuthServiceInternals.h"
#include "services/server/GuiThread.h"
#include "services/server/RemoteConfigService.h"
#include "storage/ApiTimezone.h"
#include "storage/Log.h"
#include "storage/LogRedaction.h"
#include "storage/Preferences.h"
#include "storage/TokenStore.h"
#include "time/Clock.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>

#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace Services::AuthServiceInternals;

namespace Services {

namespace {

// Ends the refresh in flight on every way out, exceptions included (a throwing credential store):
// a flag left set would park every later caller for good. Takes the refresh mutex back, publishes
// the outcome and wakes the waiters.
class RefreshInFlightGuard final
{
public:
    RefreshInFlightGuard(std::unique_lock<QMutex> &lock, bool &inFlight, bool &succeeded,
                         Qt::HANDLE &thread, std::atomic<quint64> &ended, QWaitCondition &finished)
        : m_lock(lock)
        , m_inFlight(inFlight)
        , m_succeeded(succeeded)
        , m_thread(thread)
        , m_ended(ended)
        , m_finished(finished)
    {
    }
    ~RefreshInFlightGuard()
    {
        if (!m_lock.owns_lock())
            m_lock.lock();
        m_inFlight = false;
        m_succeeded = m_outcome == Networking::ITokenRefresher::Result::Refreshed;
        m_thread = nullptr;
        ++m_ended;
        m_finished.wakeAll();
    }
    RefreshInFlightGuard(const RefreshInFlightGuard &) = delete;
    RefreshInFlightGuard &operator=(const RefreshInFlightGuard &) = delete;

    Networking::ITokenRefresher::Result end(Networking::ITokenRefresher::Result outcome)
    {
        m_outcome = outcome;
        return outcome;
    }

private:
    std::unique_lock<QMutex> &m_lock;
    bool &m_inFlight;
    bool &m_succeeded;
    Qt::HANDLE &m_thread;
    std::atomic<quint64> &m_ended;
    QWaitCondition &m_finished;
    Networking::ITokenRefresher::Result m_outcome = Networking::ITokenRefresher::Result::Failed;
};

} // namespace

std::atomic_int AuthService::s_refreshWaitLimitMs{ defaultRefreshWaitLimitMs };

AuthService::RefreshDecision
AuthService::refreshDecision(bool inFlight, bool callerIsRefreshingThread, bool callerIsGuiThread)
{
    if (!inFlight)
        return RefreshDecision::RefreshHere;
    if (callerIsRefreshingThread || callerIsGuiThread)
        return RefreshDecision::Defer;
    return RefreshDecision::Wait;
}

Networking::ITokenRefresher::Result AuthService::refreshTokens()
{
    // Asked directly, not for a 401: no ended refresh answers it.
    return refreshTokensAfter(std::numeric_limits<quint64>::max());
}

quint64 AuthService::refreshesEnded() const
{
    // Every request reads it, on the GUI thread too: never behind the refresh mutex.
    return m_refreshesEnded.load();
}

Networking::ITokenRefresher::Result AuthService::refreshTokensAfter(quint64 endedBefore)
{
    std::unique_lock<QMutex> lock(m_refreshMutex);
    const bool gui = isGuiThread();
    const bool refreshing = m_refreshInFlight && m_refreshingThread == QThread::currentThreadId();

    switch (refreshDecision(m_refreshInFlight, refreshing, gui)) {
    case RefreshDecision::Defer:
        logAuth(Core::Log::Level::Info,
                u"Token refresh in flight; deferring instead of blocking (gui=%1)"_s.arg(gui ? 1
                                                                                             : 0));
        return Result::Deferred;
    case RefreshDecision::Wait:
        while (m_refreshInFlight) {
            if (!m_refreshFinished.wait(lock.mutex(),
                                        QDeadlineTimer(s_refreshWaitLimitMs.load()))) {
                logAuth(Core::Log::Level::Warn,
                        u"Timed out waiting for in-flight token refresh; deferring"_s);
                return Result::Deferred;
            }
        }
        return m_lastRefreshSucceeded ? Result::Refreshed : Result::Failed;
    case RefreshDecision::RefreshHere:
        break;
    }
    // A refresh ended while the caller's request was out, carrying the token that refresh was
    // about: its outcome stands for this 401 too, instead of a second refresh right behind it.
    if (m_refreshesEnded > endedBefore) {
        logAuth(Core::Log::Level::Info,
                u"Token refresh ended while the request was out; taking its outcome"_s);
        return m_lastRefreshSucceeded ? Result::Refreshed : Result::Failed;
    }

    m_refreshInFlight = true;
    m_lastRefreshSucceeded = false;
    m_refreshingThread = QThread::currentThreadId();
    RefreshInFlightGuard guard(lock, m_refreshInFlight, m_lastRefreshSucceeded, m_refreshingThread,
                               m_refreshesEnded, m_refreshFinished);
    // The flag tells every other caller from here on; the mutex goes, since the token store may
    // wait for the keyring and the sign-in data for the disk, and the GUI thread must never wait
    // behind them. A nested refresh from this thread's event loop on the wire reaches "defer".
    lock.unlock();

    const std::optional<Models::AuthTokens> stored = currentTokens();
    if (!stored) {
        logAuth(Core::Log::Level::Info, u"No tokens to refresh"_s);
        return guard.end(Result::Failed);
    }
    const Networking::APIResponse response = Networking::APIClient::instance().postJson(
            u"authentication/refresh"_s, Models::refreshRequestJson(stored->refreshToken), false,
            false);
    return guard.end(finishRefresh(response, *stored));
}

Networking::ITokenRefresher::Result
AuthService::finishRefresh(const Networking::APIResponse &response,
                           const Models::AuthTokens &stored)
{
    if (response.error) {
        if (response.error->kind == Networking::APIError::Kind::Unauthorized) {
            logAuth(Core::Log::Level::Error, u"Token refresh rejected (401); clearing session"_s);
            if (Storage::TokenStore *store = m_tokenStore.load())
                store->clear();
            clearLocalSessionData();
            postSessionInvalidated();
        } else {
            logAuth(Core::Log::Level::Error,
                    u"Token refresh failed transiently, keeping tokens: %1"_s.arg(
                            Networking::redactForLog(response.error->message)));
        }
        return Result::Failed;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return Result::Failed;
    Models::TokenResponse reply;
    try {
        reply = Models::TokenResponse::fromEnvelope(document.object());
    } catch (const Models::JsonDecodingError &) {
        logAuth(Core::Log::Level::Error, u"Token refresh response decode failed"_s);
        return Result::Failed;
    }

    const Models::AuthTokens tokens
            = tokensFromRefreshReply(reply, stored.refreshToken, stored.refreshExpiresAtRaw);
    if (Storage::TokenStore *store = m_tokenStore.load())
        store->save(tokens);
    logAuth(Core::Log::Level::Info, u"Token refresh succeeded"_s);
    return Result::Refreshed;
}

void AuthService::postSessionInvalidated()
{
    // Queued onto the notifier's (the GUI) thread: receivers never run under the refresh mutex,
    // and a refresh on the GUI thread has returned before they do.
    AuthNotifications &notifications = AuthNotifications::instance();
    QMetaObject::invokeMethod(
            &notifications, [&notifications] { Q_EMIT notifications.authSessionDidInvalidate(); },
            Qt::QueuedConnection);
}

Models::AuthTokens AuthService::tokensFromRefreshReply(const Models::TokenResponse &reply,
                                                       const QString &previousRefreshToken,
                                                       const QString &previousRefreshExpiresAtRaw)
{
    const QDateTime now = Time::Clock::nowUtc();
    Models::AuthTokens tokens;
    tokens.accessToken = reply.accessToken;
    tokens.refreshToken = reply.refreshToken.value_or(previousRefreshToken);
    tokens.expiresAt = Models::parseServerDateTime(reply.expiresAt, accessFallbackSeconds, now);
    tokens.refreshExpiresAtRaw = reply.refreshExpiresAt.value_or(previousRefreshExpiresAtRaw);
    tokens.refreshExpiresAt
            = Models::parseServerDateTime(tokens.refreshExpiresAtRaw, refreshFallbackSeconds, now);
    tokens.expiresAtRaw = reply.expiresAt;
    return tokens;
}

void AuthService::logout()
{
    if (const std::optional<Models::AuthTokens> tokens = currentTokens()) {
        // Signed in, but never refreshed: a rejected logout changes nothing here.
        const Networking::APIResponse response = Networking::APIClient::instance().postJson(
                u"authentication/logout"_s, Models::refreshRequestJson(tokens->refreshToken), true,
                false);
        if (response.error) {
            logAuth(Core::Log::Level::Error,
                    u"Logout failed: %1"_s.arg(Networking::redactForLog(response.error->message)));
        } else {
            logAuth(Core::Log::Level::Info, u"Logout succeeded"_s);
        }
    }
    clearLocalSessionData();
    if (Storage::TokenStore *store = m_tokenStore.load())
        store->clear();
}

void AuthService::clearLocalSessionData()
{
    RemoteConfigService::instance().endSession();
    Networking::ApiEndpoint::saveOverride(std::nullopt);
    Storage::clearUserProfile();
    Services::ApiTimezone::clear();
}

} // namespace Services
