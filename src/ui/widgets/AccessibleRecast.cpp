#include "ui/widgets/AccessibleRecast.h"

#include <QAccessible>

namespace UI {

void recastAccessible(QObject *object)
{
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(object);
    if (!made)
        return;
    // A reader may already hold the old one: told it is gone and the new one is there, it drops
    // the old path from its cache rather than asking it and finding nothing.
    if (QAccessible::isActive()) {
        QAccessibleEvent gone(object, QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&gone);
    }
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    if (QAccessible::isActive()) {
        QAccessibleEvent created(object, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&created);
    }
}

} // namespace UI
