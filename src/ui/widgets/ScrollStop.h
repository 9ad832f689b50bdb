#pragma once

#include <QObject>
#include <QPointer>

class QScrollArea;

namespace UI {

// Puts a scroll area in the Tab order only while the keyboard has no other way to move it: its
// content does not fit and holds no control that Tab reaches (such a control scrolls into view
// when it takes the focus). A stop shows the one focus ring, reads as its name to a screen reader
// and scrolls by the arrow and page keys; otherwise the area is no stop at all, never an invisible
// one. Owned by the area; GUI thread only.
class ScrollStop final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScrollStop)

public:
    // Call once the area holds its widget.
    static ScrollStop *install(QScrollArea *area, const QString &accessibleName);
    ~ScrollStop() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ScrollStop(QScrollArea *area);

    void update();
    void updateLater();

    QPointer<QScrollArea> m_area;
    // Compared only: the area and its content as plain objects, also while they are destroyed.
    const QObject *m_watchedArea = nullptr;
    const QObject *m_watchedContent = nullptr;
    bool m_updatePending = false;
};

} // namespace UI
