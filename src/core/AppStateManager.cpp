/*
 * Holds the process-wide app state and sends change signals for it. The two flag setters emit only
 * on a real change, while setRemoteConfig stores the configuration and its projects, re-derives
 * the forced-update verdict and always emits. checkForUpdates fetches the configuration
 * synchronously only when signed in and treats any exception as a failed fetch. finishUpdateCheck
 * turns the result into the text the tray shows. The sign-out reset clears the configuration and
 * the verdict, then emits both of their signals.
 */
#include "core/AppStateManager.h"

#include "core/AppVersion.h"
#include "services/server/RemoteConfigService.h"
#include "services/tracking/PermissionService.h"

namespace Core {

namespace {

std::optional<QUrl> validDownloadUrl(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::TolerantMode);
    // Tolerant parsing still yields no URL when the result is invalid or empty.
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

AppStateManager &AppStateManager::instance()
{
    static AppStateManager manager;
    return manager;
}

void AppStateManager::setIsAuthenticated(bool authenticated)
{
    if (m_isAuthenticated == authenticated)
        return;
    m_isAuthenticated = authenticated;
    Q_EMIT isAuthenticatedChanged();
}

void AppStateManager::setHasRequiredPermissions(bool granted)
{
    if (m_hasRequiredPermissions == granted)
        return;
    m_hasRequiredPermissions = granted;
    Q_EMIT hasRequiredPermissionsChanged();
}

void AppStateManager::refreshPermissions()
{
    setHasRequiredPermissions(Services::PermissionService::instance().hasAllPermissions());
    Q_EMIT permissionsRefreshed();
}

void AppStateManager::setRemoteConfig(const Models::RemoteConfig &config)
{
    m_remoteConfig = config;
    m_projects = config.projects;
    evaluateForceUpdate(config);
    Q_EMIT remoteConfigChanged();
}

void AppStateManager::evaluateForceUpdate(const std::optional<Models::RemoteConfig> &config)
{
    // A missing or whitespace-only version means no update is required.
    const QString latest = config && config->latestClientVersionLinux
                                   ? config->latestClientVersionLinux->trimmed()
                                   : QString();
    if (latest.isEmpty()) {
        // Emits only when a verdict or version was set, or when a download URL alone remains. An
        // already clear state stays silent.
        if (m_forceClientUpdate || m_requiredVersion) {
            m_forceClientUpdate = false;
            m_requiredVersion.reset();
            m_downloadUrl.reset();
            Q_EMIT forceClientUpdateChanged();
        } else if (m_downloadUrl) {
            m_downloadUrl.reset();
            Q_EMIT forceClientUpdateChanged();
        }
        return;
    }

    // Forced when isVersionLower holds for the running version against the trimmed latest one.
    const bool forced = isVersionLower(appVersion(), latest);
    const std::optional<QUrl> url = validDownloadUrl(config->clientDownloadUrlLinux);
    // A stored version that is absent never equals, so the first verdict always announces itself.
    const bool changed = forced != m_forceClientUpdate || !m_requiredVersion
                         || *m_requiredVersion != latest || url != m_downloadUrl;
    // A new download URL alone, with the same version, still counts as a change and re-emits.
    m_forceClientUpdate = forced;
    m_requiredVersion = latest;
    m_downloadUrl = url;
    if (changed)
        Q_EMIT forceClientUpdateChanged();
}

void AppStateManager::checkForUpdates(const std::function<void(const QString &)> &done)
{
    std::optional<Models::RemoteConfig> fetched;
    if (m_isAuthenticated) {
        // Any exception leaves fetched empty, which finishUpdateCheck reports as a failed check.
        try {
            fetched = Services::RemoteConfigService::instance().fetchConfig({});
        } catch (...) {
        }
    }
    const QString text = finishUpdateCheck(fetched);
    // An empty std::function is skipped, not called.
    if (done)
        done(text);
}

QString AppStateManager::finishUpdateCheck(const std::optional<Models::RemoteConfig> &fetched)
{
    // Also after a sign-out during the fetch: its answer belongs to nobody.
    if (!m_isAuthenticated)
        return QStringLiteral("Sign in to check for updates.");
    if (!fetched)
        return QStringLiteral("Failed to check for updates.");
    setRemoteConfig(*fetched);
    return m_forceClientUpdate ? QStringLiteral("A newer version is available.")
                               : QStringLiteral("You’re up to date.");
}

void AppStateManager::setPendingMainTab(std::optional<int> tab)
{
    m_pendingMainTab = tab;
    Q_EMIT pendingMainTabChanged();
}

void AppStateManager::openSettings()
{
    // Tab 3 is Settings, per the tab numbering on the class.
    setPendingMainTab(3);
}

void AppStateManager::onAuthSessionInvalidated()
{
    // The reset runs before the refresh is stopped.
    resetForSignOut();
    Services::RemoteConfigService::instance().stopPeriodicRefresh();
}

void AppStateManager::resetForSignOut()
{
    // Emits only if the user was signed in. The two signals below always fire.
    setIsAuthenticated(false);
    m_remoteConfig.reset();
    m_projects.clear();
    m_forceClientUpdate = false;
    m_requiredVersion.reset();
    m_downloadUrl.reset();
    Q_EMIT remoteConfigChanged();
    Q_EMIT forceClientUpdateChanged();
}

} // namespace Core
