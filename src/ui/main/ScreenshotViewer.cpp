// The Screenshots tab's viewer: a modal dialog stepping through a segment's full-size images.
#include "ui/main/ScreenshotsView.h"

#include "networking/ReplyGuard.h"
#include "ui/main/DialogOwnership.h"
#include "ui/main/PlainLabel.h"
#include "ui/theme/Theme.h"

#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>
#include <utility>

namespace UI {

namespace {

struct ViewerState
{
    QList<QString> urls;
    // What each picture shows (its time and screen), for a screen reader; may be empty.
    QList<QString> descriptions;
    int index = 0;
    QLabel *image = nullptr;
    QLabel *counter = nullptr;
    QPushButton *previous = nullptr;
    QPushButton *next = nullptr;
    QGraphicsOpacityEffect *previousEffect = nullptr;
    QGraphicsOpacityEffect *nextEffect = nullptr;
    QNetworkAccessManager *manager = nullptr;
    // The request of the image on show; a step abandons it, so a slow reply can never replace
    // the image of a later step.
    QPointer<QNetworkReply> reply;
};

void showReply(ViewerState &state, QNetworkReply *reply)
{
    if (!Networking::ReplyGuard::succeeded(reply)) {
        const Networking::ReplyGuard *guard = Networking::ReplyGuard::of(reply);
        const QString refusal = guard ? guard->refusalText() : QString();
        state.image->setText(QStringLiteral("Failed to load image (%1).")
                                     .arg(refusal.isEmpty() ? reply->errorString() : refusal));
        return;
    }
    QPixmap pixmap;
    if (!pixmap.loadFromData(reply->readAll())) {
        state.image->setText(QStringLiteral("Could not decode image."));
        return;
    }
    // A picture has no text: named for a screen reader, which reads the text of the others.
    state.image->setAccessibleName(
            QStringLiteral("Screenshot %1 of %2").arg(state.index + 1).arg(state.urls.size()));
    QSize target = state.image->size();
    if (target.width() <= 0 || target.height() <= 0)
        target = QSize(640, 400);
    state.image->setPixmap(pixmap.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void showCurrent(const std::shared_ptr<ViewerState> &state)
{
    const int count = int(state->urls.size());
    const QString position = count > 1 ? QStringLiteral("%1 / %2").arg(state->index + 1).arg(count)
                                       : QStringLiteral("1 screenshot");
    state->counter->setText(position);
    const bool hasPrevious = state->index > 0;
    const bool hasNext = state->index < count - 1;
    // A step button that is about to be disabled hands the focus to the other one, rather than
    // to whatever follows in the dialog.
    if (!hasNext && state->next->hasFocus() && hasPrevious)
        state->previous->setFocus(Qt::OtherFocusReason);
    else if (!hasPrevious && state->previous->hasFocus() && hasNext)
        state->next->setFocus(Qt::OtherFocusReason);
    state->previous->setEnabled(hasPrevious);
    state->previousEffect->setOpacity(hasPrevious ? 1.0 : 0.3);
    state->next->setEnabled(hasNext);
    state->nextEffect->setOpacity(hasNext ? 1.0 : 0.3);
    // The position is the step buttons' description: a screen reader speaks it on each step.
    state->previous->setAccessibleDescription(position);
    state->next->setAccessibleDescription(position);
    state->image->setAccessibleName(QString());
    state->image->setAccessibleDescription(state->descriptions.value(state->index));
    state->image->setText(QStringLiteral("Loading…"));

    if (state->reply) {
        state->reply->disconnect(state->image);
        state->reply->abort();
    }
    QNetworkReply *reply
            = Networking::ReplyGuard::get(*state->manager, QUrl(state->urls.at(state->index)));
    state->reply = reply;
    if (!reply) {
        state->image->setText(QStringLiteral("Failed to load image (not a web address)."));
        return;
    }
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // The state is held weakly: the dialog owns it through its button connections.
    const std::weak_ptr<ViewerState> weak = state;
    QObject::connect(reply, &QNetworkReply::finished, state->image, [weak, reply] {
        const std::shared_ptr<ViewerState> alive = weak.lock();
        if (alive && alive->reply == reply)
            showReply(*alive, reply);
    });
}

QPushButton *stepButton(const QString &glyph, const QString &accessibleName,
                        QGraphicsOpacityEffect **effect, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setAccessibleName(accessibleName);
    button->setIcon(Theme::icon(glyph, Theme::textColor, 14));
    *effect = new QGraphicsOpacityEffect(button);
    button->setGraphicsEffect(*effect);
    return button;
}

} // namespace

void ScreenshotsView::openViewer(QWidget *parent, const QString &title, const QList<QString> &urls,
                                 const QList<QString> &descriptions)
{
    auto *view = qobject_cast<ScreenshotsView *>(parent);
    if (urls.isEmpty() || !view)
        return;

    QDialog dialog(parent);
    attachToWindow(&dialog, parent, DialogSize::Resizable);
    dialog.setObjectName(QStringLiteral("ScreenshotViewer_Window"));
    dialog.setWindowTitle(title);
    dialog.setMinimumSize(720, 480);
    auto *layout = new QVBoxLayout(&dialog);

    auto state = std::make_shared<ViewerState>();
    state->urls = urls;
    state->descriptions = descriptions;
    state->manager = view->m_imageManager;

    auto *titleRow = new QHBoxLayout;
    auto *titleLabel = plainLabel(title, &dialog);
    QFont titleFont = titleLabel->font();
    titleFont.setWeight(QFont::Bold);
    titleLabel->setFont(titleFont);
    titleRow->addWidget(titleLabel);
    titleRow->addStretch();
    layout->addLayout(titleRow);

    state->image = plainLabel(&dialog);
    state->image->setObjectName(QStringLiteral("ScreenshotViewer_Image"));
    state->image->setAlignment(Qt::AlignCenter);
    state->image->setMinimumSize(640, 360);
    state->image->setStyleSheet(QStringLiteral("background-color: rgba(0,0,0,30);"));
    layout->addWidget(state->image, 1);

    auto *steps = new QHBoxLayout;
    state->previous = stepButton(QStringLiteral("chevron-left"), QStringLiteral("Previous image"),
                                 &state->previousEffect, &dialog);
    state->counter = plainLabel(&dialog);
    state->counter->setObjectName(QStringLiteral("ScreenshotViewer_Counter"));
    state->counter->setAlignment(Qt::AlignCenter);
    state->next = stepButton(QStringLiteral("chevron-right"), QStringLiteral("Next image"),
                             &state->nextEffect, &dialog);
    steps->addWidget(state->previous);
    steps->addWidget(state->counter, 1);
    steps->addWidget(state->next);
    layout->addLayout(steps);

    // Drawn without a title bar of its own (GNOME's Wayland session), the viewer has no other
    // way to close but Escape. Made after the step buttons, so the focus still starts on "next".
    if (dialog.property("frameless").toBool()) {
        auto *close = new QPushButton(&dialog);
        close->setObjectName(QStringLiteral("ScreenshotViewer_CloseButton"));
        close->setAccessibleName(QStringLiteral("Close"));
        close->setToolTip(QStringLiteral("Close"));
        close->setIcon(Theme::icon(QStringLiteral("xmark-circle"), Theme::textColor, 16));
        close->setProperty("flat", true);
        titleRow->addWidget(close);
        QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    }

    const auto step = [state](int delta) {
        const int index = state->index + delta;
        if (index < 0 || index >= state->urls.size())
            return;
        state->index = index;
        showCurrent(state);
    };
    QObject::connect(state->previous, &QPushButton::clicked, &dialog, [step] { step(-1); });
    QObject::connect(state->next, &QPushButton::clicked, &dialog, [step] { step(1); });
    // The arrow keys step through the pictures wherever the focus is in the viewer, ahead of a
    // button's own use of them (moving the focus).
    for (const auto &[key, delta] :
         { std::pair{ Qt::Key_Left, -1 }, std::pair{ Qt::Key_Right, 1 } }) {
        auto *shortcut = new QShortcut(QKeySequence(key), &dialog);
        QObject::connect(shortcut, &QShortcut::activated, &dialog, [step, delta] { step(delta); });
    }

    showCurrent(state);
    // Opened from the keyboard, the viewer shows where the keyboard is as soon as it is active:
    // its first focus comes with the activation, which the focus ring takes for no keyboard use.
    if (parent->window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        dialog.createWinId();
        QWindow *window = dialog.windowHandle();
        auto shown = std::make_shared<QMetaObject::Connection>();
        *shown = QObject::connect(window, &QWindow::activeChanged, &dialog,
                                  [&dialog, window, shown] {
                                      if (!window->isActive())
                                          return;
                                      QObject::disconnect(*shown);
                                      if (QWidget *focus = dialog.focusWidget()) {
                                          focus->clearFocus();
                                          focus->setFocus(Qt::ShortcutFocusReason);
                                      }
                                  });
    }
    dialog.exec();
    if (state->reply) {
        state->reply->disconnect(state->image);
        state->reply->abort();
    }
}

} // namespace UI
