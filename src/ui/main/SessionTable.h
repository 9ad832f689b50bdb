#pragma once

#include <QList>
#include <QObject>

#include <utility>

class QLabel;
class QWidget;

namespace UI {

// Makes the Summary tab's hand-built list of sessions a table to assistive technology and to the
// keyboard: the panel is a table of sessions whose column headers are the header labels, each row
// widget's cells are its table cells, read with their column's header. Tab reaches one cell of
// the table (the first, then the last one used); the arrow keys move between cells, Home and End
// to the first and last row. Built with the panel, which owns it; cells are added in row order.
// GUI thread only.
class SessionTable final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionTable)

public:
    SessionTable(QWidget *panel, const QList<QLabel *> &headers);
    ~SessionTable() override;

    // One row's cells, in column order; as many as there are headers.
    void addRow(const QList<QWidget *> &cells);

    // The table a panel carries, or null.
    static SessionTable *of(const QObject *panel);

    QWidget *panel() const;
    int rowCount() const { return int(m_rows.size()); }
    int columnCount() const { return int(m_headers.size()); }
    QWidget *cell(int row, int column) const;
    QLabel *header(int column) const { return m_headers.value(column); }
    // Row and column of a cell of this table; -1, -1 for anything else.
    std::pair<int, int> placeOf(const QWidget *cell) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void moveTo(int row, int column);

    QList<QLabel *> m_headers;
    QList<QList<QWidget *>> m_rows;
};

} // namespace UI
