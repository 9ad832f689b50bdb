#include "ui/widgets/AccessibleRecast.h"

#include <QAccessible>

namespace UI {

void recastAccessible(QObject *object)
{
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(object))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace UI
