#include "ui/theme/AccessibleTree.h"

#include "ui/theme/AccessibleEvents.h"
#include "ui/theme/LineEditAccessible.h"
#include "ui/theme/SecretText.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QVariant>
#include <QWidget>

#include <utility>

#include <QtWidgets/private/qwidget_p.h>

namespace UI::Theme {

namespace {

constexpr char kDecorative[] = "accessibleDecoration";
constexpr char kQuestion[] = "accessibleQuestion";

bool isDecorative(const QObject *object)
{
    return object && object->property(kDecorative).toBool();
}

bool isDecorative(const QAccessibleInterface *child)
{
    return child && isDecorative(child->object());
}

// A plain container, as Qt describes one, whose decorative children are left out.
class Container final : public QAccessibleWidget
{
public:
    explicit Container(QWidget *widget)
        : QAccessibleWidget(widget)
    {
    }

    QAccessible::Role role() const override
    {
        return widget()->property(kQuestion).toBool() ? QAccessible::Grouping
                                                      : QAccessibleWidget::role();
    }

    int childCount() const override { return int(shownChildren().size()); }
    QAccessibleInterface *child(int index) const override { return shownChildren().value(index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return int(shownChildren().indexOf(const_cast<QAccessibleInterface *>(child)));
    }

private:
    QList<QAccessibleInterface *> shownChildren() const
    {
        QList<QAccessibleInterface *> shown;
        const int count = QAccessibleWidget::childCount();
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface *child = QAccessibleWidget::child(i);
            if (child && !isDecorative(child))
                shown.append(child);
        }
        return shown;
    }
};

// A decoration whose parent does not leave it out (a glyph inside a button, a dialog's picture):
// there for the eye only, so a reader is told it is not to be seen, and offered nothing to do.
class Decoration final : public QAccessibleWidget
{
public:
    explicit Decoration(QWidget *widget)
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

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QStringList actionNames() const override { return {}; }
};

// A scroll bar named by its direction (Qt gives it no name), its position its value. Stepping it
// is what Qt's bridge offers as its actions, named and described.
class ScrollBar final : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit ScrollBar(QScrollBar *bar)
        : QAccessibleWidget(bar, QAccessible::ScrollBar)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name && widget()->accessibleName().isEmpty())
            return bar()->orientation() == Qt::Vertical ? QStringLiteral("Vertical")
                                                        : QStringLiteral("Horizontal");
        if (type == QAccessible::Value)
            return QString::number(bar()->value());
        return QAccessibleWidget::text(type);
    }

    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant &value) override { bar()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return bar()->singleStep(); }

private:
    QScrollBar *bar() const { return static_cast<QScrollBar *>(widget()); }
};

// A message label (AccessibleEvents.h) as a notification, named by its text as Qt names a label.
// Without a message it is no more than the room the next one takes: not to be seen, so no empty
// notification is read; it shows to a reader when its text comes.
class Announcement final : public QAccessibleWidget
{
public:
    explicit Announcement(QLabel *label)
        : QAccessibleWidget(label, QAccessible::Notification)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (static_cast<QLabel *>(widget())->text().isEmpty())
            state.invisible = true;
        return state;
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel *>(widget())->text();
        return QAccessibleWidget::text(type);
    }
};

// Qt's combo box as Linux sees it (its list as the first child, its editor as the second, the
// actions that open the list), named by its accessible name where it has one. A combo box without
// an editor shows its value as its text, wholly selected as a choice shown in an entry is: a
// screen reader reads a combo box's value from its text when the list offers no selection (Qt
// gives AT-SPI none), and speaks a change that replaces a selected text.
class ComboBox final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit ComboBox(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::ComboBox)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface && !comboBox()->isEditable())
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(int startOffset, int endOffset) const override
    {
        return value().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(value().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    int selectionCount() const override { return value().isEmpty() ? 0 : 1; }
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = selectionIndex == 0 ? characterCount() : 0;
    }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = offset;
        *endOffset = offset;
        return {};
    }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override { }

    int childCount() const override { return comboBox()->isEditable() ? 2 : 1; }

    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(comboBox()->view());
        if (index == 1 && comboBox()->isEditable())
            return QAccessible::queryAccessibleInterface(comboBox()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (child->object() == comboBox()->view())
            return 0;
        if (comboBox()->isEditable() && child->object() == comboBox()->lineEdit())
            return 1;
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (comboBox()->isEditable() && comboBox()->lineEdit()->rect().contains(x, y))
            return child(1);
        return nullptr;
    }

    QAccessibleInterface *focusChild() const override
    {
        // An editable combo box is its editor's focus proxy: the editor is what has the focus.
        return comboBox()->isEditable() ? child(1) : nullptr;
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name && !comboBox()->accessibleName().isEmpty())
            return comboBox()->accessibleName();
        if (type == QAccessible::Name || type == QAccessible::Value) {
            const QString value = comboBox()->isEditable() ? comboBox()->lineEdit()->text()
                                                           : comboBox()->currentText();
            if (!value.isEmpty())
                return value;
        }
        return QAccessibleWidget::text(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = comboBox()->view()->isVisible();
        state.editable = comboBox()->isEditable();
        return state;
    }

    QStringList actionNames() const override { return { showMenuAction(), pressAction() }; }

    QString localizedActionDescription(const QString &action) const override
    {
        if (action == showMenuAction() || action == pressAction())
            return QComboBox::tr("Open the combo box selection popup");
        return {};
    }

    void doAction(const QString &action) override
    {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (comboBox()->view()->isVisible())
            comboBox()->hidePopup();
        else
            comboBox()->showPopup();
    }

    QStringList keyBindingsForAction(const QString & /*action*/) const override { return {}; }

private:
    QComboBox *comboBox() const { return static_cast<QComboBox *>(widget()); }
    QString value() const { return comboBox()->currentText(); }
};

// Qt tells of a new choice only by a name change, which screen readers take for a repeat: the
// text changes with it, as the value an entry shows would.
void announceChoices(QComboBox *comboBox)
{
    QObject::connect(comboBox, &QComboBox::currentTextChanged, comboBox,
                     [comboBox, shown = comboBox->currentText()](const QString &text) mutable {
                         if (comboBox->isEditable() || text == shown)
                             return;
                         const QString previous = std::exchange(shown, text);
                         if (!QAccessible::isActive())
                             return;
                         QAccessibleTextUpdateEvent event(comboBox, 0, previous, text);
                         QAccessible::updateAccessibility(&event);
                     });
}

// Asked for each class of an object from the most derived up, before Qt's own factory: "QWidget"
// is reached only by widgets Qt describes as plain containers, "QComboBox" by every combo box.
QAccessibleInterface *accessibleFor(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType() || isBeingDestroyed(object))
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // Asked first with the most derived class: a decoration is one whatever its class.
    if (isDecorative(widget))
        return new Decoration(widget);
    if (className == QLatin1String("QScrollBar"))
        return new ScrollBar(static_cast<QScrollBar *>(widget));
    if (className == QLatin1String("QComboBox")) {
        announceChoices(static_cast<QComboBox *>(widget));
        return new ComboBox(widget);
    }
    if (className == QLatin1String("QLabel") && isAnnouncement(widget))
        return new Announcement(static_cast<QLabel *>(widget));
    if (className == QLatin1String("QLineEdit"))
        return new LineEditAccessible(static_cast<QLineEdit *>(widget));
    if (className == QLatin1String("QWidget"))
        return new Container(widget);
    return nullptr;
}

} // namespace

void installAccessibleTree()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&accessibleFor);
    installSecretTextGuard();
    // After the guard: its events pass through the guard on their way out.
    installEventRules();
}

bool isBeingDestroyed(const QObject *object)
{
    return object && object->isWidgetType()
           && QWidgetPrivate::get(static_cast<const QWidget *>(object))->data.in_destructor;
}

void markDecorative(QWidget *widget)
{
    widget->setProperty(kDecorative, true);
    forgetInterface(widget);
}

void markQuestion(QWidget *group, const QString &question)
{
    group->setProperty(kQuestion, true);
    forgetInterface(group);
    group->setAccessibleName(question);
}

} // namespace UI::Theme
