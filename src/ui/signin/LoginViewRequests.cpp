// The sign-in view's server steps: e-mail and password, e-mail code, two-factor code.
#include "ui/signin/LoginView.h"

#include "networking/APIError.h"
#include "ui/signin/AuthFailures.h"
#include "ui/signin/LoginBackend.h"
#include "ui/signin/OTPVerificationView.h"
#include "ui/signin/TwoFactorVerificationView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;
using Networking::APIError;

namespace UI {

namespace {

// Result of a failed one-time-code sign-in: the text to show and whether the entered digits should
// be cleared.
struct OtpFailure
{
    QString message;
    // The server refused the code itself: the digits are cleared.
    bool codeRejected = false;
};

using SignInOutcome = std::variant<Models::SingleLoginResult, QString>;
using OtpOutcome = std::variant<Models::SingleLoginResult, OtpFailure>;
using TwoFactorOutcome
        = std::variant<Models::SingleLoginResult,
                       Core::AuthFailures::Failure<Core::AuthFailures::TwoFactorKind>>;

// Turns an API error into text for the sign-in form. For Server, Decoding and Network errors the
// trimmed detail is appended on a new line when non-empty. For example, a Server error with status
// 503 and detail "busy" gives "The server rejected the request (HTTP 503).\nbusy", and a missing
// status shows as 0.
QString signInFailureText(const APIError &error)
{
    const QString detail = error.message.trimmed();
    switch (error.kind) {
    case APIError::Kind::InvalidUrl:
        return u"Invalid server address."_s;
    case APIError::Kind::Unauthorized:
        return u"Incorrect email or password."_s;
    case APIError::Kind::Server:
        return u"The server rejected the request (HTTP %1).%2"_s.arg(
                QString::number(error.httpStatus.value_or(0)),
                detail.isEmpty() ? QString() : u"\n%1"_s.arg(detail));
    case APIError::Kind::Decoding:
        return u"Unrecognized server response.%1"_s.arg(detail.isEmpty() ? QString()
                                                                         : u"\n(%1)"_s.arg(detail));
    case APIError::Kind::Network:
        return u"Can't reach the server. Check your internet connection.%1"_s.arg(
                detail.isEmpty() ? QString() : u"\n(%1)"_s.arg(detail));
    case APIError::Kind::RefreshDeferred:
        return u"Session is refreshing. Please try again."_s;
    case APIError::Kind::InsecureEndpoint:
        return Core::AuthFailures::insecureEndpointText;
    }
    // Reached only for a kind value outside the cases above.
    return u"Unrecognized server response."_s;
}

OtpFailure otpFailureOf(const APIError &error)
{
    // Checked first, so an insecure endpoint never clears the digits, whatever its status.
    if (error.kind == APIError::Kind::InsecureEndpoint)
        return { Core::AuthFailures::insecureEndpointText, false };
    const int status = error.httpStatus.value_or(0);
    // Unauthorized or any 4xx status except 429 means the code itself was refused, so 401 or 422
    // clear the digits. A 429 or a missing status, read as 0, falls through to the network or
    // generic text, and the digits are kept.
    if (error.kind == APIError::Kind::Unauthorized
        || (status >= 400 && status <= 499 && status != 429))
        return { u"Verification failed. Check the code and try again."_s, true };
    if (error.kind == APIError::Kind::Network)
        return { u"Can't reach the server. Check your connection and try again."_s, false };
    return { u"Verification could not be completed. Please try again."_s, false };
}

} // namespace

void LoginView::onLoginClicked()
{
    // A click while this flag is set returns at once without touching the view.
    if (s_globalSignInInFlight)
        return;
    s_globalSignInInFlight = true;
    m_errorLabel->hide();
    m_signInInFlight = true;
    m_submitButton->setEnabled(false);

    // Validation runs after both flags are set, so a refusal must undo them before returning.
    const QString refusal = submitValidationError();
    if (!refusal.isEmpty()) {
        showSubmitError(refusal);
        m_signInInFlight = false;
        s_globalSignInInFlight = false;
        // The message says why; Login waits for input it can send rather than offering a click
        // that changes nothing.
        updateSubmitEnabled();
        return;
    }

    // The e-mail is trimmed, but the password is sent exactly as typed; the e-mail is also kept in
    // m_submittedEmail.
    const QString email = trimmedEmail();
    const QString password = m_passwordField->text();
    m_submittedEmail = email;
    m_forgotLink->setEnabled(false);

    auto singleLogin = LoginBackend::current().singleLogin;
    // Only APIError is turned into form text. onSignInSettled is passed as the third callback;
    // this method does not restore the flags, the button or the link on the request path.
    runForThisVisit<SignInOutcome>(
            [singleLogin, email, password]() -> SignInOutcome {
                try {
                    return singleLogin(email, password);
                } catch (const APIError &error) {
                    return signInFailureText(error);
                }
            },
            [this, email](const SignInOutcome &outcome) {
                if (const auto *text = std::get_if<QString>(&outcome))
                    showSubmitError(*text);
                else
                    handleSingleLoginResult(std::get<Models::SingleLoginResult>(outcome), email);
            },
            [this] { onSignInSettled(); });
}

void LoginView::onOtpVerify(const QString &code)
{
    // The view marked itself busy in its own submit() before calling here, so the handler's first
    // step clears that.
    const QString email = currentEmail();
    auto signInWithOtp = LoginBackend::current().signInWithOtp;
    runForThisVisit<OtpOutcome>(
            [signInWithOtp, email, code]() -> OtpOutcome {
                try {
                    return signInWithOtp(email, code);
                } catch (const APIError &error) {
                    return otpFailureOf(error);
                }
            },
            [this, email](const OtpOutcome &outcome) {
                otpView()->setBusy(false);
                if (const auto *failure = std::get_if<OtpFailure>(&outcome)) {
                    if (failure->codeRejected)
                        otpView()->showErrorAndClear(failure->message);
                    else
                        otpView()->showError(failure->message);
                    return;
                }
                const auto &result = std::get<Models::SingleLoginResult>(outcome);
                // Being asked for a one-time code again, after one was entered, is treated as a
                // wrong code rather than as a new step.
                if (std::holds_alternative<Models::SingleLoginOtpRequired>(result))
                    otpView()->showErrorAndClear(u"Invalid OTP code. Please try again."_s);
                else
                    handleSingleLoginResult(result, email);
            });
}

void LoginView::onOtpResend()
{
    const QString email = currentEmail();
    auto generateOtp = LoginBackend::current().generateOtp;
    // Any APIError gives the same fixed text. Success shows nothing, because the view restarts its
    // countdown itself.
    runForThisVisit<std::optional<QString>>(
            [generateOtp, email]() -> std::optional<QString> {
                try {
                    generateOtp(email);
                    return std::nullopt;
                } catch (const APIError &) {
                    return u"Failed to resend the code."_s;
                }
            },
            [this](const std::optional<QString> &failure) {
                if (failure.has_value())
                    otpView()->showError(*failure);
            });
}

void LoginView::onTwoFactorVerify(const QString &code)
{
    const QString email = currentEmail();
    // The pending token is read from the phase context before the work starts, so the work
    // captures a copy instead of reading m_phaseContext.
    const std::optional<QString> pendingToken = Core::LoginFlow::pendingTokenOf(m_phaseContext);
    auto verifyTwoFactor = LoginBackend::current().verifyTwoFactor;
    runForThisVisit<TwoFactorOutcome>(
            [verifyTwoFactor, email, code, pendingToken]() -> TwoFactorOutcome {
                try {
                    return verifyTwoFactor(email, code, pendingToken);
                } catch (const APIError &error) {
                    return Core::AuthFailures::forTwoFactor(error);
                }
            },
            [this, email](const TwoFactorOutcome &outcome) {
                twoFactorView()->setBusy(false);
                using Failure = Core::AuthFailures::Failure<Core::AuthFailures::TwoFactorKind>;
                if (const auto *failure = std::get_if<Failure>(&outcome)) {
                    // Only an invalid-code failure clears the digits; other failures keep them so
                    // the same code can be retried.
                    if (failure->kind == Core::AuthFailures::TwoFactorKind::InvalidCode)
                        twoFactorView()->showErrorAndClear(failure->message);
                    else
                        twoFactorView()->showError(failure->message);
                    return;
                }
                const auto &result = std::get<Models::SingleLoginResult>(outcome);
                // Being asked for two-factor again means the code was not accepted. The server's
                // message, if any, goes through twoFactorRejectedText.
                if (const auto *again = std::get_if<Models::SingleLoginTwoFactorRequired>(&result))
                    twoFactorView()->showErrorAndClear(
                            Core::AuthFailures::twoFactorRejectedText(again->message));
                else
                    handleSingleLoginResult(result, email);
            });
}

void LoginView::handleSingleLoginResult(const Models::SingleLoginResult &result,
                                        const QString &email)
{
    // Core::LoginFlow::nextStep picks any further phase from the result. Only when it gives none
    // is a direct configuration completed here; any other result without a step leads to no
    // action.
    if (const std::optional<Core::LoginFlow::Step> step
        = Core::LoginFlow::nextStep(result, email)) {
        enterPhase(*step);
        return;
    }
    if (const auto *direct = std::get_if<Models::SingleLoginDirectConfig>(&result))
        handleDirectConfig(*direct);
}

// Only company-selection and direct-configuration results carry tokens here. Their tokens are
// handed to the backend to discard, and every other result is ignored.
void LoginView::discardWalkedAwaySignIn(const Models::SingleLoginResult &result)
{
    std::optional<Models::AuthTokens> tokens;
    if (const auto *company = std::get_if<Models::SingleLoginCompanySelection>(&result))
        tokens = company->tokens;
    else if (const auto *direct = std::get_if<Models::SingleLoginDirectConfig>(&result))
        tokens = direct->tokens;
    if (tokens.has_value())
        LoginBackend::current().discardAbandonedSignIn(*tokens);
}

} // namespace UI
