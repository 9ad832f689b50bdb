#include "ui/widgets/ElidingComboBox.h"

#include "ui/widgets/TextFitting.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QIdentityProxyModel>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolTip>

#include <algorithm>

namespace UI {

namespace {

// Characters the closed picker asks its layout for, whatever the names' lengths.
constexpr int kMinimumCharacters = 10;
// The room a list row's check mark and margins take, in lines' heights.
constexpr int kRowMarginLines = 3;

// The picker's model as the list shows it, with one row's name replaced by its shortened form.
class ShownRowModel final : public QIdentityProxyModel
{
public:
    QModelIndex show(const QModelIndex &source, const QString &text)
    {
        if (sourceModel() != source.model())
            setSourceModel(const_cast<QAbstractItemModel *>(source.model()));
        m_row = source.row();
        m_text = text;
        return mapFromSource(source);
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole && index.row() == m_row)
            return m_text;
        return QIdentityProxyModel::data(index, role);
    }

private:
    int m_row = -1;
    QString m_text;
};

// Paints the list's rows with the style's own delegate, which draws them as menu entries and cuts
// a long name without a mark: a name too long for its row is given to it ended with "…".
class ElidedRowsDelegate final : public QAbstractItemDelegate
{
public:
    ElidedRowsDelegate(ElidingComboBox *combo, QAbstractItemDelegate *rows)
        : QAbstractItemDelegate(combo)
        , m_combo(combo)
        , m_rows(rows)
    {
        m_rows->setParent(this);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const QString shown = m_combo->shownRowText(index.row());
        if (shown == index.data(Qt::DisplayRole).toString())
            m_rows->paint(painter, option, index);
        else
            m_rows->paint(painter, option, m_shown.show(index, shown));
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return m_rows->sizeHint(option, index);
    }

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        return m_rows->editorEvent(event, model, option, index);
    }

private:
    ElidingComboBox *m_combo = nullptr;
    QAbstractItemDelegate *m_rows = nullptr;
    mutable ShownRowModel m_shown;
};

} // namespace

ElidingComboBox::ElidingComboBox(QWidget *parent)
    : QComboBox(parent)
{
    // Without this the picker asks for the width of its longest name, which pushes the page wider
    // than the window and makes the drop-down list as wide.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(kMinimumCharacters);
    // Set on the list itself: the picker's own setter would delete the delegate it wraps.
    view()->setItemDelegate(new ElidedRowsDelegate(this, view()->itemDelegate()));
}

ElidingComboBox::~ElidingComboBox() = default;

int ElidingComboBox::textWidth() const
{
    QStyleOptionComboBox option;
    QComboBox::initStyleOption(&option);
    int width = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                        this)
                        .width();
    if (!option.currentIcon.isNull())
        width -= option.iconSize.width() + 4;
    return std::max(width, 0);
}

QString ElidingComboBox::shownText() const
{
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, textWidth());
}

bool ElidingComboBox::isElided() const
{
    return shownText() != currentText();
}

QString ElidingComboBox::shownRowText(int row) const
{
    const QAbstractItemView *list = view();
    const QModelIndex index = model()->index(row, modelColumn(), rootModelIndex());
    const QString name = index.data(Qt::DisplayRole).toString();
    const QFontMetrics metrics = list->fontMetrics();
    // A row is as wide as the longest name, wider than the list when the list is capped: what
    // shows of it ends at the list's right edge.
    const QRect rect = list->visualRect(index);
    const int shownWidth = std::min(rect.right(), list->viewport()->width() - 1) - rect.left() + 1;
    const int room = shownWidth - kRowMarginLines * metrics.height();
    return metrics.elidedText(name, Qt::ElideRight, std::max(room, 0));
}

void ElidingComboBox::initStyleOption(QStyleOptionComboBox *option) const
{
    QComboBox::initStyleOption(option);
    if (!isEditable())
        option->currentText = shownText();
}

void ElidingComboBox::showPopup()
{
    QAbstractItemView *list = view();
    // The list opens at the picker's left edge and grows to its longest name: it may reach the
    // window's right edge, and never the screen's.
    const int left = mapToGlobal(QPoint(0, 0)).x();
    int limit = std::max(window()->geometry().right() + 1 - left, width());
    if (const QScreen *where = screen())
        limit = std::min(limit, where->availableGeometry().width());
    list->window()->setMaximumWidth(limit);
    if (!m_listWatched) {
        list->viewport()->installEventFilter(this);
        m_listWatched = true;
    }
    QComboBox::showPopup();
}

bool ElidingComboBox::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty())
        return answerToolTip(this, static_cast<QHelpEvent *>(event), isElided(), currentText());
    return QComboBox::event(event);
}

bool ElidingComboBox::eventFilter(QObject *watched, QEvent *event)
{
    QAbstractItemView *list = view();
    if (watched != list->viewport() || event->type() != QEvent::ToolTip)
        return QComboBox::eventFilter(watched, event);
    // A row cut short shows its whole name.
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = list->indexAt(help->pos());
    const QString name = index.data(Qt::DisplayRole).toString();
    if (index.isValid() && shownRowText(index.row()) != name)
        QToolTip::showText(help->globalPos(), name, list->viewport(), list->visualRect(index));
    else
        QToolTip::hideText();
    return true;
}

} // namespace UI
