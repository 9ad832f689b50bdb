/*
 * Builds the two-step verification page on a sign-in card and runs it on two flags, recovery mode
 * and busy. An edit in the digit row or the recovery field hides the error and recomputes whether
 * Verify is enabled, from the normalised code of the input the mode shows. A complete digit row,
 * Return in the field and the Verify button all go through submit. Submit sets busy and hands the
 * code to onVerify. setBusy(false) returns the page to idle, showErrorAndClear empties and
 * refocuses the inputs, and start resets the page for a new email.
 */
#include "ui/signin/TwoFactorVerificationView.h"

#include "services/server/AuthInput.h"
#include "ui/signin/AuthCard.h"
#include "ui/signin/CodeDigitRow.h"
#include "ui/signin/SignInStyle.h"
#include "ui/theme/Theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace UI {

TwoFactorVerificationView::TwoFactorVerificationView(QWidget *parent)
    : QWidget(parent)
{
    // Every child built below is parented to the body's parent widget. The two-tone title is set
    // again on each palette change.
    const AuthCard card = buildAuthCard(this, u"forgot"_s);
    QWidget *body = card.body->parentWidget();
    followPalette(card.title, [title = card.title] {
        setTwoToneTitle(title, u"Two-step "_s, u"verification"_s);
    });

    m_subtitleLabel = makeSubtitleLabel(body);
    card.body->addWidget(m_subtitleLabel);

    m_codeRow = new CodeDigitRow(body);
    m_codeRow->setObjectNamePrefix(u"TwoFactor_Input"_s);
    // Both callbacks ignore the code they are given: onInputEdited and onDigitsCompleted read the
    // row again themselves.
    m_codeRow->onChanged = [this](const QString &) { onInputEdited(); };
    m_codeRow->onCompleted = [this](const QString &) { onDigitsCompleted(); };
    card.body->addWidget(m_codeRow);

    m_recoveryField = new QLineEdit(body);
    m_recoveryField->setObjectName(u"TwoFactor_RecoveryField"_s);
    m_recoveryField->setPlaceholderText(u"16-character recovery code"_s);
    m_recoveryField->setAccessibleName(u"Recovery code"_s);
    // The field takes up to 24 characters, though the placeholder names 16. The enable check and
    // the code sent both use the normalised text, not the raw one.
    m_recoveryField->setMaxLength(24);
    m_recoveryField->setFixedHeight(34);
    followPalette(m_recoveryField, [this] {
        m_recoveryField->setStyleSheet(signInFieldStyleSheet(u"font-family: monospace;"_s));
    });
    card.body->addWidget(m_recoveryField);

    m_errorLabel = makeErrorLabel(u"TwoFactor_ErrorLabel"_s, body);
    card.body->addWidget(m_errorLabel);

    m_verifyButton = makePrimaryButton(u"Verify Code"_s, u"TwoFactor_VerifyButton"_s, body);
    // It stays disabled until updateVerifyEnabled finds a plausible code. The updateMode call at
    // the end of the constructor sets its state from the empty inputs.
    m_verifyButton->setEnabled(false);
    card.body->addWidget(m_verifyButton);

    // The text is left empty here; updateMode fills it in for the current mode.
    m_switchModeButton = makeFlatButton(QString(), u"TwoFactor_SwitchModeButton"_s, body);
    card.body->addWidget(m_switchModeButton, 0, Qt::AlignHCenter);

    auto *info = new QWidget(body);
    info->setAttribute(Qt::WA_StyledBackground, true);
    info->setProperty("infocard", true);
    auto *infoLayout = new QVBoxLayout(info);
    infoLayout->setContentsMargins(12, 12, 12, 12);
    infoLayout->setSpacing(2);
    auto *infoTitle = new QLabel(u"Lost your authenticator app?"_s, info);
    auto *infoText = new QLabel(u"Use one of the 16-character recovery codes you saved when you "
                                u"turned on two-step verification. Each one works once."_s,
                                info);
    infoText->setWordWrap(true);
    followPalette(info, [infoTitle, infoText] {
        infoTitle->setStyleSheet(u"color: %1; font-weight: 600;"_s.arg(Theme::textColor));
        infoText->setStyleSheet(colourStyleSheet(Theme::text2Color));
    });
    infoLayout->addWidget(infoTitle);
    infoLayout->addWidget(infoText);
    card.body->addWidget(info);

    m_backButton = addBackToLoginButton(card.body, body);
    m_backButton->setObjectName(u"TwoFactor_BackButton"_s);
    card.body->addStretch();

    connect(m_recoveryField, &QLineEdit::textChanged, this, [this] { onInputEdited(); });
    connect(m_recoveryField, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(m_verifyButton, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_switchModeButton, &QPushButton::clicked, this, [this] { toggleMode(); });
    connect(m_backButton, &QPushButton::clicked, this, [this] { onBackClicked(); });

    // Sets visibility, labels and the Verify state for authenticator mode. m_email is still empty,
    // so the subtitle names no address until start is called.
    updateMode();
}

void TwoFactorVerificationView::start(const QString &email)
{
    m_email = email;
    m_recoveryMode = false;
    clearInputs();
    m_errorLabel->hide();
    // setBusy(false) re-enables the inputs and the mode button before updateMode runs and
    // focusInput gives focus to one of them.
    setBusy(false);
    updateMode();
    focusInput();
}

void TwoFactorVerificationView::setBusy(bool busy)
{
    m_busy = busy;
    m_verifyButton->setText(busy ? u"Verifying..."_s : u"Verify Code"_s);
    m_codeRow->setBoxesEnabled(!busy);
    m_recoveryField->setEnabled(!busy);
    m_switchModeButton->setEnabled(!busy);
    updateVerifyEnabled();
}

void TwoFactorVerificationView::showError(const QString &text)
{
    // Long unbroken runs get zero-width spaces so the message wraps. An empty text hides the
    // label, so showError(QString()) clears the error.
    setWrappingText(m_errorLabel, text);
    m_errorLabel->setVisible(!text.isEmpty());
}

void TwoFactorVerificationView::showErrorAndClear(const QString &text)
{
    showError(text);
    clearInputs();
    focusInput();
}

QString TwoFactorVerificationView::normalizedCode() const
{
    // Only the input of the current mode counts. The other one is emptied whenever the mode
    // toggles.
    return Core::AuthInput::normalizeTwoFactorCode(m_recoveryMode ? m_recoveryField->text()
                                                                  : m_codeRow->code());
}

void TwoFactorVerificationView::updateVerifyEnabled()
{
    m_verifyButton->setEnabled(!m_busy
                               && Core::AuthInput::isPlausibleTwoFactorCode(normalizedCode()));
}

void TwoFactorVerificationView::submit()
{
    const QString code = normalizedCode();
    // This check stops a second submit, from Return or a completed row, while a verification is
    // running. setBusy(true) disables the inputs before onVerify runs.
    if (m_busy || !Core::AuthInput::isPlausibleTwoFactorCode(code))
        return;
    setBusy(true);
    if (onVerify)
        onVerify(code);
}

void TwoFactorVerificationView::clearInputs()
{
    m_codeRow->clear();
    {
        // Blocked so that clearing the field does not fire textChanged into onInputEdited, which
        // would hide an error that showErrorAndClear has just shown.
        const QSignalBlocker blocker(m_recoveryField);
        m_recoveryField->clear();
    }
    // Needed because the blocked signal no longer recomputes the Verify state.
    updateVerifyEnabled();
}

void TwoFactorVerificationView::focusInput()
{
    if (m_recoveryMode)
        m_recoveryField->setFocus(Qt::OtherFocusReason);
    else
        m_codeRow->focusFirst();
}

void TwoFactorVerificationView::updateMode()
{
    m_codeRow->setVisible(!m_recoveryMode);
    m_recoveryField->setVisible(m_recoveryMode);
    m_switchModeButton->setText(m_recoveryMode ? u"Use authenticator code"_s
                                               : u"Use recovery code"_s);
    m_subtitleLabel->setText(
            (m_recoveryMode ? u"Enter one of the recovery codes for %1."_s
                            : u"Enter the 6-digit code from your authenticator app for %1."_s)
                    .arg(m_email));
    updateVerifyEnabled();
}

void TwoFactorVerificationView::toggleMode()
{
    m_recoveryMode = !m_recoveryMode;
    // The error was about the code of the other kind, which is gone now.
    m_errorLabel->hide();
    clearInputs();
    updateMode();
    focusInput();
}

void TwoFactorVerificationView::onInputEdited()
{
    // What the error spoke of has changed: it no longer applies to what is typed.
    m_errorLabel->hide();
    updateVerifyEnabled();
}

void TwoFactorVerificationView::onBackClicked()
{
    if (onBack)
        onBack();
}

void TwoFactorVerificationView::onDigitsCompleted()
{
    // Auto-submit happens only in authenticator mode, and only once the digits pass the
    // completeness check.
    if (m_recoveryMode)
        return;
    if (Core::AuthInput::isCompleteTwoFactorDigitRow(m_codeRow->digits()))
        submit();
}

} // namespace UI
