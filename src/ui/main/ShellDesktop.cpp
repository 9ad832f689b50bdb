#include "ui/main/ShellDesktop.h"

#include "platform/PlatformIntegrationFactory.h"
#include "ui/main/DialogOwnership.h"

#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QWidget>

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

// Plain text: the message may carry the server's words. The icon comes from the theme's style.
QMessageBox *messageBox(Core::ApplicationTestHooks::MessageKind kind, const QString &text,
                        QWidget *owner)
{
    const bool critical = kind == Core::ApplicationTestHooks::MessageKind::Critical;
    auto *box = new QMessageBox(critical ? QMessageBox::Critical : QMessageBox::Information,
                                QStringLiteral("Tembrix Clockwarden"), text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    if (owner)
        UI::attachToWindow(box, owner);
    return box;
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

bool systemTrayAvailable()
{
    if (hooks().trayAvailable)
        return hooks().trayAvailable();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void showMessage(Core::ApplicationTestHooks::MessageKind kind, const QString &text, QWidget *owner)
{
    if (hooks().messageBox) {
        hooks().messageBox(kind, text);
        return;
    }
    QMessageBox *box = messageBox(kind, text, owner);
    box->exec();
    delete box;
}

std::unique_ptr<Platform::IPlatformIntegration> createPlatformIntegration()
{
    if (hooks().platformFactory)
        return hooks().platformFactory();
    return Platform::createPlatformIntegration();
}

} // namespace UI::ShellDesktop
