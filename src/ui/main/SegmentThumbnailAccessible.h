#pragma once

#include <QAccessibleWidget>

namespace UI {

class SegmentThumbnail;

// What a screen reader finds for a segment's picture: a button named by the Screenshots view
// ("09:00–09:10, 2 screenshots") whose press opens the viewer, or, without screenshots, a picture
// that says so. GUI thread only.
class SegmentThumbnailAccessible final : public QAccessibleWidget
{
public:
    explicit SegmentThumbnailAccessible(SegmentThumbnail *thumbnail);

    // For QAccessible::installFactory.
    static QAccessibleInterface *create(const QString &className, QObject *object);

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

private:
    SegmentThumbnail *thumbnail() const;
};

} // namespace UI
