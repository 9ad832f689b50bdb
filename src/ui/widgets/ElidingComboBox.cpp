#include "ui/widgets/ElidingComboBox.h"

#include "ui/widgets/TextFitting.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolTip>

#include <algorithm>

namespace UI {

namespace {

// Characters the closed picker asks its layout for, whatever the names' lengths.
constexpr int kMinimumCharacters = 10;

} // namespace

ElidingComboBox::ElidingComboBox(QWidget *parent)
    : QComboBox(parent)
{
    // Without this the picker asks for the width of its longest name, which pushes the page wider
    // than the window and makes the drop-down list as wide.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(kMinimumCharacters);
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
    // A row shows its whole name when the style may have cut it: when the name comes within the
    // room a row's check mark and margins take (about three lines' height) of the row's width.
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = list->indexAt(help->pos());
    const QRect row = list->visualRect(index);
    const QString name = index.data(Qt::DisplayRole).toString();
    const QFontMetrics metrics = list->fontMetrics();
    if (index.isValid() && metrics.horizontalAdvance(name) > row.width() - 3 * metrics.height())
        QToolTip::showText(help->globalPos(), name, list->viewport(), row);
    else
        QToolTip::hideText();
    return true;
}

} // namespace UI
