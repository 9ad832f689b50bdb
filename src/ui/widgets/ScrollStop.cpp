#include "ui/widgets/ScrollStop.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace UI {

namespace {

// The corners of the ring: those of the cards and panels the areas sit in.
constexpr int kRingRadius = 8;

bool holdsTabStop(const QWidget *content)
{
    const QList<QWidget *> children = content->findChildren<QWidget *>();
    return std::any_of(children.cbegin(), children.cend(), [content](const QWidget *child) {
        return (child->focusPolicy() & Qt::TabFocus) && child->isEnabled()
               && child->isVisibleTo(content);
    });
}

} // namespace

ScrollStop::ScrollStop(QScrollArea *area)
    : QObject(area)
    , m_area(area)
    , m_watchedArea(area)
    , m_watchedContent(area->widget())
{
}

ScrollStop::~ScrollStop() = default;

ScrollStop *ScrollStop::install(QScrollArea *area, const QString &accessibleName)
{
    auto *stop = new ScrollStop(area);
    area->setAccessibleName(accessibleName);
    area->setProperty("focusRing", true);
    area->setProperty("focusRadius", kRingRadius);
    area->installEventFilter(stop);
    if (QWidget *content = area->widget())
        content->installEventFilter(stop);
    for (QScrollBar *bar : { area->verticalScrollBar(), area->horizontalScrollBar() })
        connect(bar, &QScrollBar::rangeChanged, stop, &ScrollStop::update);
    stop->update();
    return stop;
}

bool ScrollStop::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::ChildRemoved:
    case QEvent::FocusOut:
        // New content, or content whose deleted controls are gone only now; a stop taken from the
        // focused area waits until the focus leaves, so the focus is never dropped. Looked at
        // from the event loop: these events also come while the area is being destroyed.
        if (watched == m_watchedArea || watched == m_watchedContent)
            updateLater();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ScrollStop::updateLater()
{
    if (m_updatePending)
        return;
    m_updatePending = true;
    QMetaObject::invokeMethod(
            this,
            [this] {
                m_updatePending = false;
                update();
            },
            Qt::QueuedConnection);
}

void ScrollStop::update()
{
    if (!m_area)
        return;
    const bool scrollable = m_area->verticalScrollBar()->maximum() > 0
                            || m_area->horizontalScrollBar()->maximum() > 0;
    const QWidget *content = m_area->widget();
    const bool stop = scrollable && content && !holdsTabStop(content);
    if (!stop && m_area->hasFocus())
        return;
    m_area->setFocusPolicy(stop ? Qt::StrongFocus : Qt::NoFocus);
}

} // namespace UI
