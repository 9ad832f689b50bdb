/*
 * Drives the two-factor verification view the way a user would, through its named child widgets:
 * six digit boxes, a recovery-code field, a verify button and a mode switch. Every test shows the
 * page and calls start before touching any input. It then pastes, types or clicks and checks the
 * codes that reached onVerify, which the fixture records in order. Together the tests cover a
 * single submission while busy, recovery-code normalisation, Return acting only when verify is
 * enabled, toggling modes, resubmitting a code after an error, and hiding the error once its input
 * changes.
 */
#include "TestEnvironment.h"

#include "SignInPageFixture.h"
#include "ui/signin/TwoFactorVerificationView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using SignInTest::child;
using UI::TwoFactorVerificationView;

namespace {

// Owns a view and keeps every code the view hands to onVerify; the accessors find widgets by
// object name through SignInTest::child.
struct TwoFactorPage
{
    TwoFactorVerificationView page;
    // Holds one entry per onVerify call, so a repeated submission shows up as a second entry
    // rather than being folded away.
    QStringList verified;

    TwoFactorPage()
    {
        page.onVerify = [this](const QString &code) { verified.append(code); };
    }
    // Boxes are named TwoFactor_Input_ followed by their index; the tests use indexes 0 and 5.
    QLineEdit *box(int i) const { return child<QLineEdit>(&page, u"TwoFactor_Input_%1"_s.arg(i)); }
    QLineEdit *recovery() const { return child<QLineEdit>(&page, u"TwoFactor_RecoveryField"_s); }
    QPushButton *verify() const { return child<QPushButton>(&page, u"TwoFactor_VerifyButton"_s); }
    QPushButton *switchMode() const
    {
        return child<QPushButton>(&page, u"TwoFactor_SwitchModeButton"_s);
    }
};

} // namespace

class TestTwoFactorVerificationView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void submitsPastedDigitsOnce();
    void normalisesRecoveryCodes_data();
    void normalisesRecoveryCodes();
    void returnSubmitsOnlyWhenEnabled();
    void togglingClearsBothInputs();
    void sameDigitsSubmitAgainAfterClearedError();
    void errorGoesWhenItsInputChanges_data();
    void errorGoesWhenItsInputChanges();
};

void TestTwoFactorVerificationView::initTestCase()
{
    SignInTest::usePalette(u"pink"_s);
}

void TestTwoFactorVerificationView::submitsPastedDigitsOnce()
{
    TwoFactorPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s);
    // Pasting all six digits into the first box is enough: onVerify is called without any click.
    test.box(0)->insert(u"123456"_s);
    QCOMPARE(test.verified, QStringList{ u"123456"_s });
    QCOMPARE(test.verify()->text(), u"Verifying..."_s);
    QVERIFY(!test.verify()->isEnabled());
    QVERIFY(!test.box(0)->isEnabled());
    QVERIFY(!test.switchMode()->isEnabled());

    // The verify button is disabled while busy, so this click must leave the count at one.
    QTest::mouseClick(test.verify(), Qt::LeftButton);
    QCOMPARE(test.verified.size(), 1);
}

void TestTwoFactorVerificationView::normalisesRecoveryCodes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    // Dashes and spaces are dropped and hex letters lower-cased, so "ABCD-EF01 2345-6789" goes out
    // as the sixteen characters "abcdef0123456789".
    QTest::newRow("hex groups with separators, lower-cased")
            << u"ABCD-EF01 2345-6789"_s << u"abcdef0123456789"_s;
    QTest::newRow("mixed groups") << u"abcd-ef01 2345-6789"_s << u"abcdef0123456789"_s;
    // Letters past F are not hex, so nothing is normalised, not even the case.
    QTest::newRow("not hex, as typed") << u"ABCDEFGHIJKLMNOP"_s << u"ABCDEFGHIJKLMNOP"_s;
    // Six digits typed into the recovery field are sent unchanged, and the check below requires
    // verify to be enabled for them too.
    QTest::newRow("six digits in the field") << u"123456"_s << u"123456"_s;
}

void TestTwoFactorVerificationView::normalisesRecoveryCodes()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    TwoFactorPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s);
    QTest::mouseClick(test.switchMode(), Qt::LeftButton);
    QTest::keyClicks(test.recovery(), typed);
    QVERIFY(test.verify()->isEnabled());
    QTest::mouseClick(test.verify(), Qt::LeftButton);
    QCOMPARE(test.verified, QStringList{ sent });
}

void TestTwoFactorVerificationView::returnSubmitsOnlyWhenEnabled()
{
    TwoFactorPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s);
    QTest::mouseClick(test.switchMode(), Qt::LeftButton);
    // Fifteen hex characters keep verify disabled, and Return in the field must then submit
    // nothing.
    QTest::keyClicks(test.recovery(), u"abcdef012345678"_s); // fifteen characters
    QVERIFY(!test.verify()->isEnabled());
    QTest::keyClick(test.recovery(), Qt::Key_Return);
    QVERIFY(test.verified.isEmpty());

    // The sixteenth character enables verify, so the same Return now submits the whole code.
    QTest::keyClick(test.recovery(), '9');
    QTest::keyClick(test.recovery(), Qt::Key_Return);
    QCOMPARE(test.verified, QStringList{ u"abcdef0123456789"_s });
}

void TestTwoFactorVerificationView::togglingClearsBothInputs()
{
    TwoFactorPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s);
    test.box(0)->insert(u"12"_s);
    QCOMPARE(test.switchMode()->text(), u"Use recovery code"_s);
    QTest::mouseClick(test.switchMode(), Qt::LeftButton);
    QCOMPARE(test.box(0)->text(), QString());
    QVERIFY(test.recovery()->isVisible());
    QVERIFY(!test.box(0)->isVisible());
    QCOMPARE(test.page.focusWidget(), test.recovery());
    QCOMPARE(test.switchMode()->text(), u"Use authenticator code"_s);

    QTest::keyClicks(test.recovery(), u"abcdef0123456789"_s);
    QVERIFY(test.verify()->isEnabled());
    // Switching back empties the recovery field, so verify turns disabled again with all boxes
    // empty, and focus returns to the first box.
    QTest::mouseClick(test.switchMode(), Qt::LeftButton);
    QCOMPARE(test.recovery()->text(), QString());
    QVERIFY(!test.verify()->isEnabled());
    QCOMPARE(test.page.focusWidget(), test.box(0));
    QVERIFY(test.verified.isEmpty());
}

void TestTwoFactorVerificationView::sameDigitsSubmitAgainAfterClearedError()
{
    TwoFactorPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s);
    test.box(0)->insert(u"123456"_s);
    // setBusy(false) ends the busy state left by the first submission before the error clears
    // every box, down to the sixth.
    test.page.setBusy(false);
    test.page.showErrorAndClear(u"That code didn't work."_s);
    QCOMPARE(test.box(5)->text(), QString());
    QCOMPARE(test.page.focusWidget(), test.box(0));

    // Each key goes to whatever has focus, so the six digits only make a full code if focus moves
    // on after each one; the sixth submits the same code a second time.
    QTest::keyClicks(test.page.focusWidget(), u"1"_s);
    for (const char digit : { '2', '3', '4', '5', '6' })
        QTest::keyClick(test.page.focusWidget(), digit);
    QCOMPARE(test.verified, (QStringList{ u"123456"_s, u"123456"_s }));
}

void TestTwoFactorVerificationView::errorGoesWhenItsInputChanges_data()
{
    QTest::addColumn<bool>("recoveryMode");
    QTest::addColumn<QString>("change"); // "switch" or what is typed
    QTest::newRow("authenticator code, switched to recovery") << false << u"switch"_s;
    QTest::newRow("recovery code, switched to authenticator") << true << u"switch"_s;
    QTest::newRow("authenticator code, a digit typed") << false << u"4"_s;
    QTest::newRow("recovery code, a character typed") << true << u"a"_s;
}

void TestTwoFactorVerificationView::errorGoesWhenItsInputChanges()
{
    QFETCH(bool, recoveryMode);
    QFETCH(QString, change);
    TwoFactorPage test;
    QVERIFY(SignInTest::showPage(&test.page));
    test.page.start(u"me@x.io"_s);
    if (recoveryMode)
        QTest::mouseClick(test.switchMode(), Qt::LeftButton);
    const QString invalid = u"The two-factor code is invalid."_s;
    // The error is shown in whichever mode the row chose, and the change below must then hide it.
    test.page.showErrorAndClear(invalid);
    auto *error = child<QLabel>(&test.page, u"TwoFactor_ErrorLabel"_s);
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), invalid);

    if (change == u"switch"_s)
        QTest::mouseClick(test.switchMode(), Qt::LeftButton);
    else
        QTest::keyClicks(test.page.focusWidget(), change);
    QVERIFY(error->isHidden());
    // A failure shown after the change is shown as usual.
    test.page.showError(invalid);
    QVERIFY(error->isVisible());
}

CLOCKWARDEN_TEST_MAIN(TestTwoFactorVerificationView)
#include "tst_twofactorverificationview.moc"
