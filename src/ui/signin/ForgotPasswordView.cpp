/*
 * Shows the page that asks for an account e-mail to send a password-reset code to. The address is
 * the trimmed field text, checked with isValidSignInEmail. updateState enables Send Code and
 * "Already have a code?" only when the page is not busy and the address is valid, and it runs
 * after every edit and every setBusy. The owner calls setBusy while a request runs and showStatus
 * with the result. The page reports actions through onSendCode, onAlreadyHaveCode and onBack.
 */
#include "ui/signin/ForgotPasswordView.h"

#include "ui/signin/AuthCard.h"
#include "ui/signin/EmailRule.h"
#include "ui/signin/SignInStyle.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/QuietAccessible.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace UI {

ForgotPasswordView::ForgotPasswordView(QWidget *parent)
    : QWidget(parent)
{
    const AuthCard card = buildAuthCard(this, u"forgot"_s);
    // buildAuthCard returns only the body layout; its widget becomes the parent of the page's
    // controls.
    QWidget *body = card.body->parentWidget();
    // setTwoToneTitle reads the colours once, so it is re-run through followPalette to keep up
    // with theme changes.
    followPalette(card.title,
                  [title = card.title] { setTwoToneTitle(title, u"Forgot "_s, u"password?"_s); });

    auto *hint = new QLabel(
            u"Enter your account email. We'll email you a 6-digit code to reset your password."_s,
            body);
    hint->setWordWrap(true);
    followPalette(hint, [hint] { hint->setStyleSheet(colourStyleSheet(Theme::text2Color)); });
    card.body->addWidget(hint);

    m_emailField = new QLineEdit(body);
    m_emailField->setObjectName(u"Forgot_EmailField"_s);
    m_emailField->setPlaceholderText(u"Email"_s);
    // The placeholder is only a description to a screen reader, and gone once typed.
    m_emailField->setAccessibleName(u"Email"_s);
    m_emailField->setFixedHeight(34);
    // A trailing action used only to show the mail icon inside the field, marked decorative.
    QAction *mailAction = m_emailField->addAction(QIcon(), QLineEdit::TrailingPosition);
    QuietAccessible::markDecorativeAction(mailAction);
    followPalette(m_emailField, [this, mailAction] {
        m_emailField->setStyleSheet(signInFieldStyleSheet());
        mailAction->setIcon(Theme::icon(u"mail"_s, Theme::brandColor, 16));
    });
    card.body->addWidget(m_emailField);

    m_statusLabel = makeErrorLabel(u"Forgot_StatusLabel"_s, body);
    card.body->addWidget(m_statusLabel);

    m_sendButton = makePrimaryButton(u"Send Code"_s, u"Forgot_SendButton"_s, body);
    card.body->addWidget(m_sendButton);

    m_alreadyHaveCodeButton
            = makeFlatButton(u"Already have a code?"_s, u"Forgot_AlreadyHaveCodeButton"_s, body);
    card.body->addWidget(m_alreadyHaveCodeButton, 0, Qt::AlignHCenter);

    m_backButton = addBackToLoginButton(card.body, body);
    m_backButton->setObjectName(u"Forgot_BackButton"_s);
    card.body->addStretch();

    connect(m_sendButton, &QPushButton::clicked, this, [this] { submit(); });
    // Enter in the field goes through the same submit guard as the button.
    connect(m_emailField, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(m_alreadyHaveCodeButton, &QPushButton::clicked, this,
            [this] { onAlreadyHaveCodeClicked(); });
    connect(m_backButton, &QPushButton::clicked, this, [this] { onBackClicked(); });
    connect(m_emailField, &QLineEdit::textChanged, this, [this] { onEmailEdited(); });

    // Applies the busy and valid rule once, before any text is typed.
    updateState();
}

void ForgotPasswordView::setEmail(const QString &email)
{
    m_emailField->setText(email);
    m_statusLabel->hide();
    // Even when the text is unchanged and textChanged does not fire, setBusy still clears the busy
    // state and recomputes the buttons.
    setBusy(false);
}

void ForgotPasswordView::setBusy(bool busy)
{
    m_busy = busy;
    updateState();
}

void ForgotPasswordView::showStatus(const QString &text)
{
    setWrappingText(m_statusLabel, text);
    m_statusLabel->setVisible(!text.isEmpty());
}

QString ForgotPasswordView::email() const
{
    // Trimmed, so surrounding spaces neither fail the check nor reach the callbacks.
    return m_emailField->text().trimmed();
}

bool ForgotPasswordView::isValidEmail() const
{
    return isValidSignInEmail(email());
}

void ForgotPasswordView::updateState()
{
    const bool canAct = !m_busy && isValidEmail();
    m_sendButton->setEnabled(canAct);
    m_sendButton->setText(m_busy ? u"Sending…"_s : u"Send Code"_s);
    m_alreadyHaveCodeButton->setEnabled(canAct);
}

void ForgotPasswordView::submit()
{
    // Checked again because returnPressed reaches this point even while the button is disabled.
    if (m_busy || !isValidEmail())
        return;
    m_statusLabel->hide();
    if (onSendCode)
        onSendCode(email());
}

void ForgotPasswordView::onAlreadyHaveCodeClicked()
{
    // Guarded by the e-mail rule only; while busy, the disabled button is what stops this.
    if (isValidEmail() && onAlreadyHaveCode)
        onAlreadyHaveCode(email());
}

void ForgotPasswordView::onBackClicked()
{
    if (onBack)
        onBack();
}

void ForgotPasswordView::onEmailEdited()
{
    // Any edit hides the status from the previous attempt.
    m_statusLabel->hide();
    updateState();
}

} // namespace UI
