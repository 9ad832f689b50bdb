/*
 * Installs an accessibility factory that gives an IconTabBar a page-tab-list interface and gives
 * each page in an IconTabWidget's stack a page-tab interface named after its tab. The bar's
 * interface creates one TabAccessible per index on first request, registers it with QAccessible,
 * keeps its id in a hash and deletes them all in its destructor. A TabAccessible reads everything
 * from its bar and index, so it turns invalid once the bar is destroyed or the index passes the
 * count. notifySelection sends selected-state changes for the old and the new index, to both the
 * tab and the page.
 */
#include "ui/widgets/TabPagesAccessible.h"

#include "ui/theme/AccessibleTree.h"
#include "ui/widgets/IconTabBar.h"
#include "ui/widgets/IconTabWidget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QWindow>

namespace UI::TabPagesAccessible {

namespace {

// Follows the chain page → QStackedWidget → IconTabWidget; null, a parentless object or any other
// parent yields nullptr.
IconTabWidget *tabWidgetOfPage(const QObject *object)
{
    const QObject *stack = object ? object->parent() : nullptr;
    if (!qobject_cast<const QStackedWidget *>(stack))
        return nullptr;
    return qobject_cast<IconTabWidget *>(stack->parent());
}

// A page of the tab widget.
class PageAccessible final : public QAccessibleWidget
{
public:
    explicit PageAccessible(QWidget *page)
        : QAccessibleWidget(page, QAccessible::PageTab)
    {
    }

    QString text(QAccessible::Text type) const override
    {
        // Only the name comes from the tab, with mnemonic '&' removed, so "&Reports" is read as
        // "Reports"; other texts come from the widget.
        if (type == QAccessible::Name) {
            if (IconTabWidget *tabs = tabWidgetOfPage(widget()))
                return tabs->tabText(tabs->indexOf(widget())).remove(QLatin1Char('&'));
        }
        return QAccessibleWidget::text(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        const IconTabWidget *tabs = tabWidgetOfPage(widget());
        // Selected exactly while the page is its tab widget's current widget; a page outside a tab
        // widget is selectable but never selected.
        state.selected = tabs && tabs->currentWidget() == widget();
        return state;
    }
};

// One tab of the bar: not a widget of its own, so made and kept by the bar's interface.
class TabAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // Holds only the bar and an index, so it describes whichever tab sits at that index now.
    TabAccessible(QTabBar *bar, int index)
        : m_bar(bar)
        , m_index(index)
    {
    }

    // Offers only the action interface; any other type gets nullptr.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // QPointer clears itself when the bar is destroyed, which makes every later query report
    // invalid.
    bool isValid() const override { return m_bar && m_index < m_bar->count(); }
    // No QObject backs a single tab, which is why the bar's interface creates and owns these.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_bar ? m_bar->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_bar.data());
    }
    // A tab is a leaf: no children and no hit testing below it.
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QString text(QAccessible::Text type) const override
    {
        if (!isValid())
            return {};
        switch (type) {
        case QAccessible::Name:
            return m_bar->tabText(m_index).remove(QLatin1Char('&'));
        case QAccessible::Description:
            return m_bar->tabToolTip(m_index);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override { }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // tabRect is in the bar's coordinates; accessibility rectangles are global, so the
        // top-left is mapped and the size kept.
        const QRect local = m_bar->tabRect(m_index);
        return QRect(m_bar->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.selected = m_index == m_bar->currentIndex();
        state.disabled = !m_bar->isTabEnabled(m_index);
        // Invisible when the whole bar is hidden or just this tab is.
        state.invisible = !m_bar->isVisible() || !m_bar->isTabVisible(m_index);
        return state;
    }

    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString &action) override
    {
        // Pressing selects the tab, as a click would; an unknown action or an invalid tab does
        // nothing.
        if (action == pressAction() && isValid())
            m_bar->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QTabBar> m_bar;
    int m_index = 0;
};

// The bar: a list of page tabs, none of them focusable.
class BarAccessible final : public QAccessibleWidget
{
public:
    explicit BarAccessible(QTabBar *bar)
        : QAccessibleWidget(bar, QAccessible::PageTabList)
    {
    }

    // The registered tab interfaces are deleted together with the bar's interface.
    ~BarAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return bar()->count(); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= bar()->count())
            return nullptr;
        // Each index gets one interface, created on its first request and found again through its
        // registered id.
        if (const auto found = m_tabs.constFind(index); found != m_tabs.constEnd())
            return QAccessible::accessibleInterface(*found);
        auto *tab = new TabAccessible(bar(), index);
        m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Only tabs already handed out are in the hash, so an interface never requested here gives
        // -1.
        for (auto it = m_tabs.constBegin(); it != m_tabs.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The point is global; tabAt wants bar coordinates and returns -1 off any tab.
        const int index = bar()->tabAt(bar()->mapFromGlobal(QPoint(x, y)));
        return index >= 0 ? child(index) : nullptr;
    }

private:
    QTabBar *bar() const { return static_cast<QTabBar *>(widget()); }

    // Mutable because the const child() fills it.
    mutable QHash<int, QAccessible::Id> m_tabs;
};

QAccessibleInterface *accessibleFor(const QString & /*className*/, QObject *object)
{
    // A page's destructor leaves a plain widget, still in its tab widget's stack.
    if (Theme::isBeingDestroyed(object))
        return nullptr;
    // Only IconTabBar gets the bar interface; the class name is ignored and the type decides.
    if (auto *bar = qobject_cast<IconTabBar *>(object))
        return new BarAccessible(bar);
    if (object && object->isWidgetType() && tabWidgetOfPage(object))
        return new PageAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

void install()
{
    // A function-local static is initialized once, so the factory is installed a single time; the
    // comma expression runs installFactory and yields true.
    static const bool installed = (QAccessible::installFactory(&accessibleFor), true);
    Q_UNUSED(installed)
}

void notifySelection(QTabBar *bar, int previous, int current)
{
    // With no assistive client listening, no interfaces are built just to send events.
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(bar);
    if (!list)
        return;
    QAccessible::State changed;
    changed.selected = true;
    // A bar whose parent is not a QTabWidget announces only its tabs.
    auto *tabs = qobject_cast<QTabWidget *>(bar->parent());
    // E.g. moving from 0 to 2 sends events for tab 0, page 0, tab 2 and page 2; an index of -1 is
    // skipped.
    for (const int index : { previous, current }) {
        if (QAccessibleInterface *tab = index >= 0 ? list->child(index) : nullptr) {
            QAccessibleStateChangeEvent event(tab, changed);
            QAccessible::updateAccessibility(&event);
        }
        if (QWidget *page = tabs && index >= 0 ? tabs->widget(index) : nullptr) {
            QAccessibleStateChangeEvent event(page, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
}

} // namespace UI::TabPagesAccessible
