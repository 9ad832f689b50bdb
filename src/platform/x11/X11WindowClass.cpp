#include "platform/x11/X11WindowClass.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>

namespace Platform::X11 {

void X11WindowClass::install(const QByteArray &name)
{
    auto *application = qGuiApp;
    const auto *x11 = application
                              ? application->nativeInterface<QNativeInterface::QX11Application>()
                              : nullptr;
    if (!x11 || !x11->connection())
        return;
    application->installEventFilter(new X11WindowClass(x11->connection(), name, application));
}

X11WindowClass::X11WindowClass(xcb_connection_t *connection, const QByteArray &name,
                               QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_value(name + '\0' + name + '\0')
{
}

bool X11WindowClass::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::PlatformSurface
        && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                   == QPlatformSurfaceEvent::SurfaceCreated) {
        // A window made again (a change of flags, of screen) is announced again.
        if (auto *window = qobject_cast<QWindow *>(watched); window && window->isTopLevel())
            apply(window);
    }
    return false;
}

void X11WindowClass::apply(QWindow *window) const
{
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                        XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, quint32(m_value.size()),
                        m_value.constData());
}

} // namespace Platform::X11
