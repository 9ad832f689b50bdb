/*
 * Fills every entry of the sign-in view's call table with a lambda that forwards to the
 * authentication, remote-configuration or application-state singleton. Each lambda captures
 * nothing and looks its singleton up through instance() at every call. current() holds the one
 * table the process uses, built from real() on first use.
 */
#include "ui/signin/LoginBackend.h"

#include "core/AppStateManager.h"
#include "services/server/AuthService.h"
#include "services/server/RemoteConfigService.h"

namespace UI {

LoginBackend LoginBackend::real()
{
    using Services::AuthService;
    using Services::RemoteConfigService;
    // An entry left unassigned would stay an empty std::function, which throws
    // std::bad_function_call when called.
    LoginBackend backend;
    backend.singleLogin = [](const QString &email, const QString &password) {
        return AuthService::instance().singleLogin(email, password);
    };
    backend.signInWithOtp = [](const QString &email, const QString &code) {
        return AuthService::instance().signInWithOtp(email, code);
    };
    backend.generateOtp = [](const QString &email) { AuthService::instance().generateOtp(email); };
    backend.verifyTwoFactor = [](const QString &email, const QString &code,
                                 const std::optional<QString> &pendingToken) {
        return AuthService::instance().verifyTwoFactor(email, code, pendingToken);
    };
    backend.requestPasswordRecovery
            = [](const QString &email) { AuthService::instance().requestPasswordRecovery(email); };
    backend.checkResetCode
            = [](const QString &code) { return AuthService::instance().checkResetCode(code); };
    backend.resetPasswordAndSignIn
            = [](const QString &code, const QString &newPassword, const QString &email) {
                  return AuthService::instance().resetPasswordAndSignIn(code, newPassword, email);
              };
    backend.applyCompanyEndpoint = [](const Models::LoginCompany &company) {
        AuthService::instance().applyCompanyEndpoint(company);
    };
    backend.discardAbandonedSignIn = [](const Models::AuthTokens &tokens) {
        AuthService::instance().discardAbandonedSignIn(tokens);
    };
    backend.fetchConfigOrCached
            = [] { return RemoteConfigService::instance().fetchConfigOrCached(); };
    // The callback is taken by value and moved on, so the service receives the caller's function
    // without another copy.
    backend.startPeriodicRefresh = [](std::function<void(const Models::RemoteConfig &)> callback) {
        RemoteConfigService::instance().startPeriodicRefresh(std::move(callback));
    };
    backend.isAuthenticated = [] { return Core::AppStateManager::instance().isAuthenticated(); };
    backend.setRemoteConfig = [](const Models::RemoteConfig &config) {
        Core::AppStateManager::instance().setRemoteConfig(config);
    };
    backend.setIsAuthenticated = [](bool authenticated) {
        Core::AppStateManager::instance().setIsAuthenticated(authenticated);
    };
    backend.refreshPermissions = [] { Core::AppStateManager::instance().refreshPermissions(); };
    return backend;
}

LoginBackend &LoginBackend::current()
{
    // A function-local static is built once, on first call, and initialised thread-safely by the
    // language. Returning a reference lets tests change entries in this same table, not in a copy.
    static LoginBackend backend = real();
    return backend;
}

} // namespace UI
