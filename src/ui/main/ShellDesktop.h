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
// The same box over owner's window, opened once that window is on screen (at once when it is) and
// not waited for: it holds up neither the caller nor the window's first appearance.
void announce(QWidget *owner, Core::ApplicationTestHooks::MessageKind kind, const QString &text);
std::unique_ptr<Platform::IPlatformIntegration> createPlatformIntegration();

} // namespace UI::ShellDesktop
