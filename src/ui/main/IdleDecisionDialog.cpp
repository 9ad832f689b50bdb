/*
 * Builds the modal question shown after idle time: a heading, a one-line message, and two buttons
 * of equal width. Each button records its answer in m_choice and then calls accept. Because both
 * answers end as accepted, the caller tells them apart only by m_choice, not by the result of
 * exec. The dialog is attached to its parent's window before any content is added.
 */
#include "ui/main/IdleDecisionDialog.h"

#include "ui/main/DialogOwnership.h"
#include "ui/main/PlainLabel.h"
#include "ui/theme/ColorVariables.h"
#include "ui/theme/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace UI {

namespace {

constexpr int kIconSize = 15;
constexpr int kButtonHeight = 36;

} // namespace

IdleDecisionDialog::IdleDecisionDialog(QWidget *parent)
    : QDialog(parent)
{
    // Called with the default Fixed size: the layout built below is pinned to its contents when
    // the dialog is polished, which happens later, once the layout exists.
    attachToWindow(this, parent);
    setObjectName(QStringLiteral("IdleDecision_Window"));
    // A title of its own: with the main window's, a desktop tells the two apart by a suffix
    // ("Tembrix Clockwarden <2>" on KDE).
    setWindowTitle(QStringLiteral("You are idle"));
    // A floor for the width: the fixed layout would otherwise shrink the window to its short
    // texts.
    setMinimumWidth(340);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(6);

    auto *heading = plainLabel(QStringLiteral("You are idle"), this);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::Bold);
    headingFont.setPointSizeF(headingFont.pointSizeF() + 2);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto *message = plainLabel(
            QStringLiteral("You were idle. Continue tracking or stop the session?"), this);
    message->setProperty("muted", true);
    layout->addWidget(message);
    layout->addSpacing(6);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *keep = new QPushButton(QStringLiteral("Continue"), this);
    keep->setObjectName(QStringLiteral("IdleDecision_KeepButton"));
    keep->setProperty("primary", true);
    keep->setIcon(Theme::icon(QStringLiteral("play"), QStringLiteral("#ffffff"), kIconSize));
    Theme::setButtonHeight(keep, kButtonHeight);
    keep->setCursor(Qt::PointingHandCursor);
    connect(keep, &QPushButton::clicked, this, &IdleDecisionDialog::onContinueClicked);
    // Both buttons get stretch factor 1, so they share the row's width equally.
    row->addWidget(keep, 1);

    auto *discard = new QPushButton(QStringLiteral("Stop"), this);
    discard->setObjectName(QStringLiteral("IdleDecision_DiscardButton"));
    discard->setProperty("destructive", true);
    discard->setIcon(Theme::icon(QStringLiteral("stop"), Theme::dangerColor, kIconSize));
    Theme::setButtonHeight(discard, kButtonHeight);
    discard->setCursor(Qt::PointingHandCursor);
    connect(discard, &QPushButton::clicked, this, &IdleDecisionDialog::onStopClicked);
    row->addWidget(discard, 1);
    layout->addLayout(row);
}

void IdleDecisionDialog::onContinueClicked()
{
    m_choice = Choice::Keep;
    accept();
}

void IdleDecisionDialog::onStopClicked()
{
    // Stop also ends with accept. Only m_choice separates it from Continue.
    m_choice = Choice::Discard;
    accept();
}

} // namespace UI
