/*
 * Keeps a password's characters away from assistive technology. Field text is turned into a run of
 * the style's mask character, and an update handler placed in front of Qt's rewrites the events
 * that carry text. For each event, guardSecretText finds the QLineEdit behind it. For a field that
 * holds a password, it rebuilds insert, remove and update events with a mask of the same length,
 * the same change position and the same caret. Every other event passes unchanged to the previous
 * handler or the platform bridge.
 */
#include "ui/theme/SecretText.h"

#include <QAccessible>
#include <QLineEdit>
#include <QStyle>

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace UI::Theme {

namespace {

// Dynamic property set by markPasswordField and read by holdsPassword.
constexpr char kPasswordField[] = "accessiblePasswordField";

// Handler installed before ours, null if none; deliver passes events on to it.
QAccessible::UpdateHandler s_previousHandler = nullptr;

QString mask(const QLineEdit *field, qsizetype length)
{
    // Nothing to say for an empty change or a field that echoes nothing.
    if (length <= 0 || field->echoMode() == QLineEdit::NoEcho)
        return {};
    // The character the style draws for passwords; a null hint falls back to '*'. A length of 3
    // gives three of it.
    const auto character = QChar(char16_t(
            field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, field)));
    return QString(length, character.isNull() ? QChar(u'*') : character);
}

QLineEdit *passwordField(QAccessibleEvent *event)
{
    QObject *object = event->object();
    // Events built from an interface carry no object, so the object is taken from the interface.
    if (!object) {
        if (QAccessibleInterface *iface = event->accessibleInterface())
            object = iface->object();
    }
    auto *field = qobject_cast<QLineEdit *>(object);
    return field && holdsPassword(field) ? field : nullptr;
}

// What Qt would do without a handler of ours: the previous handler, else the platform's bridge.
void deliver(QAccessibleEvent *event)
{
    if (s_previousHandler) {
        s_previousHandler(event);
        return;
    }
    // With no previous handler, the event goes to the platform's accessibility bridge, if the
    // platform has one.
    QPlatformIntegration *integration = QGuiApplicationPrivate::platformIntegration();
    if (QPlatformAccessibility *platform = integration ? integration->accessibility() : nullptr)
        platform->notifyAccessibilityUpdate(event);
}

void guardSecretText(QAccessibleEvent *event)
{
    QLineEdit *field = passwordField(event);
    if (!field) {
        deliver(event);
        return;
    }
    QAccessibleInterface *iface = event->accessibleInterface();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        const QString text = mask(field, inserted->textInserted().size());
        // An empty mask (NoEcho) drops the event rather than send the real text.
        if (text.isEmpty())
            return;
        // The masked copy lives on the stack and is delivered before it goes out of scope.
        QAccessibleTextInsertEvent masked(iface, inserted->changePosition(), text);
        masked.setCursorPosition(inserted->cursorPosition());
        deliver(&masked);
        return;
    }
    case QAccessible::TextRemoved: {
        const auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        const QString text = mask(field, removed->textRemoved().size());
        if (text.isEmpty())
            return;
        QAccessibleTextRemoveEvent masked(iface, removed->changePosition(), text);
        masked.setCursorPosition(removed->cursorPosition());
        deliver(&masked);
        return;
    }
    case QAccessible::TextUpdated: {
        const auto *updated = static_cast<QAccessibleTextUpdateEvent *>(event);
        const QString before = mask(field, updated->textRemoved().size());
        const QString after = mask(field, updated->textInserted().size());
        // Dropped only when both sides mask to nothing.
        if (before.isEmpty() && after.isEmpty())
            return;
        QAccessibleTextUpdateEvent masked(iface, updated->changePosition(), before, after);
        masked.setCursorPosition(updated->cursorPosition());
        deliver(&masked);
        return;
    }
    default:
        // Caret, selection, focus and state events carry offsets and states, no text.
        deliver(event);
        return;
    }
}

} // namespace

bool hidesText(const QLineEdit *field)
{
    // NoEcho, Password and PasswordEchoOnEdit all count as hiding.
    return field->echoMode() != QLineEdit::Normal;
}

QString accessibleText(const QLineEdit *field)
{
    // "abc" in Password mode gives "***"; NoEcho gives an empty text.
    return hidesText(field) ? mask(field, field->text().size()) : field->text();
}

void markPasswordField(QLineEdit *field)
{
    field->setProperty(kPasswordField, true);
}

bool holdsPassword(const QLineEdit *field)
{
    // A marked field counts even in Normal mode, while its text shows.
    return hidesText(field) || field->property(kPasswordField).toBool();
}

void installSecretTextGuard()
{
    // Later calls return here. installUpdateHandler hands back the handler it replaces, which is
    // kept for chaining.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    s_previousHandler = QAccessible::installUpdateHandler(&guardSecretText);
}

} // namespace UI::Theme
