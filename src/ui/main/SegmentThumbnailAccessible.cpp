/*
 * Gives a SegmentThumbnail its accessible interface. Its role is fixed when the interface is
 * built: a button when the thumbnail has screenshots, otherwise a graphic. Only a button offers
 * the press action, and that press queues activate instead of running the viewer during the
 * reader's call.
 */
#include "ui/main/SegmentThumbnailAccessible.h"

#include "ui/main/SegmentThumbnail.h"

namespace UI {

SegmentThumbnailAccessible::SegmentThumbnailAccessible(SegmentThumbnail *thumbnail)
    : QAccessibleWidget(thumbnail,
                        thumbnail->hasScreenshots() ? QAccessible::Button : QAccessible::Graphic)
{
}

QAccessibleInterface *SegmentThumbnailAccessible::create(const QString &className, QObject *object)
{
    auto *thumbnail = qobject_cast<SegmentThumbnail *>(object);
    // Only the exact SegmentThumbnail class name is answered; any other object gets nullptr and is
    // left to Qt's other factories.
    if (!thumbnail || className != QLatin1String(SegmentThumbnail::staticMetaObject.className()))
        return nullptr;
    return new SegmentThumbnailAccessible(thumbnail);
}

SegmentThumbnail *SegmentThumbnailAccessible::thumbnail() const
{
    return static_cast<SegmentThumbnail *>(widget());
}

QStringList SegmentThumbnailAccessible::actionNames() const
{
    QStringList names = QAccessibleWidget::actionNames();
    if (thumbnail()->hasScreenshots())
        names.prepend(pressAction());
    return names;
}

void SegmentThumbnailAccessible::doAction(const QString &actionName)
{
    // Any other action, or a press on a thumbnail without screenshots, gets the base class
    // behaviour.
    if (actionName != pressAction() || !thumbnail()->hasScreenshots()) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    // The viewer runs modally: opened from the event loop, not inside the reader's call, which
    // would wait until the viewer closed.
    QMetaObject::invokeMethod(
            thumbnail(), [thumbnail = thumbnail()] { thumbnail->activate(); },
            Qt::QueuedConnection);
}

} // namespace UI
