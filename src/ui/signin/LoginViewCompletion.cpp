// The sign-in view's company choice, the completion of a sign-in and the refreshed
// configurations that follow it.
#include "ui/signin/LoginView.h"

#include "core/AppStateManager.h"
#include "networking/ApiEndpoint.h"
#include "storage/Preferences.h"
#include "ui/signin/LoginBackend.h"

#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace UI {

namespace {

using ConfigOutcome = std::variant<Models::RemoteConfig, QString>;

} // namespace

// Saves the profile under the chosen company's name, applies that company's endpoint as background
// work, and then fetches the configuration. The work returns true only because runToCompletion
// needs a result value, and the handler ignores it.
void LoginView::onCompanySelected(const Models::LoginCompany &company)
{
    Storage::saveUserProfile(m_userName, company.name);
    setBusy(true);
    // The call is copied out here so the work lambda carries it by value instead of looking up
    // LoginBackend::current() when it runs.
    auto applyCompanyEndpoint = LoginBackend::current().applyCompanyEndpoint;
    runToCompletion<bool>(
            [applyCompanyEndpoint, company] {
                applyCompanyEndpoint(company);
                return true;
            },
            [this](bool) { fetchConfigAndComplete(); });
}

void LoginView::handleDirectConfig(const Models::SingleLoginDirectConfig &answer)
{
    setBusy(true);
    // The profile is saved only when the answer names a user. A missing name falls back to the
    // e-mail, and the host saved is the endpoint override host rather than a company name.
    if (answer.user.has_value()) {
        const QString userName = answer.user->name.value_or(answer.user->email);
        Storage::saveUserProfile(userName, Networking::ApiEndpoint::overrideHost());
    }
    fetchConfigAndComplete();
}

void LoginView::fetchConfigAndComplete()
{
    auto fetchConfigOrCached = LoginBackend::current().fetchConfigOrCached;
    runToCompletion<ConfigOutcome>(
            [fetchConfigOrCached]() -> ConfigOutcome {
                // Any exception, not only an API error, becomes the failure text, so a failed
                // fetch still lets sign-in finish.
                try {
                    return fetchConfigOrCached();
                } catch (...) {
                    return u"no configuration"_s;
                }
            },
            [this](const ConfigOutcome &outcome) {
                const LoginBackend &backend = LoginBackend::current();
                if (const auto *config = std::get_if<Models::RemoteConfig>(&outcome)) {
                    backend.setRemoteConfig(*config);
                } else {
                    qWarning("LoginView: config fetch failed after sign-in; continuing on "
                             "defaults");
                }
                // Both branches reach this point: the session is marked authenticated and refresh
                // starts even when no configuration could be fetched.
                backend.setIsAuthenticated(true);
                backend.refreshPermissions();
                backend.startPeriodicRefresh(&LoginView::onRemoteConfigRefreshed);
                setBusy(false);
                Q_EMIT loginCompleted();
            });
}

void LoginView::onRemoteConfigRefreshed(const Models::RemoteConfig &config)
{
    // The config is captured by value and applied later through a queued call on the application
    // state manager, so this callback only schedules the work.
    QMetaObject::invokeMethod(
            &Core::AppStateManager::instance(), [config] { applyRefreshedConfig(config); },
            Qt::QueuedConnection);
}

void LoginView::applyRefreshedConfig(const Models::RemoteConfig &config)
{
    const LoginBackend &backend = LoginBackend::current();
    // A refresh that lands after the session stopped being authenticated is dropped instead of
    // putting its configuration back.
    if (!backend.isAuthenticated())
        return;
    backend.setRemoteConfig(config);
}

} // namespace UI
