#include "ui/widgets/QuietAccessible.h"

#include "ui/widgets/AccessibleRecast.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QFrame>
#include <QStackedWidget>
#include <QToolButton>

namespace UI::QuietAccessible {

namespace {

constexpr char kDecorativeAction[] = "accessibleDecorativeAction";

// Shown, but nothing a reader should stop on or name.
class Hidden final : public QAccessibleWidget
{
public:
    explicit Hidden(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Graphic)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        state.focusable = false;
        return state;
    }
    QStringList actionNames() const override { return {}; }
    QString text(QAccessible::Text) const override { return {}; }
};

bool isLine(const QFrame *frame)
{
    return frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine;
}

QAccessibleInterface *accessibleFor(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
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
    if (auto *button = qobject_cast<QToolButton *>(object)) {
        const QAction *action = button->defaultAction();
        if (action && action->property(kDecorativeAction).toBool())
            return new Hidden(button);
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
    action->setProperty(kDecorativeAction, true);
    for (QObject *shown : action->associatedObjects()) {
        if (auto *button = qobject_cast<QToolButton *>(shown)) {
            button->setFocusPolicy(Qt::NoFocus);
            recastAccessible(button);
        }
    }
}

} // namespace UI::QuietAccessible
