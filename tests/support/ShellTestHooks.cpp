/*
 * Each setter moves a function supplied by the test into the shell desktop's overrides. These
 * replace the shell's tray check, modal hint check, message box handler or platform integration
 * factory.
 */
#include "ui/main/ApplicationTestHooks.h"

#include <utility>

namespace Core::ApplicationTestHooks {

void setSystemTrayAvailable(std::function<bool()> available)
{
    UI::ShellDesktop::overrides().trayAvailable = std::move(available);
}

void setModalHintAvailable(std::function<bool()> available)
{
    UI::ShellDesktop::overrides().modalHint = std::move(available);
}

void setMessageBoxHandler(std::function<void(MessageKind kind, const QString &text)> handler)
{
    UI::ShellDesktop::overrides().messageBox = std::move(handler);
}

void setPlatformIntegrationFactory(
        std::function<std::unique_ptr<Platform::IPlatformIntegration>()> factory)
{
    UI::ShellDesktop::overrides().platformFactory = std::move(factory);
}

} // namespace Core::ApplicationTestHooks
