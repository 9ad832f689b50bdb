/*
 * Makes a marked checkable button read as a radio button to assistive technology.
 * markExclusiveChoice sets a dynamic property, installs the factory, and drops any interface
 * already made, so the next query reaches choiceFor. The factory answers only for buttons carrying
 * the property and returns nullptr for all others, leaving them to other factories.
 */
#include "ui/widgets/ExclusiveChoice.h"

#include "ui/widgets/AccessibleRecast.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace UI {

namespace {

constexpr char kChoice[] = "accessibleExclusiveChoice";

// Qt describes a checkable push button as a check box, which tells a listener that any number
// of them may be on.
class ChoiceAccessible final : public QAccessibleWidget
{
public:
    explicit ChoiceAccessible(QAbstractButton *button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    {
    }

    QString text(QAccessible::Text type) const override
    {
        // With no accessible name set, the name is the button's text with its '&' mnemonic markers
        // removed.
        if (type == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text().remove(QLatin1Char('&'));
        return QAccessibleWidget::text(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{ pressAction() } + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

QAccessibleInterface *choiceFor(const QString & /*className*/, QObject *object)
{
    auto *button = qobject_cast<QAbstractButton *>(object);
    if (!button || !button->property(kChoice).toBool())
        return nullptr;
    return new ChoiceAccessible(button);
}

} // namespace

void markExclusiveChoice(QAbstractButton *button)
{
    // A function-local static's initializer runs once, so the factory is installed on the first
    // call only.
    static const bool installed = (QAccessible::installFactory(&choiceFor), true);
    Q_UNUSED(installed)
    button->setProperty(kChoice, true);
    // Called after the property is set, so the rebuilt interface comes from choiceFor.
    recastAccessible(button);
}

} // namespace UI
