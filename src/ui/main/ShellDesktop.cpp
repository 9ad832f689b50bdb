#include "ui/main/ShellDesktop.h"

#include "platform/PlatformIntegrationFactory.h"
#include "platform/wayland/WaylandWindowHints.h"
#include "ui/main/DialogOwnership.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <utility>

namespace {

// Room in a title bar beside its title: the window's icon and its buttons (openbox draws four).
constexpr int kTitleBarRoom = 140;

// A short answer makes a narrow box, whose title the window manager then cuts ("Tembr… arden" on
// openbox): the box is kept as wide as its title needs, in a bold title font. The room is given
// as the box shows, since a restyle (the box moving into its window) rebuilds the box's layout.
class TitleWidth final : public QObject
{
public:
    explicit TitleWidth(QMessageBox *box)
        : QObject(box)
    {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *box = static_cast<QMessageBox *>(watched);
        auto *grid = qobject_cast<QGridLayout *>(box->layout());
        if (!grid || grid == m_widened)
            return false;
        QFont titleFont = box->font();
        titleFont.setBold(true);
        const int width
                = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + kTitleBarRoom;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
        m_widened = grid;
        return false;
    }

private:
    QPointer<QGridLayout> m_widened;
};

// Plain text: the message may carry the server's words. The icon comes from the theme's style.
QMessageBox *messageBox(UI::ShellDesktop::MessageKind kind, const QString &text, QWidget *owner)
{
    const bool critical = kind == UI::ShellDesktop::MessageKind::Critical;
    auto *box = new QMessageBox(critical ? QMessageBox::Critical : QMessageBox::Information,
                                QStringLiteral("Tembrix Clockwarden"), text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    // The dialog's picture tells the kind of message; a reader gets it as words.
    if (auto *icon = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label")))
        icon->setAccessibleName(critical ? QStringLiteral("Error") : QStringLiteral("Information"));
    new TitleWidth(box);
    if (owner)
        UI::attachToWindow(box, owner);
    return box;
}

class WhenOnScreen final : public QObject
{
public:
    WhenOnScreen(QWidget *window, std::function<void()> action)
        : QObject(window)
        , m_action(std::move(action))
    {
        window->windowHandle()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            // After the expose is handled, so the window paints its first frame first.
            QMetaObject::invokeMethod(parent(), std::move(m_action), Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_action;
};

bool s_trayIconShown = false;

} // namespace

namespace UI::ShellDesktop {

Overrides &overrides()
{
    static Overrides instance;
    return instance;
}

std::future<bool> askStatusNotifierHost()
{
    return std::async(std::launch::async, [] {
        // Thread-safe, and the first use opens the shared session-bus connection: the handshake
        // happens here too, not on the GUI thread.
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
        QDBusMessage get = QDBusMessage::createMethodCall(
                watcher, QStringLiteral("/StatusNotifierWatcher"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
        // A watcher that is not running is no tray: asking must not start one.
        get.setAutoStartService(false);
        constexpr int answerTimeoutMs = 1000;
        const QDBusMessage answer = bus.call(get, QDBus::Block, answerTimeoutMs);
        return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
               && answer.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    });
}

bool desktopTrayAvailable(bool statusNotifierHost)
{
    if (overrides().trayAvailable)
        return overrides().trayAvailable();
    if (statusNotifierHost)
        return true;
    // The tray's manager window, as Qt's XEMBED tray icon finds it; never Qt's own question.
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native || QGuiApplication::platformName() != QStringLiteral("xcb"))
        return false;
    return native->nativeResourceForScreen(QByteArrayLiteral("traywindow"),
                                           QGuiApplication::primaryScreen())
           != nullptr;
}

bool systemTrayAvailable()
{
    if (overrides().trayAvailable)
        return overrides().trayAvailable();
    return s_trayIconShown;
}

void setTrayIconShown(bool shown)
{
    s_trayIconShown = shown;
}

QString noTrayHint()
{
    // GNOME Shell shows tray icons only with that extension; other desktops show them once
    // their panel or bar runs a tray, and the icon then comes by itself.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':');
    if (desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive))
        return QStringLiteral("Install the AppIndicator extension to access the tray icon.");
    return QStringLiteral("No system tray is running. The tray icon appears as soon as your "
                          "panel or bar shows a tray.");
}

bool modalHintAvailable()
{
    if (overrides().modalHint)
        return overrides().modalHint();
    return Platform::Wayland::WaylandWindowHints::modalHintAvailable();
}

void showMessage(UI::ShellDesktop::MessageKind kind, const QString &text, QWidget *owner)
{
    if (overrides().messageBox) {
        overrides().messageBox(kind, text);
        return;
    }
    QMessageBox *box = messageBox(kind, text, owner);
    box->exec();
    delete box;
}

void announce(QWidget *owner, UI::ShellDesktop::MessageKind kind, const QString &text)
{
    QWidget *window = owner->window();
    whenOnScreen(window, [window, kind, text] {
        if (overrides().messageBox) {
            overrides().messageBox(kind, text);
            return;
        }
        QMessageBox *box = messageBox(kind, text, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

void whenOnScreen(QWidget *window, std::function<void()> action)
{
    if (window->windowHandle() && window->windowHandle()->isExposed()) {
        action();
        return;
    }
    window->winId();
    new WhenOnScreen(window, std::move(action));
}

std::unique_ptr<Platform::IPlatformIntegration> createPlatformIntegration()
{
    if (overrides().platformFactory)
        return overrides().platformFactory();
    return Platform::createPlatformIntegration();
}

} // namespace UI::ShellDesktop
