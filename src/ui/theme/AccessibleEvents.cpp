#include "ui/theme/AccessibleEvents.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVariant>

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace UI::Theme {

namespace {

constexpr char kAnnouncement[] = "accessibleAnnouncement";
// The text last spoken, and whether the label was hidden since.
constexpr char kSpoken[] = "accessibleAnnouncementSpoken";
constexpr char kHidden[] = "accessibleAnnouncementHidden";

QAccessible::UpdateHandler s_previousHandler = nullptr;
// The object of the last focus event that went out.
QPointer<QObject> s_focused;

// What Qt would do without a handler of ours: the previous handler, else the platform's bridge.
void deliver(QAccessibleEvent *event)
{
    if (s_previousHandler) {
        s_previousHandler(event);
        return;
    }
    QPlatformIntegration *integration = QGuiApplicationPrivate::platformIntegration();
    if (QPlatformAccessibility *platform = integration ? integration->accessibility() : nullptr)
        platform->notifyAccessibilityUpdate(event);
}

QLabel *announcementOf(QAccessibleEvent *event)
{
    QObject *object = event->object();
    if (!object) {
        if (QAccessibleInterface *iface = event->accessibleInterface())
            object = iface->object();
    }
    auto *label = qobject_cast<QLabel *>(object);
    return label && isAnnouncement(label) ? label : nullptr;
}

// Says the label's text once: a screen reader speaks a notification as it becomes showing.
void announce(QLabel *label, QAccessibleEvent *show)
{
    label->setProperty(kSpoken, label->text());
    label->setProperty(kHidden, false);
    if (show) {
        deliver(show);
        return;
    }
    QAccessibleEvent shown(label, QAccessible::ObjectShow);
    deliver(&shown);
}

void applyRules(QAccessibleEvent *event)
{
    switch (event->type()) {
    case QAccessible::Focus:
        s_focused = event->object();
        break;
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
        if (auto *field = qobject_cast<QLineEdit *>(event->object())) {
            // A field cleared while its page is hidden (a sign-in page reset before it shows)
            // changed nothing anybody sees; a screen reader reading its state late would take it
            // for the focus and then keep quiet when the focus really comes.
            if (!field->isVisible())
                return;
            // A field moves its caret as it takes the focus, before Qt sends the focus event.
            if (event->type() != QAccessible::TextInserted
                && event->type() != QAccessible::TextRemoved
                && event->type() != QAccessible::TextUpdated && field != s_focused
                && field == QApplication::focusWidget())
                return;
        }
        break;
    case QAccessible::ObjectShow:
        if (QLabel *label = announcementOf(event)) {
            if (label->property(kHidden).toBool()
                || label->property(kSpoken).toString() != label->text())
                announce(label, event);
            return;
        }
        break;
    case QAccessible::ObjectHide:
        if (QLabel *label = announcementOf(event); label && label->isHidden())
            label->setProperty(kHidden, true);
        break;
    case QAccessible::NameChanged:
        if (QLabel *label = announcementOf(event); label && label->isVisible()) {
            deliver(event);
            if (label->property(kSpoken).toString() != label->text())
                announce(label, nullptr);
            return;
        }
        break;
    default:
        break;
    }
    deliver(event);
}

} // namespace

void forgetInterface(QWidget *widget)
{
    if (!QAccessible::isActive())
        return;
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void markAnnouncement(QLabel *label)
{
    label->setProperty(kAnnouncement, true);
    forgetInterface(label);
    // What it shows when marked is known already: a message of its own comes later.
    label->setProperty(kSpoken, label->text());
    label->setProperty(kHidden, label->isHidden());
}

bool isAnnouncement(const QWidget *widget)
{
    return widget->property(kAnnouncement).toBool();
}

void installEventRules()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    s_previousHandler = QAccessible::installUpdateHandler(&applyRules);
}

} // namespace UI::Theme
