/*
 * Builds the card where a six-digit code sent by e-mail is entered, verified and resent. Each
 * digit edit hides the error and re-enables Verify only when six digits are present and the view
 * is not busy. Verify marks the view busy and passes the code to onVerify, so the owner must later
 * call setBusy(false) and can report through showError or showErrorAndClear. start() prepares each
 * visit with the e-mail, empty digits and a running resend countdown, while reset() clears the
 * view and stops the countdown.
 */
#include "ui/signin/OTPVerificationView.h"

#include "ui/signin/AuthCard.h"
#include "ui/signin/CodeDigitRow.h"
#include "ui/signin/ResendCountdown.h"
#include "ui/signin/SignInStyle.h"
#include "ui/theme/Theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace UI {

namespace {

// Length of the resend countdown, restarted by each start() and each resend.
constexpr int resendSeconds = 60;

} // namespace

OTPVerificationView::OTPVerificationView(QWidget *parent)
    : QWidget(parent)
{
    const AuthCard card = buildAuthCard(this, u"forgot"_s);
    // The layout's parent widget, used as the parent of every control added below.
    QWidget *body = card.body->parentWidget();
    followPalette(card.title,
                  [title = card.title] { setTwoToneTitle(title, u"Verify with "_s, u"OTP"_s); });

    m_subtitleLabel = makeSubtitleLabel(body);
    card.body->addWidget(m_subtitleLabel);

    m_codeRow = new CodeDigitRow(body);
    m_codeRow->setObjectNamePrefix(u"OTP_Input"_s);
    m_codeRow->onChanged = [this](const QString &) { onDigitsChanged(); };
    card.body->addWidget(m_codeRow);

    m_errorLabel = makeErrorLabel(u"OTP_ErrorLabel"_s, body);
    card.body->addWidget(m_errorLabel);

    m_submitButton = makePrimaryButton(u"Verify Code"_s, u"OTP_SubmitButton"_s, body);
    m_submitButton->setEnabled(false);
    card.body->addWidget(m_submitButton);

    auto *hints = new QVBoxLayout;
    hints->setSpacing(3);
    for (const QString &text : { u"Didn't receive the verification code by email?"_s,
                                 u"Please check your spam folder, or"_s }) {
        auto *label = new QLabel(text, body);
        label->setProperty("muted", true);
        label->setStyleSheet(u"font-size: 11px;"_s);
        hints->addWidget(label);
    }
    m_resendButton = makeFlatButton(QString(), u"OTP_ResendButton"_s, body);
    m_resendButton->setStyleSheet(u"QPushButton { padding-left: 0px; padding-right: 0px; }"_s);
    hints->addWidget(m_resendButton, 0, Qt::AlignLeft);
    card.body->addLayout(hints);
    m_countdown
            = std::make_unique<ResendCountdown>(m_resendButton, u"Resend code"_s, [](int seconds) {
                  return u"Resend code to the registered contact (%1s)"_s.arg(seconds);
              });
    // Sets the button's initial text before any countdown has been started.
    m_countdown->refresh();

    m_backButton = addBackToLoginButton(card.body, body);
    m_backButton->setObjectName(u"OTP_BackButton"_s);
    card.body->addStretch();

    connect(m_submitButton, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_resendButton, &QPushButton::clicked, this, [this] { resend(); });
    connect(m_backButton, &QPushButton::clicked, this, [this] { onBackClicked(); });
}

OTPVerificationView::~OTPVerificationView() = default;

void OTPVerificationView::start(const QString &email)
{
    m_subtitleLabel->setText(u"We've sent a verification code to your email %1. This "
                             u"verification keeps your account secure."_s.arg(email));
    m_codeRow->clear();
    m_codeRow->focusFirst();
    m_errorLabel->hide();
    // Each visit begins with the resend button waiting out a full countdown.
    m_countdown->start(resendSeconds);
    setBusy(false);
}

void OTPVerificationView::setBusy(bool busy)
{
    m_busy = busy;
    m_submitButton->setText(busy ? u"..."_s : u"Verify Code"_s);
    // The digits are locked while a request runs, so the code that was sent cannot change under
    // it.
    m_codeRow->setBoxesEnabled(!busy);
    updateSubmitEnabled();
}

void OTPVerificationView::showError(const QString &text)
{
    setWrappingText(m_errorLabel, text);
    m_errorLabel->setVisible(!text.isEmpty());
}

void OTPVerificationView::showErrorAndClear(const QString &text)
{
    showError(text);
    m_codeRow->clear();
    updateSubmitEnabled();
    m_codeRow->focusFirst();
}

void OTPVerificationView::reset()
{
    m_codeRow->clear();
    m_errorLabel->hide();
    m_countdown->stop();
    setBusy(false);
}

void OTPVerificationView::updateSubmitEnabled()
{
    // Six is the code length required here; a shorter code keeps the button disabled.
    m_submitButton->setEnabled(!m_busy && m_codeRow->code().size() == 6);
}

void OTPVerificationView::submit()
{
    const QString code = m_codeRow->code();
    // Guards against both an incomplete code and a call while busy, so one code is not sent twice
    // while a request is in flight.
    if (code.size() != 6 || m_busy)
        return;
    setBusy(true);
    if (onVerify)
        onVerify(code);
}

void OTPVerificationView::resend()
{
    if (onResend)
        onResend();
    // The countdown restarts even when no onResend handler is set.
    m_countdown->start(resendSeconds);
}

void OTPVerificationView::onBackClicked()
{
    if (onBack)
        onBack();
}

void OTPVerificationView::onDigitsChanged()
{
    // The error spoke of the code that was there before this edit.
    m_errorLabel->hide();
    updateSubmitEnabled();
}

} // namespace UI
