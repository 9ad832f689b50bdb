#include "ui/main/WindowFrame.h"

#include "ui/theme/Notifier.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace UI {

WindowFrame::WindowFrame(QWidget *window, QSize preferred, QSize minimum)
    : QObject(window)
    , m_window(window)
    , m_minimum(minimum)
{
    // A first guess before the window is shown, on the screen it will most likely open on.
    QSize size = preferred;
    QSize least = minimum;
    if (const QScreen *screen = window->screen()) {
        const QSize space = room(screen->availableGeometry(), QMargins());
        size = fittedSize(preferred, space);
        least = fittedSize(minimum, space);
    }
    window->setMinimumSize(least);
    window->resize(size);
    window->installEventFilter(this);
    connect(Theme::Notifier::instance(), &Theme::Notifier::paletteChanged, this,
            &WindowFrame::remakeDecoration);
}

WindowFrame::~WindowFrame() = default;

QSize WindowFrame::fittedSize(QSize preferred, QSize room)
{
    return preferred.boundedTo(room);
}

QSize WindowFrame::room(const QRect &available, const QMargins &frame)
{
    return { std::max(available.width() - frame.left() - frame.right(), 1),
             std::max(available.height() - frame.top() - frame.bottom(), 1) };
}

bool WindowFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Show) {
        watchWindow();
        fit();
    } else if (watched == m_handle && event->type() == QEvent::Expose && !m_exposed
               && m_handle->isExposed()) {
        // Only now does a desktop that frames windows itself tell how large the frame is.
        m_exposed = true;
        fit();
    }
    return QObject::eventFilter(watched, event);
}

void WindowFrame::watchWindow()
{
    QWindow *handle = m_window->windowHandle();
    if (!handle || handle == m_handle)
        return;
    m_handle = handle;
    m_exposed = false;
    handle->installEventFilter(this);
    connect(handle, &QWindow::screenChanged, this, &WindowFrame::fit);
}

void WindowFrame::fit()
{
    const QScreen *screen = m_window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = m_handle ? m_handle->frameMargins() : QMargins();
    const QSize space = room(available, frame);
    const QSize least = fittedSize(m_minimum, space);
    m_window->setMinimumSize(least);
    // A size the user chose stays while it fits.
    const QSize size = fittedSize(m_window->size(), space).expandedTo(least);
    if (size != m_window->size())
        m_window->resize(size);
    // Nudged back onto the screen where it pokes out (desktops that let programs place windows);
    // a window's position is that of its frame.
    const QRect outer(m_window->pos(), size.grownBy(frame));
    if (!available.contains(outer)) {
        const int x = std::clamp(outer.left(), available.left(),
                                 std::max(available.right() + 1 - outer.width(), available.left()));
        const int y
                = std::clamp(outer.top(), available.top(),
                             std::max(available.bottom() + 1 - outer.height(), available.top()));
        m_window->move(x, y);
    }
}

void WindowFrame::remakeDecoration()
{
    // Qt's Wayland title bar copies the application palette once, when it is made.
    if (!m_handle || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    const Qt::WindowFlags flags = m_handle->flags();
    if (flags.testFlag(Qt::FramelessWindowHint))
        return;
    m_handle->setFlags(flags | Qt::FramelessWindowHint);
    m_handle->setFlags(flags);
}

} // namespace UI
