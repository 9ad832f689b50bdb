/*
 * Builds the gallery's sign-in pages by driving the sign-in views straight into a state: text set
 * in named fields, phases entered, errors shown, and buttons clicked. signInViewGalleryPages works
 * through the whole LoginView, starting each page with the sample address typed and then calling a
 * page's own preparation. signInGalleryPages builds the single step views standalone. An empty
 * palette list in a page means it is shown in every palette. buildCompanyPage and
 * buildSignInFormPage are shared with other page lists.
 */
#include "SignInPages.h"

#include "ui/signin/CompanySelectionView.h"
#include "ui/signin/ForgotPasswordView.h"
#include "ui/signin/LoginFlow.h"
#include "ui/signin/LoginView.h"
#include "ui/signin/OTPVerificationView.h"
#include "ui/signin/ResetPasswordView.h"
#include "ui/signin/TwoFactorVerificationView.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

using namespace Qt::StringLiterals;

namespace {

const QStringList signInPalettes = { u"pink"_s, u"black"_s, u"teal"_s };
const QString sampleEmail = u"dana.reyes@harborlight.example"_s;

// Does nothing when no line edit has that object name. setText emits textChanged, so the view
// reacts as it does to typed text.
void typeInto(QWidget *page, const QString &name, const QString &text)
{
    if (auto *field = page->findChild<QLineEdit *>(name))
        field->setText(text);
}

// The code the service confirmed, left in the boxes as the user typed it; quietly, so that no
// check is sent.
void fillCheckedCode(QWidget *page)
{
    // Puts one character in each of the boxes Reset_Input_0 to Reset_Input_5 and skips a box that
    // is missing. Each blocker mutes only its own field, and only while that box is set.
    const QString code = u"482913"_s;
    for (int box = 0; box < code.size(); ++box) {
        if (auto *field = page->findChild<QLineEdit *>(u"Reset_Input_%1"_s.arg(box))) {
            const QSignalBlocker quiet(field);
            field->setText(code.at(box));
        }
    }
}

// Stores the third company's endpoint as the last one chosen before the view is built and given
// the list; withError adds the error message below it.
QWidget *companyPage(bool withError)
{
    const QList<Models::LoginCompany> companies = {
        { u"Harbor Light Logistics"_s, u"https://harborlight.example.com"_s },
        { u"Greenfield Engineering and Environmental Research Laboratories (North)"_s,
          u"https://greenfield.example.com"_s },
        { u"Oakline Studio"_s, u"https://oakline.example.com"_s },
    };
    Core::LoginFlow::saveLastSelectedCompanyEndpoint(u"https://oakline.example.com"_s);
    auto *page = new UI::CompanySelectionView;
    page->setCompanies(companies, u"Dana"_s);
    if (withError)
        page->showError(u"Something went wrong. Please try again."_s);
    return page;
}

// Only the phase and the sample address are set; every other field of the step keeps its default.
Core::LoginFlow::Step stepOf(Core::LoginPhase phase)
{
    Core::LoginFlow::Step step;
    step.phase = phase;
    step.email = sampleEmail;
    return step;
}

// The sample address is typed before prepare runs, so a page's preparation can overwrite it.
QWidget *signInView(const std::function<void(UI::LoginView *)> &prepare)
{
    auto *view = new UI::LoginView;
    typeInto(view, u"Login_EmailField"_s, sampleEmail);
    prepare(view);
    return view;
}

} // namespace

QWidget *buildCompanyPage()
{
    return companyPage(false);
}

QWidget *buildSignInFormPage()
{
    return signInView([](UI::LoginView *) {});
}

QList<GalleryPage> signInViewGalleryPages()
{
    using Core::LoginPhase;
    using UI::LoginView;
    QList<GalleryPage> pages = {
        { u"signin-form"_s, signInPalettes, [] { return signInView([](LoginView *) {}); } },
        { u"signin-form-error"_s, signInPalettes,
          [] {
              return signInView([](LoginView *view) {
                  // Typed over the sample address that signInView already put in the field.
                  typeInto(view, u"Login_EmailField"_s, u"dana.reyes@harborlight"_s);
              });
          } },
        // Disabled links and buttons in every palette: "Forgot password?" while signing in.
        { u"signin-busy"_s,
          {},
          [] {
              return signInView([](LoginView *view) {
                  typeInto(view, u"Login_PasswordField"_s, u"secret"_s);
                  view->setBusy(true);
              });
          } },
        { u"signin-forgot"_s, signInPalettes,
          [] {
              return signInView(
                      [](LoginView *view) { view->enterPhase(stepOf(LoginPhase::Forgot)); });
          } },
        { u"signin-otp"_s, signInPalettes,
          [] {
              return signInView([](LoginView *view) { view->enterPhase(stepOf(LoginPhase::Otp)); });
          } },
        { u"signin-two-factor"_s, signInPalettes,
          [] {
              return signInView(
                      [](LoginView *view) { view->enterPhase(stepOf(LoginPhase::TwoFactor)); });
          } },
        { u"signin-reset-code"_s, signInPalettes,
          [] {
              return signInView([](LoginView *view) {
                  view->enterPhase(Core::LoginFlow::resetPasswordStep(sampleEmail, true));
              });
          } },
        { u"signin-reset-password"_s, signInPalettes,
          [] {
              return signInView([](LoginView *view) {
                  // The code is filled quietly after the phase is entered and before the verified
                  // address is set, so the view gets no text-change signal from the boxes.
                  view->enterPhase(Core::LoginFlow::resetPasswordStep(sampleEmail, false));
                  fillCheckedCode(view);
                  view->findChild<UI::ResetPasswordView *>()->setVerifiedEmail(sampleEmail);
              });
          } },
        // A wrong code, then the right one: the new-password stage without the old code's error.
        { u"signin-reset-after-wrong-code"_s, signInPalettes,
          [] {
              return signInView([](LoginView *view) {
                  view->enterPhase(Core::LoginFlow::resetPasswordStep(sampleEmail, false));
                  auto *reset = view->findChild<UI::ResetPasswordView *>();
                  // The error comes first; the first box is then typed with signals on, as a
                  // user's first key after the error would be, and the rest of the code is set
                  // quietly.
                  reset->showError(u"That code isn't right. Check your email and try again."_s);
                  typeInto(view, u"Reset_Input_0"_s, u"4"_s);
                  fillCheckedCode(view);
                  reset->setVerifiedEmail(sampleEmail);
              });
          } },
        // A wrong authenticator code, then "Use recovery code": an empty field and no error.
        { u"signin-recovery-after-wrong-code"_s, signInPalettes,
          [] {
              return signInView([](LoginView *view) {
                  view->enterPhase(stepOf(LoginPhase::TwoFactor));
                  // Shows the error and clears the field, then clicks the switch button as the
                  // user would.
                  view->findChild<UI::TwoFactorVerificationView *>()->showErrorAndClear(
                          u"The two-factor code is invalid."_s);
                  view->findChild<QPushButton *>(u"TwoFactor_SwitchModeButton"_s)->click();
              });
          } },
        // Return with an address the service would refuse: the reason, and Login disabled.
        { u"signin-form-refused"_s, signInPalettes,
          [] {
              return signInView([](LoginView *view) {
                  typeInto(view, u"Login_EmailField"_s, u"dana.reyes@harborlight"_s);
                  typeInto(view, u"Login_PasswordField"_s, u"secret"_s);
                  // Emits the field's own returnPressed signal, the same path the Return key
                  // takes, with both fields filled.
                  Q_EMIT view->findChild<QLineEdit *>(u"Login_PasswordField"_s)->returnPressed();
              });
          } },
        { u"signin-company"_s, signInPalettes,
          [] {
              return signInView([](LoginView *view) {
                  // A company step needs the user name and the company list as well as the phase
                  // and address.
                  Core::LoginFlow::Step step = stepOf(LoginPhase::CompanySelection);
                  step.userName = u"Dana"_s;
                  step.companies
                          = { { u"Harbor Light Logistics"_s, u"https://harborlight.example.com"_s },
                              { u"Oakline Studio"_s, u"https://oakline.example.com"_s } };
                  view->enterPhase(step);
              });
          } },
    };
    return pages;
}

QList<GalleryPage> signInGalleryPages()
{
    return {
        { u"page-forgot"_s, signInPalettes,
          [] {
              auto *page = new UI::ForgotPasswordView;
              page->setEmail(sampleEmail);
              page->showStatus(u"We couldn't find that email address."_s);
              return page;
          } },
        // The resend button counting down, disabled, in every palette.
        { u"page-otp"_s,
          {},
          [] {
              auto *page = new UI::OTPVerificationView;
              page->start(sampleEmail);
              typeInto(page, u"OTP_Input_0"_s, u"4"_s);
              typeInto(page, u"OTP_Input_1"_s, u"2"_s);
              return page;
          } },
        { u"page-two-factor"_s, signInPalettes,
          [] {
              auto *page = new UI::TwoFactorVerificationView;
              page->start(sampleEmail);
              page->showError(
                      u"That code didn't work. Check your authenticator app and try again."_s);
              return page;
          } },
        { u"page-two-factor-recovery"_s, signInPalettes,
          [] {
              auto *page = new UI::TwoFactorVerificationView;
              page->start(sampleEmail);
              // The mode switch is clicked before the recovery field is typed into.
              page->findChild<QPushButton *>(u"TwoFactor_SwitchModeButton"_s)->click();
              typeInto(page, u"TwoFactor_RecoveryField"_s, u"abcd-ef01-2345-6789"_s);
              return page;
          } },
        { u"page-reset-code"_s, signInPalettes,
          [] {
              auto *page = new UI::ResetPasswordView;
              page->start(sampleEmail, true);
              return page;
          } },
        { u"page-reset-password"_s, signInPalettes,
          [] {
              auto *page = new UI::ResetPasswordView;
              page->start(sampleEmail, false);
              fillCheckedCode(page);
              page->setVerifiedEmail(sampleEmail);
              // The new password and its confirmation differ by their last character.
              typeInto(page, u"Reset_NewPasswordField"_s, u"Sunrise7"_s);
              typeInto(page, u"Reset_ConfirmPasswordField"_s, u"Sunrise"_s);
              return page;
          } },
        { u"page-company"_s, signInPalettes, [] { return companyPage(false); } },
        { u"page-company-error"_s, signInPalettes, [] { return companyPage(true); } },
    };
}
