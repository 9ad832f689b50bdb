#include "ui/widgets/ButtonKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace UI {

namespace {

ButtonKeys *s_keys = nullptr;

bool isEnter(const QKeyEvent *key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
           && modifiers == Qt::NoModifier;
}

} // namespace

ButtonKeys::ButtonKeys(QApplication &app)
    : QObject(&app)
{
    app.installEventFilter(this);
}

void ButtonKeys::install(QApplication &app)
{
    if (!s_keys)
        s_keys = new ButtonKeys(app);
}

bool ButtonKeys::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    auto *button = qobject_cast<QAbstractButton *>(watched);
    if (!button || (!qobject_cast<QPushButton *>(button) && !qobject_cast<QToolButton *>(button)))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (!isEnter(key) || !button->hasFocus() || !button->isEnabled())
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claimed here, so that no window-wide Enter shortcut takes the key from the button.
        key->accept();
        return true;
    }
    // As a dialog presses its default button: once per press, a held key does not repeat it.
    if (!key->isAutoRepeat())
        button->click();
    return true;
}

} // namespace UI
