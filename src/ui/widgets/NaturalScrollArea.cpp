#include "ui/widgets/NaturalScrollArea.h"

#include <QEvent>
#include <QResizeEvent>

#include <algorithm>

namespace UI {

NaturalScrollArea::NaturalScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

NaturalScrollArea::~NaturalScrollArea() = default;

QSize NaturalScrollArea::sizeHint() const
{
    const QWidget *content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    const QSize natural = content->sizeHint();
    // Wrapped text is as tall as the width it gets: the width it has now, once laid out.
    const int width = viewport()->width() > 0 ? viewport()->width() : natural.width();
    const int height
            = content->hasHeightForWidth() ? content->heightForWidth(width) : natural.height();
    return { natural.width() + frame, height + frame };
}

QSize NaturalScrollArea::minimumSizeHint() const
{
    // Qt keeps room for a whole scroll bar; content lower than that needs no bar and no more room.
    const QSize least = QScrollArea::minimumSizeHint();
    return { least.width(), std::min(least.height(), sizeHint().height()) };
}

bool NaturalScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    // The content changed what it holds (rows shown, added or gone): so does the height asked.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

void NaturalScrollArea::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // A new width may wrap the content onto more or fewer lines: ask the layout again.
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

} // namespace UI
