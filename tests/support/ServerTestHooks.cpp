/*
 * Lets tests change the timing statics of the API client, the auth service and the remote config
 * service, and read which thread runs the current remote config refresh.
 */
#include "networking/APIClient.h"
#include "networking/APIClientTestHooks.h"
#include "services/server/AuthService.h"
#include "services/server/AuthServiceTestHooks.h"
#include "services/server/RemoteConfigService.h"
#include "services/server/RemoteConfigServiceTestHooks.h"

#include <QMutexLocker>

namespace Networking {

void APIClientTestHooks::setRequestTimeoutMs(int milliseconds)
{
    // A positive value wins; 0 or a negative value restores the default, so a test can undo its
    // own change.
    APIClient::s_requestTimeoutMs
            = milliseconds > 0 ? milliseconds : APIClient::defaultRequestTimeoutMs;
}

void APIClientTestHooks::setStallTimeoutMs(int milliseconds)
{
    APIClient::s_stallTimeoutMs
            = milliseconds > 0 ? milliseconds : APIClient::defaultStallTimeoutMs;
}

} // namespace Networking

namespace Services {

void AuthServiceTestHooks::setRefreshWaitLimitMs(int milliseconds)
{
    AuthService::s_refreshWaitLimitMs
            = milliseconds > 0 ? milliseconds : AuthService::defaultRefreshWaitLimitMs;
}

QThread *RemoteConfigServiceTestHooks::currentRefreshThread()
{
    RemoteConfigService &service = RemoteConfigService::instance();
    // Read under m_threadMutex, so the pointer is not read while a thread that holds that lock is
    // changing it.
    const QMutexLocker locker(&service.m_threadMutex);
    return service.m_currentThread;
}

void RemoteConfigServiceTestHooks::setRefreshBaseWaitSeconds(int seconds)
{
    // Non-positive values restore the default here too; positive ones are converted to quint32.
    RemoteConfigService::s_baseWaitSeconds
            = seconds > 0 ? quint32(seconds) : RemoteConfigService::defaultBaseWaitSeconds;
}

} // namespace Services
