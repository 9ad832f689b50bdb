#include "ui/main/ShellDesktop.h"

#include "platform/PlatformIntegrationFactory.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMessageBox>
#include <QSystemTrayIcon>

namespace {

struct Hooks
{
    std::function<bool()> trayAvailable;
    std::function<void(Core::ApplicationTestHooks::MessageKind, const QString &)> messageBox;
    std::function<std::unique_ptr<Platform::IPlatformIntegration>()> platformFactory;
};

// GUI thread only, like everything that reads them.
Hooks &hooks()
{
    static Hooks instance;
    return instance;
}

} // namespace

namespace Core::ApplicationTestHooks {

void setSystemTrayAvailable(std::function<bool()> available)
{
    hooks().trayAvailable = std::move(available);
}

void setMessageBoxHandler(std::function<void(MessageKind kind, const QString &text)> handler)
{
    hooks().messageBox = std::move(handler);
}

void setPlatformIntegrationFactory(
        std::function<std::unique_ptr<Platform::IPlatformIntegration>()> factory)
{
    hooks().platformFactory = std::move(factory);
}

} // namespace Core::ApplicationTestHooks

namespace UI::ShellDesktop {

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

bool systemTrayAvailable(bool statusNotifierHost)
{
    if (hooks().trayAvailable)
        return hooks().trayAvailable();
    // Qt's question connects to the bus again on this thread to ask the watcher the same thing:
    // only needed when that answer was no.
    return statusNotifierHost || QSystemTrayIcon::isSystemTrayAvailable();
}

void showMessage(Core::ApplicationTestHooks::MessageKind kind, const QString &text)
{
    if (hooks().messageBox) {
        hooks().messageBox(kind, text);
        return;
    }
    // Plain text: the message may carry the server's words. The icon comes from the theme's style.
    const bool critical = kind == Core::ApplicationTestHooks::MessageKind::Critical;
    QMessageBox box(critical ? QMessageBox::Critical : QMessageBox::Information,
                    QStringLiteral("Tembrix Clockwarden"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::unique_ptr<Platform::IPlatformIntegration> createPlatformIntegration()
{
    if (hooks().platformFactory)
        return hooks().platformFactory();
    return Platform::createPlatformIntegration();
}

} // namespace UI::ShellDesktop
