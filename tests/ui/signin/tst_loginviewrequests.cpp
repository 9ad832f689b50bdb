/*
 * Qt Test cases that drive a LoginView against the fixture's fake backend and check how each
 * sign-in, email-code and two-factor request is sent, answered and shown. Each case sets an answer
 * function on the fake that returns a result or throws an APIError, acts through real key and
 * mouse events, and then waits with QTRY_* until the outcome reaches a label or phase. A fake call
 * can be held and later opened, so a case can act while a request is still in flight: pressing
 * Return again, going back, leaving the page or destroying the view. User-facing texts are
 * compared exactly, so changing a message in the view means changing it here too.
 */
#include "TestEnvironment.h"

#include "LoginViewFixture.h"
#include "SignInPageFixture.h"
#include "networking/APIError.h"
#include "ui/signin/LoginView.h"
#include "ui/signin/OTPVerificationView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;
using Core::LoginPhase;
using Networking::APIError;
using SignInTest::child;
using UI::LoginView;

namespace {

// Builds the APIError that answer lambdas throw. A negative status leaves httpStatus at its
// default; the "server without status" row relies on this and expects "HTTP 0" in the text.
APIError errorOf(APIError::Kind kind, int status, const QString &message)
{
    APIError error;
    error.kind = kind;
    if (status >= 0)
        error.httpStatus = status;
    error.message = message;
    return error;
}

// The refresh token is derived from the access token, so "walked-away" gives
// "walked-away-refresh". A discarded pair can then be recognised by its access token alone.
Models::AuthTokens tokensNamed(const QString &access)
{
    Models::AuthTokens tokens;
    tokens.accessToken = access;
    tokens.refreshToken = access + u"-refresh"_s;
    return tokens;
}

struct ViewUnderTest : SignInTest::LoginViewUnderTest
{
    QLabel *label(const QString &name) const { return part<QLabel>(name); }
    // Digit boxes are named prefix_index. For example, ("OTP_Input", 5) resolves "OTP_Input_5",
    // the sixth box.
    QLineEdit *box(const QString &prefix, int i) const
    {
        return part<QLineEdit>(u"%1_%2"_s.arg(prefix).arg(i));
    }
    void fillForm() { LoginViewUnderTest::fillForm(u"user@example.com"_s, u"secret"_s); }
    // Puts the view straight into a code phase, skipping the sign-in round trip. The email and the
    // "pending-1" token set here are what passesPendingTokenAndEmail expects the fake to receive.
    void enterCodePage(LoginPhase phase)
    {
        Core::LoginFlow::Step step;
        step.phase = phase;
        step.email = u"user@example.com"_s;
        step.pendingToken = u"pending-1"_s;
        view->enterPhase(step);
    }
};

} // namespace

class TestLoginViewRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedFormMakesNoCall();
    void returnWhilePendingSendsOneRequest();
    void showsSignInFailureTexts_data();
    void showsSignInFailureTexts();
    void errorsKeepTheFormInPlace();
    void settlesBeforeTheResultHandler();
    void answersEmailCode_data();
    void answersEmailCode();
    void reportsFailedResendOnly();
    void repeatedTwoFactorDemandClearsInput();
    void passesPendingTokenAndEmail();
    void discardsSignInAnsweredAfterBack();
    void reportsUnexpectedFailureOnlyOnItsPage();
    void deletedViewGetsNoResult();
};

void TestLoginViewRequests::initTestCase()
{
    SignInTest::usePalette(u"pink"_s);
}

// A refused address never reaches the backend. Return shows the format message, keeps Login
// disabled and puts the same text in the field's accessible description.
void TestLoginViewRequests::refusedFormMakesNoCall()
{
    ViewUnderTest test;
    test.email()->setText(u"user@example"_s);
    test.password()->setText(u"secret"_s);
    QTest::keyClick(test.password(), Qt::Key_Return);
    SignInTest::LoginViewUnderTest::settle();
    QCOMPARE(test.fake.login.count(), 0);
    QCOMPARE(test.shown(u"Login_ErrorLabel"_s), u"Invalid email format."_s);
    // The message says why; a Login that could only repeat it stays disabled.
    QVERIFY(!test.submit()->isEnabled());
    // The field itself tells a screen reader why it is refused.
    QCOMPARE(test.email()->accessibleDescription(), u"Invalid email format."_s);
    // Correcting the text alone re-enables Login and clears the description; nothing has to be
    // pressed.
    test.email()->setText(u"user@example.com"_s);
    QVERIFY(test.submit()->isEnabled());
    QCOMPARE(test.email()->accessibleDescription(), QString());
}

// Three Returns arrive while the first call is held, but only one login call is counted, and its
// arguments are email then password. After the 401, Login is usable again.
void TestLoginViewRequests::returnWhilePendingSendsOneRequest()
{
    ViewUnderTest test;
    test.fake.login.hold();
    test.fake.loginAnswer = []() -> Models::SingleLoginResult {
        throw errorOf(APIError::Kind::Unauthorized, 401, u"HTTP 401"_s);
    };
    test.fillForm();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(test.password(), Qt::Key_Return);
    // Checked before open(), so the disabled state comes from the pending request and not from its
    // answer.
    QVERIFY(!test.submit()->isEnabled());
    test.fake.login.open();
    QTRY_COMPARE(test.shown(u"Login_ErrorLabel"_s), u"Incorrect email or password."_s);
    QCOMPARE(test.fake.login.count(), 1);
    QCOMPARE(test.fake.login.arguments().first(),
             (QStringList{ u"user@example.com"_s, u"secret"_s }));
    QVERIFY(test.submit()->isEnabled());
}

// Each row maps an APIError to the exact label text. With "HTTP 422: x", the status line is
// followed by the message on a second line. A blank "   " message adds no second line. A Decoding
// error shows " bad json " trimmed and in parentheses. The insecure-endpoint error gets its own
// fixed text.
void TestLoginViewRequests::showsSignInFailureTexts_data()
{
    QTest::addColumn<APIError>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("401") << errorOf(APIError::Kind::Unauthorized, 401, u"HTTP 401"_s)
                         << u"Incorrect email or password."_s;
    QTest::newRow("422 with detail")
            << errorOf(APIError::Kind::Server, 422, u"HTTP 422: x"_s)
            << u"The server rejected the request (HTTP 422).\nHTTP 422: x"_s;
    QTest::newRow("server without status, blank detail")
            << errorOf(APIError::Kind::Server, -1, u"   "_s)
            << u"The server rejected the request (HTTP 0)."_s;
    QTest::newRow("network without detail")
            << errorOf(APIError::Kind::Network, -1, QString())
            << u"Can't reach the server. Check your internet connection."_s;
    QTest::newRow("undecodable") << errorOf(APIError::Kind::Decoding, -1, u" bad json "_s)
                                 << u"Unrecognized server response.\n(bad json)"_s;
    QTest::newRow("server message is literal text")
            << errorOf(APIError::Kind::Server, 500, u"<b>down</b>"_s)
            << u"The server rejected the request (HTTP 500).\n<b>down</b>"_s;
    QTest::newRow("company address without https")
            << Networking::APIError::insecureEndpoint()
            << u"The company's server address is not secure, so sign-in was stopped. Please "
               u"contact your administrator."_s;
}

void TestLoginViewRequests::showsSignInFailureTexts()
{
    QFETCH(APIError, error);
    QFETCH(QString, text);
    ViewUnderTest test;
    // The lambda captures the row's error by value and throws it when the view calls login.
    test.fake.loginAnswer = [error]() -> Models::SingleLoginResult { throw error; };
    test.fillForm();
    QTest::mouseClick(test.submit(), Qt::LeftButton);
    QTRY_COMPARE(test.shown(u"Login_ErrorLabel"_s), text);
    // Plain-text format is what makes the "<b>down</b>" row show the tags literally instead of as
    // markup.
    QCOMPARE(test.label(u"Login_ErrorLabel"_s)->textFormat(), Qt::PlainText);
    QVERIFY(test.submit()->isEnabled());
}

void TestLoginViewRequests::errorsKeepTheFormInPlace()
{
    ViewUnderTest test;
    // Flushes posted LayoutRequest events first, so the geometry reflects the newest label text,
    // then maps the button into view coordinates.
    const auto buttonRect = [&test] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return QRect(test.submit()->mapTo(test.view.get(), QPoint()), test.submit()->size());
    };
    const QRect before = buttonRect();
    // A one-line message takes the room kept for it: the button does not move.
    test.email()->setText(u"user@example"_s);
    test.password()->setText(u"secret"_s);
    QTest::keyClick(test.password(), Qt::Key_Return);
    QCOMPARE(test.shown(u"Login_ErrorLabel"_s), u"Invalid email format."_s);
    // A one-line error must take room already reserved for it, leaving the button exactly where it
    // was.
    QCOMPARE(buttonRect(), before);

    // A long unbroken detail wraps inside the 460 px page; the button stays in view.
    const QString detail = QString(200, u'x');
    // 200 'x' characters give no natural break point. The shown text is compared after removing
    // U+200B, so zero-width break points inserted for wrapping do not fail the match.
    test.fake.loginAnswer = [detail]() -> Models::SingleLoginResult {
        throw errorOf(APIError::Kind::Server, 500, detail);
    };
    test.fillForm();
    QTest::mouseClick(test.submit(), Qt::LeftButton);
    const auto *label = test.label(u"Login_ErrorLabel"_s);
    QTRY_VERIFY(test.shown(u"Login_ErrorLabel"_s).remove(QChar(0x200B)).endsWith(detail));
    // The view keeps its 460 px width, its minimum size hint does not ask for more, the label ends
    // inside it and the button stays within the view rectangle.
    QCOMPARE(test.view->width(), 460);
    QVERIFY(test.view->minimumSizeHint().width() <= 460);
    const QRect labelRect(label->mapTo(test.view.get(), QPoint()), label->size());
    QVERIFY2(labelRect.right() < 460, qPrintable(QString::number(labelRect.right())));
    const QRect button = buttonRect();
    QVERIFY(test.view->rect().contains(button));
}

// The Forgot link is disabled during the request. Its state is recorded inside the phaseChanged
// handler, and it must already be enabled there, so the view restores its controls before
// announcing the new phase.
void TestLoginViewRequests::settlesBeforeTheResultHandler()
{
    ViewUnderTest test;
    test.fake.loginAnswer = [] {
        return Models::SingleLoginResult(Models::SingleLoginOtpRequired{ {}, u"shown@x.io"_s });
    };
    auto *forgot = child<QPushButton>(test.view.get(), u"Login_ForgotLink"_s);
    // Stays empty if phaseChanged never fires, so the final compare fails in that case too.
    std::optional<bool> forgotEnabledAtHandler;
    QObject::connect(test.view.get(), &LoginView::phaseChanged, test.view.get(),
                     [&] { forgotEnabledAtHandler = forgot->isEnabled(); });
    test.fillForm();
    QTest::mouseClick(test.submit(), Qt::LeftButton);
    QVERIFY(!forgot->isEnabled());
    QTRY_COMPARE(test.view->phase(), LoginPhase::Otp);
    QCOMPARE(forgotEnabledAtHandler, std::optional<bool>(true));
}

// Each row gives the fake's answer, the expected OTP error text and whether the digit boxes are
// emptied. A 400 and a repeated code demand clear the code. A 429 and a network failure keep the
// digits so the same code can be sent again.
void TestLoginViewRequests::answersEmailCode_data()
{
    using Answer = std::function<Models::SingleLoginResult()>;
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("400 rejects the code") << Answer([]() -> Models::SingleLoginResult {
        throw errorOf(APIError::Kind::Server, 400, u"HTTP 400: bad"_s);
    }) << u"Verification failed. Check the code and try again."_s
                                          << true;
    QTest::newRow("429 keeps the digits") << Answer([]() -> Models::SingleLoginResult {
        throw errorOf(APIError::Kind::Server, 429, u"HTTP 429: slow"_s);
    }) << u"Verification could not be completed. Please try again."_s
                                          << false;
    QTest::newRow("unreachable") << Answer([]() -> Models::SingleLoginResult {
        throw errorOf(APIError::Kind::Network, -1, u"refused"_s);
    }) << u"Can't reach the server. Check your connection and try again."_s
                                 << false;
    QTest::newRow("asked for a code again")
            << Answer([] { return Models::SingleLoginResult(Models::SingleLoginOtpRequired{}); })
            << u"Invalid OTP code. Please try again."_s << true;
}

void TestLoginViewRequests::answersEmailCode()
{
    using Answer = std::function<Models::SingleLoginResult()>;
    QFETCH(Answer, answer);
    QFETCH(QString, text);
    QFETCH(bool, cleared);
    ViewUnderTest test;
    test.fake.otpAnswer = answer;
    test.enterCodePage(LoginPhase::Otp);
    // Inserting six digits into box 0 must spread them over the row; the check below reads "6"
    // from box 5.
    test.box(u"OTP_Input"_s, 0)->insert(u"123456"_s);
    QTest::mouseClick(child<QPushButton>(test.view.get(), u"OTP_SubmitButton"_s), Qt::LeftButton);
    QTRY_COMPARE(test.shown(u"OTP_ErrorLabel"_s), text);
    QCOMPARE(test.box(u"OTP_Input"_s, 5)->text(), cleared ? QString() : u"6"_s);
    // The email comes from enterCodePage and the digits from the boxes, in that order.
    QCOMPARE(test.fake.otp.arguments().first(),
             (QStringList{ u"user@example.com"_s, u"123456"_s }));
    // The first box is enabled again in every row, so the page leaves its busy state after each
    // kind of answer.
    QVERIFY(test.box(u"OTP_Input"_s, 0)->isEnabled());
}

void TestLoginViewRequests::reportsFailedResendOnly()
{
    ViewUnderTest test;
    test.enterCodePage(LoginPhase::Otp);
    auto *resend = child<QPushButton>(test.view.get(), u"OTP_ResendButton"_s);
    // reset() stops the countdown so Resend can be clicked. It is repeated before the second click
    // because a resend restarts the count.
    test.view->findChild<UI::OTPVerificationView *>()->reset();
    QTest::mouseClick(resend, Qt::LeftButton);
    SignInTest::LoginViewUnderTest::settle();
    QCOMPARE(test.fake.generateOtp.count(), 1);
    // A successful resend leaves the error label empty; only the failing one below shows a
    // message.
    QCOMPARE(test.shown(u"OTP_ErrorLabel"_s), QString());

    test.view->findChild<UI::OTPVerificationView *>()->reset();
    test.fake.generateOtpAnswer = [] { throw errorOf(APIError::Kind::Server, 500, u"x"_s); };
    QTest::mouseClick(resend, Qt::LeftButton);
    QTRY_COMPARE(test.shown(u"OTP_ErrorLabel"_s), u"Failed to resend the code."_s);
}

// A second TwoFactorRequired answer is treated as a rejected code: error text shown, boxes cleared
// and the button label restored. No click is made, because inserting the six digits is enough to
// send the code on this page.
void TestLoginViewRequests::repeatedTwoFactorDemandClearsInput()
{
    ViewUnderTest test;
    test.fake.twoFactorAnswer = [] {
        Models::SingleLoginTwoFactorRequired again;
        again.pendingToken = u"pending-2"_s;
        return Models::SingleLoginResult(again);
    };
    test.enterCodePage(LoginPhase::TwoFactor);
    test.box(u"TwoFactor_Input"_s, 0)->insert(u"654321"_s);
    QTRY_COMPARE(test.shown(u"TwoFactor_ErrorLabel"_s),
                 u"That code didn't work. Check your authenticator app and try again."_s);
    QCOMPARE(test.box(u"TwoFactor_Input"_s, 0)->text(), QString());
    QCOMPARE(child<QPushButton>(test.view.get(), u"TwoFactor_VerifyButton"_s)->text(),
             u"Verify Code"_s);
}

void TestLoginViewRequests::passesPendingTokenAndEmail()
{
    ViewUnderTest test;
    test.fake.twoFactorAnswer = []() -> Models::SingleLoginResult {
        throw errorOf(APIError::Kind::Server, 503, u"HTTP 503: x"_s);
    };
    test.enterCodePage(LoginPhase::TwoFactor);
    test.box(u"TwoFactor_Input"_s, 0)->insert(u"654321"_s);
    QTRY_COMPARE(test.shown(u"TwoFactor_ErrorLabel"_s),
                 u"The server rejected the request (HTTP 503)."_s);
    // The arguments are email, code and the pending token from enterCodePage, in that order. A 503
    // keeps the digits, so box 5 still holds "1".
    QCOMPARE(test.fake.twoFactor.arguments().first(),
             (QStringList{ u"user@example.com"_s, u"654321"_s, u"pending-1"_s }));
    QCOMPARE(test.box(u"TwoFactor_Input"_s, 5)->text(), u"1"_s); // kept for a retry
}

// The OTP call is held while the user presses Back. When it then answers with a company selection,
// the view stays on the Login form and hands the tokens to the fake's discarded list instead of
// using them.
void TestLoginViewRequests::discardsSignInAnsweredAfterBack()
{
    ViewUnderTest test;
    test.fake.otp.hold();
    test.fake.otpAnswer = [] {
        Models::SingleLoginCompanySelection answer;
        answer.companies = { { u"Acme"_s, u"https://acme.example.com"_s } };
        answer.tokens = tokensNamed(u"walked-away"_s);
        return Models::SingleLoginResult(answer);
    };
    test.enterCodePage(LoginPhase::Otp);
    test.box(u"OTP_Input"_s, 0)->insert(u"123456"_s);
    QTest::mouseClick(child<QPushButton>(test.view.get(), u"OTP_SubmitButton"_s), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(test.view.get(), u"OTP_BackButton"_s), Qt::LeftButton);
    QCOMPARE(test.view->phase(), LoginPhase::Login);

    test.fake.otp.open();
    QTRY_COMPARE(test.fake.discarded.size(), 1);
    QCOMPARE(test.fake.discarded.first().accessToken, u"walked-away"_s);
    QCOMPARE(test.view->phase(), LoginPhase::Login);
    QCOMPARE(test.current(), child<QWidget>(test.view.get(), u"Login_FormRoot"_s));
}

// An exception that is not an APIError logs a warning carrying its what() text and shows a generic
// message on the page that sent the request. The Verify label is restored.
void TestLoginViewRequests::reportsUnexpectedFailureOnlyOnItsPage()
{
    ViewUnderTest test;
    test.fake.otpAnswer = []() -> Models::SingleLoginResult { throw std::runtime_error("boom"); };
    test.enterCodePage(LoginPhase::Otp);
    QTest::ignoreMessage(QtWarningMsg, "Unexpected failure in a login-screen request - boom");
    test.box(u"OTP_Input"_s, 0)->insert(u"123456"_s);
    QTest::mouseClick(child<QPushButton>(test.view.get(), u"OTP_SubmitButton"_s), Qt::LeftButton);
    QTRY_COMPARE(test.shown(u"OTP_ErrorLabel"_s), u"Something went wrong. Please try again."_s);
    QCOMPARE(child<QPushButton>(test.view.get(), u"OTP_SubmitButton"_s)->text(), u"Verify Code"_s);

    // Once the user has left the page, only the warning remains.
    test.fake.otp.hold();
    // The second round leaves the page while the call is held. The warning is expected again, and
    // ignoreMessage is placed before open() so it is registered before the warning is logged, but
    // the Login page must show no error.
    test.view->enterPhase(Core::LoginFlow::resetPasswordStep(u"user@example.com"_s, false));
    test.enterCodePage(LoginPhase::Otp);
    test.box(u"OTP_Input"_s, 0)->insert(u"123456"_s);
    QTest::mouseClick(child<QPushButton>(test.view.get(), u"OTP_SubmitButton"_s), Qt::LeftButton);
    test.view->goToPhase(LoginPhase::Login);
    QTest::ignoreMessage(QtWarningMsg, "Unexpected failure in a login-screen request - boom");
    test.fake.otp.open();
    SignInTest::LoginViewUnderTest::settle();
    QCOMPARE(test.shown(u"Login_ErrorLabel"_s), QString());
}

// Installs the fake by hand because the view is destroyed while its login call is held.
void TestLoginViewRequests::deletedViewGetsNoResult()
{
    SignInTest::FakeLoginBackend fake;
    fake.install();
    fake.login.hold();
    fake.loginAnswer = [] { return Models::SingleLoginResult(Models::SingleLoginOtpRequired{}); };
    auto view = std::make_unique<LoginView>();
    QSignalSpy phases(view.get(), &LoginView::phaseChanged);
    child<QLineEdit>(view.get(), u"Login_EmailField"_s)->setText(u"user@example.com"_s);
    child<QLineEdit>(view.get(), u"Login_PasswordField"_s)->setText(u"secret"_s);
    QTest::keyClick(child<QLineEdit>(view.get(), u"Login_PasswordField"_s), Qt::Key_Return);
    view.reset();
    fake.login.open();
    // The thread pool is drained and events are processed so that any late result and its queued
    // delivery would have arrived before the spy is counted.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(phases.size(), 0);

    // A view destroyed mid-request leaves the process able to sign in.
    fake.login.open();
    // A second view signs in normally and reaches Otp. The count of 2 shows that both calls
    // reached the fake.
    LoginView next;
    child<QLineEdit>(&next, u"Login_EmailField"_s)->setText(u"user@example.com"_s);
    child<QLineEdit>(&next, u"Login_PasswordField"_s)->setText(u"secret"_s);
    QTest::keyClick(child<QLineEdit>(&next, u"Login_PasswordField"_s), Qt::Key_Return);
    QTRY_COMPARE(next.phase(), LoginPhase::Otp);
    QCOMPARE(fake.login.count(), 2);
    fake.finish();
}

CLOCKWARDEN_TEST_MAIN(TestLoginViewRequests)
#include "tst_loginviewrequests.moc"
