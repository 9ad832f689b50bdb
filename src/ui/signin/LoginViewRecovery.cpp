// The sign-in view's password recovery steps: send code, resend, check code, reset and sign in.
#include "ui/signin/LoginView.h"

#include "networking/APIError.h"
#include "services/server/PasswordChangedButSignInFailed.h"
#include "ui/signin/AuthFailures.h"
#include "ui/signin/ForgotPasswordView.h"
#include "ui/signin/LoginBackend.h"
#include "ui/signin/ResetPasswordView.h"

#include <QLabel>
#include <QLineEdit>

using namespace Qt::StringLiterals;
using Networking::APIError;

namespace UI {

namespace {

using CheckOutcome = std::variant<Models::PasswordResetCodeCheckResponse, QString>;
using ResetFailure = Core::AuthFailures::Failure<Core::AuthFailures::ResetSubmitKind>;
using ResetOutcome = std::variant<Models::SingleLoginResult, ResetFailure>;

// Empty when the code was sent, else the failure text.
std::function<std::optional<QString>()> sendCodeWork(const QString &email)
{
    // Copied out now so the returned function holds the backend call itself. Only APIError is
    // turned into text; any other exception leaves the work function.
    auto requestPasswordRecovery = LoginBackend::current().requestPasswordRecovery;
    return [requestPasswordRecovery, email]() -> std::optional<QString> {
        try {
            requestPasswordRecovery(email);
            return std::nullopt;
        } catch (const APIError &error) {
            return Core::AuthFailures::forSendCode(error).message;
        }
    };
}

} // namespace

// Marks the forgot-password view busy while the code is requested. A failure stays on that view
// with its message; success moves to the reset-password step for this e-mail, passing true as the
// step's second argument.
void LoginView::onForgotSendCode(const QString &email)
{
    forgotView()->setBusy(true);
    runForThisVisit<std::optional<QString>>(
            sendCodeWork(email), [this, email](const std::optional<QString> &failure) {
                forgotView()->setBusy(false);
                if (failure.has_value()) {
                    forgotView()->showStatus(*failure);
                    return;
                }
                enterPhase(Core::LoginFlow::resetPasswordStep(email, true));
            });
}

void LoginView::onResetResend()
{
    // Unlike the first send, no view is marked busy here, and the e-mail comes from currentEmail()
    // rather than a parameter.
    runForThisVisit<std::optional<QString>>(
            sendCodeWork(currentEmail()), [this](const std::optional<QString> &failure) {
                if (failure.has_value())
                    resetView()->showError(*failure);
                else
                    resetView()->showStatus(
                            u"We sent a new code. The previous one no longer works."_s);
            });
}

void LoginView::onResetCheckCode(const QString &code)
{
    // Read before the work starts so the handler can fall back to the e-mail the user was on when
    // the server answer names none.
    const QString email = currentEmail();
    resetView()->setBusy(true);
    auto checkResetCode = LoginBackend::current().checkResetCode;
    runForThisVisit<CheckOutcome>(
            [checkResetCode, code]() -> CheckOutcome {
                try {
                    return checkResetCode(code);
                } catch (const APIError &error) {
                    return Core::AuthFailures::forCodeCheck(error).message;
                }
            },
            [this, email](const CheckOutcome &outcome) {
                resetView()->setBusy(false);
                // A request failure also withdraws any earlier verification, which sends the view
                // back to the code stage.
                if (const auto *failure = std::get_if<QString>(&outcome)) {
                    resetView()->setVerifiedEmail(std::nullopt);
                    resetView()->showError(*failure);
                    return;
                }
                const auto &answer = std::get<Models::PasswordResetCodeCheckResponse>(outcome);
                // A missing valid flag counts as false. When the code is valid, the server's
                // e-mail is used if it is non-empty, else the one read above.
                if (answer.valid.value_or(false)) {
                    resetView()->setVerifiedEmail(Core::LoginFlow::nonEmptyOr(answer.email, email));
                    return;
                }
                // A well-formed answer that is not valid is shown as an expired code rather than
                // as a request failure.
                resetView()->setVerifiedEmail(std::nullopt);
                resetView()->showError(Core::AuthFailures::codeExpiredText());
            });
}

void LoginView::onResetSubmit(const QString &code, const QString &newPassword, const QString &email)
{
    resetView()->setBusy(true);
    auto resetPasswordAndSignIn = LoginBackend::current().resetPasswordAndSignIn;
    runForThisVisit<ResetOutcome>(
            [resetPasswordAndSignIn, code, newPassword, email]() -> ResetOutcome {
                try {
                    return resetPasswordAndSignIn(code, newPassword, email);
                } catch (const APIError &error) {
                    return Core::AuthFailures::forResetSubmit(error);
                } catch (const Services::PasswordChangedButSignInFailed &) {
                    return ResetFailure{
                        Core::AuthFailures::ResetSubmitKind::PasswordChangedSignInFailed,
                        Core::AuthFailures::passwordChangedText()
                    };
                }
            },
            [this, email](const ResetOutcome &outcome) {
                resetView()->setBusy(false);
                if (const auto *result = std::get_if<Models::SingleLoginResult>(&outcome)) {
                    handleSingleLoginResult(*result, email);
                    return;
                }
                const auto &failure = std::get<ResetFailure>(outcome);
                // Core::LoginFlow::resetFailureTarget picks where the failure appears. It can go
                // back to code entry with the verification cleared, to the sign-in form with the
                // e-mail filled in and the password emptied, or in place on the reset page.
                switch (Core::LoginFlow::resetFailureTarget(failure.kind)) {
                case Core::LoginFlow::ResetFailureTarget::CodeStage:
                    resetView()->setVerifiedEmail(std::nullopt);
                    resetView()->showError(failure.message);
                    break;
                case Core::LoginFlow::ResetFailureTarget::SignInForm:
                    m_emailField->setText(email);
                    m_passwordField->clear();
                    goToPhase(Core::LoginPhase::Login);
                    // After the page change: the field edits above hide the label.
                    showFormError(failure.message);
                    break;
                case Core::LoginFlow::ResetFailureTarget::ResetPage:
                    resetView()->showError(failure.message);
                    break;
                }
            },
            {},
            [this, email](const ResetOutcome &outcome) {
                // Returns early only for failures of another kind. A successful outcome or a
                // PasswordChangedSignInFailed failure fills the sign-in form with the e-mail and
                // the password-changed message.
                const auto *failure = std::get_if<ResetFailure>(&outcome);
                if (failure != nullptr
                    && failure->kind
                               != Core::AuthFailures::ResetSubmitKind::PasswordChangedSignInFailed)
                    return;
                prepareFormAfterPasswordChange(email);
            });
}

// Readies the sign-in form for the new password: the e-mail is filled in and the old password
// removed. The message is shown after those field edits, as in the SignInForm branch of
// onResetSubmit.
void LoginView::prepareFormAfterPasswordChange(const QString &email)
{
    m_emailField->setText(email);
    m_passwordField->clear();
    showFormError(Core::AuthFailures::passwordChangedText());
}

} // namespace UI
