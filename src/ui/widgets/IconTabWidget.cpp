#include "ui/widgets/IconTabWidget.h"

#include "ui/widgets/IconTabBar.h"
#include "ui/widgets/TabPagesAccessible.h"

#include <QKeySequence>
#include <QShortcut>
#include <QStackedWidget>

#include <utility>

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

    TabPagesAccessible::install();
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        TabPagesAccessible::notifySelection(m_bar, std::exchange(m_shownIndex, index), index);
    });
    // Besides Ctrl+Tab, the keys of GTK's and Qt's other tabbed windows; taken before the focused
    // control (a spin box would step by ten on Page Up) sees them.
    const auto stepKey = [this](const QKeySequence &keys, int step) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, step] { stepPage(step); });
    };
    stepKey(QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
    stepKey(QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1);
}

void IconTabWidget::stepPage(int step)
{
    if (count() < 2)
        return;
    // Round the ends, as Ctrl+Tab does.
    setCurrentIndex((currentIndex() + step + count()) % count());
}

IconTabWidget::~IconTabWidget() = default;

QWidget *IconTabWidget::pageParent()
{
    if (auto *stack = findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly))
        return stack;
    return this;
}

} // namespace UI
