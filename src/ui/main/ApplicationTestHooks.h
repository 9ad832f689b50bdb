#pragma once

#include "ui/main/ShellDesktop.h"

#include <QString>

#include <functional>
#include <memory>

// For tests only: the program never sets these (they are built into tests/support's
// clockwarden_shell_test_hooks, which the program does not link). Tests run without a system tray
// and cannot click a message box that blocks in its own event loop, and they bring fakes for the
// desktop back ends.
namespace Core::ApplicationTestHooks {

using MessageKind = UI::ShellDesktop::MessageKind;

// Replaces the question whether the desktop offers a system tray; empty restores it.
void setSystemTrayAvailable(std::function<bool()> available);
// Receives the shell's message boxes instead of showing them; empty restores the boxes.
void setMessageBoxHandler(std::function<void(MessageKind kind, const QString &text)> handler);
// Replaces the question whether the compositor takes the modal hint of a dialog (GNOME's Wayland
// session); empty restores it.
void setModalHintAvailable(std::function<bool()> available);
// Replaces the platform-integration factory; empty restores the real one.
void setPlatformIntegrationFactory(
        std::function<std::unique_ptr<Platform::IPlatformIntegration>()> factory);

} // namespace Core::ApplicationTestHooks
