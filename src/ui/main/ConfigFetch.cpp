/*
 * Runs one fetch of the company configuration at a time on a worker pool and keeps its outcome.
 * start emits changed both when a fetch begins and when it ends, so watchers can read m_running
 * and m_lastFailure at each step. A success clears the last failure and stores the configuration
 * only while a user is signed in. A failure keeps its message and logs it.
 */
#include "ui/main/ConfigFetch.h"

#include "core/AppStateManager.h"
#include "services/server/RemoteConfigService.h"
#include "storage/Log.h"
#include "ui/main/RunOnPool.h"

namespace UI {

ConfigFetch &ConfigFetch::instance()
{
    static ConfigFetch fetch;
    return fetch;
}

void ConfigFetch::start()
{
    // A call made while a fetch runs is dropped, not queued.
    if (m_running)
        return;
    m_running = true;
    Q_EMIT changed();
    runOnPool(
            this, [] { return Services::RemoteConfigService::instance().fetchConfig({}); },
            [this](const PoolResult<Models::RemoteConfig> &result) {
                // Cleared before anything else, so the changed signal at the end reports the fetch
                // as finished on both paths.
                m_running = false;
                if (const auto *config = std::get_if<Models::RemoteConfig>(&result)) {
                    m_lastFailure.clear();
                    auto &state = Core::AppStateManager::instance();
                    // A configuration that arrives after a sign-out belongs to nobody.
                    if (state.isAuthenticated())
                        state.setRemoteConfig(*config);
                } else {
                    m_lastFailure = std::get<QString>(result);
                    Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Warn,
                                     QStringLiteral("Company configuration not loaded: %1")
                                             .arg(m_lastFailure));
                }
                Q_EMIT changed();
            });
}

} // namespace UI
