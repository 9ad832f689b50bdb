#include "ui/widgets/QuietAccessible.h"

#include "ui/theme/AccessibleTree.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QFrame>
#include <QStackedWidget>
#include <QToolButton>

namespace UI::QuietAccessible {

namespace {

bool isLine(const QFrame *frame)
{
    return frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine;
}

QAccessibleInterface *accessibleFor(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType() || Theme::isBeingDestroyed(object))
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    const bool ownClass = className == QLatin1String(object->metaObject()->className());
    // A window of the program's own, made straight from QWidget: Qt would call it a filler.
    if (ownClass && widget->isWindow()
        && object->metaObject()->superClass() == &QWidget::staticMetaObject)
        return new QAccessibleWidget(widget, QAccessible::Window);
    // Pages are told apart by their own names (a tab's page, a sign-in step), not by the stack
    // that holds them: a filler, which readers pass over.
    if (className == QLatin1String("QStackedWidget"))
        return new QAccessibleWidget(widget, QAccessible::Client);
    if (className == QLatin1String("QFrame")) {
        auto *frame = static_cast<QFrame *>(widget);
        if (isLine(frame))
            return new QAccessibleWidget(widget, QAccessible::Separator);
        if (frame->accessibleName().isEmpty())
            return new QAccessibleWidget(widget, QAccessible::Client);
        return nullptr;
    }
    return nullptr;
}

} // namespace

void install()
{
    static const bool installed = (QAccessible::installFactory(&accessibleFor), true);
    Q_UNUSED(installed)
}

void markDecorativeAction(QAction *action)
{
    for (QObject *shown : action->associatedObjects()) {
        if (auto *button = qobject_cast<QToolButton *>(shown)) {
            button->setFocusPolicy(Qt::NoFocus);
            Theme::markDecorative(button);
        }
    }
}

} // namespace UI::QuietAccessible
