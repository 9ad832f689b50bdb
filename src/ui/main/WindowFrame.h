#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;
class QWindow;

namespace UI {

// What a top-level window needs of its frame: a size that fits the screen it is on, and, on
// Wayland, a title bar in the applied palette's colours.
//
// Size: the window asks for its preferred and minimum sizes, each cut down to the screen's
// available area less the frame (title bar and borders) when the screen is smaller, as with a
// large scale factor on a low screen. It is fitted when shown, when its frame is first known (the
// first expose) and when it moves to another screen; a size the user chose is left as it is while
// it fits.
//
// Title bar: on Wayland Qt draws the title bar itself, in the colours of the application palette
// at the time the decoration was made, and keeps them. At every palette change the decoration is
// made again, so it takes the new colours. Desktops that draw their own title bars (X11) are left
// alone. Owned by the window; GUI thread only.
class WindowFrame final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowFrame)

public:
    WindowFrame(QWidget *window, QSize preferred, QSize minimum);
    ~WindowFrame() override;

    // The preferred size cut down to room (the available area less the frame) in each direction.
    static QSize fittedSize(QSize preferred, QSize room);
    static QSize room(const QRect &available, const QMargins &frame);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit();
    void watchWindow();
    void remakeDecoration();

    QWidget *m_window;
    QSize m_minimum;
    QPointer<QWindow> m_handle;
    bool m_exposed = false;
};

} // namespace UI
