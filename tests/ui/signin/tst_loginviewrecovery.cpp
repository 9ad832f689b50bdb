/*
 * Exercises the password-recovery path of LoginView: sending a code from the Forgot page, checking
 * the code on the ResetPassword page, then submitting a new password and routing each failure to
 * the right page and label. ViewUnderTest makes the fake accept any code without an e-mail by
 * default and adds helpers that open the reset page directly, type a code and reach the
 * new-password stage. The scripted answers either return a value or throw an APIError built by
 * serverError, and tests then assert the visible text through the fixture's shown and part
 * helpers. Two tests hold the fake's reset submission to answer only after the user has left the
 * page.
 */
#include "TestEnvironment.h"

#include "LoginViewFixture.h"
#include "SignInPageFixture.h"
#include "networking/APIError.h"
#include "services/server/PasswordChangedButSignInFailed.h"
#include "ui/signin/LoginView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using Core::LoginPhase;
using Networking::APIError;
using SignInTest::child;
using UI::LoginView;

namespace {

// E-mail the reset page is opened for; the recovery and reset-submit calls must receive it, and
// the "Code verified for" text uses it when the check answer carries no e-mail.
const QString pageEmail = u"me@example.com"_s;
const QString passwordChanged
        = u"Your password was changed. Please sign in with your new password."_s;

// serverError(422, "nope") gives httpStatus 422, message "HTTP 422" and serverMessage "nope"; with
// the default null argument serverMessage is left unset.
APIError serverError(int status, const QString &serverMessage = QString())
{
    APIError error;
    error.kind = APIError::Kind::Server;
    error.httpStatus = status;
    error.message = u"HTTP %1"_s.arg(status);
    if (!serverMessage.isNull())
        error.serverMessage = serverMessage;
    return error;
}

// Both fields are optional so a test can send an answer that lacks the validity flag.
Models::PasswordResetCodeCheckResponse checkAnswer(std::optional<bool> valid,
                                                   std::optional<QString> email)
{
    Models::PasswordResetCodeCheckResponse answer;
    answer.valid = valid;
    answer.email = std::move(email);
    return answer;
}

struct ViewUnderTest : SignInTest::LoginViewUnderTest
{
    ViewUnderTest()
    {
        // Accepts any code by default, so helpers reach the password stage unless a test overrides
        // this.
        fake.checkCodeAnswer = [] { return checkAnswer(true, std::nullopt); };
    }
    // Skips the login and Forgot pages by entering the reset step for pageEmail directly.
    void openResetPage() { view->enterPhase(Core::LoginFlow::resetPasswordStep(pageEmail, false)); }
    void enterCode(const QString &code = u"123456"_s)
    {
        // Puts the whole code into the first box at once; checksResetCode shows this alone starts
        // the code check, with no submit click.
        part<QLineEdit>(u"Reset_Input_0"_s)->insert(code);
    }
    // The new-password stage with a valid, confirmed password.
    void reachPasswordStage()
    {
        openResetPage();
        enterCode();
        // Only a valid check answer reveals the password stage, so a test that overrides
        // checkCodeAnswer with a failure cannot use this helper.
        QTRY_VERIFY(!part(u"Reset_PasswordStage"_s)->isHidden());
        // reachPasswordStage types a matching password, which later appears as the second
        // reset-submit argument.
        part<QLineEdit>(u"Reset_NewPasswordField"_s)->setText(u"Abcde1"_s);
        part<QLineEdit>(u"Reset_ConfirmPasswordField"_s)->setText(u"Abcde1"_s);
    }
};

} // namespace

class TestLoginViewRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsRefusedSendCodeOnTheForgotPage();
    void opensResetPageAfterSendingCode();
    void confirmsResendInGreen();
    void checksResetCode_data();
    void checksResetCode();
    void codeErrorGoesOnceACodeIsConfirmed();
    void routesFailedResetSubmit_data();
    void routesFailedResetSubmit();
    void signsInWithTheNewPassword();
    void preparesFormForSubmitAnsweredAfterBack();
};

void TestLoginViewRecovery::initTestCase()
{
    SignInTest::usePalette(u"pink"_s);
}

// A refused send shows the server's own message on the Forgot page, enables the send button again
// and keeps the phase; the e-mail is carried over from the login field.
void TestLoginViewRecovery::showsRefusedSendCodeOnTheForgotPage()
{
    ViewUnderTest test;
    test.fake.recoveryAnswer = [] { throw serverError(422, u"nope"_s); };
    test.part<QLineEdit>(u"Login_EmailField"_s)->setText(pageEmail);
    QTest::mouseClick(test.part<QPushButton>(u"Login_ForgotLink"_s), Qt::LeftButton);
    QCOMPARE(test.view->phase(), LoginPhase::Forgot);
    QTest::mouseClick(test.part<QPushButton>(u"Forgot_SendButton"_s), Qt::LeftButton);
    QTRY_COMPARE(test.shown(u"Forgot_StatusLabel"_s), u"nope"_s);
    QVERIFY(test.part<QPushButton>(u"Forgot_SendButton"_s)->isEnabled());
    QCOMPARE(test.view->phase(), LoginPhase::Forgot);
    QCOMPARE(test.fake.recovery.arguments().first(), QStringList{ pageEmail });
}

// After a successful send, the reset page opens with the resend button counting down from 60
// seconds.
void TestLoginViewRecovery::opensResetPageAfterSendingCode()
{
    ViewUnderTest test;
    Core::LoginFlow::Step forgot;
    forgot.phase = LoginPhase::Forgot;
    forgot.email = pageEmail;
    test.view->enterPhase(forgot);
    QTest::mouseClick(test.part<QPushButton>(u"Forgot_SendButton"_s), Qt::LeftButton);
    QTRY_COMPARE(test.view->phase(), LoginPhase::ResetPassword);
    QCOMPARE(test.part<QPushButton>(u"Reset_ResendButton"_s)->text(), u"Resend code (60s)"_s);
}

// Resending from the reset page calls recovery again with the page e-mail and confirms that the
// old code stopped working.
void TestLoginViewRecovery::confirmsResendInGreen()
{
    ViewUnderTest test;
    test.openResetPage();
    QTest::mouseClick(test.part<QPushButton>(u"Reset_ResendButton"_s), Qt::LeftButton);
    QTRY_COMPARE(test.shown(u"Reset_StatusLabel"_s),
                 u"We sent a new code. The previous one no longer works."_s);
    QCOMPARE(test.fake.recovery.arguments().first(), QStringList{ pageEmail });
}

void TestLoginViewRecovery::checksResetCode_data()
{
    using Answer = std::function<Models::PasswordResetCodeCheckResponse()>;
    QTest::addColumn<Answer>("answer");
    // An empty value means the password stage stays hidden and the code inputs stay enabled.
    QTest::addColumn<QString>("verifiedFor"); // empty: stays in the code stage
    QTest::addColumn<QString>("error");
    const QString expired = u"That code has expired. Use Resend to get a new one."_s;
    QTest::newRow("valid without e-mail")
            << Answer([] { return checkAnswer(true, std::nullopt); }) << pageEmail << QString();
    QTest::newRow("valid with e-mail")
            << Answer([] { return checkAnswer(true, u"owner@example.com"_s); })
            << u"owner@example.com"_s << QString();
    QTest::newRow("not valid") << Answer([] { return checkAnswer(false, std::nullopt); })
                               << QString() << expired;
    // A missing validity flag gives the same expired message as an explicit false, even though an
    // e-mail is present.
    QTest::newRow("validity missing")
            << Answer([] { return checkAnswer(std::nullopt, pageEmail); }) << QString() << expired;
    QTest::newRow("wrong code") << Answer([]() -> Models::PasswordResetCodeCheckResponse {
        throw serverError(404);
    }) << QString() << u"That code isn't right. Check your email and try again."_s;
}

void TestLoginViewRecovery::checksResetCode()
{
    using Answer = std::function<Models::PasswordResetCodeCheckResponse()>;
    QFETCH(Answer, answer);
    QFETCH(QString, verifiedFor);
    QFETCH(QString, error);
    ViewUnderTest test;
    test.fake.checkCodeAnswer = answer;
    test.openResetPage();
    test.enterCode();
    QTRY_COMPARE(test.fake.checkCode.count(), 1);
    // Waits for the pool worker that ran the check, then QTRY waits for its result to reach the
    // GUI thread.
    QThreadPool::globalInstance()->waitForDone();
    QTRY_COMPARE(test.part(u"Reset_PasswordStage"_s)->isHidden(), verifiedFor.isEmpty());
    QTRY_COMPARE(test.shown(u"Reset_ErrorLabel"_s), error);
    // After a confirmed code the input is disabled; while the code is still being asked for it
    // stays enabled.
    QCOMPARE(test.part<QLineEdit>(u"Reset_Input_0"_s)->isEnabled(), verifiedFor.isEmpty());
    if (!verifiedFor.isEmpty()) {
        // The confirmation label is found by its text among all labels of the view.
        const QList<QLabel *> labels = test.view->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [&](const QLabel *label) {
            return label->text()
                   == u"Code verified for %1. Choose a new password."_s.arg(verifiedFor);
        }));
    }
}

// A wrong-code error disappears once a later code is confirmed, and typing matching passwords does
// not bring it back.
void TestLoginViewRecovery::codeErrorGoesOnceACodeIsConfirmed()
{
    ViewUnderTest test;
    test.fake.checkCodeAnswer
            = []() -> Models::PasswordResetCodeCheckResponse { throw serverError(404); };
    test.openResetPage();
    test.enterCode(u"111111"_s);
    QTRY_COMPARE(test.shown(u"Reset_ErrorLabel"_s),
                 u"That code isn't right. Check your email and try again."_s);

    test.fake.checkCodeAnswer = [] { return checkAnswer(true, std::nullopt); };
    test.enterCode();
    QTRY_VERIFY(!test.part(u"Reset_PasswordStage"_s)->isHidden());
    QCOMPARE(test.shown(u"Reset_ErrorLabel"_s), QString());
    test.part<QLineEdit>(u"Reset_NewPasswordField"_s)->setText(u"Abcde1"_s);
    test.part<QLineEdit>(u"Reset_ConfirmPasswordField"_s)->setText(u"Abcde1"_s);
    QCOMPARE(test.shown(u"Reset_ErrorLabel"_s), QString());
}

// A 422 whose server message is "Invalid token" sends the user back to the code stage with a
// resend hint. Any other 422 shows the server message while the password stage stays open.
// PasswordChangedButSignInFailed moves to Login with the changed-password notice.
void TestLoginViewRecovery::routesFailedResetSubmit_data()
{
    using Answer = std::function<Models::SingleLoginResult()>;
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<LoginPhase>("phase");
    QTest::addColumn<bool>("codeStage");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::newRow("code no longer valid") << Answer([]() -> Models::SingleLoginResult {
        throw serverError(422, u"Invalid token"_s);
    }) << LoginPhase::ResetPassword << true
                                          << u"Reset_ErrorLabel"_s
                                          << u"That code is no longer valid. Use Resend to get a "
                                             u"new one."_s;
    QTest::newRow("password rejected")
            << Answer([]() -> Models::SingleLoginResult { throw serverError(422, u"Too weak"_s); })
            << LoginPhase::ResetPassword << false << u"Reset_ErrorLabel"_s << u"Too weak"_s;
    QTest::newRow("changed, sign-in failed") << Answer([]() -> Models::SingleLoginResult {
        throw Services::PasswordChangedButSignInFailed();
    }) << LoginPhase::Login << true << u"Login_ErrorLabel"_s
                                             << passwordChanged;
}

void TestLoginViewRecovery::routesFailedResetSubmit()
{
    using Answer = std::function<Models::SingleLoginResult()>;
    QFETCH(Answer, answer);
    QFETCH(LoginPhase, phase);
    QFETCH(bool, codeStage);
    QFETCH(QString, label);
    QFETCH(QString, text);
    ViewUnderTest test;
    test.fake.resetSubmitAnswer = answer;
    test.reachPasswordStage();
    QTest::mouseClick(test.part<QPushButton>(u"Reset_SaveButton"_s), Qt::LeftButton);
    QTRY_COMPARE(test.shown(label), text);
    QCOMPARE(test.view->phase(), phase);
    // Argument order of the reset submission: code, new password, then e-mail.
    QCOMPARE(test.fake.resetSubmit.arguments().first(),
             (QStringList{ u"123456"_s, u"Abcde1"_s, pageEmail }));
    // On Login the e-mail is filled in and the password left empty; otherwise codeStage says
    // whether the password stage was hidden again.
    if (phase == LoginPhase::Login) {
        QCOMPARE(test.part<QLineEdit>(u"Login_EmailField"_s)->text(), pageEmail);
        QCOMPARE(test.part<QLineEdit>(u"Login_PasswordField"_s)->text(), QString());
    } else {
        QCOMPARE(test.part(u"Reset_PasswordStage"_s)->isHidden(), codeStage);
    }
}

void TestLoginViewRecovery::signsInWithTheNewPassword()
{
    ViewUnderTest test;
    test.fake.resetSubmitAnswer
            = [] { return Models::SingleLoginResult(Models::SingleLoginTwoFactorRequired{}); };
    test.reachPasswordStage();
    // Return in the confirm field submits too, and a two-factor answer moves the view to
    // TwoFactor.
    QTest::keyClick(test.part<QLineEdit>(u"Reset_ConfirmPasswordField"_s), Qt::Key_Return);
    QTRY_COMPARE(test.view->phase(), LoginPhase::TwoFactor);
}

void TestLoginViewRecovery::preparesFormForSubmitAnsweredAfterBack()
{
    ViewUnderTest test;
    // Holds the submission so Back and typing happen before its answer arrives.
    test.fake.resetSubmit.hold();
    test.fake.resetSubmitAnswer = [] {
        Models::SingleLoginDirectConfig direct;
        direct.tokens.accessToken = u"stale-access"_s;
        return Models::SingleLoginResult(direct);
    };
    test.reachPasswordStage();
    QTest::mouseClick(test.part<QPushButton>(u"Reset_SaveButton"_s), Qt::LeftButton);
    QTest::mouseClick(test.part<QPushButton>(u"Reset_BackButton"_s), Qt::LeftButton);
    test.part<QLineEdit>(u"Login_PasswordField"_s)->setText(u"typed"_s);
    test.fake.resetSubmit.open();
    // A successful answer arriving after Back does not sign in: its tokens are handed to the
    // discard call once, the changed-password notice shows on Login, the e-mail is filled and the
    // typed password cleared.
    QTRY_COMPARE(test.shown(u"Login_ErrorLabel"_s), passwordChanged);
    QCOMPARE(test.fake.discarded.size(), 1);
    QCOMPARE(test.fake.discarded.first().accessToken, u"stale-access"_s);
    QCOMPARE(test.part<QLineEdit>(u"Login_EmailField"_s)->text(), pageEmail);
    QCOMPARE(test.part<QLineEdit>(u"Login_PasswordField"_s)->text(), QString());
    QCOMPARE(test.view->phase(), LoginPhase::Login);
    QVERIFY(test.fake.effects.isEmpty()); // not signed in

    // A stale plain failure leaves the form alone.
    test.part<QLabel>(u"Login_ErrorLabel"_s)->hide();
    test.fake.resetSubmitAnswer
            = []() -> Models::SingleLoginResult { throw serverError(422, u"Too weak"_s); };
    test.reachPasswordStage();
    QTest::mouseClick(test.part<QPushButton>(u"Reset_SaveButton"_s), Qt::LeftButton);
    // Leaves through goToPhase instead of the Back button before the held failure is released.
    test.view->goToPhase(LoginPhase::Login);
    test.fake.resetSubmit.open();
    // The count reaches 2 once the second submission has run; waitForDone and processEvents then
    // let any late handling finish before the label is checked.
    QTRY_COMPARE(test.fake.resetSubmit.count(), 2);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(test.shown(u"Login_ErrorLabel"_s), QString());
}

CLOCKWARDEN_TEST_MAIN(TestLoginViewRecovery)
#include "tst_loginviewrecovery.moc"
