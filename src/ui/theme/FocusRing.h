#pragma once

#include <QObject>
#include <QPointer>

class QApplication;
class QFocusFrame;
class QWidget;

namespace UI::Theme {

// The one keyboard focus ring of the application: a ring in the palette's accent text colour, two
// pixels clear of the focused control and following its shape (rounded, or round), drawn by the
// theme's style into a QFocusFrame laid over the control's window or scroll view. Outside the
// control it reads the same on every fill (a white button, the brand gradient, a colour swatch).
// Shown for buttons and for widgets carrying the dynamic property "focusRing" while their window's
// focus moves by the keyboard (Tab, a shortcut, or the program after either); a click in the
// window hides it until the keyboard moves the focus again. Fields show their focus by their
// border instead. GUI thread only.
class FocusRing final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FocusRing)

public:
    // Once per application; later calls keep the first ring.
    static void install(QApplication &app);

    // The control the ring is drawn around now, or null.
    static QWidget *target();

    // Whether a control draws the ring when it has the keyboard focus.
    static bool wantsRing(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FocusRing(QApplication &app);

    void onFocusChanged(QWidget *previous, QWidget *current);
    void hide();
    void scheduleReveal();
    void reveal();

    QPointer<QFocusFrame> m_frame;
    bool m_revealPending = false;
};

} // namespace UI::Theme
