/*
 * Makes a panel of ordinary widgets behave as a table for the keyboard and for screen readers. A
 * SessionTable is a QObject child of its panel, found again through of(); it keeps the header
 * labels and the rows of cell widgets, and tags panel, headers and cells with dynamic properties.
 * The process-wide factory accessibleFor maps those tags to TableAccessible, CellAccessible and
 * HeaderAccessible, and a cell's interface finds its table by walking up to the tagged panel. An
 * event filter on each cell keeps one roving Tab stop (the cell last focused), scrolls it into
 * view and moves focus with arrows, Home and End. Rows are only appended, and cells are located by
 * linear search.
 */
#include "ui/main/SessionTable.h"

#include "ui/theme/AccessibleTree.h"
#include "ui/widgets/AccessibleRecast.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>

namespace UI {

namespace {

constexpr char kTable[] = "accessibleSessionTable";
constexpr char kCell[] = "accessibleSessionCell";
constexpr char kHeader[] = "accessibleSessionHeader";

// Starts at the widget itself, so a panel finds its own table; the nearest tagged ancestor wins.
SessionTable *tableAbove(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(kTable).toBool())
            return SessionTable::of(w);
    }
    return nullptr;
}

// A cell's words: a label's text, or those of the labels a cell of several holds.
QString cellText(const QWidget *cell)
{
    if (const auto *label = qobject_cast<const QLabel *>(cell))
        return label->text();
    // findChildren searches all descendants, so labels nested in layouts count; a cell without
    // labels yields an empty name.
    QStringList parts;
    for (const QLabel *label : cell->findChildren<QLabel *>())
        parts.append(label->text());
    return parts.join(QLatin1Char(' '));
}

QAccessibleInterface *accessibleTableOf(const SessionTable *table)
{
    return table ? QAccessible::queryAccessibleInterface(table->panel()) : nullptr;
}

class TableAccessible final : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit TableAccessible(QWidget *panel)
        : QAccessibleWidget(panel, QAccessible::Table)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The cells are the children, row by row; the header labels are reached through them.
    int childCount() const override
    {
        const SessionTable *t = table();
        // Row-major numbering: 3 rows of 4 columns give 12 children, and child 7 is row 7 / 4 = 1,
        // column 7 % 4 = 3.
        return t ? t->rowCount() * t->columnCount() : 0;
    }
    QAccessibleInterface *child(int index) const override
    {
        const SessionTable *t = table();
        // The zero-column check keeps the division and modulo below from dividing by zero.
        if (!t || index < 0 || t->columnCount() == 0)
            return nullptr;
        QWidget *cell = t->cell(index / t->columnCount(), index % t->columnCount());
        return cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const SessionTable *t = table();
        if (!t || !child || !child->object() || !child->object()->isWidgetType())
            return -1;
        const auto [row, column] = t->placeOf(static_cast<QWidget *>(child->object()));
        // The inverse of child(): row 1, column 3 gives 1 * 4 + 3 = 7; a widget in no row gives
        // -1.
        return row < 0 ? -1 : row * t->columnCount() + column;
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        const SessionTable *t = table();
        QWidget *cell = t ? t->cell(row, column) : nullptr;
        return cell ? QAccessible::queryAccessibleInterface(cell) : nullptr;
    }
    int columnCount() const override { return table() ? table()->columnCount() : 0; }
    int rowCount() const override { return table() ? table()->rowCount() : 0; }
    QString columnDescription(int column) const override
    {
        const QLabel *header = table() ? table()->header(column) : nullptr;
        return header ? header->text() : QString();
    }
    // The table has no selection: every selection query answers empty or false and no select call
    // takes effect.
    QString rowDescription(int) const override { return {}; }
    int selectedCellCount() const override { return 0; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<QAccessibleInterface *> selectedCells() const override { return {}; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override { }

private:
    SessionTable *table() const { return SessionTable::of(widget()); }
};

class CellAccessible final : public QAccessibleWidget, public QAccessibleTableCellInterface
{
public:
    explicit CellAccessible(QWidget *cell)
        : QAccessibleWidget(cell, QAccessible::Cell)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface *parent() const override
    {
        // The table interface is the parent, not the cell's own parent widget, since cells may sit
        // inside intermediate containers.
        return accessibleTableOf(tableAbove(widget()));
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name)
            return cellText(widget());
        return QAccessibleWidget::text(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Every cell reports itself focusable, including the Click-focus cells that are not the
        // current Tab stop.
        state.focusable = true;
        state.focused = widget()->hasFocus();
        return state;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        const SessionTable *t = tableAbove(widget());
        // A column without a header label gives no header cells.
        QLabel *header = t ? t->header(columnIndex()) : nullptr;
        if (!header)
            return {};
        return { QAccessible::queryAccessibleInterface(header) };
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return place().second; }
    int rowIndex() const override { return place().first; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    std::pair<int, int> place() const
    {
        const SessionTable *t = tableAbove(widget());
        // A cell whose panel has no table reports (-1, -1).
        return t ? t->placeOf(widget()) : std::pair{ -1, -1 };
    }
};

class HeaderAccessible final : public QAccessibleWidget
{
public:
    explicit HeaderAccessible(QLabel *header)
        : QAccessibleWidget(header, QAccessible::ColumnHeader)
    {
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name)
            return static_cast<QLabel *>(widget())->text();
        return QAccessibleWidget::text(type);
    }
};

QAccessibleInterface *accessibleFor(const QString &className, QObject *object)
{
    // A dying cell or panel is a plain QWidget by now, whatever it was: its destructor's focus
    // change must not describe it (a header would be taken for the QLabel it no longer is).
    if (!object || !object->isWidgetType() || Theme::isBeingDestroyed(object)
        || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // Checked in this order, so a widget carrying several tags is taken first as a table, then as
    // a cell, then as a header.
    if (widget->property(kTable).toBool())
        return new TableAccessible(widget);
    if (widget->property(kCell).toBool())
        return new CellAccessible(widget);
    // Only the constructor sets kHeader, and only on the QLabels it is given, which makes this
    // cast hold.
    if (widget->property(kHeader).toBool())
        return new HeaderAccessible(static_cast<QLabel *>(widget));
    return nullptr;
}

} // namespace

// The panel owns the table as its QObject parent, so the table lives as long as the panel, and
// of() finds it as a direct child.
SessionTable::SessionTable(QWidget *panel, const QList<QLabel *> &headers)
    : QObject(panel)
    , m_headers(headers)
{
    static const bool installed = (QAccessible::installFactory(&accessibleFor), true);
    Q_UNUSED(installed)
    panel->setProperty(kTable, true);
    recastAccessible(panel);
    for (QLabel *header : headers) {
        header->setProperty(kHeader, true);
        recastAccessible(header);
    }
}

SessionTable::~SessionTable() = default;

SessionTable *SessionTable::of(const QObject *panel)
{
    // Direct children only, so a table belonging to a nested panel is never taken for this panel's
    // table.
    return panel ? panel->findChild<SessionTable *>(QString(), Qt::FindDirectChildrenOnly)
                 : nullptr;
}

QWidget *SessionTable::panel() const
{
    return static_cast<QWidget *>(parent());
}

QWidget *SessionTable::cell(int row, int column) const
{
    // value() returns a default for an index out of range, so row -1 or a row past the end gives
    // nullptr; moveTo relies on this at the edges.
    return m_rows.value(row).value(column);
}

std::pair<int, int> SessionTable::placeOf(const QWidget *cell) const
{
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        const qsizetype column = m_rows.at(row).indexOf(cell);
        if (column >= 0)
            return { int(row), int(column) };
    }
    return { -1, -1 };
}

void SessionTable::addRow(const QList<QWidget *> &cells)
{
    for (QWidget *cell : cells) {
        cell->setProperty(kCell, true);
        cell->setProperty("focusRing", true);
        // One cell of the table is a Tab stop: the first one until another was used.
        cell->setFocusPolicy(m_rows.isEmpty() && cell == cells.constFirst() ? Qt::StrongFocus
                                                                            : Qt::ClickFocus);
        // The filter routes every cell's focus and key events through eventFilter below.
        cell->installEventFilter(this);
        recastAccessible(cell);
    }
    m_rows.append(cells);
}

bool SessionTable::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType())
        return false;
    auto *cell = static_cast<QWidget *>(watched);
    const auto [row, column] = placeOf(cell);
    // A watched widget found in no row keeps its normal handling.
    if (row < 0)
        return false;
    if (event->type() == QEvent::FocusIn) {
        // The cell last used is the table's Tab stop.
        for (const QList<QWidget *> &cells : std::as_const(m_rows)) {
            for (QWidget *other : cells)
                other->setFocusPolicy(other == cell ? Qt::StrongFocus : Qt::ClickFocus);
        }
        // Only the nearest enclosing scroll area is asked, with no horizontal margin and 8 px
        // above and below the cell.
        for (QWidget *w = cell->parentWidget(); w; w = w->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(w)) {
                area->ensureWidgetVisible(cell, 0, 8);
                break;
            }
        }
        // Returning false lets the cell handle the focus event as usual.
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Shift, Ctrl or Alt with a key leaves it to others; keypad arrows carry KeypadModifier and
    // still move.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    // Each handled key is consumed even when no cell lies there: Up on row 0 calls moveTo(-1,
    // column), which finds no cell, so focus stays and the scroll area does not scroll.
    switch (key->key()) {
    case Qt::Key_Up:
        moveTo(row - 1, column);
        return true;
    case Qt::Key_Down:
        moveTo(row + 1, column);
        return true;
    case Qt::Key_Left:
        moveTo(row, column - 1);
        return true;
    case Qt::Key_Right:
        moveTo(row, column + 1);
        return true;
    case Qt::Key_Home:
        moveTo(0, column);
        return true;
    case Qt::Key_End:
        moveTo(rowCount() - 1, column);
        return true;
    default:
        return false;
    }
}

void SessionTable::moveTo(int row, int column)
{
    // Setting focus sends a FocusIn through eventFilter, which makes the target the Tab stop and
    // scrolls it into view.
    if (QWidget *target = cell(row, column))
        // Keyboard movement: the focus ring follows.
        target->setFocus(Qt::TabFocusReason);
}

} // namespace UI
