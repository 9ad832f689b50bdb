#include "ui/widgets/IconTabWidget.h"

#include "ui/widgets/IconTabBar.h"

#include <QStackedWidget>

namespace UI {

IconTabWidget::IconTabWidget(QWidget *parent)
    : QTabWidget(parent)
    , m_bar(new IconTabBar(this))
{
    setTabBar(m_bar);
    // The bar takes no focus (Ctrl+Tab moves between the tabs from inside a page), so the tab
    // widget, whose focus goes to the bar, is no stop of its own either: a screen reader must not
    // offer it as a control.
    setFocusPolicy(Qt::NoFocus);
    setTabPosition(QTabWidget::South);
    setDocumentMode(true);
}

IconTabWidget::~IconTabWidget() = default;

QWidget *IconTabWidget::pageParent()
{
    if (auto *stack = findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly))
        return stack;
    return this;
}

} // namespace UI
