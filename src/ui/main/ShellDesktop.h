#pragma once

#include "ui/main/ApplicationTestHooks.h"

class QString;
class QWidget;

// The few desktop questions the shell asks directly, each replaceable through
// Core::ApplicationTestHooks.
namespace UI::ShellDesktop {

bool systemTrayAvailable();
// A message box, title "Tembrix Clockwarden", one OK button, over owner's window (without parent
// when there is none); returns once it is closed.
void showMessage(Core::ApplicationTestHooks::MessageKind kind, const QString &text,
                 QWidget *owner = nullptr);
std::unique_ptr<Platform::IPlatformIntegration> createPlatformIntegration();

} // namespace UI::ShellDesktop
