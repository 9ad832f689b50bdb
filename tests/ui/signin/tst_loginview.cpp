/*
 * Tests LoginView, the sign-in host that shows the login form and builds each other phase's page
 * (forgot, reset, e-mail code, two-factor, company) only when that phase is first entered or asked
 * for, then keeps it. Most tests use ViewUnderTest from the shared fixture, which owns the view
 * and a fake backend whose calls can be held. enterPhase takes a LoginFlow::Step, while goToPhase
 * switches by phase alone. setBusy blocks input inside the view and must reach pages built later,
 * and reset returns to the form with cleared pages. The last e-mail is saved once in initTestCase,
 * before any view exists, and the form pre-fills it.
 */
#include "TestEnvironment.h"

#include "LoginViewFixture.h"
#include "SignInPageFixture.h"
#include "storage/LastLoginStore.h"
#include "ui/signin/CompanySelectionView.h"
#include "ui/signin/ForgotPasswordView.h"
#include "ui/signin/LoginView.h"
#include "ui/signin/OTPVerificationView.h"
#include "ui/signin/ResetPasswordView.h"
#include "ui/signin/TwoFactorVerificationView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using Core::LoginPhase;
using SignInTest::child;
using UI::LoginView;

namespace {

// The e-mail the form is expected to pre-fill, and the one reset restores.
const QString lastEmail = u"dana@example.com"_s;
// The text every page shows when showUnexpectedFailure is called.
const QString unexpected = u"Something went wrong. Please try again."_s;

// Adds accessors for the form's error label to the shared fixture.
struct ViewUnderTest : SignInTest::LoginViewUnderTest
{
    QLabel *error() const { return part<QLabel>(u"Login_ErrorLabel"_s); }
    QString shownError() const { return shown(u"Login_ErrorLabel"_s); }
};

// Builds a minimal step with only the phase and e-mail set; every other field keeps its default.
Core::LoginFlow::Step stepOf(LoginPhase phase, const QString &email = u"me@x.io"_s)
{
    Core::LoginFlow::Step step;
    step.phase = phase;
    step.email = email;
    return step;
}

} // namespace

class TestLoginView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buildsEachPageWhenFirstNeeded_data();
    void buildsEachPageWhenFirstNeeded();
    void resetLeavesUnbuiltPagesUnbuilt();
    void pageBuiltWhileBusyStartsBusy_data();
    void pageBuiltWhileBusyStartsBusy();
    void prefillsLastEmailWithoutMessage();
    void focusStartsInTheFieldToType_data();
    void focusStartsInTheFieldToType();
    void checksInputWhileTyping_data();
    void checksInputWhileTyping();
    void tabsThroughTheForm();
    void assistiveToggleShowsThePassword();
    void clickedFieldTakesTheTyping_data();
    void clickedFieldTakesTheTyping();
    void busyStateSwallowsInputOnlyInsideTheView();
    void busyTwiceInstallsOneFilter();
    void reenteringAPhaseStartsANewVisit();
    void startsCodePageWithPlainEmailWhenNoneToDisplay();
    void goesBackWithTheSubmittedEmail();
    void resetClearsPagesAndFocusesPassword();
    void showsUnexpectedFailureWhereThePhaseShowsErrors_data();
    void showsUnexpectedFailureWhereThePhaseShowsErrors();
    void paintsTitleAndCardInPaletteColours();
    void administratorCardShowsWhole_data();
    void administratorCardShowsWhole();
};

void TestLoginView::initTestCase()
{
    SignInTest::usePalette(u"pink"_s);
    // Read once per process: seeded before the first view.
    Storage::LastLoginStore::save(lastEmail);
}

void TestLoginView::buildsEachPageWhenFirstNeeded_data()
{
    QTest::addColumn<LoginPhase>("phase");
    QTest::addColumn<QString>("root");
    QTest::newRow("forgot") << LoginPhase::Forgot << u"Forgot_Root"_s;
    QTest::newRow("reset") << LoginPhase::ResetPassword << u"ResetPassword_Root"_s;
    QTest::newRow("e-mail code") << LoginPhase::Otp << u"Otp_Root"_s;
    QTest::newRow("two-factor") << LoginPhase::TwoFactor << u"TwoFactor_Root"_s;
    QTest::newRow("company") << LoginPhase::CompanySelection << u"CompanySelection_Root"_s;
}

void TestLoginView::buildsEachPageWhenFirstNeeded()
{
    QFETCH(LoginPhase, phase);
    QFETCH(QString, root);
    ViewUnderTest test;
    QVERIFY(SignInTest::showPage(test.view.get()));
    // The root object names of every lazily built page; none of them may exist before its phase is
    // entered.
    const QStringList roots{ u"Forgot_Root"_s, u"ResetPassword_Root"_s, u"Otp_Root"_s,
                             u"TwoFactor_Root"_s, u"CompanySelection_Root"_s };
    const auto built = [&] {
        QStringList names;
        for (const QString &name : roots) {
            if (test.view->findChild<QWidget *>(name) != nullptr)
                names.append(name);
        }
        return names;
    };
    // A fresh view has built no extra page, and the form is the Login phase's page.
    QCOMPARE(built(), QStringList());
    QCOMPARE(test.view->page(LoginPhase::Login), test.current());

    // Entering the phase builds its page alone, fills the phase host on screen, and keeps it.
    test.view->enterPhase(stepOf(phase));
    QWidget *page = test.current();
    QCOMPARE(page->objectName(), root);
    QCOMPARE(built(), QStringList{ root });
    QVERIFY(page->isVisible());
    // The page's geometry equals the host's own rect, so it fills the phase host exactly.
    QCOMPARE(page->geometry(), test.part(u"Login_PhaseHost"_s)->rect());
    // Leaving and entering again must reuse the same page, not build a second one.
    test.view->goToPhase(LoginPhase::Login);
    test.view->enterPhase(stepOf(phase));
    QCOMPARE(test.current(), page);
    QCOMPARE(test.view->page(phase), page);
    QCOMPARE(built(), QStringList{ root });
}

void TestLoginView::resetLeavesUnbuiltPagesUnbuilt()
{
    ViewUnderTest test;
    test.view->setBusy(true);
    // setBusy and showUnexpectedFailure reach pages, but only built ones: after them and reset, no
    // lazy page exists.
    test.view->showUnexpectedFailure();
    test.view->reset();
    QCOMPARE(test.view->findChildren<UI::OTPVerificationView *>().size(), 0);
    QCOMPARE(test.view->findChildren<UI::TwoFactorVerificationView *>().size(), 0);
    QCOMPARE(test.view->findChildren<UI::ResetPasswordView *>().size(), 0);
    QCOMPARE(test.view->findChildren<UI::CompanySelectionView *>().size(), 0);
    QCOMPARE(test.view->findChildren<UI::ForgotPasswordView *>().size(), 0);
    // reset returns the view to the Login phase.
    QCOMPARE(test.view->phase(), LoginPhase::Login);
}

void TestLoginView::pageBuiltWhileBusyStartsBusy_data()
{
    QTest::addColumn<LoginPhase>("phase");
    QTest::addColumn<QString>("input");
    QTest::newRow("e-mail code") << LoginPhase::Otp << u"OTP_Input_0"_s;
    QTest::newRow("two-factor") << LoginPhase::TwoFactor << u"TwoFactor_Input_0"_s;
    QTest::newRow("reset") << LoginPhase::ResetPassword << u"Reset_Input_0"_s;
}

void TestLoginView::pageBuiltWhileBusyStartsBusy()
{
    QFETCH(LoginPhase, phase);
    QFETCH(QString, input);
    ViewUnderTest test;
    QVERIFY(SignInTest::showPage(test.view.get()));
    test.view->setBusy(true);
    // Asked for while a step runs, as the pages built with the view were told of it.
    test.view->page(phase);
    // The input starts disabled because the view was already busy when the page was built, and it
    // is enabled once the view leaves its busy state.
    QVERIFY(!test.part(input)->isEnabled());
    test.view->setBusy(false);
    QVERIFY(test.part(input)->isEnabled());
}

void TestLoginView::prefillsLastEmailWithoutMessage()
{
    ViewUnderTest test;
    QVERIFY(SignInTest::showPage(test.view.get()));
    // The e-mail comes pre-filled from LastLoginStore, with no validation message, and Login stays
    // disabled while the password is empty.
    QCOMPARE(test.email()->text(), lastEmail);
    QCOMPARE(test.password()->text(), QString());
    QVERIFY(test.error()->isHidden());
    QVERIFY(!test.submit()->isEnabled());
}

void TestLoginView::focusStartsInTheFieldToType_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("field");
    QTest::newRow("last e-mail filled in") << true << u"Login_PasswordField"_s;
    QTest::newRow("first sign-in") << false << u"Login_EmailField"_s;
}

// As at a start of the program: the view is built before its window shows.
void TestLoginView::focusStartsInTheFieldToType()
{
    QFETCH(bool, stored);
    QFETCH(QString, field);
    if (!stored)
        Storage::LastLoginStore::clear();
    QWidget window;
    auto *view = new LoginView(&window);
    (new QVBoxLayout(&window))->addWidget(view);
    // Saved again after the view is built, so later tests still find the last e-mail.
    Storage::LastLoginStore::save(lastEmail);

    QVERIFY(SignInTest::showPage(&window));
    window.activateWindow();
    // If the window is not activated within 2 s, activation is forced so a focus widget can
    // settle.
    if (!QTest::qWaitForWindowActive(&window, 2000))
        QApplication::setActiveWindow(&window);
    // The window's focus widget: test windows beside this one may take the activation.
    QTRY_VERIFY(window.focusWidget());
    // With the e-mail already filled in, the password field takes focus; on a first sign-in the
    // e-mail field does.
    QCOMPARE(window.focusWidget()->objectName(), field);
}

void TestLoginView::checksInputWhileTyping_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("enabled");
    // "a@b" has no dot after the @, so the format message shows and submit stays disabled.
    QTest::newRow("no dot after the at")
            << u"a@b"_s << u""_s << u"Invalid email format."_s << false;
    // A valid e-mail with a 3-character password shows the length rule; the next row's fourth
    // character clears it.
    QTest::newRow("three-character password")
            << u"user@example.com"_s << u"abc"_s << u"Password must be at least 4 characters."_s
            << false;
    QTest::newRow("fourth character") << u"user@example.com"_s << u"abcd"_s << QString() << true;
    // Leading and trailing blanks and capital letters are accepted as a valid e-mail.
    QTest::newRow("blanks and capitals") << u" A@B.CO "_s << u"abcd"_s << QString() << true;
    QTest::newRow("one-letter top level")
            << u"a@b.c"_s << u"abcd"_s << u"Invalid email format."_s << false;
}

void TestLoginView::checksInputWhileTyping()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(bool, enabled);
    ViewUnderTest test;
    QVERIFY(SignInTest::showPage(test.view.get()));
    // Clears the pre-filled last e-mail before typing.
    test.email()->clear();
    QTest::keyClicks(test.email(), email);
    QTest::keyClicks(test.password(), password);
    QCOMPARE(test.shownError(), message);
    QCOMPARE(test.submit()->isEnabled(), enabled);

    // Clearing the e-mail hides the message and disables the button, with no message.
    test.email()->clear();
    // For "abc" (non-empty and shorter than 4) the password message stays; for "" and "abcd" no
    // message shows.
    QCOMPARE(test.shownError(), password.size() < 4 && !password.isEmpty()
                                        ? u"Password must be at least 4 characters."_s
                                        : QString());
    QVERIFY(!test.submit()->isEnabled());
}

void TestLoginView::tabsThroughTheForm()
{
    ViewUnderTest test;
    QVERIFY(SignInTest::showPage(test.view.get()));
    // A valid password enables submit, so Tab can reach it in the walk below.
    test.password()->setText(u"secret"_s);
    test.email()->setFocus(Qt::OtherFocusReason);
    QStringList walk;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(test.view->focusWidget(), Qt::Key_Tab);
        const QWidget *focused = test.view->focusWidget();
        const auto *button = qobject_cast<const QPushButton *>(focused);
        // Buttons without an object name are recorded by their text, as the administrator link is.
        walk.append(focused->objectName().isEmpty() && button != nullptr ? button->text()
                                                                         : focused->objectName());
    }
    // After six Tabs the walk wraps from the last control back to the e-mail field.
    QCOMPARE(walk, (QStringList{ u"Login_PasswordField"_s, u"Login_ShowPasswordButton"_s,
                                 u"Login_ForgotLink"_s, u"Login_SubmitButton"_s,
                                 u"Contact your administrator"_s, u"Login_EmailField"_s }));
    // The eye is reached too, and Space shows the password as a click does.
    auto *eye = test.view->findChild<QWidget *>(u"Login_ShowPasswordButton"_s);
    eye->setFocus(Qt::TabFocusReason);
    QTest::keyClick(eye, Qt::Key_Space);
    QCOMPARE(test.password()->echoMode(), QLineEdit::Normal);
    // Named for what it does, and checked while the password shows.
    QCOMPARE(eye->accessibleName(), u"Show password"_s);
    QVERIFY(qobject_cast<QAbstractButton *>(eye)->isChecked());
}

// Assistive technology offers Show password's own Toggle (Qt lists it first for a checkable
// button, with no Press): it shows and hides the password as a click does, the box checked
// exactly while the password shows.
void TestLoginView::assistiveToggleShowsThePassword()
{
    ViewUnderTest test;
    QVERIFY(SignInTest::showPage(test.view.get()));
    auto *eye = test.part<QAbstractButton>(u"Login_ShowPasswordButton"_s);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(eye);
    QVERIFY(iface && iface->actionInterface());
    QCOMPARE(iface->actionInterface()->actionNames().value(0),
             QAccessibleActionInterface::toggleAction());
    // The first toggle shows the password and checks the button; the second hides it and unchecks.
    for (const bool shown : { true, false }) {
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(test.password()->echoMode(), shown ? QLineEdit::Normal : QLineEdit::Password);
        QCOMPARE(eye->isChecked(), shown);
    }
}

void TestLoginView::clickedFieldTakesTheTyping_data()
{
    // Each step clicks a field (by object name) and types into whatever has the focus then.
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::newRow("e-mail, then password")
            << QStringList{ u"Login_EmailField"_s, u"Login_PasswordField"_s }
            << QStringList{ u"probe.user@example.com"_s, u"s3cret-Pass"_s }
            << u"probe.user@example.com"_s << u"s3cret-Pass"_s;
    // Clearing leaves the e-mail empty and nothing is typed there, so the validity checks at the
    // end are skipped.
    QTest::newRow("password alone")
            << QStringList{ u"Login_PasswordField"_s } << QStringList{ u"s3cret-Pass"_s }
            << QString() << u"s3cret-Pass"_s;
    QTest::newRow("password, then back to the e-mail")
            << QStringList{ u"Login_PasswordField"_s, u"Login_EmailField"_s }
            << QStringList{ u"s3cret-Pass"_s, u"probe.user@example.com"_s }
            << u"probe.user@example.com"_s << u"s3cret-Pass"_s;
}

// A mouse user: real clicks through the window, each giving the clicked field the keyboard.
void TestLoginView::clickedFieldTakesTheTyping()
{
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, typed);
    QFETCH(QString, email);
    QFETCH(QString, password);
    ViewUnderTest test;
    QVERIFY(SignInTest::showPage(test.view.get()));
    test.email()->clear();
    // Each click must give the clicked field the focus before its text is typed.
    for (qsizetype i = 0; i < clicks.size(); ++i) {
        auto *field = test.part<QLineEdit>(clicks.at(i));
        QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
        QCOMPARE(test.view->focusWidget(), field);
        QTest::keyClicks(test.view->focusWidget(), typed.at(i));
    }
    QCOMPARE(test.email()->text(), email);
    QCOMPARE(test.password()->text(), password);
    // Only with an e-mail typed can the form be valid and submit enabled.
    if (!email.isEmpty()) {
        QCOMPARE(test.shownError(), QString());
        QVERIFY(test.submit()->isEnabled());
    }
}

void TestLoginView::busyStateSwallowsInputOnlyInsideTheView()
{
    // Its own fake and window, so that a sibling button outside the view can show that the input
    // block stops at the view's edge.
    SignInTest::FakeLoginBackend fake;
    fake.install();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *view = new LoginView(&window);
    auto *sibling = new QPushButton(u"Outside"_s, &window);
    layout->addWidget(view);
    layout->addWidget(sibling);
    QVERIFY(SignInTest::showPage(&window));
    // The reset page has an enabled resend button to click while busy.
    view->enterPhase(Core::LoginFlow::resetPasswordStep(u"me@x.io"_s, false));
    auto *resend = child<QPushButton>(view, u"Reset_ResendButton"_s);
    QVERIFY(resend->isEnabled());

    view->setBusy(true);
    // Busy also relabels the submit button.
    QCOMPARE(child<QPushButton>(view, u"Login_SubmitButton"_s)->text(), u"Signing in…"_s);
    QSignalSpy resendClicks(resend, &QPushButton::clicked);
    QSignalSpy siblingClicks(sibling, &QPushButton::clicked);
    QTest::mouseClick(resend, Qt::LeftButton);
    QTest::mouseClick(sibling, Qt::LeftButton);
    // The click inside the busy view is swallowed and the one outside still goes through; no
    // recovery request reaches the backend.
    QCOMPARE(resendClicks.size(), 0);
    QCOMPARE(siblingClicks.size(), 1);
    QCOMPARE(fake.recovery.count(), 0);
    // The view is deleted before finish restores the real backend.
    delete view;
    fake.finish();
}

void TestLoginView::busyTwiceInstallsOneFilter()
{
    ViewUnderTest test;
    QVERIFY(SignInTest::showPage(test.view.get()));
    test.view->enterPhase(Core::LoginFlow::resetPasswordStep(u"me@x.io"_s, false));
    auto *resend = child<QPushButton>(test.view.get(), u"Reset_ResendButton"_s);
    // Two setBusy(true) calls then one setBusy(false) must leave input working, which only holds
    // if a second call does not stack another filter.
    test.view->setBusy(true);
    test.view->setBusy(true);
    test.view->setBusy(false);
    QCOMPARE(test.submit()->text(), u"Login"_s);
    QSignalSpy clicks(resend, &QPushButton::clicked);
    QTest::mouseClick(resend, Qt::LeftButton);
    QCOMPARE(clicks.size(), 1);
}

void TestLoginView::reenteringAPhaseStartsANewVisit()
{
    ViewUnderTest test;
    QSignalSpy phases(test.view.get(), &LoginView::phaseChanged);
    // visitCounter rises by one on each enterPhase, even for the phase already shown, and
    // phaseChanged fires each time.
    const int before = test.view->visitCounter();
    test.view->enterPhase(stepOf(LoginPhase::Forgot));
    test.view->enterPhase(stepOf(LoginPhase::Forgot));
    QCOMPARE(test.view->visitCounter(), before + 2);
    QCOMPARE(phases.size(), 2);
    QCOMPARE(phases.last().first().value<LoginPhase>(), LoginPhase::Forgot);
}

void TestLoginView::startsCodePageWithPlainEmailWhenNoneToDisplay()
{
    ViewUnderTest test;
    // The step carries only a plain e-mail and nothing to display instead, so the page's text uses
    // the plain e-mail.
    test.view->enterPhase(stepOf(LoginPhase::Otp, u"plain@x.io"_s));
    const auto *page = child<UI::OTPVerificationView>(test.view.get(), u"Otp_Root"_s);
    QCOMPARE(test.current(), page);
    const QList<QLabel *> labels = page->findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
        return label->text().contains(u"your email plain@x.io."_s);
    }));
}

void TestLoginView::goesBackWithTheSubmittedEmail()
{
    ViewUnderTest test;
    // Held so the login call stays pending while the e-mail field is edited afterwards.
    test.fake.login.hold();
    test.fake.loginAnswer
            = [] { return Models::SingleLoginResult(Models::SingleLoginOtpRequired{}); };
    QVERIFY(SignInTest::showPage(test.view.get()));
    test.email()->setText(u"submitted@x.io"_s);
    test.password()->setText(u"secret"_s);
    QTest::mouseClick(test.submit(), Qt::LeftButton);
    // Editing the field after submitting must not change the e-mail carried to the forgot page.
    test.email()->setText(u"typed.later@x.io"_s);
    test.view->goToPhase(LoginPhase::Forgot);
    QCOMPARE(child<QLineEdit>(test.view.get(), u"Forgot_EmailField"_s)->text(),
             u"submitted@x.io"_s);
}

void TestLoginView::resetClearsPagesAndFocusesPassword()
{
    ViewUnderTest test;
    QVERIFY(SignInTest::showPage(test.view.get()));
    test.password()->setText(u"secret"_s);
    // Company selection with one company, so that a row button exists for reset to clear.
    test.view->enterPhase([] {
        Core::LoginFlow::Step step = stepOf(LoginPhase::CompanySelection);
        step.companies = { { u"Acme"_s, u"https://acme.example.com"_s } };
        return step;
    }());
    test.view->setBusy(true);
    test.view->reset();
    // Flushes the deferred deletes so the removed company rows no longer count as children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QCOMPARE(test.view->phase(), LoginPhase::Login);
    QCOMPARE(test.current(), child<QWidget>(test.view.get(), u"Login_FormRoot"_s));
    // reset also ends busy, empties and focuses the password, hides the error and empties the
    // company list, while the e-mail returns to the stored last one.
    QVERIFY(!test.view->isBusy());
    QCOMPARE(test.password()->text(), QString());
    QCOMPARE(test.view->focusWidget(), test.password());
    QVERIFY(test.error()->isHidden());
    QVERIFY(child<QWidget>(test.view.get(), u"CompanySelection_List"_s)
                    ->findChildren<QPushButton *>()
                    .isEmpty());
    QCOMPARE(test.email()->text(), lastEmail);
}

void TestLoginView::showsUnexpectedFailureWhereThePhaseShowsErrors_data()
{
    QTest::addColumn<LoginPhase>("phase");
    QTest::addColumn<QString>("label");
    QTest::newRow("form") << LoginPhase::Login << u"Login_ErrorLabel"_s;
    QTest::newRow("forgot") << LoginPhase::Forgot << u"Forgot_StatusLabel"_s;
    QTest::newRow("reset") << LoginPhase::ResetPassword << u"Reset_ErrorLabel"_s;
    QTest::newRow("e-mail code") << LoginPhase::Otp << u"OTP_ErrorLabel"_s;
    QTest::newRow("two-factor") << LoginPhase::TwoFactor << u"TwoFactor_ErrorLabel"_s;
    QTest::newRow("company") << LoginPhase::CompanySelection << u"CompanySelection_ErrorLabel"_s;
}

void TestLoginView::showsUnexpectedFailureWhereThePhaseShowsErrors()
{
    QFETCH(LoginPhase, phase);
    QFETCH(QString, label);
    ViewUnderTest test;
    // Every page built, so that each one's busy state is seen to end.
    for (const LoginPhase each : { LoginPhase::Forgot, LoginPhase::ResetPassword, LoginPhase::Otp,
                                   LoginPhase::TwoFactor, LoginPhase::CompanySelection })
        test.view->page(each);
    test.view->enterPhase(stepOf(phase));
    test.view->setBusy(true);
    // The forgot page is made busy on its own too, so that its Send button is seen to return to
    // its normal label.
    child<UI::ForgotPasswordView>(test.view.get(), u"Forgot_Root"_s)->setBusy(true);
    // Each phase must show the message in its own label, named in the data rows.
    test.view->showUnexpectedFailure();

    const QLabel *shown = child<QLabel>(test.view.get(), label);
    QVERIFY(!shown->isHidden());
    QCOMPARE(shown->text(), unexpected);
    // The pages leave their busy state; the view's own flag is the caller's.
    QCOMPARE(child<QPushButton>(test.view.get(), u"OTP_SubmitButton"_s)->text(), u"Verify Code"_s);
    QCOMPARE(child<QPushButton>(test.view.get(), u"TwoFactor_VerifyButton"_s)->text(),
             u"Verify Code"_s);
    QCOMPARE(child<QPushButton>(test.view.get(), u"Forgot_SendButton"_s)->text(), u"Send Code"_s);
    QVERIFY(test.view->isBusy());
}

void TestLoginView::paintsTitleAndCardInPaletteColours()
{
    ViewUnderTest test;
    // Sized like the popover so the title and card lie where they do on screen.
    test.view->resize(460, 640);
    QVERIFY(SignInTest::showPage(test.view.get()));
    const QList<QLabel *> labels = test.view->findChildren<QLabel *>();
    const auto title = std::find_if(labels.cbegin(), labels.cend(), [](const QLabel *label) {
        return label->text() == u"Clockwarden"_s;
    });
    QVERIFY(title != labels.cend());
    QImage shot = SignInTest::shotOf(test.view.get());
    const QRect titleRect((*title)->mapTo(test.view.get(), QPoint(0, 0)), (*title)->size());
    // The pink palette paints the title in its pink, matched within the tolerance of 4 that
    // hasPixelNear takes.
    QVERIFY(SignInTest::hasPixelNear(shot.copy(titleRect), QColor(0xF3, 0x20, 0x62), 4));

    // Switching palettes without rebuilding the view: a pixel at (6, 6) inside the title's parent
    // must take black's card colour.
    SignInTest::usePalette(u"black"_s);
    shot = SignInTest::shotOf(test.view.get());
    const QWidget *content = (*title)->parentWidget();
    QCOMPARE(shot.pixelColor(content->mapTo(test.view.get(), QPoint(6, 6))),
             QColor(0x20, 0x20, 0x24));
    // The title's inline colour follows the switch: black's brand grey, no pink left.
    QVERIFY(SignInTest::hasPixelNear(shot.copy(titleRect), QColor(0xA6, 0xA6, 0xB2), 4));
    // A wider tolerance of 30 checks that nothing close to the pink remains in the title.
    QVERIFY(!SignInTest::hasPixelNear(shot.copy(titleRect), QColor(0xF3, 0x20, 0x62), 30));
    // Restores pink for the tests that follow.
    SignInTest::usePalette(u"pink"_s);
}

void TestLoginView::administratorCardShowsWhole_data()
{
    QTest::addColumn<int>("height");
    // 640 is the popover's preferred height; 460 is the smallest height it is tested at.
    QTest::newRow("popover's own height") << 640;
    QTest::newRow("smallest popover") << 460;
}

void TestLoginView::administratorCardShowsWhole()
{
    QFETCH(int, height);
    ViewUnderTest test;
    test.view->resize(460, height);
    QVERIFY(QTest::qWaitForWindowExposed(test.view.get()));
    auto *card = test.part<QLabel>(u"loginNoAccountInfo"_s);
    QPushButton *contact = nullptr;
    // The contact button has no object name, so it is found by its text.
    for (QPushButton *button : test.view->findChildren<QPushButton *>()) {
        if (button->text() == u"Contact your administrator"_s)
            contact = button;
    }
    QVERIFY(contact != nullptr);
    // The card starts hidden and shows only when the contact button is clicked.
    QVERIFY(card->isHidden());

    QTest::mouseClick(contact, Qt::LeftButton);
    QVERIFY(card->isVisible());
    // Scrolled into view, not cut off at the window's bottom edge.
    QScrollArea *scroll = nullptr;
    // Walks up the parents to the nearest QScrollArea that holds the card.
    for (QWidget *above = card->parentWidget(); above && !scroll; above = above->parentWidget())
        scroll = qobject_cast<QScrollArea *>(above);
    QVERIFY(scroll != nullptr);
    QWidget *viewport = scroll->viewport();
    const auto shownWhole = [&] {
        return viewport->rect().contains(QRect(card->mapTo(viewport, QPoint()), card->size()));
    };
    // QTRY because scrolling to the card may finish after the click returns.
    QTRY_VERIFY(shownWhole());
    // The card's visible region must be its whole rect, with no part clipped by the viewport or
    // covered.
    QVERIFY(card->visibleRegion().boundingRect() == card->rect());
}

CLOCKWARDEN_TEST_MAIN(TestLoginView)
#include "tst_loginview.moc"
