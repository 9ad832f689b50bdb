/*
 * One data-driven test builds each sign-in page in a state a user can reach, often with long
 * texts, shows it at 460 x 640 and checks the visible scroll area. The content must fit with a
 * vertical scroll maximum of 0, and every visible label and button must lie wholly inside the
 * viewport. Each PageBuilder row returns a new top-level widget, which fitsTheWindow takes
 * ownership of through a unique_ptr. Helpers set field texts by object name, and fillCode fills
 * the code boxes without starting a check.
 */
#include "TestEnvironment.h"

#include "ui/signin/CompanySelectionView.h"
#include "ui/signin/ForgotPasswordView.h"
#include "ui/signin/LoginView.h"
#include "ui/signin/OTPVerificationView.h"
#include "ui/signin/ResetPasswordView.h"
#include "ui/signin/TwoFactorVerificationView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

using PageBuilder = std::function<QWidget *()>;

const QString email = u"dana.reyes@harborlight.example"_s;
// Failure texts as long as the service's run: two lines on a page.
const QString codeRejected
        = u"That code didn't work. Check your authenticator app and try again."_s;
const QString mailRejected = u"That code didn't work. Check the code we emailed and try again."_s;

void type(QWidget *page, const QString &name, const QString &text)
{
    // setText fills the field without key events; textChanged is still emitted, so the page
    // updates as it would after input.
    page->findChild<QLineEdit *>(name)->setText(text);
}

// The code the service confirmed, in its boxes as typed, without sending a check.
void fillCode(QWidget *page)
{
    // Boxes get the digits 1 to 6. The QSignalBlocker silences each field while it is set, so the
    // page does not start a code check.
    for (int box = 0; box < 6; ++box) {
        auto *field = page->findChild<QLineEdit *>(u"Reset_Input_%1"_s.arg(box));
        const QSignalBlocker quiet(field);
        field->setText(QString::number(box + 1));
    }
}

// The returned page is started with the given justSent flag; the caller takes ownership.
UI::ResetPasswordView *resetPage(bool justSent)
{
    auto *page = new UI::ResetPasswordView;
    page->start(email, justSent);
    return page;
}

} // namespace

// Every sign-in page fits the window's default 460 x 640 in the states a user meets, without a
// scroll bar and with nothing cut.
class TestSignInFit : public QObject
{
    Q_OBJECT

private slots:
    void fitsTheWindow_data();
    void fitsTheWindow();
};

void TestSignInFit::fitsTheWindow_data()
{
    QTest::addColumn<PageBuilder>("build");

    QTest::newRow("sign-in form") << PageBuilder([] { return new UI::LoginView; });
    QTest::newRow("sign-in form, no-account card open") << PageBuilder([] {
        // Clicks the button whose text matches, which opens the no-account card before measuring.
        auto *view = new UI::LoginView;
        for (QPushButton *button : view->findChildren<QPushButton *>()) {
            if (button->text() == u"Contact your administrator"_s)
                button->click();
        }
        return view;
    });
    QTest::newRow("sign-in form, e-mail refused") << PageBuilder([] {
        auto *view = new UI::LoginView;
        type(view, u"Login_EmailField"_s, u"dana.reyes@harborlight"_s);
        return view;
    });
    QTest::newRow("forgotten password, failure") << PageBuilder([] {
        auto *page = new UI::ForgotPasswordView;
        page->setEmail(email);
        page->showStatus(u"We couldn't find an account with that email address. Check it and "
                         u"try again."_s);
        return page;
    });
    QTest::newRow("e-mail code") << PageBuilder([] {
        auto *page = new UI::OTPVerificationView;
        page->start(email);
        return page;
    });
    QTest::newRow("e-mail code, rejected") << PageBuilder([] {
        auto *page = new UI::OTPVerificationView;
        page->start(email);
        page->showErrorAndClear(mailRejected);
        return page;
    });
    QTest::newRow("two-step") << PageBuilder([] {
        auto *page = new UI::TwoFactorVerificationView;
        page->start(email);
        return page;
    });
    QTest::newRow("two-step, rejected") << PageBuilder([] {
        auto *page = new UI::TwoFactorVerificationView;
        page->start(email);
        page->showErrorAndClear(codeRejected);
        return page;
    });
    QTest::newRow("two-step recovery code, rejected") << PageBuilder([] {
        auto *page = new UI::TwoFactorVerificationView;
        page->start(email);
        // Switches to recovery-code mode before the error, so the layout of that mode is measured.
        page->findChild<QPushButton *>(u"TwoFactor_SwitchModeButton"_s)->click();
        page->showErrorAndClear(u"That recovery code didn't work or was already used."_s);
        return page;
    });
    QTest::newRow("reset, code sent") << PageBuilder([] { return resetPage(true); });
    QTest::newRow("reset, code rejected") << PageBuilder([] {
        UI::ResetPasswordView *page = resetPage(false);
        page->showError(u"That code is not valid or has expired. Ask for a new one."_s);
        return page;
    });
    QTest::newRow("reset, new code sent") << PageBuilder([] {
        UI::ResetPasswordView *page = resetPage(true);
        page->showStatus(u"We sent a new code. The previous one no longer works."_s);
        return page;
    });
    // The code is filled silently, then setVerifiedEmail opens the password stage. "Sunrise7"
    // meets the length, capital and digit rules, and the shorter confirmation shows the mismatch
    // label.
    QTest::newRow("reset, new password, not matching yet") << PageBuilder([] {
        UI::ResetPasswordView *page = resetPage(false);
        fillCode(page);
        page->setVerifiedEmail(email);
        type(page, u"Reset_NewPasswordField"_s, u"Sunrise7"_s);
        type(page, u"Reset_ConfirmPasswordField"_s, u"Sunrise"_s);
        return page;
    });
    QTest::newRow("company choice, failure") << PageBuilder([] {
        // Three companies, one with a long name, plus an error, fill the choice page.
        auto *page = new UI::CompanySelectionView;
        page->setCompanies({ { u"Harbor Light Logistics"_s, u"https://a.example"_s },
                             { u"Greenfield Engineering and Environmental Research (North)"_s,
                               u"https://b.example"_s },
                             { u"Oakline Studio"_s, u"https://c.example"_s } },
                           u"Dana"_s);
        page->showError(u"Something went wrong. Please try again."_s);
        return page;
    });
}

void TestSignInFit::fitsTheWindow()
{
    QFETCH(PageBuilder, build);
    // The unique_ptr owns the top-level page, so it is deleted when the row ends.
    std::unique_ptr<QWidget> page(build());
    page->resize(460, 640);
    page->show();
    // Waits until the window is exposed so the layout and scroll ranges are computed before
    // anything is measured.
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));

    QScrollArea *scroll = nullptr;
    // If more than one scroll area is visible, the last one in findChildren order is used.
    for (QScrollArea *candidate : page->findChildren<QScrollArea *>()) {
        if (candidate->isVisible())
            scroll = candidate;
    }
    QVERIFY(scroll);
    // A maximum of 0 means the content needs no vertical scrolling; QTRY allows for layout that
    // settles late.
    QTRY_COMPARE(scroll->verticalScrollBar()->maximum(), 0);
    // Every text and button shown lies whole inside what the page shows.
    const QRect shown = scroll->viewport()->rect();
    QWidget *content = scroll->widget();
    // findChildren searches recursively, so nested labels and buttons are checked as well. On
    // failure, the message gives the class, object name, top and bottom of the part, and the
    // viewport's bottom.
    for (QWidget *part : content->findChildren<QWidget *>()) {
        if (!part->isVisible()
            || !(qobject_cast<QLabel *>(part) || qobject_cast<QAbstractButton *>(part)))
            continue;
        const QRect rect(part->mapTo(scroll->viewport(), QPoint()), part->size());
        QVERIFY2(shown.contains(rect),
                 qPrintable(u"%1 \"%2\" at %3..%4 of %5"_s
                                    .arg(QLatin1String(part->metaObject()->className()))
                                    .arg(part->objectName())
                                    .arg(rect.top())
                                    .arg(rect.bottom())
                                    .arg(shown.bottom())));
    }
}

CLOCKWARDEN_TEST_MAIN(TestSignInFit)
#include "tst_signinfit.moc"
