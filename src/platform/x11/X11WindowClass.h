#pragma once

#include <QByteArray>
#include <QObject>

struct xcb_connection_t;
class QWindow;

namespace Platform::X11 {

// Gives every top-level window the X11 class (WM_CLASS) that the desktop entry's StartupWMClass
// names: docks and task bars match a window to its entry by that class. Qt's xcb platform writes
// WM_CLASS once, when it creates a window, with the application name as the class, and that name
// is the program's own ("Clockwarden": the tray item's id, the name a screen reader reads). The
// native window is created, and its surface announced, before the window is mapped, so a window
// manager reading the class at the map already reads this one.
//
// An event filter on the application; GUI thread only. The property goes out on Qt's own
// connection, so it reaches the server before Qt's request to map the window.
class X11WindowClass final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(X11WindowClass)

public:
    // When Qt runs on X11, installs a filter that gives every top-level window the class and
    // instance name `name`; the application owns it. Elsewhere does nothing.
    static void install(const QByteArray &name);

    X11WindowClass(xcb_connection_t *connection, const QByteArray &name, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(QWindow *window) const;

    xcb_connection_t *m_connection = nullptr;
    // Instance name, NUL, class, NUL: the property's layout.
    QByteArray m_value;
};

} // namespace Platform::X11
