/*
 * Tests ResetPasswordView, which first takes a six-digit code and then a new password with its
 * confirmation. ResetPage records each code passed to onCheckCode, each code, password and email
 * passed to onSubmit, and the number of onResend calls. Its verify() helper acts as the service
 * confirming a code, which moves the page to the password stage. Cases cover when a code is
 * checked, when an error disappears, how the password rules are marked, the mismatch label, when
 * Save works, and what Resend returns to.
 */
#include "TestEnvironment.h"

#include "SignInPageFixture.h"
#include "ui/signin/ResetPasswordView.h"
#include "ui/theme/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using SignInTest::child;
using UI::ResetPasswordView;

namespace {

// The defaulted operator== lets QCOMPARE compare whole lists of submissions.
struct Submission
{
    QString code;
    QString password;
    QString email;
    friend bool operator==(const Submission &, const Submission &) = default;
};

struct ResetPage
{
    ResetPasswordView page;
    QStringList checked;
    QList<Submission> submitted;
    int resends = 0;

    ResetPage()
    {
        page.onCheckCode = [this](const QString &code) { checked.append(code); };
        page.onSubmit = [this](const QString &code, const QString &password, const QString &email) {
            submitted.append({ code, password, email });
        };
        page.onResend = [this] { ++resends; };
    }
    QLineEdit *box(int i) const { return child<QLineEdit>(&page, u"Reset_Input_%1"_s.arg(i)); }
    QLineEdit *password() const { return child<QLineEdit>(&page, u"Reset_NewPasswordField"_s); }
    QLineEdit *confirm() const { return child<QLineEdit>(&page, u"Reset_ConfirmPasswordField"_s); }
    QPushButton *save() const { return child<QPushButton>(&page, u"Reset_SaveButton"_s); }
    QLabel *label(const QString &name) const { return child<QLabel>(&page, name); }

    // A confirmed code and the password stage.
    void verify(const QString &code = u"123456"_s)
    {
        // The digits spread over the boxes, a busy-then-idle pair mimics a finished check request,
        // and setVerifiedEmail with a value opens the password stage. That email is the one a
        // later save carries.
        box(0)->insert(code);
        page.setBusy(true);
        page.setBusy(false);
        page.setVerifiedEmail(u"verified@x.io"_s);
    }
};

} // namespace

class TestResetPasswordView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checksEachDistinctCodeOnce();
    void checksSameDigitsAgainAfterCodeError();
    void errorGoesWithItsInputOrStep_data();
    void errorGoesWithItsInputOrStep();
    void marksRulesAsTheyAreMet_data();
    void marksRulesAsTheyAreMet();
    void showsMismatchOnlyForDifferentConfirmation();
    void savesOnlyMetRulesAndExactMatch();
    void resendReturnsToAnEmptyCodeStage();
};

void TestResetPasswordView::initTestCase()
{
    SignInTest::usePalette(u"pink"_s);
}

// A code is checked as soon as its sixth digit arrives, not before.
void TestResetPasswordView::checksEachDistinctCodeOnce()
{
    ResetPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s, true);
    test.box(0)->insert(u"12345"_s);
    QVERIFY(test.checked.isEmpty());
    QTest::keyClick(test.box(5), '6');
    QCOMPARE(test.checked, QStringList{ u"123456"_s });

    // The same digit typed over itself leaves the same code: no second check.
    test.box(5)->setCursorPosition(1);
    QTest::keyClick(test.box(5), '6');
    QCOMPARE(test.checked.size(), 1);
    test.box(5)->setCursorPosition(1);
    QTest::keyClick(test.box(5), '7');
    // Typing '6' over box 5 again leaves 123456, so no second check is made. Typing '7' makes
    // 123457, which is checked once.
    QCOMPARE(test.checked, (QStringList{ u"123456"_s, u"123457"_s }));
}

// After a failed check, signalled by setVerifiedEmail(nullopt) followed by showError, the boxes
// are emptied and focused. The same digits typed again are checked a second time, so the
// once-per-code rule starts over after an error.
void TestResetPasswordView::checksSameDigitsAgainAfterCodeError()
{
    ResetPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s, false);
    test.box(0)->insert(u"123456"_s);
    test.page.setBusy(true);
    // Busy disables the code boxes.
    QVERIFY(!test.box(0)->isEnabled());
    test.page.setBusy(false);
    test.page.setVerifiedEmail(std::nullopt);
    test.page.showError(u"That code isn't right."_s);
    QCOMPARE(test.box(0)->text(), QString());
    QCOMPARE(test.page.focusWidget(), test.box(0));

    test.box(0)->insert(u"123456"_s);
    QCOMPARE(test.checked, (QStringList{ u"123456"_s, u"123456"_s }));
}

// Each row names the stage and which input changes after the error is shown.
void TestResetPasswordView::errorGoesWithItsInputOrStep_data()
{
    QTest::addColumn<bool>("passwordStage");
    QTest::addColumn<QString>("change");
    QTest::newRow("code error, a digit typed") << false << u"digit"_s;
    QTest::newRow("code error, the code confirmed") << false << u"confirmed"_s;
    QTest::newRow("save error, the password edited") << true << u"password"_s;
    QTest::newRow("save error, the confirmation edited") << true << u"confirmation"_s;
}

// An error speaks of the input it was about: it goes when that input changes or its step is
// passed, and does not follow the user through the next stage.
void TestResetPasswordView::errorGoesWithItsInputOrStep()
{
    QFETCH(bool, passwordStage);
    QFETCH(QString, change);
    ResetPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s, false);
    // For the password stage, a code is confirmed and matching passwords are filled in before the
    // error appears.
    if (passwordStage) {
        test.verify();
        test.password()->setText(u"Abcde1"_s);
        test.confirm()->setText(u"Abcde1"_s);
    }
    test.page.showError(u"That code isn't right. Check your email and try again."_s);
    QLabel *error = test.label(u"Reset_ErrorLabel"_s);
    QVERIFY(error->isVisible());

    if (change == u"digit"_s) {
        QTest::keyClick(test.box(0), '1');
    } else if (change == u"confirmed"_s) {
        test.verify(u"654321"_s);
    } else if (change == u"password"_s) {
        QTest::keyClick(test.password(), '2');
    } else {
        QTest::keyClick(test.confirm(), Qt::Key_Backspace);
    }
    QVERIFY(error->isHidden());
    // In the "confirmed" row, the error must also stay hidden while the new password is entered.
    if (change == u"confirmed"_s) {
        // Through the new-password stage it stays away.
        test.password()->setText(u"Abcde1"_s);
        test.confirm()->setText(u"Abcde1"_s);
        QVERIFY(error->isHidden());
    }
}

// Flags are in rule order: at least 6 characters, a capital letter and a digit. "Ébcde1" fails
// only the capital rule, because the rule accepts A-Z as its text says.
void TestResetPasswordView::marksRulesAsTheyAreMet_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QList<bool>>("met");
    QTest::newRow("empty") << u""_s << QList<bool>{ false, false, false };
    QTest::newRow("six small letters") << u"abcdef"_s << QList<bool>{ true, false, false };
    QTest::newRow("accented capital only") << u"Ébcde1"_s << QList<bool>{ true, false, true };
    QTest::newRow("all three") << u"Abcde1"_s << QList<bool>{ true, true, true };
}

void TestResetPasswordView::marksRulesAsTheyAreMet()
{
    QFETCH(QString, password);
    QFETCH(QList<bool>, met);
    ResetPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s, false);
    test.verify();
    // keyClicks types one character at a time, so the marks update as they would on real typing.
    QTest::keyClicks(test.password(), password);

    const QStringList names
            = { u"Reset_RuleMinLength"_s, u"Reset_RuleUppercase"_s, u"Reset_RuleDigit"_s };
    const QStringList texts = { u"At least 6 characters"_s, u"At least one capital letter (A-Z)"_s,
                                u"At least one number (0-9)"_s };
    for (int i = 0; i < 3; ++i) {
        const QLabel *rule = test.label(names[i]);
        // A met rule shows a check mark and an unmet rule shows a circle, each followed by two
        // spaces.
        QCOMPARE(rule->text(), (met[i] ? u"✓  "_s : u"○  "_s) + texts[i]);
        // A met rule in green, as dark as the card needs to read it.
        const QString green = UI::Theme::readableTextColour(UI::Theme::greenColor);
        QVERIFY2(rule->styleSheet().contains(met[i] ? green : UI::Theme::textColor),
                 qPrintable(rule->styleSheet()));
    }
}

// The mismatch label stays hidden while the confirmation is empty, shows for "Abc" and hides again
// once it is cleared.
void TestResetPasswordView::showsMismatchOnlyForDifferentConfirmation()
{
    ResetPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s, false);
    test.verify();
    const QLabel *mismatch = test.label(u"Reset_MismatchLabel"_s);
    QTest::keyClicks(test.password(), u"Abcde1"_s);
    QVERIFY(mismatch->isHidden());
    QTest::keyClicks(test.confirm(), u"Abc"_s);
    QVERIFY(mismatch->isVisible());
    test.confirm()->clear();
    QVERIFY(mismatch->isHidden());
}

void TestResetPasswordView::savesOnlyMetRulesAndExactMatch()
{
    ResetPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s, false);
    test.verify(u"246810"_s);
    // Confirming the code moves focus to the password field and disables the code boxes.
    QCOMPARE(test.page.focusWidget(), test.password());
    QVERIFY(!test.box(0)->isEnabled());

    // Without a capital letter, Save stays disabled and Return in the confirmation submits
    // nothing.
    QTest::keyClicks(test.password(), u"abcde1"_s); // no capital
    QTest::keyClicks(test.confirm(), u"abcde1"_s);
    QVERIFY(!test.save()->isEnabled());
    QTest::keyClick(test.confirm(), Qt::Key_Return);
    QVERIFY(test.submitted.isEmpty());

    test.password()->setText(u"Abcde1"_s);
    // A trailing space makes the two entries differ; only an exact match enables Save.
    test.confirm()->setText(u"Abcde1 "_s); // blanks count
    QVERIFY(!test.save()->isEnabled());
    test.confirm()->setText(u"Abcde1"_s);
    QVERIFY(test.save()->isEnabled());
    QTest::keyClick(test.confirm(), Qt::Key_Return);
    // The submission carries the confirmed code "246810" and the verified email, not the address
    // the page was started with.
    QCOMPARE(test.submitted,
             (QList<Submission>{ { u"246810"_s, u"Abcde1"_s, u"verified@x.io"_s } }));

    // Busy relabels Save as "Saving..." and disables both password fields.
    test.page.setBusy(true);
    QCOMPARE(test.save()->text(), u"Saving..."_s);
    QVERIFY(!test.password()->isEnabled());
    QVERIFY(!test.confirm()->isEnabled());
}

// Started with justSent false, the page offers an immediate resend.
void TestResetPasswordView::resendReturnsToAnEmptyCodeStage()
{
    ResetPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s, false);
    auto *resend = child<QPushButton>(&test.page, u"Reset_ResendButton"_s);
    QCOMPARE(resend->text(), u"Resend code"_s);
    test.verify();
    test.page.showError(u"That password was rejected."_s);
    // Resending from the password stage calls onResend once and returns to an empty, enabled code
    // stage. It hides the old error and the password stage and starts a 60 s count with Resend
    // disabled.
    QTest::mouseClick(resend, Qt::LeftButton);

    QCOMPARE(test.resends, 1);
    QVERIFY(test.label(u"Reset_ErrorLabel"_s)->isHidden());
    QVERIFY(child<QWidget>(&test.page, u"Reset_PasswordStage"_s)->isHidden());
    QCOMPARE(test.box(0)->text(), QString());
    QVERIFY(test.box(0)->isEnabled());
    QCOMPARE(resend->text(), u"Resend code (60s)"_s);
    QVERIFY(!resend->isEnabled());

    test.page.showStatus(u"We sent a new code. The previous one no longer works."_s);
    QVERIFY(test.label(u"Reset_StatusLabel"_s)->isVisible());
    // Status and error are not shown together: an error hides the status.
    test.page.showError(u"Too many requests."_s);
    QVERIFY(test.label(u"Reset_StatusLabel"_s)->isHidden());
}

CLOCKWARDEN_TEST_MAIN(TestResetPasswordView)
#include "tst_resetpasswordview.moc"
